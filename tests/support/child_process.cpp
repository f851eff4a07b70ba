/*
 * Restarts the running executable as a named child command and collects its exit code. Registrars
 * fill a name-to-function map, StartChild puts the name and arguments on a command line, and
 * RunChildCommand in the new process looks the name up and calls it.
 */
#include "support/child_process.h"

#include <chrono>
#include <cstring>
#include <map>

namespace teskpx::test {
namespace {

std::map<std::string, ChildMain>& Registry() {
    // Built on first use, so registrars that run during static initialization in other source
    // files find it constructed.
    static std::map<std::string, ChildMain> registry;
    return registry;
}

std::string Quote(const std::string& arg) {
    // An empty argument needs quotes too, or it would vanish from the child's argv.
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string quoted = "\"";
    for (char c : arg) {
        if (c == '"') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

}  // namespace

ChildRegistrar::ChildRegistrar(const char* name, ChildMain main) { Registry()[name] = main; }

HANDLE StartChild(const std::string& name, const std::vector<std::string>& args) {
    char exe[MAX_PATH];
    DWORD length = GetModuleFileNameA(NULL, exe, sizeof(exe));
    // A length equal to the buffer size means the path was truncated.
    if (length == 0 || length >= sizeof(exe)) return NULL;
    std::string commandLine = Quote(exe) + " --child " + Quote(name);
    for (const auto& arg : args) commandLine += " " + Quote(arg);
    std::vector<char> buffer(commandLine.begin(), commandLine.end());
    buffer.push_back('\0');
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!CreateProcessA(exe, buffer.data(), NULL, NULL, FALSE, 0, NULL, NULL, &startup, &info)) return NULL;
    if (info.hThread) CloseHandle(info.hThread);
    return info.hProcess;
}

int WaitChild(HANDLE process, DWORD timeoutMs) {
    if (!process) return -1;
    // The bound is real time: under the simulated machine's time scale a nominal wait
    // of 30 s would last only milliseconds, so wait in short slices against the clock.
    int result = -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    DWORD wait = WAIT_TIMEOUT;
    while ((wait = WaitForSingleObject(process, 10)) == WAIT_TIMEOUT &&
           std::chrono::steady_clock::now() < deadline) {
    }
    if (wait == WAIT_OBJECT_0) {
        DWORD code = 0;
        if (GetExitCodeProcess(process, &code)) result = static_cast<int>(code);
    }
    // Also closed on time-out, which leaves the child running; the caller must not reuse the
    // handle.
    CloseHandle(process);
    return result;
}

int RunChildCommand(int argc, char** argv) {
    if (argc < 3 || std::strcmp(argv[1], "--child") != 0) return -1;
    auto it = Registry().find(argv[2]);
    if (it == Registry().end()) return 125;
    // For "exe --child NAME a b" the command gets argc 2 and argv[0] "a".
    return it->second(argc - 3, argv + 3);
}

}  // namespace teskpx::test
