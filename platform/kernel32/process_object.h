// Process objects: one per process that this process holds handles to, signalled when
// that process ends.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>

#include "kernel32/waitable.h"

namespace k32 {

class ProcessObject : public NotificationObject {
public:
    // `pidfd` refers to the process (owned); `child` when this process started it.
    ProcessObject(pid_t pid, int pidfd, bool child);
    ~ProcessObject() override;

    pid_t Pid() const { return m_pid; }
    bool Ended();
    // The exit code, or STILL_ACTIVE while the process runs.
    DWORD ExitCode();
    // Ends the process with `code` as its exit code. False (errno set) when it has ended.
    bool Terminate(UINT code);

    // A wait that does not block (a zero time-out) must see an end too: another
    // process's end is looked at on every try.
    AcquireResult TryAcquire() override;
    bool IsSignalled() override;

    uint32_t PollIntervalMs() override;
    void Poll() override;

    // Starts the thread that reaps a child and signals the object.
    void StartReaper(std::shared_ptr<ProcessObject> self);
    // Records how the process ended and signals.
    void Finish(DWORD exitCode);

private:
    pid_t m_pid;
    int m_pidfd;
    bool m_child;
    std::atomic<bool> m_ended{false};
    std::atomic<bool> m_terminated{false};
    std::atomic<DWORD> m_exitCode{STILL_ACTIVE};
    std::atomic<DWORD> m_terminateCode{0};
};

// The object of `pid` if this process holds one (a child it started, or one opened),
// else a new one when the process exists and belongs to the machine; nullptr otherwise
// with *error set.
std::shared_ptr<ProcessObject> ProcessObjectFor(pid_t pid, DWORD* error);

// Makes and records the object of a child just started.
std::shared_ptr<ProcessObject> AdoptChild(pid_t pid);

}  // namespace k32
