// What successful calls do to the calling thread's last error: most leave it as it was,
// so a caller's error survives the calls made between the failure and its report (a
// trace line written to a file between them, for one).
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>

#include "files_test_util.h"
#include "sync_test_util.h"

namespace {

using k32test::Handle;

constexpr DWORD kEarlierError = ERROR_FILE_NOT_FOUND;

struct LeavesCase {
    const char* label;
    std::function<bool()> call;  // answers whether the call succeeded
};

TEST(LastError, SuccessfulCallsLeaveTheEarlierError) {
    const std::string folder = teskpx::test::FreshFolder("last-error");
    Handle file(teskpx::test::Open(folder + "\\log.txt", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                   CREATE_ALWAYS));
    ASSERT_NE(file.Get(), INVALID_HANDLE_VALUE);
    Handle mutex(CreateMutexA(nullptr, FALSE, nullptr));
    ASSERT_TRUE(mutex);

    const LeavesCase cases[] = {
        {"WaitForSingleObject", [&] { return WaitForSingleObject(mutex.Get(), 0) == WAIT_OBJECT_0; }},
        {"ReleaseMutex", [&] { return ReleaseMutex(mutex.Get()) != FALSE; }},
        {"SetFilePointer without a high part",
         [&] { return SetFilePointer(file.Get(), 0, nullptr, FILE_END) != INVALID_SET_FILE_POINTER; }},
        {"WriteFile",
         [&] {
             DWORD written = 0;
             return WriteFile(file.Get(), "line\r\n", 6, &written, nullptr) && written == 6;
         }},
        {"GetCurrentThreadId", [] { return GetCurrentThreadId() != 0; }},
    };
    for (const auto& c : cases) {
        SetLastError(kEarlierError);
        EXPECT_TRUE(c.call()) << c.label;
        EXPECT_EQ(GetLastError(), kEarlierError) << c.label;
    }
}

// With a high part, a position whose low part is all ones is told from a failure by the
// last error: a success sets it to NO_ERROR.
TEST(LastError, SetFilePointerWithAHighPartClearsIt) {
    const std::string folder = teskpx::test::FreshFolder("last-error-high");
    Handle file(teskpx::test::Open(folder + "\\big.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS));
    ASSERT_NE(file.Get(), INVALID_HANDLE_VALUE);
    LONG high = 0;
    SetLastError(kEarlierError);
    EXPECT_EQ(SetFilePointer(file.Get(), -1, &high, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(high, 0);
    EXPECT_EQ(GetLastError(), (DWORD)NO_ERROR);
}

}  // namespace
