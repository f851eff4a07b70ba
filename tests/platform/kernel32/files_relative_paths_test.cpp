// Relative paths on the current folder, full path names and the temporary folder.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "files_test_util.h"

namespace {

using teskpx::test::FreshFolder;

// Restores the current folder when a test changed it.
class CurrentFolderGuard {
public:
    // Read through std::filesystem, so restoring does not depend on the calls under test. The
    // current folder belongs to the whole process; left changed, it would carry over into later
    // tests.
    CurrentFolderGuard() : m_saved(std::filesystem::current_path()) {}
    ~CurrentFolderGuard() { std::filesystem::current_path(m_saved); }

private:
    std::filesystem::path m_saved;
};

TEST(FilePaths, RelativePathsFollowTheCurrentFolder) {
    // Declared before the first change, so the folder is also restored when an ASSERT leaves the
    // test early.
    CurrentFolderGuard restore;
    std::string folder = FreshFolder("relative");
    ASSERT_TRUE(CreateDirectoryA((folder + "\\sub").c_str(), NULL));
    ASSERT_TRUE(SetCurrentDirectoryA(folder.c_str()));

    char current[MAX_PATH];
    DWORD length = GetCurrentDirectoryA(sizeof(current), current);
    // On success the length leaves out the terminator, so it is exactly the number of characters
    // to compare.
    EXPECT_EQ(std::string(current, length), folder);

    teskpx::test::WriteNewFile("sub\\rel.txt", "relative");
    EXPECT_EQ(teskpx::test::ReadAll(folder + "\\sub\\rel.txt"), "relative");
    EXPECT_EQ(teskpx::test::ReadAll("sub\\..\\sub\\rel.txt"), "relative");
    // For C:\relative-12-1 this reads \relative-12-1\sub\rel.txt. With no drive letter it takes
    // the drive of the current folder, which is C after the change above.
    EXPECT_EQ(teskpx::test::ReadAll("\\" + folder.substr(3) + "\\sub\\rel.txt"), "relative");  // rooted on drive C

    EXPECT_FALSE(SetCurrentDirectoryA((folder + "\\missing").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(FilePaths, CurrentFolderBufferSizes) {
    char current[MAX_PATH];
    DWORD length = GetCurrentDirectoryA(sizeof(current), current);
    ASSERT_GT(length, 0u);
    // Too small: the size needed, with the terminator.
    char tiny[2];
    EXPECT_EQ(GetCurrentDirectoryA(sizeof(tiny), tiny), length + 1);
    EXPECT_EQ(GetCurrentDirectoryA(0, NULL), length + 1);
}

TEST(FilePaths, FullPathNames) {
    CurrentFolderGuard restore;
    std::string folder = FreshFolder("full");
    ASSERT_TRUE(SetCurrentDirectoryA(folder.c_str()));
    struct Case {
        std::string input;
        std::string full;
        const char* filePart;  // nullptr: none
    } cases[] = {
        {"name.txt", folder + "\\name.txt", "name.txt"},
        {"a\\..\\b\\c.txt", folder + "\\b\\c.txt", "c.txt"},
        {"C:\\x\\y\\", "C:\\x\\y\\", nullptr},
        {"C:/x/./z", "C:\\x\\z", "z"},
        {"Z:\\tmp", "Z:\\tmp", "tmp"},
        {"c:\\x\\y", "c:\\x\\y", "y"},  // the drive letter keeps its case
    };
    for (const auto& c : cases) {
        char buffer[MAX_PATH];
        // Reset for each row, so a pointer left by an earlier row cannot satisfy this one.
        LPSTR filePart = NULL;
        DWORD length = GetFullPathNameA(c.input.c_str(), sizeof(buffer), buffer, &filePart);
        EXPECT_EQ(std::string(buffer, length), c.full) << c.input;
        if (c.filePart) {
            // Must stop here on null, as the string comparison below needs a real string.
            ASSERT_NE(filePart, nullptr) << c.input;
            EXPECT_STREQ(filePart, c.filePart) << c.input;
        } else {
            EXPECT_EQ(filePart, nullptr) << c.input;
        }
    }
    char small[4];
    // The 10 is one backslash, the eight characters of name.txt and the terminator. The current
    // folder is still the test's own, so its length is the rest.
    EXPECT_EQ(GetFullPathNameA("name.txt", sizeof(small), small, NULL), folder.size() + 10);
}

TEST(FilePaths, TempPathIsAFolderWithATrailingBackslash) {
    char temp[MAX_PATH];
    DWORD length = GetTempPathA(sizeof(temp), temp);
    ASSERT_GT(length, 0u);
    // A length of the buffer's size or more would mean the path did not fit, and the index below
    // could then run past the array.
    ASSERT_LT(length, sizeof(temp));
    EXPECT_EQ(temp[length - 1], '\\');
    DWORD attributes = GetFileAttributesA(temp);
    // The invalid value is all ones, so it has the directory bit set too. Without this check a
    // failed call would pass the test below.
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace
