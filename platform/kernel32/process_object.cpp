// Process objects: a child is reaped by a thread of its own that waits for it; another
// process of the machine is watched through a pidfd that the wait dispatcher polls.
#include "kernel32/process_object.h"

#include <os/termination.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <thread>

#include "os/process_registry.h"

namespace k32 {
namespace {

constexpr uint32_t kWatchIntervalMs = 20;

struct ProcessTable {
    std::mutex lock;
    std::map<pid_t, std::weak_ptr<ProcessObject>> byPid;
};

ProcessTable& Table() {
    static ProcessTable* table = new ProcessTable;
    return *table;
}

int OpenPidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Win32 exit codes of a process killed by a signal, as Windows reports the like.
DWORD ExitCodeOf(pid_t pid, int status) {
    if (WIFEXITED(status)) {
        uint32_t full = 0;
        int low = WEXITSTATUS(status);
        return os::ReadExitCode(pid, low, &full, true) ? full : static_cast<DWORD>(low);
    }
    if (!WIFSIGNALED(status)) return 1;
    switch (WTERMSIG(status)) {
        case SIGSEGV:
        case SIGBUS: return 0xC0000005u;   // access violation
        case SIGILL: return 0xC000001Du;   // illegal instruction
        case SIGFPE: return 0xC0000094u;   // integer divide by zero
        case SIGABRT: return 3;            // abort()
        case SIGINT: return 0xC000013Au;   // control-C exit
        default: return 1;
    }
}

}  // namespace

ProcessObject::ProcessObject(pid_t pid, int pidfd, bool child)
    : NotificationObject(ObjectType::Process), m_pid(pid), m_pidfd(pidfd), m_child(child) {}

ProcessObject::~ProcessObject() {
    if (m_pidfd >= 0) ::close(m_pidfd);
    auto& table = Table();
    os::KernelLock<std::mutex> guard(table.lock);
    auto it = table.byPid.find(m_pid);
    if (it != table.byPid.end() && it->second.expired()) table.byPid.erase(it);
}

bool ProcessObject::Ended() {
    if (!m_ended.load(std::memory_order_acquire)) Poll();
    return m_ended.load(std::memory_order_acquire);
}

DWORD ProcessObject::ExitCode() { return Ended() ? m_exitCode.load(std::memory_order_acquire) : STILL_ACTIVE; }

void ProcessObject::Finish(DWORD exitCode) {
    if (m_terminated.load(std::memory_order_acquire)) exitCode = m_terminateCode.load(std::memory_order_acquire);
    m_exitCode.store(exitCode, std::memory_order_release);
    m_ended.store(true, std::memory_order_release);
    Signal();
}

bool ProcessObject::Terminate(UINT code) {
    if (m_ended.load(std::memory_order_acquire)) {
        errno = ESRCH;
        return false;
    }
    m_terminateCode.store(code, std::memory_order_release);
    m_terminated.store(true, std::memory_order_release);
    int result = m_pidfd >= 0 ? static_cast<int>(::syscall(SYS_pidfd_send_signal, m_pidfd, SIGKILL, nullptr, 0))
                              : ::kill(m_pid, SIGKILL);
    if (result != 0 && errno != ESRCH) {
        m_terminated.store(false, std::memory_order_release);
        return false;
    }
    if (!m_child) Finish(code);  // no reaper tells us; the kill is certain
    return true;
}

AcquireResult ProcessObject::TryAcquire() {
    Poll();
    return NotificationObject::TryAcquire();
}

bool ProcessObject::IsSignalled() {
    Poll();
    return NotificationObject::IsSignalled();
}

uint32_t ProcessObject::PollIntervalMs() { return m_child ? 0 : kWatchIntervalMs; }

void ProcessObject::Poll() {
    if (m_child || m_ended.load(std::memory_order_acquire)) return;
    bool gone;
    if (m_pidfd >= 0) {
        struct pollfd watch {m_pidfd, POLLIN, 0};
        gone = ::poll(&watch, 1, 0) > 0;
    } else {
        gone = ::kill(m_pid, 0) != 0 && errno == ESRCH;
    }
    // Another process's exit code is known only when it left a wide one; else it counts as 0.
    uint32_t code = 0;
    if (gone) {
        if (!os::ReadExitCode(m_pid, -1, &code, false)) code = 0;
        Finish(code);
    }
}

void ProcessObject::StartReaper(std::shared_ptr<ProcessObject> self) {
    std::thread([self = std::move(self)] {
        int status = 0;
        pid_t result;
        do {
            result = ::waitpid(self->m_pid, &status, 0);
        } while (result < 0 && errno == EINTR);
        // Reaped elsewhere (SIGCHLD ignored, or a waitpid(-1) of someone else): ended,
        // with no code to tell.
        self->Finish(result == self->m_pid ? ExitCodeOf(self->m_pid, status) : 0);
    }).detach();
}

std::shared_ptr<ProcessObject> AdoptChild(pid_t pid) {
    auto object = std::make_shared<ProcessObject>(pid, OpenPidfd(pid), true);
    {
        auto& table = Table();
        os::KernelLock<std::mutex> guard(table.lock);
        table.byPid[pid] = object;
    }
    object->StartReaper(object);
    return object;
}

std::shared_ptr<ProcessObject> ProcessObjectFor(pid_t pid, DWORD* error) {
    {
        auto& table = Table();
        os::KernelLock<std::mutex> guard(table.lock);
        auto it = table.byPid.find(pid);
        if (it != table.byPid.end()) {
            if (auto object = it->second.lock()) return object;
        }
    }
    int pidfd = OpenPidfd(pid);
    if (pidfd < 0 && errno == ESRCH) {
        *error = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    // Checked after the pidfd is held, so the answer is about the process it names.
    if (!os::IsMachineProcess(pid)) {
        if (pidfd >= 0) ::close(pidfd);
        *error = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    auto object = std::make_shared<ProcessObject>(pid, pidfd, false);
    auto& table = Table();
    os::KernelLock<std::mutex> guard(table.lock);
    auto& slot = table.byPid[pid];
    if (auto existing = slot.lock()) return existing;  // another thread was first
    slot = object;
    return object;
}

}  // namespace k32
