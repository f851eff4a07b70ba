// Mutex ownership: recursion counts, release by a non-owner, abandonment however the
// owner thread ends, and mutual exclusion under contention.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

#include "sync_test_util.h"

namespace {

using k32test::Handle;

// What another thread sees when it tries the mutex without waiting.
DWORD TryFromAnotherThread(HANDLE mutex) {
    // Ownership is recursive, so a wait by the owner itself would succeed and prove nothing; hence
    // the second thread. WAIT_FAILED remains if that thread never gets a result, and no caller
    // expects that value.
    DWORD result = WAIT_FAILED;
    Handle thread(k32test::StartThread([&] {
        result = WaitForSingleObject(mutex, 0);
        // Giving the mutex back leaves it as it was found. Otherwise the helper thread would end
        // as its owner and the next wait would return WAIT_ABANDONED_0.
        if (result == WAIT_OBJECT_0) ReleaseMutex(mutex);
        return DWORD{0};
    }));
    // The result is written by the other thread, so it is read only after waiting for that thread.
    WaitForSingleObject(thread.Get(), 5000);
    return result;
}

TEST(Mutexes, RecursiveOwnershipNeedsOneReleasePerAcquire) {
    for (int depth : {1, 2, 5}) {
        Handle mutex(CreateMutexA(nullptr, TRUE, nullptr));  // the first acquire
        // CreateMutexA has already counted one acquire, so this adds depth - 1 more. For depth 5
        // that is 4 waits; the 4 releases in the next loop leave it owned and the fifth frees it.
        // For depth 1 neither loop runs.
        for (int i = 1; i < depth; ++i) ASSERT_EQ(WaitForSingleObject(mutex.Get(), 0), WAIT_OBJECT_0);
        for (int i = 1; i < depth; ++i) {
            ASSERT_TRUE(ReleaseMutex(mutex.Get())) << "depth " << depth;
            EXPECT_EQ(TryFromAnotherThread(mutex.Get()), WAIT_TIMEOUT) << "still owned at depth " << depth;
        }
        ASSERT_TRUE(ReleaseMutex(mutex.Get()));
        EXPECT_EQ(TryFromAnotherThread(mutex.Get()), WAIT_OBJECT_0) << "free after " << depth << " releases";
        SetLastError(0);
        EXPECT_FALSE(ReleaseMutex(mutex.Get())) << "one release too many";
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
    }
}

TEST(Mutexes, ReleaseByANonOwnerFails) {
    Handle mutex(CreateMutexA(nullptr, TRUE, nullptr));
    DWORD error = 0;
    // Starts as TRUE, so the check for FALSE can only pass if the thread really made the call.
    BOOL released = TRUE;
    Handle thread(k32test::StartThread([&] {
        SetLastError(0);
        released = ReleaseMutex(mutex.Get());
        // The last error belongs to each thread, so it has to be fetched here and carried out in a
        // variable.
        error = GetLastError();
        return DWORD{0};
    }));
    ASSERT_EQ(WaitForSingleObject(thread.Get(), 5000), WAIT_OBJECT_0);
    EXPECT_FALSE(released);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_NOT_OWNER));
    // The failed attempt must not have disturbed the ownership of this thread.
    EXPECT_TRUE(ReleaseMutex(mutex.Get()));

    SetLastError(0);
    // The handle is valid but of the wrong kind, so the error differs from the ERROR_NOT_OWNER
    // above. The temporary Handle lives to the end of the full expression, so the event is still
    // open during the call.
    EXPECT_FALSE(ReleaseMutex(Handle(CreateEventA(nullptr, TRUE, TRUE, nullptr)).Get()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE)) << "not a mutex";
}

// Ways an owner thread can end while it holds the mutex (twice, to check the count goes too).
enum class OwnerEnd { Returns, ExitThread, ForeignThreadEnds, Terminated };

// Leaves the calling thread as owner with a count of 2 and never releases. The waits have no
// limit, so the mutex must be free or become free.
void TakeTwice(HANDLE mutex) {
    WaitForSingleObject(mutex, INFINITE);
    WaitForSingleObject(mutex, INFINITE);
}

// Starts an owner thread, lets it end in the given way and waits for that end before returning.
// The caller then tries the mutex with a zero timeout, so returning while the thread still ran
// would give WAIT_TIMEOUT instead of abandonment.
void EndOwner(OwnerEnd how, HANDLE mutex) {
    switch (how) {
        case OwnerEnd::Returns: {
            Handle t(k32test::StartThread([mutex] {
                TakeTwice(mutex);
                return DWORD{0};
            }));
            WaitForSingleObject(t.Get(), 5000);
            break;
        }
        case OwnerEnd::ExitThread: {
            // The return type is spelled out because the body has no return statement, and the
            // lambda would otherwise be deduced as void.
            Handle t(k32test::StartThread([mutex]() -> DWORD {
                TakeTwice(mutex);
                ExitThread(3);
            }));
            WaitForSingleObject(t.Get(), 5000);
            break;
        }
        case OwnerEnd::ForeignThreadEnds: {
            // This thread is started by the C++ library and not by StartThread, so abandonment
            // must not depend on how a thread was made.
            std::thread t([mutex] { TakeTwice(mutex); });
            t.join();
            break;
        }
        case OwnerEnd::Terminated: {
            // Nothing sets this event, so the thread stays blocked until it is terminated. The
            // held event shows that both acquires are done; terminating earlier could leave the
            // mutex unowned.
            Handle never(CreateEventA(nullptr, TRUE, FALSE, nullptr));
            Handle held(CreateEventA(nullptr, TRUE, FALSE, nullptr));
            HANDLE neverEvent = never.Get(), heldEvent = held.Get();
            Handle t(k32test::StartThread([=] {
                TakeTwice(mutex);
                SetEvent(heldEvent);
                return WaitForSingleObject(neverEvent, INFINITE);
            }));
            WaitForSingleObject(held.Get(), 5000);
            TerminateThread(t.Get(), 9);
            // TerminateThread may return before the thread is gone, so its end is waited for as
            // well.
            WaitForSingleObject(t.Get(), 5000);
            break;
        }
    }
}

TEST(Mutexes, AbandonedWhenTheOwnerEndsHoweverItEnds) {
    for (OwnerEnd how : {OwnerEnd::Returns, OwnerEnd::ExitThread, OwnerEnd::ForeignThreadEnds, OwnerEnd::Terminated}) {
        SCOPED_TRACE(static_cast<int>(how));
        Handle mutex(CreateMutexA(nullptr, FALSE, nullptr));
        EndOwner(how, mutex.Get());
        // WAIT_ABANDONED_0 is a successful acquire: this thread now owns the mutex with a count of
        // 1. The dead owner's two acquires are not passed on, so the second release below fails.
        EXPECT_EQ(WaitForSingleObject(mutex.Get(), 0), WAIT_ABANDONED_0);
        EXPECT_TRUE(ReleaseMutex(mutex.Get())) << "the new owner holds it once";
        EXPECT_FALSE(ReleaseMutex(mutex.Get()));
        EXPECT_EQ(WaitForSingleObject(mutex.Get(), 0), WAIT_OBJECT_0) << "abandonment is told once";
        ReleaseMutex(mutex.Get());
    }
}

// A thread may close its last handle to a mutex it owns; the mutex lives on until the
// thread ends and abandons it (nothing is touched after it is gone).
TEST(Mutexes, OwnerClosingItsLastHandleThenEndingIsSafe) {
    for (bool named : {false, true}) {
        // The process id keeps runs going on at the same time from meeting in one mutex.
        std::string name = "k32-owned-closed-" + std::to_string(GetCurrentProcessId());
        Handle thread(k32test::StartThread([&] {
            HANDLE mutex = CreateMutexA(nullptr, TRUE, named ? name.c_str() : nullptr);
            // The exit codes 1 to 3 tell which step failed; the 99 set below is none of them, so a
            // code that was never fetched shows too.
            if (!mutex) return DWORD{1};
            if (WaitForSingleObject(mutex, 0) != WAIT_OBJECT_0) return DWORD{2};  // recursion
            if (!CloseHandle(mutex)) return DWORD{3};
            return DWORD{0};
        }));
        ASSERT_EQ(WaitForSingleObject(thread.Get(), 10000), WAIT_OBJECT_0) << named;
        DWORD code = 99;
        GetExitCodeThread(thread.Get(), &code);
        EXPECT_EQ(code, 0u) << named;
        // Every handle is gone and the owner ended: the name is free again.
        Handle again(CreateMutexA(nullptr, FALSE, named ? name.c_str() : nullptr));
        // CreateMutexA would report ERROR_ALREADY_EXISTS if the named mutex had survived. The wait
        // must then give WAIT_OBJECT_0, as WAIT_ABANDONED_0 would mean the old owner's state was
        // still there.
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)) << named;
        EXPECT_EQ(WaitForSingleObject(again.Get(), 0), WAIT_OBJECT_0) << named;
        ReleaseMutex(again.Get());
    }
}

TEST(Mutexes, BlockedWaiterIsToldOfAbandonment) {
    Handle mutex(CreateMutexA(nullptr, FALSE, nullptr));
    Handle go(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    Handle held(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    HANDLE m = mutex.Get(), g = go.Get(), h = held.Get();
    Handle owner(k32test::StartThread([=] {
        WaitForSingleObject(m, INFINITE);
        SetEvent(h);
        WaitForSingleObject(g, INFINITE);
        return DWORD{0};  // ends without releasing
    }));
    // The waiter may start only once the owner has the mutex, or it could take the free mutex
    // first and get WAIT_OBJECT_0.
    ASSERT_EQ(WaitForSingleObject(held.Get(), 5000), WAIT_OBJECT_0);
    Handle waiter(k32test::StartThread([m] { return WaitForSingleObject(m, 10000); }));
    // Gives the waiter time to block. The result does not hang on it: a waiter that comes after
    // the owner's end is told of the abandonment too.
    Sleep(20);
    SetEvent(go.Get());
    ASSERT_EQ(WaitForSingleObject(waiter.Get(), 10000), WAIT_OBJECT_0);
    // The waiter returns its wait result as its exit code, which is how that result gets here.
    DWORD code = 0;
    GetExitCodeThread(waiter.Get(), &code);
    EXPECT_EQ(code, WAIT_ABANDONED_0);
}

TEST(Mutexes, ExcludeEachOtherUnderContention) {
    Handle mutex(CreateMutexA(nullptr, FALSE, nullptr));
    constexpr int kThreads = 4;
    constexpr int kRounds = 5000;
    long counter = 0;  // guarded by the mutex only
    std::vector<Handle> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back(k32test::StartThread([&] {
            for (int i = 0; i < kRounds; ++i) {
                if (WaitForSingleObject(mutex.Get(), 10000) != WAIT_OBJECT_0) return DWORD{1};
                // A plain read, add and write: two threads inside together could lose a step and
                // leave the total below 4 * 5000 = 20000.
                ++counter;
                ReleaseMutex(mutex.Get());
            }
            return DWORD{0};
        }));
    }
    for (auto& thread : threads) {
        ASSERT_EQ(WaitForSingleObject(thread.Get(), 60000), WAIT_OBJECT_0);
        DWORD code = 1;
        GetExitCodeThread(thread.Get(), &code);
        EXPECT_EQ(code, 0u);
    }
    EXPECT_EQ(counter, long{kThreads} * kRounds);
}

// Wait-all takes both mutexes together or neither: a thread holding both sees no one else
// inside either, while other threads take them one at a time.
TEST(Mutexes, WaitAllOwnsEveryMutexAtOnceUnderContention) {
    Handle first(CreateMutexA(nullptr, FALSE, nullptr));
    Handle second(CreateMutexA(nullptr, FALSE, nullptr));
    std::atomic<int> insideFirst{0}, insideSecond{0};
    std::atomic<int> violations{0};
    HANDLE both[] = {first.Get(), second.Get()};
    // Loops over one mutex and counts who is inside. fetch_add returns the old count, so anything
    // but 0 means another thread is in there. The count goes down before ReleaseMutex; the other
    // way round, the next owner could still see 1 and report a violation that never happened.
    auto single = [&](HANDLE mutex, std::atomic<int>& inside) {
        for (int i = 0; i < 2000; ++i) {
            if (WaitForSingleObject(mutex, 10000) != WAIT_OBJECT_0) return DWORD{1};
            if (inside.fetch_add(1) != 0) violations.fetch_add(1);
            inside.fetch_sub(1);
            ReleaseMutex(mutex);
        }
        return DWORD{0};
    };
    std::vector<Handle> threads;
    threads.emplace_back(k32test::StartThread([&] { return single(first.Get(), insideFirst); }));
    threads.emplace_back(k32test::StartThread([&] { return single(second.Get(), insideSecond); }));
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back(k32test::StartThread([&] {
            for (int i = 0; i < 2000; ++i) {
                // TRUE asks for both mutexes, so success is WAIT_OBJECT_0 alone and both must be
                // released. The two single threads keep taking one mutex each, so the pair is
                // rarely free together without a contest.
                if (WaitForMultipleObjects(2, both, TRUE, 10000) != WAIT_OBJECT_0) return DWORD{1};
                if (insideFirst.fetch_add(1) != 0 || insideSecond.fetch_add(1) != 0) violations.fetch_add(1);
                insideFirst.fetch_sub(1);
                insideSecond.fetch_sub(1);
                ReleaseMutex(first.Get());
                ReleaseMutex(second.Get());
            }
            return DWORD{0};
        }));
    }
    for (auto& thread : threads) {
        ASSERT_EQ(WaitForSingleObject(thread.Get(), 60000), WAIT_OBJECT_0);
        DWORD code = 99;
        GetExitCodeThread(thread.Get(), &code);
        EXPECT_EQ(code, 0u);
    }
    EXPECT_EQ(violations.load(), 0);
}

}  // namespace
