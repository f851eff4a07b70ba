// The client processes the viewer serves: those in the area's process-id slots and
// those whose entries it read. The viewer ends once every client it has known of has
// ended, so a viewer started by a program never outlives it.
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
    // True once a client has been registered or seen (even one that had already
    // ended when the viewer looked) and none is left alive.
    bool AllGone() const { return m_seenClient && m_live.empty(); }
    size_t LiveCount() const { return m_live.size(); }

private:
    // Starts watching `pid`; false when it is not a live process of this machine.
    bool Watch(uint32_t pid);

    std::map<uint32_t, HANDLE> m_live;
    bool m_seenClient = false;
};

}  // namespace vantescp
