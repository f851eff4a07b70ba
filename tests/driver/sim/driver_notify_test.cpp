// Notifications, the message queue and device-change messages of the simulated driver.
#include "driver_rig.h"

namespace teskpx::test {
namespace {

TEST(DriverNotify, EnableAnswersAHandleAndTheButtonStateWithdrawForgetsIt) {
    DriverRig rig;
    ULONG n = rig.driver.PlugCorded("usb-gaming-mouse");
    // Button b is bit b - 1 of the state, so button 2 held gives 0x2. It is pressed before the
    // enable so that the answered state differs from the requested mask 0x3 and the two cannot be
    // confused below.
    rig.driver.PressButton(n, 2);

    tMouseIoEnableNotif buttons = rig.Enable(n, DEMT_BUTTON_MASK, 0x3);
    ASSERT_EQ(VSTATUS_SUCCESS, buttons.lStatus);
    EXPECT_NE(nullptr, buttons.hNotif);
    // The handle that withdraws a notification is not the event handle the listener waits on;
    // mixing them up would make the disable below fail.
    EXPECT_NE(rig.Event(), buttons.hNotif);
    EXPECT_EQ(ULONG(DEMT_BUTTON_MASK), buttons.ulNotifType);
    EXPECT_EQ(0x2u, buttons.ulNotifMask);  // the current button state

    tMouseIoEnableNotif move = rig.Enable(n, DEMT_MOVEMENT, 0x1, 1);
    ASSERT_EQ(VSTATUS_SUCCESS, move.lStatus);
    EXPECT_NE(buttons.hNotif, move.hNotif);
    // The mask passed in was 0x1, and it comes back joined with DEMT_MASK_EXTRA_BITS. The button
    // answer above was exactly 0x2, so there the whole field is replaced, extra bits included.
    EXPECT_EQ(0x1u | DEMT_MASK_EXTRA_BITS, move.ulNotifMask);  // left as sent for other types
    EXPECT_EQ(size_t(2), rig.driver.Notifications().size());

    tMouseIoDisableNotif off{};
    off.hNotif = buttons.hNotif;
    // A handle is good for one withdrawal. The repeat, a null handle and a made-up value all get
    // the same status, so a caller cannot tell from it which of these mistakes was made.
    EXPECT_EQ(VSTATUS_SUCCESS, rig.Status(VIOCTL_DISABLENOTIF, off));
    EXPECT_EQ(VSTATUS_INVALID_HANDLE, rig.Status(VIOCTL_DISABLENOTIF, off));  // twice
    off.hNotif = nullptr;
    EXPECT_EQ(VSTATUS_INVALID_HANDLE, rig.Status(VIOCTL_DISABLENOTIF, off));
    off.hNotif = reinterpret_cast<HANDLE>(uintptr_t(0xDEAD));
    EXPECT_EQ(VSTATUS_INVALID_HANDLE, rig.Status(VIOCTL_DISABLENOTIF, off));
    // Two were registered and one withdrawn. The three refused calls must not have taken the
    // movement notification with them.
    EXPECT_EQ(size_t(1), rig.driver.Notifications().size());
}

TEST(DriverNotify, WithdrawnHandlesComeBackOnlyWhenReuseIsOn) {
    for (bool reuse : {false, true}) {
        DriverRig rig;
        rig.driver.SetReuseNotificationHandles(reuse);
        ULONG n = rig.driver.PlugCorded("usb-wheel-mouse");
        HANDLE a = rig.Enable(n, DEMT_BUTTON_MASK, 1).hNotif;
        HANDLE b = rig.Enable(n, DEMT_MOVEMENT, 0, 1).hNotif;
        // b goes first and a second, so getting a back below shows that reuse does not simply hand
        // out the handle that was withdrawn longest ago.
        for (HANDLE h : {b, a}) {
            tMouseIoDisableNotif off{};
            off.hNotif = h;
            ASSERT_EQ(VSTATUS_SUCCESS, rig.Status(VIOCTL_DISABLENOTIF, off));
        }
        HANDLE c = rig.Enable(n, DEMT_BUTTON_MASK, 2).hNotif;
        if (reuse) {
            EXPECT_EQ(a, c) << "the lowest withdrawn handle first";
        } else {
            // With reuse off the new handle matches neither old one, so a stale copy of a or b
            // cannot name the new registration.
            EXPECT_NE(a, c);
            EXPECT_NE(b, c);
        }
    }
}

TEST(DriverNotify, EnableRefusesUnknownTypesAndMessageIds) {
    DriverRig rig;
    ULONG n = rig.driver.PlugCorded("usb-wheel-mouse");
    EXPECT_EQ(VSTATUS_INVALID_PARAMETER, rig.Enable(n, 0xFFFFFFFF, 0).lStatus);
    EXPECT_EQ(VSTATUS_INVALID_PARAMETER, rig.Enable(n, 0x1234ABCD, 0).lStatus);
    // Type and mask are the ones accepted elsewhere, so the refusal comes from the message id
    // alone. The id is what gets added to VMSG_EVENT_FIRST in the queued message.
    EXPECT_EQ(VSTATUS_INVALID_PARAMETER, rig.Enable(n, DEMT_BUTTON_MASK, 1, 256).lStatus);
    // A refused enable must leave no registration behind, or later reports would queue messages
    // for a caller that holds no handle.
    EXPECT_TRUE(rig.driver.Notifications().empty());
}

TEST(DriverNotify, ReportsBecomeMessagesForTheNotificationsThatWantThem) {
    struct Case {
        const char* what;
        // For buttons and cordless status the mask selects bits: button 3 is 0x4, so mask 0x1
        // yields no message. For movement it selects the kind of report instead: 0 gets moves but
        // no wheel, 1 gets wheel but no moves.
        ULONG type, mask;
        std::function<void(driver::MouseDriver&, ULONG)> report;
        // The lParam of each message, in order. A button message carries the whole state after the
        // change, so press 1, press 2, release 1 gives 0x1, 0x3, 0x2. Movement packs signed bytes,
        // x lowest, then y, then wheel: a move of (1, -1) is 0xFF01 and a wheel step of -1 is
        // 0xFF0000.
        std::vector<LPARAM> expected;
    } cases[] = {
        {"button in mask", DEMT_BUTTON_MASK, 0x3, [](auto& d, ULONG n) { d.PressButton(n, 1); d.PressButton(n, 2); d.ReleaseButton(n, 1); },
         {0x1, 0x3, 0x2}},
        {"button outside mask", DEMT_BUTTON_MASK, 0x1, [](auto& d, ULONG n) { d.PressButton(n, 3); }, {}},
        {"all buttons", DEMT_BUTTON_MASK, 0xFFFF, [](auto& d, ULONG n) { d.PressButton(n, 16); }, {0x8000}},
        {"movement", DEMT_MOVEMENT, 0, [](auto& d, ULONG n) { d.Move(n, 1, -1); }, {0xFF01}},
        {"wheel unwanted", DEMT_MOVEMENT, 0, [](auto& d, ULONG n) { d.Wheel(n, 1); }, {}},
        {"wheel wanted", DEMT_MOVEMENT, 1, [](auto& d, ULONG n) { d.Wheel(n, -1); }, {0xFF0000}},
        {"movement unwanted by a wheel notification", DEMT_MOVEMENT, 1, [](auto& d, ULONG n) { d.Move(n, 1, -1); },
         {}},
        {"cordless bits masked", DEMT_CORDLESS_MASK, 0xFFFF,
         [](auto& d, ULONG n) { d.RaiseCordlessStatus(n, DEMF_BATTERY_STATUS | DEMF_LOCK_REQUEST); }, {0x180}},
        {"battery reading", DEMT_CORDLESS_MASK, 0xFFFF, [](auto& d, ULONG n) { d.ReportBattery(n, 0x85); },
         {DEMF_BATTERY_STATUS}},
        {"channel", DEMT_CORDLESS_MASK, 0xFFFF, [](auto& d, ULONG n) { d.ReportChannel(n, 2); }, {DEMF_CHANNEL_CHANGED}},
        {"cordless outside mask", DEMT_CORDLESS_MASK, 0x010, [](auto& d, ULONG n) { d.RaiseCordlessStatus(n, DEMF_SUSPEND); },
         {}},
        {"other type", DEMT_CORDLESS_MASK, 0xFFFF, [](auto& d, ULONG n) { d.Move(n, 5, 5); }, {}},
    };
    for (auto& c : cases) {
        DriverRig rig;
        rig.EnableDeviceChange();
        ULONG n = rig.driver.PlugReceiver("usb-receiver");
        // A receiver with a paired mouse takes button, movement and cordless reports under one
        // device number, so the same setup serves every case.
        rig.driver.PairMouse(n, "cordless-16-button-mouse");
        // Emptied before the case starts, because the loop below requires each message to carry id
        // 7. The signal count is read afterwards, since plugging has already signalled.
        rig.Fetch();  // the two device-change messages
        const size_t signalsBefore = rig.Signals();
        tMouseIoEnableNotif e = rig.Enable(n, c.type, c.mask, 7);
        ASSERT_EQ(VSTATUS_SUCCESS, e.lStatus) << c.what;
        c.report(rig.driver, n);

        std::vector<LPARAM> got;
        for (;;) {
            tMsgList list = rig.Fetch();
            for (UINT i = 0; i < list.uNbMsgsRetrieved; ++i) {
                EXPECT_EQ(VMSG_EVENT_FIRST + 7u, list.Msgs[i].uMsg) << c.what;
                EXPECT_EQ(rig.Window(), list.Msgs[i].hWnd) << c.what;
                EXPECT_EQ(WPARAM(n), list.Msgs[i].wParam) << c.what;
                got.push_back(list.Msgs[i].lParam);
            }
            // The flag is tested after the batch is read, so a case that expects nothing still
            // makes one fetch and ends with an empty list.
            if (!list.bMoreMsgs) break;
        }
        EXPECT_EQ(c.expected, got) << c.what;
        // One signal for what was queued before the fetch: a reader woken once takes it all.
        EXPECT_EQ(signalsBefore + (c.expected.empty() ? 0 : 1), rig.Signals()) << c.what;
    }
}

TEST(DriverNotify, BatchesHoldAtMostFourAndTellOfMore) {
    DriverRig rig;
    ULONG n = rig.driver.PlugCorded("usb-wheel-mouse");
    rig.Enable(n, DEMT_MOVEMENT, 0);
    // A move of (i, 0) has lParam i, so the values show both the order and which message each
    // batch starts with.
    for (int i = 1; i <= 6; ++i) rig.driver.Move(n, i, 0);
    EXPECT_EQ(size_t(6), rig.driver.PendingMessages());

    tMsgList first = rig.Fetch();
    EXPECT_EQ(4u, first.uNbMsgsRetrieved);
    // Six are waiting: the first batch takes 1 to 4 and reports more, the second takes 5 and 6 and
    // reports none.
    EXPECT_TRUE(first.bMoreMsgs);
    EXPECT_EQ(UINT(MAX_MSG_PER_IOCTL), first.uNbMsgsAllocated);
    EXPECT_EQ(LPARAM(1), first.Msgs[0].lParam);
    EXPECT_EQ(LPARAM(4), first.Msgs[3].lParam);
    tMsgList second = rig.Fetch();
    EXPECT_EQ(2u, second.uNbMsgsRetrieved);
    EXPECT_FALSE(second.bMoreMsgs);
    EXPECT_EQ(LPARAM(6), second.Msgs[1].lParam);
    EXPECT_EQ(0u, rig.Fetch().uNbMsgsRetrieved);

    // A batch with room for fewer gets fewer; more room than the record has is cut to 4.
    for (int i = 1; i <= 6; ++i) rig.driver.Move(n, i, 0);
    // One of the six goes into this batch and five stay. The large batch then takes four and must
    // still report more, which it could not if the small one had dropped what did not fit.
    tMsgList small{};
    small.uNbMsgsAllocated = 1;
    EXPECT_EQ(VSTATUS_SUCCESS, rig.Status(VIOCTL_GETMSGLIST, small));
    EXPECT_EQ(1u, small.uNbMsgsRetrieved);
    tMsgList large{};
    large.uNbMsgsAllocated = 100;
    EXPECT_EQ(VSTATUS_SUCCESS, rig.Status(VIOCTL_GETMSGLIST, large));
    EXPECT_EQ(4u, large.uNbMsgsRetrieved);
    EXPECT_TRUE(large.bMoreMsgs);
}

TEST(DriverNotify, DeviceListChangesQueueTheDeviceChangeMessageOnceEnabled) {
    DriverRig rig;
    rig.driver.PlugCorded("usb-wheel-mouse");  // before 279: nobody to tell
    EXPECT_EQ(size_t(0), rig.driver.PendingMessages());
    rig.EnableDeviceChange();
    EXPECT_TRUE(rig.driver.DeviceChangeEnabled());
    EXPECT_EQ(rig.Window(), rig.driver.MainWindow());
    EXPECT_EQ(rig.Event(), rig.driver.NotificationEvent());

    ULONG r = rig.driver.PlugReceiver("usb-receiver");
    rig.driver.PairMouse(r, "cordless-8-button-mouse");
    rig.driver.UnpairMouse(r);
    // The corded mouse goes last: its removal moves the receiver from number 1 to 0, after which r
    // would be stale. It was plugged before the enable, yet its removal is announced.
    rig.driver.Unplug(0);
    tMsgList list = rig.Fetch();
    ASSERT_EQ(4u, list.uNbMsgsRetrieved);
    for (UINT i = 0; i < 4; ++i) {
        EXPECT_EQ(UINT(WM_USER_DEVICECHANGE), list.Msgs[i].uMsg);
        EXPECT_EQ(WPARAM(WM_USER_DEVICECHANGE_PARAM), list.Msgs[i].wParam);
        EXPECT_EQ(rig.Window(), list.Msgs[i].hWnd);
    }
    EXPECT_EQ(size_t(1), rig.Signals()) << "one signal until the reader fetches";
    // Posting to the window is off unless SetPostToWindow turns it on; until then the queue and
    // the event are the way to the reader.
    EXPECT_TRUE(rig.Posted().empty());
}

// A reader woken by the signal fetches whatever was queued meanwhile, so the event is
// signalled once until a fetch begins, and again for what is queued after it (after a
// failed fetch too: DispatchTest.FailedBatchLeavesMessagesForTheNextSignal).
TEST(DriverNotify, OneSignalUntilTheNextFetch) {
    DriverRig rig;
    rig.EnableDeviceChange();
    rig.driver.PlugCorded("usb-wheel-mouse");
    rig.driver.PlugCorded("usb-wheel-mouse");
    EXPECT_EQ(size_t(1), rig.Signals());
    EXPECT_EQ(2u, rig.Fetch().uNbMsgsRetrieved);
    rig.driver.Unplug(0);
    EXPECT_EQ(size_t(2), rig.Signals()) << "queued after the fetch";
    rig.driver.PlugCorded("usb-wheel-mouse");
    EXPECT_EQ(size_t(2), rig.Signals());
    // The unplug and the plug after it both wait here unfetched, which the next steps depend on.
    EXPECT_EQ(size_t(2), rig.driver.PendingMessages());

    // A listener told anew (the channel opened again) is signalled for what waits, once.
    rig.EnableDeviceChange();
    // Nothing was reported in between, so this signal comes from the enable itself, for the two
    // messages still waiting.
    EXPECT_EQ(size_t(3), rig.Signals());
    rig.driver.Unplug(0);
    EXPECT_EQ(size_t(3), rig.Signals());

    // An enable naming an event makes its next message signal, even where an earlier
    // event of the same handle value was signalled and nobody fetched since.
    rig.Enable(0, DEMT_MOVEMENT, 0);
    // Three mice were plugged and two unplugged, so number 0 still names a device.
    rig.driver.Move(0, 1, 0);
    EXPECT_EQ(size_t(4), rig.Signals());
    rig.driver.Move(0, 2, 0);
    EXPECT_EQ(size_t(4), rig.Signals());
}

TEST(DriverNotify, MessagesAreAlsoPostedToTheWindowWhenAsked) {
    DriverRig rig;
    rig.EnableDeviceChange();
    // Turned on before the plug, so that the device-change message is posted too and comes ahead
    // of the button message.
    rig.driver.SetPostToWindow(true);
    ULONG n = rig.driver.PlugCorded("usb-wheel-mouse");
    rig.Enable(n, DEMT_BUTTON_MASK, 0xFFFF, 3);
    rig.driver.PressButton(n, 1);
    auto posted = rig.Posted();
    ASSERT_EQ(size_t(2), posted.size());
    EXPECT_EQ(UINT(WM_USER_DEVICECHANGE), posted[0].message);
    EXPECT_EQ(VMSG_EVENT_FIRST + 3u, posted[1].message);
    EXPECT_EQ(LPARAM(1), posted[1].lParam);
    EXPECT_EQ(size_t(2), rig.driver.PendingMessages());  // queued as well
}

TEST(DriverNotify, UnpluggingForgetsTheDevicesNotifications) {
    DriverRig rig;
    ULONG a = rig.driver.PlugCorded("usb-wheel-mouse");
    ULONG b = rig.driver.PlugCorded("ps2-wheel-mouse");
    tMouseIoEnableNotif ea = rig.Enable(a, DEMT_BUTTON_MASK, 1);
    tMouseIoEnableNotif eb = rig.Enable(b, DEMT_BUTTON_MASK, 1, 1);
    // Device-change messages are not enabled in this test, so the unplug queues nothing and the
    // button press accounts for the one message fetched below.
    rig.driver.Unplug(a);
    tMouseIoDisableNotif off{};
    off.hNotif = ea.hNotif;
    EXPECT_EQ(VSTATUS_INVALID_HANDLE, rig.Status(VIOCTL_DISABLENOTIF, off));
    // The survivor moved to device number 0 and still reports under its notification.
    rig.driver.PressButton(0, 1);
    tMsgList list = rig.Fetch();
    ASSERT_EQ(1u, list.uNbMsgsRetrieved);
    EXPECT_EQ(VMSG_EVENT_FIRST + 1u, list.Msgs[0].uMsg);
    // The handle stays valid although its device changed number from 1 to 0: registrations follow
    // the device, not the number used when enabling.
    off.hNotif = eb.hNotif;
    EXPECT_EQ(VSTATUS_SUCCESS, rig.Status(VIOCTL_DISABLENOTIF, off));
}

// Messages queued for a notification that is then withdrawn (by the module, or with its
// device) are not handed out: the module may give the notification's message id to a
// new registration, which must not receive what was meant for the old one.
TEST(DriverNotify, AWithdrawnNotificationsQueuedMessagesGoWithIt) {
    enum class Withdraw { Disable, Unplug, UnplugAll };
    for (Withdraw how : {Withdraw::Disable, Withdraw::Unplug, Withdraw::UnplugAll}) {
        SCOPED_TRACE(int(how));
        DriverRig rig;
        ULONG a = rig.driver.PlugCorded("usb-wheel-mouse");
        ULONG b = rig.driver.PlugCorded("ps2-wheel-mouse");
        // Enabled after both plugs, so any device-change message found later comes from the
        // withdrawal step.
        rig.EnableDeviceChange();
        const HANDLE ea = rig.Enable(a, DEMT_MOVEMENT, 0).hNotif;
        rig.Enable(b, DEMT_MOVEMENT, 0, 1);
        // Messages of a stand on both sides of b's, so removal has to pick them out of the queue
        // rather than cut one end of it.
        rig.driver.Move(a, 1, 0);
        rig.driver.Move(b, 2, 0);
        rig.driver.Move(a, 3, 0);
        if (how == Withdraw::Disable) {
            tMouseIoDisableNotif off{};
            off.hNotif = ea;
            ASSERT_EQ(VSTATUS_SUCCESS, rig.Status(VIOCTL_DISABLENOTIF, off));
        } else if (how == Withdraw::Unplug) {
            rig.driver.Unplug(a);
        } else {
            rig.driver.UnplugAll();
        }
        std::vector<std::pair<UINT, LPARAM>> got;
        // Fetching goes on until a batch comes back empty, so a wrongly kept message would show up
        // in the comparison.
        for (tMsgList list = rig.Fetch(); list.uNbMsgsRetrieved != 0; list = rig.Fetch())
            for (UINT i = 0; i < list.uNbMsgsRetrieved; ++i) got.emplace_back(list.Msgs[i].uMsg, list.Msgs[i].lParam);
        std::vector<std::pair<UINT, LPARAM>> expected;
        // Disable leaves b's move alone; Unplug leaves b's move and then the device-change
        // message, which was queued last. UnplugAll drops the moves of both mice and leaves a
        // single device-change message, although two devices went.
        if (how != Withdraw::UnplugAll) expected.emplace_back(VMSG_EVENT_FIRST + 1u, LPARAM(2));
        if (how != Withdraw::Disable) expected.emplace_back(UINT(WM_USER_DEVICECHANGE), LPARAM(0));
        EXPECT_EQ(expected, got);
        EXPECT_EQ(size_t(0), rig.driver.PendingMessages());
    }
}

}  // namespace
}  // namespace teskpx::test
