// Gaps in the sequence numbers of the entries read. Writers take their number after
// reserving their entry, so neighbours may arrive slightly out of order: a missing
// number counts as lost only once the ring has been read empty.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace vantescp {

class SequenceGaps {
public:
    // Records a sequence number read.
    void Seen(uint32_t sequence);
    // The ranges (first, last) still missing; forgets them. Call when the ring was
    // read empty: every entry reserved before then has been seen or is gone.
    std::vector<std::pair<uint32_t, uint32_t>> Settle();

private:
    bool m_started = false;
    uint32_t m_next = 0;                   // one past the highest number seen
    std::map<uint32_t, uint32_t> m_missing;  // first -> last, ranges not seen yet
};

}  // namespace vantescp
