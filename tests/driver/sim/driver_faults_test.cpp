// Fault injection, the request log and expected requests of the simulated driver, and
// requests from several threads at once.
#include "driver_rig.h"

#include <driver/Installation.h>

#include <atomic>
#include <thread>

namespace teskpx::test {
namespace {

using driver::ExpectedRequest;
using driver::MouseDriver;

// Checks the simulated driver's own tools, on which the channel tests rely: injected faults, the
// request log, expected requests and held requests. A fault rule names a request and, if wanted, a
// function and a number of hits; without a number it stays until ClearFaults. Requests are logged
// when they complete, refused and failed ones included, and Count and the mismatch reports draw on
// that log. A request whose thread is ended while it is held never gets that far.
TEST(DriverFaults, InjectedStatusesHitTheirRequestAndFunction) {
    DriverRig rig;
    ULONG n = rig.driver.PlugCorded("usb-wheel-mouse");
    // The status is handed on as given, even -99, which none of the other tests uses.
    for (LONG status : {-1, -2, -12, -37, -99}) {
        rig.driver.AnswerStatus(VIOCTL_GETPARAM, status, FN_UNIQUE_ID, 1);
        // The record is filled by hand because the test looks at its value after the refusal.
        tMouseIoParam p{};
        p.ulDeviceNumber = n;
        p.ulFunction = FN_UNIQUE_ID;
        p.ulValue = 0xCAFE;
        EXPECT_EQ(status, rig.Status(VIOCTL_GETPARAM, p));
        EXPECT_EQ(0xCAFEu, p.ulValue) << "a refused request leaves the record's value";
        EXPECT_EQ(VSTATUS_SUCCESS, rig.GetParam(n, FN_UNIQUE_ID, nullptr)) << "once only";
    }
    // Other functions of the same request are not hit; a rule without function hits all.
    rig.driver.AnswerStatus(VIOCTL_GETPARAM, -12, FN_WHEEL_SPEED);
    EXPECT_EQ(VSTATUS_SUCCESS, rig.GetParam(n, FN_UNIQUE_ID, nullptr));
    EXPECT_EQ(-12, rig.GetParam(n, FN_WHEEL_SPEED, nullptr));
    // This rule was given no number of hits, so the second request is refused as well.
    EXPECT_EQ(-12, rig.GetParam(n, FN_WHEEL_SPEED, nullptr));
    rig.driver.AnswerStatus(VIOCTL_GETDEVICEMODEL, -1, std::nullopt, 2);
    // The zeroed record asks for device 0, the one plugged in, so the third request below succeeds
    // once the rule's two hits are used up.
    tMouseIoDeviceValue model{};
    EXPECT_EQ(-1, rig.Status(VIOCTL_GETDEVICEMODEL, model));
    EXPECT_EQ(-1, rig.Status(VIOCTL_GETDEVICEMODEL, model));
    EXPECT_EQ(VSTATUS_SUCCESS, rig.Status(VIOCTL_GETDEVICEMODEL, model));
    // Ends the standing rule for FN_WHEEL_SPEED, which would otherwise refuse the next read too.
    rig.driver.ClearFaults();
    EXPECT_EQ(VSTATUS_SUCCESS, rig.GetParam(n, FN_WHEEL_SPEED, nullptr));
    // A function on any request: get and set alike, other functions untouched.
    rig.driver.AnswerStatus(MouseDriver::kAnyRequest, -37, FN_SPECIAL_BUTTONS);
    EXPECT_EQ(-37, rig.GetParam(n, FN_SPECIAL_BUTTONS, nullptr));
    EXPECT_EQ(-37, rig.SetParam(n, FN_SPECIAL_BUTTONS, 1));
    EXPECT_EQ(VSTATUS_SUCCESS, rig.SetParam(n, FN_WHEEL_SPEED, 1));
}

TEST(DriverFaults, FailedCallsReturnTheErrorAndAreLogged) {
    DriverRig rig;
    rig.driver.FailCall(VIOCTL_GETDEVICECOUNT, ERROR_DEV_NOT_EXIST, 1);
    tMouseIoDeviceCount count{};
    count.ullDeviceCount = 42;
    EXPECT_EQ(DWORD(ERROR_DEV_NOT_EXIST), rig.Send(VIOCTL_GETDEVICECOUNT, count));
    // A failed call gives a Windows error and leaves the whole record alone, unlike AnswerStatus,
    // where the call succeeds and the refusal is in the record.
    EXPECT_EQ(42u, count.ullDeviceCount);
    EXPECT_EQ(DWORD(ERROR_SUCCESS), rig.Send(VIOCTL_GETDEVICECOUNT, count));
    auto log = rig.driver.Log();
    ASSERT_EQ(size_t(2), log.size());
    EXPECT_EQ(DWORD(ERROR_DEV_NOT_EXIST), log[0].callError);
    EXPECT_EQ(DWORD(ERROR_SUCCESS), log[1].callError);
}

TEST(DriverFaults, TheLogCountsByRequestAndFunction) {
    DriverRig rig;
    ULONG n = rig.driver.PlugCorded("usb-wheel-mouse");
    rig.GetParam(n, FN_UNIQUE_ID, nullptr);
    rig.GetParam(n, FN_UNIQUE_ID, nullptr);
    rig.SetParam(n, FN_SPECIAL_BUTTONS, 1);
    tMouseIoDeviceValue model{};
    rig.Status(VIOCTL_GETDEVICEMODEL, model);
    EXPECT_EQ(size_t(2), rig.driver.Count(VIOCTL_GETPARAM));
    EXPECT_EQ(size_t(2), rig.driver.Count(VIOCTL_GETPARAM, FN_UNIQUE_ID));
    // A function is counted within its own request: FN_SPECIAL_BUTTONS was set once but never
    // read.
    EXPECT_EQ(size_t(0), rig.driver.Count(VIOCTL_GETPARAM, FN_SPECIAL_BUTTONS));
    EXPECT_EQ(size_t(1), rig.driver.Count(VIOCTL_SETPARAM, FN_SPECIAL_BUTTONS));
    EXPECT_EQ(size_t(1), rig.driver.Count(VIOCTL_GETDEVICEMODEL));
    EXPECT_EQ(size_t(0), rig.driver.Count(VIOCTL_ENABLENOTIF));
    auto log = rig.driver.Log();
    // The third request was the set. The text gives request number, function, device, record size
    // and resulting status, with the request number in decimal.
    EXPECT_EQ("585 fn 24 dev 0 size 16 -> 0", driver::MouseDriver::Describe(log[2]));
    rig.driver.ClearLog();
    EXPECT_TRUE(rig.driver.Log().empty());
}

TEST(DriverFaults, ExpectedRequestsPassInOrderAndAnswerTheirStatus) {
    DriverRig rig;
    ULONG n = rig.driver.PlugCorded("usb-wheel-mouse");
    // The fields are request, function, record size, device and the status to answer. An empty one
    // is not checked, and an empty status leaves the answer to the driver, as here; the second
    // expectation makes it answer -12.
    rig.driver.Expect({VIOCTL_GETDEVICEMODEL, std::nullopt, 12, n, std::nullopt});
    rig.driver.Expect({VIOCTL_GETPARAM, FN_UNIQUE_ID, 16, n, -12});
    tMouseIoDeviceValue model{};
    model.ulDeviceNumber = n;
    EXPECT_EQ(VSTATUS_SUCCESS, rig.Status(VIOCTL_GETDEVICEMODEL, model));
    EXPECT_EQ(-12, rig.GetParam(n, FN_UNIQUE_ID, nullptr));
    // An empty report means that each expected request came, in order.
    EXPECT_EQ("", rig.driver.VerifyExpectations());
}

TEST(DriverFaults, AMismatchNamesTheTestLineAndTheRealSequence) {
    DriverRig rig;
    ULONG n = rig.driver.PlugCorded("usb-wheel-mouse");
    // Expect remembers the line it is called from, so this line must stay directly above the first
    // call for the + 1 to hold.
    const int line = __LINE__ + 1;
    rig.driver.Expect({VIOCTL_SETPARAM, FN_SPECIAL_BUTTONS, 16, n, std::nullopt});
    rig.driver.Expect({VIOCTL_GETDEVICECOUNT, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    // A read arrives where a set was expected, and nothing follows it. The report therefore holds
    // a mismatch, an expectation that was never met and the list of requests that did come.
    rig.GetParam(n, FN_UNIQUE_ID, nullptr);
    std::string report = rig.driver.VerifyExpectations();
    EXPECT_NE(std::string::npos, report.find(std::string("driver_faults_test.cpp:") + std::to_string(line)))
        << report;
    EXPECT_NE(std::string::npos, report.find("expected request 585 fn 24 dev 0 size 16, got 584 fn 8 dev 0 size 16"))
        << report;
    EXPECT_NE(std::string::npos, report.find("expected request 264 never came")) << report;
    EXPECT_NE(std::string::npos, report.find("1: 584 fn 8 dev 0 size 16 -> 0")) << report;
    EXPECT_EQ("", rig.driver.VerifyExpectations()) << "a report clears the expectations";
}

TEST(DriverFaults, BlockedRequestsWaitForReleaseOrTheirBound) {
    DriverRig rig;
    rig.driver.Block(VIOCTL_GETDEVICECOUNT);
    std::atomic<bool> done{false};
    std::thread t([&] {
        tMouseIoDeviceCount count{};
        rig.Send(VIOCTL_GETDEVICECOUNT, count);
        done = true;
    });
    // Without this wait the flag could still be false merely because the thread had not sent its
    // request yet.
    ASSERT_TRUE(rig.driver.WaitBlocked(VIOCTL_GETDEVICECOUNT));
    EXPECT_FALSE(done);
    // Other requests go through while one is held.
    ULONG n = rig.driver.PlugCorded("usb-wheel-mouse");
    EXPECT_EQ(VSTATUS_SUCCESS, rig.GetParam(n, FN_UNIQUE_ID, nullptr));
    rig.driver.Release(VIOCTL_GETDEVICECOUNT);
    t.join();
    EXPECT_TRUE(done);
    tMouseIoDeviceCount count{};
    EXPECT_EQ(DWORD(ERROR_SUCCESS), rig.Send(VIOCTL_GETDEVICECOUNT, count)) << "the rule ended with the release";

    // With a time limit the request goes on by itself after 20 ms, so no Release is needed.
    rig.driver.Block(VIOCTL_GETDEVICECOUNT, std::chrono::milliseconds(20));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(VSTATUS_SUCCESS, rig.Status(VIOCTL_GETDEVICECOUNT, count));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
    // Nobody sends this request, so the wait runs out after 1 ms and returns false.
    EXPECT_FALSE(rig.driver.WaitBlocked(VIOCTL_GETMSGLIST, 1, std::chrono::milliseconds(1)));
}

// TerminateThread ends a thread held inside a request (which makes no platform call
// while held) within a short bound; the driver goes on serving everybody else.
TEST(DriverFaults, AThreadHeldInARequestIsEndedByTerminateThread) {
    // Makes the control device available, so that the thread can open it by name and send its
    // request through DeviceIoControl.
    driver::Installation installation;
    installation->Block(VIOCTL_GETDEVICECOUNT);
    // A lambda without captures converts to the plain function pointer CreateThread wants, so the
    // thread opens its own device handle instead of sharing one.
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID) -> DWORD {
            HANDLE device = CreateFileA("\\\\.\\VMOUKE", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            tMouseIoDeviceCount count{};
            DWORD bytes = 0;
            DeviceIoControl(device, VIOCTL_CODE(VIOCTL_GETDEVICECOUNT), &count, sizeof count, &count, sizeof count,
                            &bytes, nullptr);
            return 1;  // not reached
        },
        nullptr, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // Terminating any earlier could catch the thread outside the request and would show nothing
    // about held ones.
    ASSERT_TRUE(installation->WaitBlocked(VIOCTL_GETDEVICECOUNT));

    const auto asked = std::chrono::steady_clock::now();
    // The exit code differs from the 1 the thread function would return, so the check below tells
    // which way the thread ended.
    ASSERT_TRUE(TerminateThread(thread, 0x5A));
    // The 5 seconds only keep a failing test from hanging; the next check asks for less than one.
    ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1)) << "ended at once";
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 0x5Au);
    CloseHandle(thread);

    installation->Release(VIOCTL_GETDEVICECOUNT);
    EXPECT_EQ(installation->Count(VIOCTL_GETDEVICECOUNT), 0u) << "the ended request never completes";
    DriverRig rig;
    tMouseIoDeviceCount count{};
    EXPECT_EQ(VSTATUS_SUCCESS, rig.Status(VIOCTL_GETDEVICECOUNT, count));
    HANDLE device = CreateFileA("\\\\.\\VMOUKE", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    DWORD bytes = 0;
    EXPECT_TRUE(DeviceIoControl(device, VIOCTL_CODE(VIOCTL_GETDEVICECOUNT), &count, sizeof count, &count, sizeof count,
                                &bytes, nullptr))
        << "the released rule holds no later request";
    CloseHandle(device);
}

TEST(DriverConcurrency, RequestsFromSeveralThreadsWhileDevicesComeAndGo) {
    DriverRig rig;
    rig.EnableDeviceChange();
    // These three keep the numbers 0 to 2 throughout. Number 3 exists only while the plugger
    // thread has its extra mouse in.
    for (int i = 0; i < 3; ++i) rig.driver.PlugCorded("usb-wheel-mouse");
    for (ULONG i = 0; i < 3; ++i) rig.Enable(i, DEMT_MOVEMENT, 0, i);
    constexpr int kThreads = 6;
    constexpr int kRounds = 300;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                ULONG n = ULONG((t + i) % 4);
                LONG s = rig.GetParam(n, FN_UNIQUE_ID, nullptr);
                // One request in four goes to number 3, where a removed device is a proper answer;
                // other statuses count as failures.
                if (s != VSTATUS_SUCCESS && s != VSTATUS_DEVICE_REMOVED) ++failures;
                // The threads share out the work by number: 0 and 3 also fetch messages, 1 and 4
                // also move a mouse, and 2 and 5 only read the parameter.
                if (t % 3 == 0) rig.Fetch();
                if (t % 3 == 1) {
                    // An exception that leaves a thread's function ends the whole program, so it
                    // is caught here.
                    try {
                        rig.driver.Move(0, 1, 1);
                    } catch (const std::out_of_range&) {
                    }
                }
            }
        });
    }
    std::thread plugger([&] {
        for (int i = 0; i < 50; ++i) {
            rig.driver.PlugCorded("ps2-wheel-mouse");
            // Takes out the highest number, the mouse just plugged in, so the first three are
            // never renumbered. No other thread plugs or unplugs, so the count still fits when
            // Unplug runs.
            rig.driver.Unplug(rig.driver.DeviceCount() - 1);
        }
    });
    for (auto& t : threads) t.join();
    plugger.join();
    EXPECT_EQ(0, failures);
    // 6 threads with 300 rounds make 1800 requests; those refused for a removed device are in the
    // log as well.
    EXPECT_EQ(size_t(kThreads * kRounds), rig.driver.Count(VIOCTL_GETPARAM, FN_UNIQUE_ID));
    EXPECT_EQ(size_t(3), rig.driver.DeviceCount());
}

}  // namespace
}  // namespace teskpx::test
