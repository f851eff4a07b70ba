// Pending device installations and the wait until none is left. The wait uses the
// platform's waits and tick count, so the machine's time scale applies to it.
#include <cfgmgr32.h>
#include <os/devices.h>
#include <os/termination.h>
#include <windows.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "os/device_tree_store.h"

namespace os {
namespace {

constexpr ULONGLONG kUntilEnded = ~0ull;

struct PendingInstalls {
    std::mutex lock;
    std::map<unsigned, ULONGLONG> deadlines;  // token -> tick count it ends at
    unsigned next = 1;
    HANDLE hNonePending = nullptr;  // manual-reset: set while nothing is pending
};

PendingInstalls& GetPending() {
    static PendingInstalls* pending = new PendingInstalls;
    return *pending;
}

// Caller holds the lock.
void Purge(PendingInstalls& pending, ULONGLONG now) {
    std::erase_if(pending.deadlines, [&](const auto& entry) { return entry.second <= now; });
}

void UpdateEvent(PendingInstalls& pending) {
    if (!pending.hNonePending) pending.hNonePending = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    if (!pending.hNonePending) return;
    if (pending.deadlines.empty())
        SetEvent(pending.hNonePending);
    else
        ResetEvent(pending.hNonePending);
}

unsigned Begin(ULONGLONG deadline) {
    PendingInstalls& pending = GetPending();
    os::KernelLock<std::mutex> guard(pending.lock);
    unsigned token = pending.next++;
    pending.deadlines[token] = deadline;
    UpdateEvent(pending);
    return token;
}

}  // namespace

unsigned BeginPendingInstall() { return Begin(kUntilEnded); }

void HoldPendingInstall(DWORD nominalMs) { Begin(GetTickCount64() + nominalMs); }

void EndPendingInstall(unsigned token) {
    PendingInstalls& pending = GetPending();
    os::KernelLock<std::mutex> guard(pending.lock);
    pending.deadlines.erase(token);
    UpdateEvent(pending);
}

bool InstallPending() {
    PendingInstalls& pending = GetPending();
    os::KernelLock<std::mutex> guard(pending.lock);
    Purge(pending, GetTickCount64());
    return !pending.deadlines.empty();
}

}  // namespace os

namespace os::detail {

DWORD WaitNoPendingInstalls(DWORD dwTimeout) {
    os::PendingInstalls& pending = os::GetPending();
    ULONGLONG start = GetTickCount64();
    for (;;) {
        HANDLE event;
        ULONGLONG nextDeadline = os::kUntilEnded;
        ULONGLONG now = GetTickCount64();
        {
            os::KernelLock<std::mutex> guard(pending.lock);
            os::Purge(pending, now);
            os::UpdateEvent(pending);
            if (pending.deadlines.empty()) return WAIT_OBJECT_0;
            if (!pending.hNonePending) return WAIT_FAILED;
            event = pending.hNonePending;
            for (const auto& [token, deadline] : pending.deadlines) nextDeadline = std::min(nextDeadline, deadline);
        }
        ULONGLONG elapsed = now - start;
        if (dwTimeout != INFINITE && elapsed >= dwTimeout) return WAIT_TIMEOUT;
        ULONGLONG wait = dwTimeout == INFINITE ? os::kUntilEnded : dwTimeout - elapsed;
        if (nextDeadline != os::kUntilEnded) wait = std::min(wait, nextDeadline - now);
        DWORD slice = wait >= INFINITE ? INFINITE : (DWORD)std::max<ULONGLONG>(wait, 1);
        // The event lives as long as the process; it is never closed.
        if (WaitForSingleObject(event, slice) == WAIT_FAILED) return WAIT_FAILED;
    }
}

}  // namespace os::detail
