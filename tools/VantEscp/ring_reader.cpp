#include "ring_reader.h"

#include <cstring>


namespace vantescp {
namespace {

uint32_t Used(uint32_t tail, uint32_t head) { return (head + ES_RING_SIZE - tail) % ES_RING_SIZE; }

// Signed distance between sequence numbers, which wrap at 2^32.
int64_t Distance(uint32_t from, uint32_t to) { return static_cast<int32_t>(to - from); }

std::string Describe(const tEsSharedArea* area, uint32_t offset) {
    auto length = EsRingLoadByte(area, offset);
    auto kind = EsRingLoadByte(area, offset + ES_ENTRY_CLASS);
    std::string at = " at offset " + std::to_string(offset);
    if (length > ES_MAX_TEXT) return "length " + std::to_string(length) + at + " is too long";
    if (!EsIsKnownClass(kind)) return "unknown class " + std::to_string(kind) + at;
    return "entry" + at + " fails its terminator, its check byte or its place in the chain";
}

}  // namespace

uint32_t RingReader::Tail() const { return static_cast<uint32_t>(EsLoadWord(&m_area->lTail)); }

// An entry of this lap: not behind the next number expected, not beyond the last one
// reserved.
bool RingReader::Plausible(const tEsEntryInfo& info, ULONGLONG sequenceHead) const {
    if (!m_expected) return true;
    return Distance(*m_expected, info.dwSequence) >= 0 &&
           Distance(info.dwSequence, EsSequenceOf(sequenceHead)) >= 0;
}

bool RingReader::Take(const tEsEntryInfo& info, Entry* entry) {
    Entry copy;
    TakeFields(info, &copy);
    EsRingCopyOut(m_area, info.dwOffset, reinterpret_cast<BYTE*>(m_runBytes.get()), info.cbEntry);
    ViewText(0, info.cbEntry, &copy);
    // Ours only if no writer dropped it while it was copied.
    auto next = static_cast<LONG>(EsRingWrap(info.dwOffset + info.cbEntry));
    if (InterlockedCompareExchange(&m_area->lTail, next, static_cast<LONG>(info.dwOffset)) !=
        static_cast<LONG>(info.dwOffset)) {
        return false;
    }
    *entry = std::move(copy);
    m_knownTail = static_cast<uint32_t>(next);
    if (m_expected) m_passed += static_cast<uint64_t>(Distance(*m_expected, info.dwSequence));
    m_expected = info.dwSequence + 1;
    return true;
}

ReadStatus RingReader::NextRun(std::vector<Entry>* entries, std::string* problem, bool quickOnly) {
    entries->clear();
    m_caughtUp = false;
    // Whole entries that follow on from the last one read, taken together with one move
    // of the tail: the tail shares its cache line with the writers' word, so the fewer
    // moves and looks the better for them (the tail this reader left is used as long as
    // nobody else moves it).
    if (m_expected) {
        uint32_t tail = m_knownTail ? *m_knownTail : Tail();
        uint32_t at = tail;
        uint32_t expected = *m_expected;
        uint32_t walked = 0;
        uint32_t ends[kRunLength];  // bytes from the tail to the end of each entry read
        tEsEntryInfo info{};
        while (at < ES_RING_SIZE && entries->size() < m_runLength &&
               EsReadEntry(m_area, at, ES_RING_SIZE - walked, &info) == ES_ENTRY_SOUND &&
               info.dwSequence == expected) {
            entries->emplace_back();
            TakeFields(info, &entries->back());
            ++expected;
            walked += info.cbEntry;
            ends[entries->size() - 1] = walked;
            at = EsRingWrap(at + info.cbEntry);
        }
        m_caughtUp = entries->size() < m_runLength;
        if (!entries->empty()) {
            // Only what writers have reserved is taken: up to the head and up to its number.
            // Bytes past the head say nothing, whatever they hold (a writer that died in
            // them, a spoilt ring). The sequence word is looked at again only when the run
            // goes past what it said last time: that line is the writers' busiest.
            auto reservedOf = [&](ULONGLONG sequenceHead) {
                uint32_t head = EsHeadOf(sequenceHead);
                uint32_t room = head < ES_RING_SIZE ? Used(tail, head) : 0;
                size_t n = 0;
                while (n < entries->size() && ends[n] <= room &&
                       Distance((*entries)[n].sequence, EsSequenceOf(sequenceHead)) >= 0) {
                    ++n;
                }
                return n;
            };
            size_t reserved = m_reservedUpTo ? reservedOf(*m_reservedUpTo) : 0;
            if (reserved < entries->size()) {
                m_reservedUpTo = EsLoadSequenceHead(m_area);
                reserved = reservedOf(*m_reservedUpTo);
            }
            if (reserved < entries->size()) {
                at = reserved == 0 ? tail : EsRingWrap(tail + ends[reserved - 1]);
                expected = *m_expected + static_cast<uint32_t>(reserved);
                m_caughtUp = true;
                entries->resize(reserved);
            }
        }
        if (!entries->empty()) {
            // The run's bytes in one piece, each entry's text viewing its own. Copied
            // before the tail moves: the checks below keep only entries no writer
            // dropped (and so none it wrote over) before then.
            EsRingCopyOut(m_area, tail, reinterpret_cast<BYTE*>(m_runBytes.get()), ends[entries->size() - 1]);
            for (size_t n = 0; n < entries->size(); ++n)
                ViewText(n == 0 ? 0 : ends[n - 1], ends[n], &(*entries)[n]);
            for (;;) {
                auto seen = static_cast<uint32_t>(
                    InterlockedCompareExchange(&m_area->lTail, static_cast<LONG>(at), static_cast<LONG>(tail)));
                if (seen == tail) break;
                // Writers dropped the oldest of them meanwhile (the ring is full). Those
                // from the tail they left on were in place when copied: a writer moves the
                // tail past an entry before it writes over it. Keep them, unless the tail
                // went past the whole run (then read again, in shorter runs, which writers
                // interrupt less).
                size_t keep = 0;
                while (keep < entries->size() && (*entries)[keep].offset != seen) ++keep;
                tEsEntryInfo now{};
                if (keep == entries->size() ||
                    EsReadEntry(m_area, seen, ES_RING_SIZE, &now) != ES_ENTRY_SOUND ||
                    now.dwSequence != (*entries)[keep].sequence) {
                    entries->clear();
                    m_runLength = 1;
                    m_knownTail.reset();
                    m_caughtUp = false;
                    return ReadStatus::Lost;
                }
                entries->erase(entries->begin(), entries->begin() + static_cast<std::ptrdiff_t>(keep));
                tail = seen;
            }
            m_passed += static_cast<uint64_t>(Distance(*m_expected, entries->front().sequence));
            if (m_runLength < kRunLength) m_runLength *= 2;
            m_expected = expected;
            m_knownTail = at;
            return ReadStatus::Read;
        }
        // Nothing at the tail this reader left: not written yet, unless writers dropped
        // entries meanwhile and moved the tail (then the bytes there say nothing).
        if (quickOnly) {
            if (!m_knownTail || Tail() == tail) return ReadStatus::Empty;
            m_knownTail.reset();
            return ReadStatus::Lost;
        }
    }
    if (quickOnly) return ReadStatus::Empty;
    m_knownTail.reset();
    m_caughtUp = false;
    entries->emplace_back();
    ReadStatus status = Next(&entries->back(), problem);
    if (status != ReadStatus::Read) entries->clear();
    return status;
}

void RingReader::TakeFields(const tEsEntryInfo& info, Entry* entry) {
    entry->offset = info.dwOffset;
    entry->kind = static_cast<char>(info.bClass);
    entry->pid = info.dwProcessId;
    entry->sequence = info.dwSequence;
    entry->counter = static_cast<int64_t>(info.ullCounter);
}

void RingReader::ViewText(uint32_t start, uint32_t end, Entry* entry) const {
    const char* text = m_runBytes.get() + start + ES_ENTRY_TEXT;
    const uint32_t length = end - start - ES_ENTRY_OVERHEAD - 1u;  // the text without its zero
    const void* zero = std::memchr(text, 0, length);
    const size_t size = zero ? static_cast<size_t>(static_cast<const char*>(zero) - text) : length;
    entry->text = std::string_view(text, size);
}

ReadStatus RingReader::Next(Entry* entry, std::string* problem) {
    // The head with its sequence first, then the tail: a tail read after the head
    // is never beyond it.
    ULONGLONG sequenceHead = EsLoadSequenceHead(m_area);
    uint32_t head = EsHeadOf(sequenceHead);
    uint32_t tail = Tail();
    if (tail >= ES_RING_SIZE || head >= ES_RING_SIZE) {
        *problem = "head " + std::to_string(head) + " or tail " + std::to_string(tail) + " lies outside the ring";
        return ReadStatus::BadOffsets;
    }
    // Where the next entry will be (or is being) written: a quick look finds it there.
    m_knownTail = tail;
    if (tail == head) return ReadStatus::Empty;
    tEsEntryInfo info{};
    switch (EsReadEntry(m_area, tail, Used(tail, head), &info)) {
    case ES_ENTRY_BUSY:
        return ReadStatus::Busy;
    case ES_ENTRY_BROKEN:
        *problem = Describe(m_area, tail);
        return ReadStatus::Invalid;
    case ES_ENTRY_SOUND:
        break;
    }
    if (m_expected) {
        if (Distance(*m_expected, info.dwSequence) < 0) return ReadStatus::Busy;  // last lap's: reserved, not begun
        if (!Plausible(info, sequenceHead)) {
            *problem = "entry at offset " + std::to_string(tail) + " has number " + std::to_string(info.dwSequence) +
                       ", beyond the last line written";
            return ReadStatus::Invalid;
        }
    } else {
        // Nothing read yet to follow on from: the chain from here must hold.
        tEsChainWalk walk{};
        walk.dwStart = tail;
        walk.ullSequenceHead = sequenceHead;
        ES_CHAIN_STATE chain = EsWalkChain(m_area, &walk);
        if (chain == ES_CHAIN_BROKEN && walk.cbWalked > 0 && Bridged(walk, sequenceHead)) chain = ES_CHAIN_TRUSTED;
        if (chain == ES_CHAIN_BUSY) return ReadStatus::Busy;
        if (chain == ES_CHAIN_BROKEN) {
            *problem = walk.dwStopOffset == tail ? Describe(m_area, tail) : Describe(m_area, walk.dwStopOffset);
            return ReadStatus::Invalid;
        }
    }
    return Take(info, entry) ? ReadStatus::Read : ReadStatus::Lost;
}

// A chain from the tail that breaks at bytes no entry of it can be (a broken entry in
// the middle) still holds when a sound entry behind the break carries a later number
// of this lap and its own chain holds: last lap's bytes cannot link up with this lap's
// numbers.
bool RingReader::Bridged(const tEsChainWalk& walk, ULONGLONG sequenceHead) const {
    uint32_t head = EsHeadOf(sequenceHead);
    uint32_t from = walk.dwStopOffset;
    uint32_t used = Used(from, head);
    for (uint32_t skip = 1; skip < used; ++skip) {
        uint32_t at = EsRingWrap(from + skip);
        tEsEntryInfo info{};
        if (EsReadEntry(m_area, at, used - skip, &info) != ES_ENTRY_SOUND) continue;
        if (Distance(walk.dwLastSequence, info.dwSequence) < 2 ||
            Distance(info.dwSequence, EsSequenceOf(sequenceHead)) < 0) {
            continue;
        }
        tEsChainWalk after{};
        after.dwStart = at;
        after.ullSequenceHead = sequenceHead;
        if (EsWalkChain(m_area, &after) != ES_CHAIN_BROKEN) return true;
    }
    return false;
}

std::optional<Skip> RingReader::Resync() {
    ULONGLONG sequenceHead = EsLoadSequenceHead(m_area);
    uint32_t head = EsHeadOf(sequenceHead);
    uint32_t tail = Tail();
    if (tail >= ES_RING_SIZE || head >= ES_RING_SIZE || tail == head) return std::nullopt;
    uint32_t used = Used(tail, head);
    uint32_t target = head;
    std::optional<uint32_t> resumeAt;  // the number of the entry found
    for (uint32_t skip = 1; skip < used; ++skip) {
        uint32_t at = EsRingWrap(tail + skip);
        tEsEntryInfo info{};
        if (EsReadEntry(m_area, at, used - skip, &info) != ES_ENTRY_SOUND || !Plausible(info, sequenceHead)) continue;
        tEsChainWalk walk{};
        walk.dwStart = at;
        walk.ullSequenceHead = sequenceHead;
        ES_CHAIN_STATE chain = EsWalkChain(m_area, &walk);
        // Known numbers make a sound entry in their range trustworthy even where a line
        // after it is still being written.
        if (chain == ES_CHAIN_TRUSTED || (chain == ES_CHAIN_BUSY && m_expected)) {
            target = at;
            resumeAt = info.dwSequence;
            break;
        }
    }
    if (InterlockedCompareExchange(&m_area->lTail, static_cast<LONG>(target), static_cast<LONG>(tail)) !=
        static_cast<LONG>(tail)) {
        return std::nullopt;
    }
    m_knownTail = target;
    Skip skipped;
    skipped.fromOffset = tail;
    skipped.bytes = Used(tail, target);
    uint32_t next = resumeAt ? *resumeAt : EsSequenceOf(sequenceHead) + 1;
    if (m_expected && Distance(*m_expected, next) > 0) {
        skipped.firstLost = *m_expected;
        skipped.lastLost = next - 1;
    }
    m_expected = next;
    return skipped;
}

}  // namespace vantescp
