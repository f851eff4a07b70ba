// Windows paths on the simulated machine: drive C in the prefix, drive Z on the POSIX
// root.
#include <gtest/gtest.h>
#include <os/machine.h>
#include <windows.h>

#include <cctype>
#include <filesystem>
#include <string>

#include "files_test_util.h"

namespace {

using teskpx::test::FreshFolder;

// Checks the translation between Windows and POSIX paths in both directions. The first tests call
// the os functions directly with tables of paths. The later ones create files through CreateFileA
// and the helpers, then look for them with std::filesystem under the prefix, so a translation that
// is consistent but wrong still shows. Tests that write files take their folder from FreshFolder,
// whose process id and counter keep them out of each other's way.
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
        // Either call above may have set this error. The exact code is checked after the loop, for
        // the translation alone.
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
    // With a prefix of /p, beside is /p/drive_c2/x and the answer is Z:\p\drive_c2\x. A plain text
    // match on /p/drive_c would wrongly put it on drive C.
    std::string expected = "Z:" + beside;
    for (char& c : expected) {
        if (c == '/') c = '\\';
    }
    EXPECT_EQ(os::ToWindowsPath(beside), expected);
}

TEST(FilePaths, CreateFileOnDriveCLandsInThePrefix) {
    std::string folder = FreshFolder("paths");
    teskpx::test::WriteNewFile(folder + "\\file.txt", "hello");
    // substr(3) drops the leading C:\, so C:\paths-12-1 gives paths-12-1 below drive_c.
    // WriteNewFile reports no failure itself, so this lookup is what reveals one.
    std::string posix = os::Prefix() + "/drive_c/" + folder.substr(3) + "/file.txt";
    EXPECT_TRUE(std::filesystem::is_regular_file(posix)) << posix;
    EXPECT_EQ(teskpx::test::ReadAll(folder + "/file.txt"), "hello");  // either separator
}

TEST(FilePaths, NamesAreNotCaseSensitive) {
    std::string folder = FreshFolder("case");
    ASSERT_TRUE(CreateDirectoryA((folder + "\\MixedCase").c_str(), NULL));
    teskpx::test::WriteNewFile(folder + "\\MixedCase\\File.TXT", "cased");
    std::string upper = folder;
    // toupper takes an unsigned char value; a negative char would be undefined.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The first spelling changes case below the test's folder, the second in the folder's own name
    // as well.
    for (const std::string& spelling : {folder + "\\mixedcase\\file.txt", upper + "\\MIXEDCASE\\FILE.TXT"}) {
        EXPECT_EQ(teskpx::test::ReadAll(spelling), "cased") << spelling;
    }
    // A new file in a folder named in another case lands in that folder, named as given.
    teskpx::test::WriteNewFile(folder + "\\MIXEDCASE\\New.txt", "new");
    // Spelled with the folder's first name: had the write made a second folder called MIXEDCASE,
    // the file would be missing here on a case-sensitive disk.
    std::string posix = os::Prefix() + "/drive_c/" + folder.substr(3) + "/MixedCase/New.txt";
    EXPECT_TRUE(std::filesystem::is_regular_file(posix)) << posix;
}

}  // namespace
