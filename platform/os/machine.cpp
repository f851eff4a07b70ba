// The prefix of the simulated machine and the mapping between its Windows paths and
// the POSIX paths that hold them.
#include <os/machine.h>
#include <os/termination.h>

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

#include "os/paths.h"
#include "os/process_registry.h"

namespace os {
namespace {

struct PrefixState {
    std::mutex lock;
    std::string folder;   // absolute, normalised, no trailing slash
    bool prepared = false;
};

PrefixState& State() {
    static PrefixState* state = new PrefixState;  // never destroyed: used from atexit paths
    return *state;
}

std::string DefaultPrefix() {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && *data == '/') return std::string(data) + "/teskpx/default";
    const char* home = std::getenv("HOME");
    std::string base = (home && *home) ? home : "/tmp";
    return base + "/.local/share/teskpx/default";
}

std::string CurrentFolder() {
    std::error_code error;
    auto current = std::filesystem::current_path(error);
    return error ? std::string("/") : current.string();
}

// Lexically normalised absolute POSIX path without a trailing slash ("/" for the root).
std::string NormalisePosix(const std::string& path) {
    std::string absolute = (!path.empty() && path[0] == '/') ? path : CurrentFolder() + "/" + path;
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= absolute.size()) {
        size_t end = absolute.find('/', start);
        if (end == std::string::npos) end = absolute.size();
        std::string part = absolute.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string result;
    for (const auto& part : parts) result += "/" + part;
    return result.empty() ? "/" : result;
}

void CreateFolders(const std::string& folder) {
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
}

const std::string& PreparedPrefix() {
    auto& state = State();
    os::KernelLock<std::mutex> guard(state.lock);
    if (state.folder.empty()) {
        const char* chosen = std::getenv("TESKPX_PREFIX");
        state.folder = NormalisePosix((chosen && *chosen) ? chosen : DefaultPrefix());
    }
    if (!state.prepared) {
        CreateFolders(state.folder + "/drive_c");
        RegisterThisProcess(state.folder);
        state.prepared = true;
    }
    return state.folder;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Splits a Windows path tail into components, resolving "." and ".." so that the path
// never climbs above its root.
std::vector<std::string> WindowsComponents(const std::string& tail) {
    std::vector<std::string> parts;
    std::string part;
    auto flush = [&] {
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        part.clear();
    };
    for (char c : tail) {
        if (IsSeparator(c)) flush();
        else part += c;
    }
    flush();
    return parts;
}

std::string Join(const std::string& root, const std::vector<std::string>& parts) {
    std::string result = root;
    for (const auto& part : parts) {
        if (result.empty() || result.back() != '/') result += '/';
        result += part;
    }
    return result.empty() ? "/" : result;
}

bool Exists(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

// Windows names are not case sensitive: for each component below `root` that does not
// exist as written, takes an entry of the folder whose name matches it in another case
// (when there is one). Only folders that exist are read, so new names stay as given.
std::string ResolveCase(const std::string& root, const std::vector<std::string>& parts) {
    std::string path = Join(root, parts);
    if (parts.empty() || Exists(path)) return path;
    std::string resolved = root.empty() ? std::string() : root;
    size_t index = 0;
    for (; index < parts.size(); ++index) {
        std::string folder = resolved.empty() ? "/" : resolved;
        std::string exact = Join(resolved, {parts[index]});
        if (Exists(exact)) {
            resolved = exact;
            continue;
        }
        DIR* listing = ::opendir(folder.c_str());
        if (!listing) break;
        std::string match;
        while (struct dirent* entry = ::readdir(listing)) {
            if (::strcasecmp(entry->d_name, parts[index].c_str()) == 0) {
                match = entry->d_name;
                break;
            }
        }
        ::closedir(listing);
        if (match.empty()) break;
        resolved = Join(resolved, {match});
    }
    std::vector<std::string> rest(parts.begin() + static_cast<std::ptrdiff_t>(index), parts.end());
    return Join(resolved, rest);
}

}  // namespace

std::string Prefix() { return PreparedPrefix(); }

void SetPrefix(const std::string& folder) {
    {
        auto& state = State();
        os::KernelLock<std::mutex> guard(state.lock);
        state.folder = NormalisePosix(folder.empty() ? DefaultPrefix() : folder);
        state.prepared = false;
        setenv("TESKPX_PREFIX", state.folder.c_str(), 1);
    }
    PreparedPrefix();  // the folder exists, and this process is of the machine, from now on
}

bool MapWindowsPath(const std::string& windowsPath, std::string* posixPath, DWORD* error) {
    const std::string& path = windowsPath;
    if (path.empty()) {
        *error = ERROR_PATH_NOT_FOUND;
        return false;
    }
    // A POSIX path handed in as is stays what it is: tools and tests pass them.
    if (path[0] == '/') {
        *posixPath = NormalisePosix(path);
        return true;
    }
    if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
        *error = ERROR_BAD_PATHNAME;  // UNC and device paths have no file behind them
        return false;
    }
    if (path.size() >= 2 && path[1] == ':') {
        char drive = static_cast<char>(path[0] | 0x20);
        std::string tail = path.substr(2);
        if (!tail.empty() && !IsSeparator(tail[0])) {
            // "C:x" is relative to the current folder of that drive; we keep one
            // current folder, so it counts only when that folder is on the drive.
            std::string current = ToWindowsPath(CurrentFolder());
            if (static_cast<char>(current[0] | 0x20) != drive) {
                *error = ERROR_PATH_NOT_FOUND;
                return false;
            }
            tail = current.substr(2) + "\\" + tail;
        }
        auto parts = WindowsComponents(tail);
        if (drive == 'c') {
            *posixPath = ResolveCase(PreparedPrefix() + "/drive_c", parts);
            return true;
        }
        if (drive == 'z') {
            *posixPath = ResolveCase("", parts);
            return true;
        }
        *error = ERROR_PATH_NOT_FOUND;
        return false;
    }
    if (path[0] == '\\') {
        // Rooted on the current drive.
        std::string current = ToWindowsPath(CurrentFolder());
        return MapWindowsPath(current.substr(0, 2) + path, posixPath, error);
    }
    // Relative: onto the current folder, in Windows terms so ".." stays on its drive.
    std::string current = ToWindowsPath(CurrentFolder());
    return MapWindowsPath(current + "\\" + path, posixPath, error);
}

std::string ToPosixPath(const std::string& windowsPath) {
    std::string posix;
    DWORD error = ERROR_SUCCESS;
    if (!MapWindowsPath(windowsPath, &posix, &error)) {
        SetLastError(error);
        return {};
    }
    return posix;
}

std::string ToWindowsPath(const std::string& posixPath) {
    std::string path = NormalisePosix(posixPath);
    std::string drive = PreparedPrefix() + "/drive_c";
    std::string tail;
    std::string root;
    if (path == drive || path.compare(0, drive.size() + 1, drive + "/") == 0) {
        root = "C:";
        tail = path.substr(drive.size());
    } else {
        root = "Z:";
        tail = path;
    }
    for (char& c : tail) {
        if (c == '/') c = '\\';
    }
    if (tail.empty()) tail = "\\";
    return root + tail;
}

}  // namespace os
