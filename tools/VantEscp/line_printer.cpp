#include "line_printer.h"

#include <TraceDigits.h>

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantescp {
namespace {

constexpr const char* kRed = "\033[31m";
constexpr const char* kYellow = "\033[33m";
constexpr const char* kCyan = "\033[36m";
constexpr const char* kReset = "\033[0m";

// Room for one printed line: colour, time, process id, number, class, and a text of
// the longest an entry holds with every byte escaped (four bytes each), reset and
// line end.
constexpr size_t kLongestText = ES_MAX_TEXT;
constexpr size_t kLineRoom = 8 + 21 + 1 + 6 + 1 + 10 + 1 + 10 + 3 + 4 * kLongestText + 8 + 1;
// Bytes of lines gathered before they are written out.
constexpr size_t kPendingLimit = 32 * 1024;
// The performance counter's frequency on current Windows (100 ns ticks).
constexpr uint64_t kUsualFrequency = 10000000;

char* Append(char* at, const char* text) {
    while (*text) *at++ = *text++;
    return at;
}

// The decimal digits of value, right-aligned in `width` with `fill` (wider values take
// the room they need, as printf does), as the trace layer writes them (TraceDigits.h).
char* Decimal(char* at, uint64_t value, int width, char fill) {
    const int count = TraceDecimalDigitCount(value);
    for (int pad = width - count; pad > 0; --pad) *at++ = fill;
    char* end = at + count;
    TraceDecimalDigits(value, end);
    return end;
}

// Whether any of the eight bytes in `word` is below 0x20 or is 0x7F (tab included: the
// byte-wise path sorts that out).
bool AnyControl(uint64_t word) {
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHighs = 0x8080808080808080ull;
    const uint64_t below = (word - 0x20 * kOnes) & ~word;          // a byte below 0x20
    const uint64_t del = ((word ^ (0x7F * kOnes)) - kOnes) & ~(word ^ (0x7F * kOnes));  // a byte 0x7F
    return ((below | del) & kHighs) != 0;
}

// One byte as it is shown: control characters (but tab) as \xNN.
char* AppendCleanByte(char* at, unsigned char byte) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
        *at++ = '\\';
        *at++ = 'x';
        *at++ = kHex[byte >> 4];
        *at++ = kHex[byte & 0xF];
    } else {
        *at++ = static_cast<char>(byte);
    }
    return at;
}

// The text up to its line end, with control characters (but tab) as \xNN: at most
// four bytes out for each byte in. Most text needs no escape: it is copied a block at
// a time, and only a block holding a control character (or a tab) goes byte by byte.
char* AppendClean(char* at, const char* text, size_t size) {
    size_t end = size;
    while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r')) --end;
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i below = _mm_set1_epi8(0x1F);
    const __m128i del = _mm_set1_epi8(0x7F);
    for (; i + 16 <= end; i += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        // A byte is at most 0x1F when the unsigned maximum with 0x1F leaves 0x1F.
        const __m128i control =
            _mm_or_si128(_mm_cmpeq_epi8(_mm_max_epu8(block, below), below), _mm_cmpeq_epi8(block, del));
        if (_mm_movemask_epi8(control) == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(at), block);
            at += 16;
        } else {
            for (size_t j = i; j < i + 16; ++j) at = AppendCleanByte(at, static_cast<unsigned char>(text[j]));
        }
    }
#endif
    for (; i + 8 <= end; i += 8) {
        uint64_t word;
        std::memcpy(&word, text + i, 8);
        if (AnyControl(word)) {
            for (size_t j = i; j < i + 8; ++j) at = AppendCleanByte(at, static_cast<unsigned char>(text[j]));
        } else {
            std::memcpy(at, &word, 8);
            at += 8;
        }
    }
    for (; i < end; ++i) at = AppendCleanByte(at, static_cast<unsigned char>(text[i]));
    return at;
}

}  // namespace

LinePrinter::LinePrinter(std::FILE* out, PrintOptions options, int64_t counterFrequency)
    : m_out(out), m_options(options), m_frequency(counterFrequency > 0 ? counterFrequency : 1) {
    m_pending = std::make_unique<char[]>(kPendingLimit + kLineRoom);
}

LinePrinter::~LinePrinter() { Flush(); }

void LinePrinter::Flush() {
    if (m_pendingSize == 0) return;
    std::fwrite(m_pending.get(), 1, m_pendingSize, m_out);
    m_pendingSize = 0;
}

std::string LinePrinter::Clean(const std::string& text) {
    std::string cleaned(text.size() * 4, '\0');
    char* end = AppendClean(cleaned.data(), text.data(), text.size());
    cleaned.resize(static_cast<size_t>(end - cleaned.data()));
    return cleaned;
}

bool LinePrinter::Print(const Entry& entry) {
    if (m_options.errorsOnly && entry.kind != ES_CLASS_ERROR && entry.kind != ES_CLASS_WARNING) return false;
    if (m_options.pid && *m_options.pid != entry.pid) return false;
    if (!m_firstCounter) m_firstCounter = entry.counter;
    // Writers of other processes may be a little earlier than the first entry. The
    // counters come from the ring and may hold any value: the distance is taken in
    // unsigned arithmetic, where it is always exact.
    const bool earlier = entry.counter < *m_firstCounter;
    const auto counter = static_cast<uint64_t>(entry.counter);
    const auto first = static_cast<uint64_t>(*m_firstCounter);
    const uint64_t magnitude = earlier ? first - counter : counter - first;
    const auto frequency = static_cast<uint64_t>(m_frequency);
    uint64_t seconds = 0;
    uint64_t micros = 0;
    if (frequency == kUsualFrequency) {
        // The usual counter: divisions by constants, which are multiplications.
        seconds = magnitude / kUsualFrequency;
        micros = magnitude % kUsualFrequency / (kUsualFrequency / 1000000u);
    } else {
        seconds = magnitude / frequency;
        uint64_t fraction = magnitude % frequency;
        // Exact in 64 bits for any counter frequency up to 18 THz; wider ones take 128.
        micros = frequency <= UINT64_MAX / 1000000u
                     ? fraction * 1000000u / frequency
                     : static_cast<uint64_t>(static_cast<unsigned __int128>(fraction) * 1000000u / frequency);
    }
    const char* color = nullptr;
    if (m_options.color) color = entry.kind == ES_CLASS_ERROR ? kRed : entry.kind == ES_CLASS_WARNING ? kYellow : nullptr;
    // "%s%5llu.%06llu %6u %8u %c %s%s\n" by hand, straight behind the lines gathered
    // (there is room for the longest line): the viewer must print faster than writers
    // write.
    char* at = m_pending.get() + m_pendingSize;
    if (color) at = Append(at, color);
    *at++ = earlier ? '-' : ' ';
    at = Decimal(at, seconds, 5, ' ');
    *at++ = '.';
    at = Decimal(at, micros, 6, '0');
    *at++ = ' ';
    at = Decimal(at, entry.pid, 6, ' ');
    *at++ = ' ';
    at = Decimal(at, entry.sequence, 8, ' ');
    *at++ = ' ';
    *at++ = entry.kind;
    *at++ = ' ';
    at = AppendClean(at, entry.text.data(), std::min(entry.text.size(), kLongestText));
    if (color) at = Append(at, kReset);
    *at++ = '\n';
    m_pendingSize = static_cast<size_t>(at - m_pending.get());
    if (m_pendingSize >= kPendingLimit) Flush();
    return true;
}

void LinePrinter::Note(const std::string& text) {
    Flush();
    if (m_options.color) {
        std::fprintf(m_out, "%s-- %s%s\n", kCyan, text.c_str(), kReset);
    } else {
        std::fprintf(m_out, "-- %s\n", text.c_str());
    }
    std::fflush(m_out);
}

}  // namespace vantescp
