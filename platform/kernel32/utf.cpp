/*
 * Converts between UTF-8 bytes and single code points, keeping no state. The reader takes the
 * sequence length from the lead byte and adds six bits per continuation byte. Even malformed input
 * yields a length of at least 1, so a caller stepping by it always advances.
 */
#include "kernel32/utf.h"

namespace utf {

Utf8Read ReadUtf8(const unsigned char* text, size_t size) {
    const unsigned char lead = text[0];
    if (lead < 0x80) return {lead, 1, true};
    size_t extra;
    char32_t value;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        value = lead & 0x07;
    } else {
        return {0, 1, false};
    }
    for (size_t i = 1; i <= extra; ++i) {
        // The offending byte is not counted: E2 41 gives length 1, so 41 is read next as its own
        // character.
        if (i >= size || (text[i] & 0xC0) != 0x80) return {0, i, false};
        value = (value << 6) | (text[i] & 0x3F);
    }
    // Indexed by extra. C0 80 decodes to 0, below 0x80, and is refused as overlong with length 2.
    static const char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    if (value < kMinimum[extra] || value > 0x10FFFF || IsSurrogate(value)) return {0, extra + 1, false};
    return {value, extra + 1, true};
}

int EncodeUtf8(char32_t value, char out[4]) {
    if (value < 0x80) {
        out[0] = static_cast<char>(value);
        return 1;
    }
    if (value < 0x800) {
        out[0] = static_cast<char>(0xC0 | (value >> 6));
        out[1] = static_cast<char>(0x80 | (value & 0x3F));
        return 2;
    }
    if (value < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (value >> 12));
        out[1] = static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (value & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (value >> 18));
    out[1] = static_cast<char>(0x80 | ((value >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((value >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (value & 0x3F));
    return 4;
}

}  // namespace utf
