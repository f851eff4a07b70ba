// The notification thread: batches fetched from the driver while it says that more
// wait, each message found through its slot, device-change messages, and what it drops.
#include "dispatch_rig.h"

namespace teskpx::test {
namespace {

struct BatchCase {
    const char* name;
    int messages;
    std::vector<int> batches;  // "Got %d messages." lines, in order
};
void PrintTo(const BatchCase& c, std::ostream* os) { *os << c.name; }


class NotifyBatches : public DispatchTest, public testing::WithParamInterface<BatchCase> {};

// The driver holds the first request until every message is queued and the signal is
// cleared again: whatever follows the first batch is fetched without another signal.
TEST_P(NotifyBatches, FetchesAgainAtOnceWhileMoreWait) {
    const BatchCase& c = GetParam();
    OpenChannel();
    tDevice* mouse = AddRecord(kMouseA, VD_DEVICETYPE_MOUSE);
    Binding move = Bind(mouse, VD_EVENT_MOUSE_MOVE, DEMT_MOVEMENT, 0);
    Driver().ClearLog();
    ClearLines();

    Driver().Block(VIOCTL_GETMSGLIST);
    Driver().QueueMessage(Msg(move, 0x0101));
    ASSERT_TRUE(Driver().WaitBlocked(VIOCTL_GETMSGLIST));
    for (int i = 1; i < c.messages; ++i) Driver().QueueMessage(Msg(move, LPARAM(0x0101 + i)));
    ASSERT_TRUE(ResetEvent(main_.hPointixNotificationEvent));
    Driver().Release(VIOCTL_GETMSGLIST);

    std::vector<uint32_t> expected;
    for (int i = 0; i < c.messages; ++i) expected.push_back(0x00010001u + uint32_t(i));
    EXPECT_EQ(Values(move, expected.size()), expected);
    ASSERT_TRUE(WaitDrained());
    EXPECT_EQ(Driver().Count(VIOCTL_GETMSGLIST), c.batches.size());
    std::vector<int> got;
    for (const auto& l : Lines()) {
        int n = 0;
        if (auto at = l.find("PointixNotificationThread - Got "); at != std::string::npos &&
                                                                   std::sscanf(l.c_str() + at, "PointixNotificationThread - Got %d", &n) == 1)
            got.push_back(n);
    }
    EXPECT_EQ(got, c.batches);
}

INSTANTIATE_TEST_SUITE_P(Cases, NotifyBatches,
                         testing::Values(BatchCase{"One", 1, {1}}, BatchCase{"Four", 4, {4}},
                                         BatchCase{"Six", 6, {4, 2}}, BatchCase{"Nine", 9, {4, 4, 1}}),
                         [](const testing::TestParamInfo<BatchCase>& info) { return std::string(info.param.name); });

TEST_F(DispatchTest, DriverReportsReachSubscribersThroughTheThread) {
    OpenChannel();
    tDevice* mouse = AddRecord(kMouseA, VD_DEVICETYPE_MOUSE);
    Binding buttons = Bind(mouse, VD_EVENT_MOUSE_BUTTON, DEMT_BUTTON_MASK, 0x3, 0x3);
    Binding move = Bind(mouse, VD_EVENT_MOUSE_MOVE, DEMT_MOVEMENT, 0, 0);

    Driver().PressButton(kMouseA, 1);
    Driver().PressButton(kMouseA, 2);
    Driver().ReleaseButton(kMouseA, 1);
    Driver().Move(kMouseA, 3, -2);

    EXPECT_EQ(Values(buttons, 3), (std::vector<uint32_t>{0x10001, 0x10002, 0x20001}));
    // The movement comes last on the same thread: once it arrived, the button state is settled.
    EXPECT_EQ(Values(move, 1), (std::vector<uint32_t>{0xFFFE0003u}));
    EXPECT_EQ(PXDEVINFO(mouse)->ButtonStatus, 0x2u);
}

// A message whose slot was freed meanwhile and a message of no known kind are dropped;
// the messages around them still arrive.
TEST_F(DispatchTest, DropsFreedSlotsAndUnknownMessages) {
    OpenChannel();
    tDevice* mouse = AddRecord(kMouseA, VD_DEVICETYPE_MOUSE);
    Binding move = Bind(mouse, VD_EVENT_MOUSE_MOVE, DEMT_MOVEMENT, 0);
    Binding freed = Bind(mouse, VD_EVENT_MOUSE_BUTTON, DEMT_BUTTON_MASK, 0xFFFF);
    main_.hEventSlot[freed.slot] = ~0ull;
    tDriverMsg unknown = Msg(move, 0x0505);
    unknown.uMsg = 0x1234;
    Driver().Block(VIOCTL_GETMSGLIST);
    Driver().QueueMessage(Msg(move, 0x0101));
    ASSERT_TRUE(Driver().WaitBlocked(VIOCTL_GETMSGLIST));
    Driver().QueueMessage(Msg(freed, 0x1));
    Driver().QueueMessage(unknown);
    Driver().QueueMessage(Msg(move, 0x0202));
    Driver().Release(VIOCTL_GETMSGLIST);

    EXPECT_EQ(Values(move, 2), (std::vector<uint32_t>{0x00010001u, 0x00020002u}));
    ASSERT_TRUE(WaitDrained());
    EXPECT_TRUE(Values(freed, 0).empty());
    EXPECT_EQ(PXDEVINFO(mouse)->ButtonStatus, 0u);
    EXPECT_EQ(CountLines("assert FALSE"), 2u);
}

// The thread checks that a slot's event is this module's: one that is not is asserted
// in the thread's name and dispatched all the same; a freed slot is asserted likewise.
TEST_F(DispatchTest, ThreadAssertsEventsOfAnotherModuleAndFreedSlots) {
    OpenChannel();
    tDevice* mouse = AddRecord(kMouseA, VD_DEVICETYPE_MOUSE);
    Binding move = Bind(mouse, VD_EVENT_MOUSE_MOVE, DEMT_MOVEMENT, 0);
    Binding freed = Bind(mouse, VD_EVENT_MOUSE_BUTTON, DEMT_BUTTON_MASK, 0xFFFF);
    main_.hEventSlot[freed.slot] = ~0ull;
    move.event->EventUMDFlag &= ~static_cast<ULONG>(UMD_POINTIX_BIT);

    Driver().QueueMessage(Msg(freed, 0x1));
    Driver().QueueMessage(Msg(move, 0x0101));

    EXPECT_EQ(Values(move, 1), (std::vector<uint32_t>{0x00010001u}));
    ASSERT_TRUE(WaitDrained());
    EXPECT_EQ(
        CountLines("PointixNotificationThread - ", "assert pHWEvent->EventUMDFlag & ( 1 << UMD_POINTIX )"),
        1u);
    EXPECT_EQ(CountLines("PointixNotificationThread - ", "assert FALSE"), 1u);
}

// Each device-change message in a batch queues one enumeration pass on the work-item
// thread; the event messages beside them are dispatched as usual.
TEST_F(DispatchTest, DeviceChangeMessageQueuesOneEnumerationEach) {
    OpenChannel();
    ASSERT_TRUE(WndInitWorkItemList(&main_, &main_.WorkItemList));
    tDevice* mouse = AddRecord(kMouseA, VD_DEVICETYPE_MOUSE);
    Binding move = Bind(mouse, VD_EVENT_MOUSE_MOVE, DEMT_MOVEMENT, 0);
    tDriverMsg change{};
    change.hWnd = main_.hMainWnd;
    change.uMsg = POINTIX_DRIVER_CHANGE_MESSAGE;
    const uint64_t before = hostManager->EnumerationCount();

    Driver().Block(VIOCTL_GETMSGLIST);
    Driver().QueueMessage(change);
    ASSERT_TRUE(Driver().WaitBlocked(VIOCTL_GETMSGLIST));
    Driver().QueueMessage(Msg(move, 0x0101));
    Driver().QueueMessage(change);
    Driver().Release(VIOCTL_GETMSGLIST);

    EXPECT_EQ(Values(move, 1), (std::vector<uint32_t>{0x00010001u}));
    EXPECT_TRUE(hostManager->WaitEnumerationDone(before + 1, 5000));
    WndCleanupWorkItemList(&main_.WorkItemList);
    EXPECT_EQ(hostManager->EnumerationCount(), before + 2);
    EXPECT_EQ(CountLines("PointixNotificationThread - ", "assert"), 0u);
}

TEST_F(DispatchTest, FailedBatchLeavesMessagesForTheNextSignal) {
    OpenChannel();
    tDevice* mouse = AddRecord(kMouseA, VD_DEVICETYPE_MOUSE);
    Binding move = Bind(mouse, VD_EVENT_MOUSE_MOVE, DEMT_MOVEMENT, 0);
    Driver().ClearLog();
    Driver().FailCall(VIOCTL_GETMSGLIST, ERROR_GEN_FAILURE, 1);

    Driver().QueueMessage(Msg(move, 0x0101));
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (Driver().Count(VIOCTL_GETMSGLIST) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(Driver().PendingMessages(), 1u);  // the failed fetch left it with the driver
    Driver().QueueMessage(Msg(move, 0x0202));

    EXPECT_EQ(Values(move, 2), (std::vector<uint32_t>{0x00010001u, 0x00020002u}));
}

TEST_F(DispatchTest, StopEventEndsTheThread) {
    OpenChannel();
    MouseIoCloseDriver();

    EXPECT_TRUE(Traced("PointixNotificationThread - Normal Thread Stop."));
    EXPECT_TRUE(Traced("PointixNotificationThread - Exit."));
    EXPECT_FALSE(Traced("MouseIoCloseDriver called TerminateThread"));
}

}  // namespace
}  // namespace teskpx::test
