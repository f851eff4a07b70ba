// Per-thread slots: lookup, least-recently-used takeover by the eleventh thread,
// and many threads tracing at once.
#include <atomic>
#include <set>
#include <thread>

#include "trace_test_util.h"

namespace teskpx::test {
namespace {

using TraceSlotTest = TraceTest;

// The id is passed in, so one thread can play the part of others. The lookup that expects null has
// to come before the claim, because later lookups of 4242 return the claimed slot.
TEST_F(TraceSlotTest, LookupWithoutClaimFindsOnlyKnownThreads) {
    EXPECT_EQ(TraceGetThreadSlot(4242, FALSE), nullptr);
    TraceThreadSlot* slot = TraceGetThreadSlot(4242, TRUE);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->dwThreadId, 4242u);
    EXPECT_EQ(TraceGetThreadSlot(4242, FALSE), slot);
    EXPECT_EQ(TraceGetThreadSlot(4242, TRUE), slot);
}

TEST_F(TraceSlotTest, EleventhThreadTakesTheLeastRecentlyUsedSlot) {
    struct Case {
        const char* name;
        std::vector<DWORD> touchedAfterFill;  // looked up again, in this order
        DWORD loser;
    };
    // The loser is the id whose last lookup is oldest. With 10 down to 1 touched after the fill,
    // 10 was used longest ago; with 5 left out, its only use is the fill itself.
    const Case cases[] = {
        {"untouched table loses the first", {}, 1},
        {"first touched again", {1}, 2},
        {"all but the fifth touched", {1, 2, 3, 4, 6, 7, 8, 9, 10}, 5},
        {"touched in reverse", {10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without the reset, id 11 from the previous case would still own a slot and no takeover
        // would happen.
        TraceResetState();
        for (DWORD id = 1; id <= TRACE_THREAD_SLOTS; ++id) {
            TraceThreadSlot* slot = TraceGetThreadSlot(id, TRUE);
            ASSERT_NE(slot, nullptr);
            // Gives the null check after the takeover something to prove: the old owner's name
            // must not pass to thread 11.
            slot->pszFunction = "Owner";
        }
        // Passing FALSE still has to refresh the order of use, or the first slot would lose in
        // every case.
        for (DWORD id : c.touchedAfterFill) TraceGetThreadSlot(id, FALSE);
        // Found by a plain scan: a lookup would count as a use.
        TraceThreadSlot* loserSlot = nullptr;
        for (TraceThreadSlot& slot : g_TraceThreadSlots)
            if (slot.dwThreadId == c.loser) loserSlot = &slot;
        ASSERT_NE(loserSlot, nullptr);
        TraceThreadSlot* taken = TraceGetThreadSlot(11, TRUE);
        EXPECT_EQ(taken, loserSlot);
        EXPECT_EQ(taken->dwThreadId, 11u);
        EXPECT_EQ(taken->pszFunction, nullptr);
        EXPECT_EQ(taken->dwNesting, 0u);
        EXPECT_EQ(TraceGetThreadSlot(c.loser, FALSE), nullptr);
    }
}

TEST_F(TraceSlotTest, ThreadThatLostItsSlotTracesWithoutFunctionName) {
    InitWithRouting(0x7);
    TraceSetFunction("MainThreadFn");
    // Ten other threads each claim a slot; this thread is then the least recently used.
    for (int i = 0; i < TRACE_THREAD_SLOTS; ++i) {
        // Joined at once, so the claims follow one another and all come after this thread's own.
        std::thread([] { TraceSetFunction("Other"); }).join();
    }
    m_debug.Clear();
    TracePrint(0x1, "line after losing the slot\n");
    ASSERT_EQ(m_debug.Lines().size(), 1u);
    // The text follows the head directly; a thread with a name would have it and " - " in between.
    EXPECT_EQ(m_debug.Lines()[0], Head() + "line after losing the slot\n");
}

// New threads (no more than there are slots) that claim at the same moment each get a
// slot of their own, and none loses the function name it has just set.
TEST_F(TraceSlotTest, SimultaneousFirstLinesOfNewThreadsKeepTheirNames) {
    InitWithRouting(0x4);
    for (int threads : {2, 3, 10}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        for (int round = 0; round < 200; ++round) {
            // The reset also undoes the routing, so it is set again before any worker starts.
            TraceResetState();
            InitWithRouting(0x4);
            m_debug.Clear();
            std::atomic<int> ready{0};
            std::atomic<bool> go{false};
            std::atomic<int> done{0};
            std::vector<std::thread> workers;
            std::vector<std::string> names;
            // Filled before the first worker starts, since growing the vector later could move
            // strings whose c_str() is in use.
            for (int t = 0; t < threads; ++t) names.push_back("Claimer" + std::to_string(t));
            for (int t = 0; t < threads; ++t) {
                workers.emplace_back([&, t] {
                    ready.fetch_add(1);
                    while (!go.load()) std::this_thread::yield();
                    TraceSetFunction(names[t].c_str());
                    TracePrint(0x1, "first line\n");
                    // The system may give an ended thread's id to a new one, and two claimers
                    // would then count as one owner.
                    done.fetch_add(1);
                    while (done.load() < threads) std::this_thread::yield();  // all alive until all claimed
                });
            }
            while (ready.load() < threads) std::this_thread::yield();
            go.store(true);
            while (done.load() < threads) std::this_thread::yield();
            std::set<DWORD> owners;
            for (const TraceThreadSlot& slot : g_TraceThreadSlots) {
                if (slot.dwThreadId != 0) {
                    EXPECT_TRUE(owners.insert(slot.dwThreadId).second) << "slot shared";
                }
            }
            // Joined ahead of the ASSERT lines, which leave the function on failure; destroying a
            // joinable std::thread ends the process.
            for (auto& worker : workers) worker.join();
            // Holds only if the main thread owns no slot after its own set-up.
            EXPECT_EQ(owners.size(), static_cast<size_t>(threads));
            std::vector<std::string> lines = m_debug.Lines();
            ASSERT_EQ(lines.size(), static_cast<size_t>(threads));
            int named = 0;
            for (const std::string& line : lines) {
                // Each match adds 1, so one lost name among ten threads gives 9.
                for (const std::string& name : names) named += line.find("> " + name + " - first line") != std::string::npos;
            }
            ASSERT_EQ(named, threads) << "round " << round;
        }
    }
}

TEST_F(TraceSlotTest, ManyThreadsTraceAtOnce) {
    InitWithRouting(0x4);
    // More threads than slots, so slots change hands while lines are being written. A worker can
    // lose its name between the two calls, which is why names go unchecked below.
    constexpr int kThreads = 16;
    constexpr int kLines = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                TraceSetFunction("Worker");
                TracePrint(0x1, "thread %d line %d\n", t, i);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    std::vector<std::string> lines = m_debug.Lines();
    EXPECT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    for (const std::string& line : lines) {
        // rfind from position 0 matches only at the start; together with the newline check it
        // shows lines that were mixed or cut.
        EXPECT_EQ(line.rfind("TESKPX <", 0), 0u) << line;
        EXPECT_EQ(line.back(), '\n');
    }
}

}  // namespace
}  // namespace teskpx::test
