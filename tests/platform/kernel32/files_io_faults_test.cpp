// File writes that the simulated machine makes fail (a full disk): the failure is
// reported and the writes around it are kept.
#include <gtest/gtest.h>
#include <os/syscalls.h>
#include <windows.h>

#include <cerrno>
#include <string>

#include "files_test_util.h"

namespace {

using teskpx::test::FreshFolder;
using teskpx::test::Open;
using teskpx::test::ReadAll;

TEST(FileIo, InjectedWriteFailureIsReported) {
    std::string path = FreshFolder("inject") + "\\w.txt";
    HANDLE file = Open(path, GENERIC_WRITE, 0, CREATE_ALWAYS);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    {
        os::ScopedSysCallFailure failure(os::SysCall::Write, 2, ENOSPC);
        EXPECT_TRUE(WriteFile(file, "a", 1, &written, NULL));
        EXPECT_FALSE(WriteFile(file, "b", 1, &written, NULL));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
        EXPECT_TRUE(WriteFile(file, "c", 1, &written, NULL));
    }
    CloseHandle(file);
    EXPECT_EQ(ReadAll(path), "ac");
}

}  // namespace
