// Cost of the kernel32 synchronisation fast paths, measured beside std::mutex and a
// std::condition_variable hand-off in the same run.
//   bench_platform_sync            (compare the ns/op columns; a futex system call alone
//                                   costs well over 100 ns, the fast paths make none)
#include <benchmark/benchmark.h>
#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <thread>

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

}  // namespace

BENCHMARK_MAIN();
