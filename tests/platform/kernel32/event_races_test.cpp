// Events set while their waiters are just starting to wait: no wake-up is lost. Each
// round uses a new event, so that its first waits race with its first sets.
//
// A waiter that misses its wake-up stays blocked with the event set until its own time-out,
// then finds the signal on its last look. That is what the test looks for: a wait that
// returns only at its deadline. How long a released waiter takes to be scheduled says
// nothing on a loaded machine, so the other bounds only catch a wait that never ends.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sync_test_util.h"

namespace {

using k32test::Handle;
using Clock = std::chrono::steady_clock;

// How the waiters wait: on the event alone, on it and an event nobody sets (wait-any, the
// raced event second), or on it and an event that stays set (wait-all).
enum class Wait { Single, Any, All };

struct RaceCase {
    const char* what;
    BOOL manualReset;
    int waiters;
    Wait how;
};

// Named by what it is in listings and failures (not by its bytes).
void PrintTo(const RaceCase& c, std::ostream* out) { *out << c.what; }

class EventRaces : public ::testing::TestWithParam<RaceCase> {};

constexpr DWORD kWaitMs = 5000;              // each wait's bound
constexpr int kRoundEndMs = kWaitMs + 5000;  // by then every wait has returned, deadline or not

// Each round: a new event, the waiters start waiting on it, and it is set somewhere
// between before they look and after they block. A manual-reset event is set once and
// releases them all; an auto-reset one is set once per waiter, the next set only after
// one waiter was released, so that no signal is lost or handed out twice.
TEST_P(EventRaces, SetAsWaitersArriveWakesThem) {
    const RaceCase& c = GetParam();
    std::atomic<HANDLE> current{nullptr};
    std::atomic<int> round{0};
    std::atomic<int> released{0};    // this round's waits that took the signal
    std::atomic<int> done{0};        // this round's waits that returned
    std::atomic<int> notTaken{0};    // waits that did not (timed out, or another result)
    std::atomic<int> lateRound{-1};  // a round in which a wait took the signal only at its deadline
    std::atomic<bool> stop{false};
    Handle idle(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    Handle alwaysSet(CreateEventA(nullptr, TRUE, TRUE, nullptr));
    ASSERT_TRUE(idle && alwaysSet);
    // The wait on this round's event; true when it took the signal.
    auto waitOnce = [&](HANDLE event) {
        switch (c.how) {
            case Wait::Single:
                return WaitForSingleObject(event, kWaitMs) == WAIT_OBJECT_0;
            case Wait::Any: {
                const HANDLE both[2] = {idle.Get(), event};
                return WaitForMultipleObjects(2, both, FALSE, kWaitMs) == WAIT_OBJECT_0 + 1;
            }
            case Wait::All: {
                const HANDLE both[2] = {event, alwaysSet.Get()};
                return WaitForMultipleObjects(2, both, TRUE, kWaitMs) == WAIT_OBJECT_0;
            }
        }
        return false;
    };
    std::vector<std::thread> waiters;
    struct Joiner {  // also when an assertion leaves the test early
        std::atomic<bool>& stop;
        std::vector<std::thread>& threads;
        ~Joiner() {
            stop.store(true);
            for (auto& t : threads) t.join();
        }
    } joiner{stop, waiters};
    for (int w = 0; w < c.waiters; ++w) {
        waiters.emplace_back([&] {
            int seen = 0;
            while (!stop.load()) {
                if (round.load() == seen) {
                    std::this_thread::yield();
                    continue;
                }
                ++seen;
                const auto began = Clock::now();
                const bool took = waitOnce(current.load());
                const bool atDeadline = Clock::now() - began >= std::chrono::milliseconds(kWaitMs);
                if (took) {
                    if (atDeadline) lateRound.store(seen);
                    released.fetch_add(1);
                } else {
                    notTaken.fetch_add(1);
                }
                done.fetch_add(1);
            }
        });
    }
    std::mt19937 random(7);
    const auto end = Clock::now() + std::chrono::milliseconds(400);
    int rounds = 0;
    for (; rounds < 3000 && Clock::now() < end && notTaken.load() == 0 && lateRound.load() < 0; ++rounds) {
        Handle event(CreateEventA(nullptr, c.manualReset, FALSE, nullptr));
        ASSERT_TRUE(event);
        released.store(0);
        done.store(0);
        current.store(event.Get());
        round.fetch_add(1);
        const auto setAt = Clock::now() + std::chrono::microseconds(random() % 200);
        while (Clock::now() < setAt) {
        }
        const int sets = c.manualReset ? 1 : c.waiters;
        for (int k = 0; k < sets; ++k) {
            ASSERT_TRUE(SetEvent(event.Get()));
            if (c.manualReset) break;
            ASSERT_TRUE(
                k32test::Eventually([&] { return released.load() > k || notTaken.load() > 0; }, kRoundEndMs))
                << c.what << ": round " << rounds << ", set " << k << " released nobody, and no wait ended";
            if (notTaken.load() > 0) break;
            EXPECT_EQ(released.load(), k + 1) << c.what << ": round " << rounds << ", set " << k;
        }
        ASSERT_TRUE(k32test::Eventually([&] { return done.load() == c.waiters; }, kRoundEndMs))
            << c.what << ": round " << rounds << " never ended";
        EXPECT_EQ(released.load() + notTaken.load(), c.waiters) << c.what << ": round " << rounds;
    }
    EXPECT_EQ(notTaken.load(), 0)
        << c.what << ": a wait on a set event did not take it (timed out, or another result) in round "
        << rounds - 1;
    EXPECT_LT(lateRound.load(), 0) << c.what << ": a waiter slept through its wake-up in round "
                                   << lateRound.load() - 1 << " and found the signal only at its deadline";
    EXPECT_GT(rounds, 0);
}

const RaceCase kRaceCases[] = {
    {"auto-reset, one waiter", FALSE, 1, Wait::Single},
    {"auto-reset, three waiters", FALSE, 3, Wait::Single},
    {"manual-reset, one waiter", TRUE, 1, Wait::Single},
    {"manual-reset, three waiters", TRUE, 3, Wait::Single},
    {"auto-reset, three waiters on it or an unset event", FALSE, 3, Wait::Any},
    {"manual-reset, three waiters on it or an unset event", TRUE, 3, Wait::Any},
    {"auto-reset, three waiters on it and a set event", FALSE, 3, Wait::All},
    {"manual-reset, three waiters on it and a set event", TRUE, 3, Wait::All},
};

const char* WaitName(Wait how) {
    switch (how) {
        case Wait::Single:
            return "";
        case Wait::Any:
            return "Any";
        case Wait::All:
            return "All";
    }
    return "";
}

INSTANTIATE_TEST_SUITE_P(Table, EventRaces, ::testing::ValuesIn(kRaceCases),
                         [](const ::testing::TestParamInfo<RaceCase>& info) {
                             return std::string(info.param.manualReset ? "Manual" : "Auto") +
                                    std::to_string(info.param.waiters) + WaitName(info.param.how);
                         });

}  // namespace
