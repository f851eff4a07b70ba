// shell32: SHGetSpecialFolderPathA and SHGetFolderPathA over the machine's special
// folders. The machine's own folders always exist (made on first use, as an installed
// Windows has them); another folder is made, with its parents, when asked to.
#include <os/folders.h>
#include <os/machine.h>
#include <shlobj.h>
#include <windows.h>

#include <filesystem>
#include <system_error>

namespace {

// Resolves a special folder id to a Windows path and checks or creates the directory behind it.
// FindFolder does the work for both exported functions, testing the disk through the POSIX form of
// the path while handing back the Windows form. Each exported function turns the Lookup outcome
// into its own error convention and leaves the caller's buffer empty unless it delivers a path.
enum class Lookup { Found, Missing, Unknown, Failed };

Lookup FindFolder(int csidl, bool create, bool verify, std::string* path) {
    // The flag bits share the integer with the id: 0x801A, CSIDL_APPDATA with CSIDL_FLAG_CREATE,
    // gives folder 0x1A.
    int folderId = csidl & ~CSIDL_FLAG_MASK;
    *path = os::SpecialFolderPath(folderId);
    if (path->empty()) return Lookup::Unknown;
    // Callers copy into buffers of MAX_PATH (260) characters, so 259 plus the terminator is the
    // longest path accepted.
    if (path->size() >= MAX_PATH) return Lookup::Failed;
    std::error_code error;
    std::filesystem::path folder = os::ToPosixPath(*path);
    if (std::filesystem::is_directory(folder, error)) return Lookup::Found;
    if (create || (csidl & CSIDL_FLAG_CREATE) || os::IsStandardSpecialFolder(folderId)) {
        std::filesystem::create_directories(folder, error);
        // Asks the disk again because create_directories also returns false when the directory
        // already exists, for instance made meanwhile by another thread.
        return std::filesystem::is_directory(folder, error) ? Lookup::Found : Lookup::Failed;
    }
    return verify ? Lookup::Missing : Lookup::Found;
}

}  // namespace

extern "C" {

BOOL WINAPI SHGetSpecialFolderPathA(HWND hwnd, LPSTR pszPath, int csidl, BOOL fCreate) {
    if (!pszPath) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    pszPath[0] = '\0';
    std::string path;
    switch (FindFolder(csidl, fCreate != FALSE, true, &path)) {
        case Lookup::Found:
            memcpy(pszPath, path.c_str(), path.size() + 1);
            return TRUE;
        case Lookup::Missing:
        case Lookup::Unknown:
            SetLastError(ERROR_PATH_NOT_FOUND);
            return FALSE;
        case Lookup::Failed:
            break;
    }
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

HRESULT WINAPI SHGetFolderPathA(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags, LPSTR pszPath) {
    if (!pszPath) return E_INVALIDARG;
    pszPath[0] = '\0';
    std::string path;
    switch (FindFolder(csidl, false, (csidl & CSIDL_FLAG_DONT_VERIFY) == 0, &path)) {
        case Lookup::Found:
            memcpy(pszPath, path.c_str(), path.size() + 1);
            return S_OK;
        case Lookup::Missing:
            memcpy(pszPath, path.c_str(), path.size() + 1);
            return S_FALSE;
        case Lookup::Unknown:
            return E_INVALIDARG;
        case Lookup::Failed:
            break;
    }
    return E_FAIL;
}

}  // extern "C"
