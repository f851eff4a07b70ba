// The viewer's reading of a ring of any bytes: head, tail and the ring's bytes come from
// the input (the entries laid out from the tail, wrapping at the ring's end). Reading
// must stay inside the ring, end, and hand out only entries that are whole.
#include <line_printer.h>
#include <ring_reader.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

uint32_t Word(const uint8_t* data) {
    uint32_t value;
    std::memcpy(&value, data, sizeof(value));
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kHead = 9;
    if (size < kHead) return 0;
    auto area = std::make_unique<tEsSharedArea>();
    std::memset(area.get(), 0, sizeof(tEsSharedArea));
    area->dwSizeWord = ES_SIZE_WORD;
    const bool raw = data[8] & 1;  // offsets as given (maybe outside the ring), or folded into it
    const uint32_t tail = raw ? Word(data) : Word(data) % ES_RING_SIZE;
    const uint32_t head = raw ? Word(data + 4) : Word(data + 4) % ES_RING_SIZE;
    area->lTail = static_cast<LONG>(tail);
    area->lHead = static_cast<LONG>(head);
    for (size_t i = kHead; i < size && i - kHead < ES_RING_SIZE; ++i)
        area->abRing[(tail % ES_RING_SIZE + (i - kHead)) % ES_RING_SIZE] = data[i];
    // The sequence word: the number of the entry at the tail, or none (bit 1).
    if (data[8] & 2) area->lSequence = static_cast<LONG>(EsRingLoadField(area.get(), tail % ES_RING_SIZE + 6, 4));

    static std::FILE* const sink = std::fopen("/dev/null", "w");
    vantescp::LinePrinter printer(sink, {}, 10000000);
    vantescp::RingReader reader(area.get());
    std::vector<vantescp::Entry> entries;
    // Nobody writes here, so the reader may take what lies from the tail to the head and
    // no more; every read or resync moves the tail on, which ends the loop.
    const bool inRing = tail < ES_RING_SIZE && head < ES_RING_SIZE;
    const uint32_t held = inRing ? (head + ES_RING_SIZE - tail) % ES_RING_SIZE : 0;
    uint32_t taken = 0;
    auto movedOn = [&] {
        const uint32_t now = (reader.Tail() + ES_RING_SIZE - tail) % ES_RING_SIZE;
        if (!inRing || now <= taken || now > held) std::abort();
        taken = now;
    };
    for (;;) {
        std::string problem;
        const vantescp::ReadStatus status = reader.NextRun(&entries, &problem);
        if (status == vantescp::ReadStatus::Read) {
            movedOn();
            for (const vantescp::Entry& entry : entries) {
                if (entry.text.size() >= ES_MAX_TEXT || entry.offset >= ES_RING_SIZE) std::abort();
                printer.Print(entry);
            }
            continue;
        }
        if (status == vantescp::ReadStatus::Lost) std::abort();  // nobody else writes here
        if (status == vantescp::ReadStatus::Busy || status == vantescp::ReadStatus::Invalid) {
            const std::optional<vantescp::Skip> skip = reader.Resync();
            if (!skip) break;  // nothing to skip (or offsets outside the ring)
            if (skip->bytes == 0 || skip->bytes > ES_RING_SIZE) std::abort();
            movedOn();
            continue;
        }
        break;  // empty, or offsets outside the ring
    }
    return 0;
}
