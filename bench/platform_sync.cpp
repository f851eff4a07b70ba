// Cost of the kernel32 synchronisation fast paths, measured beside their peers in the
// same run: std::mutex and two bare read-modify-writes for a mutex acquire+release, a
// std::atomic wait/notify flag for an event set-then-wait and for a hand-off between two
// threads, and a std::condition_variable hand-off.
//   bench_platform_sync --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
// prints, after the table, each ratio with its peer (medians of the repetitions).
// scripts/bench/syscalls.sh counts the system calls of the uncontended paths (none).
#include <benchmark/benchmark.h>
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// ---- Uncontended acquire and release ----------------------------------------------

void Win32MutexAcquireRelease(benchmark::State& state) {
    static HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
    for (auto _ : state) {
        WaitForSingleObject(mutex, INFINITE);
        ReleaseMutex(mutex);
    }
}
BENCHMARK(Win32MutexAcquireRelease);

void StdMutexLockUnlock(benchmark::State& state) {
    static std::mutex mutex;
    for (auto _ : state) {
        mutex.lock();
        mutex.unlock();
    }
}
BENCHMARK(StdMutexLockUnlock);

// The floor of any mutex: acquire is one compare-and-swap, release one exchange.
void TwoReadModifyWrites(benchmark::State& state) {
    static std::atomic<uint32_t> word{0};
    for (auto _ : state) {
        uint32_t expected = 0;
        word.compare_exchange_strong(expected, 1, std::memory_order_acquire);
        word.exchange(0, std::memory_order_release);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(TwoReadModifyWrites);

void CriticalSectionEnterLeave(benchmark::State& state) {
    static CRITICAL_SECTION section = [] {
        CRITICAL_SECTION s;
        InitializeCriticalSection(&s);
        return s;
    }();
    for (auto _ : state) {
        EnterCriticalSection(&section);
        LeaveCriticalSection(&section);
    }
}
BENCHMARK(CriticalSectionEnterLeave);

// ---- A wait on an already signalled event -------------------------------------------
// Threads(4): each thread waits on its own handle; lookups of different handles share no
// lock, so the per-operation time should stay flat as threads are added.

void Win32WaitSignalledEvent(benchmark::State& state) {
    HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    for (auto _ : state) benchmark::DoNotOptimize(WaitForSingleObject(event, INFINITE));
    CloseHandle(event);
}
BENCHMARK(Win32WaitSignalledEvent)->Threads(1)->Threads(4)->UseRealTime();

void Win32NamedMutexAcquireRelease(benchmark::State& state) {
    static HANDLE mutex = CreateMutexA(nullptr, FALSE, "bench-platform-sync-mutex");
    for (auto _ : state) {
        WaitForSingleObject(mutex, INFINITE);
        ReleaseMutex(mutex);
    }
}
BENCHMARK(Win32NamedMutexAcquireRelease);

// ---- Set, then wait on the same (auto-reset) event: one thread, no blocking -----------

void Win32EventSetThenWait(benchmark::State& state) {
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    for (auto _ : state) {
        SetEvent(event);
        benchmark::DoNotOptimize(WaitForSingleObject(event, INFINITE));
    }
    CloseHandle(event);
}
BENCHMARK(Win32EventSetThenWait);

// The peer: an auto-reset flag on std::atomic wait/notify.
void AtomicFlagSetThenWait(benchmark::State& state) {
    std::atomic<uint32_t> flag{0};
    for (auto _ : state) {
        flag.store(1, std::memory_order_release);
        flag.notify_one();
        while (flag.exchange(0, std::memory_order_acq_rel) == 0) flag.wait(0, std::memory_order_acquire);
    }
}
BENCHMARK(AtomicFlagSetThenWait);

// ---- Hand-off between two threads (the blocking path) ---------------------------------

void Win32EventHandOff(benchmark::State& state) {
    HANDLE ping = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE pong = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    std::atomic<bool> stop{false};
    std::thread partner([&] {
        for (;;) {
            WaitForSingleObject(ping, INFINITE);
            if (stop.load()) return;
            SetEvent(pong);
        }
    });
    for (auto _ : state) {
        SetEvent(ping);
        WaitForSingleObject(pong, INFINITE);
    }
    stop = true;
    SetEvent(ping);
    partner.join();
    CloseHandle(ping);
    CloseHandle(pong);
}
BENCHMARK(Win32EventHandOff)->UseRealTime();

void StdConditionVariableHandOff(benchmark::State& state) {
    std::mutex mutex;
    std::condition_variable changed;
    int turn = 0;  // 0: idle, 1: partner's turn, 2: ours; 3: stop
    std::thread partner([&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return turn == 1 || turn == 3; });
            if (turn == 3) return;
            turn = 2;
            changed.notify_all();
        }
    });
    for (auto _ : state) {
        std::unique_lock<std::mutex> lock(mutex);
        turn = 1;
        changed.notify_all();
        changed.wait(lock, [&] { return turn == 2; });
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        turn = 3;
    }
    changed.notify_all();
    partner.join();
}
BENCHMARK(StdConditionVariableHandOff)->UseRealTime();

// The same hand-off on two std::atomic wait/notify flags.
void AtomicFlagHandOff(benchmark::State& state) {
    std::atomic<uint32_t> ping{0};
    std::atomic<uint32_t> pong{0};
    std::atomic<bool> stop{false};
    auto take = [](std::atomic<uint32_t>& flag) {
        while (flag.exchange(0, std::memory_order_acq_rel) == 0) flag.wait(0, std::memory_order_acquire);
    };
    auto give = [](std::atomic<uint32_t>& flag) {
        flag.store(1, std::memory_order_release);
        flag.notify_one();
    };
    std::thread partner([&] {
        for (;;) {
            take(ping);
            if (stop.load()) return;
            give(pong);
        }
    });
    for (auto _ : state) {
        give(ping);
        take(pong);
    }
    stop = true;
    give(ping);
    partner.join();
}
BENCHMARK(AtomicFlagHandOff)->UseRealTime();

// ---- Ratios and system calls ------------------------------------------------------------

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
                medians[name] = TimeOf(run);
            } else if (run.run_type == Run::RT_Iteration && !medians.count(name)) {
                medians[name] = TimeOf(run);
            }
        }
    }
    static double TimeOf(const Run& run) {
        return run.run_name.time_type.empty() ? run.GetAdjustedCPUTime() : run.GetAdjustedRealTime();
    }
    double Of(const std::string& prefix) const {
        for (const auto& [name, value] : medians)
            if (name.rfind(prefix, 0) == 0) return value;
        return 0;
    }
    std::map<std::string, double> medians;
};

void PrintRatio(const MedianCollector& c, const char* what, const char* name, const char* peer, double goal) {
    const double a = c.Of(name);
    const double b = c.Of(peer);
    if (a <= 0 || b <= 0) return;
    std::printf("%-44s %8.1f ns / %-28s %8.1f ns = %5.2fx (goal <= %.1fx: %s)\n", what, a, peer, b, a / b, goal,
                a / b <= goal ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
    // The C library takes a shortcut without atomic instructions while a process has only
    // ever had one thread; the event path never runs like that, so neither do the peers.
    std::thread([] {}).join();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    MedianCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    std::printf("\nRatios (medians, same run):\n");
    PrintRatio(collector, "mutex acquire+release", "Win32MutexAcquireRelease", "StdMutexLockUnlock", 2.0);
    PrintRatio(collector, "mutex acquire+release", "Win32MutexAcquireRelease", "TwoReadModifyWrites", 2.0);
    PrintRatio(collector, "event set-then-wait", "Win32EventSetThenWait", "AtomicFlagSetThenWait", 2.0);
    PrintRatio(collector, "event hand-off between two threads", "Win32EventHandOff", "AtomicFlagHandOff", 2.0);
    benchmark::Shutdown();
    return 0;
}
