#include "ring_reader.h"

namespace vantescp {
namespace {

uint32_t Used(uint32_t tail, uint32_t head) { return (head + ES_RING_SIZE - tail) % ES_RING_SIZE; }

bool KnownKind(uint8_t kind) { return kind == ES_CLASS_ERROR || kind == ES_CLASS_WARNING || kind == ES_CLASS_OTHER; }

}  // namespace

uint32_t CurrentTail(const tEsSharedArea* area) {
    return static_cast<uint32_t>(EsLoadWord(&area->lTail));
}

ReadStatus ReadNext(tEsSharedArea* area, Entry* entry, std::string* problem, std::optional<uint32_t> newest) {
    // The tail first, then the head: the head only moves on, so this pair never
    // shows entries that are not there.
    auto tail = static_cast<uint32_t>(EsLoadWord(&area->lTail));
    auto head = static_cast<uint32_t>(EsLoadWord(&area->lHead));
    if (tail >= ES_RING_SIZE || head >= ES_RING_SIZE) {
        *problem = "head " + std::to_string(head) + " or tail " + std::to_string(tail) + " lies outside the ring";
        return ReadStatus::BadOffsets;
    }
    if (tail == head) return ReadStatus::Empty;
    uint8_t length = EsRingLoadLength(area, tail);
    if (length == 0) return ReadStatus::Busy;
    uint32_t size = length + ES_ENTRY_OVERHEAD;
    uint8_t kind = EsRingLoadByte(area, tail + ES_ENTRY_CLASS);
    int64_t counter = static_cast<int64_t>(EsRingLoadField(area, tail + ES_ENTRY_COUNTER, 8));
    if (length > ES_MAX_TEXT) {
        *problem = "length " + std::to_string(length) + " at offset " + std::to_string(tail) + " is too long";
        return ReadStatus::Invalid;
    }
    if (size > Used(tail, head)) {
        *problem = "entry of " + std::to_string(size) + " bytes at offset " + std::to_string(tail) +
                   " runs past the head";
        return ReadStatus::Invalid;
    }
    if (!KnownKind(kind)) {
        *problem = "unknown class " + std::to_string(kind) + " at offset " + std::to_string(tail);
        return ReadStatus::Invalid;
    }
    if (EsRingLoadByte(area, tail + ES_ENTRY_TEXT + length - 1) != 0 ||
        EsRingLoadByte(area, tail + ES_ENTRY_TEXT + length) != static_cast<uint8_t>(counter & 0xFF)) {
        *problem = "entry at offset " + std::to_string(tail) + " fails its terminator or check byte";
        return ReadStatus::Invalid;
    }
    auto sequence = static_cast<uint32_t>(EsRingLoadField(area, tail + ES_ENTRY_SEQUENCE, 4));
    if (newest && static_cast<int32_t>(*newest - sequence) > static_cast<int32_t>(kStaleSequenceDistance)) {
        return ReadStatus::Busy;  // last lap's bytes: the writer that reserved them comes
    }
    Entry read;
    read.offset = tail;
    read.kind = static_cast<char>(kind);
    read.pid = static_cast<uint32_t>(EsRingLoadField(area, tail + ES_ENTRY_PID, 4));
    read.sequence = sequence;
    read.counter = counter;
    read.text.reserve(length);
    for (uint32_t i = 0; i + 1 < length; ++i) {
        uint8_t byte = EsRingLoadByte(area, tail + ES_ENTRY_TEXT + i);
        if (byte == 0) break;  // an early terminator ends the text
        read.text.push_back(static_cast<char>(byte));
    }
    // Ours only if no writer reclaimed it while it was copied.
    auto next = static_cast<LONG>(EsRingWrap(tail + size));
    if (InterlockedCompareExchange(&area->lTail, next, static_cast<LONG>(tail)) != static_cast<LONG>(tail)) {
        return ReadStatus::Lost;
    }
    *entry = std::move(read);
    return ReadStatus::Read;
}

uint32_t SkipToHead(tEsSharedArea* area, uint32_t tail) {
    auto head = static_cast<uint32_t>(EsLoadWord(&area->lHead));
    if (head >= ES_RING_SIZE || tail >= ES_RING_SIZE || head == tail) return 0;
    if (InterlockedCompareExchange(&area->lTail, static_cast<LONG>(head), static_cast<LONG>(tail)) !=
        static_cast<LONG>(tail)) {
        return 0;
    }
    return Used(tail, head);
}

}  // namespace vantescp
