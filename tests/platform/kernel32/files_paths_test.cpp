// Windows paths on the simulated machine: drive C in the prefix, drive Z on the POSIX
// root, relative paths on the current folder.
#include <gtest/gtest.h>
#include <os/machine.h>
#include <windows.h>

#include <cctype>
#include <filesystem>
#include <string>

#include "files_test_util.h"

namespace {

using teskpx::test::FreshFolder;

// Restores the current folder when a test changed it.
class CurrentFolderGuard {
public:
    CurrentFolderGuard() : m_saved(std::filesystem::current_path()) {}
    ~CurrentFolderGuard() { std::filesystem::current_path(m_saved); }

private:
    std::filesystem::path m_saved;
};

TEST(FilePaths, WindowsPathsMapOntoTheMachine) {
    const std::string driveC = os::Prefix() + "/drive_c";
    struct Case {
        const char* windows;
        std::string posix;
    } cases[] = {
        {"C:\\a\\b.txt", driveC + "/a/b.txt"},
        {"c:/a/b.txt", driveC + "/a/b.txt"},
        {"C:\\", driveC},
        {"C:\\a\\..\\..\\..\\b", driveC + "/b"},  // never above the drive's root
        {"C:\\a\\.\\b\\\\c", driveC + "/a/b/c"},
        {"Z:\\tmp\\x", "/tmp/x"},
        {"z:\\", "/"},
        {"/tmp/plain/posix", "/tmp/plain/posix"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(os::ToPosixPath(c.windows), c.posix) << c.windows;
    }
}

TEST(FilePaths, OtherDrivesAreNotFound) {
    for (const char* path : {"D:\\x", "q:\\", "\\\\server\\share\\x"}) {
        SetLastError(0);
        EXPECT_EQ(os::ToPosixPath(path), "") << path;
        HANDLE file = CreateFileA(path, GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
        EXPECT_EQ(file, INVALID_HANDLE_VALUE) << path;
        EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)) << path;
    }
    SetLastError(0);
    os::ToPosixPath("D:\\x");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST(FilePaths, PosixPathsMapBackOntoDrives) {
    const std::string driveC = os::Prefix() + "/drive_c";
    EXPECT_EQ(os::ToWindowsPath(driveC + "/x/y.txt"), "C:\\x\\y.txt");
    EXPECT_EQ(os::ToWindowsPath(driveC), "C:\\");
    EXPECT_EQ(os::ToWindowsPath("/usr/lib/x.so"), "Z:\\usr\\lib\\x.so");
    EXPECT_EQ(os::ToWindowsPath("/"), "Z:\\");
    // A folder whose name only starts like drive C's is not on it.
    std::string beside = driveC + "2/x";
    std::string expected = "Z:" + beside;
    for (char& c : expected) {
        if (c == '/') c = '\\';
    }
    EXPECT_EQ(os::ToWindowsPath(beside), expected);
}

TEST(FilePaths, CreateFileOnDriveCLandsInThePrefix) {
    std::string folder = FreshFolder("paths");
    teskpx::test::WriteNewFile(folder + "\\file.txt", "hello");
    std::string posix = os::Prefix() + "/drive_c/" + folder.substr(3) + "/file.txt";
    EXPECT_TRUE(std::filesystem::is_regular_file(posix)) << posix;
    EXPECT_EQ(teskpx::test::ReadAll(folder + "/file.txt"), "hello");  // either separator
}

TEST(FilePaths, NamesAreNotCaseSensitive) {
    std::string folder = FreshFolder("case");
    ASSERT_TRUE(CreateDirectoryA((folder + "\\MixedCase").c_str(), NULL));
    teskpx::test::WriteNewFile(folder + "\\MixedCase\\File.TXT", "cased");
    std::string upper = folder;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& spelling : {folder + "\\mixedcase\\file.txt", upper + "\\MIXEDCASE\\FILE.TXT"}) {
        EXPECT_EQ(teskpx::test::ReadAll(spelling), "cased") << spelling;
    }
    // A new file in a folder named in another case lands in that folder, named as given.
    teskpx::test::WriteNewFile(folder + "\\MIXEDCASE\\New.txt", "new");
    std::string posix = os::Prefix() + "/drive_c/" + folder.substr(3) + "/MixedCase/New.txt";
    EXPECT_TRUE(std::filesystem::is_regular_file(posix)) << posix;
}

TEST(FilePaths, RelativePathsFollowTheCurrentFolder) {
    CurrentFolderGuard restore;
    std::string folder = FreshFolder("relative");
    ASSERT_TRUE(CreateDirectoryA((folder + "\\sub").c_str(), NULL));
    ASSERT_TRUE(SetCurrentDirectoryA(folder.c_str()));

    char current[MAX_PATH];
    DWORD length = GetCurrentDirectoryA(sizeof(current), current);
    EXPECT_EQ(std::string(current, length), folder);

    teskpx::test::WriteNewFile("sub\\rel.txt", "relative");
    EXPECT_EQ(teskpx::test::ReadAll(folder + "\\sub\\rel.txt"), "relative");
    EXPECT_EQ(teskpx::test::ReadAll("sub\\..\\sub\\rel.txt"), "relative");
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
        {"c:/x/./z", "C:\\x\\z", "z"},
        {"Z:\\tmp", "Z:\\tmp", "tmp"},
    };
    for (const auto& c : cases) {
        char buffer[MAX_PATH];
        LPSTR filePart = NULL;
        DWORD length = GetFullPathNameA(c.input.c_str(), sizeof(buffer), buffer, &filePart);
        EXPECT_EQ(std::string(buffer, length), c.full) << c.input;
        if (c.filePart) {
            ASSERT_NE(filePart, nullptr) << c.input;
            EXPECT_STREQ(filePart, c.filePart) << c.input;
        } else {
            EXPECT_EQ(filePart, nullptr) << c.input;
        }
    }
    char small[4];
    EXPECT_EQ(GetFullPathNameA("name.txt", sizeof(small), small, NULL), folder.size() + 10);
}

TEST(FilePaths, TempPathIsAFolderWithATrailingBackslash) {
    char temp[MAX_PATH];
    DWORD length = GetTempPathA(sizeof(temp), temp);
    ASSERT_GT(length, 0u);
    ASSERT_LT(length, sizeof(temp));
    EXPECT_EQ(temp[length - 1], '\\');
    DWORD attributes = GetFileAttributesA(temp);
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace
