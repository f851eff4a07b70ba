// Cost of the kernel32 synchronisation fast paths, measured beside their peers in the
// same run (bench_peers.h says what each peer does): std::mutex and two bare
// read-modify-writes for a mutex acquire+release, a std::atomic wait/notify flag for an
// event set-then-wait and for a hand-off between two threads, and a
// std::condition_variable hand-off.
//   bench_platform_sync --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
// prints, after the table, each ratio with its peer (medians of the repetitions).
// scripts/bench/syscalls.sh counts the system calls of the uncontended paths (none).
//
// What the platform's side does per iteration:
//   mutex acquire+release   two handle lookups (no read-modify-write); the wait: one
//                           compare-exchange; the release: a plain store, no fence (its
//                           waiters pay a process-wide barrier before they block) (1 RMW)
//   event set-then-wait     two handle lookups; SetEvent: one exchange (a full fence)
//                           and a load of the waiter count; the wait: one
//                           compare-exchange (2 RMWs, as the sound flag peer)
#include <benchmark/benchmark.h>
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "bench_peers.h"

namespace {

using bench_peers::AtomicFlagHandOff;
using bench_peers::AtomicFlagReleaseStoreSetThenWait;
using bench_peers::AtomicFlagSetThenWait;
using bench_peers::StdMutexLockUnlock;
using bench_peers::TwoReadModifyWrites;

// ---- Uncontended acquire and release ----------------------------------------------

void Win32MutexAcquireRelease(benchmark::State& state) {
    static HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
    for (auto _ : state) {
        WaitForSingleObject(mutex, INFINITE);
        ReleaseMutex(mutex);
    }
}
BENCHMARK(Win32MutexAcquireRelease);
BENCHMARK(StdMutexLockUnlock);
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
BENCHMARK(AtomicFlagSetThenWait);
BENCHMARK(AtomicFlagReleaseStoreSetThenWait);

// ---- Hand-off between two threads (the blocking path) ---------------------------------

void Win32EventHandOff(benchmark::State& state) {
    HANDLE events[2] = {CreateEventA(nullptr, FALSE, FALSE, nullptr), CreateEventA(nullptr, FALSE, FALSE, nullptr)};
    bench_peers::HandOff(
        state, [&](int i) { SetEvent(events[i]); }, [&](int i) { WaitForSingleObject(events[i], INFINITE); });
    CloseHandle(events[0]);
    CloseHandle(events[1]);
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
BENCHMARK(AtomicFlagHandOff)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return bench_peers::RunWithRatios(argc, argv, [](const bench_peers::MedianCollector& c) {
        c.PrintRatio("mutex acquire+release", "Win32MutexAcquireRelease", "StdMutexLockUnlock", 2.0);
        c.PrintRatio("mutex acquire+release", "Win32MutexAcquireRelease", "TwoReadModifyWrites", 2.0);
        c.PrintRatio("event set-then-wait", "Win32EventSetThenWait", "AtomicFlagSetThenWait", 2.0);
        c.PrintRatio("event set-then-wait (peer's 1-RMW form)", "Win32EventSetThenWait",
                     "AtomicFlagReleaseStoreSetThenWait");
        c.PrintRatio("event hand-off between two threads", "Win32EventHandOff", "AtomicFlagHandOff", 2.0);
    });
}
