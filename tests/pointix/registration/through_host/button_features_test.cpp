// Special button features following the listeners of a mouse's button event: the
// smart-scroll and resolution-change buttons (through the host's device control into the
// module's own handlers), the prescaler, and the extra-buttons registration of a mouse
// behind a receiver.
#include "registration_rig.h"

namespace teskpx::test {
namespace {

// Each test subscribes through the host, which makes the module work out the button mask of the
// event and then adjust the special features from it. A feature whose button has a listener is
// switched off in the hardware, and it is switched on again once that listener leaves. Results are
// read back from the device record, the simulated driver's parameters and log, and the trace. The
// constant here stands for a prescaler the driver cannot supply, so a missing value fails the
// comparison instead of passing as a real one.
constexpr ULONG kPrescalerUnset = 0xDEADBEEF;

class SpecialButtonsTest : public RegistrationTest {
protected:
    ULONG Prescaler(ULONG number) { return Driver().Param(number, FN_GET_PRESCALER).value_or(kPrescalerUnset); }
    // Prescaler sets before the first withdrawal (the host withdraws a refused registration).
    size_t PrescalerSetsBeforeDisable() {
        // The log keeps requests in the order they were sent, so stopping at the first disable
        // counts the sets made while the subscription was being set up. Without the stop, sets
        // caused by the clean-up after a refusal would be counted as well.
        size_t count = 0;
        for (const auto& r : Driver().Log()) {
            if (r.request == VIOCTL_DISABLENOTIF) break;
            if (r.request == VIOCTL_SETPARAM && r.function == ULONG(FN_SET_PRESCALER)) ++count;
        }
        return count;
    }
    // AddDevice starts this field as the invalid handle, so any other value means the module has
    // stored a registration of its own.
    static bool HasExtraButtons(const tDevice* device) {
        return PXDEVINFO(device)->hExtraButtonsEvent != VD_INVALID_HANDLE_VALUE;
    }
};

TEST_F(SpecialButtonsTest, PlainCordedMouseSendsNothing) {
    tDevice* mouse = AddDevice(kMouse0);
    Sub(mouse, VD_EVENT_MOUSE_BUTTON, 7);
    // Counts every parameter set, not just the prescaler. The plain model has no values 32 and 37
    // and the mouse has no receiver, so button 7 gives no feature a reason to act.
    EXPECT_EQ(Driver().Count(VIOCTL_SETPARAM), 0u);
    EXPECT_FALSE(HasExtraButtons(mouse));
}

TEST_F(SpecialButtonsTest, SmartScrollAndResolutionChangeFollowTheListeners) {
    tDevice* mouse = AddDevice(kMouse0, VD_DEVICETYPE_MOUSE, kModelSpecial);
    std::map<ULONG, uint64_t> subs;  // button -> subscription
    struct Step {
        const char* what;
        bool subscribe;
        ULONG button;
        bool lastPrescalerValid;  // set before the step, as a resolution request leaves it
        ULONG mask;
        ULONG smartScroll;
        ULONG resChange;
        ULONG prescaler;
    };
    // The rows share one record and must stay in order, as each starts from the mask the row
    // before left. With buttons 1 to 3 held at 0x07, button 4 adds 0x08 and gives 0x0F, which
    // meets the smart-scroll mask. Button 6 adds 0x20 and gives 0x27, which meets the
    // resolution-change mask.
    const Step steps[] = {
        {"button 1", true, 1, false, 0x01, 1, 1, 0x1000},
        {"button 2", true, 2, false, 0x03, 1, 1, 0x1000},
        {"button 3", true, 3, false, 0x07, 1, 1, 0x1000},
        {"button 4: listens to smart scroll", true, 4, false, 0x0F, 0, 1, 0x1000},
        {"button 4 leaves", false, 4, false, 0x07, 1, 1, 0x1000},
        {"button 6 without a last prescaler: left as it is", true, 6, false, 0x27, 1, 0, 0x1000},
        {"button 6 leaves", false, 6, false, 0x07, 1, 1, 0x1000},
        {"button 6 with a last prescaler: restored", true, 6, true, 0x27, 1, 0, 0x08000800},
        {"button 6 leaves again", false, 6, true, 0x07, 1, 1, 0x1000},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        // The last row sets the flag too but expects 0x1000: the stored prescaler is used while
        // button 6 has a listener, not whenever it is valid.
        if (s.lastPrescalerValid) {
            mouse->ulLastPrescaler = 0x08000800;
            mouse->dwSettingsFlags |= VD_SETTINGS_LAST_PRESCALER_VALID;
        }
        if (s.subscribe) {
            // Button 6 is subscribed twice, and the second handle replaces the spent one, so the
            // later removal names the live subscription.
            subs[s.button] = Sub(mouse, VD_EVENT_MOUSE_BUTTON, s.button);
        } else {
            EXPECT_EQ(hostManager->Unsubscribe(subs[s.button]), VD_SUCCESS);
        }
        // Buttons 1 to 3 are never removed, so from the first row on the event has a listener and
        // can be found after a removal too.
        tHardwareEvent* event = Event(mouse, VD_EVENT_MOUSE_BUTTON);
        ASSERT_NE(Info(event), nullptr);
        EXPECT_EQ(Info(event)->ulNotifMask, s.mask);
        EXPECT_TRUE(mouse->dwSettingsFlags & VD_SETTINGS_SMART_SCROLL_VALID);
        EXPECT_TRUE(mouse->dwSettingsFlags & VD_SETTINGS_RES_CHANGE_BTN_VALID);
        EXPECT_EQ(mouse->ulSmartScroll, s.smartScroll);
        EXPECT_EQ(mouse->ulResChangeBtn, s.resChange);
        EXPECT_EQ(Prescaler(kMouse0), s.prescaler);
    }
    EXPECT_TRUE(Traced("PointixSpecialButtonFeatures - SMS:00000008."));
    EXPECT_TRUE(Traced("PointixSpecialButtonFeatures - RCB:00000020."));
}

TEST_F(SpecialButtonsTest, LastListenerLeavingSwitchesTheHardwareFunctionsBackOn) {
    tDevice* mouse = AddDevice(kMouse0, VD_DEVICETYPE_MOUSE, kModelSpecial);
    // Parameter 0 gives the mask 0xFFFF, which contains both 0x08 and 0x20, so one subscription
    // switches both functions off.
    uint64_t sub = Sub(mouse, VD_EVENT_MOUSE_BUTTON, 0);  // all buttons
    EXPECT_EQ(mouse->ulSmartScroll, 0u);
    EXPECT_EQ(mouse->ulResChangeBtn, 0u);
    EXPECT_EQ(hostManager->Unsubscribe(sub), VD_SUCCESS);  // empty list: mask cleared
    EXPECT_EQ(mouse->ulSmartScroll, 1u);
    EXPECT_EQ(mouse->ulResChangeBtn, 1u);
    EXPECT_EQ(Prescaler(kMouse0), 0x1000u);
}

TEST_F(SpecialButtonsTest, FailedSmartScrollSettingIsAnswered) {
    tDevice* mouse = AddDevice(kMouse0, VD_DEVICETYPE_MOUSE, kModelSpecial);
    Driver().AnswerStatus(VIOCTL_SETPARAM, VSTATUS_NOT_CAPABLE, FN_SPECIAL_BUTTONS, 1);
    // Subscribe is called directly because Sub would report the expected refusal as a test
    // failure.
    host::SubscribeResult r = Subscribe(mouse, VD_EVENT_MOUSE_BUTTON, 1);
    EXPECT_EQ(r.status, VD_DEVICE_NOT_CAPABLE);
    EXPECT_EQ(PrescalerSetsBeforeDisable(), 0u);  // the later steps are skipped
}

TEST_F(SpecialButtonsTest, FailedResolutionChangeSettingStillSetsThePrescalerAndIsAnswered) {
    tDevice* mouse = AddDevice(kMouse0, VD_DEVICETYPE_MOUSE, kModelSpecial);
    // The first special-button set (smart scroll) passes, the second (resolution change) fails.
    Driver().AnswerStatus(VIOCTL_SETPARAM, VSTATUS_SUCCESS, FN_SPECIAL_BUTTONS, 1);
    Driver().AnswerStatus(VIOCTL_SETPARAM, VSTATUS_NOT_CAPABLE, FN_SPECIAL_BUTTONS, 1);
    host::SubscribeResult r = Subscribe(mouse, VD_EVENT_MOUSE_BUTTON, 1);
    EXPECT_EQ(r.status, VD_DEVICE_NOT_CAPABLE);
    // Unlike a failed smart-scroll set, this failure does not end the sequence: one prescaler set
    // goes out, and the error still reaches the subscriber.
    EXPECT_EQ(PrescalerSetsBeforeDisable(), 1u);
}

TEST_F(SpecialButtonsTest, ButtonsBeyondTheReceiverGetOneExtraButtonsRegistration) {
    tDevice* receiver = AddDevice(kReceiver, VD_DEVICETYPE_RECEIVER);
    // Both records carry the same driver number. What places the mouse behind the receiver is the
    // receiver's DUID stored in its record, and the model's value 30 limits the parent to 5
    // buttons, mask 0x1F.
    tDevice* cordless = AddDevice(kReceiver, VD_DEVICETYPE_MOUSE, kModelParent5, VD_USB, receiver);
    std::map<ULONG, uint64_t> subs;
    for (ULONG button = 1; button <= 5; ++button) subs[button] = Sub(cordless, VD_EVENT_MOUSE_BUTTON, button);
    EXPECT_FALSE(HasExtraButtons(cordless));  // 0x1F: all within the receiver's range
    EXPECT_EQ(Event(cordless, VD_EVENT_MOUSE_EXTRA_BUTTONS), nullptr);

    // 0x3F has bit 0x20 outside the parent mask 0x1F, and that one bit is enough to need the
    // registration.
    subs[6] = Sub(cordless, VD_EVENT_MOUSE_BUTTON, 6);  // 0x3F
    ASSERT_TRUE(HasExtraButtons(cordless));
    const ULONGLONG registration = PXDEVINFO(cordless)->hExtraButtonsEvent;
    tHardwareEvent* extra = Event(cordless, VD_EVENT_MOUSE_EXTRA_BUTTONS);
    ASSERT_NE(extra, nullptr);
    ASSERT_NE(extra->pSWEventList, nullptr);
    EXPECT_EQ(extra->pSWEventList->ulCount, 1u);
    EXPECT_TRUE(Traced("PointixSpecialButtonFeatures - Buttons:0x0000003F Parent:0x0000001F."));

    // Features run again with 0x3F (the notification is withdrawn and enabled again): the
    // registration stays as it is.
    EXPECT_TRUE(hostManager->Control(POINTIX_CONTROL_DISCONNECT));
    EXPECT_TRUE(hostManager->Control(POINTIX_CONTROL_RECONNECT));
    EXPECT_EQ(PXDEVINFO(cordless)->hExtraButtonsEvent, registration);
    EXPECT_EQ(Event(cordless, VD_EVENT_MOUSE_EXTRA_BUTTONS)->pSWEventList->ulCount, 1u);

    // The mask falls back to 0x1F with nothing outside the parent's range. The registration was
    // the sole listener of the extra-buttons event, so the event disappears along with it.
    EXPECT_EQ(hostManager->Unsubscribe(subs[6]), VD_SUCCESS);  // back to 0x1F
    EXPECT_FALSE(HasExtraButtons(cordless));
    EXPECT_EQ(Event(cordless, VD_EVENT_MOUSE_EXTRA_BUTTONS), nullptr);
}

TEST_F(SpecialButtonsTest, ReceiverRangeDecidesWhichButtonsNeedTheRegistration) {
    tDevice* receiver = AddDevice(kReceiver, VD_DEVICETYPE_RECEIVER);
    struct Case {
        const char* what;
        ULONG model;
        ULONG bus;
        bool behindReceiver;
        ULONG button;
        bool registers;
    };
    // A registration is needed when the button's bit lies outside the parent mask. Button 9 is
    // 0x100 and fits nine buttons (0x1FF), while button 10 is 0x200 and does not. The last two
    // rows use button 6 with a 5-button parent, yet register nothing, because the mouse has no
    // receiver or is not on USB.
    const Case cases[] = {
        {"16 buttons: parent mask 0xFFFE leaves button 1 out", kModelParent16, VD_USB, true, 1, true},
        {"16 buttons: button 2 within", kModelParent16, VD_USB, true, 2, false},
        {"default 9 buttons: button 9 within", kModelParentDefault, VD_USB, true, 9, false},
        {"default 9 buttons: button 10 beyond", kModelParentDefault, VD_USB, true, 10, true},
        {"mouse of its own", kModelParent5, VD_USB, false, 6, false},
        {"PS/2 mouse behind a receiver", kModelParent5, VD_PS2, true, 6, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new record for each row keeps the mask and handle of one case out of the next.
        tDevice* mouse = AddDevice(kReceiver, VD_DEVICETYPE_MOUSE, c.model, c.bus, c.behindReceiver ? receiver : nullptr);
        uint64_t sub = Sub(mouse, VD_EVENT_MOUSE_BUTTON, c.button);
        EXPECT_EQ(HasExtraButtons(mouse), c.registers);
        EXPECT_EQ(hostManager->Unsubscribe(sub), VD_SUCCESS);
        EXPECT_FALSE(HasExtraButtons(mouse));
    }
}

}  // namespace
}  // namespace teskpx::test
