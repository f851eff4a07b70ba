// The viewer's reading of a ring of any bytes: head, tail and the ring's bytes come from
// the input (the entries laid out from the tail, wrapping at the ring's end). Reading
// must stay inside the ring, end, and hand out only entries that are whole.
#include <ring_reader.h>
#include <line_printer.h>
#include <sequence_gaps.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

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

    vantescp::SequenceGaps gaps;
    std::optional<uint32_t> newest;
    // Every read moves the tail on or ends the loop; a ring holds fewer entries than this.
    for (int step = 0; step < 20000; ++step) {
        vantescp::Entry entry;
        std::string problem;
        const vantescp::ReadStatus status = vantescp::ReadNext(area.get(), &entry, &problem, newest);
        if (status == vantescp::ReadStatus::Read) {
            if (entry.text.size() >= ES_MAX_TEXT || entry.offset >= ES_RING_SIZE) std::abort();
            gaps.Seen(entry.sequence);
            if (!newest || static_cast<int32_t>(entry.sequence - *newest) > 0) newest = entry.sequence;
            vantescp::LinePrinter::Clean(entry.text);
            continue;
        }
        if (status == vantescp::ReadStatus::Lost) std::abort();  // nobody else writes here
        if (status == vantescp::ReadStatus::Busy || status == vantescp::ReadStatus::Invalid) {
            const uint32_t at = vantescp::CurrentTail(area.get());
            if (vantescp::SkipToHead(area.get(), at) == 0 && vantescp::CurrentTail(area.get()) != at) std::abort();
            if (vantescp::CurrentTail(area.get()) == at) break;  // nothing to skip
            continue;
        }
        break;  // empty, or offsets outside the ring
    }
    gaps.Settle();
    return 0;
}
