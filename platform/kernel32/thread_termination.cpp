// TerminateThread made real: the target is sent a signal, and its handler ends the
// thread in place. Inside deferred stretches the handler only notes the request, and the
// end of the stretch carries it out.
#include "kernel32/thread_termination.h"

#include <os/termination.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <linux/futex.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "kernel32/thread_record.h"

namespace k32 {
namespace {

// A real-time signal of its own; the C library and the sanitizers use none this high.
int TerminationSignal() { return SIGRTMIN + 4; }

__attribute__((tls_model("initial-exec"))) thread_local int t_deferral = 0;
__attribute__((tls_model("initial-exec"))) thread_local volatile sig_atomic_t t_pending = 0;

// Never changed: parked threads wait on it for ever.
std::atomic<uint32_t> g_parkWord{0};

[[noreturn]] void Park() {
    for (;;) syscall(SYS_futex, &g_parkWord, FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
}

// Runs on the target; does nothing that allocates or takes a lock the thread could hold.
void OnTerminationSignal(int) {
    const int saved = errno;
    if (t_deferral > 0) {
        t_pending = 1;
        errno = saved;
        return;
    }
    TerminateCurrentThread();
}

void InstallHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action = {};
        action.sa_handler = OnTerminationSignal;
        action.sa_flags = SA_RESTART;  // a deferred request lets interrupted calls go on
        sigfillset(&action.sa_mask);
        sigaction(TerminationSignal(), &action, nullptr);
    });
}

}  // namespace

void TerminateCurrentThread() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    EndCurrentRecordInPlace(CurrentThread().TerminateCode());
    Park();
}

void TerminateCurrentThreadUnlessDeferred() {
    if (t_deferral > 0) {
        t_pending = 1;
        return;
    }
    TerminateCurrentThread();
}

void SendTermination(ThreadObject& target) {
    InstallHandler();
    syscall(SYS_tgkill, getpid(), static_cast<pid_t>(target.Id()), TerminationSignal());
}

void DeferTermination() {
    ++t_deferral;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

void AllowTermination() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (--t_deferral == 0 && t_pending) TerminateCurrentThread();
}

}  // namespace k32

namespace os {

TerminationDeferred::TerminationDeferred() { k32::DeferTermination(); }
TerminationDeferred::~TerminationDeferred() { k32::AllowTermination(); }

TerminationAllowed::TerminationAllowed() : m_saved(k32::t_deferral) {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    k32::t_deferral = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (k32::t_pending) k32::TerminateCurrentThread();
}

TerminationAllowed::~TerminationAllowed() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    k32::t_deferral = m_saved;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

}  // namespace os
