// Mutexes and events, unnamed (state in the object) or named (state in the shared record
// of the machine's named-object file). Both keep their state in one futex word:
//   mutex: the owner's thread id (0: free) and kMutexAbandoned, set when the owner ended
//          while holding it and cleared by the next owner (who is told WAIT_ABANDONED);
//   event: 1 when signalled.
#pragma once

#include <memory>

#include "kernel32/named_objects.h"
#include "kernel32/thread_record.h"
#include "kernel32/waitable.h"

namespace k32 {

constexpr uint32_t kMutexOwnerMask = 0x3FFFFFFFu;
constexpr uint32_t kMutexAbandoned = 0x40000000u;

class MutexObject : public Waitable, public OwnedMutex {
public:
    explicit MutexObject(std::unique_ptr<NamedSegment> segment = nullptr);

    WaitWord Word() override { return {m_pState, m_pWaiters, m_segment != nullptr}; }
    AcquireResult TryAcquire() override;
    bool IsSignalled() override;
    void UndoAcquire() override;
    uint32_t PollIntervalMs() override { return m_segment ? 20 : 0; }
    void Poll() override;
    void AbandonByEndingOwner() override;
    bool PinnedByOwner() override;
    bool BarrierBeforeBlocking() override;

    // ReleaseMutex: FALSE with ERROR_NOT_OWNER when the caller does not own it.
    BOOL Release();

    // Takes on the ownership a new named mutex was created with (its state already names
    // the calling thread), so that no other process can take it in between.
    void AdoptCreatorOwnership();

private:
    void Free(uint32_t state);

    std::unique_ptr<NamedSegment> m_segment;
    std::atomic<uint32_t> m_localState{0};
    std::atomic<uint32_t> m_localWaiters{0};
    std::atomic<uint32_t>* m_pState;
    std::atomic<uint32_t>* m_pWaiters;
    uint32_t m_recursion = 0;        // touched by the owner only
    bool m_lastWasAbandoned = false;  // for UndoAcquire, owner only
};

class EventObject : public Waitable {
public:
    EventObject(bool manualReset, bool initialState);
    explicit EventObject(std::unique_ptr<NamedSegment> segment);

    WaitWord Word() override { return {m_pState, m_pWaiters, m_segment != nullptr}; }
    AcquireResult TryAcquire() override;
    bool IsSignalled() override { return m_pState->load(std::memory_order_acquire) != 0; }
    void UndoAcquire() override;

    void Set();
    void Reset();
    void Pulse();

private:
    std::unique_ptr<NamedSegment> m_segment;
    std::atomic<uint32_t> m_localState{0};
    std::atomic<uint32_t> m_localWaiters{0};
    std::atomic<uint32_t>* m_pState;
    std::atomic<uint32_t>* m_pWaiters;
    bool m_manualReset;
};

}  // namespace k32
