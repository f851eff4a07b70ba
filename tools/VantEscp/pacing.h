// How the viewer waits between its full looks at the ring. Writers wake it only when it
// had read everything, so any other state is found by looking again: soon while writers
// are at work, or the ring fills behind a viewer that sleeps.
#pragma once

#include <windows.h>

#include "ring_reader.h"

namespace vantescp {

enum class Pause {
    None,   // look again at once
    Yield,  // give the processor up once, then look
    Short,  // wait on the event for kShortWaitMs, then look
    Long,   // wait on the event for the viewer's waitMs, then look
};

class Pacing {
public:
    static constexpr int kYieldsBeforeWaiting = 20;
    static constexpr DWORD kShortWaitMs = 1;

    // Whether quick looks at the tail follow a drain that stopped on `status` (and
    // come before the pause): lines read, the writers' heels (space a writer reserved a
    // moment ago holds last lap's bytes until its own are in), or nothing written.
    static bool QuickLooksAfter(ReadStatus status);

    // Whether a drain that stopped on `status` stopped at the writers' heels: an entry
    // being written, or bytes at the tail that are not an entry yet.
    static bool AtWritersHeels(ReadStatus status) {
        return status == ReadStatus::Busy || status == ReadStatus::Invalid;
    }

    // The pause after a drain that stopped on `status`, when the quick looks after it
    // found nothing (`found` false) or found lines.
    Pause After(ReadStatus status, bool found);

    // Whether the last pause was a yield (the viewer is at the writers' heels).
    bool Yielding() const { return m_yields > 0; }

private:
    int m_yields = 0;  // yields since lines were last found
};

}  // namespace vantescp
