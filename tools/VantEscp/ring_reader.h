// Reading the ring from its tail. The area is untrusted input: every length, class
// and offset is checked before use, and nothing outside the ring is ever touched.
// Entries carry consecutive sequence numbers in ring order, so the reader knows
// which number comes next and tells an entry of this lap from one of the last.
#pragma once

#include <EsEntry.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantescp {

struct Entry {
    uint32_t offset = 0;   // ring offset where the entry started
    char kind = 't';       // 'e', 'w' or 't'
    uint32_t pid = 0;
    uint32_t sequence = 0;
    int64_t counter = 0;   // performance-counter value when written
    // Without its terminating zero; it lies in the reader's room for the run read, and
    // stays valid until the reader's next read.
    std::string_view text;
};

enum class ReadStatus {
    Read,        // *entry holds the entry at the tail, and the tail has moved past it
    Empty,       // tail == head: nothing to read
    Busy,        // the entry at the tail is still being written (or its space not yet begun)
    Invalid,     // the bytes at the tail are no entry (see *problem)
    Lost,        // a writer dropped the entry while it was read: read again
    BadOffsets,  // head or tail lie outside the ring (see *problem)
};

// What a resynchronisation passed over.
struct Skip {
    uint32_t fromOffset = 0;
    uint32_t bytes = 0;
    std::optional<uint32_t> firstLost;  // the numbers of the lines lost, when known
    std::optional<uint32_t> lastLost;
};

class RingReader {
public:
    explicit RingReader(tEsSharedArea* area) : m_area(area) {}

    // Reads the entry at the tail and advances the tail past it by compare-and-swap.
    ReadStatus Next(Entry* entry, std::string* problem);
    // Reads a run of entries from the tail (up to kRunLength) and advances the tail past
    // them by one compare-and-swap; Read with at least one entry, else as Next. With
    // quickOnly, looks only for the entry that comes next where this reader left the
    // tail (touching nothing the writers use but the tail, and their sequence word once
    // it finds entries past what the word said last) and answers Empty when it is not
    // there, Lost when writers moved the tail since (read again in full). A run never
    // goes past the head: entries there are not reserved, whatever their bytes say.
    ReadStatus NextRun(std::vector<Entry>* entries, std::string* problem, bool quickOnly = false);
    static constexpr size_t kRunLength = 64;
    // Whether the last run read stopped at the entry the writers have not finished (or
    // not begun), rather than at the run's length.
    bool CaughtUp() const { return m_caughtUp; }
    // Moves the tail past an entry that cannot be read, to the next sound entry (or
    // to the head when none follows); nullopt when the tail moved meanwhile.
    std::optional<Skip> Resync();

    // The number of the next line, once one has been read.
    std::optional<uint32_t> Expected() const { return m_expected; }
    // Lines passed over between entries read: dropped by writers, or lost.
    uint64_t LinesPassed() const { return m_passed; }
    uint32_t Tail() const;

private:
    bool Plausible(const tEsEntryInfo& info, ULONGLONG sequenceHead) const;
    // Copies the entry out and moves the tail past it; false when a writer dropped it.
    bool Take(const tEsEntryInfo& info, Entry* entry);
    // The entry's fields but its text.
    static void TakeFields(const tEsEntryInfo& info, Entry* entry);
    // Points the entry's text at its bytes in m_runBytes, where the entry lies from
    // `start` to `end`; an early zero ends it.
    void ViewText(uint32_t start, uint32_t end, Entry* entry) const;
    bool Bridged(const tEsChainWalk& walk, ULONGLONG sequenceHead) const;

    tEsSharedArea* m_area;
    std::optional<uint32_t> m_expected;
    uint64_t m_passed = 0;
    size_t m_runLength = kRunLength;
    std::optional<uint32_t> m_knownTail;  // where this reader left the tail
    // The sequence word as this reader last loaded it for a run: every entry from the
    // tail up to its head, and up to its number, has been reserved.
    std::optional<ULONGLONG> m_reservedUpTo;
    bool m_caughtUp = false;
    // The bytes of the run (or the one entry) read last, which the entries' texts view:
    // a run is copied out of the ring in one piece.
    std::unique_ptr<char[]> m_runBytes{new char[kRunLength * (ES_MAX_TEXT + ES_ENTRY_OVERHEAD)]};
};

}  // namespace vantescp
