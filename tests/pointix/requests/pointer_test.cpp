// Pointer and button settings with rules of their own: battery bytes, the cached
// smart-scroll and resolution-change buttons, display icons, the receiver lock, the
// driver type and the queries for the device that moved last.
#include <functional>

#include "request_rig.h"

namespace teskpx::test {
namespace {

// The cached status holds two bytes: the low one is the latest reading, the high one the last
// reading whose bit 0x80 was clear. The steps share one mouse and each builds on the previous
// status, so they cannot be reordered.
TEST_F(RequestTest, BatteryKeepsTheLastReadingWithoutTheFlagBit) {
    tDevice* mouse = AddDevice(kMouse0);
    struct Step {
        ULONG reading;
        ULONG status;  // ulBatteryStatus afterwards
        ULONG steady;  // record offset 4
        ULONG latest;  // record offset 8
    };
    // Traced through: 0x05 has the flag clear and fills both bytes, giving 0x0505. 0x87 then
    // replaces only the low byte, giving 0x0587. Of 0x1F2 only 0xF2 counts, giving 0x05F2, and
    // 0x140 gives 0x4040.
    const Step steps[] = {
        {0x87, 0x0087, 0x00, 0x87},  // a first reading with the flag keeps the old steady byte (0)
        {0x05, 0x0505, 0x05, 0x05},  {0x87, 0x0587, 0x05, 0x87},
        {0x1F2, 0x05F2, 0x05, 0xF2},  // only the low byte counts; 0xF2 has the flag
        {0x140, 0x4040, 0x40, 0x40},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << std::hex << "reading 0x" << s.reading);
        Driver().SetParam(kMouse0, FN_BATTERY_STATUS, s.reading);
        // Both fillers must be gone afterwards, even when the steady byte is 0 as in the first
        // step.
        tVdPairRecord record{12, 0xEE, 0xEE};
        auto result = Send(mouse, VD_GET_BATTERY_STATUS, record);
        EXPECT_EQ(result.status, VD_SUCCESS);
        EXPECT_EQ(result.returnedSize, 12u);
        EXPECT_EQ(mouse->ulBatteryStatus, s.status);
        EXPECT_EQ(record.ulValue1, s.steady);
        EXPECT_EQ(record.ulValue2, s.latest);
    }
    // The status before the 0x1F2 step, traced before the new reading is merged in.
    EXPECT_TRUE(Traced("MouseIoGetBatteryStatus - BEFORE : 0x587.\n"));

    // A failed read changes nothing.
    Driver().AnswerStatus(VIOCTL_GETPARAM, -1, FN_BATTERY_STATUS);
    tVdPairRecord record{12, 0xEE, 0xEE};
    auto result = Send(mouse, VD_GET_BATTERY_STATUS, record);
    EXPECT_EQ(result.status, VD_DEVICE_REMOVAL);
    EXPECT_EQ(result.returnedSize, 0u);
    EXPECT_EQ(record.ulValue1, 0xEEu);
    // Still the result of the last good step, so a failed read leaves the cache usable.
    EXPECT_EQ(mouse->ulBatteryStatus, 0x4040u);
}

struct SpecialButtonCase {
    const char* name;
    ULONG code;
    ULONG validBit;
    // A pointer to member lets one test body read either cache through `mouse->*c.cache`.
    ULONG tDevice::*cache;
    // The text contains the value 1, so it only fits a test that sends 1 twice.
    const char* skippedText;
};

// Both codes write the same driver parameter, FN_SPECIAL_BUTTONS, but each has a cached value and
// a valid bit of its own.
const SpecialButtonCase kSpecialButtons[] = {
    {"smart scroll", VD_SET_MOUSE_SMART_SCROLL, VD_SETTINGS_SMART_SCROLL_VALID, &tDevice::ulSmartScroll,
     "MouseIoSetSmartScroll - SMS(1) SKIPPED (Already good).\n"},
    {"resolution change", VD_SET_MOUSE_RES_CHANGE_BTN, VD_SETTINGS_RES_CHANGE_BTN_VALID,
     &tDevice::ulResChangeBtn, "MouseIoSetResChangeBtn - RCB(1) SKIPPED (Already good).\n"},
};

TEST_F(RequestTest, SpecialButtonsAreCachedWhenTheDeviceAcceptsThem) {
    for (const SpecialButtonCase& c : kSpecialButtons) {
        SCOPED_TRACE(c.name);
        tDevice* mouse = AddDevice(kMouse0);
        // 9 is neither of the values sent below, so finding a 2 at the end proves that it was
        // written.
        Driver().SetParam(kMouse0, FN_SPECIAL_BUTTONS, 9);
        Driver().ClearLog();
        tVdValueRecord one{8, 1}, two{8, 2};

        // First time: sent and cached.
        EXPECT_EQ(Send(mouse, c.code, one).status, VD_SUCCESS);
        EXPECT_EQ(Sets(FN_SPECIAL_BUTTONS), 1u);
        EXPECT_EQ(mouse->*c.cache, 1u);
        EXPECT_TRUE(mouse->dwSettingsFlags & c.validBit);
        // The same value again: the driver is not asked.
        EXPECT_EQ(Send(mouse, c.code, one).status, VD_SUCCESS);
        EXPECT_EQ(Sets(FN_SPECIAL_BUTTONS), 1u);
        EXPECT_TRUE(Traced(c.skippedText));
        // A refused value is not cached, so it is sent again next time.
        Driver().AnswerStatus(VIOCTL_SETPARAM, VSTATUS_NOT_CAPABLE, FN_SPECIAL_BUTTONS, 1);
        EXPECT_EQ(Send(mouse, c.code, two).status, VD_DEVICE_NOT_CAPABLE);
        EXPECT_EQ(mouse->*c.cache, 1u);
        // The refusal was set for one request only, so the repeated value gets through.
        EXPECT_EQ(Send(mouse, c.code, two).status, VD_SUCCESS);
        // Three requests for five calls: the first 1, the refused 2 and the repeated 2 are sent,
        // and the skipped 1 adds none. The fifth call does not exist in the count above, so only
        // the four made so far matter.
        EXPECT_EQ(Sets(FN_SPECIAL_BUTTONS), 3u);
        EXPECT_EQ(Param(kMouse0, FN_SPECIAL_BUTTONS), 2u);
        EXPECT_EQ(mouse->*c.cache, 2u);
        Driver().ClearFaults();
    }
}

TEST_F(RequestTest, SpecialButtonsOfASiblingsDeviceAreForwarded) {
    tDevice* mouse = AddDevice(kMouse0);
    // Added with OR, so the device's other flags stay as they are.
    mouse->DeviceUMDFlag |= POINTIX_SIBLING_UMD_BIT;
    Driver().SetParam(kMouse0, FN_SPECIAL_BUTTONS, 0);
    for (const SpecialButtonCase& c : kSpecialButtons) {
        SCOPED_TRACE(c.name);
        tVdValueRecord one{8, 1};
        // Preset to 55 to show that the answer writes a 0 even though the request is passed on.
        ULONG returned = 55;
        EXPECT_EQ(deviceControl(mouse, c.code, &one, &returned, 0, 0), VD_FORWARD_TO_ANOTHER_UMD);
        EXPECT_EQ(returned, 0u);
    }
    EXPECT_EQ(Sets(FN_SPECIAL_BUTTONS), 0u);
}

TEST_F(RequestTest, DisplayIconsTakeTheDisplaysFirstTwoControls) {
    tDevice* display = AddDevice(kMouse0, kModelPlain, VD_DEVICETYPE_DISPLAY);
    Driver().SetParam(kMouse0, FN_DISPLAY_ICONS, 0);
    struct Case {
        // Bit n stands for control n, which takes its icon from the n-th group of four bits in
        // `icons`, counted from the lowest.
        ULONG controls;  // ulDisplayControls of the display record
        ULONG control;   // record offset 4
        ULONG icons;
        VDSTATUS status;
        // Empty when no request may go out, which is also the case when the combined value is
        // zero.
        std::optional<ULONG> sent;
    };
    // For the first row, 0x0A has bits 1 and 3 set. In 0x4321 group 1 holds 2 and group 3 holds 4;
    // the first goes into the low half and the second into the high half, giving 0x42. With icons
    // 0x3001 group 1 is 0 and group 3 is 3, giving 0x30.
    const Case cases[] = {
        {0x0A, 1, 0x00004321, VD_SUCCESS, 0x42},          // controls 1 and 3
        {0x01, 1, 0x00004325, VD_SUCCESS, 0x05},          // one control only
        {0xFF, 1, 0x87654321, VD_SUCCESS, 0x21},          // the walk stops after the second
        {0x0A, 1, 0x00003001, VD_SUCCESS, 0x30},          // a zero first value keeps its place
        {0x00, 1, 0x87654321, VD_SUCCESS, std::nullopt},  // nothing to show: nothing sent
        {0x0A, 1, 0x00000000, VD_SUCCESS, std::nullopt},
        {0x0A, 2, 0x00004321, VD_INVALID_PARAMETER, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "controls 0x" << c.controls << " icons 0x" << c.icons);
        display->ulDisplayControls = c.controls;
        Driver().ClearLog();
        tVdDisplayControlRecord record{12, c.control, c.icons};
        auto result = Send(display, VD_SET_DISPLAY_CONTROL, record);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.returnedSize, 0u);
        EXPECT_EQ(Sets(FN_DISPLAY_ICONS), c.sent ? 1u : 0u);
        // With nothing sent, the parameter still holds the value of an earlier row, so there is
        // nothing to compare.
        if (c.sent) {
            EXPECT_EQ(Param(kMouse0, FN_DISPLAY_ICONS), *c.sent);
        }
    }
    EXPECT_TRUE(Traced("MouseDisplayIoSetControls - SetIcon:0x42.\n"));
}

TEST_F(RequestTest, ReceiverLockValues) {
    tDevice* receiver = AddDevice(kReceiver, kModelPlain, VD_DEVICETYPE_RECEIVER);
    // 7 is neither of the values the handler writes, so the first row cannot pass on a leftover.
    Driver().SetParam(kReceiver, FN_RECEIVER_LOCK, 7);
    // A requested 1 is written as 1 and a 2 as 0. In the refused rows the third column is not
    // used.
    const std::tuple<ULONG, VDSTATUS, ULONG> cases[] = {
        {1, VD_SUCCESS, 1},
        {2, VD_SUCCESS, 0},
        {3, VD_INVALID_PARAMETER, 0},
        {0, VD_INVALID_PARAMETER, 0},
    };
    // A running total, because the log is not cleared between rows: 1, 2, 2, 2.
    size_t sent = 0;
    for (auto [requested, status, value] : cases) {
        SCOPED_TRACE(testing::Message() << "requested " << requested);
        tVdValueRecord record{8, requested};
        auto result = Send(receiver, VD_SET_RCV_LOCK_STATE, record);
        EXPECT_EQ(result.status, status);
        EXPECT_EQ(result.returnedSize, 0u);
        if (status == VD_SUCCESS) {
            ++sent;
            EXPECT_EQ(Param(kReceiver, FN_RECEIVER_LOCK), value);
        }
        EXPECT_EQ(Sets(FN_RECEIVER_LOCK), sent) << "a refused value sends nothing";
    }
    // The driver's refusal is the answer.
    Driver().AnswerStatus(VIOCTL_SETPARAM, -1, FN_RECEIVER_LOCK);
    tVdValueRecord lock{8, 1};
    EXPECT_EQ(Send(receiver, VD_SET_RCV_LOCK_STATE, lock).status, VD_DEVICE_REMOVAL);
}

TEST_F(RequestTest, DriverTypeSwitchesSpeedAndHandsOutTheInUseEvent) {
    AddDevice(kMouse0);
    AddDevice(kMouse1);
    HANDLE hostEvent = api->pMain->hInUseEvent;
    // With a null host event, the rows that expect it could not be told from those that expect
    // null.
    ASSERT_NE(hostEvent, nullptr);
    struct Case {
        ULONG type;
        ULONG speedAccel;
        HANDLE event;
    };
    // Type 0 alone switches the speed setting off, and type 2 alone hands out the event. The
    // second 2 follows a row that took the event away, so it must be handed out again, and the 5
    // must take it away once more.
    const Case cases[] = {
        {2, 1, hostEvent}, {0, 0, nullptr}, {1, 1, nullptr}, {2, 1, hostEvent}, {5, 1, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type);
        Driver().ClearLog();
        tVdValueRecord record{8, c.type};
        auto result = Send(nullptr, VD_SET_MOUSE_DRIVER_TYPE, record);
        EXPECT_EQ(result.status, VD_SUCCESS);
        EXPECT_EQ(result.returnedSize, 0u);
        EXPECT_EQ(Driver().GlobalParam(VGLOBAL_SPEED_ACCEL), c.speedAccel);
        // Two devices are registered, so two requests are expected even for types that only hand
        // over a null event.
        EXPECT_EQ(Driver().Count(VIOCTL_SETINUSEEVENT), 2u) << "every device of the walk";
        EXPECT_EQ(Driver().Device(kMouse0).inUseEvent, c.event);
        EXPECT_EQ(Driver().Device(kMouse1).inUseEvent, c.event);
    }
    EXPECT_TRUE(Traced("MouseIoSetDriverType - Setting SpeedAccelto FALSE.\n"));

    // The walk ends at the first send that does not complete.
    Driver().FailCall(VIOCTL_SETINUSEEVENT);
    Driver().ClearLog();
    tVdValueRecord record{8, 2};
    EXPECT_EQ(Send(nullptr, VD_SET_MOUSE_DRIVER_TYPE, record).status, VD_SUCCESS);
    // One request for two devices shows that the second was not tried, yet the answer above is
    // still a success.
    EXPECT_EQ(Driver().Count(VIOCTL_SETINUSEEVENT), 1u);
    // The switch's own failure is the answer.
    Driver().FailCall(VIOCTL_SETGLOBALPARAM);
    EXPECT_EQ(Send(nullptr, VD_SET_MOUSE_DRIVER_TYPE, record).status, VD_IOCONTROL_ERROR);
}

TEST_F(RequestTest, LastMovedDeviceAndTimeStamp) {
    tDevice* mouse1 = AddDevice(kMouse1);
    // A record for number 0 that is not a mouse: the lookup passes it by.
    AddDevice(kMouse0, kModelPlain, VD_DEVICETYPE_RECEIVER);

    struct Case {
        const char* name;
        ULONG moved;
        // Called after the move and before the two queries, so the same fault applies to both of
        // them.
        std::function<void()> fault;
        ULONGLONG duid;
    };
    const Case cases[] = {
        {"a mouse of the module moved", kMouse1, [] {}, mouse1->DUID},
        {"the device that moved has no mouse record", kMouse0, [] {}, POINTIX_NO_DUID},
        {"the request fails", kMouse1, [&] { Driver().AnswerStatus(driver::MouseDriver::kAnyRequest, -1); },
         POINTIX_NO_DUID},
        {"the request is not completed", kMouse1,
         [&] { Driver().FailCall(driver::MouseDriver::kAnyRequest); }, POINTIX_NO_DUID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Driver().ClearFaults();
        Driver().Move(c.moved, 3, 4);
        c.fault();
        tVdLastUsedRecord last{0};
        auto result = Send(nullptr, VD_GET_LAST_USED_DEVICE, last);
        // A failed driver request is not reported as a status: the client sees success and has to
        // recognise POINTIX_NO_DUID.
        EXPECT_EQ(result.status, VD_SUCCESS);
        EXPECT_EQ(result.returnedSize, 8u);
        EXPECT_EQ(last.DUID, c.duid);

        // 0x77 is a marker that a real time stamp must replace; it is checked only when a mouse
        // was found.
        tVdTimeStampRecord stamp{24, 0, 0, 0x77};
        result = Send(mouse1, VD_GET_TIME_STAMP, stamp);
        EXPECT_EQ(result.status, VD_SUCCESS);
        // The returned size is 8 although the record has 24 bytes.
        EXPECT_EQ(result.returnedSize, 8u);
        EXPECT_EQ(stamp.DUID, c.duid);
        if (c.duid != POINTIX_NO_DUID) {
            EXPECT_NE(stamp.TimeStamp, 0x77u) << "the driver's time stamp";
        }
    }
    EXPECT_TRUE(Traced("MouseIoGetLastMoved - Exit 00000000.\n"));
}

}  // namespace
}  // namespace teskpx::test
