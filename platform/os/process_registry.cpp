#include "os/process_registry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include <os/machine.h>
#include <os/termination.h>

namespace os {
namespace {

std::mutex& RecordLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}
std::string* g_record = nullptr;  // the record file of this process, guarded by RecordLock

void RemoveRecord() {
    os::KernelLock<std::mutex> guard(RecordLock());
    if (g_record) ::unlink(g_record->c_str());
}

std::string ReadSmallFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char buffer[1024];
    ssize_t count = ::read(fd, buffer, sizeof(buffer) - 1);
    ::close(fd);
    return count > 0 ? std::string(buffer, static_cast<size_t>(count)) : std::string();
}

bool StartedOnMachine(pid_t pid, const std::string& prefix) {
    int fd = ::open(("/proc/" + std::to_string(pid) + "/environ").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string environment;
    char buffer[8192];
    ssize_t count;
    while (environment.size() < (1u << 20) && (count = ::read(fd, buffer, sizeof(buffer))) > 0) {
        environment.append(buffer, static_cast<size_t>(count));
    }
    ::close(fd);
    std::string wanted = "TESKPX_PREFIX=" + prefix;
    size_t start = 0;
    while (start < environment.size()) {
        size_t end = environment.find('\0', start);
        if (end == std::string::npos) end = environment.size();
        if (environment.compare(start, end - start, wanted) == 0) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

unsigned long long ProcessStartTime(pid_t pid) {
    std::string stat = ReadSmallFile("/proc/" + std::to_string(pid) + "/stat");
    // The command name may hold spaces and parentheses: fields follow the last ')'.
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    const char* at = stat.c_str() + close + 1;
    // Field 22 is the start time; after ')' comes field 3.
    for (int field = 3; field < 22 && *at; ++field) {
        while (*at == ' ') ++at;
        while (*at && *at != ' ') ++at;
    }
    return std::strtoull(at, nullptr, 10);
}

void RegisterThisProcess(const std::string& prefix) {
    std::string folder = prefix + "/run";
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    std::string path = folder + "/" + std::to_string(::getpid());
    std::string content = std::to_string(ProcessStartTime(::getpid()));
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ssize_t written = ::write(fd, content.data(), content.size());
    ::close(fd);
    if (written != static_cast<ssize_t>(content.size())) return;
    static std::once_flag atExit;
    os::KernelLock<std::mutex> guard(RecordLock());
    if (g_record) {
        if (*g_record != path) ::unlink(g_record->c_str());  // moved to another machine
        *g_record = path;
    } else {
        g_record = new std::string(path);
    }
    std::call_once(atExit, [] { std::atexit(RemoveRecord); });
}

void RecordExitCode(uint32_t code) {
    std::string path = Prefix() + "/run/" + std::to_string(::getpid()) + ".exit";
    std::string content = std::to_string(code);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ssize_t written = ::write(fd, content.data(), content.size());
    (void)written;  // without the record the low byte still reaches the parent
    ::close(fd);
}

bool ReadExitCode(pid_t pid, int lowByte, uint32_t* code, bool remove) {
    std::string path = Prefix() + "/run/" + std::to_string(pid) + ".exit";
    std::string recorded = ReadSmallFile(path);
    if (remove) ::unlink(path.c_str());
    if (recorded.empty()) return false;
    unsigned long long value = std::strtoull(recorded.c_str(), nullptr, 10);
    // A record of an earlier process with the same pid does not match its low byte.
    if (value > UINT32_MAX || (lowByte >= 0 && (value & 0xFF) != static_cast<unsigned>(lowByte))) return false;
    *code = static_cast<uint32_t>(value);
    return true;
}

bool IsMachineProcess(pid_t pid) {
    if (pid <= 0) return false;
    if (pid == ::getpid()) return true;
    std::string prefix = Prefix();
    std::string recorded = ReadSmallFile(prefix + "/run/" + std::to_string(pid));
    if (!recorded.empty()) {
        unsigned long long start = ProcessStartTime(pid);
        if (start != 0 && std::strtoull(recorded.c_str(), nullptr, 10) == start) return true;
    }
    // A process started with this machine's prefix in its environment (a child of one of
    // its processes) belongs to it, also before it has used the machine.
    return StartedOnMachine(pid, prefix);
}

}  // namespace os
