// Holds: how a call keeps the object behind a handle alive while it uses it, without
// touching the object's reference count.
//
// Each thread owns a record of hold slots. A lookup publishes the object's address in a
// free slot of its record and checks that the handle still names it; the table, having
// dropped a handle, drops its own reference only once no slot publishes the object (a
// holder that still publishes it is asked to finish the job when it lets go). The lookup
// side needs no read-modify-write and no fence: the side that drops a handle pays for the
// ordering with one process-wide memory barrier (membarrier), which is rare by comparison.
// Where the kernel cannot do that barrier (and under ThreadSanitizer, which cannot see
// it), both sides use sequentially consistent operations instead.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "kernel32/object.h"

namespace k32::holds {

constexpr int kSlotsPerThread = 16;
constexpr uint32_t kAllSlotsUsed = (1u << kSlotsPerThread) - 1;

struct alignas(64) HoldRecord {
    std::array<std::atomic<KernelObject*>, kSlotsPerThread> slots{};
    // Set by a reclaimer that found one of this record's slots publishing a retired object.
    std::atomic<uint32_t> reclaimAsked{0};
    std::atomic<bool> claimed{false};
    HoldRecord* next = nullptr;  // fixed once the record is in the list
    uint32_t used = 0;           // the owning thread's bit per slot in use
};

// The calling thread's record (null until its first lookup, and again once it ended).
extern __thread HoldRecord* t_holdRecord __attribute__((tls_model("initial-exec")));
// Whether this process orders with membarrier: then lookups skip the fence (the
// reclaimer's barrier orders for them), and so do signallers of this process's own
// waitable objects (a thread about to block pays the barrier instead, see
// SignalThenCheckWaiters). Decided once while the library loads.
extern bool g_asymmetric __attribute__((visibility("hidden")));

// A full memory barrier on every thread of the process (membarrier), where available.
void ProcessWideBarrier();

// Publishes the object `source` names in a free slot of the calling thread's record.
// Returns true with *object (nullptr when `source` names nothing) and *slot set, or
// false when the thread has no free slot (or no record, late in its exit): the caller
// then takes a reference by the locked way.
inline bool Protect(const std::atomic<KernelObject*>& source, KernelObject** object, std::atomic<KernelObject*>** slot);

// Lets go of what Protect published in `slot`.
inline void Unprotect(std::atomic<KernelObject*>* slot);

// Hands over the table's reference to an object whose last handle went; the reference is
// dropped (running the destructor when it was the last) at once when no slot publishes
// the object, else when its last holder lets go.
void Retire(std::shared_ptr<KernelObject> reference);

// Drops retired references that nothing holds or pins any more (after a mutex owned past
// its last handle was abandoned, or when a holder was asked to).
void ReclaimRetired();

// The calling thread's record, claimed on first use; nullptr late in its exit.
HoldRecord* ClaimRecord();

// A thread that ends without unwinding (terminated) never returns from the calls it is
// in, so what they published would stay published. TakeRecordOfEndingThread takes the
// calling thread's record from it (no lock, no allocation: it may run on a signal's
// stack); the thread claims none after it. GiveBackRecord lets go of everything the
// record publishes, dropping what only it kept alive, and frees the record for another
// thread, as the thread's return would have: called once its thread makes no call again.
HoldRecord* TakeRecordOfEndingThread();
void GiveBackRecord(HoldRecord* record);

bool Protect(const std::atomic<KernelObject*>& source, KernelObject** object, std::atomic<KernelObject*>** slot) {
    HoldRecord* record = t_holdRecord;
    if (!record && !(record = ClaimRecord())) return false;
    if (record->used == kAllSlotsUsed) return false;
    const int index = __builtin_ctz(~record->used);
    std::atomic<KernelObject*>& mine = record->slots[index];
    KernelObject* seen = source.load(std::memory_order_acquire);
    while (seen) {
        if (g_asymmetric) {
            mine.store(seen, std::memory_order_relaxed);
            std::atomic_signal_fence(std::memory_order_seq_cst);
        } else {
            mine.store(seen, std::memory_order_seq_cst);
        }
        KernelObject* again = source.load(std::memory_order_seq_cst);
        if (again == seen) {
            record->used |= 1u << index;
            *object = seen;
            *slot = &mine;
            return true;
        }
        seen = again;
    }
    mine.store(nullptr, std::memory_order_relaxed);
    *object = nullptr;
    *slot = nullptr;
    return true;
}

void Unprotect(std::atomic<KernelObject*>* slot) {
    HoldRecord* record = t_holdRecord;
    if (!record) return;  // given back already, late in the thread's exit: the return cleared it
    uint32_t asked;
    if (g_asymmetric) {
        slot->store(nullptr, std::memory_order_release);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        asked = record->reclaimAsked.load(std::memory_order_relaxed);
    } else {
        slot->store(nullptr, std::memory_order_seq_cst);
        asked = record->reclaimAsked.load(std::memory_order_seq_cst);
    }
    record->used &= ~(1u << (slot - record->slots.data()));
    if (asked != 0) {
        record->reclaimAsked.store(0, std::memory_order_relaxed);
        ReclaimRetired();
    }
}

}  // namespace k32::holds
