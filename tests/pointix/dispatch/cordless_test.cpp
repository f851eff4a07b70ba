// Cordless status messages: each bit posted on the right status event in its order,
// the battery and channel readings, and the module's own receiver callback.
#include "dispatch_rig.h"

namespace teskpx::test {
namespace {

// Puts one receiver record and one mouse record with that receiver as parent on the rig, each
// bound to its own status event with its own queue. A test hands lParam bits to the receiver's
// event through Cordless(), then reads both queues with Values() to see which record was posted to
// and in what order. SetUp() has to bind both events before UseAsStatus(), because dispatch posts
// through the record's pStatusChange.
class CordlessTest : public DispatchTest {
protected:
    void SetUp() override {
        DispatchTest::SetUp();
        // A fatal failure in the base SetUp() returns from that function alone, so without this
        // check the records would be built on a half-started rig.
        if (HasFatalFailure()) return;
        OpenChannel();
        receiver = AddRecord(kReceiver, VD_DEVICETYPE_RECEIVER);
        // The mouse carries the receiver's driver number as well as its parent link; changing that
        // number is enough to make dispatch lose the mouse.
        mouse = AddRecord(kReceiver, VD_DEVICETYPE_MOUSE, receiver);
        // No driver mask is passed, so the driver is not asked to notify for this event and the
        // tests dispatch its messages by hand.
        receiverStatus = Bind(receiver, VD_EVENT_RECEIVER_STATUS, DEMT_CORDLESS_MASK, DEMF_CORDLESS_ALL);
        mouseStatus = Bind(mouse, VD_EVENT_MOUSE_STATUS, PX_NOTIF_TYPE_VIA_RECEIVER, 0);
        UseAsStatus(receiver, receiverStatus);
        UseAsStatus(mouse, mouseStatus);
    }

    // Dispatches one cordless message of the receiver and returns what is left of lParam.
    LPARAM Cordless(LPARAM bits) {
        // Acquiring pins the event during dispatch, and the release below must match it. Dispatch
        // clears the bits it handles in m.lParam, so the return value shows what it did not
        // recognise.
        tHardwareEvent* e = api->DevMgrAcquireHWEvent(receiverStatus.event->hEvent);
        EXPECT_NE(e, nullptr);
        if (!e) return bits;
        tDriverMsg m = Msg(receiverStatus, bits);
        PointixDispatchEvent(e, &m);
        ReleaseRemoveLock(&e->RemoveLock);
        return m.lParam;
    }

    tDevice* receiver = nullptr;
    tDevice* mouse = nullptr;
    Binding receiverStatus;
    Binding mouseStatus;
};

TEST_F(CordlessTest, BatteryOnTheMouseThenLockRequestOnTheReceiver) {
    Driver().SetParam(kReceiver, FN_BATTERY_STATUS, 0x40);

    EXPECT_EQ(Cordless(0x180), 0);

    // The low word 1 marks a battery post and the high word carries the reading: 0x40 becomes
    // 0x00400001.
    EXPECT_EQ(Values(mouseStatus, 0), (std::vector<uint32_t>{0x00400001u}));
    EXPECT_EQ(Values(receiverStatus, 0), (std::vector<uint32_t>{0x302u}));
    EXPECT_TRUE(Traced("PointixDispatchEvent - Remaining lParam bits : 00000000."));
    EXPECT_FALSE(Traced("assert"));
    EXPECT_FALSE(IsRemoveLockOwned(UMD_POINTIX, mouse));  // the mouse was pinned only for the posts
}

// A mouse whose removal is under way is not posted to: it counts as not found.
TEST_F(CordlessTest, MouseBeingRemovedIsNoTarget) {
    Driver().SetParam(kReceiver, FN_BATTERY_STATUS, 0x40);
    // One hold the removal takes over, one that keeps it waiting.
    ASSERT_TRUE(AcquireRemoveLock(UMD_POINTIX, LOCK_PointixReceiverStatusChangeCallbackDevice, mouse));
    ASSERT_TRUE(AcquireRemoveLock(UMD_POINTIX, LOCK_PointixOnDeviceChange, mouse));
    // Removal blocks while the second hold exists, so it needs its own thread. Until join() the
    // test uses EXPECT and not ASSERT: an early return would destroy a joinable std::thread and
    // end the process.
    std::thread remover([&] {
        api->DevMgrRemoveDevice(LOCK_PointixReceiverStatusChangeCallbackDevice, UMD_POINTIX, mouse, 0);
    });
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Dispatch must not start before the removal is pending, or the mouse would still be a valid
    // target. The wait is bounded so that a removal that never starts cannot hang the test.
    while (!IsRemovalPending(UMD_POINTIX, mouse) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    EXPECT_EQ(Cordless(DEMF_BATTERY_STATUS | DEMF_LOCK_REQUEST), 0);

    // This has to come before join(), since the remover waits for this hold.
    ReleaseRemoveLock(UMD_POINTIX, LOCK_PointixOnDeviceChange, mouse);
    remover.join();
    EXPECT_EQ(Values(receiverStatus, 0), (std::vector<uint32_t>{0x302u}));
    EXPECT_TRUE(Traced("assert FALSE"));
}

TEST_F(CordlessTest, BatteryStatusKeepsTheLastReadingWithoutBit80) {
    // The low byte of the status is the current reading's low byte; the high byte is the last
    // reading that had bit 0x80 clear. So 0x85 after 0x40 gives 0x4085, and 0x1FF after 0x30 gives
    // 0x30FF.
    const struct {
        ULONG reading;
        ULONG status;
    } steps[] = {{0x40, 0x4040}, {0x85, 0x4085}, {0x30, 0x3030}, {0x1FF, 0x30FF}};
    std::vector<uint32_t> expected;
    // The upper half is seeded to show that the first reading overwrites it: the status becomes
    // 0x4040, with nothing of 0xABCD left.
    receiver->ulBatteryStatus = 0xABCD0000;
    for (const auto& step : steps) {
        Driver().SetParam(kReceiver, FN_BATTERY_STATUS, step.reading);
        Cordless(DEMF_BATTERY_STATUS);
        EXPECT_EQ(receiver->ulBatteryStatus, step.status) << std::hex << step.reading;
        // The post carries the whole reading, not just its low byte: 0x1FF is posted as
        // 0x01FF0001.
        expected.push_back(0x1u | (step.reading << 16));
    }
    EXPECT_EQ(Values(mouseStatus, 0), expected);
}

TEST_F(CordlessTest, FailingBatteryReadPostsNothing) {
    Driver().SetParam(kReceiver, FN_BATTERY_STATUS, 0x40);
    Driver().FailCall(VIOCTL_GETPARAM, ERROR_GEN_FAILURE, 1);
    // A value that the reading 0x40 could not produce (that would be 0x4040), so an unwanted
    // update would show.
    receiver->ulBatteryStatus = 0x5050;

    Cordless(DEMF_BATTERY_STATUS);

    EXPECT_TRUE(Values(mouseStatus, 0).empty());
    EXPECT_EQ(receiver->ulBatteryStatus, 0x5050u);
    EXPECT_TRUE(Traced("assert bStatus"));
}

TEST_F(CordlessTest, ChannelOrUnknownChannel) {
    Driver().ReportChannel(kReceiver, 5);  // the driver's own message goes nowhere: no notification
    Cordless(DEMF_CHANNEL_CHANGED);
    // Unlike the battery, a failed channel read is still posted, with 0xFF in place of the channel
    // number.
    Driver().FailCall(VIOCTL_GETCHANNELSTATUS, ERROR_GEN_FAILURE, 1);
    Cordless(DEMF_CHANNEL_CHANGED);

    EXPECT_EQ(Values(mouseStatus, 0), (std::vector<uint32_t>{0x00050002u, 0x00FF0002u}));
}

TEST_F(CordlessTest, ReceiverBitsPostTheirValues) {
    // The connection bits share the low word 0x301 and differ in the high word, 1 or 2. Plugged,
    // suspend and resume post nothing and assert, while power-up is dropped silently; all of them
    // are still cleared from lParam.
    const struct {
        ULONG bit;
        std::vector<uint32_t> posted;
        bool asserted;
    } cases[] = {
        {DEMF_LOCK_REQUEST, {0x302u}, false},   {DEMF_DEVICE_LOCKED, {0x303u}, false},
        {DEMF_WAIT_FOR_LOCK, {0x10301u}, false}, {DEMF_CLOSE_FOR_LOCK, {0x20301u}, false},
        {DEMF_DEVICE_PLUGGED, {}, true},         {DEMF_SUSPEND, {}, true},
        {DEMF_RESUME, {}, true},                 {DEMF_POWER_UP, {}, false},
    };
    for (const auto& c : cases) {
        // Without this, an assert traced by an earlier case would count for the later ones.
        ClearLines();
        EXPECT_EQ(Cordless(c.bit), 0) << std::hex << c.bit;
        EXPECT_EQ(Values(receiverStatus, 0), c.posted) << std::hex << c.bit;
        EXPECT_EQ(Traced("assert"), c.asserted) << std::hex << c.bit;
    }
    EXPECT_TRUE(Values(mouseStatus, 0).empty());
}

TEST_F(CordlessTest, AllBitsInTheirOrder) {
    Driver().SetParam(kReceiver, FN_BATTERY_STATUS, 0x22);
    Driver().UpdateDevice(kReceiver, [](driver::SimDevice& d) { d.channelStatus = 3; });

    // Bit 0x400 has no handler here, so it must come back untouched while the rest are cleared.
    EXPECT_EQ(Cordless(DEMF_CORDLESS_ALL | 0x400), 0x400);

    EXPECT_EQ(Values(mouseStatus, 0), (std::vector<uint32_t>{0x00220001u, 0x00030002u}));
    EXPECT_EQ(Values(receiverStatus, 0), (std::vector<uint32_t>{0x302u, 0x303u, 0x10301u, 0x20301u}));
    EXPECT_TRUE(Traced("PointixDispatchEvent - Remaining lParam bits : 00000400."));
}

TEST_F(CordlessTest, ReceiverWithoutItsMouseSkipsBatteryAndChannel) {
    // Both records share kReceiver as their number, so any other value breaks the match even
    // though the parent link stays.
    PXDEVINFO(mouse)->ulDeviceNumber = 7;  // no longer found behind the receiver

    EXPECT_EQ(Cordless(DEMF_BATTERY_STATUS | DEMF_CHANNEL_CHANGED | DEMF_DEVICE_LOCKED), 0);

    EXPECT_TRUE(Values(mouseStatus, 0).empty());
    EXPECT_EQ(Values(receiverStatus, 0), (std::vector<uint32_t>{0x303u}));
    // One assert for the battery bit and one for the channel bit; the lock bit needs no mouse and
    // is still posted.
    EXPECT_EQ(CountLines("assert FALSE"), 2u);
}

TEST_F(CordlessTest, MissingStatusEventSkipsThePost) {
    PXDEVINFO(mouse)->pStatusChange = nullptr;
    PXDEVINFO(receiver)->pStatusChange = nullptr;
    // Clears earlier driver calls so that the GETPARAM count below covers this dispatch alone.
    Driver().ClearLog();

    EXPECT_EQ(Cordless(DEMF_BATTERY_STATUS | DEMF_LOCK_REQUEST), 0);

    EXPECT_TRUE(Values(mouseStatus, 0).empty());
    EXPECT_TRUE(Values(receiverStatus, 0).empty());
    // With no event to post on, the battery is not even read, yet both bits are still cleared.
    EXPECT_EQ(Driver().Count(VIOCTL_GETPARAM), 0u);
}

// With no receiver parent, the record whose event is dispatched is also the one that gets the post
// and the battery status.
TEST_F(CordlessTest, CordedMouseIsItsOwnTarget) {
    tDevice* corded = AddRecord(kMouseA, VD_DEVICETYPE_MOUSE);
    Binding status = Bind(corded, VD_EVENT_MOUSE_STATUS, DEMT_CORDLESS_MASK, DEMF_CORDLESS_ALL);
    UseAsStatus(corded, status);
    Driver().SetParam(kMouseA, FN_BATTERY_STATUS, 0x61);

    DispatchNow(status, DEMF_BATTERY_STATUS);

    EXPECT_EQ(Values(status, 0), (std::vector<uint32_t>{0x00610001u}));
    EXPECT_EQ(corded->ulBatteryStatus, 0x6161u);
}

TEST_F(CordlessTest, DriverStatusReachesTheMouseThroughTheThread) {
    Bind(receiver, VD_EVENT_MOUSE_BUTTON, DEMT_CORDLESS_MASK, DEMF_CORDLESS_ALL);  // unrelated slot
    // SetUp() bound the receiver's status event without a driver notification, so it is enabled
    // here with the message of that event's slot.
    tMouseIoEnableNotif r{};
    r.ulDeviceNumber = kReceiver;
    r.hWnd = main_.hMainWnd;
    r.uMsg = receiverStatus.Message();
    r.ulNotifType = DEMT_CORDLESS_MASK;
    r.ulNotifMask = DEMF_CORDLESS_ALL;
    r.hNotif = main_.hPointixNotificationEvent;
    r.ulNotifSize = DEMT_NOTIF_SIZE;
    ASSERT_TRUE(MouseIoDeviceControl(VIOCTL_ENABLENOTIF, &r, sizeof(r)));

    Driver().ReportBattery(kReceiver, 0x47);

    // A count of 1 makes Values() wait for the notification thread. The battery check after it has
    // no wait of its own and relies on the status being stored before the post.
    EXPECT_EQ(Values(mouseStatus, 1), (std::vector<uint32_t>{0x00470001u}));
    EXPECT_EQ(receiver->ulBatteryStatus, 0x4747u);
}

// ---- The module's callback on the receiver's status event ---------------------------

class ReceiverCallbackTest : public CordlessTest {
protected:
    void SetUp() override {
        CordlessTest::SetUp();
        if (HasFatalFailure()) return;
        tEventRegistration reg{};
        reg.DUID = receiver->DUID;
        reg.EventType = VD_EVENT_RECEIVER_STATUS;
        reg.ulRegFlags = VD_REG_FLAGS_RECEIVER_STATUS;
        // The context is the driver's device number of the receiver, not a pointer to its record.
        reg.pContext = kReceiver;
        reg.ulRegMode = VD_REG_MODE_CALLBACK;
        reg.pfnCallback = PointixReceiverStatusChangeCallback;
        ULONG_PTR out = 0;
        ASSERT_EQ(api->DevMgrRegisterEvent(receiver, &reg, &out, 0, 0), VD_SUCCESS);
    }

    // Goes straight to the device manager without PointixDispatchEvent, so a test can send values
    // that no lParam bit produces, such as 0x30301.
    void Post(ULONG value) { api->DevMgrPostEvent(receiver, receiverStatus.event, value, 0, 0); }
    BOOL Open() const { return PXDEVINFO(receiver)->bReceiverOpen; }
    BOOL LockRequest() const { return PXDEVINFO(receiver)->bLockRequest; }
};

TEST_F(ReceiverCallbackTest, OpenCloseAndLockRequests) {
    // The steps build on each other: nothing is reset between them, so each expected state
    // includes what earlier values left behind.
    const struct {
        ULONG value;
        BOOL open;
        BOOL lockRequest;
    } steps[] = {
        {0x302, FALSE, FALSE},      // asked while closed: not kept
        {0x10301, TRUE, FALSE},     // open
        {0x00400001, TRUE, FALSE},  // battery: nothing
        {0x00050002, TRUE, FALSE},  // channel: nothing
        {0x302, TRUE, TRUE},        // asked while open
        {0x20301, FALSE, TRUE},     // closed; the request stays
        {0x30301, FALSE, TRUE},     // unknown connection value: asserted, nothing changes
    };
    for (const auto& s : steps) {
        Post(s.value);
        EXPECT_EQ(Open(), s.open) << std::hex << s.value;
        EXPECT_EQ(LockRequest(), s.lockRequest) << std::hex << s.value;
    }
    EXPECT_EQ(CountLines("assert FALSE"), 1u);
    EXPECT_EQ(CountLines("PointixReceiverStatusChangeCallback - Exit."), std::size(steps));
}

TEST_F(ReceiverCallbackTest, LockRequestMessageWhileClosedLeavesNoRequest) {
    Cordless(DEMF_LOCK_REQUEST);

    // The client's queue still receives the value although the module's callback is registered on
    // the same event.
    EXPECT_EQ(Values(receiverStatus, 0), (std::vector<uint32_t>{0x302u}));
    EXPECT_TRUE(Traced("PointixReceiverStatusChangeCallback - LOCK REQUEST."));
    EXPECT_FALSE(LockRequest());
}

// A lock-on marks the receiver's mice, rescans the receiver and removes the mice that
// did not answer; the mouse that is still behind the receiver stays.
TEST_F(ReceiverCallbackTest, LockOnKeepsTheAnsweringMouseAndRemovesTheOther) {
    tDevice* stale = AddRecord(kReceiver, VD_DEVICETYPE_MOUSE, receiver);
    // AddRecord() gave both mice the simulated device's unique id; a different one keeps this
    // record from matching the mouse that answers the rescan.
    PXDEVINFO(stale)->ulDeviceUniqueId = 0x5150;  // a mouse that locked on earlier
    // The ids are copied first because the stale record may be gone after the lock-on, when its
    // pointer must no longer be read.
    const ULONGLONG staleDuid = stale->DUID;
    const ULONGLONG mouseDuid = mouse->DUID;

    Cordless(DEMF_DEVICE_LOCKED);

    EXPECT_TRUE(Traced("PointixReceiverStatusChangeCallback - DEVICE LOCKED."));
    // Both mice are marked, including the one that stays; the rescan makes that one active again.
    EXPECT_EQ(CountLines("ReceiverStatusChangeCallback - Mouse connected set as inactive."), 2u);
    EXPECT_TRUE(Traced("PointixScanDeviceNumber 2 - Entry."));
    EXPECT_TRUE(hostManager->WaitDeviceGone(staleDuid, 5000));
    ASSERT_TRUE(hostManager->Device(mouseDuid).has_value());
    EXPECT_TRUE(hostManager->Device(mouseDuid)->active);
}

TEST_F(ReceiverCallbackTest, LockOnOfAnotherReceiverLeavesTheseMice) {
    // This record has its own driver number, so a lock-on reported for it must not touch a mouse
    // numbered kReceiver.
    tDevice* other = AddRecord(kMouseB, VD_DEVICETYPE_RECEIVER);
    Binding otherStatus = Bind(other, VD_EVENT_RECEIVER_STATUS, DEMT_CORDLESS_MASK, DEMF_CORDLESS_ALL);
    tEventRegistration reg{};
    reg.DUID = other->DUID;
    reg.EventType = VD_EVENT_RECEIVER_STATUS;
    reg.pContext = kMouseB;
    reg.ulRegMode = VD_REG_MODE_CALLBACK;
    reg.pfnCallback = PointixReceiverStatusChangeCallback;
    ULONG_PTR out = 0;
    ASSERT_EQ(api->DevMgrRegisterEvent(other, &reg, &out, 0, 0), VD_SUCCESS);

    // 0x303 is the value that dispatch posts for DEMF_DEVICE_LOCKED.
    api->DevMgrPostEvent(other, otherStatus.event, 0x303, 0, 0);

    EXPECT_FALSE(Traced("Mouse connected set as inactive."));
    EXPECT_TRUE(hostManager->Device(mouse->DUID).has_value());
    EXPECT_TRUE(mouse->bActive);
}

}  // namespace
}  // namespace teskpx::test
