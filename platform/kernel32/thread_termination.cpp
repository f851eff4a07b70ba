// TerminateThread made real: the target is sent a signal, and its handler ends the
// thread in place. Inside deferred stretches the handler only notes the request, and the
// end of the stretch carries it out.
#include "kernel32/thread_termination.h"

#include <os/termination.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <linux/futex.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

#include "kernel32/object_holds.h"
#include "kernel32/thread_record.h"

namespace k32 {

__thread int t_terminationDeferral __attribute__((tls_model("initial-exec"))) = 0;
__thread volatile sig_atomic_t t_terminationPending __attribute__((tls_model("initial-exec"))) = 0;
__thread volatile sig_atomic_t t_terminationEnding __attribute__((tls_model("initial-exec"))) = 0;

namespace {

// A real-time signal of its own; the C library and the sanitizers use none this high.
int TerminationSignal() { return SIGRTMIN + 4; }

// Never changed: parked threads wait on it for ever.
std::atomic<uint32_t> g_parkWord{0};

// Cleanups, registered at start-up by the platform's own libraries.
constexpr int kMaxCleanups = 4;
std::atomic<ThreadCleanup> g_cleanups[kMaxCleanups];

void RunCleanups(DWORD threadId) {
    for (auto& cleanup : g_cleanups)
        if (ThreadCleanup fn = cleanup.load()) fn(threadId);
}

// Threads ended on a signal's stack hand their cleanup and the signalling of their
// object to the reaper thread: a lock-free list of slots and a wake-up word.
constexpr int kReaperSlots = 256;
std::atomic<ThreadObject*> g_reap[kReaperSlots];
std::atomic<uint32_t> g_reapWord{0};

void ReaperLoop() {
    for (;;) {
        const uint32_t seen = g_reapWord.load();
        for (auto& slot : g_reap) {
            if (ThreadObject* object = slot.exchange(nullptr)) {
                RunCleanups(object->Id());
                // Before the object is signalled: a waiter that then closes the handles
                // of objects the thread was waiting on sees them go at once.
                holds::GiveBackRecord(object->endedHolds.exchange(nullptr));
                object->SetExitCode(object->TerminateCode());
                object->Signal();
            }
        }
        syscall(SYS_futex, &g_reapWord, FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
    }
}

// Queues the object for the reaper (no lock, no allocation); false when every slot is taken.
bool HandToReaper(ThreadObject* object) {
    for (auto& slot : g_reap) {
        ThreadObject* expected = nullptr;
        if (slot.compare_exchange_strong(expected, object)) {
            g_reapWord.fetch_add(1);
            syscall(SYS_futex, &g_reapWord, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
            return true;
        }
    }
    return false;
}

[[noreturn]] void Park() {
    for (;;) syscall(SYS_futex, &g_parkWord, FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
}

// Runs on the target; does nothing that allocates or takes a lock the thread could hold.
void OnTerminationSignal(int) {
    const int saved = errno;
    if (t_terminationDeferral > 0) {
        t_terminationPending = 1;
        errno = saved;
        return;
    }
    TerminateCurrentThread(true);
}

void InstallHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action = {};
        action.sa_handler = OnTerminationSignal;
        action.sa_flags = SA_RESTART;  // a deferred request lets interrupted calls go on
        sigfillset(&action.sa_mask);
        sigaction(TerminationSignal(), &action, nullptr);
        std::thread(ReaperLoop).detach();
    });
}

}  // namespace

void TerminateCurrentThread(bool fromSignal) {
    if (!fromSignal) {
        // The signal may still come (it is sent after the request that woke this wait):
        // it must not start the same ending a second time on top of this one.
        sigset_t mask;
        sigemptyset(&mask);
        sigaddset(&mask, TerminationSignal());
        pthread_sigmask(SIG_BLOCK, &mask, nullptr);
    }
    if (t_terminationEnding) Park();
    t_terminationEnding = 1;
    // The request is being carried out: the ending's own short deferred stretches (the
    // clean-ups take the desktop lock) must not start it again when they end, which would
    // park the thread before its object is signalled.
    t_terminationPending = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    ThreadObject& self = CurrentThread();
    AbandonCurrentThreadMutexes();
    // The calls the thread is in never return: what they hold is let go with its record.
    holds::HoldRecord* record = holds::TakeRecordOfEndingThread();
    if (!fromSignal) {
        RunCleanups(self.Id());
        holds::GiveBackRecord(record);
        EndCurrentRecordInPlace(self.TerminateCode());
    } else {
        self.endedHolds.store(record);
        // No slot: signalled without the cleanup, and its record stays taken.
        if (!HandToReaper(&self)) EndCurrentRecordInPlace(self.TerminateCode());
    }
    Park();
}

void AddThreadTerminationCleanup(ThreadCleanup cleanup) {
    for (auto& slot : g_cleanups) {
        ThreadCleanup expected = nullptr;
        if (slot.compare_exchange_strong(expected, cleanup)) return;
    }
}

void TerminateCurrentThreadUnlessDeferred() {
    if (t_terminationDeferral > 0) {
        t_terminationPending = 1;
        return;
    }
    TerminateCurrentThread();
}

void SendTermination(ThreadObject& target) {
    InstallHandler();
    syscall(SYS_tgkill, getpid(), static_cast<pid_t>(target.Id()), TerminationSignal());
}

}  // namespace k32

namespace os {

TerminationDeferred::TerminationDeferred() { k32::DeferTermination(); }
TerminationDeferred::~TerminationDeferred() { k32::AllowTermination(); }

TerminationAllowed::TerminationAllowed() : m_saved(k32::t_terminationDeferral) {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    k32::t_terminationDeferral = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (k32::t_terminationPending && !k32::t_terminationEnding) k32::TerminateCurrentThread();
}

TerminationAllowed::~TerminationAllowed() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    k32::t_terminationDeferral = m_saved;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

}  // namespace os
