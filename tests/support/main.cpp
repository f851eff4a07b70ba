// Test main: runs a child command when asked to, otherwise the GoogleTest suite on a
// fresh simulated machine made for this process and removed at the end.
#include <gtest/gtest.h>
#include <os/machine.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/temp_prefix.h"

namespace teskpx::test {
namespace {
std::string g_prefix;

// The processes whose parent is this one and that have not ended (zombies excepted).
std::vector<pid_t> RunningChildren() {
    std::vector<pid_t> children;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::stringstream text;
        text << in.rdbuf();
        const std::string stat = text.str();
        // "pid (command) state ppid ...": the command may hold spaces and parentheses.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 1));
        char state = 0;
        long parent = 0;
        if (!(fields >> state >> parent)) continue;
        if (parent == ::getpid() && state != 'Z' && state != 'X') children.push_back(std::stoi(name));
    }
    return children;
}

// Programs started on this machine and left running by the tests (a trace viewer that
// the module's first error started runs until its clients end) go with the machine:
// they would otherwise hold the test's output open, and the runner waits for it.
void EndLeftoverChildren() {
    std::vector<pid_t> left = RunningChildren();
    for (pid_t pid : left) ::kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!left.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        left = RunningChildren();
    }
    for (pid_t pid : left) ::kill(pid, SIGKILL);
}
}

const std::string& ProcessPrefix() { return g_prefix; }

std::string MakeTempFolder(const std::string& tag) {
    const char* root = std::getenv("TESKPX_PREFIX_ROOT");
    std::string base = (root && *root) ? root : std::filesystem::temp_directory_path().string();
    std::string pattern = base + "/teskpx-" + tag + "-XXXXXX";
    std::string buffer = pattern;
    if (!mkdtemp(buffer.data())) return {};
    return buffer;
}

}  // namespace teskpx::test

int main(int argc, char** argv) {
    int child = teskpx::test::RunChildCommand(argc, argv);
    if (child >= 0) return child;

    testing::InitGoogleTest(&argc, argv);
    bool listing = testing::GTEST_FLAG(list_tests);
    if (!listing) {
        teskpx::test::g_prefix = teskpx::test::MakeTempFolder("test");
        os::SetPrefix(teskpx::test::g_prefix);
    }
    int result = RUN_ALL_TESTS();
    if (!listing) teskpx::test::EndLeftoverChildren();
    if (!listing && !teskpx::test::g_prefix.empty() && !std::getenv("TESKPX_KEEP_PREFIX")) {
        std::error_code ignored;
        std::filesystem::remove_all(teskpx::test::g_prefix, ignored);
    }
    return result;
}
