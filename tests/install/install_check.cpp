// Uses the installed Win32 subset: a named event, a wait and the registry.
#include <windows.h>

#include <cstdio>

// Checks that a zero-timeout wait on an event created signalled succeeds and that a registry DWORD
// survives a round trip, with exit codes 1, 2 and 3 naming the stage that failed.
int main() {
    HANDLE event = CreateEventA(NULL, TRUE, TRUE, "Local\\install_check");
    if (!event || WaitForSingleObject(event, 0) != WAIT_OBJECT_0) return 1;
    CloseHandle(event);

    HKEY key = NULL;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\InstallCheck", 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key,
                        NULL) != ERROR_SUCCESS)
        return 2;
    DWORD value = 42, type = 0, size = sizeof(value), read = 0;
    // The result is not tested here, because a failed write shows up in the read-back below.
    RegSetValueExA(key, "Answer", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
    LONG status = RegQueryValueExA(key, "Answer", NULL, &type, reinterpret_cast<BYTE*>(&read), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_DWORD || read != 42) return 3;
    std::puts("install check: ok");
    return 0;
}
