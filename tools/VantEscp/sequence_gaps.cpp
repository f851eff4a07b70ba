#include "sequence_gaps.h"

namespace vantescp {
namespace {

// Sequence numbers wrap at 2^32: compare by signed distance.
bool Before(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }

}  // namespace

void SequenceGaps::Seen(uint32_t sequence) {
    if (!m_started) {
        m_started = true;
        m_next = sequence + 1;
        return;
    }
    if (sequence == m_next) {
        ++m_next;
        return;
    }
    if (Before(m_next, sequence)) {
        m_missing[m_next] = sequence - 1;
        m_next = sequence + 1;
        return;
    }
    // A late one: take it out of the range that holds it.
    for (auto it = m_missing.begin(); it != m_missing.end(); ++it) {
        uint32_t first = it->first;
        uint32_t last = it->second;
        if (Before(sequence, first) || Before(last, sequence)) continue;
        m_missing.erase(it);
        if (sequence != first) m_missing[first] = sequence - 1;
        if (sequence != last) m_missing[sequence + 1] = last;
        return;
    }
}

std::vector<std::pair<uint32_t, uint32_t>> SequenceGaps::Settle() {
    std::vector<std::pair<uint32_t, uint32_t>> gaps(m_missing.begin(), m_missing.end());
    m_missing.clear();
    return gaps;
}

}  // namespace vantescp
