// Critical regions: every outcome of CriticalRegionEnter with its result, last error
// and exit line, and leaving a mutex that is not held.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "SynchUtil.h"
#include "trace_capture.h"

namespace {

using teskpx::test::FastTime;
using teskpx::test::TraceCapture;

// The last error expected whenever the cancel event, not the mutex, decides the wait.
constexpr DWORD kErrorCancelled = 1223;
// Bounds the helper's own waits, which run outside any FastTime scope, so a stuck thread costs 30
// s instead of hanging the run.
constexpr DWORD kRealWaitMs = 30000;

// A thread that takes a mutex and then either ends at once (abandoning it) or holds
// it until told to let go.
class MutexHolder {
public:
    // Returns only once the thread owns the mutex, so the caller can start its own attempt at
    // once. Both events must exist before CreateThread, because Run may use them straight away,
    // and manual reset keeps a signal that comes before its wait.
    MutexHolder(HANDLE mutex, bool abandon) : mutex_(mutex), abandon_(abandon) {
        held_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        release_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        thread_ = CreateThread(nullptr, 0, &MutexHolder::Run, this, 0, nullptr);
        EXPECT_EQ(WaitForSingleObject(held_, kRealWaitMs), WAIT_OBJECT_0);
        // Windows marks a mutex abandoned only when its owner ends without releasing it. Going on
        // after held_ alone could meet a thread that is still alive, and thus a mutex that is
        // merely held.
        if (abandon_) {
            EXPECT_EQ(WaitForSingleObject(thread_, kRealWaitMs), WAIT_OBJECT_0);
        }
    }
    // Lets a holding thread release the mutex, then joins it before closing anything, since Run
    // still reads this object and its handles. After an abandoning thread the signal has no
    // listener and the wait returns at once.
    ~MutexHolder() {
        SetEvent(release_);
        WaitForSingleObject(thread_, kRealWaitMs);
        CloseHandle(thread_);
        CloseHandle(held_);
        CloseHandle(release_);
    }
    // The thread keeps the address of this object, and a copy would close the same handles twice.
    MutexHolder(const MutexHolder&) = delete;
    MutexHolder& operator=(const MutexHolder&) = delete;

private:
    static DWORD WINAPI Run(LPVOID p) {
        auto* self = static_cast<MutexHolder*>(p);
        WaitForSingleObject(self->mutex_, INFINITE);
        // Signalled after the mutex wait has returned, so held_ means that this thread is the
        // owner.
        SetEvent(self->held_);
        // An abandoning thread skips ReleaseMutex on purpose; ending while it is the owner is what
        // makes the next wait report abandonment.
        if (!self->abandon_) {
            WaitForSingleObject(self->release_, INFINITE);
            ReleaseMutex(self->mutex_);
        }
        return 0;
    }
    HANDLE mutex_;
    bool abandon_;
    HANDLE held_ = nullptr;
    HANDLE release_ = nullptr;
    HANDLE thread_ = nullptr;
};

// The state of the mutex and the cancel event just before the call under test.
enum class Setup { NullMutex, Free, HeldByMe, Abandoned, HeldElsewhere, CancelSignalled, ClosedHandle };

struct EnterCase {
    const char* name;
    Setup setup;
    bool withCancelEvent;
    BOOL expected;
    // Empty when the row makes no claim about the last error, as in the successful rows and the
    // timeout.
    std::optional<DWORD> lastError;
    const char* exitStatus;  // nullptr: no exit line
    const char* alsoTraced;  // nullptr: nothing more
};

// The dwStatus values read as if the cancel event were object 0 and the mutex object 1, even in
// rows without an event. So 0x1 is the mutex taken, 0x81 is WAIT_ABANDONED (0x80) plus 1, and 0x0
// is the event. 0x102 is WAIT_TIMEOUT and 0xFFFFFFFF is WAIT_FAILED.
const EnterCase kEnterCases[] = {
    {"NULL mutex", Setup::NullMutex, false, FALSE, ERROR_INVALID_HANDLE, nullptr,
     "CriticalRegionEnter - hMutex is NULL."},
    {"free mutex", Setup::Free, false, TRUE, std::nullopt, "bStatus:1 - dwStatus:0x1.", nullptr},
    {"free mutex, cancel event not signalled", Setup::Free, true, TRUE, std::nullopt,
     "bStatus:1 - dwStatus:0x1.", nullptr},
    {"recursion", Setup::HeldByMe, false, TRUE, std::nullopt, "bStatus:1 - dwStatus:0x1.", nullptr},
    {"abandoned", Setup::Abandoned, false, TRUE, std::nullopt, "bStatus:1 - dwStatus:0x81.", nullptr},
    {"abandoned, with cancel event", Setup::Abandoned, true, TRUE, std::nullopt, "bStatus:1 - dwStatus:0x81.",
     nullptr},
    {"held elsewhere past 10 s", Setup::HeldElsewhere, false, FALSE, std::nullopt,
     "bStatus:0 - dwStatus:0x102.", "Failed to enter critical region"},
    {"cancel event already signalled", Setup::CancelSignalled, true, FALSE, kErrorCancelled,
     "bStatus:0 - dwStatus:0x0.", "Cancel event fired. Mutex not held."},
    {"closed handle", Setup::ClosedHandle, false, FALSE, ERROR_INVALID_HANDLE,
     "bStatus:0 - dwStatus:0xFFFFFFFF.", "WaitForSingleObject failed last error: 0x6."},
};

TEST(CriticalRegionTest, EachWaitOutcome) {
    for (const EnterCase& c : kEnterCases) {
        SCOPED_TRACE(c.name);
        HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
        HANDLE cancel = c.withCancelEvent ? CreateEventA(nullptr, TRUE, FALSE, nullptr) : nullptr;
        // Optional, because only the abandoned and held-elsewhere rows need a second thread.
        std::optional<MutexHolder> holder;
        HANDLE used = mutex;
        switch (c.setup) {
            case Setup::NullMutex:
                used = nullptr;
                break;
            case Setup::Free:
                break;
            case Setup::HeldByMe:
                // The owner of a Win32 mutex may take it again, but each entry then needs its own
                // release; this one is counted in held below.
                ASSERT_TRUE(CriticalRegionEnter(mutex, nullptr));
                break;
            case Setup::Abandoned:
                holder.emplace(mutex, true);
                break;
            case Setup::HeldElsewhere:
                holder.emplace(mutex, false);
                break;
            case Setup::CancelSignalled:
                SetEvent(cancel);
                break;
            case Setup::ClosedHandle:
                // A separate mutex is closed here, so that the original stays usable for the
                // ownership checks at the end.
                used = CreateMutexA(nullptr, FALSE, nullptr);
                CloseHandle(used);
                break;
        }

        TraceCapture trace;
        // A marker that no row expects, so a matching last error must have been set during the
        // call.
        SetLastError(0x4242);
        BOOL entered;
        {
            // Covers only the call, so the 10 s timeout of the held-elsewhere row passes quickly
            // while the holder's own waits keep real time.
            FastTime fast;
            entered = CriticalRegionEnter(used, cancel);
        }
        // Read before the checks, whose own work could replace it.
        DWORD lastError = GetLastError();
        EXPECT_EQ(entered, c.expected);
        if (c.lastError) {
            EXPECT_EQ(lastError, *c.lastError);
        }
        const std::string exitLine = "CriticalRegionEnter - Exit - ";
        if (c.exitStatus != nullptr) {
            EXPECT_TRUE(trace.Has(exitLine + c.exitStatus)) << trace.Dump();
        } else {
            // Looks for the bare prefix, so an exit line with any status at all would fail the
            // NULL row.
            EXPECT_FALSE(trace.Has(exitLine)) << trace.Dump();
        }
        if (c.alsoTraced != nullptr) {
            EXPECT_TRUE(trace.Has(c.alsoTraced)) << trace.Dump();
        }

        // The mutex is held exactly as many times as it was entered.
        int held = (entered ? 1 : 0) + (c.setup == Setup::HeldByMe ? 1 : 0);
        // For recursion held is 1 + 1 = 2, for a free or abandoned mutex 1, and for a failed entry
        // 0.
        for (int i = 0; i < held; i++) {
            EXPECT_TRUE(CriticalRegionLeave(mutex)) << "leave " << i + 1;
        }
        // ReleaseMutex fails for a thread that is not the owner, so success here would reveal an
        // entry that was never reported. It also fails while the helper thread is the owner.
        EXPECT_FALSE(ReleaseMutex(mutex)) << "held more often than entered";
        // Must come before the mutex is closed, because a holding thread still has to release it
        // through this handle.
        holder.reset();
        CloseHandle(mutex);
        if (cancel != nullptr) {
            CloseHandle(cancel);
        }
    }
}

TEST(CriticalRegionTest, CancelEventWinsOverAFreeMutex) {
    HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
    // Created already signalled, so both objects are ready and the result shows which one takes
    // precedence.
    HANDLE cancel = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    EXPECT_FALSE(CriticalRegionEnter(mutex, cancel));
    EXPECT_EQ(GetLastError(), kErrorCancelled);
    EXPECT_FALSE(ReleaseMutex(mutex)) << "the mutex was not taken";
    CloseHandle(cancel);
    CloseHandle(mutex);
}

TEST(CriticalRegionTest, LeavingAMutexNotHeldFails) {
    TraceCapture trace;
    HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
    EXPECT_FALSE(CriticalRegionLeave(mutex));
    EXPECT_TRUE(trace.Has("assert bStatus")) << trace.Dump();
    // 288 is ERROR_NOT_OWNER, the code that ReleaseMutex gives a thread that does not hold the
    // mutex.
    EXPECT_TRUE(trace.Has("CriticalRegionLeave - Exit Status 0 (288).")) << trace.Dump();
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));

    // Drops the lines of the first call, so the next match can only come from the NULL handle.
    trace.Clear();
    EXPECT_FALSE(CriticalRegionLeave(nullptr));
    EXPECT_TRUE(trace.Has("assert hMutex != NULL")) << trace.Dump();
    CloseHandle(mutex);
}

}  // namespace
