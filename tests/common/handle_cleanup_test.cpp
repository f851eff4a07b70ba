// Deferred handle close and thread stop: clean-up of live, NULL, invalid, stale and
// dead values; the dead-handle table under two threads; polite and forced stops.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "SynchUtil.h"
#include "trace_capture.h"

namespace {

using teskpx::test::FastTime;
using teskpx::test::TraceCapture;

HANDLE NewEvent() {
    return CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

// A zero timeout makes this a probe: an open, unsignalled event gives WAIT_TIMEOUT and a closed
// value WAIT_FAILED. It cannot tell whether the value now belongs to a different object.
bool IsLive(HANDLE h) {
    return WaitForSingleObject(h, 0) != WAIT_FAILED;
}

// Stale and Dead are both closed already. Stale went through plain CloseHandle, so nothing
// remembers it; Dead went through CloseHandleCleanupLater and is in the dead-handle table.
enum class Value { Live, Null, Invalid, Stale, Dead };

struct CleanupCase {
    const char* name;
    Value value;
    BOOL expected;
    DWORD lastError;  // checked when expected is FALSE
    // NULL and INVALID_HANDLE_VALUE are left in the variable; the other kinds are replaced by
    // NULL, even when the close fails.
    bool variableCleared;
    const char* alsoTraced;  // nullptr: nothing more
};

// FALSE alone does not mean an error. With ERROR_SUCCESS there was nothing to close, while
// ERROR_INVALID_HANDLE means that a close was tried and failed.
const CleanupCase kCleanupCases[] = {
    {"live handle", Value::Live, TRUE, 0, true, "Closed handle"},
    {"NULL", Value::Null, FALSE, ERROR_SUCCESS, false, nullptr},
    {"INVALID_HANDLE_VALUE", Value::Invalid, FALSE, ERROR_SUCCESS, false, nullptr},
    {"stale value, already closed", Value::Stale, FALSE, ERROR_INVALID_HANDLE, true, "assert bStatus"},
    {"dead value", Value::Dead, FALSE, ERROR_SUCCESS, true, "in DeadHandles list at slot"},
};

TEST(CleanUpHandleTest, EachKindOfValue) {
    for (const CleanupCase& c : kCleanupCases) {
        SCOPED_TRACE(c.name);
        HANDLE h = nullptr;
        HANDLE reuser = nullptr;  // an object that may have been given a dead value again
        switch (c.value) {
            case Value::Live:
                h = NewEvent();
                break;
            case Value::Null:
                break;
            case Value::Invalid:
                h = INVALID_HANDLE_VALUE;
                break;
            case Value::Stale:
                h = NewEvent();
                CloseHandle(h);
                break;
            case Value::Dead:
                h = NewEvent();
                ASSERT_TRUE(CloseHandleCleanupLater(h));
                ASSERT_TRUE(IsDeadHandle(h));
                // Windows may give the freed value to this new event. Clean-up must then strike
                // the table entry and leave the event open.
                reuser = NewEvent();
                break;
        }
        // Kept apart because CleanUpHandle may clear h, and the checks below still need the value.
        const HANDLE value = h;
        TraceCapture trace;
        SetLastError(0x4242);
        EXPECT_EQ(CleanUpHandle(&h), c.expected);
        if (!c.expected) {
            EXPECT_EQ(GetLastError(), c.lastError);
        }
        EXPECT_EQ(h, c.variableCleared ? nullptr : value);
        if (c.alsoTraced != nullptr) {
            EXPECT_TRUE(trace.Has(c.alsoTraced)) << trace.Dump();
        }
        if (c.value == Value::Live) {
            EXPECT_FALSE(IsLive(value)) << "closed";
            trace.Clear();
            // The first call cleared the variable, so repeating the clean-up does not close the
            // value twice.
            EXPECT_FALSE(CleanUpHandle(&h)) << "a second call finds NULL";
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
        }
        if (c.value == Value::Dead) {
            // The entry is used up by one clean-up. If it stayed, a later live handle with the
            // same value would be taken for dead and never closed.
            EXPECT_FALSE(IsDeadHandle(value)) << "slot freed";
            EXPECT_TRUE(IsLive(reuser)) << "an object holding the value again was not closed";
            CloseHandle(reuser);
        }
    }
    EXPECT_FALSE(CleanUpHandle(nullptr));
}

TEST(CloseHandleCleanupLaterTest, SecondCallOnTheSameValueIsRefused) {
    TraceCapture trace;
    HANDLE h = NewEvent();
    EXPECT_TRUE(CloseHandleCleanupLater(h));
    EXPECT_FALSE(IsLive(h));
    EXPECT_TRUE(trace.Has("added handle")) << trace.Dump();
    // The handle is closed already, so the refusal comes from the table entry and no second close
    // is tried.
    EXPECT_FALSE(CloseHandleCleanupLater(h));
    EXPECT_TRUE(trace.Has("is already in DeadHandles list at slot")) << trace.Dump();
    HANDLE copy = h;
    // Cleaning a copy frees the slot but leaves h itself intact for the checks that follow.
    EXPECT_FALSE(CleanUpHandle(&copy));
    EXPECT_FALSE(IsDeadHandle(h));
    EXPECT_FALSE(IsDeadHandle(nullptr));
}

TEST(CloseHandleCleanupLaterTest, FullTableClosesWithoutRemembering) {
    TraceCapture trace;
    // All made first: a closed value is handed out again by the next creation.
    std::vector<HANDLE> dead;
    for (ULONG i = 0; i < DEAD_HANDLE_SLOTS; i++) {
        dead.push_back(NewEvent());
    }
    HANDLE extra = NewEvent();
    for (HANDLE h : dead) {
        ASSERT_TRUE(CloseHandleCleanupLater(h));
    }
    // No assert means that every value found a slot, so the table was empty at the start. Tests
    // that leave entries behind would break this.
    EXPECT_FALSE(trace.Has("assert")) << trace.Dump();
    // Still TRUE, because the handle does get closed; only the record of it is lost, as the
    // IsDeadHandle check below shows.
    EXPECT_TRUE(CloseHandleCleanupLater(extra));
    EXPECT_TRUE(trace.Has("assert i != MAX_DEVICES")) << trace.Dump();
    EXPECT_FALSE(IsLive(extra));
    EXPECT_FALSE(IsDeadHandle(extra));
    // Takes every entry out again, so that later tests start with an empty table.
    for (HANDLE h : dead) {
        HANDLE copy = h;
        EXPECT_FALSE(CleanUpHandle(&copy));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    }
}

TEST(CloseHandleCleanupLaterTest, TwoThreadsCleaningCopiesNeitherBothSkipNorBothClose) {
    constexpr int kValues = 32;
    std::vector<HANDLE> values;
    for (int i = 0; i < kValues; i++) {
        values.push_back(NewEvent());
    }
    // Closing starts only after all events exist; otherwise a new event could receive a value that
    // is already in the table.
    for (HANDLE h : values) {
        ASSERT_TRUE(CloseHandleCleanupLater(h));
    }
    std::atomic<int> found{0};
    std::atomic<int> other{0};
    // Both threads clean their own copy of every value. The first to reach one strikes it from the
    // table and gets FALSE with ERROR_SUCCESS; the second finds no entry and its close attempt
    // fails.
    auto cleaner = [&] {
        for (HANDLE h : values) {
            HANDLE copy = h;
            if (!CleanUpHandle(&copy) && GetLastError() == ERROR_SUCCESS) {
                found++;
            } else {
                other++;
            }
        }
    };
    teskpx::test::SettleTraceSetUp();
    std::thread a(cleaner);
    std::thread b(cleaner);
    a.join();
    b.join();
    // 32 values cleaned by two threads make 64 calls: 32 must find an entry and 32 must not. A
    // lookup and removal that were not one step could let both threads count the same entry.
    EXPECT_EQ(found.load(), kValues) << "each dead value struck from the table exactly once";
    EXPECT_EQ(other.load(), kValues);
    for (HANDLE h : values) {
        EXPECT_FALSE(IsDeadHandle(h));
    }
}

// A thread that ends when its stop event is signalled, or one that never looks.
struct StopTarget {
    HANDLE stop;
    bool deaf;
    // Atomic, because the test thread polls it while the target sets it.
    std::atomic<bool> started{false};
};

DWORD WINAPI StopTargetThread(LPVOID p) {
    auto* t = static_cast<StopTarget*>(p);
    t->started = true;
    if (t->deaf) {
        for (;;) {
            Sleep(50);
        }
    }
    WaitForSingleObject(t->stop, INFINITE);
    // A code of its own, so a voluntary end can be told from a termination, for which the cases
    // expect 0.
    return 7;
}

TEST(StopNiceThreadTest, CooperativeDeafAndWithoutStopEvent) {
    struct Case {
        const char* name;
        bool deaf;
        bool withStopEvent;
        DWORD exitCode;
        bool terminated;
    };
    // Without a stop event the thread would be willing to end but cannot be asked, so it is
    // terminated just like the deaf one.
    const Case cases[] = {
        {"cooperative", false, true, 7, false},
        {"deaf", true, true, 0, true},
        {"no stop event", false, false, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HANDLE stop = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        StopTarget target{stop, c.deaf};
        HANDLE thread = CreateThread(nullptr, 0, StopTargetThread, &target, 0, nullptr);
        ASSERT_NE(thread, nullptr);
        // Makes sure the thread is running its own code, so that the stop meets the behaviour
        // under test and not a thread still starting up.
        while (!target.started) {
            Sleep(1);
        }
        TraceCapture trace;
        BOOL stopped;
        {
            // Only the deaf thread waits out the 60 s bound, in 60 ms; the others must
            // not be hurried into a termination by a slow machine.
            std::optional<FastTime> fast;
            if (c.deaf) {
                fast.emplace();
            }
            stopped = StopNiceThread(thread, c.withStopEvent ? stop : nullptr);
        }
        EXPECT_TRUE(stopped);
        // TerminateThread only starts the termination, so the exit code is final only after this
        // wait. The thread must also be gone before target leaves scope.
        EXPECT_EQ(WaitForSingleObject(thread, 30000), WAIT_OBJECT_0) << "the thread has ended";
        DWORD code = 0xDEAD;
        EXPECT_TRUE(GetExitCodeThread(thread, &code));
        EXPECT_EQ(code, c.exitCode);
        EXPECT_EQ(trace.Has("StopNiceThread called TerminateThread"), c.terminated) << trace.Dump();
        EXPECT_TRUE(trace.Has("StopNiceThread - Exit - 1.")) << trace.Dump();
        // StopNiceThread leaves ownership with the caller, who still has to close both handles.
        EXPECT_TRUE(IsLive(thread) && IsLive(stop)) << "neither handle is closed";
        CloseHandle(thread);
        CloseHandle(stop);
    }
}

}  // namespace
