// Threads of this process as kernel objects, and the per-thread record that every thread
// (made by CreateThread or not) gets on its first platform call that needs one. The record
// ends with the thread: it abandons the mutexes the thread still owns and signals the
// thread's object.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>

#include "kernel32/waitable.h"

namespace k32 {

namespace holds {
struct HoldRecord;
}

class ThreadObject : public NotificationObject {
public:
    ThreadObject() : NotificationObject(ObjectType::Thread) {}

    DWORD Id() const { return m_id.load(std::memory_order_acquire); }
    void SetId(DWORD id) { m_id.store(id, std::memory_order_release); }

    DWORD ExitCode() const { return m_exitCode.load(std::memory_order_acquire); }
    void SetExitCode(DWORD code) { m_exitCode.store(code, std::memory_order_release); }

    // TerminateThread's request: the word is 1 once asked; the code is the exit code to use.
    std::atomic<uint32_t>& TerminateWord() { return m_terminate; }
    DWORD TerminateCode() const { return m_terminateCode.load(std::memory_order_acquire); }
    void RequestTermination(DWORD code);

    // How the thread ends: first come, first served between its own exit and a
    // termination (so a terminated thread's id stays its own until it is parked).
    // BeginEnding: false when a termination came first. BeginTermination: false when the
    // thread is already ending or being terminated.
    bool BeginEnding() { return ClaimFate(kEnding) || m_fate.load(std::memory_order_seq_cst) == kEnding; }
    bool BeginTermination() { return ClaimFate(kTerminating); }

    // CREATE_SUSPENDED: the thread waits on the word until the count falls to 0.
    std::atomic<uint32_t>& SuspendWord() { return m_suspendCount; }

    std::atomic<int>& Priority() { return m_priority; }

    // The word the thread is blocked on where several words cannot be waited on at once,
    // so that a termination request can wake it there too.
    std::atomic<std::atomic<uint32_t>*> blockedOn{nullptr};
    std::atomic<bool> blockedShared{false};

    // The hold record of a thread terminated on a signal's stack, for the reaper to give
    // back (a signal handler may not take the locks that takes).
    std::atomic<holds::HoldRecord*> endedHolds{nullptr};

private:
    static constexpr uint32_t kRunning = 0, kEnding = 1, kTerminating = 2;
    bool ClaimFate(uint32_t fate) {
        uint32_t expected = kRunning;
        return m_fate.compare_exchange_strong(expected, fate, std::memory_order_seq_cst);
    }

    std::atomic<uint32_t> m_fate{kRunning};
    std::atomic<DWORD> m_id{0};
    std::atomic<DWORD> m_exitCode{STILL_ACTIVE};
    std::atomic<uint32_t> m_terminate{0};
    std::atomic<DWORD> m_terminateCode{0};
    std::atomic<uint32_t> m_suspendCount{0};
    std::atomic<int> m_priority{THREAD_PRIORITY_NORMAL};
};

// A mutex as its owner thread sees it: abandoned when the owner ends while holding it.
// The links chain the mutexes a thread owns; only that thread touches them.
class OwnedMutex {
public:
    virtual ~OwnedMutex() = default;
    virtual void AbandonByEndingOwner() = 0;

    OwnedMutex* ownedPrev = nullptr;
    OwnedMutex* ownedNext = nullptr;
    bool ownedListed = false;
};

// The calling thread's object, made on first use (for threads CreateThread did not make).
std::shared_ptr<ThreadObject> CurrentThreadObject();
extern __thread ThreadObject* t_currentThread __attribute__((tls_model("initial-exec")));  // once made
ThreadObject& CurrentThreadSlow();
inline ThreadObject& CurrentThread() {
    ThreadObject* object = t_currentThread;
    return object ? *object : CurrentThreadSlow();
}

// Binds a thread made by CreateThread to the object CreateThread made for it.
void BindCurrentThread(std::shared_ptr<ThreadObject> object);

// Ends the calling thread's record where it stands, for a thread that is terminated:
// abandons the mutexes it owns, sets `exitCode` and signals its object. Frees nothing of
// its own (the thread may have been stopped inside the allocator); the thread never goes on.
void EndCurrentRecordInPlace(DWORD exitCode);
// The first half of it: only abandons the mutexes the calling thread owns.
void AbandonCurrentThreadMutexes();

// The owned-mutex list of the calling thread, newest first. The list holds no reference:
// a mutex keeps itself alive while a thread of this process owns it. A termination of the
// thread walks it, so it changes only inside a termination deferral.
extern __thread OwnedMutex* t_ownedNewest __attribute__((tls_model("initial-exec")));
// Whether the record exists (its end abandons what is listed), and whether it has ended
// (a mutex taken by a later thread-exit handler cannot be abandoned).
extern __thread bool t_recordArmed __attribute__((tls_model("initial-exec")));
extern __thread bool t_recordEnded __attribute__((tls_model("initial-exec")));

void NoteMutexOwnedSlow(OwnedMutex* mutex);

// Lists a mutex the calling thread now owns; the caller defers termination.
inline void ListOwnedMutex(OwnedMutex* mutex) {
    if (!t_recordArmed || t_recordEnded) {
        NoteMutexOwnedSlow(mutex);
        return;
    }
    OwnedMutex* newest = t_ownedNewest;
    mutex->ownedPrev = nullptr;
    mutex->ownedNext = newest;
    if (newest) newest->ownedPrev = mutex;
    t_ownedNewest = mutex;
    mutex->ownedListed = true;
}

// Takes a mutex off the calling thread's list (no-op when it is not listed); the caller
// defers termination.
inline void UnlistOwnedMutex(OwnedMutex* mutex) {
    if (!mutex->ownedListed) return;
    if (mutex->ownedPrev) {
        mutex->ownedPrev->ownedNext = mutex->ownedNext;
    } else {
        t_ownedNewest = mutex->ownedNext;
    }
    if (mutex->ownedNext) mutex->ownedNext->ownedPrev = mutex->ownedPrev;
    mutex->ownedPrev = mutex->ownedNext = nullptr;
    mutex->ownedListed = false;
}

// The same, each in its own deferral.
void NoteMutexOwned(OwnedMutex* mutex);
void NoteMutexReleased(OwnedMutex* mutex);

}  // namespace k32
