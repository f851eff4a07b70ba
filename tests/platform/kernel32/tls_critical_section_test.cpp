// Thread-local storage slots and critical sections.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <vector>

#include "sync_test_util.h"

namespace {

using k32test::Handle;

// Both threads use one slot index but see different pointers behind it: the second thread reads
// NULL although &mine is already stored here, and its own store of &theirs leaves &mine in place
// for this thread.
TEST(Tls, EachThreadHasItsOwnValueAndANewSlotStartsEmpty) {
    DWORD slot = TlsAlloc();
    ASSERT_NE(slot, TLS_OUT_OF_INDEXES);
    int mine = 1, theirs = 2;
    ASSERT_TRUE(TlsSetValue(slot, &mine));
    // Starts non-null, so the later NULL check can pass just when the thread has run and read
    // NULL.
    LPVOID seenThere = &mine;
    LPVOID setThere = nullptr;
    Handle thread(k32test::StartThread([&] {
        seenThere = TlsGetValue(slot);
        TlsSetValue(slot, &theirs);
        setThere = TlsGetValue(slot);
        return DWORD{0};
    }));
    // The thread writes to this test's locals by reference, so it has to end before they are
    // checked.
    WaitForSingleObject(thread.Get(), 5000);
    EXPECT_EQ(seenThere, nullptr);
    EXPECT_EQ(setThere, &theirs);
    // A leftover error is planted first, so ERROR_SUCCESS afterwards must come from TlsGetValue.
    // NULL can be a stored value, and the last error is what tells it from a failure.
    SetLastError(ERROR_INVALID_DATA);
    EXPECT_EQ(TlsGetValue(slot), &mine);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)) << "success clears the last error";

    ASSERT_TRUE(TlsFree(slot));
    DWORD again = TlsAlloc();
    ASSERT_NE(again, TLS_OUT_OF_INDEXES);
    EXPECT_EQ(TlsGetValue(again), nullptr) << "a reallocated slot reads NULL";
    TlsFree(again);
}

TEST(Tls, InvalidSlotsAreRefused) {
    DWORD slot = TlsAlloc();
    TlsFree(slot);
    SetLastError(0);
    EXPECT_FALSE(TlsFree(slot));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    SetLastError(0);
    // Far above any index TlsAlloc hands out, so the range check is tested and not the state of a
    // slot.
    EXPECT_FALSE(TlsSetValue(100000, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(CriticalSections, RecursiveAndExclusive) {
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    EnterCriticalSection(&section);
    // This second entry by the owner adds a level, so two leaves are needed below before another
    // thread could get in.
    EXPECT_TRUE(TryEnterCriticalSection(&section)) << "recursive for its owner";
    BOOL otherGot = TRUE;
    Handle other(k32test::StartThread([&] {
        otherGot = TryEnterCriticalSection(&section);
        return DWORD{0};
    }));
    WaitForSingleObject(other.Get(), 5000);
    EXPECT_FALSE(otherGot);
    LeaveCriticalSection(&section);
    LeaveCriticalSection(&section);

    // A plain long on purpose: increments that overlapped would get lost and leave the sum below 4
    // * 20000 = 80000.
    long counter = 0;
    std::vector<Handle> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back(k32test::StartThread([&] {
            for (int i = 0; i < 20000; ++i) {
                EnterCriticalSection(&section);
                ++counter;
                LeaveCriticalSection(&section);
            }
            return DWORD{0};
        }));
    }
    for (auto& thread : threads) ASSERT_EQ(WaitForSingleObject(thread.Get(), 30000), WAIT_OBJECT_0);
    EXPECT_EQ(counter, 80000);
    DeleteCriticalSection(&section);
}

}  // namespace
