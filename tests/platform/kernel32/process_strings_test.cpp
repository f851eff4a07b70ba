// String helpers and the code-page conversions (in ours the ANSI code page is UTF-8).
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/conformance.h"

namespace {

// WCHAR is char16_t in ours and wchar_t (16 bits) on Windows: wide literals and strings
// of either.
#ifdef _WIN32
#define WIDE(text) L##text
#else
#define WIDE(text) u##text
#endif
using WideString = std::basic_string<WCHAR>;

TEST(Strings, LengthCompareCopy) {
    EXPECT_EQ(lstrlenA("abc"), 3);
    EXPECT_EQ(lstrlenA(NULL), 0);
    struct Compare {
        const char* a;
        const char* b;
        int sign;
    } compares[] = {{"abc", "ABC", 0}, {"abc", "abd", -1}, {"b", "A", 1}, {"", "a", -1}, {"Mouse", "mouse", 0}};
    for (const auto& c : compares) {
        int result = lstrcmpiA(c.a, c.b);
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << " vs " << c.b;
    }
    char buffer[4];
    EXPECT_EQ(lstrcpynA(buffer, "abcdef", sizeof(buffer)), buffer);
    EXPECT_STREQ(buffer, "abc");  // cut and terminated
    EXPECT_STREQ(lstrcpynA(buffer, "x", sizeof(buffer)), "x");
    buffer[0] = 'q';
    lstrcpynA(buffer, "abc", 1);
    EXPECT_EQ(buffer[0], '\0');
}

TEST(Strings, Utf8RoundTrips) {
    const char* texts[] = {"plain", "gr\xC3\xBC\xC3\x9F\x65", "\xE2\x82\xAC 1", "\xF0\x9F\x96\xB1 mouse"};
    for (const char* text : texts) {
        int units = MultiByteToWideChar(CP_UTF8, 0, text, -1, NULL, 0);
        ASSERT_GT(units, 0) << text;
        WideString wide(static_cast<size_t>(units), WCHAR{0});
        ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), units), units);
#ifndef _WIN32
        // Ours: the ANSI code page is UTF-8 (on Windows it is the system's).
        EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, -1, NULL, 0), units);
#endif
        int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), -1, NULL, 0, NULL, NULL);
        std::string back(static_cast<size_t>(bytes), '\0');
        ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, wide.data(), -1, back.data(), bytes, NULL, NULL), bytes);
        EXPECT_STREQ(back.c_str(), text);
    }
    // A character outside the basic plane takes a surrogate pair.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xF0\x9F\x96\xB1", 4, NULL, 0), 2);
}

TEST(Strings, ConversionErrors) {
    WCHAR wide[2];
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, wide, 2), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0x8 /* MB_ERR_INVALID_CHARS */, "a\xFF", 2, NULL, 0), 0);
    EXPECT_EQ(GetLastError(), 1113u);  // ERROR_NO_UNICODE_TRANSLATION
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a\xFF", 2, wide, 2), 2);  // replaced without the flag
    EXPECT_EQ(wide[1], 0xFFFD);
    SetLastError(0);
    int western = MultiByteToWideChar(1252, 0, "a", 1, wide, 2);
    [[maybe_unused]] DWORD error = GetLastError();
    KNOWN_DEVIATION("MultiByteToWideChar converts only UTF-8") {
        EXPECT_EQ(western, 1);
    }
#ifndef _WIN32
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
#endif
    char narrow[2];
    const WCHAR text[] = WIDE("abc");
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, 3, narrow, 2, NULL, NULL), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

#ifdef _WIN32
// The text with each run of U+FFFD taken as one: Windows replaces malformed text but
// does not say with how many.
WideString OneReplacementARun(const WideString& text) {
    WideString result;
    for (WCHAR c : text)
        if (c != 0xFFFD || result.empty() || result.back() != 0xFFFD) result += c;
    return result;
}
#endif

// Without MB_ERR_INVALID_CHARS each malformed sequence becomes one U+FFFD in ours: a byte
// that starts none, the bytes up to the first that does not continue one, or a whole
// overlong, surrogate or out-of-range sequence. Lone surrogates go back as U+FFFD too.
TEST(Strings, MalformedTextIsReplacedSequenceBySequence) {
    struct Case {
        const char* name;
        std::string bytes;
        WideString wide;
    };
    const Case cases[] = {
        {"lone continuation", "\x80" "a", WIDE("\xFFFD" "a")},
        {"no lead", "\xF8" "a", WIDE("\xFFFD" "a")},
        {"cut by a plain byte", "\xE2\x82" "a", WIDE("\xFFFD" "a")},
        {"cut by the end", "a\xE2\x82", WIDE("a\xFFFD")},
        {"overlong", "\xC0\xAF" "a", WIDE("\xFFFD" "a")},
        {"surrogate", "\xED\xA0\x80" "a", WIDE("\xFFFD" "a")},
        {"above U+10FFFF", "\xF4\x90\x80\x80" "a", WIDE("\xFFFD" "a")},
        {"two in a row", "\xFF\xFE", WIDE("\xFFFD\xFFFD")},
        {"astral", "\xF0\x9F\x96\xB1", WIDE("\xD83D\xDDB1")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WCHAR wide[16];
        const int units =
            MultiByteToWideChar(CP_UTF8, 0, c.bytes.data(), static_cast<int>(c.bytes.size()), wide, 16);
        WideString converted(wide, wide + (units > 0 ? units : 0));
#ifdef _WIN32
        EXPECT_EQ(OneReplacementARun(converted), OneReplacementARun(c.wide));
#else
        EXPECT_EQ(converted, c.wide);
#endif
    }

    const std::pair<WideString, std::string> back[] = {
        {WIDE("\xD800" "a"), "\xEF\xBF\xBD" "a"},   // a high surrogate alone
        {WIDE("a\xDC80"), "a\xEF\xBF\xBD"},         // a low surrogate alone
        {WIDE("\xD83D\xDDB1"), "\xF0\x9F\x96\xB1"},  // a pair
        {WIDE("\x7FF\x800"), "\xDF\xBF\xE0\xA0\x80"},
    };
    for (const auto& [wide, bytes] : back) {
        char narrow[16];
        const int count = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), narrow, 16,
                                              NULL, NULL);
        EXPECT_EQ(std::string(narrow, narrow + (count > 0 ? count : 0)), bytes);
    }
}

// WC_ERR_INVALID_CHARS (0x80) makes a lone surrogate fail the conversion instead of
// being replaced.
TEST(Strings, WideToUtf8FailsOnLoneSurrogatesWhenAsked) {
    const WCHAR* lone[] = {WIDE("\xD800" "a"), WIDE("a\xDC80")};
    for (const WCHAR* text : lone) {
        SetLastError(0);
        EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0x80 /* WC_ERR_INVALID_CHARS */, text, 2, NULL, 0, NULL, NULL), 0);
        EXPECT_EQ(GetLastError(), 1113u);  // ERROR_NO_UNICODE_TRANSLATION
    }
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0x80, WIDE("\xD83D\xDDB1"), 2, NULL, 0, NULL, NULL), 4);
}

}  // namespace
