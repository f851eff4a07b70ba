// The machine's special folders: the standard Windows layout on drive C, with per-user
// folders under "C:\Users\<user name>". Tests may give or take away folders.
#include <os/folders.h>
#include <os/termination.h>
#include <shlobj.h>
#include <windows.h>

#include <map>
#include <mutex>

namespace os {
namespace {

// An entry in `overrides` wins over the standard layout, and its mere presence counts, even when
// the path is empty.
struct Folders {
    std::mutex lock;
    std::map<int, std::string> overrides;  // an empty path: the machine has no such folder
};

Folders& GetFolders() {
    static Folders* folders = new Folders;
    return *folders;
}

std::string UserProfile() {
    char name[256] = {};
    DWORD size = sizeof(name);
    // Falls back to "User" when the name cannot be read or is empty, so the profile path always
    // has a last component.
    std::string user = GetUserNameA(name, &size) && name[0] ? name : "User";
    return "C:\\Users\\" + user;
}

std::string StandardFolder(int csidl) {
    switch (csidl) {
        case CSIDL_COMMON_APPDATA: return "C:\\ProgramData";
        case CSIDL_COMMON_DOCUMENTS: return "C:\\Users\\Public\\Documents";
        case CSIDL_WINDOWS: return "C:\\Windows";
        case CSIDL_SYSTEM: return "C:\\Windows\\System32";
        case CSIDL_PROGRAM_FILES: return "C:\\Program Files";
        case CSIDL_PROFILE: return UserProfile();
        case CSIDL_APPDATA: return UserProfile() + "\\AppData\\Roaming";
        case CSIDL_LOCAL_APPDATA: return UserProfile() + "\\AppData\\Local";
        case CSIDL_PERSONAL: return UserProfile() + "\\Documents";
        case CSIDL_DESKTOPDIRECTORY: return UserProfile() + "\\Desktop";
        // An id without a standard folder gives an empty path, the same answer as a folder taken
        // away by an override.
        default: return {};
    }
}

}  // namespace

std::string SpecialFolderPath(int csidl) {
    {
        Folders& folders = GetFolders();
        os::KernelLock<std::mutex> guard(folders.lock);
        auto it = folders.overrides.find(csidl);
        if (it != folders.overrides.end()) return it->second;
    }
    // Reached only without an override, and computed after the lock is released because it needs
    // no shared state.
    return StandardFolder(csidl);
}

bool IsStandardSpecialFolder(int csidl) {
    {
        Folders& folders = GetFolders();
        os::KernelLock<std::mutex> guard(folders.lock);
        // Any override makes the folder non-standard, even one that repeats the standard path.
        if (folders.overrides.count(csidl)) return false;
    }
    return !StandardFolder(csidl).empty();
}

void SetSpecialFolder(int csidl, const std::string& windowsPath) {
    Folders& folders = GetFolders();
    os::KernelLock<std::mutex> guard(folders.lock);
    // Replaces an earlier override and stores the path unchecked; passing an empty path takes the
    // folder away.
    folders.overrides[csidl] = windowsPath;
}

void ResetSpecialFolders() {
    Folders& folders = GetFolders();
    os::KernelLock<std::mutex> guard(folders.lock);
    // Brings back the standard layout, including folders that had been taken away.
    folders.overrides.clear();
}

}  // namespace os
