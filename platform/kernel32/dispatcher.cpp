// The wait dispatcher and the Win32 wait calls built on it.
//
// A wait first tries its objects without blocking (the fast path: atomics only). Then it
// registers as a waiter on each object, and loops: read every word, try again, and block
// on all the words read (plus the thread's termination word) until one changes. Reading
// the words before trying means a signal that lands between the try and the block changes
// a word and so cannot be missed, provided the words read showed the wait unsatisfied: a
// signal writes the signalled value, which a word read as signalled already has, so a
// failed try on such words reads again instead of blocking.
#include <windows.h>

#include <sched.h>

#include <array>
#include <memory>

#include "kernel32/futex.h"
#include "kernel32/object_hold.h"
#include "kernel32/object_holds.h"
#include "kernel32/sync_objects.h"
#include "kernel32/thread_record.h"
#include "kernel32/thread_exit.h"
#include "kernel32/thread_termination.h"
#include "kernel32/time_scale.h"
#include "kernel32/waitable.h"

namespace k32 {
namespace {

constexpr DWORD kNoResult = 0xFFFFFFFEu;
constexpr int kSpinRounds = 2;    // tries of a wait before it blocks
constexpr int kSpinPauses = 100;  // pause instructions per try

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// One attempt at satisfying the wait; kNoResult when it is not satisfied yet.
DWORD TryOnce(Waitable* const* objects, DWORD count, bool waitAll) {
    if (!waitAll) {
        for (DWORD i = 0; i < count; ++i) {
            switch (objects[i]->TryAcquire()) {
                case AcquireResult::Acquired: return WAIT_OBJECT_0 + i;
                case AcquireResult::Abandoned: return WAIT_ABANDONED_0 + i;
                case AcquireResult::Busy: break;
            }
        }
        return kNoResult;
    }
    for (DWORD i = 0; i < count; ++i) {
        if (!objects[i]->IsSignalled()) return kNoResult;
    }
    // All look signalled: take them in order, giving back what was taken when one was
    // taken by another thread in between.
    DWORD firstAbandoned = kNoResult;
    for (DWORD i = 0; i < count; ++i) {
        AcquireResult result = objects[i]->TryAcquire();
        if (result == AcquireResult::Busy) {
            while (i-- > 0) objects[i]->UndoAcquire();
            return kNoResult;
        }
        if (result == AcquireResult::Abandoned && firstAbandoned == kNoResult) firstAbandoned = i;
    }
    return firstAbandoned == kNoResult ? WAIT_OBJECT_0 : WAIT_ABANDONED_0 + firstAbandoned;
}

// Whether the words read for a try (`words[i]` is objects[i]'s) would have satisfied the
// wait: one of them signalled for a wait-any, all of them for a wait-all.
bool ReadAsSatisfied(Waitable* const* objects, DWORD count, bool waitAll, const FutexWait* words) {
    for (DWORD i = 0; i < count; ++i) {
        const bool signalled = objects[i]->SignalledAt(words[i].expected);
        if (signalled != waitAll) return signalled;
    }
    return waitAll;
}

// Keeps the calling thread registered as a waiter on each object while it lives.
class WaiterRegistration {
public:
    WaiterRegistration(Waitable* const* objects, DWORD count, uint32_t weight)
        : m_objects(objects), m_count(count), m_weight(weight) {
        for (DWORD i = 0; i < count; ++i) m_words[i] = objects[i]->Word();
        for (DWORD i = 0; i < count; ++i) m_words[i].pWaiters->fetch_add(weight, std::memory_order_seq_cst);
    }
    ~WaiterRegistration() {
        for (DWORD i = 0; i < m_count; ++i) m_words[i].pWaiters->fetch_sub(m_weight, std::memory_order_seq_cst);
        // A single waiter leaving without the signal (timed out, or ending) may have been
        // the one woken for it: pass the wake on.
        if (m_weight == 1 && !m_consumed && m_objects[0]->IsSignalled()) WakeOneWaiter(m_words[0]);
    }
    void Consumed() { m_consumed = true; }
    WaiterRegistration(const WaiterRegistration&) = delete;
    WaiterRegistration& operator=(const WaiterRegistration&) = delete;

    const WaitWord& Word(DWORD i) const { return m_words[i]; }

private:
    Waitable* const* m_objects;
    DWORD m_count;
    uint32_t m_weight;
    bool m_consumed = false;
    std::array<WaitWord, MAXIMUM_WAIT_OBJECTS> m_words;
};

bool ValidWaitSet(Waitable* const* objects, DWORD count, bool waitAll) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !objects) return false;
    for (DWORD i = 0; i < count; ++i) {
        if (!objects[i]) return false;
        // A wait-all may not name one object twice.
        if (waitAll) {
            for (DWORD j = 0; j < i; ++j) {
                if (objects[j] == objects[i]) return false;
            }
        }
    }
    return true;
}

}  // namespace

void HonourTermination() {
    if (CurrentThread().TerminateWord().load(std::memory_order_acquire) != 0) TerminateCurrentThreadUnlessDeferred();
}

DWORD WaitOnObjectsOrWord(Waitable* const* objects, DWORD count, bool waitAll, DWORD milliseconds,
                          const WaitWord* extra, uint32_t extraValue) {
    ThreadObject& self = CurrentThread();
    // The fast path: one object, already signalled.
    if (count == 1 && !extra && objects && objects[0] &&
        self.TerminateWord().load(std::memory_order_acquire) == 0) {
        switch (objects[0]->TryAcquire()) {
            case AcquireResult::Acquired: return WAIT_OBJECT_0;
            case AcquireResult::Abandoned: return WAIT_ABANDONED_0;
            case AcquireResult::Busy: break;
        }
        if (milliseconds == 0) return WAIT_TIMEOUT;
    }
    if (!ValidWaitSet(objects, count, waitAll)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    HonourTermination();

    DWORD result = TryOnce(objects, count, waitAll);
    if (result != kNoResult) return result;
    if (extra && extra->pWord->load(std::memory_order_seq_cst) != extraValue) return WAIT_OBJECT_0 + count;
    if (milliseconds == 0) return WAIT_TIMEOUT;

    int64_t start = RealMonotonicNanos();
    int64_t deadline = milliseconds == INFINITE ? -1 : start + RealNanosForNominalMs(milliseconds);

    // Objects that must be looked at now and then.
    std::array<int64_t, MAXIMUM_WAIT_OBJECTS> nextPoll{};
    bool anyPolled = false;
    for (DWORD i = 0; i < count; ++i) {
        uint32_t interval = objects[i]->PollIntervalMs();
        nextPoll[i] = interval ? start + int64_t{interval} * 1000000 : -1;
        anyPolled = anyPolled || interval != 0;
    }

    WaiterRegistration registration(objects, count, count == 1 && !extra ? 1 : kMultiObjectWaiter);
    if (extra) extra->pWaiters->fetch_add(1, std::memory_order_seq_cst);
    std::array<FutexWait, MAXIMUM_WAIT_OBJECTS + 2> waits;
    int spinRounds = kSpinRounds;
    bool barrierPassed = false;
    bool needsBarrier = false;
    for (DWORD i = 0; i < count; ++i) needsBarrier = needsBarrier || objects[i]->BarrierBeforeBlocking();
    for (;;) {
        DWORD n = 0;
        waits[n++] = {&self.TerminateWord(), self.TerminateWord().load(std::memory_order_seq_cst), false};
        for (DWORD i = 0; i < count; ++i) {
            const WaitWord& word = registration.Word(i);
            waits[n++] = {word.pWord, word.pWord->load(std::memory_order_seq_cst), word.processShared};
        }
        if (extra) waits[n++] = {extra->pWord, extra->pWord->load(std::memory_order_seq_cst), extra->processShared};

        if (waits[0].expected != 0) {
            if (extra) extra->pWaiters->fetch_sub(1, std::memory_order_seq_cst);
            EndCurrentThread(self.TerminateCode());  // unwinds the registration too
        }
        result = TryOnce(objects, count, waitAll);
        if (result == kNoResult && extra && waits[n - 1].expected != extraValue) result = WAIT_OBJECT_0 + count;
        if (result != kNoResult) {
            if (result != WAIT_OBJECT_0 + count) registration.Consumed();
            break;
        }

        int64_t now = RealMonotonicNanos();
        if (deadline >= 0 && now >= deadline) {
            result = WAIT_TIMEOUT;
            break;
        }
        int64_t wakeAt = deadline;
        if (anyPolled) {
            bool polled = false;
            for (DWORD i = 0; i < count; ++i) {
                if (nextPoll[i] < 0) continue;
                if (now >= nextPoll[i]) {
                    objects[i]->Poll();
                    nextPoll[i] = now + int64_t{objects[i]->PollIntervalMs()} * 1000000;
                    polled = true;
                }
                if (wakeAt < 0 || nextPoll[i] < wakeAt) wakeAt = nextPoll[i];
            }
            if (polled) continue;  // a poll may have signalled: read the words again
        }
        // The try failed although the words read before it would have satisfied the wait:
        // another thread took an object in between. Blocking on those words could miss a
        // wake-up, since signalling it again (an auto-reset event set, a mutex released)
        // writes the very value read, and that signaller's wake may come before this
        // thread blocks. Read again instead: the next words show what was taken, and a
        // block on them ends with the next signal.
        if (ReadAsSatisfied(objects, count, waitAll, &waits[1])) continue;
        // A short spin first: a mutex held for a few instructions is usually free again
        // before a futex round trip would end.
        if (spinRounds > 0) {
            --spinRounds;
            bool changed = false;
            for (int i = 0; i < kSpinPauses && !changed; ++i) {
                CpuRelax();
                for (DWORD w = 1; w < n && !changed; ++w) {
                    changed = waits[w].pWord->load(std::memory_order_relaxed) != waits[w].expected;
                }
            }
            if (changed) continue;
        }
        // Signallers of some objects (this process's mutexes) store and then check for
        // waiters without a fence. Before the first block: after this barrier each such
        // store is visible to the next reads of the words, or the registration above was
        // visible to its check.
        if (!barrierPassed && needsBarrier) {
            holds::ProcessWideBarrier();
            barrierPassed = true;
            continue;
        }
        // Where several words cannot be waited on at once, a termination request finds the
        // thread on its first object's word.
        self.blockedShared.store(waits[1].processShared, std::memory_order_release);
        self.blockedOn.store(waits[1].pWord, std::memory_order_release);
        FutexWaitAny(waits.data(), n, wakeAt);
        self.blockedOn.store(nullptr, std::memory_order_release);
    }
    if (extra) extra->pWaiters->fetch_sub(1, std::memory_order_seq_cst);
    return result;
}

DWORD WaitOnObjects(Waitable* const* objects, DWORD count, bool waitAll, DWORD milliseconds) {
    return WaitOnObjectsOrWord(objects, count, waitAll, milliseconds, nullptr, 0);
}

// Sleeps for `milliseconds` nominal milliseconds, ending the thread when asked to.
static void SleepNominal(DWORD milliseconds) {
    ThreadObject& self = CurrentThread();
    HonourTermination();
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    int64_t deadline = milliseconds == INFINITE ? -1 : RealMonotonicNanos() + RealNanosForNominalMs(milliseconds);
    for (;;) {
        FutexWait wait{&self.TerminateWord(), 0, false};
        FutexWaitAny(&wait, 1, deadline);
        HonourTermination();
        if (deadline >= 0 && RealMonotonicNanos() >= deadline) return;
    }
}

}  // namespace k32

namespace {

// The waitable object behind `handle`, held by `hold`, or null with ERROR_INVALID_HANDLE
// set. Mutexes, events, threads and processes are waitable by type; other objects may be.
k32::Waitable* WaitableOf(k32::ObjectHold& hold, HANDLE handle) {
    k32::KernelObject* object = hold.Acquire(handle);
    k32::Waitable* waitable = nullptr;
    if (object) {
        switch (object->Type()) {
            case k32::ObjectType::Mutex:
            case k32::ObjectType::Event:
            case k32::ObjectType::Thread:
            case k32::ObjectType::Process: waitable = static_cast<k32::Waitable*>(object); break;
            default: waitable = dynamic_cast<k32::Waitable*>(object); break;
        }
    }
    if (!waitable) SetLastError(ERROR_INVALID_HANDLE);
    return waitable;
}

// WaitForSingleObject on any waitable object, the way that takes every case.
__attribute__((noinline)) DWORD WaitForSingleObjectHeld(HANDLE hHandle, DWORD dwMilliseconds) {
    k32::ObjectHold hold;
    k32::Waitable* object = WaitableOf(hold, hHandle);
    if (!object) return WAIT_FAILED;
    // Signalled already (and no termination asked for): no dispatcher set-up.
    if (k32::CurrentThread().TerminateWord().load(std::memory_order_acquire) == 0) {
        switch (object->TryAcquire()) {
            case k32::AcquireResult::Acquired: return WAIT_OBJECT_0;
            case k32::AcquireResult::Abandoned: return WAIT_ABANDONED_0;
            case k32::AcquireResult::Busy: break;
        }
        if (dwMilliseconds == 0) return WAIT_TIMEOUT;
    }
    return k32::WaitOnObjects(&object, 1, false, dwMilliseconds);
}

}  // namespace

extern "C" {

DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    // A free mutex or a signalled event (and no termination asked for): held the lean way,
    // tried through the object's inline path, and nothing else.
    std::atomic<k32::KernelObject*>* slot;
    if (k32::KernelObject* object = k32::QuickHold(hHandle, &slot)) {
        k32::AcquireResult result = k32::AcquireResult::Busy;
        if (k32::CurrentThread().TerminateWord().load(std::memory_order_acquire) == 0) {
            if (object->Type() == k32::ObjectType::Mutex) {
                result = static_cast<k32::MutexObject*>(object)->TryAcquire();
            } else if (object->Type() == k32::ObjectType::Event) {
                result = static_cast<k32::EventObject*>(object)->TryAcquire();
            }
        }
        k32::QuickRelease(slot);
        if (result == k32::AcquireResult::Acquired) return WAIT_OBJECT_0;
        if (result == k32::AcquireResult::Abandoned) return WAIT_ABANDONED_0;
    }
    return WaitForSingleObjectHeld(hHandle, dwMilliseconds);
}

DWORD WINAPI WaitForSingleObjectEx(HANDLE hHandle, DWORD dwMilliseconds, BOOL bAlertable) {
    return WaitForSingleObject(hHandle, dwMilliseconds);
}

DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds) {
    if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || !lpHandles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::array<k32::ObjectHold, MAXIMUM_WAIT_OBJECTS> holds;
    std::array<k32::Waitable*, MAXIMUM_WAIT_OBJECTS> raw{};
    for (DWORD i = 0; i < nCount; ++i) {
        raw[i] = WaitableOf(holds[i], lpHandles[i]);
        if (!raw[i]) return WAIT_FAILED;
    }
    return k32::WaitOnObjects(raw.data(), nCount, bWaitAll != FALSE, dwMilliseconds);
}

DWORD WINAPI WaitForMultipleObjectsEx(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds,
                                      BOOL bAlertable) {
    return WaitForMultipleObjects(nCount, lpHandles, bWaitAll, dwMilliseconds);
}

void WINAPI Sleep(DWORD dwMilliseconds) { k32::SleepNominal(dwMilliseconds); }

DWORD WINAPI SleepEx(DWORD dwMilliseconds, BOOL bAlertable) {
    k32::SleepNominal(dwMilliseconds);
    return 0;
}

BOOL WINAPI SwitchToThread(void) {
    k32::HonourTermination();
    sched_yield();
    return TRUE;
}

}  // extern "C"
