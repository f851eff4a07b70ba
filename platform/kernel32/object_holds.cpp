// Hold slots per thread and the deferred drop of retired objects (see object_holds.h).
//
// Records are never freed: a thread takes a free one on its first lookup and gives it
// back when it ends, so the list only grows to the most threads alive at once.
#include "kernel32/object_holds.h"

#include <os/termination.h>

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <mutex>
#include <vector>

namespace k32::holds {

__thread HoldRecord* t_holdRecord __attribute__((tls_model("initial-exec"))) = nullptr;

namespace {

std::atomic<HoldRecord*> g_records{nullptr};

bool DecideAsymmetric() {
#if defined(__SANITIZE_THREAD__)
    return false;
#else
    return syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
#endif
}

}  // namespace

// Decided while the library loads, before any thread of the program runs a call.
bool g_asymmetric = DecideAsymmetric();

void ProcessWideBarrier() {
    if (g_asymmetric) syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0);
}

namespace {

// The reclaimer's side: after it, every slot a reader published before reading the
// table is visible. Without membarrier both sides use sequentially consistent
// operations, which order by themselves.
void ReclaimerBarrier() { ProcessWideBarrier(); }

__attribute__((tls_model("initial-exec"))) thread_local bool t_holdRecordGone = false;

void Reclaim();

// Gives the thread's record back when the thread ends.
struct RecordReturn {
    bool armed = false;
    ~RecordReturn() { GiveBackRecord(TakeRecordOfEndingThread()); }
};
thread_local RecordReturn t_holdRecordReturn;

// The record whose slot publishes `object`, or nullptr.
HoldRecord* HolderOf(const KernelObject* object) {
    for (HoldRecord* r = g_records.load(std::memory_order_acquire); r; r = r->next) {
        for (auto& slot : r->slots) {
            if (slot.load(std::memory_order_seq_cst) == object) return r;
        }
    }
    return nullptr;
}

std::mutex g_reclaimLock;
std::vector<std::shared_ptr<KernelObject>>* g_retired = new std::vector<std::shared_ptr<KernelObject>>;  // lives to the end

// Drops the references of retired objects that no slot publishes; asks the holders of the
// others to call again when they let go.
void Reclaim() {
    // Kernel code: a termination that lands here waits for its end, so the lock is never
    // left held by a thread that will not run again (nor the heap, by the destructors).
    os::TerminationDeferred kernelCode;
    std::vector<std::shared_ptr<KernelObject>> dropped;
    {
        std::lock_guard<std::mutex> guard(g_reclaimLock);
        std::vector<std::shared_ptr<KernelObject>>& retired = *g_retired;
        if (retired.empty()) return;
        ReclaimerBarrier();
        bool asked = false;
        auto sweep = [&](bool ask) {
            for (size_t i = 0; i < retired.size();) {
                // The pin first: an owner that ends takes a reference before it lets go.
                if (retired[i]->PinnedByOwner()) {
                    ++i;
                    continue;
                }
                HoldRecord* holder = HolderOf(retired[i].get());
                if (!holder) {
                    dropped.push_back(std::move(retired[i]));
                    retired[i] = std::move(retired.back());
                    retired.pop_back();
                    continue;
                }
                if (ask) {
                    holder->reclaimAsked.store(1, std::memory_order_seq_cst);
                    asked = true;
                }
                ++i;
            }
        };
        sweep(true);
        // A holder may have let go before it could see the request: look once more after
        // the barrier that makes its letting go visible.
        if (asked) {
            ReclaimerBarrier();
            sweep(false);
        }
    }
    dropped.clear();  // destructors run outside the lock: they may close handles themselves
}

}  // namespace

HoldRecord* ClaimRecord() {
    if (t_holdRecordGone) return nullptr;
    HoldRecord* record = nullptr;
    for (HoldRecord* r = g_records.load(std::memory_order_acquire); r; r = r->next) {
        bool expected = false;
        if (!r->claimed.load(std::memory_order_relaxed) &&
            r->claimed.compare_exchange_strong(expected, true, std::memory_order_acquire)) {
            record = r;
            break;
        }
    }
    if (!record) {
        record = new HoldRecord;  // never freed: reclaimers walk the list without a lock
        record->claimed.store(true, std::memory_order_relaxed);
        HoldRecord* head = g_records.load(std::memory_order_relaxed);
        do {
            record->next = head;
        } while (!g_records.compare_exchange_weak(head, record, std::memory_order_release, std::memory_order_relaxed));
    }
    t_holdRecordReturn.armed = true;  // the first touch registers the return at thread end
    t_holdRecord = record;
    return record;
}

HoldRecord* TakeRecordOfEndingThread() {
    HoldRecord* record = t_holdRecord;
    t_holdRecord = nullptr;
    t_holdRecordGone = true;
    return record;
}

void GiveBackRecord(HoldRecord* record) {
    if (!record) return;
    bool published = false;
    for (auto& slot : record->slots) published |= slot.exchange(nullptr, std::memory_order_seq_cst) != nullptr;
    record->used = 0;
    record->reclaimAsked.store(0, std::memory_order_relaxed);
    record->claimed.store(false, std::memory_order_release);
    if (published) Reclaim();
}

void ReclaimRetired() { Reclaim(); }

void Retire(std::shared_ptr<KernelObject> reference) {
    if (!reference) return;
    {
        os::KernelLock<std::mutex> guard(g_reclaimLock);  // see Reclaim
        g_retired->push_back(std::move(reference));
    }
    Reclaim();
}

}  // namespace k32::holds
