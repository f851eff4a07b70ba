// TerminateThread's side on the target thread: a signal whose handler ends the thread's
// record (abandons its mutexes, sets the exit code, signals its object) and then parks
// the thread for ever in platform code. The thread never runs again and its stack is
// not unwound or freed, as on Windows; it never returns into code that may be unloaded.
#pragma once

#include <windows.h>

#include <atomic>
#include <csignal>

namespace k32 {

class ThreadObject;

// Sends the termination to another thread of this process (TerminateThread).
void SendTermination(ThreadObject& target);

// Ends the calling thread as a terminated one: record ended with its termination code,
// then parked. Held back (and carried out later) inside deferred code.
void TerminateCurrentThreadUnlessDeferred();
[[noreturn]] void TerminateCurrentThread(bool fromSignal = false);

// What the system cleans up for a terminated thread besides its record (its windows and
// message queue): called with the thread's id, never on a signal handler's stack.
using ThreadCleanup = void (*)(DWORD threadId);
void AddThreadTerminationCleanup(ThreadCleanup cleanup);

// Thread-local deferral count (os::TerminationDeferred), for the platform's own short
// critical stretches: the owned-mutex list, a mutex's acquisition, the heap. Inline: a
// mutex's acquisition and release pass through one on every call.
extern __thread int t_terminationDeferral __attribute__((tls_model("initial-exec")));
// A termination that arrived inside a deferred stretch.
extern __thread volatile sig_atomic_t t_terminationPending __attribute__((tls_model("initial-exec")));
// Set once the thread has begun to end as terminated.
extern __thread volatile sig_atomic_t t_terminationEnding __attribute__((tls_model("initial-exec")));

inline void DeferTermination() {
    ++t_terminationDeferral;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

inline void AllowTermination() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (--t_terminationDeferral == 0 && t_terminationPending && !t_terminationEnding) TerminateCurrentThread();
}

}  // namespace k32
