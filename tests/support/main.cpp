// Test main: runs a child command when asked to, otherwise the GoogleTest suite on a
// fresh simulated machine made for this process and removed at the end.
#include <gtest/gtest.h>
#include <os/machine.h>

#include <cstdlib>
#include <filesystem>

#include "support/child_process.h"
#include "support/temp_prefix.h"

namespace teskpx::test {
namespace {
std::string g_prefix;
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
    if (!listing && !teskpx::test::g_prefix.empty() && !std::getenv("TESKPX_KEEP_PREFIX")) {
        std::error_code ignored;
        std::filesystem::remove_all(teskpx::test::g_prefix, ignored);
    }
    return result;
}
