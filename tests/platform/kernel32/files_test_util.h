// Helpers shared by the file tests: a fresh folder on drive C for each test.
#pragma once

#include <windows.h>

#include <string>

namespace teskpx::test {

// Creates C:\<name> (fresh for each test) and returns its Windows path with no
// trailing backslash.
inline std::string FreshFolder(const std::string& name) {
    static int counter = 0;
    std::string folder = "C:\\" + name + "-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
    CreateDirectoryA(folder.c_str(), NULL);
    return folder;
}

inline HANDLE Open(const std::string& path, DWORD access, DWORD share, DWORD disposition) {
    return CreateFileA(path.c_str(), access, share, NULL, disposition, FILE_ATTRIBUTE_NORMAL, NULL);
}

inline bool WriteText(HANDLE file, const std::string& text) {
    DWORD written = 0;
    return WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, NULL) && written == text.size();
}

inline std::string ReadAll(const std::string& path) {
    HANDLE file = Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
    if (file == INVALID_HANDLE_VALUE) return "<missing>";
    std::string text;
    char buffer[256];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof(buffer), &read, NULL) && read > 0) text.append(buffer, read);
    CloseHandle(file);
    return text;
}

inline void WriteNewFile(const std::string& path, const std::string& text) {
    HANDLE file = Open(path, GENERIC_WRITE, 0, CREATE_ALWAYS);
    if (file == INVALID_HANDLE_VALUE) return;
    WriteText(file, text);
    CloseHandle(file);
}

}  // namespace teskpx::test
