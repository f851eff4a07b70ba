// Bounded FIFO: capacity with one place always empty, wrap-around, empty gets and
// adds without a mutex.
#include <gtest/gtest.h>

#include <vector>

#include "FifoMgr.h"
#include "area.h"
#include "trace_capture.h"

namespace {

using teskpx::test::TestArea;
using teskpx::test::TraceCapture;

// Sixteen bytes, so 1024 bytes of storage make 64 places. Add stores the complement of ullA in
// ullB, which lets a reader notice a partly copied element.
struct Element {
    ULONGLONG ullA;
    ULONGLONG ullB;
};

class FifoTest : public testing::Test {
protected:
    void SetUp() override {
        mutex_ = CreateMutexA(nullptr, FALSE, nullptr);
        ASSERT_NE(mutex_, nullptr);
    }
    void TearDown() override { CloseHandle(mutex_); }
    // The FIFO header lies at offset 16, behind the area header, and the storage at 64.
    // storageSize may be at most 1024, the room that area_ leaves for it.
    void Init(ULONG storageSize) {
        FifoInit(area_.Base(), Fifo(), area_.At(64), storageSize, sizeof(Element));
    }
    tFifo* Fifo() { return reinterpret_cast<tFifo*>(area_.At(16)); }
    // Passes on the result of FifoAdd: the count including the new element, or -1 if nothing was
    // stored.
    LONG Add(ULONGLONG value) {
        Element e{value, ~value};
        return FifoAdd(area_.Base(), Fifo(), &e, mutex_);
    }

    TestArea area_{64 + 1024};
    HANDLE mutex_ = nullptr;
};

TEST_F(FifoTest, HoldsOneLessThanItsPlaces) {
    TraceCapture trace;
    Init(1024);
    EXPECT_TRUE(trace.Has("FifoInit - Storage 1024. Elements 16 -> FifoSize 64 Elements.")) << trace.Dump();
    EXPECT_EQ(Fifo()->ulFifoSize, 64u);
    // 1024 / 16 gives 64 places but only 63 can be filled, and the i-th add returns i.
    for (LONG i = 1; i <= 63; i++) {
        ASSERT_EQ(Add(static_cast<ULONGLONG>(i)), i);
    }
    trace.Clear();
    EXPECT_EQ(Add(64), -1);
    EXPECT_TRUE(trace.Has("FifoAdd - Fifo is FULL.")) << trace.Dump();
    EXPECT_EQ(FifoGetCount(Fifo()), 63);
    Element e{};
    // A get returns the count from before it took the element, so 63 here, and hands out the
    // oldest element first.
    EXPECT_EQ(FifoGet(area_.Base(), Fifo(), &e, mutex_), 63);
    EXPECT_EQ(e.ullA, 1u);
}

TEST_F(FifoTest, WrapsAroundKeepingOrderAndCount) {
    Init(5 * sizeof(Element));  // five places, room for four
    ULONGLONG next = 0;
    ULONGLONG expected = 0;
    bool wrapped = false;
    for (int round = 0; round < 7; round++) {
        // Three in, two out: the indexes wrap while the count grows to the limit.
        for (int i = 0; i < 3; i++) {
            // The count goes 0, 3, 1 in the first round and 1, 4, 2 in the second, then 2, 4, 2 in
            // each later one. That makes 16 adds and 14 gets, with two elements left over.
            if (FifoGetCount(Fifo()) < 4) {
                ASSERT_GT(Add(next++), 0);
            }
        }
        for (int i = 0; i < 2; i++) {
            LONG before = FifoGetCount(Fifo());
            Element e{};
            ASSERT_EQ(FifoGet(area_.Base(), Fifo(), &e, mutex_), before);
            EXPECT_EQ(e.ullA, expected);
            EXPECT_EQ(e.ullB, ~expected);
            expected++;
            // The write index is below the read index only after it has passed the end of the
            // storage, so this proves that the wrap really took place.
            wrapped = wrapped || Fifo()->ulIn < Fifo()->ulOut;
        }
    }
    EXPECT_TRUE(wrapped);
    EXPECT_EQ(FifoGetCount(Fifo()), static_cast<LONG>(next - expected));
    while (FifoGetCount(Fifo()) > 0) {
        Element e{};
        // A get accepts a NULL mutex, unlike an add. The loop relies on it, because a refused get
        // would leave the count above zero for ever.
        FifoGet(area_.Base(), Fifo(), &e, nullptr);
        EXPECT_EQ(e.ullA, expected++);
    }
    EXPECT_EQ(expected, next);
}

TEST_F(FifoTest, GetFromEmptyLeavesTheDestination) {
    Init(1024);
    Element e{0x1111, 0x2222};
    // The count before the get was 0, so 0 tells the caller that e was not written.
    EXPECT_EQ(FifoGet(area_.Base(), Fifo(), &e, mutex_), 0);
    EXPECT_EQ(e.ullA, 0x1111u);
    EXPECT_EQ(e.ullB, 0x2222u);
}

TEST_F(FifoTest, AddWithoutMutexStoresNothing) {
    TraceCapture trace;
    Init(1024);
    Element e{1, 2};
    // The storage is empty and valid, so the missing mutex is the only reason for the refusal.
    EXPECT_EQ(FifoAdd(area_.Base(), Fifo(), &e, nullptr), -1);
    EXPECT_TRUE(trace.Has("FifoAdd - NULL mutex handle!")) << trace.Dump();
    EXPECT_EQ(FifoGetCount(Fifo()), 0);
}

TEST_F(FifoTest, FifoWithoutPlacesRefusesEverything) {
    // 15 / 16 rounds down to no places at all. A zero element size must end in the same state,
    // without a division by zero.
    Init(sizeof(Element) - 1);
    EXPECT_EQ(Fifo()->ulFifoSize, 0u);
    EXPECT_EQ(Add(1), -1);
    FifoInit(area_.Base(), Fifo(), area_.At(64), 1024, 0);  // zero-size elements
    EXPECT_EQ(Fifo()->ulFifoSize, 0u);
    EXPECT_EQ(Add(1), -1);
    Element e{};
    EXPECT_EQ(FifoGet(area_.Base(), Fifo(), &e, mutex_), 0);
}

TEST_F(FifoTest, AddAndGetFailWhenTheMutexIsHeldElsewhere) {
    Init(1024);
    ASSERT_EQ(Add(7), 1);
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    struct Ctx {
        HANDLE mutex;
        HANDLE release;
        HANDLE held;
    } ctx{mutex_, release, CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    // The owner has to be another thread, since this one could simply enter its own mutex again.
    HANDLE holder = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            auto* c = static_cast<Ctx*>(p);
            WaitForSingleObject(c->mutex, INFINITE);
            SetEvent(c->held);
            WaitForSingleObject(c->release, INFINITE);
            ReleaseMutex(c->mutex);
            return 0;
        },
        &ctx, 0, nullptr);
    // Without this wait the calls below could get the mutex before the holder does.
    ASSERT_EQ(WaitForSingleObject(ctx.held, 5000), WAIT_OBJECT_0);
    Element e{0x55, 0x66};
    {
        teskpx::test::FastTime fast;  // the 10 s region bound passes in 10 ms
        EXPECT_EQ(Add(8), -1);
        // One element is stored, yet the result is 0, so a caller cannot tell a failed lock from
        // an empty FIFO by the return value.
        EXPECT_EQ(FifoGet(area_.Base(), Fifo(), &e, mutex_), 0) << "an unguarded get is reported as empty";
    }
    EXPECT_EQ(e.ullA, 0x55u);
    SetEvent(release);
    // In real time again: the holder still uses ctx, which must outlive it.
    EXPECT_EQ(WaitForSingleObject(holder, 30000), WAIT_OBJECT_0);
    // Still the single element added at the start: the failed add stored nothing and the failed
    // get removed nothing.
    EXPECT_EQ(FifoGetCount(Fifo()), 1);
    for (HANDLE h : {holder, release, ctx.held}) {
        CloseHandle(h);
    }
}

}  // namespace
