// Futex operations of the dispatcher: waking one word, and blocking on several words at
// once until one of them changes, is woken, or a deadline on the monotonic clock passes.
#pragma once

#include <atomic>
#include <cstdint>

namespace k32 {

struct FutexWait {
    std::atomic<uint32_t>* pWord;
    uint32_t expected;
    bool processShared;
};

// Wakes every thread, or one thread, blocked on `word`.
void FutexWakeAll(std::atomic<uint32_t>* word, bool processShared);
void FutexWakeOne(std::atomic<uint32_t>* word, bool processShared);

// Blocks until a word differs from its expected value, a word is woken, the real
// monotonic deadline `deadlineNs` passes (< 0: none), or a signal interrupts; the caller
// re-checks its state either way. `count` is at most 128.
void FutexWaitAny(const FutexWait* waits, uint32_t count, int64_t deadlineNs);

}  // namespace k32
