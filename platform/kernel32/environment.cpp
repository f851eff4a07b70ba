// Environment variables of the process.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "kernel32/environment.h"

#include "kernel32/posix_error.h"

namespace k32 {
namespace {

// getenv and setenv are not safe against each other; the Win32 calls serialise.
std::mutex& EnvironmentLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}

bool ValidName(LPCSTR name) { return name && *name && !std::strchr(name, '='); }

}  // namespace

std::vector<std::string> EnvironmentSnapshot() {
    std::lock_guard<std::mutex> guard(EnvironmentLock());
    std::vector<std::string> entries;
    for (char** at = environ; at && *at; ++at) entries.emplace_back(*at);
    return entries;
}

}  // namespace k32

using namespace k32;

extern "C" {

DWORD WINAPI GetEnvironmentVariableA(LPCSTR lpName, LPSTR lpBuffer, DWORD nSize) {
    if (!ValidName(lpName)) {
        SetLastError(lpName ? ERROR_ENVVAR_NOT_FOUND : ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard<std::mutex> guard(EnvironmentLock());
    const char* value = std::getenv(lpName);
    if (!value) {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    size_t length = std::strlen(value);
    if (!lpBuffer || length + 1 > nSize) return static_cast<DWORD>(length + 1);
    std::memcpy(lpBuffer, value, length + 1);
    // An empty value answers 0 like a failure; the cleared last error tells them apart.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(length);
}

BOOL WINAPI SetEnvironmentVariableA(LPCSTR lpName, LPCSTR lpValue) {
    if (!ValidName(lpName)) return FailWith(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> guard(EnvironmentLock());
    int result = lpValue ? ::setenv(lpName, lpValue, 1) : ::unsetenv(lpName);
    if (result != 0) return FailWithErrno(errno);
    return TRUE;
}

}  // extern "C"
