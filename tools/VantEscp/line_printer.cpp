#include "line_printer.h"

#include <cinttypes>

namespace vantescp {
namespace {

constexpr const char* kRed = "\033[31m";
constexpr const char* kYellow = "\033[33m";
constexpr const char* kCyan = "\033[36m";
constexpr const char* kReset = "\033[0m";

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
    std::fprintf(m_out, "%s%s%5" PRIu64 ".%06" PRIu64 " %6" PRIu32 " %8" PRIu32 " %c %s%s\n", color ? color : "",
                 sign, seconds, micros, entry.pid, entry.sequence, entry.kind, Clean(entry.text).c_str(),
                 color ? kReset : "");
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
