// The debugger output: captured by a sink, dropped without one.
#include <gtest/gtest.h>
#include <os/machine.h>
#include <windows.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "files_test_util.h"
#include "support/child_process.h"

namespace {

// Captures the machine's debugger output while it lives.
class DebugCapture {
public:
    // The sink holds a pointer to this object, so it must be taken out before the members go; the
    // destructor does that.
    DebugCapture() {
        os::SetDebugSink([this](const char* text) {
            // Threads may write debugger output at the same time, and the list is shared between
            // them.
            std::lock_guard<std::mutex> guard(m_lock);
            m_lines.emplace_back(text);
        });
    }
    ~DebugCapture() { os::SetDebugSink(nullptr); }

    // Returns a copy made under the lock, so the caller can compare it while other threads still
    // add lines.
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_lines;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

TEST(DebugOutput, SinkReceivesEachStringAsGiven) {
    DebugCapture capture;
    OutputDebugStringA("first line\n");
    OutputDebugStringA("");
    OutputDebugStringA(NULL);  // ignored
    OutputDebugStringA("second");
    EXPECT_EQ(capture.Lines(), (std::vector<std::string>{"first line\n", "", "second"}));
}

TEST(DebugOutput, NothingReachesARemovedSink) {
    std::vector<std::string> seen;
    // The sink refers to a local list and takes no lock, which is enough here because one thread
    // writes and the sink is removed before the list goes.
    os::SetDebugSink([&seen](const char* text) { seen.emplace_back(text); });
    OutputDebugStringA("kept");
    os::SetDebugSink(nullptr);
    OutputDebugStringA("dropped");
    EXPECT_EQ(seen, (std::vector<std::string>{"kept"}));
}

TEST(DebugOutput, ManyThreadsLoseNothing) {
    DebugCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 250; ++i) OutputDebugStringA("line");
        });
    }
    // Counted after the joins, when 4 threads of 250 lines each must have left exactly 1000.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(capture.Lines().size(), 1000u);
}

TESKPX_CHILD(debug_line) {
    OutputDebugStringA("to the debugger\n");
    return 0;
}

// Runs the child with its standard error in a file, and TESKPX_DEBUG_OUTPUT set or not;
// returns what reached the file.
std::string ChildStandardError(const char* setting) {
    std::string path = teskpx::test::FreshFolder("debug") + "\\stderr.txt";
    HANDLE file = teskpx::test::Open(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
    if (file == INVALID_HANDLE_VALUE) return "<no file>";
    // Set before the child starts, because it inherits this process's environment. A null setting
    // removes the variable.
    SetEnvironmentVariableA("TESKPX_DEBUG_OUTPUT", setting);
    char exe[MAX_PATH];
    GetModuleFileNameA(NULL, exe, sizeof(exe));
    // A writable array, since CreateProcessA takes its command line as a non-const pointer.
    char line[] = "child --child debug_line";
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdError = file;
    PROCESS_INFORMATION info{};
    // Handle inheritance is turned on so that the child can write to the file given as its
    // standard error.
    BOOL started = CreateProcessA(exe, line, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &info);
    // Removed at once, even if the start failed, so that the setting does not reach later tests or
    // children.
    SetEnvironmentVariableA("TESKPX_DEBUG_OUTPUT", NULL);
    CloseHandle(file);
    if (!started) return "<not started>";
    CloseHandle(info.hThread);
    // The file is read after the child has ended, when its output is complete.
    if (teskpx::test::WaitChild(info.hProcess) != 0) return "<child failed>";
    return teskpx::test::ReadAll(path);
}

TEST(DebugOutput, StandardErrorOnlyWhenTheMachineSaysSo) {
    EXPECT_EQ(ChildStandardError("stderr"), "to the debugger\n");
    EXPECT_EQ(ChildStandardError(NULL), "");
}

}  // namespace
