// UTF-8 and UTF-16 code units, in one place: the code-page conversions and the
// registry's text files are built on these.
#pragma once

#include <cstddef>

namespace utf {

// One UTF-8 sequence read from the start of a text.
struct Utf8Read {
    char32_t value;  // the character when valid
    size_t length;   // bytes the sequence takes; for a malformed one, the bytes to skip
    bool valid;
};

// Reads the sequence at text[0] (size > 0 bytes). A malformed sequence is not valid;
// its length is 1 for a byte that starts no sequence, the bytes before the first that
// does not continue it (or the end), or the whole sequence when it is overlong, a
// surrogate or above U+10FFFF.
Utf8Read ReadUtf8(const unsigned char* text, size_t size);

// Writes the UTF-8 form of `value` (at most U+10FFFF) to out; returns its byte count.
int EncodeUtf8(char32_t value, char out[4]);

constexpr bool IsHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool IsLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
constexpr bool IsSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }
constexpr char32_t JoinSurrogates(char32_t high, char32_t low) {
    return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

// Writes the UTF-16 form of `value` to out; returns its unit count (2 for a pair).
inline int EncodeUtf16(char32_t value, char16_t out[2]) {
    if (value < 0x10000) {
        out[0] = static_cast<char16_t>(value);
        return 1;
    }
    const char32_t rest = value - 0x10000;
    out[0] = static_cast<char16_t>(0xD800 + (rest >> 10));
    out[1] = static_cast<char16_t>(0xDC00 + (rest & 0x3FF));
    return 2;
}

}  // namespace utf
