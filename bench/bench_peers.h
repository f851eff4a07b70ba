// The peers the synchronisation benchmarks measure the platform against, written once,
// and the ratio table their programs print after the run.
//
// What each peer does per iteration (x86-64, GCC and the GNU C++ library):
//   StdMutexLockUnlock      lock: one compare-exchange; unlock: one exchange (2 RMWs)
//   TwoReadModifyWrites     one compare-exchange, one exchange: the floor of any lock (2 RMWs)
//   AtomicFlagSetThenWait   set: a sequentially consistent store (an exchange) and
//                           notify_one (a load of the library's waiter count, a futex wake
//                           only when it is not 0); take: one exchange (2 RMWs)
//   AtomicFlagReleaseStoreSetThenWait
//                           the same with a release store (1 RMW). Shown for reference
//                           only: notify_one's load of the waiter count may then be ordered
//                           before the store, so a waiter that registers and sleeps in
//                           between is never woken. A sound flag pays the second RMW, as
//                           an event's set does.
#pragma once

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bench_peers {

inline void StdMutexLockUnlock(benchmark::State& state) {
    static std::mutex mutex;
    for (auto _ : state) {
        mutex.lock();
        benchmark::ClobberMemory();
        mutex.unlock();
    }
}

inline void TwoReadModifyWrites(benchmark::State& state) {
    static std::atomic<uint32_t> word{0};
    for (auto _ : state) {
        uint32_t expected = 0;
        word.compare_exchange_strong(expected, 1, std::memory_order_acquire);
        word.exchange(0, std::memory_order_release);
        benchmark::ClobberMemory();
    }
}

// An auto-reset flag on std::atomic wait/notify. `setOrder` is the set's store order.
template <std::memory_order setOrder>
struct AtomicFlag {
    std::atomic<uint32_t> word{0};

    void Set() {
        word.store(1, setOrder);
        word.notify_one();
    }
    void Take() {
        while (word.exchange(0, std::memory_order_acq_rel) == 0) word.wait(0, std::memory_order_acquire);
    }
};
using SoundFlag = AtomicFlag<std::memory_order_seq_cst>;

template <std::memory_order setOrder>
void FlagSetThenWait(benchmark::State& state) {
    AtomicFlag<setOrder> flag;
    for (auto _ : state) {
        flag.Set();
        flag.Take();
    }
}

inline void AtomicFlagSetThenWait(benchmark::State& state) { FlagSetThenWait<std::memory_order_seq_cst>(state); }
inline void AtomicFlagReleaseStoreSetThenWait(benchmark::State& state) {
    FlagSetThenWait<std::memory_order_release>(state);
}

// A ping-pong between the benchmark thread and a partner: `give(i)` hands the turn to
// side i (0: partner, 1: back), `take(i)` waits for it; `stop` is read after each take
// of the partner. Shared by the platform's and the peer's hand-offs.
template <typename Give, typename Take>
void HandOff(benchmark::State& state, Give give, Take take) {
    std::atomic<bool> stop{false};
    std::thread partner([&] {
        for (;;) {
            take(0);
            if (stop.load()) return;
            give(1);
        }
    });
    for (auto _ : state) {
        give(0);
        take(1);
    }
    stop = true;
    give(0);
    partner.join();
}

inline void AtomicFlagHandOff(benchmark::State& state) {
    SoundFlag flags[2];
    HandOff(
        state, [&](int i) { flags[i].Set(); }, [&](int i) { flags[i].Take(); });
}

// Keeps the median time of each benchmark's repetitions (or its single run): CPU time
// for the one-thread benchmarks (on a shared machine a preempted thread's real time
// measures the machine, not the call), real time for those marked UseRealTime.
class MedianCollector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const std::string name = run.run_name.str();
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                m_medians[name] = TimeOf(run);
            } else if (run.run_type == Run::RT_Iteration && !m_medians.count(name)) {
                m_medians[name] = TimeOf(run);
            }
        }
    }

    // Prints `name`'s median over `peer`'s and whether it is within `goal`.
    void PrintRatio(const char* what, const char* name, const char* peer, double goal) const {
        const double a = Of(name);
        const double b = Of(peer);
        if (a <= 0 || b <= 0) return;
        std::printf("%-40s %8.1f ns / %-34s %8.1f ns = %5.2fx (goal <= %.1fx: %s)\n", what, a, peer, b, a / b, goal,
                    a / b <= goal ? "met" : "NOT met");
    }
    // The same, for a ratio shown for information only.
    void PrintRatio(const char* what, const char* name, const char* peer) const {
        const double a = Of(name);
        const double b = Of(peer);
        if (a <= 0 || b <= 0) return;
        std::printf("%-40s %8.1f ns / %-34s %8.1f ns = %5.2fx\n", what, a, peer, b, a / b);
    }

private:
    static double TimeOf(const Run& run) {
        return run.run_name.time_type.empty() ? run.GetAdjustedCPUTime() : run.GetAdjustedRealTime();
    }
    double Of(const std::string& prefix) const {
        for (const auto& [name, value] : m_medians)
            if (name.rfind(prefix, 0) == 0) return value;
        return 0;
    }

    std::map<std::string, double> m_medians;
};

// The body of a benchmark program: runs the benchmarks the arguments select and then
// `ratios` on their medians. Repetitions are interleaved at random unless the arguments
// say otherwise, so that a side and its peer see the same stretches of a busy machine.
inline int RunWithRatios(int argc, char** argv, const std::function<void(const MedianCollector&)>& ratios) {
    // The C library takes a shortcut without atomic instructions while a process has only
    // ever had one thread; the platform's callers never run like that, so neither do the
    // peers.
    std::thread([] {}).join();
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    std::vector<char*> args(argv, argv + argc);
    bool chosen = false;
    for (char* arg : args) chosen = chosen || std::string(arg).rfind("--benchmark_enable_random_interleaving", 0) == 0;
    if (!chosen && !args.empty()) args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    MedianCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    std::printf("\nRatios (medians, same run):\n");
    ratios(collector);
    benchmark::Shutdown();
    return 0;
}

}  // namespace bench_peers
