// String helpers and the code-page conversions (the ANSI code page is UTF-8 here).
#include <strings.h>

#include <cctype>
#include <cstring>

#include "kernel32/posix_error.h"

namespace k32 {
namespace {

constexpr DWORD kErrNoUnicodeTranslation = 1113;  // ERROR_NO_UNICODE_TRANSLATION
constexpr DWORD kMbInvalidChars = 0x00000008;     // MB_ERR_INVALID_CHARS
// WC_ERR_INVALID_CHARS; 0x8 is taken as well, as it was before this flag was read.
constexpr DWORD kWcInvalidChars = 0x00000080 | kMbInvalidChars;

bool KnownCodePage(UINT codePage) { return codePage == CP_ACP || codePage == CP_UTF8; }

// Decodes one UTF-8 sequence at text[*at]; returns false for a malformed one.
bool DecodeUtf8(const unsigned char* text, size_t length, size_t* at, char32_t* out) {
    unsigned char lead = text[*at];
    size_t extra;
    char32_t value;
    if (lead < 0x80) {
        *out = lead;
        ++*at;
        return true;
    }
    if ((lead & 0xE0) == 0xC0) { extra = 1; value = lead & 0x1F; }
    else if ((lead & 0xF0) == 0xE0) { extra = 2; value = lead & 0x0F; }
    else if ((lead & 0xF8) == 0xF0) { extra = 3; value = lead & 0x07; }
    else { ++*at; return false; }
    for (size_t i = 1; i <= extra; ++i) {
        if (*at + i >= length || (text[*at + i] & 0xC0) != 0x80) {
            *at += i;
            return false;
        }
        value = (value << 6) | (text[*at + i] & 0x3F);
    }
    static const char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    *at += extra + 1;
    if (value < kMinimum[extra] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    *out = value;
    return true;
}

}  // namespace
}  // namespace k32

using namespace k32;

extern "C" {

int WINAPI lstrlenA(LPCSTR lpString) { return lpString ? static_cast<int>(std::strlen(lpString)) : 0; }

int WINAPI lstrlenW(LPCWSTR lpString) {
    if (!lpString) return 0;
    int length = 0;
    while (lpString[length]) ++length;
    return length;
}

int WINAPI lstrcmpA(LPCSTR lpString1, LPCSTR lpString2) {
    if (!lpString1 || !lpString2) return (lpString1 ? 1 : 0) - (lpString2 ? 1 : 0);
    int result = std::strcmp(lpString1, lpString2);
    return (result > 0) - (result < 0);
}

int WINAPI lstrcmpiA(LPCSTR lpString1, LPCSTR lpString2) {
    if (!lpString1 || !lpString2) return (lpString1 ? 1 : 0) - (lpString2 ? 1 : 0);
    int result = ::strcasecmp(lpString1, lpString2);
    return (result > 0) - (result < 0);
}

LPSTR WINAPI lstrcpynA(LPSTR lpString1, LPCSTR lpString2, int iMaxLength) {
    if (!lpString1 || !lpString2 || iMaxLength <= 0) return lpString1 && lpString2 ? lpString1 : NULL;
    size_t count = 0;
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
    size_t length = cbMultiByte < 0 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
    const auto* text = reinterpret_cast<const unsigned char*>(lpMultiByteStr);
    size_t at = 0;
    int produced = 0;
    while (at < length) {
        char32_t value = 0;
        if (!DecodeUtf8(text, length, &at, &value)) {
            if (dwFlags & kMbInvalidChars) {
                SetLastError(kErrNoUnicodeTranslation);
                return 0;
            }
            value = 0xFFFD;
        }
        int units = value >= 0x10000 ? 2 : 1;
        if (cchWideChar) {
            if (produced + units > cchWideChar) {
                SetLastError(ERROR_INSUFFICIENT_BUFFER);
                return 0;
            }
            if (units == 2) {
                char32_t rest = value - 0x10000;
                lpWideCharStr[produced] = static_cast<WCHAR>(0xD800 + (rest >> 10));
                lpWideCharStr[produced + 1] = static_cast<WCHAR>(0xDC00 + (rest & 0x3FF));
            } else {
                lpWideCharStr[produced] = static_cast<WCHAR>(value);
            }
        }
        produced += units;
    }
    return produced;
}

int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                               LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar) {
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
        if (value >= 0xD800 && value <= 0xDBFF && i + 1 < length && lpWideCharStr[i + 1] >= 0xDC00 &&
            lpWideCharStr[i + 1] <= 0xDFFF) {
            value = 0x10000 + ((value - 0xD800) << 10) + (lpWideCharStr[i + 1] - 0xDC00);
            ++i;
        } else if (value >= 0xD800 && value <= 0xDFFF) {
            if (dwFlags & kWcInvalidChars) {
                SetLastError(kErrNoUnicodeTranslation);
                return 0;
            }
            value = 0xFFFD;
        }
        char bytes[4];
        int count;
        if (value < 0x80) { bytes[0] = static_cast<char>(value); count = 1; }
        else if (value < 0x800) {
            bytes[0] = static_cast<char>(0xC0 | (value >> 6));
            bytes[1] = static_cast<char>(0x80 | (value & 0x3F));
            count = 2;
        } else if (value < 0x10000) {
            bytes[0] = static_cast<char>(0xE0 | (value >> 12));
            bytes[1] = static_cast<char>(0x80 | ((value >> 6) & 0x3F));
            bytes[2] = static_cast<char>(0x80 | (value & 0x3F));
            count = 3;
        } else {
            bytes[0] = static_cast<char>(0xF0 | (value >> 18));
            bytes[1] = static_cast<char>(0x80 | ((value >> 12) & 0x3F));
            bytes[2] = static_cast<char>(0x80 | ((value >> 6) & 0x3F));
            bytes[3] = static_cast<char>(0x80 | (value & 0x3F));
            count = 4;
        }
        if (cbMultiByte) {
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
