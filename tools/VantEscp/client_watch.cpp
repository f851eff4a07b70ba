#include "client_watch.h"

#include <vector>

namespace vantescp {

ClientWatch::~ClientWatch() {
    for (auto& [pid, process] : m_live) CloseHandle(process);
}

bool ClientWatch::Watch(uint32_t pid) {
    if (pid == 0 || pid == GetCurrentProcessId()) return false;
    if (m_live.count(pid)) return true;
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return false;
    if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) {
        CloseHandle(process);
        return false;
    }
    m_live[pid] = process;
    m_seenAlive = true;
    return true;
}

void ClientWatch::Saw(uint32_t pid) { Watch(pid); }

void ClientWatch::Update(tEsSharedArea* area) {
    std::vector<uint32_t> ended;
    for (auto& [pid, process] : m_live) {
        if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) ended.push_back(pid);
    }
    for (uint32_t pid : ended) {
        CloseHandle(m_live[pid]);
        m_live.erase(pid);
    }
    for (uint32_t slot = 0; slot < ES_PID_SLOTS; ++slot) {
        auto pid = static_cast<uint32_t>(EsLoadWord(&area->alClientPids[slot]));
        if (pid == 0 || Watch(pid)) continue;
        // Ended (or never of this machine): free the slot for the next client, unless
        // a client has just taken it.
        InterlockedCompareExchange(&area->alClientPids[slot], 0, static_cast<LONG>(pid));
    }
}

}  // namespace vantescp
