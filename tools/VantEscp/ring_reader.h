// Reading the ring from its tail. The area is untrusted input: every length, class
// and offset is checked before use, and nothing outside the ring is ever touched.
#pragma once

#include <EsSharedArea.h>

#include <cstdint>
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
    Busy,        // the entry at the tail is still being written
    Invalid,     // the bytes at the tail are not a valid entry (see *problem)
    Lost,        // a writer reclaimed the entry while it was read: read again
    BadOffsets,  // head or tail lie outside the ring (see *problem)
};

// Reads the entry at the tail and advances the tail past it by compare-and-swap.
ReadStatus ReadNext(tEsSharedArea* area, Entry* entry, std::string* problem);

// Moves the tail from `tail` to the current head, past entries that cannot be read;
// returns the bytes skipped, or 0 when the tail moved meanwhile.
uint32_t SkipToHead(tEsSharedArea* area, uint32_t tail);

// The current tail (for noticing that a stuck entry has gone).
uint32_t CurrentTail(const tEsSharedArea* area);

}  // namespace vantescp
