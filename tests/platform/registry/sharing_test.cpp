// The registry shared by the processes of one machine: committed values are seen at
// once, and a process that dies right after a write has lost nothing.
#include <string>
#include <vector>

#include "registry_fixture.h"
#include "support/child_process.h"

namespace regtest {
namespace {

using SharingTest = RegistryTest;

// Child: writes "count" values "V0".."Vn" under the key, then ends at once without any
// clean-up.
TESKPX_CHILD(registry_write_and_die) {
    if (argc < 2) return 2;
    std::string path = argv[0];
    int count = std::stoi(argv[1]);
    for (int i = 0; i < count; ++i) {
        std::string name = "V" + std::to_string(i);
        if (WriteDword(path, name.c_str(), static_cast<DWORD>(i * 10)) != ERROR_SUCCESS) return 3;
    }
    TerminateProcess(GetCurrentProcess(), 0);
    return 4;
}

// Child: writes "V0", "V1", ... under the key until it is killed, counting in the shared
// memory "mapping" every write that was acknowledged.
TESKPX_CHILD(registry_write_until_killed) {
    if (argc < 2) return 2;
    std::string path = argv[0];
    HANDLE mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, argv[1]);
    if (!mapping) return 5;
    auto* acknowledged = static_cast<LONG volatile*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(LONG)));
    if (!acknowledged) return 6;
    for (LONG i = 0;; ++i) {
        std::string name = "V" + std::to_string(i);
        if (WriteDword(path, name.c_str(), static_cast<DWORD>(i)) != ERROR_SUCCESS) return 3;
        InterlockedExchange(acknowledged, i + 1);
    }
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

TEST_F(SharingTest, AProcessKilledWhileWritingLosesNothingAcknowledged) {
    const char* name = "TeskpxRegistryAcknowledged";
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, sizeof(LONG), name);
    ASSERT_NE(nullptr, mapping);
    auto* acknowledged = static_cast<LONG volatile*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(LONG)));
    ASSERT_NE(nullptr, acknowledged);

    HANDLE child = teskpx::test::StartChild("registry_write_until_killed", {Path(), name});
    ASSERT_NE(nullptr, child);
    // Let it acknowledge some writes, then kill it in the middle of the next ones.
    ULONGLONG deadline = GetTickCount64() + 20000;
    while (InterlockedCompareExchange(acknowledged, 0, 0) < 25 && GetTickCount64() < deadline) Sleep(1);
    ASSERT_TRUE(TerminateProcess(child, 9));
    EXPECT_EQ(9, teskpx::test::WaitChild(child));

    LONG count = InterlockedCompareExchange(acknowledged, 0, 0);
    ASSERT_GE(count, 25);
    for (LONG i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        DWORD value = 0;
        ASSERT_EQ(ERROR_SUCCESS, ReadDword(Path(), ("V" + std::to_string(i)).c_str(), value));
        EXPECT_EQ(static_cast<DWORD>(i), value);
    }
    // The registry is sound after the kill: it takes new writes.
    EXPECT_EQ(ERROR_SUCCESS, WriteDword(Path(), "After", 1));
    UnmapViewOfFile(const_cast<LONG*>(acknowledged));
    CloseHandle(mapping);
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
