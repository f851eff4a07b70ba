#include "client_watch.h"

#include <vector>

namespace vantescp {
namespace {

// Asks for the exit code rather than waiting with no time: that looks at the
// process itself instead of a state a wait would have refreshed.
bool HasEnded(HANDLE process) {
    DWORD code = 0;
    return !GetExitCodeProcess(process, &code) || code != STILL_ACTIVE;
}

}  // namespace

ClientWatch::~ClientWatch() {
    for (auto& [pid, process] : m_live) CloseHandle(process);
}

bool ClientWatch::Watch(uint32_t pid) {
    if (pid == 0 || pid == GetCurrentProcessId()) return false;
    if (m_live.count(pid)) return true;
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return false;
    if (HasEnded(process)) {
        CloseHandle(process);
        return false;
    }
    m_live[pid] = process;
    m_seenClient = true;
    return true;
}

void ClientWatch::Saw(uint32_t pid) {
    if (pid == m_lastSeen) return;  // lines come in runs from one process
    m_lastSeen = pid;
    Watch(pid);
}

bool ClientWatch::WatchStarter(uint32_t pid) {
    if (pid == 0) {
        m_seenClient = true;
        return true;
    }
    // A starter that cannot be watched has ended already (or its machine is going away):
    // it still counts as a client seen, so the viewer ends instead of waiting forever.
    bool watched = Watch(pid);
    m_seenClient = true;
    return watched;
}

void ClientWatch::Update(tEsSharedArea* area) {
    std::vector<uint32_t> ended;
    for (auto& [pid, process] : m_live) {
        if (HasEnded(process)) ended.push_back(pid);
    }
    for (uint32_t pid : ended) {
        CloseHandle(m_live[pid]);
        m_live.erase(pid);
    }
    for (uint32_t slot = 0; slot < ES_PID_SLOTS; ++slot) {
        auto pid = static_cast<uint32_t>(EsLoadWord(&area->alClientPids[slot]));
        if (pid == 0) continue;
        if (Watch(pid)) continue;
        // Ended before this viewer saw it alive (a run of earlier, a client killed
        // without clearing its slot), or never of this machine: no client of this
        // viewer. Free the slot for the next client, unless a client has just taken it.
        InterlockedCompareExchange(&area->alClientPids[slot], 0, static_cast<LONG>(pid));
    }
}

}  // namespace vantescp
