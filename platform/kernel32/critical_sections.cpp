// Critical sections: in-process recursive locks. The record's DebugInfo points at the
// real lock (a futex word, the owner and the recursion count); OwningThread and
// RecursionCount mirror the state for whoever looks at the record. Contended waits block
// on the futex in slices so that a TerminateThread request is honoured.
#include <windows.h>

#include <atomic>
#include <new>

#include "kernel32/futex.h"
#include "kernel32/thread_record.h"
#include "kernel32/time_scale.h"

namespace {

struct CriticalLock {
    std::atomic<uint32_t> word{0};  // 0 free, 1 held, 2 held with waiters
    std::atomic<DWORD> owner{0};
    LONG recursion = 0;  // owner only
};

CriticalLock* LockOf(LPCRITICAL_SECTION section) {
    auto* slot = reinterpret_cast<std::atomic<PVOID>*>(&section->DebugInfo);
    PVOID lock = slot->load(std::memory_order_acquire);
    if (lock) return static_cast<CriticalLock*>(lock);
    // A zeroed record that was never initialised: make its lock now.
    auto* fresh = new CriticalLock;
    PVOID expected = nullptr;
    if (slot->compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return fresh;
    delete fresh;
    return static_cast<CriticalLock*>(expected);
}

void Mirror(LPCRITICAL_SECTION section, const CriticalLock& lock) {
    section->RecursionCount = lock.recursion;
    section->OwningThread = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(lock.recursion ? lock.owner.load() : 0));
}

}  // namespace

extern "C" {

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    InitializeCriticalSectionAndSpinCount(lpCriticalSection, 0);
}

BOOL WINAPI InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD dwSpinCount) {
    if (!lpCriticalSection) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ZeroMemory(lpCriticalSection, sizeof *lpCriticalSection);
    lpCriticalSection->LockCount = -1;
    lpCriticalSection->SpinCount = dwSpinCount;
    lpCriticalSection->DebugInfo = new (std::nothrow) CriticalLock;
    if (!lpCriticalSection->DebugInfo) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    CriticalLock* lock = LockOf(lpCriticalSection);
    DWORD self = k32::CurrentThreadId();
    if (lock->owner.load(std::memory_order_relaxed) == self) {
        ++lock->recursion;
        Mirror(lpCriticalSection, *lock);
        return TRUE;
    }
    uint32_t expected = 0;
    if (!lock->word.compare_exchange_strong(expected, 1, std::memory_order_acquire)) return FALSE;
    lock->owner.store(self, std::memory_order_relaxed);
    lock->recursion = 1;
    Mirror(lpCriticalSection, *lock);
    return TRUE;
}

void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    if (TryEnterCriticalSection(lpCriticalSection)) return;
    CriticalLock* lock = LockOf(lpCriticalSection);
    k32::ThreadObject& self = k32::CurrentThread();
    // Mark the word contended and sleep until the exchange finds it free.
    while (lock->word.exchange(2, std::memory_order_acquire) != 0) {
        k32::HonourTermination();
        k32::FutexWait waits[2] = {{&lock->word, 2, false}, {&self.TerminateWord(), 0, false}};
        k32::FutexWaitAny(waits, 2, -1);
    }
    lock->owner.store(k32::CurrentThreadId(), std::memory_order_relaxed);
    lock->recursion = 1;
    Mirror(lpCriticalSection, *lock);
}

void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    CriticalLock* lock = LockOf(lpCriticalSection);
    if (lock->owner.load(std::memory_order_relaxed) != k32::CurrentThreadId() || lock->recursion <= 0) return;
    if (--lock->recursion > 0) {
        Mirror(lpCriticalSection, *lock);
        return;
    }
    lock->owner.store(0, std::memory_order_relaxed);
    Mirror(lpCriticalSection, *lock);
    if (lock->word.exchange(0, std::memory_order_release) == 2) k32::FutexWakeAll(&lock->word, false);
}

void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    if (!lpCriticalSection) return;
    delete static_cast<CriticalLock*>(lpCriticalSection->DebugInfo);
    ZeroMemory(lpCriticalSection, sizeof *lpCriticalSection);
}

}  // extern "C"
