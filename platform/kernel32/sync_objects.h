// Mutexes and events, unnamed (state in the object) or named (state in the shared record
// of the machine's named-object file). Both keep their state in one futex word:
//   mutex: the owner's thread id (0: free) and kMutexAbandoned, set when the owner ended
//          while holding it and cleared by the next owner (who is told WAIT_ABANDONED);
//   event: 1 when signalled.
//
// The uncontended paths (taking a free mutex, releasing one nobody waits for, setting an
// event nobody waits on, taking a signalled one) are inline: the wait and release calls
// reach them without a virtual call or a call into another file.
#pragma once

#include <windows.h>

#include <memory>

#include "kernel32/named_objects.h"
#include "kernel32/object_holds.h"
#include "kernel32/thread_record.h"
#include "kernel32/thread_termination.h"
#include "kernel32/waitable.h"

namespace k32 {

constexpr uint32_t kMutexOwnerMask = 0x3FFFFFFFu;
constexpr uint32_t kMutexAbandoned = 0x40000000u;

// The state and waiter words of a mutex or an event: members of an unnamed object, in the
// shared record of a named one. The fast paths reach an unnamed object's words by a
// branch the processor predicts rather than through a pointer it must load first.
class SyncWords {
public:
    explicit SyncWords(std::unique_ptr<NamedSegment> segment);

    WaitWord Words() { return {m_pState, m_pWaiters, m_segment != nullptr}; }
    std::atomic<uint32_t>& State() {
        if (__builtin_expect(m_segment == nullptr, 1)) return m_localState;
        return *m_pState;
    }
    std::atomic<uint32_t>& Waiters() {
        if (__builtin_expect(m_segment == nullptr, 1)) return m_localWaiters;
        return *m_pWaiters;
    }
    bool Named() const { return m_segment != nullptr; }
    SharedObjectRecord* Record() const { return m_segment->Record(); }

private:
    std::unique_ptr<NamedSegment> m_segment;
    std::atomic<uint32_t> m_localState{0};
    std::atomic<uint32_t> m_localWaiters{0};
    std::atomic<uint32_t>* m_pState;
    std::atomic<uint32_t>* m_pWaiters;
};

class MutexObject final : public Waitable, public OwnedMutex, private SyncWords {
public:
    explicit MutexObject(std::unique_ptr<NamedSegment> segment = nullptr);

    WaitWord Word() override { return Words(); }
    inline AcquireResult TryAcquire() override;
    bool IsSignalled() override;
    bool SignalledAt(uint32_t word) override {
        const uint32_t owner = word & kMutexOwnerMask;
        return owner == 0 || owner == CurrentThreadId();
    }
    void UndoAcquire() override;
    uint32_t PollIntervalMs() override { return Named() ? 20 : 0; }
    void Poll() override;
    void AbandonByEndingOwner() override;
    bool PinnedByOwner() override;
    bool BarrierBeforeBlocking() override;

    // ReleaseMutex: FALSE with ERROR_NOT_OWNER when the caller does not own it. Always
    // inline: ReleaseMutex's lean path is this and the hold, nothing else.
    inline __attribute__((always_inline)) BOOL Release();

    // Takes on the ownership a new named mutex was created with (its state already names
    // the calling thread), so that no other process can take it in between.
    void AdoptCreatorOwnership();

private:
    // Lets go of the ownership, leaving `state`: inside a termination deferral, or in the
    // ending of the owner itself.
    inline void Free(uint32_t state);

    uint32_t m_recursion = 0;        // touched by the owner only
    bool m_lastWasAbandoned = false;  // for UndoAcquire, owner only
};

class EventObject final : public Waitable, private SyncWords {
public:
    EventObject(bool manualReset, bool initialState);
    explicit EventObject(std::unique_ptr<NamedSegment> segment);

    WaitWord Word() override { return Words(); }
    inline AcquireResult TryAcquire() override;
    bool IsSignalled() override { return EventObject::SignalledAt(State().load(std::memory_order_acquire)); }
    bool SignalledAt(uint32_t word) override { return word != 0; }
    void UndoAcquire() override;

    inline void Set();
    void Reset();
    void Pulse();

private:
    bool m_manualReset;
};

AcquireResult MutexObject::TryAcquire() {
    const uint32_t self = CurrentThreadId();
    uint32_t state = State().load(std::memory_order_acquire);
    const uint32_t owner = state & kMutexOwnerMask;
    if (owner == self) {
        ++m_recursion;
        m_lastWasAbandoned = false;
        return AcquireResult::Acquired;
    }
    if (owner != 0) return AcquireResult::Busy;
    // Taken and listed as owned in one stretch, so that a termination abandons it.
    DeferTermination();
    AcquireResult result = AcquireResult::Busy;
    do {
        if (State().compare_exchange_weak(state, self, std::memory_order_seq_cst)) {
            m_recursion = 1;
            m_lastWasAbandoned = (state & kMutexAbandoned) != 0;
            ListOwnedMutex(this);
            result = m_lastWasAbandoned ? AcquireResult::Abandoned : AcquireResult::Acquired;
            break;
        }
    } while ((state & kMutexOwnerMask) == 0);
    AllowTermination();
    return result;
}

void MutexObject::Free(uint32_t state) {
    m_recursion = 0;
    if (Named() || !holds::g_asymmetric) {
        State().store(state, std::memory_order_seq_cst);
    } else {
        // This process's own mutex: no fence before the waiter check. Its waiters pay a
        // process-wide barrier before they block (BarrierBeforeBlocking), which is rare
        // next to releases: after that barrier either this store is visible to the
        // waiter's next look at the word, or its registration is visible to the check.
        State().store(state, std::memory_order_release);
        std::atomic_signal_fence(std::memory_order_seq_cst);
    }
    if (Waiters().load(std::memory_order_seq_cst) != 0) WakeOneWaiter(Words());
}

BOOL MutexObject::Release() {
    if ((State().load(std::memory_order_acquire) & kMutexOwnerMask) != CurrentThreadId()) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    if (--m_recursion > 0) return TRUE;
    // Off the list and free in one stretch: a termination in between would leave the
    // mutex owned by a thread that never lets it go.
    DeferTermination();
    UnlistOwnedMutex(this);
    Free(0);
    AllowTermination();
    return TRUE;
}

AcquireResult EventObject::TryAcquire() {
    if (m_manualReset) return State().load(std::memory_order_acquire) != 0 ? AcquireResult::Acquired : AcquireResult::Busy;
    uint32_t expected = 1;
    return State().compare_exchange_strong(expected, 0, std::memory_order_seq_cst) ? AcquireResult::Acquired
                                                                                    : AcquireResult::Busy;
}

void EventObject::Set() {
    // One read-modify-write, a full fence between the store and the waiter check: waiting
    // to block is what an event's waiters usually do, so they are not the side to pay for
    // ordering (as a mutex's waiters are).
    if (State().exchange(1, std::memory_order_seq_cst) != 0) return;
    if (Waiters().load(std::memory_order_seq_cst) == 0) return;
    const WaitWord word = Words();
    if (m_manualReset) {
        WakeWaiters(word);
    } else {
        WakeOneWaiter(word);
    }
}

}  // namespace k32
