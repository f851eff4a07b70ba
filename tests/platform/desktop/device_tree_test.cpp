// setupapi and cfgmgr32 over the machine's device tree, and pending installations.
#include <cfgmgr32.h>
#include <gtest/gtest.h>
#include <os/devices.h>
#include <os/machine.h>
#include <setupapi.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "desktop_test_support.h"

// Builds a small fake device tree through the os:: helpers, then checks that the setupapi and
// cfgmgr32 calls report it as expected. The DeviceTree fixture creates nodes and interfaces before
// each test, and the tests compare what the Windows calls return with the handles and paths kept
// from that setup. EnumerateInterfaces is the shared route from an interface class to its paths
// and nodes. The tree is process-wide state, so it is reset before and after each test. The
// PendingInstalls tests use no tree: they shorten real time through the time scale and check how
// waiting for installations ends.
DEFINE_GUID(GUID_DESKTEST_MOUSE_INTERFACE, 0xF117B9B3, 0x6E65, 0x11D2, 0xA1, 0x48, 0x00, 0x00, 0x1C, 0x20, 0x53, 0xDE);

namespace {

// The same value spelled out again as a constant of this file, so that the linked
// GUID_DESKTEST_MOUSE_INTERFACE has something independent to be compared with.
const GUID kMouseInterface = {0xF117B9B3, 0x6E65, 0x11D2, {0xA1, 0x48, 0x00, 0x00, 0x1C, 0x20, 0x53, 0xDE}};
const GUID kHidInterface = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
// This and kUsbClass are setup classes, which group devices; the two above are interface classes,
// which group what devices expose. SetupDiGetClassDevsA takes both kinds in the same parameter and
// tells them apart by DIGCF_DEVICEINTERFACE.
const GUID kHidClass = {0x745A17A0, 0x74D3, 0x11D0, {0xB6, 0xFE, 0x00, 0xA0, 0xC9, 0x0F, 0x57, 0xDA}};
const GUID kUsbClass = {0x36FC9E60, 0xC465, 0x11CF, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

// Root -> hub -> receiver -> two HID collections; a corded mouse elsewhere.
class DeviceTree : public testing::Test {
protected:
    // Parents come first because each child needs its parent's handle. The order of siblings
    // matters too: the tests expect enumeration to follow it, so mouseHid comes before keysHid and
    // corded, and mousePath before cordedPath.
    void SetUp() override {
        os::ResetDeviceTree();
        hub = os::AddDeviceNode("USB\\ROOT_HUB30\\4&2A3B&0&0", kUsbClass);
        receiver = os::AddDeviceNode("USB\\VID_1234&PID_C52B\\5&1F&0&2", kUsbClass, hub);
        mouseHid = os::AddDeviceNode("HID\\VID_1234&PID_C52B&MI_00\\7&1A2B&0&0000", kHidClass, receiver);
        keysHid = os::AddDeviceNode("HID\\VID_1234&PID_C52B&MI_01\\7&3C4D&0&0000", kHidClass, receiver);
        corded = os::AddDeviceNode("HID\\VID_1234&PID_0042\\6&99&0&0000", kHidClass, hub);
        // mouseHid gets an interface in both classes and keysHid gets none. That yields two mouse
        // interfaces but one HID interface, the counts the enumeration tests rely on.
        mousePath = os::AddDeviceInterface(mouseHid, kMouseInterface);
        cordedPath = os::AddDeviceInterface(corded, kMouseInterface);
        hidPath = os::AddDeviceInterface(mouseHid, kHidInterface);
    }
    void TearDown() override { os::ResetDeviceTree(); }

    // Zero is also what AddDeviceNode returns on refusal, so a node that could not be added never
    // looks like a real handle.
    DEVINST hub = 0, receiver = 0, mouseHid = 0, keysHid = 0, corded = 0;
    std::string mousePath, cordedPath, hidPath;
};

struct InterfaceSeen {
    std::string path;
    DEVINST node;
};

// Walks the interfaces of one class in set order and returns each path with its owning node. Each
// detail is fetched in two calls, first for the size and then for the data. Mismatches are
// recorded with EXPECT, not ASSERT, because a fatal assertion cannot be used in a function that
// returns a value.
std::vector<InterfaceSeen> EnumerateInterfaces(const GUID& interfaceClass) {
    std::vector<InterfaceSeen> seen;
    HDEVINFO set = SetupDiGetClassDevsA(&interfaceClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    EXPECT_NE(set, INVALID_HANDLE_VALUE);
    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof(data);
        // The end of the list is reported as a failure, so the error code has to tell it from a
        // real one. Leaving the loop on either keeps a broken set from looping forever.
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &interfaceClass, index, &data)) {
            EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_MORE_ITEMS);
            break;
        }
        EXPECT_TRUE(data.InterfaceClassGuid == interfaceClass);
        DWORD required = 0;
        // The sizing call is meant to fail: with no buffer it can only store the needed size in
        // required and report that the buffer is too small.
        EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &required, nullptr));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
        std::vector<char> buffer(required);
        auto* detail = (SP_DEVICE_INTERFACE_DETAIL_DATA_A*)buffer.data();
        // cbSize is the fixed size of the structure, not of the buffer. A DWORD and one char make
        // 5 bytes, padded to 8 by alignment.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        EXPECT_EQ(detail->cbSize, 8u);
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof(device);
        if (!SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required, nullptr, &device)) {
            ADD_FAILURE() << "detail " << GetLastError();
            continue;
        }
        // The needed size counts from the start of DevicePath, not from the padded structure size.
        // For mousePath, 84 characters long, that is 4 + 84 + 1 = 89 bytes.
        EXPECT_EQ(required, offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + strlen(detail->DevicePath) + 1);
        seen.push_back({detail->DevicePath, device.DevInst});
    }
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
    return seen;
}

TEST_F(DeviceTree, InterfaceEnumerationWithDetailSizes) {
    EXPECT_TRUE(IsEqualGUID(GUID_DESKTEST_MOUSE_INTERFACE, kMouseInterface));
    EXPECT_EQ(os::GuidToString(GUID_DESKTEST_MOUSE_INTERFACE), "{F117B9B3-6E65-11D2-A148-00001C2053DE}");
    EXPECT_EQ(mousePath, "\\\\?\\HID#VID_1234&PID_C52B&MI_00#7&1A2B&0&0000#{f117b9b3-6e65-11d2-a148-00001c2053de}");
    auto seen = EnumerateInterfaces(kMouseInterface);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].path, mousePath);
    EXPECT_EQ(seen[0].node, mouseHid);
    EXPECT_EQ(seen[1].path, cordedPath);
    EXPECT_EQ(seen[1].node, corded);
    ASSERT_EQ(EnumerateInterfaces(kHidInterface).size(), 1u);

    // For interface sets the enumerator names one device instance (any case).
    HDEVINFO one = SetupDiGetClassDevsA(&kMouseInterface, "hid\\vid_1234&pid_0042\\6&99&0&0000", nullptr,
                                        DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof(device);
    ASSERT_TRUE(SetupDiEnumDeviceInfo(one, 0, &device));
    EXPECT_EQ(device.DevInst, corded);
    EXPECT_FALSE(SetupDiEnumDeviceInfo(one, 1, &device));
    SetupDiDestroyDeviceInfoList(one);

    // A set is a snapshot: a removed interface stays in a set made before.
    HDEVINFO before = SetupDiGetClassDevsA(&kMouseInterface, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    ASSERT_TRUE(os::RemoveDeviceInterface(cordedPath));
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof(data);
    // Index 1 is the corded mouse, whose interface was added second and has just been removed. The
    // set made by the next EnumerateInterfaces call no longer has it.
    EXPECT_TRUE(SetupDiEnumDeviceInterfaces(before, nullptr, &kMouseInterface, 1, &data));
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(before));
    EXPECT_EQ(EnumerateInterfaces(kMouseInterface).size(), 1u);
}

TEST_F(DeviceTree, DevicesOfASetupClass) {
    // Without DIGCF_DEVICEINTERFACE the GUID is read as a setup class, so the set holds devices
    // whether or not they expose an interface. keysHid is therefore found here.
    HDEVINFO set = SetupDiGetClassDevsA(&kHidClass, nullptr, nullptr, DIGCF_PRESENT);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    std::vector<DEVINST> nodes;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof(device);
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        EXPECT_TRUE(device.ClassGuid == kHidClass);
        nodes.push_back(device.DevInst);
    }
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(nodes, (std::vector<DEVINST>{mouseHid, keysHid, corded}));

    // Fetches the first device again, because the loop went on to the later ones and the checks
    // below are about mouseHid.
    ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &device));
    char id[MAX_DEVICE_ID_LEN];
    DWORD required = 0;
    // Four bytes cannot hold the id, yet the needed size is still reported. It includes the
    // terminator: 41 characters give 42.
    EXPECT_FALSE(SetupDiGetDeviceInstanceIdA(set, &device, id, 4, &required));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
    ASSERT_TRUE(SetupDiGetDeviceInstanceIdA(set, &device, id, sizeof(id), &required));
    EXPECT_STREQ(id, "HID\\VID_1234&PID_C52B&MI_00\\7&1A2B&0&0000");
    EXPECT_EQ(required, strlen(id) + 1);

    // The interfaces of one device of the set.
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof(data);
    // Passing a device limits the enumeration to its own interfaces. mouseHid has two, but only
    // one of this class, so index 1 is already past the end.
    EXPECT_TRUE(SetupDiEnumDeviceInterfaces(set, &device, &kHidInterface, 0, &data));
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, &device, &kHidInterface, 1, &data));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_MORE_ITEMS);
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));

    // The enumerator is the first part of the instance id, matched here without regard to case.
    // DIGCF_ALLCLASSES is required because no class is given.
    HDEVINFO usb = SetupDiGetClassDevsA(nullptr, "usb", nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
    DWORD count = 0;
    while (SetupDiEnumDeviceInfo(usb, count, &device)) ++count;
    EXPECT_EQ(count, 2u);  // the hub and the receiver
    SetupDiDestroyDeviceInfoList(usb);
}

// Runs a table of wrong calls against one valid set and checks both the failure and its error
// code. The calls are stored as lambdas so that each runs only after the last error has been
// cleared.
TEST_F(DeviceTree, SetupApiErrors) {
    HDEVINFO set = SetupDiGetClassDevsA(&kMouseInterface, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof(data);
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &kMouseInterface, 0, &data));
    DWORD required = 0;
    SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &required, nullptr);
    // The spare bytes keep the buffer larger than any size the cases pass in.
    std::vector<char> buffer(required + 16);
    auto* detail = (SP_DEVICE_INTERFACE_DETAIL_DATA_A*)buffer.data();
    SP_DEVINFO_DATA badDevice{};
    badDevice.cbSize = 12;
    SP_DEVICE_INTERFACE_DATA badData = data;
    badData.cbSize = 4;
    HDEVINFO stale = (HDEVINFO)(ULONG_PTR)0x1234;

    struct Case {
        const char* what;
        std::function<BOOL()> call;
        DWORD error;
    } cases[] = {
        {"detail one byte short",
         [&] {
             // The structure size must be right here, so that the short buffer is the only fault.
             // The first interface needs 89 bytes and the call offers 88.
             detail->cbSize = sizeof(*detail);
             return SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required - 1, nullptr, nullptr);
         },
         ERROR_INSUFFICIENT_BUFFER},
        {"detail cbSize of the whole buffer",
         [&] {
             // Fails on the structure size alone, since 89 is not the expected 8 and the buffer
             // length is correct.
             detail->cbSize = required;
             return SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required, nullptr, nullptr);
         },
         ERROR_INVALID_USER_BUFFER},
        {"no detail but a size",
         [&] { return SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 8, nullptr, nullptr); },
         ERROR_INVALID_USER_BUFFER},
        {"bad device data size",
         [&] {
             // Puts back the valid size, because an earlier case left the buffer length there.
             // Otherwise the same error code would come from detail and the check of badDevice
             // would prove nothing.
             detail->cbSize = sizeof(*detail);
             return SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required, nullptr, &badDevice);
         },
         ERROR_INVALID_USER_BUFFER},
        {"bad interface data size",
         [&] { return SetupDiEnumDeviceInterfaces(set, nullptr, &kMouseInterface, 0, &badData); },
         ERROR_INVALID_USER_BUFFER},
        {"no interface class", [&] { return SetupDiEnumDeviceInterfaces(set, nullptr, nullptr, 0, &data); },
         ERROR_INVALID_PARAMETER},
        {"bad device info size", [&] { return SetupDiEnumDeviceInfo(set, 0, &badDevice); },
         ERROR_INVALID_USER_BUFFER},
        {"stale set: devices",
         [&] {
             SP_DEVINFO_DATA device{};
             device.cbSize = sizeof(device);
             return SetupDiEnumDeviceInfo(stale, 0, &device);
         },
         ERROR_INVALID_HANDLE},
        {"stale set: interfaces", [&] { return SetupDiEnumDeviceInterfaces(stale, nullptr, &kMouseInterface, 0, &data); },
         ERROR_INVALID_HANDLE},
        {"stale set: destroy", [&] { return SetupDiDestroyDeviceInfoList(stale); }, ERROR_INVALID_HANDLE},
        {"bad flags",
         [&] { return SetupDiGetClassDevsA(&kMouseInterface, nullptr, nullptr, 0x100) != INVALID_HANDLE_VALUE; },
         ERROR_INVALID_FLAGS},
        {"no class without DIGCF_ALLCLASSES",
         [&] { return SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_PRESENT) != INVALID_HANDLE_VALUE; },
         ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        // Clearing the last error first keeps a code left by the previous case from passing for
        // this one.
        SetLastError(0);
        EXPECT_FALSE(c.call()) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
    // The first call ended the handle's life, so destroying it again must fail.
    EXPECT_FALSE(SetupDiDestroyDeviceInfoList(set));
}

// Climbs from a leaf with CM_Get_Parent until the call fails, then checks the downward and
// sideways links. hub was added without a parent, which places it under the root, so the walk
// visits four nodes.
TEST_F(DeviceTree, ParentWalkReachesTheRoot) {
    std::vector<DEVINST> walk{mouseHid};
    DEVINST parent = 0;
    CONFIGRET result;
    while ((result = CM_Get_Parent(&parent, walk.back(), 0)) == CR_SUCCESS) walk.push_back(parent);
    EXPECT_EQ(result, CR_NO_SUCH_DEVNODE);
    // The failing call at the root also zeroes the output, so the last good parent does not linger
    // in it.
    EXPECT_EQ(parent, 0u);
    EXPECT_EQ(walk, (std::vector<DEVINST>{mouseHid, receiver, hub, os::RootDeviceNode()}));

    DEVINST child = 0, sibling = 0;
    // CM_Get_Child gives the first child added and CM_Get_Sibling the next one. Reading all
    // children means one child call followed by sibling calls until CR_NO_SUCH_DEVNODE.
    ASSERT_EQ(CM_Get_Child(&child, receiver, 0), CR_SUCCESS);
    EXPECT_EQ(child, mouseHid);
    ASSERT_EQ(CM_Get_Sibling(&sibling, child, 0), CR_SUCCESS);
    EXPECT_EQ(sibling, keysHid);
    EXPECT_EQ(CM_Get_Sibling(&sibling, keysHid, 0), CR_NO_SUCH_DEVNODE);
    EXPECT_EQ(CM_Get_Child(&child, corded, 0), CR_NO_SUCH_DEVNODE);

    // These functions return their status instead of setting the last error, so the calls can run
    // while the table is being built.
    struct Case {
        const char* what;
        CONFIGRET result;
        CONFIGRET expected;
    } cases[] = {
        {"unknown node", CM_Get_Parent(&parent, 0xDEAD, 0), CR_INVALID_DEVNODE},
        {"no out pointer", CM_Get_Parent(nullptr, mouseHid, 0), CR_INVALID_POINTER},
        {"flags", CM_Get_Parent(&parent, mouseHid, 1), CR_INVALID_FLAG},
    };
    for (const auto& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
}

TEST_F(DeviceTree, InstanceIdsAreFoundWithoutRegardToCase) {
    // MAX_DEVICE_ID_LEN counts the terminator, so an id with that many letters is one too long.
    std::string tooLong(MAX_DEVICE_ID_LEN, 'A');
    struct Case {
        const char* id;
        ULONG flags;
        CONFIGRET expected;
        DEVINST node;
    } cases[] = {
        {"HID\\VID_1234&PID_C52B&MI_00\\7&1A2B&0&0000", 0, CR_SUCCESS, mouseHid},
        {"hid\\vid_1234&pid_c52b&mi_00\\7&1a2b&0&0000", 0, CR_SUCCESS, mouseHid},
        {"Hid\\Vid_1234&Pid_0042\\6&99&0&0000", 0, CR_SUCCESS, corded},
        {"HID\\VID_1234&PID_C52B&MI_00\\7&1A2B&0&0001", 0, CR_NO_SUCH_DEVNODE, 0},
        {"", 0, CR_SUCCESS, os::RootDeviceNode()},
        {nullptr, 0, CR_SUCCESS, os::RootDeviceNode()},
        {tooLong.c_str(), 0, CR_INVALID_DEVICE_ID, 0},
        {"HID\\X", 0x100, CR_INVALID_FLAG, 0},
    };
    for (const auto& c : cases) {
        // Starts from a value no case expects, so a zero afterwards shows that the failing call
        // wrote it.
        DEVINST node = 0xFFFF;
        EXPECT_EQ(CM_Locate_DevNodeA(&node, (DEVINSTID_A)c.id, c.flags), c.expected) << (c.id ? c.id : "(null)");
        EXPECT_EQ(node, c.node) << (c.id ? c.id : "(null)");
    }
    EXPECT_EQ(CM_Locate_DevNodeA(nullptr, (DEVINSTID_A) "HID", 0), CR_INVALID_POINTER);

    char id[MAX_DEVICE_ID_LEN];
    ULONG length = 0;
    ASSERT_EQ(CM_Get_Device_IDA(corded, id, sizeof(id), 0), CR_SUCCESS);
    EXPECT_STREQ(id, "HID\\VID_1234&PID_0042\\6&99&0&0000");
    ASSERT_EQ(CM_Get_Device_ID_Size(&length, corded, 0), CR_SUCCESS);
    // This length leaves out the terminator, unlike the size from SetupDiGetDeviceInstanceIdA. A
    // buffer for the id must have one byte more.
    EXPECT_EQ(length, strlen(id));
    // Known deviation: Windows fills a buffer without room for the terminator and
    // answers CR_SUCCESS with the text unterminated; ours keeps it terminated.
    EXPECT_EQ(CM_Get_Device_IDA(corded, id, length, 0), CR_BUFFER_SMALL);
    // The id has 33 characters, so a 33-byte buffer keeps 32 of them and the terminator.
    EXPECT_EQ(strlen(id), length - 1);
    EXPECT_EQ(CM_Get_Device_IDA(0xDEAD, id, sizeof(id), 0), CR_INVALID_DEVNODE);
}

// Covers additions that are refused, which give 0 or an empty path, and then removal of a node
// that has children.
TEST_F(DeviceTree, NodesComeAndGo) {
    EXPECT_EQ(os::AddDeviceNode("hid\\vid_1234&pid_0042\\6&99&0&0000", kHidClass), 0u);  // same id, other case
    EXPECT_EQ(os::AddDeviceNode("HID\\NEW\\1", kHidClass, 0xDEAD), 0u);                 // no such parent
    EXPECT_EQ(os::AddDeviceNode("HID\\WITH SPACE\\1", kHidClass), 0u);
    EXPECT_TRUE(os::AddDeviceInterface(mouseHid, kMouseInterface).empty());  // already there

    // Removing the receiver takes both HID collections and their interfaces with it. The corded
    // mouse hangs from the hub and stays.
    ASSERT_TRUE(os::RemoveDeviceNode(receiver));
    DEVINST node;
    EXPECT_EQ(CM_Locate_DevNodeA(&node, (DEVINSTID_A) "HID\\VID_1234&PID_C52B&MI_01\\7&3C4D&0&0000", 0),
              CR_NO_SUCH_DEVNODE);
    auto seen = EnumerateInterfaces(kMouseInterface);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, cordedPath);
    EXPECT_FALSE(os::RemoveDeviceNode(os::RootDeviceNode()));
    // A removed node's handle is no longer valid, so a second removal fails.
    EXPECT_FALSE(os::RemoveDeviceNode(receiver));
}

class PendingInstalls : public testing::Test {
protected:
    // One real millisecond counts as a thousand, so a wait of 3000 takes about 3 ms. The scale is
    // shared by the whole process, hence the reset in TearDown.
    void SetUp() override { os::SetTimeScale(1, 1000); }
    void TearDown() override { os::SetTimeScale(1, 1); }
};

TEST_F(PendingInstalls, WaitsAreCountedInScaledTime) {
    // With a zero timeout the call only asks, and answers at once because nothing is pending.
    EXPECT_EQ(CMP_WaitNoPendingInstallEvents(0), WAIT_OBJECT_0);

    unsigned token = os::BeginPendingInstall();
    ULONGLONG start = GetTickCount64();
    EXPECT_EQ(CMP_WaitNoPendingInstallEvents(3000), WAIT_TIMEOUT);
    // The tick count runs on the scaled clock as well, so the full 3000 must show in it although
    // little real time has passed.
    EXPECT_GE(GetTickCount64() - start, 3000u);
    os::EndPendingInstall(token);
    EXPECT_EQ(CMP_WaitNoPendingInstallEvents(3000), WAIT_OBJECT_0);

    // The hold outlasts what a loaded machine may take to reach the short wait (300 ms
    // of real time at this scale); the long wait's bound is far beyond the hold's end.
    os::HoldPendingInstall(300000);
    EXPECT_TRUE(os::InstallPending());
    EXPECT_EQ(CMP_WaitNoPendingInstallEvents(1000), WAIT_TIMEOUT);
    start = GetTickCount64();
    EXPECT_EQ(CMP_WaitNoPendingInstallEvents(6000000), WAIT_OBJECT_0);
    EXPECT_LT(GetTickCount64() - start, 6000000u);
    EXPECT_FALSE(os::InstallPending());

    // The token is taken before the thread starts and captured by reference, so it must keep its
    // value until the thread has used it. With an INFINITE wait, only ending the installation can
    // let the main thread go on.
    token = os::BeginPendingInstall();
    desktop_test::Win32Thread ender([&] {
        Sleep(2000);
        os::EndPendingInstall(token);
    });
    EXPECT_EQ(CMP_WaitNoPendingInstallEvents(INFINITE), WAIT_OBJECT_0);
}

}  // namespace
