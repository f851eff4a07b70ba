// Futex system calls. Several words are waited on with futex_waitv; where the kernel
// lacks it, the first word is waited on in short slices so that changes of the others are
// still seen within a millisecond.
#include "kernel32/futex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "kernel32/time_scale.h"

// futex_waitv flags: a 32-bit word, private to the process.
constexpr uint32_t kWaitvSize32 = 0x02;
constexpr uint32_t kWaitvPrivate = 128;

#ifndef SYS_futex_waitv
#define SYS_futex_waitv 449
#endif

namespace k32 {
namespace {

// Set once the kernel answers ENOSYS, then never cleared. Relaxed order is enough: no other data
// depends on it, and a thread that misses the store only makes one more failing call.
std::atomic<bool> g_noWaitv{false};

// Splits nanoseconds: 1500000000 gives 1 s and 500000000 ns. A negative value gives no valid time,
// so callers pass a null pointer instead.
timespec ToTimespec(int64_t ns) {
    timespec t{};
    t.tv_sec = ns / 1000000000;
    t.tv_nsec = ns % 1000000000;
    return t;
}

void WaitOne(const FutexWait& wait, int64_t deadlineNs) {
    // The bitset form takes an absolute monotonic deadline, where plain FUTEX_WAIT takes a
    // relative timeout. The private flag must match the waker's, or the wake misses this thread.
    int op = FUTEX_WAIT_BITSET | (wait.processShared ? 0 : FUTEX_PRIVATE_FLAG);
    timespec deadline = ToTimespec(deadlineNs);
    // The kernel compares the word with `expected` before it sleeps, so a change made just before
    // the call is not lost.
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(wait.pWord), op, wait.expected, deadlineNs >= 0 ? &deadline : nullptr,
            nullptr, FUTEX_BITSET_MATCH_ANY);
}

}  // namespace

void FutexWakeAll(std::atomic<uint32_t>* word, bool processShared) {
    int op = FUTEX_WAKE | (processShared ? 0 : FUTEX_PRIVATE_FLAG);
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op, INT_MAX, nullptr, nullptr, 0);
}

void FutexWakeOne(std::atomic<uint32_t>* word, bool processShared) {
    int op = FUTEX_WAKE | (processShared ? 0 : FUTEX_PRIVATE_FLAG);
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op, 1, nullptr, nullptr, 0);
}

void FutexWaitAny(const FutexWait* waits, uint32_t count, int64_t deadlineNs) {
    if (count == 0) return;
    if (count == 1) {
        WaitOne(waits[0], deadlineNs);
        return;
    }
    if (!g_noWaitv.load(std::memory_order_relaxed)) {
        futex_waitv vector[FUTEX_WAITV_MAX];
        for (uint32_t i = 0; i < count && i < FUTEX_WAITV_MAX; ++i) {
            vector[i].val = waits[i].expected;
            vector[i].uaddr = reinterpret_cast<uintptr_t>(waits[i].pWord);
            vector[i].flags = kWaitvSize32 | (waits[i].processShared ? 0 : kWaitvPrivate);
            vector[i].__reserved = 0;
        }
        timespec deadline = ToTimespec(deadlineNs);
        long result = syscall(SYS_futex_waitv, vector, count < FUTEX_WAITV_MAX ? count : FUTEX_WAITV_MAX, 0,
                              deadlineNs >= 0 ? &deadline : nullptr, CLOCK_MONOTONIC);
        // A timeout, a changed word or a signal also ends the wait here; only ENOSYS leads to the
        // fallback.
        if (result >= 0 || errno != ENOSYS) return;
        g_noWaitv.store(true, std::memory_order_relaxed);
    }
    constexpr int64_t kSliceNs = 1000000;
    int64_t slice = RealMonotonicNanos() + kSliceNs;
    // With 0.4 ms left this waits 0.4 ms; with 5 ms or no deadline, 1 ms. An early return looks
    // like a spurious wake, so the caller must loop.
    WaitOne(waits[0], deadlineNs >= 0 && deadlineNs < slice ? deadlineNs : slice);
}

}  // namespace k32
