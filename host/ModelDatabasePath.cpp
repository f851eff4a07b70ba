// Finding the default model database from where the program and the platform library
// are installed: the paths compiled in are relative ones, so an installed copy works
// after it is moved, and removing the source tree breaks nothing.
#include <dlfcn.h>
#include <os/machine.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "host/ModelDatabase.h"

namespace teskpx::host {
namespace {

namespace fs = std::filesystem;

constexpr const char* kModelsVariable = "TESKPX_MODELS";
constexpr const char* kDefaultFile = "models/default.json";

// Follows the kernel's link to the running executable, so the result does not depend on the
// working directory. A failed read gives an empty path, which AddCandidate drops.
fs::path ProgramFolder() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : self.parent_path();
}

// The folder of the shared library that holds the platform layer.
fs::path PlatformLibraryFolder() {
    Dl_info info{};
    // os::SetPrefix is not called here: its address only lets dladdr name the object file it was
    // loaded from.
    if (!::dladdr(reinterpret_cast<const void*>(&os::SetPrefix), &info) || !info.dli_fname) return {};
    std::error_code ec;
    // Links are resolved first, because the relative step to the data starts from the folder the
    // library really lies in.
    const fs::path library = fs::canonical(info.dli_fname, ec);
    return ec ? fs::path() : library.parent_path();
}

void AddCandidate(std::vector<std::string>& paths, const fs::path& folder, const char* toData) {
    if (folder.empty()) return;
    // Purely textual: folder /opt/t/bin with a toData of ../share gives
    // /opt/t/share/models/default.json. Folding the dots away lets two routes to one file compare
    // equal below, so it is listed once.
    const std::string path = (folder / toData / kDefaultFile).lexically_normal().string();
    for (const std::string& p : paths)
        if (p == path) return;
    paths.push_back(path);
}

}  // namespace

std::vector<std::string> ModelDatabase::DefaultPaths() {
    // An empty value counts as unset; any other is the sole candidate, with no fallback to the
    // installed files.
    if (const char* env = std::getenv(kModelsVariable); env && *env) return {env};
    std::vector<std::string> paths;
    AddCandidate(paths, ProgramFolder(), TESKPX_BIN_TO_DATA);
    AddCandidate(paths, PlatformLibraryFolder(), TESKPX_LIB_TO_DATA);
    return paths;
}

std::string ModelDatabase::DefaultPath() {
    const std::vector<std::string> paths = DefaultPaths();
    for (const std::string& path : paths) {
        std::error_code ec;
        if (fs::is_regular_file(path, ec)) return path;
    }
    // Without an existing file the first candidate is still returned, so the caller has to check
    // it, as LoadDefault does.
    return paths.empty() ? std::string(kDefaultFile) : paths.front();
}

ModelDatabase ModelDatabase::LoadDefault() {
    const char* env = std::getenv(kModelsVariable);
    // Handled ahead of DefaultPath so that a wrong setting is reported under the variable's name.
    if (env && *env) {
        std::error_code ec;
        if (!fs::is_regular_file(env, ec))
            throw ModelDatabaseError(std::string(env) + ": no model database there (the file " + kModelsVariable +
                                     " names)");
        return Load(env);
    }
    const std::string path = DefaultPath();
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        std::string tried;
        for (const std::string& p : DefaultPaths()) tried += (tried.empty() ? "" : ", ") + p;
        throw ModelDatabaseError("no model database found (looked for " + (tried.empty() ? path : tried) +
                                 "); set " + kModelsVariable + " to a model database file");
    }
    return Load(path);
}

}  // namespace teskpx::host
