#include "os/process_registry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include <os/machine.h>

namespace os {
namespace {

std::mutex& RecordLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}
std::string* g_record = nullptr;  // the record file of this process, guarded by RecordLock

void RemoveRecord() {
    std::lock_guard<std::mutex> guard(RecordLock());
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
    std::lock_guard<std::mutex> guard(RecordLock());
    if (g_record) {
        if (*g_record != path) ::unlink(g_record->c_str());  // moved to another machine
        *g_record = path;
    } else {
        g_record = new std::string(path);
    }
    std::call_once(atExit, [] { std::atexit(RemoveRecord); });
}

bool IsMachineProcess(pid_t pid) {
    if (pid <= 0) return false;
    if (pid == ::getpid()) return true;
    std::string recorded = ReadSmallFile(Prefix() + "/run/" + std::to_string(pid));
    if (recorded.empty()) return false;
    unsigned long long start = ProcessStartTime(pid);
    return start != 0 && std::strtoull(recorded.c_str(), nullptr, 10) == start;
}

}  // namespace os
