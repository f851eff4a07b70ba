// Processes: starting programs (command lines, folders, environments), exit codes,
// waits on process handles, termination, opening processes by id.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "files_test_util.h"
#include "platform/conformance.h"
#include "support/child_process.h"

namespace {

using teskpx::test::StartChild;
using teskpx::test::WaitChild;

std::string OwnExecutable() {
    char exe[MAX_PATH];
    DWORD length = GetModuleFileNameA(NULL, exe, sizeof(exe));
    return std::string(exe, length);
}

// Starts a program and returns its process handle (NULL on failure, last error kept).
HANDLE Start(const char* application, std::string commandLine, const char* folder = nullptr,
             const char* environment = nullptr) {
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!CreateProcessA(application, line.data(), NULL, NULL, FALSE, 0, const_cast<char*>(environment), folder,
                        &startup, &info)) {
        return NULL;
    }
    EXPECT_NE(info.dwProcessId, 0u);
    if (info.hThread) CloseHandle(info.hThread);
    return info.hProcess;
}

TESKPX_CHILD(exit_with) { return argc > 0 ? std::atoi(argv[0]) : 99; }

TESKPX_CHILD(exit_process_with) {
    ExitProcess(argc > 0 ? static_cast<UINT>(std::strtoul(argv[0], nullptr, 0)) : 99);
}

TESKPX_CHILD(sleep_long) {
    Sleep(60000);
    return 0;
}

// Writes its arguments, joined by '|', to the file named by the first.
TESKPX_CHILD(record_args) {
    if (argc < 1) return 10;
    std::string joined;
    for (int i = 1; i < argc; ++i) joined += (i > 1 ? "|" : "") + std::string(argv[i]);
    teskpx::test::WriteNewFile(argv[0], joined);
    return 0;
}

// Exits 0 when its current folder is the one named.
TESKPX_CHILD(check_folder) {
    char current[MAX_PATH];
    DWORD length = GetCurrentDirectoryA(sizeof(current), current);
    return argc > 0 && std::string(current, length) == argv[0] ? 0 : 1;
}

// Exits 0 when the variable has the value named.
TESKPX_CHILD(check_variable) {
    if (argc < 2) return 10;
    char value[256];
    DWORD length = GetEnvironmentVariableA(argv[0], value, sizeof(value));
    return length < sizeof(value) && std::string(value, length) == argv[1] ? 0 : 1;
}

// Exits 0 when process `pid` can be opened and is still running.
TESKPX_CHILD(open_parent) {
    if (argc < 1) return 10;
    HANDLE parent = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, std::strtoul(argv[0], nullptr, 10));
    if (!parent) return 1;
    DWORD code = 0;
    bool running = GetExitCodeProcess(parent, &code) && code == STILL_ACTIVE &&
                   WaitForSingleObject(parent, 0) == WAIT_TIMEOUT;
    CloseHandle(parent);
    return running ? 0 : 2;
}

// Waits (at most 30 s) until the named event is set.
TESKPX_CHILD(wait_for_release) {
    if (argc < 1) return 10;
    HANDLE release = OpenEventA(SYNCHRONIZE, FALSE, argv[0]);
    if (!release) return 11;
    DWORD result = WaitForSingleObject(release, 30000);
    CloseHandle(release);
    return result == WAIT_OBJECT_0 ? 0 : 12;
}

// Starts a grandchild that waits for the named event and writes its pid to the file named.
TESKPX_CHILD(start_grandchild) {
    if (argc < 2) return 10;
    HANDLE grandchild = StartChild("wait_for_release", {argv[1]});
    if (!grandchild) return 11;
    teskpx::test::WriteNewFile(argv[0], std::to_string(GetProcessId(grandchild)));
    CloseHandle(grandchild);
    return 0;
}

// A process of the machine that is not our child, running until its event is set.
struct Grandchild {
    HANDLE release = NULL;
    DWORD pid = 0;
};

Grandchild StartGrandchild(const char* tag) {
    Grandchild grandchild;
    std::string event = "Local\\k32-release-" + std::string(tag) + "-" + std::to_string(GetCurrentProcessId());
    grandchild.release = CreateEventA(NULL, TRUE, FALSE, event.c_str());
    std::string pidFile = teskpx::test::FreshFolder(tag) + "\\pid.txt";
    if (WaitChild(StartChild("start_grandchild", {pidFile, event})) == 0) {
        grandchild.pid = std::strtoul(teskpx::test::ReadAll(pidFile).c_str(), nullptr, 10);
    }
    return grandchild;
}

TEST(Process, ProcessOfTheMachineThatIsNoChildIsWatchedToo) {
    Grandchild grandchild = StartGrandchild("grandchild");
    ASSERT_NE(grandchild.pid, 0u);
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, grandchild.pid);
    ASSERT_NE(process, nullptr) << GetLastError();
    EXPECT_EQ(WaitForSingleObject(process, 0), WAIT_TIMEOUT);
    SetEvent(grandchild.release);
    // Seen ending by a blocking wait, and from then on by waits that do not block.
    EXPECT_EQ(WaitForSingleObject(process, 30000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(process, 0), WAIT_OBJECT_0);
    CloseHandle(process);
    CloseHandle(grandchild.release);
}

TEST(Process, EndOfAnotherProcessSeenByAZeroWait) {
    Grandchild grandchild = StartGrandchild("grandchild-zero");
    ASSERT_NE(grandchild.pid, 0u);
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, grandchild.pid);
    ASSERT_NE(process, nullptr) << GetLastError();
    SetEvent(grandchild.release);
    // Only waits that do not block, for at most 30 s of real time.
    DWORD result = WAIT_TIMEOUT;
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (result == WAIT_TIMEOUT && std::chrono::steady_clock::now() < giveUp) {
        result = WaitForSingleObject(process, 0);
        if (result == WAIT_TIMEOUT) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(result, WAIT_OBJECT_0);
    CloseHandle(process);
    CloseHandle(grandchild.release);
}

TEST(Process, ExitCodesReachTheParent) {
    for (int code : {0, 1, 42, 255}) {
        EXPECT_EQ(WaitChild(StartChild("exit_with", {std::to_string(code)})), code);
    }
}

TEST(Process, WideExitCodesThroughExitProcess) {
    for (DWORD code : {7u, 1000u, 0xC0000005u}) {
        HANDLE child = StartChild("exit_process_with", {std::to_string(code)});
        ASSERT_NE(child, nullptr);
        ASSERT_EQ(WaitForSingleObject(child, 30000), WAIT_OBJECT_0);
        DWORD seen = 0;
        ASSERT_TRUE(GetExitCodeProcess(child, &seen));
        EXPECT_EQ(seen, code);
        CloseHandle(child);
    }
}

TEST(Process, RunningChildWaitsTerminateAndExitCode) {
    HANDLE child = StartChild("sleep_long");
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(WaitForSingleObject(child, 20), WAIT_TIMEOUT);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(child, &code));
    EXPECT_EQ(code, STILL_ACTIVE);

    // A second handle, by id, sees the same process (reading the exit code needs the
    // query right).
    HANDLE byId = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, GetProcessId(child));
    ASSERT_NE(byId, nullptr);
    ASSERT_TRUE(TerminateProcess(child, 1234));
    EXPECT_EQ(WaitForSingleObject(byId, 10000), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeProcess(child, &code));
    EXPECT_EQ(code, 1234u);
    ASSERT_TRUE(GetExitCodeProcess(byId, &code));
    EXPECT_EQ(code, 1234u);
    // An ended process cannot be terminated again.
    UNLESS_WINE("Wine terminates an ended process again") {
        EXPECT_FALSE(TerminateProcess(child, 1));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    }
    CloseHandle(byId);
    CloseHandle(child);
}

TEST(Process, OpenProcessById) {
    EXPECT_EQ(OpenProcess(SYNCHRONIZE, FALSE, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // Process 1 runs, but not on this machine.
    EXPECT_EQ(OpenProcess(SYNCHRONIZE, FALSE, 1), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    HANDLE self = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, GetCurrentProcessId());
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(GetProcessId(self), GetCurrentProcessId());
    EXPECT_EQ(WaitForSingleObject(self, 0), WAIT_TIMEOUT);
    CloseHandle(self);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(GetCurrentProcess(), &code));
    EXPECT_EQ(code, STILL_ACTIVE);

    // A child finds its parent, a process of the same machine.
    EXPECT_EQ(WaitChild(StartChild("open_parent", {std::to_string(GetCurrentProcessId())})), 0);
}

TEST(Process, CommandLineQuotingReachesTheChild) {
    std::string out = teskpx::test::FreshFolder("args") + "\\args.txt";
    struct Case {
        std::string arguments;  // as written on the command line
        std::string received;   // what the child sees, joined by '|'
    } cases[] = {
        {"a b  c", "a|b|c"},
        {"\"two words\" x", "two words|x"},
        {"\"quote \\\" inside\"", "quote \" inside"},
        {"back\\\\slash \\\\\\\"q", "back\\\\slash|\\\"q"},
        {"trail\\\\\" x\"", "trail\\ x"},
        {"\"\"", ""},
        {"\"a\"\"b\"", "a\"b"},
    };
    for (const auto& c : cases) {
        std::string line = "\"" + OwnExecutable() + "\" --child record_args \"" + out + "\" " + c.arguments;
        EXPECT_EQ(WaitChild(Start(OwnExecutable().c_str(), line)), 0) << c.arguments;
        EXPECT_EQ(teskpx::test::ReadAll(out), c.received) << c.arguments;
    }
}

TEST(Process, ProgramLookupAndErrors) {
    std::string exe = OwnExecutable();
    // Our programs have no suffix: a named ".exe" that does not exist falls back to the
    // name without it. On Windows the program's own name carries it.
    std::string named = exe.size() > 4 && exe.compare(exe.size() - 4, 4, ".exe") == 0 ? exe : exe + ".exe";
    EXPECT_EQ(WaitChild(Start(named.c_str(), "prog.exe --child exit_with 7")), 7);
    // With no application name, the command line's program is looked up, beside us first.
    std::string bare = named.substr(named.find_last_of('\\') + 1);
    EXPECT_EQ(WaitChild(Start(NULL, bare + " --child exit_with 8")), 8);

    struct Failure {
        std::string application;
        std::string commandLine;
        const char* folder;
        DWORD error;
    } failures[] = {
        {"C:\\no\\such\\program.exe", "program.exe", nullptr, ERROR_PATH_NOT_FOUND},
        {exe.substr(0, exe.find_last_of('\\')) + "\\missing-program.exe", "x", nullptr, ERROR_FILE_NOT_FOUND},
        {"", "k32-no-program-of-this-name.exe", nullptr, ERROR_FILE_NOT_FOUND},
        {exe, "x --child exit_with 0", "C:\\no\\such\\folder", ERROR_DIRECTORY},
    };
    for (const auto& f : failures) {
        EXPECT_EQ(Start(f.application.empty() ? NULL : f.application.c_str(), f.commandLine, f.folder), nullptr)
            << f.application << " / " << f.commandLine;
        EXPECT_EQ(GetLastError(), f.error) << f.application << " / " << f.commandLine;
    }
}

TEST(Process, FolderAndEnvironmentOfTheChild) {
    std::string exe = OwnExecutable();
    std::string folder = teskpx::test::FreshFolder("child-folder");
    EXPECT_EQ(WaitChild(Start(exe.c_str(), "x --child check_folder " + folder, folder.c_str())), 0);

    ASSERT_TRUE(SetEnvironmentVariableA("K32_CHILD_VALUE", "inherited"));
    EXPECT_EQ(WaitChild(StartChild("check_variable", {"K32_CHILD_VALUE", "inherited"})), 0);
    SetEnvironmentVariableA("K32_CHILD_VALUE", NULL);

    // A block of its own.
    static const char kBlock[] = "K32_CHILD_VALUE=from block\0OTHER=1\0";
    EXPECT_EQ(WaitChild(Start(exe.c_str(), "x --child check_variable K32_CHILD_VALUE \"from block\"", nullptr, kBlock)),
              0);
#ifndef _WIN32
    // The child still runs on this simulated machine: its prefix goes with the block.
    char prefix[4096];
    DWORD length = GetEnvironmentVariableA("TESKPX_PREFIX", prefix, sizeof(prefix));
    ASSERT_GT(length, 0u);
    EXPECT_EQ(WaitChild(Start(exe.c_str(), "x --child check_variable TESKPX_PREFIX \"" + std::string(prefix) + "\"",
                              nullptr, kBlock)),
              0);
#endif
}

TEST(Environment, GetAndSetVariables) {
    ASSERT_TRUE(SetEnvironmentVariableA("K32_VARIABLE", "value"));
    char buffer[16];
    EXPECT_EQ(GetEnvironmentVariableA("K32_VARIABLE", buffer, sizeof(buffer)), 5u);
    EXPECT_STREQ(buffer, "value");
    char small[3];
    EXPECT_EQ(GetEnvironmentVariableA("K32_VARIABLE", small, sizeof(small)), 6u);  // size needed
    ASSERT_TRUE(SetEnvironmentVariableA("K32_VARIABLE", NULL));
    EXPECT_EQ(GetEnvironmentVariableA("K32_VARIABLE", buffer, sizeof(buffer)), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
    EXPECT_FALSE(SetEnvironmentVariableA("BAD=NAME", "x"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
