#include "line_printer.h"

#include <cinttypes>
#include <string>

namespace vantescp {
namespace {

constexpr const char* kRed = "\033[31m";
constexpr const char* kYellow = "\033[33m";
constexpr const char* kCyan = "\033[36m";
constexpr const char* kReset = "\033[0m";

char* Append(char* at, const char* text) {
    while (*text) *at++ = *text++;
    return at;
}

// The decimal digits of value, right-aligned in `width` with `fill` (wider values take
// the room they need, as printf does).
char* Decimal(char* at, uint64_t value, int width, char fill) {
    char digits[20];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (int pad = width - count; pad > 0; --pad) *at++ = fill;
    while (count > 0) *at++ = digits[--count];
    return at;
}

}  // namespace

LinePrinter::LinePrinter(std::FILE* out, PrintOptions options, int64_t counterFrequency)
    : m_out(out), m_options(options), m_frequency(counterFrequency > 0 ? counterFrequency : 1) {}

std::string LinePrinter::Clean(const std::string& text) {
    std::string cleaned;
    size_t end = text.size();
    while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r')) --end;
    cleaned.reserve(end);
    for (size_t i = 0; i < end; ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 && byte != '\t') {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\x%02X", byte);
            cleaned += escaped;
        } else if (byte == 0x7F) {
            cleaned += "\\x7F";
        } else {
            cleaned.push_back(static_cast<char>(byte));
        }
    }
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
    const char* sign = earlier ? "-" : " ";
    const auto frequency = static_cast<uint64_t>(m_frequency);
    uint64_t seconds = magnitude / frequency;
    auto micros = static_cast<uint64_t>(static_cast<long double>(magnitude % frequency) * 1000000.0L /
                                        static_cast<long double>(frequency));
    const char* color = nullptr;
    if (m_options.color) color = entry.kind == ES_CLASS_ERROR ? kRed : entry.kind == ES_CLASS_WARNING ? kYellow : nullptr;
    // "%s%5llu.%06llu %6u %8u %c " by hand: the viewer must print faster than writers write.
    char head[96];
    char* at = head;
    if (color) at = Append(at, color);
    at = Append(at, sign);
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
    std::fwrite(head, 1, static_cast<size_t>(at - head), m_out);
    // Most lines need no cleaning: written as they are, without a copy.
    size_t end = entry.text.size();
    while (end > 0 && (entry.text[end - 1] == '\n' || entry.text[end - 1] == '\r')) --end;
    bool plain = true;
    for (size_t i = 0; i < end && plain; ++i) {
        auto byte = static_cast<unsigned char>(entry.text[i]);
        plain = (byte >= 0x20 || byte == '\t') && byte != 0x7F;
    }
    if (plain) {
        std::fwrite(entry.text.data(), 1, end, m_out);
    } else {
        std::string cleaned = Clean(entry.text);
        std::fwrite(cleaned.data(), 1, cleaned.size(), m_out);
    }
    if (color) std::fputs(kReset, m_out);
    std::fputc('\n', m_out);
    return true;
}

void LinePrinter::Note(const std::string& text) {
    if (m_options.color) {
        std::fprintf(m_out, "%s-- %s%s\n", kCyan, text.c_str(), kReset);
    } else {
        std::fprintf(m_out, "-- %s\n", text.c_str());
    }
    std::fflush(m_out);
}

}  // namespace vantescp
