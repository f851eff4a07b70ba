// The registry shared by the processes of one machine: committed values are seen at
// once, and a process that dies right after a write has lost nothing.
#include <unistd.h>

#include <string>
#include <vector>

#include "registry_fixture.h"
#include "support/child_process.h"

namespace regtest {
namespace {

using SharingTest = RegistryTest;

// Child: writes "count" values "V0".."Vn" under the key, then leaves without any
// clean-up, as if killed right after the last write was acknowledged.
TESKPX_CHILD(registry_write_and_die) {
    if (argc < 2) return 2;
    std::string path = argv[0];
    int count = std::stoi(argv[1]);
    for (int i = 0; i < count; ++i) {
        std::string name = "V" + std::to_string(i);
        if (WriteDword(path, name.c_str(), static_cast<DWORD>(i * 10)) != ERROR_SUCCESS) _exit(3);
    }
    _exit(0);
}

// Child: reads one value and answers it as the exit code (or 200 + the error).
TESKPX_CHILD(registry_read) {
    if (argc < 2) return 2;
    DWORD value = 0;
    LONG status = ReadDword(argv[0], argv[1], value);
    return status == ERROR_SUCCESS ? static_cast<int>(value) : 200 + static_cast<int>(status);
}

TEST_F(SharingTest, AChildProcessSeesACommittedValue) {
    ASSERT_EQ(ERROR_SUCCESS, WriteDword(Path(), "Shared", 42));
    HANDLE child = teskpx::test::StartChild("registry_read", {Path(), "Shared"});
    ASSERT_NE(nullptr, child);
    EXPECT_EQ(42, teskpx::test::WaitChild(child));

    HANDLE missing = teskpx::test::StartChild("registry_read", {Path(), "Missing"});
    ASSERT_NE(nullptr, missing);
    EXPECT_EQ(200 + ERROR_FILE_NOT_FOUND, teskpx::test::WaitChild(missing));
}

TEST_F(SharingTest, WritesOfAProcessThatDiesAreKept) {
    const int count = 20;
    HANDLE child = teskpx::test::StartChild("registry_write_and_die", {Path(), std::to_string(count)});
    ASSERT_NE(nullptr, child);
    ASSERT_EQ(0, teskpx::test::WaitChild(child));
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        DWORD value = 0;
        ASSERT_EQ(ERROR_SUCCESS, ReadDword(Path(), ("V" + std::to_string(i)).c_str(), value));
        EXPECT_EQ(static_cast<DWORD>(i * 10), value);
    }
}

TEST_F(SharingTest, ProcessesWritingAtOnceLoseNothing) {
    const int writers = 3, count = 15;
    std::vector<HANDLE> children;
    for (int w = 0; w < writers; ++w) {
        HANDLE child =
            teskpx::test::StartChild("registry_write_and_die", {Path() + "\\W" + std::to_string(w), std::to_string(count)});
        ASSERT_NE(nullptr, child);
        children.push_back(child);
    }
    // The parent writes too while they run.
    for (int i = 0; i < count; ++i) ASSERT_EQ(ERROR_SUCCESS, WriteDword(Path(), "Parent", static_cast<DWORD>(i)));
    for (HANDLE child : children) EXPECT_EQ(0, teskpx::test::WaitChild(child));
    for (int w = 0; w < writers; ++w) {
        for (int i = 0; i < count; ++i) {
            DWORD value = 0;
            ASSERT_EQ(ERROR_SUCCESS,
                      ReadDword(Path() + "\\W" + std::to_string(w), ("V" + std::to_string(i)).c_str(), value));
            EXPECT_EQ(static_cast<DWORD>(i * 10), value);
        }
    }
}

}  // namespace
}  // namespace regtest
