// The account the process runs as.
#include <windows.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

// The name comes from the password entry of the real user id, else from the USER variable, else it
// is "user".
BOOL WINAPI GetUserNameA(LPSTR lpBuffer, LPDWORD pcbBuffer) {
    if (!pcbBuffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string name;
    struct passwd entry {};
    struct passwd* found = nullptr;
    char storage[1024];
    if (getpwuid_r(getuid(), &entry, storage, sizeof(storage), &found) == 0 && found && found->pw_name) {
        name = found->pw_name;
    } else if (const char* user = std::getenv("USER")) {
        name = user;
    } else {
        name = "user";
    }
    // The size includes the terminator, so "user" needs 5. A null or short buffer gets this size
    // reported back, and the caller can retry with it.
    DWORD needed = static_cast<DWORD>(name.size() + 1);
    if (!lpBuffer || *pcbBuffer < needed) {
        *pcbBuffer = needed;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    memcpy(lpBuffer, name.c_str(), needed);
    *pcbBuffer = needed;
    return TRUE;
}
