// GetUserNameA: the account name with its terminator, or the size it needs.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>

namespace {

TEST(UserNameTest, NameAndBufferSizes) {
    char name[256];
    DWORD size = sizeof(name);
    ASSERT_TRUE(GetUserNameA(name, &size));
    ASSERT_GT(size, 1u);
    EXPECT_EQ(strlen(name) + 1, size);  // the count includes the terminator

    DWORD needed = size;
    char tiny[1];
    size = sizeof(tiny);
    SetLastError(0);
    EXPECT_FALSE(GetUserNameA(tiny, &size));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    EXPECT_EQ(needed, size);

    size = 0;
    EXPECT_FALSE(GetUserNameA(NULL, &size));
    EXPECT_EQ(needed, size);
}

}  // namespace
