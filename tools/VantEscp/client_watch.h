// The client processes a viewer started for a client's launch claim serves: those in
// the area's process-id slots and those whose entries it read, alive when it looked.
// That viewer ends once every client it has known alive (its starter among them) has
// ended, so it never outlives the program that started it.
#pragma once

#include <windows.h>

#include <EsSharedArea.h>

#include <cstdint>
#include <map>

namespace vantescp {

class ClientWatch {
public:
    ClientWatch() = default;
    ~ClientWatch();
    ClientWatch(const ClientWatch&) = delete;
    ClientWatch& operator=(const ClientWatch&) = delete;

    // Picks up newly registered clients, forgets ended ones and frees their slots.
    void Update(tEsSharedArea* area);
    // A process whose entry was read.
    void Saw(uint32_t pid);
    // The process that started the viewer for a client: watched when it is a process
    // of this machine, counted as an ended client when it is already gone (0).
    // Returns whether it is watched (or counted).
    bool WatchStarter(uint32_t pid);
    // True once any client has been registered or seen.
    bool AnySeen() const { return m_seenClient; }
    // True once a client has been known alive (or the starter counted) and none is left.
    bool AllGone() const { return m_seenClient && m_live.empty(); }
    size_t LiveCount() const { return m_live.size(); }

private:
    // Starts watching `pid`; false when it is not a live process of this machine.
    bool Watch(uint32_t pid);

    std::map<uint32_t, HANDLE> m_live;
    uint32_t m_lastSeen = 0;
    bool m_seenClient = false;
};

}  // namespace vantescp
