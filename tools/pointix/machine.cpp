/*
 * Prepares the folder that stands for a simulated machine and what surrounds a run on it: the
 * trace settings, the notes about a failing log and the viewer process. Open or OpenExisting comes
 * first, since it hands the prefix to the os layer before the trace functions use the registry.
 * Clean-up sits in destructors, so a Machine must outlive the trace and viewer objects; otherwise
 * a temporary folder would go before the old settings are written back.
 */
#include "machine.h"

#include <os/errors.h>
#include <os/machine.h>
#include <os/registry.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <Trace.h>
#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace pointix {
namespace fs = std::filesystem;

bool Machine::Open(const std::string& prefix, std::string& error) {
    if (prefix.empty()) {
        std::string pattern = (fs::temp_directory_path() / "pointix-XXXXXX").string();
        // mkdtemp replaces the X's in place, so it needs a writable, zero-terminated copy.
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (!::mkdtemp(buffer.data())) {
            error = "cannot make a temporary machine folder under " + fs::temp_directory_path().string() + ": " +
                    std::strerror(errno);
            return false;
        }
        m_prefix = buffer.data();
        // Set once the folder exists. The destructor removes the whole tree when this is true, so
        // it must stay false for a folder the user named.
        m_temporary = true;
    } else {
        std::error_code ec;
        fs::create_directories(prefix, ec);
        if (ec || !fs::is_directory(prefix)) {
            error = "the machine folder '" + prefix + "' cannot be used: " + (ec ? ec.message() : "not a folder");
            return false;
        }
        m_prefix = fs::absolute(prefix).string();
    }
    os::SetPrefix(m_prefix);
    return true;
}

bool Machine::OpenExisting(const std::string& prefix, std::string& error) {
    std::error_code ec;
    if (!fs::is_directory(prefix, ec)) {
        error = "there is no simulated machine at '" + prefix + "'";
        return false;
    }
    m_prefix = fs::absolute(prefix).string();
    os::SetPrefix(m_prefix);
    return true;
}

// The option wins over the variable; an empty result makes Open create a temporary machine.
std::string ChosenPrefix(const std::string& prefixOption) {
    if (!prefixOption.empty()) return prefixOption;
    const char* env = std::getenv("TESKPX_PREFIX");
    return env ? env : "";
}

Machine::~Machine() {
    if (!m_temporary) return;
    // With an error code, a failed removal is ignored instead of throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(m_prefix, ec);
}

namespace {
constexpr const char* kTraceKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantrel\\TESK";
}

bool TraceFileForRun::Enable(const std::string& file, std::string& error) {
    std::error_code ec;
    const fs::path path = fs::absolute(file, ec);
    if (ec || file.empty()) {
        error = "--trace '" + file + "': not a usable path";
        return false;
    }
    // The module appends to the file: it must be a file this user can write.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "--trace '" + file + "': cannot be written: " + std::strerror(errno);
        return false;
    }
    ::close(fd);
    // Both values are saved before either is written, so the destructor also undoes a failure
    // halfway. A value that does not exist is saved as empty and deleted again at the end.
    for (const char* name : {"DebugFlags", "DebugLogFile"}) m_saved.push_back({name, os::GetRegistryValue(kTraceKey, name)});
    // Adds the log bit and keeps the others: 0x5 becomes 0x7, while a missing value counts as 0x1
    // and becomes 0x3.
    const DWORD flags = os::GetRegistryDword(kTraceKey, "DebugFlags").value_or(0x1) | 0x2;
    auto status = os::SetRegistryDword(kTraceKey, "DebugFlags", flags);
    if (status) status = os::SetRegistryString(kTraceKey, "DebugLogFile", os::ToWindowsPath(path.string()));
    if (!status) {
        error = "cannot write the trace settings: " + status.message;
        return false;
    }
    return true;
}

void ReportTraceLogFailures() {
    const char* setting = std::getenv("TESKPX_DEBUG_OUTPUT");
    const bool everything = setting && std::strcmp(setting, "stderr") == 0;  // as without a sink
    os::SetDebugSink([everything](const char* text) {
        static std::mutex mutex;
        static std::set<std::string> shown;
        if (everything) {
            std::fputs(text, stderr);
            return;
        }
        if (!std::strstr(text, TRACE_LOG_FAILURE_NOTE)) return;
        // The lock guards the set of notes already shown; insert tells a repeated text, which is
        // dropped.
        std::lock_guard lock(mutex);
        if (!shown.insert(text).second) return;
        // The module gives the Win32 code alone: say what it means.
        std::string note = text;
        // In "log (error 5)" the part from the space before the bracket to ")" gives way to ": "
        // and the text for code 5. The 7 below is the length of "(error "; without a closing
        // bracket the note stays as it is.
        const size_t at = note.find("(error ");
        if (at != std::string::npos) {
            const size_t end = note.find(')', at);
            const DWORD code = static_cast<DWORD>(std::strtoul(note.c_str() + at + 7, nullptr, 10));
            const size_t start = at > 0 && note[at - 1] == ' ' ? at - 1 : at;
            if (end != std::string::npos) note.replace(start, end + 1 - start, ": " + os::ErrorText(code));
        }
        std::fprintf(stderr, "pointix: %s", note.c_str());
    });
}

TraceFileForRun::~TraceFileForRun() {
    for (const Saved& saved : m_saved) {
        if (saved.value) os::SetRegistryValue(kTraceKey, saved.name, *saved.value);
        else os::DeleteRegistryValue(kTraceKey, saved.name);
    }
}

bool QuietViewerStart(std::string& error) {
    const char* key = "HKEY_CURRENT_USER\\SOFTWARE\\Vantrel";
    if (os::GetRegistryValue(key, "EsTesk")) return true;  // the user's own choice stands
    // The default routing (0x710) without 0x010, starting the viewer on an error.
    if (auto status = os::SetRegistryDword(key, "EsTesk", 0x700); !status) {
        error = "cannot write the trace routing: " + status.message;
        return false;
    }
    return true;
}

bool Viewer::Start(std::string& error) {
    std::error_code ec;
    // The link leads to the running program, so the viewer is found whatever the working directory
    // is.
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    const fs::path program = self.parent_path() / "VantEscp";
    if (ec || !fs::exists(program)) {
        error = "the viewer VantEscp is not built next to pointix (" + program.string() + ")";
        return false;
    }
    std::string path = program.string();
    char* argv[] = {path.data(), nullptr};
    if (::posix_spawn(&m_pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) {
        // The destructor takes this as nothing to stop; kill with -1 would signal every process it
        // may reach.
        m_pid = -1;
        error = "the viewer did not start";
        return false;
    }
    // Give it a moment to open the ring, so that it shows the run from its start.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return true;
}

Viewer::~Viewer() {
    if (m_pid <= 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the last lines
    ::kill(m_pid, SIGTERM);
    // Waits about 2 seconds (100 tries, 20 ms apart) for the viewer to end before killing it.
    // waitpid also reaps it, so no zombie is left.
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
}

}  // namespace pointix
