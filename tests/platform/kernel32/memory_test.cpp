// The process heap and the Interlocked family.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <vector>

#include "sync_test_util.h"

namespace {

using k32test::Handle;

// Checks the process heap and the Interlocked calls by their return values, the contents they
// leave and the last error. The heap tests borrow the heap from GetProcessHeap and give back each
// block they get from it. The Interlocked tests first fix the single-threaded results, where some
// calls return the old value and others the new one, then run such calls from four threads and
// compare the totals.
TEST(Heap, ZeroedAllocationSizeAndGrowth) {
    HANDLE heap = GetProcessHeap();
    ASSERT_NE(heap, nullptr);
    auto* block = static_cast<unsigned char*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 100));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(block[i], 0) << i;
    EXPECT_EQ(HeapSize(heap, 0, block), 100u);
    std::memset(block, 0xAB, 100);
    // The block may move, so the old pointer is replaced by the result. Here HEAP_ZERO_MEMORY
    // concerns only the added part: bytes 0 to 99 keep 0xAB, bytes 100 to 299 read as 0.
    block = static_cast<unsigned char*>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, block, 300));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(HeapSize(heap, 0, block), 300u);
    EXPECT_EQ(block[99], 0xAB) << "contents kept";
    EXPECT_EQ(block[100], 0) << "growth zeroed";
    EXPECT_EQ(block[299], 0);
    EXPECT_TRUE(HeapFree(heap, 0, block));
    EXPECT_TRUE(HeapFree(heap, 0, nullptr));
    void* empty = HeapAlloc(heap, 0, 0);
    EXPECT_NE(empty, nullptr) << "a zero-byte block is a block";
    EXPECT_TRUE(HeapFree(heap, 0, empty));
}

TEST(Heap, ErrorsAreReported) {
#ifndef _WIN32
    // A handle that names no heap: ours refuses it; Windows takes a heap handle for the
    // heap's own address and faults.
    Handle event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    SetLastError(0);
    EXPECT_EQ(HeapAlloc(event.Get(), 0, 16), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
#endif
    SetLastError(0);
    // The size is the largest SIZE_T less 8, so adding a header of 9 bytes or more would wrap
    // round to a tiny number. The call must fail rather than hand out a short block.
    EXPECT_EQ(HeapAlloc(GetProcessHeap(), 0, ~SIZE_T{0} - 8), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
}

TEST(Interlocked, ReturnValuesOfEachOperation) {
    LONG value = 5;
    // Increment and Decrement return the new value, Exchange and ExchangeAdd the old one: 5
    // becomes 6, then 5 again, then 9 (returning 5), then 12 (returning 9).
    EXPECT_EQ(InterlockedIncrement(&value), 6);
    EXPECT_EQ(InterlockedDecrement(&value), 5);
    EXPECT_EQ(InterlockedExchange(&value, 9), 5);
    EXPECT_EQ(InterlockedExchangeAdd(&value, 3), 9);
    EXPECT_EQ(value, 12);
    EXPECT_EQ(InterlockedCompareExchange(&value, 1, 7), 12) << "no match: unchanged";
    EXPECT_EQ(value, 12);
    EXPECT_EQ(InterlockedCompareExchange(&value, 1, 12), 12);
    EXPECT_EQ(value, 1);
    // Or and And return the value from before: 1 | 6 stores 7 and returns 1, then 7 & 3 stores 3
    // and returns 7.
    EXPECT_EQ(InterlockedOr(&value, 6), 1);
    EXPECT_EQ(InterlockedAnd(&value, 3), 7);
    EXPECT_EQ(value, 3);
    LONG top = 0x7FFFFFFF;
    EXPECT_EQ(InterlockedIncrement(&top), LONG(0x80000000u)) << "wraps";

    // 2 to the power 40 does not fit in 32 bits, so a 64-bit call that cut its operand to a LONG
    // would show here.
    LONG64 wide = LONG64{1} << 40;
    EXPECT_EQ(InterlockedIncrement64(&wide), (LONG64{1} << 40) + 1);
    EXPECT_EQ(InterlockedDecrement64(&wide), LONG64{1} << 40);
    EXPECT_EQ(InterlockedExchangeAdd64(&wide, 2), LONG64{1} << 40);
    EXPECT_EQ(InterlockedExchange64(&wide, -1), (LONG64{1} << 40) + 2);
    EXPECT_EQ(InterlockedCompareExchange64(&wide, 4, -1), -1);
    EXPECT_EQ(wide, 4);

    int a = 0, b = 0;
    PVOID pointer = &a;
    EXPECT_EQ(InterlockedExchangePointer(&pointer, &b), &a);
    // The new value comes before the expected one. The pointer holds &b while &a is expected, so
    // nothing is stored; the next call expects &b and swaps &a in.
    EXPECT_EQ(InterlockedCompareExchangePointer(&pointer, &a, &a), &b) << "no match";
    EXPECT_EQ(InterlockedCompareExchangePointer(&pointer, &a, &b), &b);
    EXPECT_EQ(pointer, &a);
}

TEST(Interlocked, IncrementsFromManyThreadsAreNotLost) {
    LONG counter = 0;
    LONG64 wide = 0;
    std::vector<Handle> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back(k32test::StartThread([&] {
            for (int i = 0; i < 20000; ++i) {
                InterlockedIncrement(&counter);
                InterlockedExchangeAdd64(&wide, 2);
            }
            return DWORD{0};
        }));
    }
    // The totals are read as plain variables, which needs the threads to have ended first. 4
    // threads of 20000 rounds give 80000, and steps of 2 give 160000.
    for (auto& thread : threads) ASSERT_EQ(WaitForSingleObject(thread.Get(), 30000), WAIT_OBJECT_0);
    EXPECT_EQ(counter, 80000);
    EXPECT_EQ(wide, 160000);
}

}  // namespace
