// Handle values, reuse of freed values, stale closes and reference counting.
#include <gtest/gtest.h>
#include <windows.h>

#include <vector>

#include "sync_test_util.h"

namespace {

using k32test::Handle;

// Creates, duplicates and closes unnamed events and mutexes to check which values come out and
// which object each value reaches. The object is observed through waits: a set event answers at
// once and an unset one times out, so a handle that reaches the wrong object shows up. Several
// tests depend on order, because a closed value stays free just until the next create can take it.
// The last test repeats create, wait and close on four threads at once.
TEST(Handles, ValuesAreMultiplesOfFourAndNeverTheInvalidValue) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(INVALID_HANDLE_VALUE), ~uintptr_t{0}) << "all ones";
    HANDLE handles[8];
    // All eight stay open until the loop ends, so eight different values are checked and not one
    // value reused.
    for (HANDLE& handle : handles) {
        handle = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        ASSERT_NE(handle, nullptr);
        EXPECT_NE(handle, INVALID_HANDLE_VALUE);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(handle) % 4, 0u);
    }
    for (HANDLE handle : handles) EXPECT_TRUE(CloseHandle(handle));
}

TEST(Handles, FreedValueIsReusedSoAStaleCopyReachesTheNewObject) {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(CloseHandle(event));
    HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
    // Nothing is created between the close and this create, so the freed value is the one expected
    // back. The rest of the test needs both variables to hold the same value.
    ASSERT_EQ(mutex, event) << "the lowest free value is reused";
    // The stale event handle now names a mutex: event calls refuse it.
    SetLastError(0);
    EXPECT_FALSE(SetEvent(event));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // One close is enough: event and mutex are the same value by now.
    EXPECT_TRUE(CloseHandle(mutex));
}

TEST(Handles, CloseOfWhatIsNotAnOpenHandleFails) {
    // No handle is created after this close, so the value is still free when the loop tries it.
    HANDLE closed = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_TRUE(CloseHandle(closed));
    const struct {
        const char* what;
        HANDLE handle;
    } cases[] = {
        {"closed", closed},
        {"null", nullptr},
        {"not a multiple of 4", reinterpret_cast<HANDLE>(uintptr_t{0x102})},
        {"never handed out", reinterpret_cast<HANDLE>(uintptr_t{0x3FFFF0})},
        {"beyond any table", reinterpret_cast<HANDLE>(uintptr_t{0x7FFFFFFF0000})},
    };
    for (const auto& c : cases) {
        // Cleared for each row, so the code from the row before cannot pass for this one's.
        SetLastError(0);
        EXPECT_FALSE(CloseHandle(c.handle)) << c.what;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE)) << c.what;
    }
}

TEST(Handles, PseudoHandlesCloseHarmlessly) {
    EXPECT_TRUE(CloseHandle(GetCurrentProcess()));
    EXPECT_TRUE(CloseHandle(GetCurrentThread()));
    // Waiting on the thread after the close shows that its pseudo handle still works. A timeout is
    // the right answer for a running thread; a handle that no longer worked would give a failure
    // instead.
    EXPECT_EQ(WaitForSingleObject(GetCurrentThread(), 0), WAIT_TIMEOUT) << "the calling thread has not ended";
}

TEST(Handles, ObjectLivesWhileAnyHandleToItIsOpen) {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE duplicate = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &duplicate, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    // The source is still open at this point, so its value cannot be given out again.
    EXPECT_NE(duplicate, event);
    ASSERT_TRUE(CloseHandle(event));
    // The event was created unset. Setting it and then waiting on it through the duplicate shows
    // that the object outlived its first handle.
    EXPECT_TRUE(SetEvent(duplicate));
    EXPECT_EQ(WaitForSingleObject(duplicate, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(duplicate));
}

TEST(Handles, DuplicateWithCloseSourceMovesTheHandle) {
    // Created set, so the wait below succeeds just when the moved handle reaches this event.
    HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    HANDLE moved = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &moved, 0, FALSE,
                                DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE));
    EXPECT_EQ(WaitForSingleObject(moved, 0), WAIT_OBJECT_0);
    // The source's value may come back for the copy (its slot was freed first).
    if (moved != event) {
        // Skipped when the values match, because this close would then succeed and take the moved
        // handle with it.
        EXPECT_FALSE(CloseHandle(event)) << "the source was closed";
    }
    EXPECT_TRUE(CloseHandle(moved));
    EXPECT_FALSE(CloseHandle(moved));
}

TEST(Handles, ConcurrentCreateUseAndCloseKeepEachHandleToItsObject) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    std::vector<Handle> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread answers with the step that went wrong, 1 to 4, or 0. The returns are spelled
        // DWORD{...} so that the lambda has a single return type.
        threads.emplace_back(k32test::StartThread([] {
            for (int i = 0; i < kRounds; ++i) {
                HANDLE set = CreateEventA(nullptr, TRUE, TRUE, nullptr);
                HANDLE unset = CreateEventA(nullptr, TRUE, FALSE, nullptr);
                if (!set || !unset) return DWORD{1};
                // Each handle reaches its own object, whatever the other threads reuse.
                if (WaitForSingleObject(set, 0) != WAIT_OBJECT_0) return DWORD{2};
                // The two events differ in state, so a value that led to another thread's event of
                // the other kind would give the opposite answer here or above.
                if (WaitForSingleObject(unset, 0) != WAIT_TIMEOUT) return DWORD{3};
                if (!CloseHandle(set) || !CloseHandle(unset)) return DWORD{4};
            }
            return DWORD{0};
        }));
    }
    for (auto& thread : threads) {
        // Stops the test on a timeout, since a thread that is still running has no final exit code
        // to read.
        ASSERT_EQ(WaitForSingleObject(thread.Get(), 60000), WAIT_OBJECT_0);
        // 99 is none of the threads' codes, so a failed GetExitCodeThread cannot look like
        // success.
        DWORD code = 99;
        GetExitCodeThread(thread.Get(), &code);
        EXPECT_EQ(code, 0u);
    }
}

}  // namespace
