// Threads: exit codes and ids, suspension, priorities, and TerminateThread of a thread
// blocked in each kind of blocking call.
#include <gtest/gtest.h>
#include <windows.h>

#ifndef _WIN32
#include <os/syscalls.h>
#include <os/termination.h>

#include <cerrno>
#endif

#include <atomic>
#include <chrono>
#include <thread>

#include "sync_test_util.h"

namespace {

using k32test::Handle;

// The new thread parks on an event, so its running state can be inspected for as long as the test
// needs. Its id is then compared from three sources: the value CreateThread stored, what the
// thread itself read, and what its handle reports.
TEST(Threads, ExitCodeIsStillActiveUntilTheThreadEnds) {
    Handle go(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    DWORD idInside = 0;
    DWORD id = 0;
    // Bodies are stored in a std::function, which needs a copyable callable. Handle can only be
    // moved, so the lambda captures the raw value and `go` keeps ownership.
    HANDLE g = go.Get();
    Handle thread(k32test::StartThread(
        [&idInside, g] {
            idInside = GetCurrentThreadId();
            WaitForSingleObject(g, INFINITE);
            return DWORD{42};
        },
        0, &id));
    ASSERT_TRUE(thread);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread.Get(), &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(thread.Get(), 0), WAIT_TIMEOUT);
    // The event is manual-reset, so setting it works even if the thread has not reached its wait
    // yet. The wait that follows also makes it safe to read `idInside`, which the thread writes
    // without a lock.
    SetEvent(go.Get());
    ASSERT_EQ(WaitForSingleObject(thread.Get(), 5000), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeThread(thread.Get(), &code));
    EXPECT_EQ(code, 42u);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(id, idInside);
    EXPECT_EQ(GetThreadId(thread.Get()), id);
    EXPECT_NE(id, GetCurrentThreadId());
}

TEST(Threads, ExitThreadEndsWithItsCode) {
    // The return type must be spelled out: ExitThread does not come back, so there is no return
    // statement to deduce DWORD from.
    Handle thread(k32test::StartThread([]() -> DWORD { ExitThread(17); }));
    ASSERT_EQ(WaitForSingleObject(thread.Get(), 5000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(thread.Get(), &code);
    EXPECT_EQ(code, 17u);
}

TEST(Threads, SuspendedThreadRunsOnlyAfterResume) {
    std::atomic<bool> ran{false};
    Handle thread(k32test::StartThread(
        [&ran] {
            ran = true;
            return DWORD{0};
        },
        CREATE_SUSPENDED));
    ASSERT_TRUE(thread);
    // The timeout alone would also fit a thread that was running slowly; the flag checked next
    // shows that its body has not begun.
    EXPECT_EQ(WaitForSingleObject(thread.Get(), 30), WAIT_TIMEOUT);
    EXPECT_FALSE(ran.load());
    // ResumeThread returns the suspend count from before the call. CREATE_SUSPENDED starts it at
    // 1, so this call brings it to 0 and lets the thread run; the later call finds 0.
    EXPECT_EQ(ResumeThread(thread.Get()), 1u);
    ASSERT_EQ(WaitForSingleObject(thread.Get(), 5000), WAIT_OBJECT_0);
    EXPECT_TRUE(ran.load());
    EXPECT_EQ(ResumeThread(thread.Get()), 0u) << "not suspended any more";
}

TEST(Threads, ArgumentAndHandleErrors) {
#ifndef _WIN32
    // No start address: ours refuses it; Windows starts the thread, which faults.
    SetLastError(0);
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
#endif
    Handle event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    DWORD code = 0;
    // Two kinds of wrong handle, a valid one of another object type and a null one, must give the
    // same error. The last error is cleared before each call so that a value left by the previous
    // one cannot pass the check.
    for (HANDLE notThread : {event.Get(), static_cast<HANDLE>(nullptr)}) {
        SetLastError(0);
        EXPECT_FALSE(GetExitCodeThread(notThread, &code));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        SetLastError(0);
        EXPECT_FALSE(TerminateThread(notThread, 1));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
}

#ifndef _WIN32
// Simulated machine only: the thread-creation system call is made to fail.
TEST(Threads, FailedCreationReportsAnErrorAndLeavesNoHandle) {
    // Learns which handle value is handed out next. If the failed creation below kept its handle,
    // that value would still be taken and `after` would get a different one.
    HANDLE before = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    CloseHandle(before);
    {
        // The injected failure is confined to this block, so the thread created after it starts
        // normally. EAGAIN from the system call must surface as ERROR_NOT_ENOUGH_MEMORY.
        os::ScopedSysCallFailure failure(os::SysCall::ThreadCreate, 1, EAGAIN);
        SetLastError(0);
        EXPECT_EQ(k32test::StartThread([] { return DWORD{0}; }), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    }
    Handle after(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    EXPECT_EQ(after.Get(), before) << "the failed thread's handle value was given back";
    Handle thread(k32test::StartThread([] { return DWORD{5}; }));
    EXPECT_EQ(WaitForSingleObject(thread.Get(), 5000), WAIT_OBJECT_0) << "the next creation works";
}
#endif

TEST(Threads, PriorityIsKept) {
    Handle go(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    HANDLE g = go.Get();
    Handle thread(k32test::StartThread([g] { return WaitForSingleObject(g, 10000); }));
    EXPECT_EQ(GetThreadPriority(thread.Get()), THREAD_PRIORITY_NORMAL);
    EXPECT_TRUE(SetThreadPriority(thread.Get(), THREAD_PRIORITY_ABOVE_NORMAL));
    EXPECT_EQ(GetThreadPriority(thread.Get()), THREAD_PRIORITY_ABOVE_NORMAL);
    SetLastError(0);
    // 7 is not among the levels accepted for a process of normal priority class, so the call must
    // fail.
    EXPECT_FALSE(SetThreadPriority(thread.Get(), 7));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    SetEvent(go.Get());
    WaitForSingleObject(thread.Get(), 5000);
}

// Where the target of TerminateThread is when it is asked to end.
// DeferredStretch: simulated kernel code, where a termination waits for the stretch's end;
// the ending then runs clean-ups that take short deferred stretches of their own.
enum class Blocked { SingleWait, MultipleWait, MutexWait, Sleeping, Suspended, BusyThenSleeps, Spinning, DeferredStretch };

// Placed on the target's stack as a witness: the flag turns true if that stack is unwound. The
// flag must outlive the object.
struct Destructed {
    std::atomic<bool>* flag;
    ~Destructed() { flag->store(true); }
};

// In each round the target takes a mutex, reports ready and goes to its place; this thread then
// terminates it and checks the handle, the exit code, the mutex and the stack witness.
TEST(Threads, TerminateEndsATargetWhereverItIs) {
    const Blocked places[] = {Blocked::SingleWait, Blocked::MultipleWait, Blocked::MutexWait, Blocked::Sleeping,
                              Blocked::Suspended,  Blocked::BusyThenSleeps, Blocked::Spinning,
#ifndef _WIN32
                              Blocked::DeferredStretch,  // kernel code of the simulated machine
#endif
    };
    for (Blocked where : places) {
        // A failure names the place by its enum value, for example 3 for Sleeping.
        SCOPED_TRACE(static_cast<int>(where));
        Handle never(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        Handle owned(CreateMutexA(nullptr, FALSE, nullptr));
        Handle busyMutex(CreateMutexA(nullptr, TRUE, nullptr));  // held by this thread
        Handle ready(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        std::atomic<bool> spin{true};
        std::atomic<bool> unwound{false};
        static std::atomic<uint64_t> spins{0};
        HANDLE n = never.Get(), o = owned.Get(), b = busyMutex.Get(), r = ready.Get();
        // A thread terminated before it starts never runs its routine, so the suspended
        // case gets a plain routine (StartThread's would leak its parameter).
        auto notRun = [](LPVOID) -> DWORD { return 1; };
        Handle thread(where == Blocked::Suspended ? CreateThread(nullptr, 0, notRun, nullptr, CREATE_SUSPENDED, nullptr)
                                                  : k32test::StartThread([=, &spin, &unwound]() -> DWORD {
                Destructed guard{&unwound};
                // Taken before `ready` is set, so the target surely owns the mutex when it is
                // terminated. The mutex starts unowned, so this does not block.
                WaitForSingleObject(o, INFINITE);
                SetEvent(r);
                HANDLE both[] = {n, n};
                switch (where) {
                    case Blocked::SingleWait: WaitForSingleObject(n, INFINITE); break;
                    case Blocked::MultipleWait: WaitForMultipleObjects(2, both, FALSE, INFINITE); break;
                    case Blocked::MutexWait: WaitForSingleObject(b, INFINITE); break;
                    case Blocked::Sleeping: Sleep(INFINITE); break;
                    case Blocked::Suspended: break;  // runs in notRun
                    case Blocked::BusyThenSleeps:
                        // `spin` stays true until the target's handle has been signalled, so the
                        // termination has to take effect inside this loop.
                        while (spin.load()) {
                        }
                        Sleep(1);
                        break;
                    case Blocked::Spinning:  // user code that never makes a platform call again
                        // The atomic increment gives the endless loop an effect the compiler must
                        // respect; a loop without one may be assumed to finish.
                        for (;;) spins.fetch_add(1, std::memory_order_relaxed);
                    case Blocked::DeferredStretch: {
#ifndef _WIN32
                        // The stretch lasts as long as this object, up to the end of the case. The
                        // termination held back meanwhile must take effect before `guard` is
                        // destroyed, or the witness check fails.
                        os::TerminationDeferred kernelCode;
                        while (spin.load()) {
                        }
#endif
                        break;
                    }
                }
                // Arriving here would show up twice: as exit code 1 instead of 0xBEEF, and as a
                // set `unwound` flag.
                return 1;  // not reached
            }));
        ASSERT_TRUE(thread);
        if (where != Blocked::Suspended) {
            ASSERT_EQ(WaitForSingleObject(ready.Get(), 5000), WAIT_OBJECT_0);
        }
        // `ready` is set just before the blocking call, so the target gets a moment to enter it.
        Sleep(10);
        const auto asked = std::chrono::steady_clock::now();
        ASSERT_TRUE(TerminateThread(thread.Get(), 0xBEEF));
        if (where == Blocked::DeferredStretch) {
            EXPECT_EQ(WaitForSingleObject(thread.Get(), 20), WAIT_TIMEOUT) << "held back inside the stretch";
            // Must come before the next wait, which would otherwise time out with the target still
            // in its stretch. The 20 ms spent above count towards the one-second limit.
            spin = false;
        }
        ASSERT_EQ(WaitForSingleObject(thread.Get(), 5000), WAIT_OBJECT_0) << "the handle is signalled";
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1)) << "ended at once";
        spin = false;
        DWORD code = 0;
        GetExitCodeThread(thread.Get(), &code);
        EXPECT_EQ(code, 0xBEEFu);
        if (where != Blocked::Suspended) {
            // The zero timeout requires the mutex to be abandoned by the time the thread's handle
            // is signalled. WAIT_ABANDONED_0 also makes this thread the owner, hence the release.
            EXPECT_EQ(WaitForSingleObject(owned.Get(), 0), WAIT_ABANDONED_0) << "its mutex is abandoned";
            ReleaseMutex(owned.Get());
            // As on Windows: the thread never runs again, its stack is neither unwound (no
            // destructor runs) nor freed.
            EXPECT_FALSE(unwound.load());
        }
        ReleaseMutex(busyMutex.Get());
    }
}

TEST(Threads, ForeignThreadCanBeWaitedOnThroughADuplicatedHandle) {
    HANDLE real = nullptr;
    Handle got(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    Handle go(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    std::thread foreign([&] {
        // GetCurrentThread returns a pseudo handle that means whichever thread uses it.
        // Duplicating it gives a real handle that still refers to this thread when the test's
        // thread waits on it.
        DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &real, 0, FALSE,
                        DUPLICATE_SAME_ACCESS);
        SetEvent(got.Get());
        WaitForSingleObject(go.Get(), 10000);
    });
    // `real` is written before `got` is set, so it can be read once this wait succeeds.
    ASSERT_EQ(WaitForSingleObject(got.Get(), 5000), WAIT_OBJECT_0);
    Handle thread(real);
    EXPECT_EQ(WaitForSingleObject(thread.Get(), 0), WAIT_TIMEOUT);
    SetEvent(go.Get());
    EXPECT_EQ(WaitForSingleObject(thread.Get(), 5000), WAIT_OBJECT_0);
    foreign.join();
}

}  // namespace
