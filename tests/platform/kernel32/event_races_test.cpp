// Events set while their waiters are just starting to wait: no wake-up is lost. A fresh
// event is set and taken without a fence until a waiter first has to wait for it, so
// each round uses a new event.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "sync_test_util.h"

namespace {

using k32test::Handle;

struct RaceCase {
    const char* what;
    BOOL manualReset;
    int waiters;
};

class EventRaces : public ::testing::TestWithParam<RaceCase> {};

constexpr DWORD kWaitMs = 4000;  // each wait's bound
constexpr int kPromptMs = 1500;  // a released waiter has returned by then

// Each round: a new event, the waiters start waiting on it, and it is set somewhere
// between before they look and after they block. A manual-reset event is set once and
// releases them all; an auto-reset one is set once per waiter, the next set only after
// one waiter was released, so that no signal is lost or handed out twice.
TEST_P(EventRaces, SetAsWaitersArriveWakesThem) {
    const RaceCase& c = GetParam();
    std::atomic<HANDLE> current{nullptr};
    std::atomic<int> round{0};
    std::atomic<int> woken{0};
    std::atomic<int> done{0};
    std::atomic<int> failures{0};
    std::atomic<bool> stop{false};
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
                if (WaitForSingleObject(current.load(), kWaitMs) == WAIT_OBJECT_0) {
                    woken.fetch_add(1);
                } else {
                    failures.fetch_add(1);
                }
                done.fetch_add(1);
            }
        });
    }
    std::mt19937 random(7);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
    int rounds = 0;
    for (; rounds < 3000 && std::chrono::steady_clock::now() < end && failures.load() == 0; ++rounds) {
        Handle event(CreateEventA(nullptr, c.manualReset, FALSE, nullptr));
        ASSERT_TRUE(event);
        woken.store(0);
        done.store(0);
        current.store(event.Get());
        round.fetch_add(1);
        const auto setAt = std::chrono::steady_clock::now() + std::chrono::microseconds(random() % 200);
        while (std::chrono::steady_clock::now() < setAt) {
        }
        // A wait that missed its wake-up would still end at its timeout (it looks once
        // more then): a set must release a waiter well before that.
        const int sets = c.manualReset ? 1 : c.waiters;
        for (int k = 0; k < sets; ++k) {
            ASSERT_TRUE(SetEvent(event.Get()));
            if (c.manualReset) break;
            ASSERT_TRUE(k32test::Eventually([&] { return woken.load() > k; }, kPromptMs))
                << c.what << ": round " << rounds << ", set " << k << " released nobody";
            EXPECT_EQ(woken.load(), k + 1) << c.what << ": round " << rounds << ", set " << k;
        }
        ASSERT_TRUE(k32test::Eventually([&] { return done.load() == c.waiters; }, kPromptMs))
            << c.what << ": round " << rounds << " never ended";
        EXPECT_EQ(woken.load(), c.waiters) << c.what << ": round " << rounds;
        if (woken.load() != c.waiters) break;
    }
    EXPECT_EQ(failures.load(), 0) << c.what << ": a waiter timed out on a set event";
    EXPECT_GT(rounds, 0);
}

const RaceCase kRaceCases[] = {
    {"auto-reset, one waiter", FALSE, 1},
    {"auto-reset, three waiters", FALSE, 3},
    {"manual-reset, one waiter", TRUE, 1},
    {"manual-reset, three waiters", TRUE, 3},
};

INSTANTIATE_TEST_SUITE_P(Table, EventRaces, ::testing::ValuesIn(kRaceCases),
                         [](const ::testing::TestParamInfo<RaceCase>& info) {
                             return std::string(info.param.manualReset ? "Manual" : "Auto") +
                                    std::to_string(info.param.waiters);
                         });

}  // namespace
