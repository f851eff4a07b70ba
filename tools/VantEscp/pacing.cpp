#include "pacing.h"

namespace vantescp {

bool Pacing::QuickLooksAfter(ReadStatus status) {
    return status == ReadStatus::Read || AtWritersHeels(status) || status == ReadStatus::Empty;
}

Pause Pacing::After(ReadStatus status, bool found) {
    if (status == ReadStatus::Read || found) {
        m_yields = 0;
        return Pause::None;
    }
    // An entry the writers are still at: a writer between its reservation and its
    // bytes is descheduled at most a time slice; a broken entry waits out its grace.
    if (AtWritersHeels(status)) {
        if (++m_yields <= kYieldsBeforeWaiting) return Pause::Yield;
        m_yields = 0;
        return Pause::Short;
    }
    m_yields = 0;
    return Pause::Long;
}

}  // namespace vantescp
