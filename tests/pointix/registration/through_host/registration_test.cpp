// Registration through the device manager: what each set of software events turns into
// at the driver (type, mask, message slot), the refusals, the slot table's bounds, and
// the driver refusing or reusing notifications.
#include "registration_rig.h"

namespace teskpx::test {
namespace {

// A subscription reaches the module through the host, which works out a type and mask for the
// whole set of listeners, takes the lowest free message slot and sends the driver an enable. The
// returned handle is kept in the event's record and is what a later disable names. When the set
// changes, the old notification is withdrawn before the new one is enabled; when it does not,
// nothing is sent. The tests therefore compare the module's record with the driver's notification
// and count the requests between them. Masks reach the driver with the extra bits added, while the
// record keeps them without.
constexpr ULONG kExtraBits = DEMT_MASK_EXTRA_BITS;

TEST_F(RegistrationTest, ButtonParameterBecomesOneMaskBitOrAllButtons) {
    struct Case {
        ULONG param;
        ULONG mask;
    };
    // A button number n from 1 to 16 becomes bit n-1: 3 gives 0x4 and 16 gives 0x8000. Zero and
    // numbers above 16 mean all buttons. In 0x01000001 the top byte lifts the number out of the
    // range, so it gives 0xFFFF, while 0x00FF0002 still reads as button 2 and gives 0x2.
    const Case cases[] = {
        {3, 0x4},           {1, 0x1},       {16, 0x8000},
        {0, 0xFFFF},        {17, 0xFFFF},   {0x01000001, 0xFFFF},  // bits 24-31 join the number
        {0x00FF0002, 0x2},  // bits 16-23 are ignored
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "param 0x" << std::hex << c.param);
        // Every case gets a fresh record, because on a shared one the masks would join and an
        // all-buttons case would hide the ones after it.
        tDevice* mouse = AddDevice(kMouse0);
        const size_t before = Enables();
        Sub(mouse, VD_EVENT_MOUSE_BUTTON, c.param);
        EXPECT_EQ(Enables(), before + 1);
        tHardwareEvent* event = Event(mouse, VD_EVENT_MOUSE_BUTTON);
        ASSERT_NE(Info(event), nullptr);
        EXPECT_EQ(Info(event)->ulNotifType, ULONG(DEMT_BUTTON_MASK));
        EXPECT_EQ(Info(event)->ulNotifMask, c.mask);
        auto n = NotificationOf(event);
        ASSERT_TRUE(n.has_value());
        EXPECT_EQ(n->type, ULONG(DEMT_BUTTON_MASK));
        EXPECT_EQ(n->mask, c.mask | kExtraBits);
        EXPECT_EQ(n->deviceNumber, kMouse0);
        EXPECT_EQ(n->hWnd, Driver().MainWindow());
        EXPECT_EQ(n->event, Driver().NotificationEvent());
    }
}

TEST_F(RegistrationTest, EnableRequestCarriesTheRecordAsLaidOut) {
    tDevice* mouse = AddDevice(kMouse1);
    // The expectation has to be in place before the subscription sends the request. It pins the
    // size of the enable record and the device number, so a change in the structure's layout size
    // shows up here.
    Driver().Expect({VIOCTL_ENABLENOTIF, std::nullopt, DWORD(sizeof(tMouseIoEnableNotif)), kMouse1, std::nullopt});
    Sub(mouse, VD_EVENT_MOUSE_BUTTON, 2);
    EXPECT_EQ(Driver().VerifyExpectations(), "");
}

TEST_F(RegistrationTest, ButtonStateOfTheEnableAnswerBecomesTheDeviceButtonStatus) {
    // The state must be set before subscribing, as it travels in the answer to the enable. Bits
    // 0x1 and 0x4 are both expected in the record although just button 1 is subscribed: the status
    // is not cut down to the mask.
    Driver().SetButtons(kMouse0, 0x5);
    tDevice* mouse = AddDevice(kMouse0);
    Sub(mouse, VD_EVENT_MOUSE_BUTTON, 1);
    EXPECT_EQ(PXDEVINFO(mouse)->ButtonStatus, 0x5u);
}

TEST_F(RegistrationTest, UnchangedSetSendsNothingAndAChangedMaskIsSetUpAgain) {
    tDevice* mouse = AddDevice(kMouse0);
    Sub(mouse, VD_EVENT_MOUSE_BUTTON, 3);
    tHardwareEvent* event = Event(mouse, VD_EVENT_MOUSE_BUTTON);
    // Handle and message are copied now, since the record is overwritten when the set changes.
    const ULONGLONG first = Info(event)->hNotif;
    const UINT firstMsg = NotificationOf(event)->uMsg;

    uint64_t again = Sub(mouse, VD_EVENT_MOUSE_BUTTON, 3);  // same set of buttons
    EXPECT_EQ(Enables(), 1u);
    EXPECT_EQ(Disables(), 0u);
    EXPECT_EQ(Info(event)->hNotif, first);

    // Button 4 joins 0x8 to 0x4, giving 0xC. A notification's mask is not changed in place, so the
    // change costs one disable and one enable.
    uint64_t four = Sub(mouse, VD_EVENT_MOUSE_BUTTON, 4);  // larger set: withdrawn and enabled again
    EXPECT_EQ(Disables(), 1u);
    EXPECT_EQ(Enables(), 2u);
    EXPECT_FALSE(Notification(first).has_value());
    auto n = NotificationOf(event);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(n->mask, 0xCu | kExtraBits);
    EXPECT_EQ(n->uMsg, firstMsg);  // the freed slot is the lowest free one again
    EXPECT_TRUE(Traced("PointixUnregisterEvent - TAG A."));

    // Two subscriptions asked for button 3. Removing one leaves the mask at 0xC, so neither count
    // moves.
    EXPECT_EQ(hostManager->Unsubscribe(again), VD_SUCCESS);  // button 3 still asked for
    EXPECT_EQ(Enables(), 2u);
    EXPECT_EQ(Disables(), 1u);

    // Without button 4 the mask shrinks from 0xC to 0x4, and a smaller set is withdrawn and
    // enabled again just as a larger one is.
    EXPECT_EQ(hostManager->Unsubscribe(four), VD_SUCCESS);  // smaller set
    EXPECT_EQ(Disables(), 2u);
    EXPECT_EQ(Enables(), 3u);
    EXPECT_EQ(NotificationOf(event)->mask, 0x4u | kExtraBits);
}

TEST_F(RegistrationTest, MovementAndWheelUseTheMovementType) {
    struct Case {
        ULONG eventType;
        ULONG mask;
    };
    // Both events share one type and are told apart by the mask alone. Zero is a valid mask for
    // movement and must not be taken for an empty set.
    const Case cases[] = {{VD_EVENT_MOUSE_MOVE, 0x0}, {VD_EVENT_MOUSE_WHEEL, 0x1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "event 0x" << std::hex << c.eventType);
        tDevice* mouse = AddDevice(kMouse0);
        Sub(mouse, c.eventType);
        tHardwareEvent* event = Event(mouse, c.eventType);
        ASSERT_NE(Info(event), nullptr);
        EXPECT_EQ(Info(event)->ulNotifType, ULONG(DEMT_MOVEMENT));
        EXPECT_EQ(Info(event)->ulNotifMask, c.mask);
        auto n = NotificationOf(event);
        ASSERT_TRUE(n.has_value());
        EXPECT_EQ(n->type, ULONG(DEMT_MOVEMENT));
        EXPECT_EQ(n->mask, c.mask | kExtraBits);
    }
}

TEST_F(RegistrationTest, StatusOfAMouseOfItsOwnAndOfAReceiverIsACordlessNotification) {
    tDevice* receiver = AddDevice(kReceiver, VD_DEVICETYPE_RECEIVER);
    tDevice* mouse = AddDevice(kMouse0);
    struct Case {
        tDevice* device;
        ULONG eventType;
    };
    const Case cases[] = {{mouse, VD_EVENT_MOUSE_STATUS}, {receiver, VD_EVENT_RECEIVER_STATUS}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "event 0x" << std::hex << c.eventType);
        uint64_t sub = Sub(c.device, c.eventType);
        tHardwareEvent* event = Event(c.device, c.eventType);
        ASSERT_NE(Info(event), nullptr);
        EXPECT_EQ(Info(event)->ulNotifType, ULONG(DEMT_CORDLESS_MASK));
        EXPECT_EQ(Info(event)->ulNotifMask, 0xFFFFu);
        auto n = NotificationOf(event);
        ASSERT_TRUE(n.has_value());
        EXPECT_EQ(n->type, ULONG(DEMT_CORDLESS_MASK));
        EXPECT_EQ(n->mask, 0xFFFFu | kExtraBits);
        // The device record points at its status event while there is a listener. The pointer has
        // to be cleared on removal, or it would go on naming an event that has been unregistered.
        EXPECT_EQ(PXDEVINFO(c.device)->pStatusChange, event);

        const size_t disables = Disables();
        EXPECT_EQ(hostManager->Unsubscribe(sub), VD_SUCCESS);
        EXPECT_EQ(Disables(), disables + 1);
        EXPECT_EQ(PXDEVINFO(c.device)->pStatusChange, nullptr);
    }
    EXPECT_TRUE(Traced("PointixUnregisterEvent - Unregistering Status Event"));
}

TEST_F(RegistrationTest, StatusOfAMouseBehindAReceiverTakesNoSlotAndSendsNothing) {
    tDevice* receiver = AddDevice(kReceiver, VD_DEVICETYPE_RECEIVER);
    tDevice* cordless = AddDevice(kReceiver, VD_DEVICETYPE_MOUSE, kModelPlain, VD_USB, receiver);
    // The receiver has no status subscription here, so the mouse's registration succeeds without
    // depending on one.
    uint64_t status = Sub(cordless, VD_EVENT_MOUSE_STATUS);
    tHardwareEvent* event = Event(cordless, VD_EVENT_MOUSE_STATUS);
    ASSERT_NE(Info(event), nullptr);
    EXPECT_EQ(Enables(), 0u);
    EXPECT_EQ(Info(event)->hNotif, 0u);
    // The type marks the event as served by the receiver. With the handle at zero, the later
    // removal has nothing to withdraw and sends no disable.
    EXPECT_EQ(Info(event)->ulNotifType, PX_NOTIF_TYPE_VIA_RECEIVER);
    EXPECT_EQ(PXDEVINFO(cordless)->pStatusChange, event);

    // The next enable still gets the first slot.
    tDevice* mouse = AddDevice(kMouse0);
    Sub(mouse, VD_EVENT_MOUSE_MOVE);
    // Slot i uses the message base plus i, so the plain base value shows that slot 0 was still
    // free.
    EXPECT_EQ(NotificationOf(Event(mouse, VD_EVENT_MOUSE_MOVE))->uMsg, UINT(POINTIX_SLOT_MESSAGE_BASE));

    EXPECT_EQ(hostManager->Unsubscribe(status), VD_SUCCESS);
    EXPECT_EQ(Disables(), 0u);
    EXPECT_EQ(PXDEVINFO(cordless)->pStatusChange, nullptr);
}

TEST_F(RegistrationTest, RefusedEventsSendNothingAndLeaveNoSubscription) {
    tDevice* usbMouse = AddDevice(kMouse0);
    tDevice* ps2Mouse = AddDevice(kPs2Mouse, VD_DEVICETYPE_MOUSE, kModelPlain, VD_PS2);
    tDevice* receiver = AddDevice(kReceiver, VD_DEVICETYPE_RECEIVER);
    // The displays reuse the driver numbers of the two mice, so their refusal comes from the
    // record's device type and not from the driver.
    tDevice* usbDisplay = AddDevice(kMouse0, VD_DEVICETYPE_DISPLAY);
    tDevice* ps2Display = AddDevice(kPs2Mouse, VD_DEVICETYPE_DISPLAY, kModelPlain, VD_PS2);
    struct Case {
        const char* what;
        tDevice* device;
        ULONG eventType;
        ULONG flags;
        ULONG status;
    };
    // Each reason has its own status: sniffing is an invalid event for mouse and receiver alike,
    // read complete is not implemented, and a display is not capable of an event that a mouse on
    // the same bus accepts.
    const Case cases[] = {
        {"sniffing, USB mouse", usbMouse, VD_EVENT_MOUSE_BUTTON, VD_SWEVENT_FLAG_SNIFF, VD_INVALID_EVENT},
        {"sniffing, PS/2 mouse", ps2Mouse, VD_EVENT_MOUSE_MOVE, VD_SWEVENT_FLAG_SNIFF, VD_INVALID_EVENT},
        {"sniffing, receiver", receiver, VD_EVENT_RECEIVER_STATUS, VD_SWEVENT_FLAG_SNIFF, VD_INVALID_EVENT},
        {"read complete, mouse", usbMouse, VD_EVENT_READ_COMPLETE, 0, VD_NOT_IMPLEMENTED},
        {"read complete, receiver", receiver, VD_EVENT_READ_COMPLETE, 0, VD_NOT_IMPLEMENTED},
        {"display, USB", usbDisplay, VD_EVENT_MOUSE_BUTTON, 0, VD_DEVICE_NOT_CAPABLE},
        {"display, PS/2", ps2Display, VD_EVENT_MOUSE_BUTTON, 0, VD_DEVICE_NOT_CAPABLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host::SubscribeResult r = Subscribe(c.device, c.eventType, 1, c.flags);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.handle, 0u);
        EXPECT_EQ(Event(c.device, c.eventType), nullptr);  // the host undid the attachment
    }
    // Checked once after the loop, so it covers all the rows: each refusal was decided before a
    // request was sent.
    EXPECT_EQ(Enables(), 0u);
    EXPECT_TRUE(Traced("PointixRegisterEvent - Sniffing not supported on PS/2 devices!."));
}

TEST_F(RegistrationTest, SniffingBesideAnEnabledSetKeepsTheNotification) {
    tDevice* mouse = AddDevice(kMouse0);
    Sub(mouse, VD_EVENT_MOUSE_BUTTON, 1);
    tHardwareEvent* event = Event(mouse, VD_EVENT_MOUSE_BUTTON);
    const ULONGLONG hNotif = Info(event)->hNotif;
    // Had it been accepted, button 2 would have widened the mask to 0x3. The refusal has to come
    // before the existing notification is withdrawn, otherwise the first listener would lose its
    // events. Handle and mask are therefore both expected unchanged.
    EXPECT_EQ(Subscribe(mouse, VD_EVENT_MOUSE_BUTTON, 2, VD_SWEVENT_FLAG_SNIFF).status, VD_INVALID_EVENT);
    EXPECT_EQ(Info(event)->hNotif, hNotif);
    ASSERT_TRUE(Notification(hNotif).has_value());
    EXPECT_EQ(Info(event)->ulNotifMask, 0x1u);
}

TEST_F(RegistrationTest, AllSlotsTakenRefusesTheNextEnableWithoutARequest) {
    // Four events per record, each with a notification of its own.
    const ULONG kinds[] = {VD_EVENT_MOUSE_BUTTON, VD_EVENT_MOUSE_MOVE, VD_EVENT_MOUSE_WHEEL, VD_EVENT_MOUSE_STATUS};
    struct Taken {
        tDevice* device;
        ULONG kind;
        uint64_t subscription;
    };
    std::vector<Taken> taken;
    // 64 records with four events each take 256 slots, the whole table. The records may share one
    // driver number, because slots belong to events and not to devices.
    for (int i = 0; i < 64; ++i) {
        tDevice* mouse = AddDevice(kMouse0);
        for (ULONG kind : kinds) taken.push_back({mouse, kind, Sub(mouse, kind, 1)});
    }
    ASSERT_EQ(Enables(), 256u);
    std::vector<UINT> messages;
    for (const auto& n : Driver().Notifications()) messages.push_back(n.uMsg);
    // The driver's order is not relied on. Once sorted, message i must equal the base plus i,
    // which proves that each slot was used exactly once with no gap.
    std::sort(messages.begin(), messages.end());
    ASSERT_EQ(messages.size(), 256u);
    for (UINT i = 0; i < 256; ++i) EXPECT_EQ(messages[i], POINTIX_SLOT_MESSAGE_BASE + i);

    tDevice* last = AddDevice(kMouse1);
    host::SubscribeResult refused = Subscribe(last, VD_EVENT_MOUSE_BUTTON, 1);
    // A full table is reported as low resources, and the enable count stays at 256.
    EXPECT_EQ(refused.status, VD_LOW_RESOURCES);
    EXPECT_EQ(Enables(), 256u);  // no request with a message that names no event
    EXPECT_TRUE(Traced("assert bSlotFound"));

    // A slot freed in the middle is the one the next enable takes.
    const Taken& middle = taken[17];
    // Entry 17 is the movement event of the fifth record, as 17 = 4 * 4 + 1. Its message is read
    // before the removal, since the notification cannot be looked up afterwards.
    const UINT freedMsg = NotificationOf(Event(middle.device, middle.kind))->uMsg;
    EXPECT_EQ(hostManager->Unsubscribe(middle.subscription), VD_SUCCESS);
    // The same record that was refused now succeeds, so the refusal left nothing behind that
    // blocks a second attempt. Only one slot is free, and the message must match it.
    host::SubscribeResult granted = Subscribe(last, VD_EVENT_MOUSE_BUTTON, 1);
    EXPECT_EQ(granted.status, VD_SUCCESS);
    auto n = NotificationOf(Event(last, VD_EVENT_MOUSE_BUTTON));
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(n->uMsg, freedMsg);
}

TEST_F(RegistrationTest, DriverRefusingTheEnableFreesTheSlot) {
    struct Case {
        const char* what;
        std::optional<LONG> answer;  // empty: the control call itself fails
        ULONG status;
    };
    // The first two rows have the driver answer with an error status, which is translated into a
    // host status. In the third the call itself fails and no answer can be read, so it gets a
    // status of its own.
    const Case cases[] = {
        {"not capable", VSTATUS_NOT_CAPABLE, VD_DEVICE_NOT_CAPABLE},
        {"device removed", VSTATUS_DEVICE_REMOVED, VD_DEVICE_REMOVAL},
        {"call failed", std::nullopt, VD_IOCONTROL_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tDevice* mouse = AddDevice(kMouse0);
        // Either failure is set for a single request, so the second subscription below meets a
        // driver that works normally.
        if (c.answer)
            Driver().AnswerStatus(VIOCTL_ENABLENOTIF, *c.answer, std::nullopt, 1);
        else
            Driver().FailCall(VIOCTL_ENABLENOTIF, ERROR_GEN_FAILURE, 1);
        host::SubscribeResult r = Subscribe(mouse, VD_EVENT_MOUSE_BUTTON, 1);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(Driver().Notifications().empty());

        uint64_t sub = Sub(mouse, VD_EVENT_MOUSE_BUTTON, 1);
        auto n = NotificationOf(Event(mouse, VD_EVENT_MOUSE_BUTTON));
        ASSERT_TRUE(n.has_value());
        EXPECT_EQ(n->uMsg, UINT(POINTIX_SLOT_MESSAGE_BASE));  // the refused enable left slot 0 free
        // Leaving the slot taken would give the next case slot 1 and break its check for slot 0.
        EXPECT_EQ(hostManager->Unsubscribe(sub), VD_SUCCESS);
    }
}

TEST_F(RegistrationTest, FailedDisableKeepsTheHandleAndFreesTheSlot) {
    tDevice* mouse = AddDevice(kMouse0);
    uint64_t sub = Sub(mouse, VD_EVENT_MOUSE_BUTTON, 1);
    // The second listener leaves the mask unchanged and sends nothing, but it keeps the event in
    // existence when the first one is removed at the end.
    Sub(mouse, VD_EVENT_MOUSE_BUTTON, 1);
    tHardwareEvent* event = Event(mouse, VD_EVENT_MOUSE_BUTTON);
    const ULONGLONG hNotif = Info(event)->hNotif;

    // Disconnect withdraws it; the call fails, so the handle stays for a later withdrawal.
    Driver().FailCall(VIOCTL_DISABLENOTIF, ERROR_GEN_FAILURE, 1);
    EXPECT_FALSE(hostManager->Control(POINTIX_CONTROL_DISCONNECT));
    // The handle is the module's means of naming the notification to the driver. Clearing it after
    // a failed call would leave the notification enabled with no way to withdraw it.
    EXPECT_EQ(Info(event)->hNotif, hNotif);
    EXPECT_TRUE(Traced("PointixSetNotification - IoControl Failed."));

    // The slot was freed: another event now takes slot 0.
    tDevice* other = AddDevice(kMouse1);
    Sub(other, VD_EVENT_MOUSE_MOVE);
    // Slot and handle are released separately: the first event still holds its handle while its
    // former slot already serves another event.
    EXPECT_EQ(NotificationOf(Event(other, VD_EVENT_MOUSE_MOVE))->uMsg, UINT(POINTIX_SLOT_MESSAGE_BASE));
    EXPECT_EQ(hostManager->Unsubscribe(sub), VD_SUCCESS);
}

TEST_F(RegistrationTest, ReusedNotificationHandleIsClearedInTheStaleRecord) {
    // Reuse has to be switched on before the handles are given out, so that a withdrawn one can
    // come back for another event.
    Driver().SetReuseNotificationHandles(true);
    tDevice* first = AddDevice(kMouse0);
    tDevice* second = AddDevice(kMouse1);
    uint64_t stale = Sub(first, VD_EVENT_MOUSE_BUTTON, 1);
    tHardwareEvent* staleEvent = Event(first, VD_EVENT_MOUSE_BUTTON);
    const ULONGLONG hNotif = Info(staleEvent)->hNotif;

    // The driver forgets the notification behind the module's back.
    HANDLE channel = CreateFileA("\\\\.\\VMOUKE", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(channel, INVALID_HANDLE_VALUE);
    tMouseIoDisableNotif withdraw{};
    // The record stores the handle as an integer, while the request carries it as a HANDLE, hence
    // the cast.
    withdraw.hNotif = reinterpret_cast<HANDLE>(hNotif);
    DWORD returned = 0;
    // One buffer serves as input and output, so the driver's answer overwrites the request. A
    // successful call says just that the request was delivered; the outcome is in lStatus and is
    // checked separately.
    ASSERT_TRUE(DeviceIoControl(channel, VIOCTL_CODE(VIOCTL_DISABLENOTIF), &withdraw, sizeof(withdraw), &withdraw,
                                sizeof(withdraw), &returned, nullptr));
    ASSERT_EQ(withdraw.lStatus, VSTATUS_SUCCESS);
    CloseHandle(channel);

    // It hands the same handle to the next enable; the stale copy is cleared.
    Sub(second, VD_EVENT_MOUSE_MOVE);
    tHardwareEvent* freshEvent = Event(second, VD_EVENT_MOUSE_MOVE);
    // This is the condition for the rest of the test: unless the driver really handed out the same
    // value, the checks that follow would prove nothing.
    ASSERT_EQ(Info(freshEvent)->hNotif, hNotif);
    // Two records with the same handle would both claim one notification, so the older claim is
    // dropped when the new one is stored.
    EXPECT_EQ(Info(staleEvent)->hNotif, 0u);

    // Unregistering the stale record cannot withdraw the new notification.
    const size_t disables = Disables();
    // With its handle at zero the stale record sends no disable. Had it kept the value, this
    // removal would have withdrawn the second mouse's notification.
    EXPECT_EQ(hostManager->Unsubscribe(stale), VD_SUCCESS);
    EXPECT_EQ(Disables(), disables);
    auto n = Notification(hNotif);
    ASSERT_TRUE(n.has_value());
    // The device number confirms that the surviving notification is the one of the second mouse
    // and not a leftover of the first.
    EXPECT_EQ(n->deviceNumber, kMouse1);
}

}  // namespace
}  // namespace teskpx::test
