// String helpers and the code-page conversions (the ANSI code page is UTF-8 here).
#include <strings.h>

#include <cctype>
#include <cstring>

#include "kernel32/posix_error.h"
#include "kernel32/utf.h"

namespace k32 {
namespace {

constexpr DWORD kErrNoUnicodeTranslation = 1113;  // ERROR_NO_UNICODE_TRANSLATION
constexpr DWORD kMbInvalidChars = 0x00000008;     // MB_ERR_INVALID_CHARS
// WC_ERR_INVALID_CHARS; 0x8 is taken as well, as it was before this flag was read.
constexpr DWORD kWcInvalidChars = 0x00000080 | kMbInvalidChars;

// Neither converter looks at the code page again after this check, so accepting another value here
// would make it convert as UTF-8.
bool KnownCodePage(UINT codePage) { return codePage == CP_ACP || codePage == CP_UTF8; }

}  // namespace
}  // namespace k32

using namespace k32;

extern "C" {

int WINAPI lstrlenA(LPCSTR lpString) { return lpString ? static_cast<int>(std::strlen(lpString)) : 0; }

// Counts WCHAR units rather than characters, so a surrogate pair adds two; the terminator is not
// counted.
int WINAPI lstrlenW(LPCWSTR lpString) {
    if (!lpString) return 0;
    int length = 0;
    while (lpString[length]) ++length;
    return length;
}

int WINAPI lstrcmpA(LPCSTR lpString1, LPCSTR lpString2) {
    // A null string sorts before a non-null one and two nulls are equal: null against "a" gives 0
    // - 1 = -1.
    if (!lpString1 || !lpString2) return (lpString1 ? 1 : 0) - (lpString2 ? 1 : 0);
    int result = std::strcmp(lpString1, lpString2);
    // strcmp promises only the sign of its result, so it is reduced to -1, 0 or 1.
    return (result > 0) - (result < 0);
}

int WINAPI lstrcmpiA(LPCSTR lpString1, LPCSTR lpString2) {
    if (!lpString1 || !lpString2) return (lpString1 ? 1 : 0) - (lpString2 ? 1 : 0);
    int result = ::strcasecmp(lpString1, lpString2);
    return (result > 0) - (result < 0);
}

LPSTR WINAPI lstrcpynA(LPSTR lpString1, LPCSTR lpString2, int iMaxLength) {
    // With both pointers set but a size of zero or less, the destination is returned untouched,
    // without even a terminator.
    if (!lpString1 || !lpString2 || iMaxLength <= 0) return lpString1 && lpString2 ? lpString1 : NULL;
    size_t count = 0;
    // One slot is kept for the terminator: a size of 4 and "hello" store "hel" and the null.
    size_t limit = static_cast<size_t>(iMaxLength) - 1;
    while (count < limit && lpString2[count]) {
        lpString1[count] = lpString2[count];
        ++count;
    }
    lpString1[count] = '\0';
    return lpString1;
}

int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                               LPWSTR lpWideCharStr, int cchWideChar) {
    if (!KnownCodePage(CodePage)) return SetLastError(ERROR_INVALID_PARAMETER), 0;
    if (!lpMultiByteStr || cbMultiByte == 0 || cchWideChar < 0 || (cchWideChar && !lpWideCharStr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A negative count takes in the terminator, so "abc" yields 4 and the output ends in a null.
    // An explicit count converts just those bytes and adds no terminator.
    size_t length = cbMultiByte < 0 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
    const auto* text = reinterpret_cast<const unsigned char*>(lpMultiByteStr);
    size_t at = 0;
    int produced = 0;
    while (at < length) {
        utf::Utf8Read read = utf::ReadUtf8(text + at, length - at);
        // The loop relies on a length of at least 1 even for malformed input; a zero here would
        // never advance.
        at += read.length;
        char32_t value = read.value;
        if (!read.valid) {
            if (dwFlags & kMbInvalidChars) {
                SetLastError(kErrNoUnicodeTranslation);
                return 0;
            }
            value = 0xFFFD;
        }
        char16_t units[2];
        int count = utf::EncodeUtf16(value, units);
        // A size of 0 only measures: nothing is stored, but the units are still counted and
        // invalid input still fails under the flag.
        if (cchWideChar) {
            // Checked for the whole character before storing, so a surrogate pair is never split.
            // On failure the characters already stored stay in the buffer.
            if (produced + count > cchWideChar) {
                SetLastError(ERROR_INSUFFICIENT_BUFFER);
                return 0;
            }
            for (int i = 0; i < count; ++i) lpWideCharStr[produced + i] = static_cast<WCHAR>(units[i]);
        }
        produced += count;
    }
    return produced;
}

int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                               LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar) {
    // Set ahead of the argument checks, so a call that fails has written it too.
    if (lpUsedDefaultChar) *lpUsedDefaultChar = FALSE;
    if (!KnownCodePage(CodePage)) return SetLastError(ERROR_INVALID_PARAMETER), 0;
    if (!lpWideCharStr || cchWideChar == 0 || cbMultiByte < 0 || (cbMultiByte && !lpMultiByteStr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t length = cchWideChar < 0 ? static_cast<size_t>(lstrlenW(lpWideCharStr)) + 1 : static_cast<size_t>(cchWideChar);
    int produced = 0;
    for (size_t i = 0; i < length; ++i) {
        char32_t value = lpWideCharStr[i];
        // The bound is tested before the next unit is read, so a high surrogate in last place
        // counts as unpaired. D83D DE00 joins to U+1F600, and the extra increment skips its second
        // half.
        if (utf::IsHighSurrogate(value) && i + 1 < length && utf::IsLowSurrogate(lpWideCharStr[i + 1])) {
            value = utf::JoinSurrogates(value, lpWideCharStr[i + 1]);
            ++i;
        } else if (utf::IsSurrogate(value)) {
            if (dwFlags & kWcInvalidChars) {
                SetLastError(kErrNoUnicodeTranslation);
                return 0;
            }
            value = 0xFFFD;
        }
        char bytes[4];
        int count = utf::EncodeUtf8(value, bytes);
        if (cbMultiByte) {
            // For U+00E9 U+20AC (2 and 3 bytes) and a size of 4, the first is stored, then 2 + 3 >
            // 4 fails the call with 0.
            if (produced + count > cbMultiByte) {
                SetLastError(ERROR_INSUFFICIENT_BUFFER);
                return 0;
            }
            std::memcpy(lpMultiByteStr + produced, bytes, static_cast<size_t>(count));
        }
        produced += count;
    }
    return produced;
}

}  // extern "C"
