// A line's body: the trace layer's own formatting writes what vsnprintf writes, for the
// conversions it takes itself, for those it hands on, and when the buffer is too short.
#include <gtest/gtest.h>

#include <TraceInternal.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Compares the trace layer's formatter with vsnprintf by sending the same format and arguments
// through both. Ours and Theirs each format into their own buffer and return the length and text,
// and EXPECT_SAME_BYTES repeats this for five buffer sizes from 1 to 600, so each line is tested
// whole and cut short.
struct Formatted {
    int length;
    std::string text;
};

Formatted Ours(size_t size, const char* format, ...) {
    char buffer[600];
    // Filled with '#' instead of zeros, so that a forgotten terminator cannot pass for the end of
    // the text.
    std::memset(buffer, '#', sizeof buffer);
    va_list args;
    va_start(args, format);
    const int length = TraceFormatV(buffer, size, format, args);
    va_end(args);
    // With size 0 nothing may be written, not even a terminator, so strlen must not run over the
    // filler.
    return {length, std::string(buffer, size ? std::strlen(buffer) : 0)};
}

Formatted Theirs(size_t size, const char* format, ...) {
    char buffer[600];
    std::memset(buffer, '#', sizeof buffer);
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(buffer, size, format, args);
    va_end(args);
    if (size == 0) return {0, {}};
    // vsnprintf returns the length the full text would have, while TraceFormatV returns what was
    // stored. Ten characters into 5 bytes count as 4 here.
    if (length >= int(size)) length = int(size) - 1;  // what was written
    return {length, std::string(buffer, std::strlen(buffer))};
}

// Each case formats the same arguments both ways, whole and cut short.
#define EXPECT_SAME_BYTES(format, ...)                                                             \
    for (size_t size : {size_t(600), size_t(1), size_t(5), size_t(12), size_t(20)}) {             \
        const Formatted ours = Ours(size, format, __VA_ARGS__);                                    \
        const Formatted theirs = Theirs(size, format, __VA_ARGS__);                                \
        EXPECT_EQ(ours.text, theirs.text) << format << " in " << size << " bytes";                 \
        EXPECT_EQ(ours.length, theirs.length) << format << " in " << size << " bytes";             \
    }

TEST(TraceFormat, TheConversionsOfTraceLinesWriteWhatVsnprintfWrites) {
    // The macro needs at least one argument after the format; this 0 is not used by it.
    EXPECT_SAME_BYTES("plain text, no conversion\n", 0);
    EXPECT_SAME_BYTES("PointixScanDeviceNumber %d - Found EXISTING Mouse - Model:%d.\n", 3, 101);
    // INT_MIN has no positive counterpart in int, so a formatter that simply negates it goes
    // wrong.
    EXPECT_SAME_BYTES("%d %i %d %d", 0, -1, INT_MIN, INT_MAX);
    EXPECT_SAME_BYTES("%u %u %x %X", 0u, UINT_MAX, 0xBEEFu, 0xBEEFu);
    // Width is a minimum: %04X prints all six digits of ABCDEF.
    EXPECT_SAME_BYTES("Exit - %08X. %04X %02X %08x", 0x1234u, 0xABCDEFu, 5u, 0xCAFEu);
    EXPECT_SAME_BYTES("%02d:%02d:%02d.%03d", 7, 5, 59, 42);
    EXPECT_SAME_BYTES("[%5d] [%-5d] [%05d] [%-05d] [%3d]", -42, -42, -42, -42, 123456);
    EXPECT_SAME_BYTES("%ld %lu %lld %llu %08llX", LONG_MIN, ULONG_MAX, LLONG_MIN, ULLONG_MAX, 0x1234ABCDull);
    EXPECT_SAME_BYTES("%s|%30s|%-8s|%s", "name", "right", "left", static_cast<const char*>(nullptr));
    EXPECT_SAME_BYTES("%c%c 100%% done", 'o', 'k');
}

TEST(TraceFormat, OtherConversionsAreLeftToVsnprintf) {
    int local = 0;
    EXPECT_SAME_BYTES("% p and %p", static_cast<void*>(&local), static_cast<void*>(nullptr));
    EXPECT_SAME_BYTES("%f % E", 1.5, -2.25);
    // The star takes its precision from the arguments. If 3 were not consumed there, the later
    // conversions would read the wrong ones.
    EXPECT_SAME_BYTES("%.*s|%.3d|%+d|%#x|% 100u", 3, "abcdef", 7, 7, 255u, 9u);
    EXPECT_SAME_BYTES("%hd %zu %5%", 70000, size_t(9));
    EXPECT_SAME_BYTES("a lone percent at the end %", 0);
}

}  // namespace
