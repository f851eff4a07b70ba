// The current folder, the temporary folder and full path names, as Windows paths.
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <os/machine.h>

#include "kernel32/posix_error.h"
#include "os/paths.h"

namespace k32 {
namespace {

// Copies `text` out as Windows does for these calls: the length without the terminator
// when it fits, else the size needed with the terminator (and the buffer untouched).
DWORD CopyOut(const std::string& text, LPSTR buffer, DWORD size) {
    if (text.size() + 1 > size || !buffer) return static_cast<DWORD>(text.size() + 1);
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<DWORD>(text.size());
}

std::string CurrentWindowsFolder() {
    std::error_code error;
    auto current = std::filesystem::current_path(error);
    return os::ToWindowsPath(error ? std::string("/") : current.string());
}

std::string TempFolder() {
    for (const char* name : {"TMP", "TEMP"}) {
        const char* value = std::getenv(name);
        if (!value || !*value) continue;
        std::string path;
        DWORD error = ERROR_SUCCESS;
        if (os::MapWindowsPath(value, &path, &error)) return os::ToWindowsPath(path);
    }
    // The machine's own temporary folder, inside its drive C.
    std::string folder = os::Prefix() + "/drive_c/windows/temp";
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    return os::ToWindowsPath(folder);
}

}  // namespace
}  // namespace k32

using namespace k32;

extern "C" {

DWORD WINAPI GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer) {
    return CopyOut(CurrentWindowsFolder(), lpBuffer, nBufferLength);
}

BOOL WINAPI SetCurrentDirectoryA(LPCSTR lpPathName) {
    if (!lpPathName) return FailWith(ERROR_INVALID_PARAMETER);
    std::string path;
    DWORD error = ERROR_SUCCESS;
    if (!os::MapWindowsPath(lpPathName, &path, &error)) return FailWith(error);
    if (::chdir(path.c_str()) != 0) {
        if (errno == ENOTDIR) return FailWith(ERROR_DIRECTORY);
        return FailWithErrno(errno, &path);
    }
    return TRUE;
}

DWORD WINAPI GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer) {
    std::string folder = TempFolder();
    if (folder.back() != '\\') folder += '\\';
    return CopyOut(folder, lpBuffer, nBufferLength);
}

DWORD WINAPI GetFullPathNameA(LPCSTR lpFileName, DWORD nBufferLength, LPSTR lpBuffer, LPSTR* lpFilePart) {
    if (lpFilePart) *lpFilePart = NULL;
    if (!lpFileName || !*lpFileName) {
        SetLastError(ERROR_INVALID_NAME);
        return 0;
    }
    std::string path;
    DWORD error = ERROR_SUCCESS;
    if (!os::MapWindowsPath(lpFileName, &path, &error)) {
        SetLastError(error);
        return 0;
    }
    std::string full = os::ToWindowsPath(path);
    // A path that names its drive keeps the letter as it was written.
    if (std::isalpha((unsigned char)lpFileName[0]) && lpFileName[1] == ':' && full.size() > 1 && full[1] == ':' &&
        std::toupper((unsigned char)full[0]) == std::toupper((unsigned char)lpFileName[0]))
        full[0] = lpFileName[0];
    char last = lpFileName[std::strlen(lpFileName) - 1];
    bool endsWithSeparator = (last == '\\' || last == '/');
    if (endsWithSeparator && full.back() != '\\') full += '\\';
    DWORD result = CopyOut(full, lpBuffer, nBufferLength);
    if (result == full.size() && lpFilePart && !endsWithSeparator) {
        size_t slash = full.find_last_of('\\');
        if (slash + 1 < full.size()) *lpFilePart = lpBuffer + slash + 1;
    }
    return result;
}

}  // extern "C"
