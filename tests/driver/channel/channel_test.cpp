// The driver channel: open, close, lazy reopen, the notification thread, parameter
// requests and their status mapping, against the simulated driver on the machine.
#include "channel_rig.h"

#include <os/syscalls.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <thread>

namespace teskpx::test {
namespace {

// Drives the channel through open, close and ordinary requests, and checks both ends: the handles
// kept in main_, and what the simulated driver logged and was told. An open gets the driver
// handle, two events and the notification thread, and then sends VIOCTL_WMDENABLEMSG; a close
// undoes all of it. A request that finds the channel closed or its handle dead opens it in full
// first. Because main_ is static, SetUp clears it for each test, and TearDown closes the channel
// before it takes the driver away.
TEST_F(ChannelTest, OpenStartsTheThreadAndTellsTheDriverCloseUndoesItTwiceHarmlessly) {
    driver::MouseDriver& drv = Install();
    ASSERT_TRUE(MouseIoOpenDriver());
    EXPECT_NE(INVALID_HANDLE_VALUE, main_.hDriver);
    EXPECT_NE(nullptr, main_.hStopMseNotifThreadEvent);
    EXPECT_NE(nullptr, main_.hPointixNotificationEvent);
    EXPECT_NE(nullptr, main_.hNotifThread);
    EXPECT_EQ(size_t(1), drv.OpenHandles());
    EXPECT_EQ(size_t(1), drv.Count(VIOCTL_WMDENABLEMSG));
    EXPECT_TRUE(drv.DeviceChangeEnabled());
    EXPECT_EQ(main_.hMainWnd, drv.MainWindow());
    EXPECT_EQ(main_.hPointixNotificationEvent, drv.NotificationEvent());
    EXPECT_TRUE(Traced("MouseMainInit - VIOCTL_WMDENABLEMSG SuccessFull - lParam = 0."));

    // Open again: nothing new.
    HANDLE hDriver = main_.hDriver;
    ASSERT_TRUE(MouseIoOpenDriver());
    EXPECT_EQ(hDriver, main_.hDriver);
    EXPECT_EQ(size_t(1), drv.Count(VIOCTL_WMDENABLEMSG));

    const DWORD start = GetTickCount();
    MouseIoCloseDriver();
    // The close gives the thread this long to stop before it resorts to TerminateThread. Ending
    // sooner, without that trace line, shows that the thread left by itself.
    EXPECT_LT(GetTickCount() - start, DWORD(MOUSEIO_NOTIFY_THREAD_STOP_MS)) << "the thread ends when asked";
    EXPECT_FALSE(Traced("MouseIoCloseDriver called TerminateThread"));
    EXPECT_TRUE(Traced("PointixNotificationThread - Normal Thread Stop."));
    EXPECT_EQ(INVALID_HANDLE_VALUE, main_.hDriver);
    EXPECT_EQ(nullptr, main_.hStopMseNotifThreadEvent);
    EXPECT_EQ(nullptr, main_.hPointixNotificationEvent);
    EXPECT_EQ(nullptr, main_.hNotifThread);
    EXPECT_EQ(size_t(0), drv.OpenHandles());

    // The trace is emptied so that the check for assertions covers the second close only.
    ClearLines();
    MouseIoCloseDriver();
    EXPECT_EQ(INVALID_HANDLE_VALUE, main_.hDriver);
    EXPECT_FALSE(Traced("assert"));
}

// The enable is sent once the thread is running, and its outcome does not decide the result of the
// open: the thread stays and requests work.
TEST_F(ChannelTest, AFailedOrRefusedDeviceChangeEnableLeavesTheChannelOpen) {
    struct Case {
        const char* what;
        // The two faults differ in level. FailCall makes the control call itself fail, traced with
        // its error number, 31 for ERROR_GEN_FAILURE. AnswerStatus lets the call succeed with -2
        // in the record, so the trace says SuccessFull and the assertion alone reports the
        // refusal. Each fault hits one request.
        std::function<void(driver::MouseDriver&)> fault;
        const char* trace;
        const char* assertion;
    } cases[] = {
        {"call fails", [](auto& d) { d.FailCall(VIOCTL_WMDENABLEMSG, ERROR_GEN_FAILURE, 1); },
         "MouseMainInit - VIOCTL_WMDENABLEMSG FAILED 31.", "assert FALSE"},
        {"driver refuses", [](auto& d) { d.AnswerStatus(VIOCTL_WMDENABLEMSG, -2, std::nullopt, 1); },
         "MouseMainInit - VIOCTL_WMDENABLEMSG SuccessFull - lParam = -2.", "assert Param.lStatus == VSTATUS_SUCCESS"},
    };
    driver::MouseDriver& drv = Install();
    for (const auto& c : cases) {
        // The fault has to be in place before the open, which is what sends the enable.
        c.fault(drv);
        ClearLines();
        EXPECT_TRUE(MouseIoOpenDriver()) << c.what;
        EXPECT_NE(nullptr, main_.hNotifThread) << c.what;
        EXPECT_TRUE(Traced(c.trace)) << c.what;
        EXPECT_TRUE(Traced(c.assertion)) << c.what;
        ULONGLONG count = 0;
        EXPECT_TRUE(MouseEnumGetDeviceCount(&count)) << c.what << ": requests work";
        // Without this close the next row would find the channel open and send no enable for its
        // fault to hit.
        MouseIoCloseDriver();
    }
}

TEST_F(ChannelTest, AThreadThatCannotStartLeavesTheChannelOpenWithoutMessages) {
    driver::MouseDriver& drv = Install();
    drv.PlugCorded("usb-wheel-mouse");
    {
        // The failure is confined to this block, so the calls after it can create threads again.
        os::ScopedSysCallFailure noThread(os::SysCall::ThreadCreate, 1, EAGAIN);
        // FALSE does not mean that nothing was opened: the driver handle and both events are in
        // place and still need a close to release them.
        EXPECT_FALSE(MouseIoOpenDriver());
    }
    EXPECT_TRUE(Traced("PointixMainInit - Failed to create Pointix notification THREAD."));
    EXPECT_NE(INVALID_HANDLE_VALUE, main_.hDriver);
    EXPECT_NE(nullptr, main_.hStopMseNotifThreadEvent);
    EXPECT_NE(nullptr, main_.hPointixNotificationEvent);
    EXPECT_EQ(nullptr, main_.hNotifThread);
    // The enable is not sent when there is no thread to serve the event.
    EXPECT_EQ(size_t(0), drv.Count(VIOCTL_WMDENABLEMSG));

    // Later calls find the channel open and do not retry the missing parts.
    EXPECT_TRUE(MouseIoOpenDriver());
    ULONG model = 0;
    EXPECT_TRUE(MouseEnumGetDeviceModel(0, &model));
    // An open channel is accepted without a look at its thread, so neither another open nor a
    // request starts the missing one.
    EXPECT_EQ(nullptr, main_.hNotifThread);
    EXPECT_EQ(size_t(0), drv.Count(VIOCTL_WMDENABLEMSG));
    MouseIoCloseDriver();
    EXPECT_EQ(nullptr, main_.hPointixNotificationEvent);
    EXPECT_EQ(INVALID_HANDLE_VALUE, main_.hDriver);
}

TEST_F(ChannelTest, CloseReleasesTheDeviceInterfaceRegistrationUnlessTheHostKeepsIt) {
    Install();
    // With FALSE the close clears hNotifyDevNode; with TRUE the same value is still there
    // afterwards.
    for (BOOL keep : {FALSE, TRUE}) {
        ASSERT_TRUE(MouseIoOpenDriver());
        // A registration value the system does not know: released all the same.
        HANDLE registration = reinterpret_cast<HANDLE>(uintptr_t(0x7770));
        main_.hNotifyDevNode = registration;
        host_.bKeepDevNodeNotification = keep;
        MouseIoCloseDriver();
        EXPECT_EQ(keep ? registration : nullptr, main_.hNotifyDevNode) << keep;
        EXPECT_EQ(INVALID_HANDLE_VALUE, main_.hDriver);
    }
    // TearDown closes once more, and both blocks are static, so the made-up registration is taken
    // out by hand first.
    main_.hNotifyDevNode = nullptr;
    host_.bKeepDevNodeNotification = FALSE;
}

TEST_F(ChannelTest, ARequestAfterACloseReopensInFullWithANewThreadAndEvents) {
    driver::MouseDriver& drv = Install();
    ASSERT_TRUE(MouseIoOpenDriver());
    MouseIoCloseDriver();

    // No device is plugged in, so the 0 expected below must have been written by the request.
    ULONGLONG count = 99;
    ASSERT_TRUE(MouseEnumGetDeviceCount(&count));
    EXPECT_EQ(0u, count);
    EXPECT_NE(INVALID_HANDLE_VALUE, main_.hDriver);
    EXPECT_NE(nullptr, main_.hNotifThread);
    // One enable for each of the two opens.
    EXPECT_EQ(size_t(2), drv.Count(VIOCTL_WMDENABLEMSG));
    // The driver must hold the new event; the one from the first open was closed with the channel.
    EXPECT_EQ(main_.hPointixNotificationEvent, drv.NotificationEvent());

    // The new thread answers the new event: it fetches what the driver queues.
    drv.SignalDeviceChange();
    // The thread works in its own time, so the test polls in steps of 1 ms, for up to 2000 rounds,
    // and goes on as soon as the request is seen.
    for (int i = 0; i < 2000 && drv.Count(VIOCTL_GETMSGLIST) == 0; ++i) Sleep(1);
    EXPECT_EQ(size_t(1), drv.Count(VIOCTL_GETMSGLIST));
    // The request count alone does not say that the queue has been emptied, so the queue is polled
    // separately.
    for (int i = 0; i < 2000 && drv.PendingMessages() != 0; ++i) Sleep(1);
    EXPECT_EQ(size_t(0), drv.PendingMessages());
}

TEST_F(ChannelTest, WithoutTheDriverRequestsFailUntilItAppears) {
    EXPECT_FALSE(MouseIoOpenDriver());
    EXPECT_EQ(INVALID_HANDLE_VALUE, main_.hDriver);
    EXPECT_EQ(nullptr, main_.hNotifThread);
    EXPECT_EQ(nullptr, main_.hPointixNotificationEvent);

    ClearLines();
    tMouseIoDeviceCount record{};
    // The request tries to open the channel and stops when that fails. The entry line is traced,
    // but no status line, because no control call is made.
    EXPECT_FALSE(MouseIoDeviceControl(VIOCTL_GETDEVICECOUNT, &record, sizeof(record)));
    EXPECT_TRUE(Traced("MouseIoDeviceControl - Entry - IOCTL:108. Size:16."));
    EXPECT_FALSE(Traced("MouseIoDeviceControl - Status"));

    ULONG value = 0x5A5A;
    EXPECT_EQ(VD_IOCONTROL_ERROR, MouseIoGetParam(0, FN_UNIQUE_ID, &value));
    // The output keeps its old value when the request cannot be sent.
    EXPECT_EQ(0x5A5Au, value);
    EXPECT_EQ(VD_IOCONTROL_ERROR, MouseIoSetParam(0, FN_SPECIAL_BUTTONS, 1));
    EXPECT_TRUE(Traced("MouseIoSetParam - Dev:0 Fct:24 Val:1 -> 0x80000010."));
    EXPECT_EQ(VD_IOCONTROL_ERROR, MouseIoSetGlobalParam(VGLOBAL_SPEED_ACCEL, 1));
    ULONGLONG count = 7;
    EXPECT_FALSE(MouseEnumGetDeviceCount(&count));
    EXPECT_EQ(7u, count);

    driver::MouseDriver& drv = Install();
    drv.PlugCorded("usb-wheel-mouse");
    // Nobody calls MouseIoOpenDriver here: the first request after the driver appears opens the
    // channel, thread included.
    ASSERT_TRUE(MouseEnumGetDeviceCount(&count));
    EXPECT_EQ(1u, count);
    EXPECT_NE(nullptr, main_.hNotifThread);
}

// The control device goes away and comes back without a close: the handle is dead. A
// request that finds it so reopens the channel in full (handle, events, notification
// thread, device-change enable) and is carried out.
TEST_F(ChannelTest, ARequestThatFindsTheHandleDeadReopensTheChannelAndIsCarriedOut) {
    driver::MouseDriver& drv = Install();
    drv.PlugCorded("usb-wheel-mouse");
    ASSERT_TRUE(MouseIoOpenDriver());
    // Taken as a base, so that the check below counts only the enable sent by the reopening.
    const size_t enables = drv.Count(VIOCTL_WMDENABLEMSG);

    installed->Vanish();
    ULONG model = 0;
    // With the device gone a reopening cannot succeed either, so the failure reaches the caller.
    EXPECT_FALSE(MouseEnumGetDeviceModel(0, &model)) << "while gone, a request fails";
    installed->Appear();
    EXPECT_TRUE(MouseEnumGetDeviceModel(0, &model)) << "the request reopened the channel";
    EXPECT_EQ(101u, model);
    EXPECT_NE(INVALID_HANDLE_VALUE, main_.hDriver);
    EXPECT_NE(nullptr, main_.hNotifThread);
    EXPECT_NE(nullptr, main_.hStopMseNotifThreadEvent);
    ASSERT_NE(nullptr, main_.hPointixNotificationEvent);
    EXPECT_EQ(enables + 1, drv.Count(VIOCTL_WMDENABLEMSG)) << "the device-change message enabled again";
    EXPECT_EQ(main_.hPointixNotificationEvent, drv.NotificationEvent());
    EXPECT_EQ(1u, drv.OpenHandles()) << "one handle, the new one";

    // Back and forth without a request in between: the next one still gets through.
    installed->Vanish();
    // The device is present again, but the channel still holds the handle from before. The next
    // request has to notice that by itself, as no failed call has come between.
    installed->Appear();
    ULONGLONG count = 0;
    EXPECT_TRUE(MouseEnumGetDeviceCount(&count));
    EXPECT_EQ(1u, count);
    EXPECT_TRUE(Traced("Driver handle is dead, reopening"));
}

TEST_F(ChannelTest, ParameterRequestsMapTheDriverStatus) {
    struct Case {
        LONG status;
        // Several statuses share one result: -3, -7 and -10 all become VD_INVALID_PARAMETER. Both
        // -5 and the positive 1 become VD_UNSUCCESSFULL, so a status above zero is not taken as
        // success.
        VDSTATUS expected;
    } cases[] = {
        {-1, VD_DEVICE_REMOVAL},    {-2, VD_NOT_IMPLEMENTED},    {-3, VD_INVALID_PARAMETER},
        {-7, VD_INVALID_PARAMETER}, {-10, VD_INVALID_PARAMETER}, {-12, VD_DEVICE_NOT_CAPABLE},
        {-13, VD_DEVICE_NOT_CAPABLE}, {-22, VD_NOT_IMPLEMENTED}, {-37, VD_INVALID_HANDLE},
        {-5, VD_UNSUCCESSFULL},     {1, VD_UNSUCCESSFULL},
    };
    driver::MouseDriver& drv = Install();
    ULONG n = drv.PlugCorded("usb-wheel-mouse");
    for (const auto& c : cases) {
        // Each fault is set for one request just before the wrapper it is meant for. None is left
        // after the loop, so the plain requests below succeed.
        drv.AnswerStatus(VIOCTL_GETPARAM, c.status, FN_UNIQUE_ID, 1);
        ULONG value = 0xBEEF;
        EXPECT_EQ(c.expected, MouseIoGetParam(n, FN_UNIQUE_ID, &value)) << c.status;
        EXPECT_EQ(0xBEEFu, value) << "left untouched on " << c.status;
        drv.AnswerStatus(VIOCTL_SETPARAM, c.status, std::nullopt, 1);
        EXPECT_EQ(c.expected, MouseIoSetParam(n, FN_SPECIAL_BUTTONS, 2)) << c.status;
        drv.AnswerStatus(VIOCTL_SETGLOBALPARAM, c.status, std::nullopt, 1);
        EXPECT_EQ(c.expected, MouseIoSetGlobalParam(VGLOBAL_SPEED_ACCEL, 0)) << c.status;
    }
    ULONG value = 0;
    EXPECT_EQ(VD_SUCCESS, MouseIoGetParam(n, FN_UNIQUE_ID, &value));
    EXPECT_EQ(0x1001u, value);
    ClearLines();
    EXPECT_EQ(VD_SUCCESS, MouseIoSetParam(n, FN_SPECIAL_BUTTONS, 3));
    EXPECT_TRUE(Traced("MouseIoSetParam - Dev:0 Fct:24 Val:3 -> 0x0."));
    EXPECT_EQ(std::optional<ULONG>(3), drv.Param(n, FN_SPECIAL_BUTTONS));
    EXPECT_EQ(VD_SUCCESS, MouseIoSetGlobalParam(VGLOBAL_SPEED_ACCEL, 1));
    EXPECT_EQ(std::optional<ULONG>(1), drv.GlobalParam(VGLOBAL_SPEED_ACCEL));

    // A control call that fails is an I/O-control error, and the set still traces it.
    drv.FailCall(VIOCTL_SETPARAM);
    ClearLines();
    // The failed call brings back no driver status to map, so the result differs from every one in
    // the table above.
    EXPECT_EQ(VD_IOCONTROL_ERROR, MouseIoSetParam(n, FN_SPECIAL_BUTTONS, 4));
    EXPECT_TRUE(Traced("MouseIoSetParam - Dev:0 Fct:24 Val:4 -> 0x80000010."));
    EXPECT_TRUE(Traced("MouseIoDeviceControl - Status 0. BytesRet 0."));
}

TEST_F(ChannelTest, ACloseEndsANotificationThreadBlockedInARequestAfterTheBound) {
    // The scale outlasts the test unless it is reset. TearDown also resets it, which covers an
    // ASSERT that leaves early.
    os::SetTimeScale(1, 1000);
    driver::MouseDriver& drv = Install();
    // Set before the signal, which is what makes the thread send this request.
    drv.Block(VIOCTL_GETMSGLIST);
    ASSERT_TRUE(MouseIoOpenDriver());
    drv.SignalDeviceChange();
    // The thread must really be held before the close; otherwise it could still see the stop event
    // and end normally.
    ASSERT_TRUE(drv.WaitBlocked(VIOCTL_GETMSGLIST));

    const DWORD start = GetTickCount();
    MouseIoCloseDriver();
    const DWORD waited = GetTickCount() - start;
    // The thread gets the whole waiting time before it is terminated.
    EXPECT_GE(waited, DWORD(MOUSEIO_NOTIFY_THREAD_STOP_MS));
    EXPECT_TRUE(Traced("MouseIoCloseDriver called TerminateThread"));
    EXPECT_EQ(nullptr, main_.hNotifThread);
    EXPECT_EQ(INVALID_HANDLE_VALUE, main_.hDriver);

    // The thread was ended inside the held request: it never comes back from it.
    drv.Release(VIOCTL_GETMSGLIST);
    // Gives a thread that had survived the time to finish the released request and appear in the
    // log.
    Sleep(50);
    EXPECT_EQ(drv.Count(VIOCTL_GETMSGLIST), 0u) << "the terminated request never completes";
    os::SetTimeScale(1, 1);
}

TEST_F(ChannelTest, RequestsFromSeveralThreadsAtOnceIncludingTheFirstOpen) {
    driver::MouseDriver& drv = Install();
    drv.PlugCorded("usb-wheel-mouse");
    ULONG receiver = drv.PlugReceiver("usb-receiver");
    // The receiver is device 1 and answers with the model and id of the mouse paired to it, 140
    // and 0x3001; the corded mouse is device 0.
    drv.PairMouse(receiver, "cordless-8-button-mouse");
    constexpr int kThreads = 6;
    constexpr int kRounds = 100;
    // The threads only count mismatches, and the total is checked once they have all been joined.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The channel is not opened beforehand, so the first requests of all the threads compete
        // to open it.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                // Neighbouring threads start on different devices and then alternate: thread 0
                // asks for 0, 1, 0 while thread 1 asks for 1, 0, 1. An answer that reached the
                // wrong thread would show as the other device's model or id.
                ULONG n = ULONG((t + i) % 2);
                ULONG model = 0, id = 0;
                if (!MouseEnumGetDeviceModel(n, &model) || model != (n == 0 ? 101u : 140u)) ++wrong;
                if (!GetMouseUniqueId(n, &id) || id != (n == 0 ? 0x1001u : 0x3001u)) ++wrong;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(0, wrong);
    EXPECT_EQ(size_t(1), drv.Count(VIOCTL_WMDENABLEMSG)) << "one open for all threads";
    EXPECT_EQ(size_t(1), drv.OpenHandles());
    // 6 threads with 100 rounds make 600 requests, none lost and none sent twice.
    EXPECT_EQ(size_t(kThreads * kRounds), drv.Count(VIOCTL_GETPARAM, FN_UNIQUE_ID));
}

}  // namespace
}  // namespace teskpx::test
