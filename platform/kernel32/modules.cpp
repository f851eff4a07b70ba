// Modules: LoadLibraryA, GetProcAddress, FreeLibrary, GetModuleHandleA and
// GetModuleFileNameA over the dynamic loader. A module handle is the loader's handle of
// the shared object; the executable's is that of the main program.
//
// Windows names ("TESKPX.dll") are looked for as given, with ".dll" replaced by ".so",
// and as "lib<name>.so", in the executable's folder, the current folder, then by the
// loader's own search. DllMain, when exported, sees process attach on the first load
// and process detach on the last free (or at exit), under one recursive loader lock.
#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <os/machine.h>
#include <os/syscalls.h>

#include "kernel32/posix_error.h"
#include "os/paths.h"

namespace k32 {
namespace {

using DllMainFunction = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);

struct LoadedModule {
    void* handle;
    std::string path;  // POSIX path of the file
    unsigned references;
    DllMainFunction dllMain;
};

struct ModuleTable {
    std::recursive_mutex loaderLock;
    std::vector<LoadedModule> modules;  // in load order
    bool exitHookSet = false;
};

ModuleTable& Table() {
    static ModuleTable* table = new ModuleTable;  // used by the exit hook
    return *table;
}

bool EndsWith(const std::string& text, const char* tail) {
    size_t length = std::strlen(tail);
    return text.size() >= length && ::strcasecmp(text.c_str() + text.size() - length, tail) == 0;
}

// File names to try for a Windows module name.
std::vector<std::string> CandidateNames(const std::string& file) {
    std::string base = file;
    bool hasExtension = file.find('.') != std::string::npos;
    if (EndsWith(file, ".dll") || EndsWith(file, ".so")) base = file.substr(0, file.rfind('.'));
    else if (!file.empty() && file.back() == '.') base = file.substr(0, file.size() - 1);  // "name." has no extension
    std::vector<std::string> names{file};
    if (!hasExtension) names.push_back(file + ".dll");
    names.push_back(base + ".so");
    names.push_back("lib" + base + ".so");
    return names;
}

std::string ExecutableFolder() {
    char path[4096];
    ssize_t length = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0) return {};
    std::string exe(path, static_cast<size_t>(length));
    return exe.substr(0, exe.find_last_of('/'));
}

bool IsFile(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Module names are not case sensitive: the file `name` in `folder`, in any case.
bool FindInFolder(const std::string& folder, const std::string& name, std::string* found) {
    if (IsFile(folder + "/" + name)) {
        *found = folder + "/" + name;
        return true;
    }
    DIR* listing = ::opendir(folder.c_str());
    if (!listing) return false;
    bool matched = false;
    while (struct dirent* entry = ::readdir(listing)) {
        if (::strcasecmp(entry->d_name, name.c_str()) == 0 && IsFile(folder + "/" + entry->d_name)) {
            *found = folder + "/" + entry->d_name;
            matched = true;
            break;
        }
    }
    ::closedir(listing);
    return matched;
}

// The POSIX path of the module file to load, or a bare name for the loader's search.
bool LocateModule(const std::string& name, std::string* found, DWORD* error) {
    size_t slash = name.find_last_of("\\/");
    bool hasFolder = slash != std::string::npos || (name.size() > 1 && name[1] == ':');
    if (hasFolder) {
        std::string posix;
        if (!os::MapWindowsPath(name, &posix, error)) return false;
        std::string folder = posix.substr(0, posix.find_last_of('/'));
        std::string file = posix.substr(posix.find_last_of('/') + 1);
        for (const auto& candidate : CandidateNames(file)) {
            if (FindInFolder(folder, candidate, found)) return true;
        }
        *error = ERROR_MOD_NOT_FOUND;
        return false;
    }
    std::vector<std::string> folders{ExecutableFolder()};
    char current[4096];
    if (::getcwd(current, sizeof(current))) folders.emplace_back(current);
    auto names = CandidateNames(name);
    for (const auto& folder : folders) {
        if (folder.empty()) continue;
        for (const auto& candidate : names) {
            if (FindInFolder(folder, candidate, found)) return true;
        }
    }
    // The loader's own search (LD_LIBRARY_PATH, the cache, the system folders).
    for (const auto& candidate : names) {
        if (void* handle = ::dlopen(candidate.c_str(), RTLD_LAZY | RTLD_NOLOAD)) {
            ::dlclose(handle);
            *found = candidate;
            return true;
        }
    }
    for (const auto& candidate : names) {
        if (candidate.find('/') == std::string::npos) {
            if (void* handle = ::dlopen(candidate.c_str(), RTLD_LAZY | RTLD_LOCAL)) {
                ::dlclose(handle);
                *found = candidate;
                return true;
            }
        }
    }
    *error = ERROR_MOD_NOT_FOUND;
    return false;
}

std::string LoadedPath(void* handle) {
    struct link_map* map = nullptr;
    if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name || !*map->l_name) return {};
    char resolved[4096];
    if (::realpath(map->l_name, resolved)) return resolved;
    return map->l_name;
}

std::string ExecutablePath() {
    char path[4096];
    ssize_t length = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

void* MainProgram() {
    static void* handle = ::dlopen(nullptr, RTLD_LAZY);
    return handle;
}

// True when `handle` is one of the loader's objects (a stale or made-up value is not):
// the loader's list of objects starts at the main program.
bool IsLoaderHandle(void* handle) {
    struct link_map* map = nullptr;
    if (!handle || ::dlinfo(MainProgram(), RTLD_DI_LINKMAP, &map) != 0) return false;
    for (; map; map = map->l_next) {
        if (static_cast<void*>(map) == handle) return true;
    }
    return false;
}

LoadedModule* FindLoaded(void* handle) {
    for (auto& module : Table().modules) {
        if (module.handle == handle) return &module;
    }
    return nullptr;
}

// Windows sends process detach, with a non-NULL reserved argument, to the modules still
// loaded when the process exits.
void DetachAtExit() {
    auto& table = Table();
    std::lock_guard<std::recursive_mutex> guard(table.loaderLock);
    for (auto it = table.modules.rbegin(); it != table.modules.rend(); ++it) {
        if (it->dllMain) {
            auto dllMain = it->dllMain;
            it->dllMain = nullptr;
            dllMain(static_cast<HINSTANCE>(it->handle), DLL_PROCESS_DETACH, reinterpret_cast<LPVOID>(1));
        }
    }
}

HMODULE Fail(DWORD error) {
    SetLastError(error);
    return NULL;
}

}  // namespace
}  // namespace k32

using namespace k32;

extern "C" {

HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName) {
    if (!lpLibFileName || !*lpLibFileName) return Fail(ERROR_INVALID_PARAMETER);
    std::string path;
    DWORD error = ERROR_SUCCESS;
    if (!LocateModule(lpLibFileName, &path, &error)) return Fail(error);

    auto& table = Table();
    std::lock_guard<std::recursive_mutex> guard(table.loaderLock);
    void* handle = os::sys::LibraryOpen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlerror tells a missing dependency from a broken file only in words.
        const char* why = ::dlerror();
        bool missing = why && std::strstr(why, "No such file");
        return Fail(missing ? ERROR_MOD_NOT_FOUND : ERROR_BAD_EXE_FORMAT);
    }
    if (handle == MainProgram()) return static_cast<HMODULE>(handle);
    if (LoadedModule* module = FindLoaded(handle)) {
        ::dlclose(handle);  // the loader counted this open; our count is the module's
        ++module->references;
        return static_cast<HMODULE>(handle);
    }
    auto dllMain = reinterpret_cast<DllMainFunction>(::dlsym(handle, "DllMain"));
    table.modules.push_back({handle, LoadedPath(handle), 1, dllMain});
    if (!table.exitHookSet) {
        table.exitHookSet = true;
        std::atexit(DetachAtExit);
    }
    if (dllMain && !dllMain(static_cast<HINSTANCE>(handle), DLL_PROCESS_ATTACH, NULL)) {
        dllMain(static_cast<HINSTANCE>(handle), DLL_PROCESS_DETACH, NULL);
        for (auto it = table.modules.begin(); it != table.modules.end(); ++it) {
            if (it->handle == handle) {
                table.modules.erase(it);
                break;
            }
        }
        ::dlclose(handle);
        return Fail(ERROR_DLL_INIT_FAILED);
    }
    return static_cast<HMODULE>(handle);
}

BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
    if (!hLibModule) return FailWith(ERROR_INVALID_HANDLE);
    if (hLibModule == MainProgram()) return TRUE;
    auto& table = Table();
    std::lock_guard<std::recursive_mutex> guard(table.loaderLock);
    for (auto it = table.modules.begin(); it != table.modules.end(); ++it) {
        if (it->handle != hLibModule) continue;
        if (--it->references > 0) return TRUE;
        LoadedModule module = *it;
        table.modules.erase(it);
        if (module.dllMain) module.dllMain(hLibModule, DLL_PROCESS_DETACH, NULL);
        ::dlclose(module.handle);
        return TRUE;
    }
    return FailWith(ERROR_INVALID_HANDLE);
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    void* handle = hModule ? static_cast<void*>(hModule) : MainProgram();
    // Ordinals (values below 0x10000) have no meaning for shared objects.
    if (!lpProcName || reinterpret_cast<uintptr_t>(lpProcName) < 0x10000) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return NULL;
    }
    if (handle != MainProgram()) {
        std::lock_guard<std::recursive_mutex> guard(Table().loaderLock);
        if (!FindLoaded(handle) && !IsLoaderHandle(handle)) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return NULL;
        }
    }
    ::dlerror();
    void* symbol = ::dlsym(handle, lpProcName);
    if (!symbol) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return NULL;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName) {
    if (!lpModuleName) return static_cast<HMODULE>(MainProgram());
    std::string name = lpModuleName;
    auto& table = Table();
    std::lock_guard<std::recursive_mutex> guard(table.loaderLock);
    // A module of ours by its file name (any of its Windows or POSIX spellings).
    std::string file = name.substr(name.find_last_of("\\/") + 1);
    auto names = CandidateNames(file);
    for (auto& module : table.modules) {
        std::string loaded = module.path.substr(module.path.find_last_of('/') + 1);
        for (const auto& candidate : names) {
            if (::strcasecmp(candidate.c_str(), loaded.c_str()) == 0) return static_cast<HMODULE>(module.handle);
        }
    }
    // Or any shared object the loader holds.
    for (const auto& candidate : names) {
        if (void* handle = ::dlopen(candidate.c_str(), RTLD_LAZY | RTLD_NOLOAD)) {
            ::dlclose(handle);  // GetModuleHandleA takes no reference
            return static_cast<HMODULE>(handle);
        }
    }
    return Fail(ERROR_MOD_NOT_FOUND);
}

DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
    std::string path;
    if (!hModule || hModule == MainProgram()) {
        path = ExecutablePath();
    } else {
        std::lock_guard<std::recursive_mutex> guard(Table().loaderLock);
        if (LoadedModule* module = FindLoaded(hModule)) {
            path = module->path;
        } else if (IsLoaderHandle(hModule)) {
            path = LoadedPath(hModule);
        }
    }
    if (path.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    std::string windows = os::ToWindowsPath(path);
    if (!lpFilename || nSize == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (windows.size() >= nSize) {
        // Cut to nSize characters with the terminator, as Windows does.
        std::memcpy(lpFilename, windows.data(), nSize - 1);
        lpFilename[nSize - 1] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    std::memcpy(lpFilename, windows.c_str(), windows.size() + 1);
    return static_cast<DWORD>(windows.size());
}

BOOL WINAPI DisableThreadLibraryCalls(HMODULE hLibModule) {
    // Thread attach and detach are not sent to modules here; nothing to turn off.
    return hLibModule ? TRUE : FailWith(ERROR_INVALID_HANDLE);
}

}  // extern "C"
