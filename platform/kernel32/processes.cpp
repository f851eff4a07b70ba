// Processes: CreateProcessA, OpenProcess, exit codes, termination, the current process.
#include <strings.h>
#include <sys/stat.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <os/machine.h>
#include <os/syscalls.h>

#include "kernel32/command_line.h"
#include "kernel32/environment.h"
#include "kernel32/file_object.h"
#include "kernel32/posix_error.h"
#include "kernel32/process_object.h"
#include "os/paths.h"
#include "os/process_registry.h"

namespace k32 {
namespace {

// The pseudo handle has the same value as INVALID_HANDLE_VALUE, so calls that accept it compare
// against it before they look in the handle table.
const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));

// A name of just ".exe" does not count, since removing the suffix would leave nothing to look for.
bool EndsWithExe(const std::string& name) {
    return name.size() > 4 && ::strcasecmp(name.c_str() + name.size() - 4, ".exe") == 0;
}

// The colon counts too, so a drive-relative name such as "C:tool" is mapped directly and not
// appended to the search folders.
bool HasFolder(const std::string& name) { return name.find_first_of("\\/:") != std::string::npos; }

// readlink writes no terminator, so the string is built from the returned length. On failure the
// result is empty and SearchProgram leaves this folder out.
std::string ExecutableFolder() {
    char path[4096];
    ssize_t length = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0) return {};
    std::string exe(path, static_cast<size_t>(length));
    return exe.substr(0, exe.find_last_of('/'));
}

// Looks for the program file: the name as given, then a missing ".exe" without it.
// Returns 0 and the POSIX path, or a Win32 error.
DWORD FindProgramAt(const std::string& windowsName, std::string* program) {
    std::vector<std::string> names{windowsName};
    if (EndsWithExe(windowsName)) names.push_back(windowsName.substr(0, windowsName.size() - 4));
    // Holds the error of the name as given; the shortened name never changes it. If "tool.exe" is
    // not executable and "tool" is missing, the answer is ERROR_ACCESS_DENIED, not
    // ERROR_FILE_NOT_FOUND.
    DWORD firstError = ERROR_FILE_NOT_FOUND;
    for (size_t i = 0; i < names.size(); ++i) {
        std::string path;
        DWORD error = ERROR_SUCCESS;
        if (!os::MapWindowsPath(names[i], &path, &error)) {
            if (i == 0) firstError = error;
            continue;
        }
        struct stat info;
        if (::stat(path.c_str(), &info) != 0) {
            if (i == 0) firstError = Win32FromErrno(errno, &path);
            continue;
        }
        // Folders need their own test because X_OK on a folder means that it can be searched,
        // which would let it pass as a program.
        if (S_ISDIR(info.st_mode) || ::access(path.c_str(), X_OK) != 0) {
            if (i == 0) firstError = ERROR_ACCESS_DENIED;
            continue;
        }
        *program = path;
        return ERROR_SUCCESS;
    }
    return firstError;
}

// A bare program name of a command line is looked for in the executable's folder, the
// current folder, then along PATH.
DWORD SearchProgram(const std::string& name, std::string* program) {
    if (HasFolder(name)) return FindProgramAt(name, program);
    std::vector<std::string> folders;
    std::string own = ExecutableFolder();
    if (!own.empty()) folders.push_back(own);
    char current[4096];
    if (::getcwd(current, sizeof(current))) folders.push_back(current);
    if (const char* path = std::getenv("PATH")) {
        std::string list = path;
        size_t start = 0;
        // Empty entries are skipped: "/bin::/usr/bin" gives "/bin" (0 to 4), nothing at 5, then
        // "/usr/bin" (6 to 14). The last end is the list's size, so start becomes 15 and the loop
        // stops.
        while (start <= list.size()) {
            size_t end = list.find(':', start);
            if (end == std::string::npos) end = list.size();
            if (end > start) folders.push_back(list.substr(start, end - start));
            start = end + 1;
        }
    }
    // The reason a folder failed is dropped, so a program found but not executable does not stop
    // the search, and a search without a match answers ERROR_FILE_NOT_FOUND.
    for (const auto& folder : folders) {
        if (FindProgramAt(folder + "/" + name, program) == ERROR_SUCCESS) return ERROR_SUCCESS;
    }
    return ERROR_FILE_NOT_FOUND;
}

// The child's environment: the caller's block ("A=1\0B=2\0\0") or ours, always naming
// this machine's prefix so that the child runs on it.
std::vector<std::string> ChildEnvironment(LPVOID block) {
    std::vector<std::string> entries;
    if (block) {
        // Each step passes one string and its terminator: in "A=1\0B=2\0\0" `at` goes 0, 4, 8 and
        // stops at the empty string there.
        for (const char* at = static_cast<const char*>(block); *at; at += std::strlen(at) + 1) entries.emplace_back(at);
    } else {
        entries = EnvironmentSnapshot();
    }
    bool hasPrefix = false;
    // rfind from position 0 tests only the start of the entry. A prefix that the caller's block
    // already names is kept, whatever its value.
    for (const auto& entry : entries) hasPrefix = hasPrefix || entry.rfind("TESKPX_PREFIX=", 0) == 0;
    if (!hasPrefix) entries.push_back("TESKPX_PREFIX=" + os::Prefix());
    return entries;
}

// The pointers lead into `strings`, which must stay alive and unchanged while they are used. The
// closing nullptr ends the array as argv and envp require.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (auto& text : strings) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Ends this process at once (no exit handlers, as TerminateProcess does on Windows).
[[noreturn]] void EndNow(UINT code) {
    // An exit status carries 8 bits, so a wider code is recorded beforehand: 0x103 leaves status 3
    // and the full value in the record, which ExitCodeOf prefers.
    if (code > 0xFF) os::RecordExitCode(code);
    ::_exit(static_cast<int>(code & 0xFF));
}

// The returned reference keeps the object alive even if another thread closes the handle during
// the call.
std::shared_ptr<ProcessObject> ProcessOf(HANDLE handle) {
    auto process = ReferenceHandleAs<ProcessObject>(handle, ObjectType::Process);
    if (!process) SetLastError(ERROR_INVALID_HANDLE);
    return process;
}

}  // namespace
}  // namespace k32

using namespace k32;

namespace k32 {

// The process id, read once (Windows reads it from the thread's block, no system call)
// and again in the child of a fork.
namespace {
// 0 means not read yet. Relaxed order is enough: threads racing to fill it store the same number.
std::atomic<DWORD> g_processId{0};
void ForgetProcessId() { g_processId.store(0, std::memory_order_relaxed); }
}  // namespace

DWORD CurrentProcessId() {
    DWORD pid = g_processId.load(std::memory_order_relaxed);
    if (pid == 0) {
        // Registered before the first id is cached, and just once, so a forked child cannot go on
        // using its parent's id.
        static const int registered = ::pthread_atfork(nullptr, nullptr, ForgetProcessId);
        (void)registered;
        pid = static_cast<DWORD>(::getpid());
        g_processId.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

}  // namespace k32

extern "C" {

BOOL WINAPI CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, LPSECURITY_ATTRIBUTES lpProcessAttributes,
                           LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles, DWORD dwCreationFlags,
                           LPVOID lpEnvironment, LPCSTR lpCurrentDirectory, LPSTARTUPINFOA lpStartupInfo,
                           LPPROCESS_INFORMATION lpProcessInformation) {
    if (!lpProcessInformation || !lpStartupInfo) return FailWith(ERROR_INVALID_PARAMETER);
    // Cleared before the other checks, so a later failure leaves null handles and zero ids.
    std::memset(lpProcessInformation, 0, sizeof(*lpProcessInformation));
    if (dwCreationFlags & CREATE_SUSPENDED) return FailWith(ERROR_NOT_SUPPORTED);
    std::string commandLine = lpCommandLine ? lpCommandLine : "";
    std::vector<std::string> arguments = SplitCommandLine(commandLine);
    std::string program;
    DWORD error;
    // With an application name there is no search, and the command line only supplies the
    // arguments; the name becomes argv[0] when that line is empty.
    if (lpApplicationName && *lpApplicationName) {
        error = FindProgramAt(lpApplicationName, &program);
        if (arguments.empty()) arguments.push_back(lpApplicationName);
    } else {
        if (arguments.empty() || arguments[0].empty()) return FailWith(ERROR_INVALID_PARAMETER);
        error = SearchProgram(arguments[0], &program);
    }
    if (error != ERROR_SUCCESS) return FailWith(error);

    std::string folder;
    // Checked before the spawn, so a bad folder answers ERROR_DIRECTORY and no child is started.
    if (lpCurrentDirectory) {
        DWORD pathError = ERROR_SUCCESS;
        struct stat info;
        if (!os::MapWindowsPath(lpCurrentDirectory, &folder, &pathError) || ::stat(folder.c_str(), &info) != 0 ||
            !S_ISDIR(info.st_mode)) {
            return FailWith(ERROR_DIRECTORY);
        }
    }
    std::vector<std::string> environment = ChildEnvironment(lpEnvironment);
    auto argv = Pointers(arguments);
    auto envp = Pointers(environment);
    // Standard handles given by the caller: file handles of ours become the child's 0, 1, 2.
    int stdFds[3] = {-1, -1, -1};
    // These references keep the file objects alive until the spawn has used their descriptors. A
    // null or invalid handle leaves -1 in its place.
    std::shared_ptr<FileObject> stdFiles[3];
    if (lpStartupInfo->dwFlags & STARTF_USESTDHANDLES) {
        HANDLE handles[3] = {lpStartupInfo->hStdInput, lpStartupInfo->hStdOutput, lpStartupInfo->hStdError};
        for (int i = 0; i < 3; ++i) {
            if (!handles[i] || handles[i] == INVALID_HANDLE_VALUE) continue;
            stdFiles[i] = ReferenceHandleAs<FileObject>(handles[i], ObjectType::File);
            if (!stdFiles[i]) return FailWith(ERROR_INVALID_HANDLE);
            stdFds[i] = stdFiles[i]->Fd();
        }
    }
    pid_t pid = 0;
    int result = os::sys::Spawn(&pid, program.c_str(), argv.data(), envp.data(), folder.empty() ? nullptr : folder.c_str(),
                                stdFds);
    // Spawn's result is itself the errno value; the path lets ENOENT tell a missing folder from a
    // missing file.
    if (result != 0) return FailWithErrno(result, &program);

    // Adoption comes before the handles: its reaper thread collects the child even if no handle
    // can be made, and OpenProcess on this id finds the same object.
    auto process = AdoptChild(pid);
    HANDLE processHandle = InsertHandle(process);
    if (!processHandle) return FALSE;  // the child runs on, unwatched by handles
    // The child's main thread: a second handle to the process object (signalled when it ends).
    HANDLE threadHandle = InsertHandle(process);
    lpProcessInformation->hProcess = processHandle;
    lpProcessInformation->hThread = threadHandle;
    lpProcessInformation->dwProcessId = static_cast<DWORD>(pid);
    // On Linux a process's main thread has the process's own id.
    lpProcessInformation->dwThreadId = static_cast<DWORD>(pid);
    return TRUE;
}

HANDLE WINAPI OpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId) {
    // An id above INT32_MAX would turn negative as a pid_t, and kill takes such values for process
    // groups.
    if (dwProcessId == 0 || dwProcessId > static_cast<DWORD>(INT32_MAX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return NULL;
    }
    DWORD error = ERROR_SUCCESS;
    auto process = ProcessObjectFor(static_cast<pid_t>(dwProcessId), &error);
    if (!process) {
        SetLastError(error);
        return NULL;
    }
    return InsertHandle(process);
}

BOOL WINAPI GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
    if (!lpExitCode) return FailWith(ERROR_INVALID_PARAMETER);
    if (hProcess == kCurrentProcess) {
        *lpExitCode = STILL_ACTIVE;
        return TRUE;
    }
    auto process = ProcessOf(hProcess);
    if (!process) return FALSE;
    *lpExitCode = process->ExitCode();
    return TRUE;
}

BOOL WINAPI TerminateProcess(HANDLE hProcess, UINT uExitCode) {
    if (hProcess == kCurrentProcess) EndNow(uExitCode);
    auto process = ProcessOf(hProcess);
    if (!process) return FALSE;
    // A real handle can name this process too. SIGKILL would carry no exit code, so it ends itself
    // through EndNow, which keeps the code.
    if (process->Pid() == ::getpid()) EndNow(uExitCode);
    // A process that has already ended cannot be terminated.
    if (!process->Terminate(uExitCode)) return FailWith(errno == ESRCH ? ERROR_ACCESS_DENIED : Win32FromErrno(errno));
    return TRUE;
}

void WINAPI ExitProcess(UINT uExitCode) {
    // Recorded first because std::exit does not return. Unlike EndNow, it runs the exit handlers.
    if (uExitCode > 0xFF) os::RecordExitCode(uExitCode);
    std::exit(static_cast<int>(uExitCode & 0xFF));
}

// This process was started without window or standard-handle settings of its own.
void WINAPI GetStartupInfoA(LPSTARTUPINFOA lpStartupInfo) {
    if (!lpStartupInfo) return;
    std::memset(lpStartupInfo, 0, sizeof(*lpStartupInfo));
    lpStartupInfo->cb = sizeof(*lpStartupInfo);
}

HANDLE WINAPI GetCurrentProcess(void) { return kCurrentProcess; }

DWORD WINAPI GetCurrentProcessId(void) { return k32::CurrentProcessId(); }

DWORD WINAPI GetProcessId(HANDLE Process) {
    if (Process == kCurrentProcess) return GetCurrentProcessId();
    auto process = ProcessOf(Process);
    // 0 reports failure, with the last error already set by ProcessOf.
    return process ? static_cast<DWORD>(process->Pid()) : 0;
}

}  // extern "C"
