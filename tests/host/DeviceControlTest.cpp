// Device control: to the owning module, passed on when it forwards, and client records
// too short for their request refused before any module sees them.
#include <algorithm>
#include <cstring>

#include "HostFixture.h"

namespace teskpx::host::test {
namespace {

// Sends control requests through the host to two test modules that share one device, and checks
// which module answers and which requests are refused before a module is called. Record builds a
// zeroed buffer that starts with its own length, and At reads an answer back out of it. The
// fixture puts the modules in slots 1 and 4 on the same record; tests then steer the route through
// forwardCode or the declared functions and read it back from the result's slot number and each
// module's call log.
std::vector<uint8_t> Record(size_t size) {
    std::vector<uint8_t> record(size, 0);
    const ULONG ulSize = static_cast<ULONG>(size);
    // The copy is capped at the buffer's length: a 2-byte record gets only half of the size field
    // instead of being overrun.
    std::memcpy(record.data(), &ulSize, std::min(size, sizeof ulSize));
    return record;
}

// Copies the bytes out, so the offset need not be aligned; the caller must keep offset + 4 within
// the record.
ULONG At(const std::vector<uint8_t>& record, size_t offset) {
    ULONG value = 0;
    std::memcpy(&value, record.data() + offset, sizeof value);
    return value;
}

class DeviceControlTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        HostOptions options = DefaultOptions();
        options.modules.push_back(ModuleEntry{"teskpx_test_umd4", 4});
        ASSERT_TRUE(StartHost(options)) << error;
        sibling = ModuleState("teskpx_test_umd4");
        ASSERT_NE(sibling, nullptr);
        device = NewDevice(VD_DEVICETYPE_MOUSE, 1, 0x42);
        // The same node value, 0x42, from slot 4 must yield the record slot 1 already made;
        // otherwise there would be no sibling to forward to.
        ASSERT_EQ(NewDevice(VD_DEVICETYPE_MOUSE, 4, 0x42), device);
        // Each slot has its own hold from NewDevice, so each is released separately.
        Release(device, 1);
        Release(device, 4);
    }
    TestUmdState* sibling = nullptr;
    tDevice* device = nullptr;
};

TEST_F(DeviceControlTest, GoesToTheOwnerAndOnToTheSiblingWhenForwarded) {
    auto record = Record(12);
    ControlResult r = host->DeviceControl(device->DUID, VD_GET_MOUSE_SPEED, record);
    EXPECT_EQ(r.status, VD_SUCCESS);
    EXPECT_EQ(r.umd, 1u);
    EXPECT_EQ(r.returnedSize, 8u);
    // The answer carries the slot of the module that wrote it: 0xA001 from slot 1, 0xA004 from
    // slot 4.
    EXPECT_EQ(At(record, 4), 0xA001u);
    EXPECT_TRUE(sibling->Calls("devicecontrol").empty());

    umd->forwardCode = VD_GET_MOUSE_SPEED;
    // A fresh record, so that an answer left from the previous call cannot pass for a new one.
    record = Record(12);
    r = host->DeviceControl(device->DUID, VD_GET_MOUSE_SPEED, record);
    EXPECT_EQ(r.status, VD_SUCCESS);
    EXPECT_EQ(r.umd, 4u) << "VD_FORWARD_TO_ANOTHER_UMD passes the request on";
    EXPECT_EQ(At(record, 4), 0xA004u);
    ASSERT_EQ(sibling->Calls("devicecontrol").size(), 1u);
    EXPECT_EQ(sibling->Calls("devicecontrol")[0].duid, device->DUID);

    // The module's own request through the host takes the same way.
    auto internal = Record(12);
    // This call returns only a status, so the value in the record is what shows that slot 4
    // answered.
    EXPECT_EQ(api->DevMgrDeviceControl(device->DUID, VD_GET_MOUSE_SPEED, internal.data()), VD_SUCCESS);
    EXPECT_EQ(At(internal, 4), 0xA004u);

    // Everybody forwards: nobody carried it out.
    sibling->forwardCode = VD_GET_MOUSE_SPEED;
    record = Record(12);
    r = host->DeviceControl(device->DUID, VD_GET_MOUSE_SPEED, record);
    EXPECT_EQ(r.status, VD_INVALID_FUNCTION);
    EXPECT_EQ(r.returnedSize, 0u);
}

TEST_F(DeviceControlTest, RefusesBeforeReachingAModule) {
    struct Case {
        const char* what;
        ULONGLONG duid;
        ULONG code;
        size_t size;
        ULONG ulSize;  // 0: the record's length
        ULONG expected;
    };
    // Each case breaks one rule. The speed request is accepted with 12 bytes elsewhere and gets 8
    // here; the list needs 140 and gets 139. The buttons record claims 16 bytes but holds 12, so
    // the claim is held against the real buffer. The 2-byte record cannot even hold its size
    // field, which is refused although its code has no table entry.
    const Case cases[] = {
        {"speed record too short", device->DUID, VD_GET_MOUSE_SPEED, 8, 0, VD_INVALID_SIZE},
        {"resolution list too short", device->DUID, VD_GET_MOUSE_RESOLUTION_LIST, 139, 0, VD_INVALID_SIZE},
        {"buttons say 16, hold 12", device->DUID, VD_GET_MOUSE_RESOLUTION_BUTTONS, 12, 16, VD_INVALID_SIZE},
        {"no ulSize at all", device->DUID, 0x01000063u, 2, 2, VD_INVALID_SIZE},
        {"unknown device", 0xDEAD, VD_GET_MOUSE_SPEED, 12, 0, VD_INVALID_DUID},
    };
    for (const Case& c : cases) {
        // Clears the call log, so that an empty log speaks for this case alone.
        umd->Reset();
        auto record = Record(c.size);
        // The claimed size is overwritten only where four bytes exist to hold it.
        if (c.ulSize && c.size >= 4) std::memcpy(record.data(), &c.ulSize, 4);
        const ControlResult r = host->DeviceControl(c.duid, c.code, record);
        EXPECT_EQ(r.status, c.expected) << c.what;
        EXPECT_EQ(r.returnedSize, 0u) << c.what;
        EXPECT_TRUE(umd->Calls("devicecontrol").empty()) << c.what;
    }
    EXPECT_EQ(api->DevMgrDeviceControl(device->DUID, VD_GET_MOUSE_SPEED, nullptr), VD_INVALID_POINTER);
    // The table's ends, a code inside, and codes around and between its entries.
    const std::pair<ULONG, uint32_t> sizes[] = {
        {VD_GET_BATTERY_STATUS, 12u},         {VD_SET_DISPLAY_CONTROL, 12u}, {VD_GET_MOUSE_RESOLUTION_LIST, 140u},
        {VD_GET_LAST_USED_DEVICE, 8u},        {0x01000063u, 0u},             {0u, 0u},
        {0xFFFFFFFFu, 0u},                    {0x03000001u, 0u},
    };
    for (const auto& [code, size] : sizes) EXPECT_EQ(RequestRecordSize(code), size) << std::hex << code;
}

TEST_F(DeviceControlTest, AClaimingModuleIsAskedBeforeALowerSlotThatDoesNot) {
    // Declares slot 1's functions again with flags 0, so it still lists the requests but no longer
    // claims them. Slot 4 keeps its claim and goes first despite its higher number.
    api->DevMgrSetDeviceFunctions(device, 0, 1, kRequests, kEvents);
    auto record = Record(12);
    const ControlResult r = host->DeviceControl(device->DUID, VD_GET_MOUSE_SPEED, record);
    EXPECT_EQ(r.status, VD_SUCCESS);
    EXPECT_EQ(r.umd, 4u);
    EXPECT_TRUE(umd->Calls("devicecontrol").empty());

    // Forwarded by the claimant, it reaches the other module next.
    sibling->forwardCode = VD_GET_MOUSE_SPEED;
    record = Record(12);
    EXPECT_EQ(host->DeviceControl(device->DUID, VD_GET_MOUSE_SPEED, record).umd, 1u);
}

TEST_F(DeviceControlTest, ARequestNobodyDeclaredIsAnsweredByTheDevicesOwner) {
    auto record = Record(8);
    // This code is not among the requests the modules declare, so the owner in slot 1 answers and
    // the sibling is not asked.
    const ControlResult r = host->DeviceControl(device->DUID, VD_GET_MOUSE_ORIENTATION, record);
    EXPECT_EQ(r.status, VD_SUCCESS);
    EXPECT_EQ(r.umd, 1u);
    EXPECT_EQ(umd->Calls("devicecontrol").size(), 1u);
    EXPECT_TRUE(sibling->Calls("devicecontrol").empty());
}

TEST_F(DeviceControlTest, ARequestForNoDeviceGoesToTheModulesThatServeIt) {
    auto record = Record(8);
    // DUID 0 stands for no device; the module is found by the request code it declared.
    const ControlResult r = host->DeviceControl(0, VD_SEND_INPUT, record);
    EXPECT_EQ(r.status, VD_SUCCESS);
    EXPECT_EQ(r.umd, 1u);
    ASSERT_EQ(umd->Calls("devicecontrol").size(), 1u);
    EXPECT_EQ(umd->Calls("devicecontrol")[0].duid, 0u) << "no device record is passed";
}

TEST_F(DeviceControlTest, CleanupReachesEveryModuleOfTheDevice) {
    // Unlike a request, which ends at the first module that carries it out, a cleanup goes to both
    // modules. The second argument reaches them as the call's code.
    EXPECT_TRUE(host->DeviceCleanup(device->DUID, 1));
    ASSERT_EQ(umd->Calls("cleanup").size(), 1u);
    EXPECT_EQ(umd->Calls("cleanup")[0].code, 1u);
    EXPECT_EQ(sibling->Calls("cleanup").size(), 1u);
    EXPECT_FALSE(host->DeviceCleanup(0xDEAD, 1));
}

}  // namespace
}  // namespace teskpx::host::test
