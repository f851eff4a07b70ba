// The resolution table: the list with its factors, the index, the buttons in both
// record forms, the copies in the device record and the clean-up that switches it off.
#include "request_rig.h"

namespace teskpx::test {
namespace {

// Checks the resolution table requests from the record sent, through the module, to the simulated
// driver: list, index and buttons are set and read, and clean-up turns the table off. SetUp makes
// one mouse with sensors 400, 800 and 1600, sets the table parameters to 0 and clears the log
// last, so tests can expect exact request counts. List builds the list records. Setting a list or
// buttons leaves a copy and a flag in the device record, and clean-up depends on the list flag.
class TableTest : public RequestTest {
protected:
    void SetUp() override {
        RequestTest::SetUp();
        for (ULONG fn : {ULONG(FN_GET_SENSOR_RESOLUTION), ULONG(FN_GET_PRESCALER),
                         ULONG(FN_RIVIZODE_TABLESIZE), ULONG(FN_RIVIZODE_INC_BTN), ULONG(FN_RIVIZODE_DEC_BTN),
                         ULONG(FN_RIVIZODE_WRAP), ULONG(FN_GET_RIVIZODE_INDEX)})
            Driver().SetParam(kMouse0, fn, 0);
        for (ULONG i = 0; i < 16; ++i) Driver().SetParam(kMouse0, FN_RIVIZODE_ENTRY_X + i, 0);
        mouse = AddDevice(kMouse0, kModel400To1600);
        Driver().ClearLog();
    }

    // The count can be given separately so that a test can claim more entries than it supplies,
    // such as 17 with one entry. At most 16 entries are copied, which keeps the helper inside the
    // record's arrays, and unused ones stay 0.
    static tMouseResolutionList List(std::vector<std::pair<ULONG, ULONG>> entries, ULONG index,
                                     std::optional<ULONG> count = std::nullopt) {
        tMouseResolutionList list{};
        list.ulSize = sizeof(list);
        for (size_t i = 0; i < entries.size() && i < 16; ++i) {
            list.ulResolutionX[i] = entries[i].first;
            list.ulResolutionY[i] = entries[i].second;
        }
        list.ulResolutionCount = count.value_or(ULONG(entries.size()));
        list.ulCurrentIndex = index;
        return list;
    }

    tDevice* mouse = nullptr;
};

// The sensor is chosen for the largest value in the list, and the entries become factors of it: on
// 1600, entry 0 is 800 x 4096 / 1600 = 0x800 and entry 1 is 0x1000. Both halves are filled even
// when X equals Y, unlike the prescaler, which then leaves the high half 0.
TEST_F(TableTest, SetListSendsFactorsSizeAndIndex) {
    // The cache flags are set and the prescaler is moved off 1.0 beforehand, so the checks below
    // can show that a new list drops the cached resolution and resets the prescaler.
    mouse->dwSettingsFlags |= VD_SETTINGS_LAST_RESOLUTION_VALID | VD_SETTINGS_LAST_PRESCALER_VALID;
    Driver().SetParam(kMouse0, FN_GET_PRESCALER, 0x0A00);
    tMouseResolutionList list = List({{800, 800}, {1600, 1600}}, 1);
    auto result = Send(mouse, VD_SET_MOUSE_RESOLUTION_LIST, list);
    EXPECT_EQ(result.status, VD_SUCCESS);
    EXPECT_EQ(result.returnedSize, 0u);
    EXPECT_EQ(Param(kMouse0, FN_GET_PRESCALER), 0x1000u) << "the prescaler is reset";
    EXPECT_EQ(Param(kMouse0, FN_GET_SENSOR_RESOLUTION), 6u) << "1600 dpi sensor";
    EXPECT_EQ(Param(kMouse0, FN_RIVIZODE_ENTRY_X + 0), 0x08000800u);
    EXPECT_EQ(Param(kMouse0, FN_RIVIZODE_ENTRY_X + 1), 0x10001000u);
    EXPECT_EQ(Sets(FN_RIVIZODE_ENTRY_X + 2), 0u) << "only the entries of the count";
    EXPECT_EQ(Param(kMouse0, FN_RIVIZODE_TABLESIZE), 2u);
    EXPECT_EQ(Param(kMouse0, FN_GET_RIVIZODE_INDEX), 1u);

    EXPECT_EQ(mouse->dwSettingsFlags & (VD_SETTINGS_LAST_RESOLUTION_VALID | VD_SETTINGS_LAST_PRESCALER_VALID),
              0u);
    EXPECT_TRUE(mouse->dwSettingsFlags & VD_SETTINGS_RESOLUTION_LIST_SET);
    EXPECT_EQ(mouse->ResolutionList.ulResolutionCount, 2u);
    EXPECT_EQ(mouse->ResolutionList.ulResolutionX[1], 1600u);
    EXPECT_EQ(mouse->ResolutionList.ulCurrentIndex, 1u);
    EXPECT_EQ(mouse->ulResolutionState, 0u);
    EXPECT_TRUE(Traced("TESKAPI> MouseIoSetResolutionList - ulResolutionX[1]=1600\n"));

    // Unequal axes keep both halves.
    tMouseResolutionList uneven = List({{1600, 800}}, 0);
    EXPECT_EQ(Send(mouse, VD_SET_MOUSE_RESOLUTION_LIST, uneven).status, VD_SUCCESS);
    EXPECT_EQ(Param(kMouse0, FN_RIVIZODE_ENTRY_X), 0x08001000u);
}

// POINTIX_CURRENT_INDEX keeps the driver's own index: the module reads it once, sends it back and
// stores the 3 it read, not the marker, in its copy.
TEST_F(TableTest, SetListIndexFromTheDriverAndCountZero) {
    Driver().SetParam(kMouse0, FN_GET_RIVIZODE_INDEX, 3);
    tMouseResolutionList list =
        List({{400, 400}, {800, 800}, {1200, 1200}, {1600, 1600}}, POINTIX_CURRENT_INDEX);
    EXPECT_EQ(Send(mouse, VD_SET_MOUSE_RESOLUTION_LIST, list).status, VD_SUCCESS);
    EXPECT_EQ(Driver().Count(VIOCTL_GETPARAM, FN_GET_RIVIZODE_INDEX), 1u);
    EXPECT_EQ(Sets(FN_SET_RIVIZODE_INDEX), 1u);
    EXPECT_EQ(Param(kMouse0, FN_GET_RIVIZODE_INDEX), 3u);
    EXPECT_EQ(mouse->ResolutionList.ulCurrentIndex, 3u);

    // Count 0 switches the table off and still sets the index and the copy.
    mouse->dwSettingsFlags = 0;
    Driver().ClearLog();
    tMouseResolutionList off = List({}, 2);
    EXPECT_EQ(Send(mouse, VD_SET_MOUSE_RESOLUTION_LIST, off).status, VD_SUCCESS);
    EXPECT_EQ(Param(kMouse0, FN_RIVIZODE_TABLESIZE), 0u);
    EXPECT_EQ(Param(kMouse0, FN_GET_RIVIZODE_INDEX), 2u);
    EXPECT_EQ(Sets(FN_SET_PRESCALER), 0u);
    EXPECT_EQ(Driver().Count(VIOCTL_SETPARAM, FN_SET_SENSOR_RESOLUTION), 0u);
    EXPECT_TRUE(mouse->dwSettingsFlags & VD_SETTINGS_RESOLUTION_LIST_SET);
    EXPECT_EQ(mouse->ResolutionList.ulResolutionCount, 0u);
}

TEST_F(TableTest, SetListRefusals) {
    struct Case {
        const char* name;
        tMouseResolutionList list;
        VDSTATUS status;
        size_t requests;  // driver requests before the refusal
    };
    // 0xFFFFFFFF has to count as a huge number and not as -1. 16001 is one more than ten times the
    // largest sensor, 10 x 1600 = 16000.
    const Case cases[] = {
        // The record holds 16 entries: a larger count is refused before anything is sent.
        {"count above 16", List({{800, 800}}, 0, 17), VD_INVALID_PARAMETER, 0},
        {"count far above 16", List({{800, 800}}, 0, 0xFFFFFFFF), VD_INVALID_PARAMETER, 0},
        // Only the prescaler reset precedes the sensor choice.
        {"no sensor within a factor of 10", List({{16001, 800}}, 0), VD_INVALID_PARAMETER, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Driver().ClearLog();
        mouse->dwSettingsFlags = 0;
        tMouseResolutionList list = c.list;
        auto result = Send(mouse, VD_SET_MOUSE_RESOLUTION_LIST, list);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.returnedSize, 0u);
        EXPECT_EQ(Driver().Log().size(), c.requests);
        EXPECT_FALSE(mouse->dwSettingsFlags & VD_SETTINGS_RESOLUTION_LIST_SET);
    }
    EXPECT_TRUE(Traced("MouseIoSetResolutionList requested resolution 16001 invalid\n"));

    // A failing entry ends the request; the entries before it stay in the driver.
    Driver().AnswerStatus(VIOCTL_SETPARAM, VSTATUS_INVALID_RANGE, FN_RIVIZODE_ENTRY_X + 1);
    tMouseResolutionList list = List({{800, 800}, {1600, 1600}, {400, 400}}, 0);
    // Entries are sent in order and the table size after them. With entry 1 refused, entry 0 is
    // already in the driver, while entry 2, the size and the list flag are not reached.
    EXPECT_EQ(Send(mouse, VD_SET_MOUSE_RESOLUTION_LIST, list).status, VD_INVALID_PARAMETER);
    EXPECT_EQ(Param(kMouse0, FN_RIVIZODE_ENTRY_X), 0x08000800u);
    EXPECT_EQ(Sets(FN_RIVIZODE_ENTRY_X + 2), 0u);
    EXPECT_EQ(Sets(FN_RIVIZODE_TABLESIZE), 0u);
    EXPECT_FALSE(mouse->dwSettingsFlags & VD_SETTINGS_RESOLUTION_LIST_SET);
}

// An entry reads as (factor x sensor + 2048) / 4096, so 0x0800 on the 1600 sensor gives 800. The
// table size does not limit the reading: it is 2 here, yet entry 15 is read too, and a failure at
// entry 9 ends the request.
TEST_F(TableTest, GetListReadsAllSixteenEntries) {
    Driver().SetParam(kMouse0, FN_GET_SENSOR_RESOLUTION, 6);
    Driver().SetParam(kMouse0, FN_RIVIZODE_TABLESIZE, 2);
    Driver().SetParam(kMouse0, FN_RIVIZODE_ENTRY_X + 0, 0x08000800);
    Driver().SetParam(kMouse0, FN_RIVIZODE_ENTRY_X + 1, 0x10000800);
    Driver().SetParam(kMouse0, FN_RIVIZODE_ENTRY_X + 15, 0x00010001);
    tMouseResolutionList list = List({}, 5);
    auto result = Send(mouse, VD_GET_MOUSE_RESOLUTION_LIST, list);
    EXPECT_EQ(result.status, VD_SUCCESS);
    // 140 bytes are the whole record of 35 ULONGs: size, 16 X values, 16 Y values, count and
    // index.
    EXPECT_EQ(result.returnedSize, 140u);
    EXPECT_EQ(list.ulResolutionCount, 2u);
    // The 5 passed in is replaced by the marker and not by the driver's index, which
    // VD_GET_MOUSE_RESOLUTION_INDEX returns.
    EXPECT_EQ(list.ulCurrentIndex, POINTIX_CURRENT_INDEX);
    EXPECT_EQ(list.ulResolutionX[0], 800u);
    EXPECT_EQ(list.ulResolutionY[0], 800u);
    EXPECT_EQ(list.ulResolutionX[1], 800u);
    EXPECT_EQ(list.ulResolutionY[1], 1600u);
    EXPECT_EQ(list.ulResolutionX[15], 0u) << "(1 x 1600 + 2048) / 4096 rounds to 0";
    size_t entryReads = 0;
    for (const auto& r : Driver().Log())
        if (r.request == VIOCTL_GETPARAM && r.function >= FN_RIVIZODE_ENTRY_X &&
            r.function < FN_RIVIZODE_ENTRY_X + 16)
            ++entryReads;
    EXPECT_EQ(entryReads, 16u);

    Driver().AnswerStatus(VIOCTL_GETPARAM, -1, FN_RIVIZODE_ENTRY_X + 9);
    result = Send(mouse, VD_GET_MOUSE_RESOLUTION_LIST, list);
    EXPECT_EQ(result.status, VD_DEVICE_REMOVAL);
    EXPECT_EQ(result.returnedSize, 0u);
}

// The index in the device record follows the driver. A read stores what the driver returned, and a
// set stores the index only once the driver has accepted it, so the refused 16 leaves the 7 in
// place.
TEST_F(TableTest, IndexFromAndToTheDriver) {
    Driver().SetParam(kMouse0, FN_GET_RIVIZODE_INDEX, 4);
    tVdValueRecord get{8, 0};
    auto result = Send(mouse, VD_GET_MOUSE_RESOLUTION_INDEX, get);
    EXPECT_EQ(result.status, VD_SUCCESS);
    EXPECT_EQ(result.returnedSize, 8u);
    EXPECT_EQ(get.ulValue, 4u);
    EXPECT_EQ(mouse->ResolutionList.ulCurrentIndex, 4u);

    tVdValueRecord set{8, 7};
    result = Send(mouse, VD_SET_MOUSE_RESOLUTION_INDEX, set);
    EXPECT_EQ(result.status, VD_SUCCESS);
    EXPECT_EQ(result.returnedSize, 0u);
    EXPECT_EQ(Param(kMouse0, FN_GET_RIVIZODE_INDEX), 7u);
    EXPECT_EQ(mouse->ResolutionList.ulCurrentIndex, 7u);

    // The driver's current index is sent back as it is.
    Driver().ClearLog();
    tVdValueRecord current{8, POINTIX_CURRENT_INDEX};
    EXPECT_EQ(Send(mouse, VD_SET_MOUSE_RESOLUTION_INDEX, current).status, VD_SUCCESS);
    EXPECT_EQ(Driver().Count(VIOCTL_GETPARAM, FN_GET_RIVIZODE_INDEX), 1u);
    EXPECT_EQ(Param(kMouse0, FN_GET_RIVIZODE_INDEX), 7u);

    // The driver refuses an index beyond the table: the copy keeps the old one.
    tVdValueRecord beyond{8, 16};
    EXPECT_EQ(Send(mouse, VD_SET_MOUSE_RESOLUTION_INDEX, beyond).status, VD_INVALID_PARAMETER);
    EXPECT_EQ(mouse->ResolutionList.ulCurrentIndex, 7u);
    Driver().AnswerStatus(VIOCTL_GETPARAM, -1, FN_GET_RIVIZODE_INDEX);
    result = Send(mouse, VD_GET_MOUSE_RESOLUTION_INDEX, get);
    EXPECT_EQ(result.status, VD_DEVICE_REMOVAL);
    EXPECT_EQ(result.returnedSize, 0u);
}

// The masks are what the driver receives, with button n as bit n - 1, so button 3 is 0x4. The last
// field is the copy expected in the device record, which has the 16-byte long form whichever form
// was sent.
struct ButtonsCase {
    const char* name;
    ULONG size;
    ULONG increase, decrease, flags;
    ULONG incMask, decMask, wrapMask;
    tMouseResolutionButtons kept;
};

// The short form has no flags and marks wrapping by adding 100 to the button: 103 is button 3 and
// is kept as 3 with flag 0x1, while 105 as decrease is kept as 5 with flag 0x2. The wrap mask
// joins the masks of the wrapping buttons, so buttons 3 and 2 with flags 0x3 give 0x4 | 0x2 = 0x6.
const ButtonsCase kButtons[] = {
    {"short form with wrapping increase", 12, 103, 2, 0, 0x4, 0x2, 0x4, {16, 3, 2, 0x1}},
    {"short form with wrapping decrease", 12, 1, 105, 0, 0x1, 0x10, 0x10, {16, 1, 5, 0x2}},
    {"short form without buttons", 12, 0, 0, 0, 0, 0, 0, {16, 0, 0, 0}},
    {"long form with flags", 16, 3, 2, 0x3, 0x4, 0x2, 0x6, {16, 3, 2, 0x3}},
    {"long form without flags", 16, 4, 5, 0, 0x8, 0x10, 0, {16, 4, 5, 0}},
};

TEST_F(TableTest, SetButtonsInBothForms) {
    for (const ButtonsCase& c : kButtons) {
        SCOPED_TRACE(c.name);
        mouse->dwSettingsFlags = 0;
        mouse->ulResolutionState = 9;
        tMouseResolutionButtons record{c.size, c.increase, c.decrease, c.flags};
        std::vector<uint8_t> bytes = Bytes(record);
        // Cuts the short form to 12 bytes, so the buffer ends before the flags. Send cannot do
        // this because it passes the whole 16-byte structure.
        bytes.resize(c.size);
        auto result = hostManager->DeviceControl(mouse->DUID, VD_SET_MOUSE_RESOLUTION_BUTTONS, bytes);
        EXPECT_EQ(result.status, VD_SUCCESS);
        EXPECT_EQ(result.returnedSize, 0u);
        EXPECT_EQ(Param(kMouse0, FN_RIVIZODE_INC_BTN), c.incMask);
        EXPECT_EQ(Param(kMouse0, FN_RIVIZODE_DEC_BTN), c.decMask);
        EXPECT_EQ(Param(kMouse0, FN_RIVIZODE_WRAP), c.wrapMask);
        EXPECT_TRUE(mouse->dwSettingsFlags & VD_SETTINGS_RESOLUTION_BUTTONS_SET);
        EXPECT_EQ(mouse->ulResolutionState, 0u);
        EXPECT_EQ(std::memcmp(&mouse->ResolutionButtons, &c.kept, sizeof(c.kept)), 0);
    }
    // The decrease button goes first; its failure ends the request.
    Driver().ClearLog();
    mouse->dwSettingsFlags = 0;
    Driver().AnswerStatus(VIOCTL_SETPARAM, -1, FN_RIVIZODE_DEC_BTN);
    tMouseResolutionButtons record{16, 1, 2, 0};
    EXPECT_EQ(Send(mouse, VD_SET_MOUSE_RESOLUTION_BUTTONS, record).status, VD_DEVICE_REMOVAL);
    // The failed request is logged as well, so a log of one means that neither the increase mask
    // nor the wrap mask was sent.
    EXPECT_EQ(Driver().Log().size(), 1u);
    EXPECT_FALSE(mouse->dwSettingsFlags & VD_SETTINGS_RESOLUTION_BUTTONS_SET);
}

// Reading turns the lowest set bit back into a button number, so 0xC gives button 3. If the wrap
// mask holds that button's bit, the short form adds 100 and the long form sets flag 0x1 or 0x2.
// With no button there is nothing to wrap: wrap mask 0xF with empty button masks gives 0, not 100.
TEST_F(TableTest, GetButtonsInBothForms) {
    struct Case {
        ULONG size;
        ULONG incMask, decMask, wrapMask;
        ULONG flagsBefore;
        ULONG increase, decrease, flags;
        ULONG returned;
    };
    const Case cases[] = {
        {12, 0x4, 0x2, 0x4, 0, 103, 2, 0, 12},
        {16, 0x4, 0x2, 0x4, 0, 3, 2, 0x1, 16},
        {16, 0x4, 0x2, 0x6, 0, 3, 2, 0x3, 16},
        {16, 0xC, 0x0, 0x0, 0x8, 3, 0, 0x8, 16},  // lowest set bit; flags are ORed in
        {12, 0x0, 0x0, 0xF, 0, 0, 0, 0, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << std::hex << " masks 0x" << c.incMask << " 0x"
                                        << c.decMask << " 0x" << c.wrapMask);
        Driver().SetParam(kMouse0, FN_RIVIZODE_INC_BTN, c.incMask);
        Driver().SetParam(kMouse0, FN_RIVIZODE_DEC_BTN, c.decMask);
        Driver().SetParam(kMouse0, FN_RIVIZODE_WRAP, c.wrapMask);
        // The 77s show whether the buttons were written. Here the short form keeps the full
        // 16-byte buffer, so ulSize alone selects the form and the flags can be checked too.
        tMouseResolutionButtons record{c.size, 77, 77, c.flagsBefore};
        std::vector<uint8_t> bytes = Bytes(record);
        auto result = hostManager->DeviceControl(mouse->DUID, VD_GET_MOUSE_RESOLUTION_BUTTONS, bytes);
        std::memcpy(&record, bytes.data(), sizeof(record));
        EXPECT_EQ(result.status, VD_SUCCESS);
        EXPECT_EQ(result.returnedSize, c.returned);
        EXPECT_EQ(record.ulButtonIncrease, c.increase);
        EXPECT_EQ(record.ulButtonDecrease, c.decrease);
        EXPECT_EQ(record.ulFlags, c.flags);
    }
    const ULONG order[] = {FN_RIVIZODE_INC_BTN, FN_RIVIZODE_DEC_BTN, FN_RIVIZODE_WRAP};
    // Even when the last read, the wrap mask, fails, the increase button still holds 77, so it is
    // written only after the three reads have succeeded.
    for (ULONG failing : order) {
        SCOPED_TRACE(testing::Message() << "failing function " << failing);
        // Without this the fault of the round before would stay and could end the request ahead of
        // the function under test.
        Driver().ClearFaults();
        Driver().AnswerStatus(VIOCTL_GETPARAM, VSTATUS_NOT_SUPPORTED, failing);
        tMouseResolutionButtons record{16, 77, 77, 0};
        auto result = Send(mouse, VD_GET_MOUSE_RESOLUTION_BUTTONS, record);
        EXPECT_EQ(result.status, VD_NOT_IMPLEMENTED);
        EXPECT_EQ(result.returnedSize, 0u);
        EXPECT_EQ(record.ulButtonIncrease, 77u);
    }
}

// Switching off needs both flag 0x1 in the clean-up call and the list bit in the device record.
// DeviceCleanup returns true even when there is nothing to do, so only the log, the driver's table
// size and the flags show what happened.
TEST_F(TableTest, CleanupSwitchesTheTableOffOnlyWhenAListWasSet) {
    Driver().SetParam(kMouse0, FN_RIVIZODE_TABLESIZE, 4);
    mouse->dwSettingsFlags = VD_SETTINGS_RESOLUTION_BUTTONS_SET | VD_SETTINGS_SMART_SCROLL_VALID;
    // Without bit 0x200 nothing is sent and nothing changes, bit 0x400 included.
    EXPECT_TRUE(hostManager->DeviceCleanup(mouse->DUID, POINTIX_CLEANUP_MODIFIER));
    EXPECT_EQ(mouse->dwSettingsFlags, VD_SETTINGS_RESOLUTION_BUTTONS_SET | VD_SETTINGS_SMART_SCROLL_VALID);
    mouse->dwSettingsFlags |= VD_SETTINGS_RESOLUTION_LIST_SET;
    // Without flag 0x1 likewise.
    EXPECT_TRUE(hostManager->DeviceCleanup(mouse->DUID, 0x2));
    EXPECT_TRUE(Driver().Log().empty());

    // With both conditions met, the list and button bits are cleared together, while the smart
    // scroll bit is not part of the table state and stays.
    EXPECT_TRUE(hostManager->DeviceCleanup(mouse->DUID, POINTIX_CLEANUP_MODIFIER));
    EXPECT_EQ(Param(kMouse0, FN_RIVIZODE_TABLESIZE), 0u);
    EXPECT_EQ(mouse->dwSettingsFlags, VD_SETTINGS_SMART_SCROLL_VALID);
    EXPECT_TRUE(Traced("PointixDeviceCleanup - Disabling RIVIZODE modifier\n"));
    EXPECT_TRUE(Traced("Mouse dwSettingsFlags ("));
}

}  // namespace
}  // namespace teskpx::test
