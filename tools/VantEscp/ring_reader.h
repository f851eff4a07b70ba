// Reading the ring from its tail. The area is untrusted input: every length, class
// and offset is checked before use, and nothing outside the ring is ever touched.
#pragma once

#include <EsSharedArea.h>

#include <cstdint>
#include <optional>
#include <string>

namespace vantescp {

struct Entry {
    uint32_t offset = 0;   // ring offset where the entry started
    char kind = 't';       // 'e', 'w' or 't'
    uint32_t pid = 0;
    uint32_t sequence = 0;
    int64_t counter = 0;   // performance-counter value when written
    std::string text;      // without its terminating zero
};

enum class ReadStatus {
    Read,        // *entry holds the entry at the tail, and the tail has moved past it
    Empty,       // tail == head: nothing to read
    Busy,        // the entry at the tail is still being written (or not yet begun)
    Invalid,     // the bytes at the tail are not (yet) a valid entry (see *problem)
    Lost,        // a writer reclaimed the entry while it was read: read again
    BadOffsets,  // head or tail lie outside the ring (see *problem)
};

// Entries whose sequence number lies this far behind the newest one read are left
// over from the ring's previous lap: a writer has reserved that space and not yet
// marked it as being written. A lap holds at least ES_RING_SIZE / 269 = 380 entries.
constexpr uint32_t kStaleSequenceDistance = 256;

// Reads the entry at the tail and advances the tail past it by compare-and-swap.
// `newest` is the highest sequence number read so far, if any.
ReadStatus ReadNext(tEsSharedArea* area, Entry* entry, std::string* problem,
                    std::optional<uint32_t> newest = std::nullopt);

// Moves the tail from `tail` to the current head, past entries that cannot be read;
// returns the bytes skipped, or 0 when the tail moved meanwhile.
uint32_t SkipToHead(tEsSharedArea* area, uint32_t tail);

// The current tail (for noticing that a stuck entry has gone).
uint32_t CurrentTail(const tEsSharedArea* area);

}  // namespace vantescp
