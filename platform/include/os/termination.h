// Where TerminateThread may end a thread. In user code it ends the thread at once,
// wherever it runs. Code of the simulated kernel (a device object answering a request)
// holds locks that nobody else could ever take again, so there a termination waits
// until the request is done, or until the code waits in a stretch that holds nothing
// (a blocked request), as a kernel wait that the system may cut short.
#pragma once

#include <mutex>

namespace os {

// While one lives on the calling thread, a termination of that thread is held back; the
// last one to go carries out a termination that arrived meanwhile.
class TerminationDeferred {
public:
    TerminationDeferred();
    ~TerminationDeferred();
    TerminationDeferred(const TerminationDeferred&) = delete;
    TerminationDeferred& operator=(const TerminationDeferred&) = delete;
};

// Inside deferred code: a stretch, holding no lock, in which the thread may be ended.
class TerminationAllowed {
public:
    TerminationAllowed();
    ~TerminationAllowed();
    TerminationAllowed(const TerminationAllowed&) = delete;
    TerminationAllowed& operator=(const TerminationAllowed&) = delete;

private:
    int m_saved;
};

// A lock of the simulated system's own records (its kernel's tables, the registry, the
// device tree): taken and held as kernel code, so a termination of the holder waits for
// the release, and no thread that will never run again keeps the lock.
template <typename Mutex>
class KernelLock {
public:
    explicit KernelLock(Mutex& mutex) : m_guard(mutex) {}
    KernelLock(const KernelLock&) = delete;
    KernelLock& operator=(const KernelLock&) = delete;

private:
    TerminationDeferred m_deferred;  // made first, ended last
    std::lock_guard<Mutex> m_guard;
};

}  // namespace os
