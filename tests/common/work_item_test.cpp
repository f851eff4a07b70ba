// Work-item queue: items run one at a time in order, the 64th pending item is dropped,
// flushes of queued and in-flight items, clean-up.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

#include "FifoMgr.h"
#include "PointixMain.h"
#include "SynchUtil.h"
#include "WndMgr.h"
#include "trace_capture.h"

namespace {

using teskpx::test::FastTime;
using teskpx::test::TraceCapture;

// Runs a real work-item thread on a list embedded in a tPointixMain block and checks which items
// ran, in what order and whether any overlapped. The queued routines report to a shared Recorder
// through g_recorder, with the context pointer serving as the item's id. Most ordering tests first
// park the thread in a blocking item, queue more work behind it, then open the gate and compare
// the recorded ids. The recorder and the trace capture must outlive the thread, so tear-down opens
// the gate and stops the thread before letting go of either.
constexpr DWORD kRealWaitMs = 30000;

// What the routines record; the context of each item is its id.
struct Recorder {
    // Guards order only; the two counters are atomic and are used without it.
    std::mutex mutex;
    std::vector<ULONG_PTR> order;
    std::atomic<int> running{0};
    std::atomic<int> maxRunning{0};
    // Manual reset: once set it stays open for later blocking items too, until a test resets it.
    HANDLE gate = CreateEventA(nullptr, TRUE, FALSE, nullptr);     // blocking items wait for it
    HANDLE started = CreateEventA(nullptr, TRUE, FALSE, nullptr);  // a blocking item has started
    // Auto reset, so several items that finish close together can merge into one signal. Waiters
    // therefore look at the size of order and use this event only to wake early.
    HANDLE done = CreateEventA(nullptr, FALSE, FALSE, nullptr);    // an item has finished
    ~Recorder() {
        CloseHandle(gate);
        CloseHandle(started);
        CloseHandle(done);
    }
};

// A routine receives a single pointer, which is already taken by the id, so the recorder has to be
// reached through a global.
Recorder* g_recorder = nullptr;

void Record(PVOID context) {
    int now = ++g_recorder->running;
    int seen = g_recorder->maxRunning.load();
    // Raises the maximum without losing a larger value from another thread: a failed exchange
    // reloads seen. With now at 2 and seen at 1 it stores 2; if another thread got 3 in first, 2 >
    // 3 ends the loop.
    while (now > seen && !g_recorder->maxRunning.compare_exchange_weak(seen, now)) {
    }
    {
        std::lock_guard<std::mutex> lock(g_recorder->mutex);
        g_recorder->order.push_back(reinterpret_cast<ULONG_PTR>(context));
    }
    --g_recorder->running;
}

DWORD WINAPI QuickItem(PVOID context) {
    Record(context);
    SetEvent(g_recorder->done);
    return 0;
}

// Signals its start before it blocks, so a test can be sure the item has left the FIFO. It is
// recorded only after the gate opens, so an empty order means it is still in flight.
DWORD WINAPI BlockingItem(PVOID context) {
    SetEvent(g_recorder->started);
    WaitForSingleObject(g_recorder->gate, INFINITE);
    Record(context);
    SetEvent(g_recorder->done);
    return 0;
}

// Ignores the gate, so opening it in tear-down would not end this item; the thread has to be
// terminated.
DWORD WINAPI NeverEndingItem(PVOID) {
    SetEvent(g_recorder->started);
    for (;;) {
        Sleep(50);
    }
}

PVOID Id(ULONG_PTR id) {
    return reinterpret_cast<PVOID>(id);
}

class WorkItemTest : public testing::Test {
protected:
    void SetUp() override {
        g_recorder = &recorder_;
        // Tracing is switched on before the work-item thread starts reading its settings.
        trace_.emplace();
        block_.lSize = sizeof(tPointixMain);  // the module's block is the position base
        ASSERT_TRUE(WndInitWorkItemList(&block_, List()));
        ASSERT_NE(List()->hThread, nullptr);
    }
    // The gate opens first so that a blocked item can return and the thread can stop by itself.
    // Tests that have already cleaned up leave hThread null and skip the second clean-up. The
    // capture and the recorder pointer go last because the thread uses both while it runs.
    void TearDown() override {
        SetEvent(recorder_.gate);
        if (List()->hThread != nullptr) {
            FastTime fast;
            WndCleanupWorkItemList(List());
        }
        trace_.reset();
        g_recorder = nullptr;
    }
    tWorkItemList* List() { return &block_.WorkItemList; }
    // When this returns, the item is in flight and the FIFO holds none of it, so queue counts that
    // follow are exact. The started event is manual reset, so a second use within one test needs a
    // ResetEvent first.
    void StartBlockingItem(ULONG_PTR id) {
        ASSERT_TRUE(WndQueueWorkItem(List(), BlockingItem, Id(id)));
        ASSERT_EQ(WaitForSingleObject(recorder_.started, kRealWaitMs), WAIT_OBJECT_0);
    }
    // Waits until `count` items have been recorded.
    std::vector<ULONG_PTR> WaitForRuns(size_t count) {
        // Up to 3000 waits of 10 ms, about 30 s. Running out of time is not reported here; the
        // short list that comes back fails the caller's comparison.
        for (int i = 0; i < 3000; i++) {
            {
                std::lock_guard<std::mutex> lock(recorder_.mutex);
                if (recorder_.order.size() >= count) {
                    break;
                }
            }
            WaitForSingleObject(recorder_.done, 10);
        }
        // Let a wrongly run extra item show up before the order is compared.
        Sleep(20);
        std::lock_guard<std::mutex> lock(recorder_.mutex);
        return recorder_.order;
    }

    Recorder recorder_;
    tPointixMain block_{};
    // Optional so that SetUp and TearDown decide when the capture begins and ends relative to the
    // thread.
    std::optional<TraceCapture> trace_;
};

TEST_F(WorkItemTest, ListLivesInItsBlock) {
    EXPECT_EQ(List()->pBase, &block_);
    EXPECT_EQ(List()->bRun, 1);
    EXPECT_EQ(List()->Fifo.ulFifoSize, 64u);
    // The FIFO stores its storage as a position counted from the start of the block, so the
    // expected offset is that of the list within the block plus that of the storage within the
    // list.
    EXPECT_EQ(POS_OFFSET(List()->Fifo.Storage), static_cast<ULONG>(offsetof(tPointixMain, WorkItemList) +
                                                                   offsetof(tWorkItemList, FifoStorage)));
}

TEST_F(WorkItemTest, RunsItemsOneAtATimeInOrder) {
    StartBlockingItem(0);
    for (ULONG_PTR id = 1; id <= 8; id++) {
        ASSERT_TRUE(WndQueueWorkItem(List(), QuickItem, Id(id)));
    }
    // The same item queued twice while the thread is busy runs twice.
    ASSERT_TRUE(WndQueueWorkItem(List(), QuickItem, Id(9)));
    ASSERT_TRUE(WndQueueWorkItem(List(), QuickItem, Id(9)));
    SetEvent(recorder_.gate);
    // Eleven runs: the blocking item, ids 1 to 8, and id 9 twice, since queueing does not merge
    // duplicates.
    EXPECT_EQ(WaitForRuns(11), (std::vector<ULONG_PTR>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9}));
    EXPECT_EQ(recorder_.maxRunning.load(), 1);
}

TEST_F(WorkItemTest, SixtyFourthPendingItemIsDropped) {
    TraceCapture& trace = *trace_;
    StartBlockingItem(1000);  // in flight, not in the FIFO
    for (ULONG_PTR id = 0; id < 63; id++) {
        ASSERT_TRUE(WndQueueWorkItem(List(), QuickItem, Id(id)));
    }
    EXPECT_FALSE(trace.Has("FifoAdd - Fifo is FULL.")) << trace.Dump();
    // A FIFO of size 64 holds 63 items. The 64th is dropped, yet the call still returns TRUE, so
    // only the trace and the missing run reveal the loss.
    EXPECT_TRUE(WndQueueWorkItem(List(), QuickItem, Id(63)));
    EXPECT_TRUE(trace.Has("FifoAdd - Fifo is FULL.")) << trace.Dump();
    SetEvent(recorder_.gate);
    std::vector<ULONG_PTR> expected{1000};
    for (ULONG_PTR id = 0; id < 63; id++) {
        expected.push_back(id);
    }
    EXPECT_EQ(WaitForRuns(64), expected);
}

TEST_F(WorkItemTest, NullRoutineIsRefused) {
    EXPECT_FALSE(WndQueueWorkItem(List(), nullptr, Id(1)));
    EXPECT_EQ(FifoGetCount(&List()->Fifo), 0);
}

// A copy has to match in both routine and context. Only copies still in the queue are counted and
// removed, and the survivors keep their order.
TEST_F(WorkItemTest, FlushRemovesQueuedCopiesAndKeepsTheOthersInOrder) {
    StartBlockingItem(0);
    const ULONG_PTR queued[] = {1, 99, 2, 99, 3, 99, 4};
    for (ULONG_PTR id : queued) {
        ASSERT_TRUE(WndQueueWorkItem(List(), QuickItem, Id(id)));
    }
    // Same routine, other context: not a copy.
    EXPECT_EQ(WndFlushWorkItem(List(), QuickItem, Id(99), nullptr), 3u);
    // Id 1 is queued, but with QuickItem, so the pair does not match and nothing is removed.
    EXPECT_EQ(WndFlushWorkItem(List(), BlockingItem, Id(1), nullptr), 0u);
    SetEvent(recorder_.gate);
    EXPECT_EQ(WaitForRuns(5), (std::vector<ULONG_PTR>{0, 1, 2, 3, 4}));
}

TEST_F(WorkItemTest, FlushOfAnItemInFlight) {
    struct Case {
        const char* name;
        bool stopEventSignalled;
        bool completedOnReturn;
        const char* traced;
    };
    const Case cases[] = {
        {"waits for completion", false, true, "Workitem to be flushed is in flight. Waiting for completion."},
        {"bails out on the stop event", true, false, "Stop Event signaled. Bailing out."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both events are manual reset and still set from the previous row; without the resets the
        // item would run straight through and never be caught in flight.
        ResetEvent(recorder_.gate);
        ResetEvent(recorder_.started);
        {
            std::lock_guard<std::mutex> lock(recorder_.mutex);
            recorder_.order.clear();
        }
        StartBlockingItem(7);
        HANDLE stop = CreateEventA(nullptr, TRUE, c.stopEventSignalled, nullptr);
        // While the flush waits, the gate is opened a little later; a flush that bails
        // out has the gate opened only after it returned.
        HANDLE opener = nullptr;
        if (c.completedOnReturn) {
            opener = CreateThread(
                nullptr, 0,
                [](LPVOID gate) -> DWORD {
                    Sleep(300);
                    // Opening the gate only after the delay above leaves the flush time to find
                    // the item in flight and start waiting.
                    SetEvent(static_cast<HANDLE>(gate));
                    return 0;
                },
                recorder_.gate, 0, nullptr);
        }
        TraceCapture& trace = *trace_;
        trace.Clear();
        // The result is 0 in both rows because an item in flight is no longer in the queue and is
        // not counted as removed.
        EXPECT_EQ(WndFlushWorkItem(List(), BlockingItem, Id(7), c.stopEventSignalled ? stop : nullptr), 0u);
        {
            std::lock_guard<std::mutex> lock(recorder_.mutex);
            EXPECT_EQ(!recorder_.order.empty(), c.completedOnReturn);
        }
        EXPECT_TRUE(trace.Has(c.traced)) << trace.Dump();
        if (opener != nullptr) {
            EXPECT_EQ(WaitForSingleObject(opener, kRealWaitMs), WAIT_OBJECT_0);
            CloseHandle(opener);
        } else {
            SetEvent(recorder_.gate);
        }
        // Lets the item finish in both rows, so that the next row does not reset the events under
        // a running item.
        EXPECT_EQ(WaitForRuns(1), (std::vector<ULONG_PTR>{7}));
        CloseHandle(stop);
    }
}

TEST_F(WorkItemTest, CleanupStopsTheThreadAndRefusesLaterWork) {
    ASSERT_TRUE(WndQueueWorkItem(List(), QuickItem, Id(1)));
    EXPECT_EQ(WaitForRuns(1), (std::vector<ULONG_PTR>{1}));
    HANDLE thread = nullptr;
    // Clean-up sets the list's thread handle to null, so a duplicate is needed to check afterwards
    // that the thread has really ended.
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), List()->hThread, GetCurrentProcess(), &thread, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    TraceCapture& trace = *trace_;
    trace.Clear();
    EXPECT_TRUE(WndCleanupWorkItemList(List()));
    EXPECT_FALSE(trace.Has("StopNiceThread called TerminateThread")) << trace.Dump();
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0) << "the thread has ended";
    EXPECT_EQ(List()->hThread, nullptr);
    EXPECT_EQ(List()->hEvent, nullptr);
    EXPECT_EQ(List()->hMutex, nullptr);
    EXPECT_EQ(List()->bRun, 0);
    // After clean-up the call still answers TRUE, but nothing enters the FIFO and nothing runs.
    EXPECT_TRUE(WndQueueWorkItem(List(), QuickItem, Id(2)));
    EXPECT_EQ(FifoGetCount(&List()->Fifo), 0);
    EXPECT_EQ(WndFlushWorkItem(List(), QuickItem, Id(2), nullptr), 0u);
    EXPECT_EQ(WaitForRuns(1), (std::vector<ULONG_PTR>{1}));
    CloseHandle(thread);
}

TEST_F(WorkItemTest, CleanupEndsARoutineThatNeverReturns) {
    ASSERT_TRUE(WndQueueWorkItem(List(), NeverEndingItem, nullptr));
    ASSERT_EQ(WaitForSingleObject(recorder_.started, kRealWaitMs), WAIT_OBJECT_0);
    TraceCapture& trace = *trace_;
    trace.Clear();
    {
        FastTime fast;  // the 60 s bound passes in 60 ms
        // Clean-up also succeeds when it has to terminate the thread; the trace line is what tells
        // the two endings apart.
        EXPECT_TRUE(WndCleanupWorkItemList(List()));
    }
    EXPECT_TRUE(trace.Has("StopNiceThread called TerminateThread")) << trace.Dump();
    EXPECT_EQ(List()->hThread, nullptr);
}

}  // namespace
