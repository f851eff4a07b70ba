// Events: initial states, auto-reset releasing one waiter per signal, manual-reset
// releasing all and staying set, and calls on handles that are not events.
#include <gtest/gtest.h>
#include <windows.h>

#ifndef _WIN32
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <atomic>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "sync_test_util.h"

namespace {

using k32test::Handle;

TEST(Events, InitialStateAndResetKind) {
    const struct {
        BOOL manualReset;
        BOOL initialState;
        DWORD first;
        DWORD second;
    } cases[] = {
        {FALSE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
        {FALSE, TRUE, WAIT_OBJECT_0, WAIT_TIMEOUT},  // the first wait consumes the signal
        {TRUE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
        {TRUE, TRUE, WAIT_OBJECT_0, WAIT_OBJECT_0},  // stays set
    };
    for (const auto& c : cases) {
        Handle event(CreateEventA(nullptr, c.manualReset, c.initialState, nullptr));
        ASSERT_TRUE(event);
        EXPECT_EQ(WaitForSingleObject(event.Get(), 0), c.first) << c.manualReset << c.initialState;
        EXPECT_EQ(WaitForSingleObject(event.Get(), 0), c.second) << c.manualReset << c.initialState;
        EXPECT_TRUE(ResetEvent(event.Get()));
        EXPECT_EQ(WaitForSingleObject(event.Get(), 0), WAIT_TIMEOUT);
    }
}

#ifdef _WIN32
using ThreadNumber = DWORD;
ThreadNumber OwnThreadNumber() { return GetCurrentThreadId(); }
// Windows gives no plain look at a thread's state: a started waiter counts. A set event
// waits for its waiter, so only the pulse needs more (and runs on our layer only).
bool Asleep(ThreadNumber) { return true; }
#else
using ThreadNumber = pid_t;
ThreadNumber OwnThreadNumber() { return static_cast<pid_t>(::syscall(SYS_gettid)); }
// True when thread `tid` of this process is asleep (blocked in a wait).
bool Asleep(ThreadNumber tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
}
#endif

// Starts `count` threads blocked on `event`; each adds one to `woken` when its wait
// returns. Returns once every one is asleep in its wait: a pulse releases only the
// threads waiting at that moment, and a loaded machine may be slow to get them there.
std::vector<Handle> StartWaiters(HANDLE event, int count, std::atomic<int>& woken) {
    std::vector<Handle> waiters;
    auto tids = std::make_shared<std::vector<std::atomic<ThreadNumber>>>(count);
    for (int i = 0; i < count; ++i) {
        waiters.emplace_back(k32test::StartThread([event, &woken, tids, i] {
            (*tids)[i].store(OwnThreadNumber());
            DWORD result = WaitForSingleObject(event, 20000);
            woken.fetch_add(1);
            return result;
        }));
    }
    EXPECT_TRUE(k32test::Eventually([&] {
        for (auto& tid : *tids)
            if (tid.load() == 0 || !Asleep(tid.load())) return false;
        return true;
    }));
    return waiters;
}

TEST(Events, AutoResetReleasesOneWaiterPerSignal) {
    Handle event(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    std::atomic<int> woken{0};
    std::vector<Handle> waiters = StartWaiters(event.Get(), 3, woken);
    for (int expected = 1; expected <= 3; ++expected) {
        ASSERT_TRUE(SetEvent(event.Get()));
        ASSERT_TRUE(k32test::Eventually([&] { return woken.load() >= expected; }));
        Sleep(20);
        EXPECT_EQ(woken.load(), expected) << "one signal, one waiter";
    }
    for (auto& waiter : waiters) {
        ASSERT_EQ(WaitForSingleObject(waiter.Get(), 5000), WAIT_OBJECT_0);
        DWORD code = 0;
        GetExitCodeThread(waiter.Get(), &code);
        EXPECT_EQ(code, WAIT_OBJECT_0);
    }
    EXPECT_EQ(WaitForSingleObject(event.Get(), 0), WAIT_TIMEOUT) << "every signal was consumed";
}

TEST(Events, ManualResetReleasesEveryWaiterAndStaysSet) {
    Handle event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    std::atomic<int> woken{0};
    std::vector<Handle> waiters = StartWaiters(event.Get(), 3, woken);
    ASSERT_TRUE(SetEvent(event.Get()));
    for (auto& waiter : waiters) ASSERT_EQ(WaitForSingleObject(waiter.Get(), 5000), WAIT_OBJECT_0);
    EXPECT_EQ(woken.load(), 3);
    EXPECT_EQ(WaitForSingleObject(event.Get(), 0), WAIT_OBJECT_0);
}

#ifndef _WIN32
// The pulse needs its waiters inside their waits, which only our layer lets the test see
// (Windows documents PulseEvent as unreliable for that reason).
TEST(Events, PulseReleasesWhoIsWaitingAndLeavesTheEventReset) {
    for (BOOL manualReset : {TRUE, FALSE}) {
        Handle event(CreateEventA(nullptr, manualReset, FALSE, nullptr));
        std::atomic<int> woken{0};
        std::vector<Handle> waiters = StartWaiters(event.Get(), 2, woken);
        ASSERT_TRUE(PulseEvent(event.Get()));
        int released = manualReset ? 2 : 1;
        EXPECT_TRUE(k32test::Eventually([&] { return woken.load() >= released; })) << manualReset;
        Sleep(20);
        EXPECT_EQ(woken.load(), released) << manualReset;
        EXPECT_EQ(WaitForSingleObject(event.Get(), 0), WAIT_TIMEOUT) << "reset after the pulse";
        SetEvent(event.Get());  // releases whoever is left
        for (auto& waiter : waiters) ASSERT_EQ(WaitForSingleObject(waiter.Get(), 5000), WAIT_OBJECT_0);
    }
}
#endif

TEST(Events, CallsOnHandlesThatAreNotEventsFail) {
    Handle mutex(CreateMutexA(nullptr, FALSE, nullptr));
    using Call = BOOL(WINAPI*)(HANDLE);
    for (Call call : {static_cast<Call>(SetEvent), static_cast<Call>(ResetEvent), static_cast<Call>(PulseEvent)}) {
        for (HANDLE handle : {mutex.Get(), static_cast<HANDLE>(nullptr)}) {
            SetLastError(0);
            EXPECT_FALSE(call(handle));
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        }
    }
}

}  // namespace
