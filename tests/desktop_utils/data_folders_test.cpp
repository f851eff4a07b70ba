// The module's folders under the common application-data folder and the battery
// log files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "desktop_fixture.h"

namespace teskpx::test {
namespace {

// Runs the folder and battery-log calls against a real folder tree under the common
// application-data folder and compares return values, the resulting files and folders, and the
// captured trace lines. The fixture wipes the Vantrel tree before a test, and loops that need a
// fresh tree per row call SetUp() again themselves. Expected paths are built from Base() and
// BatteryFolder(), which look up the common folder at each call. Whether security_ or null is
// passed matters: the open and folder getters behave differently for the two.
class DataFoldersTest : public DesktopTest {
protected:
    std::string Base() { return CommonAppData() + "\\Vantrel"; }
    std::string BatteryFolder() { return Base() + "\\TESK\\Battery"; }
    SECURITY_ATTRIBUTES security_ = {sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
};

// Copies at most the size of the name field, so a longer name is cut and a name that fills the
// field has no terminating zero. Shorter names are zero-padded because the struct starts out
// cleared.
tBatteryLogDevice Device(ULONG modelId, const char* name) {
    tBatteryLogDevice device = {};
    device.ulModelId = modelId;
    memcpy(device.szName, name, std::min(strlen(name), sizeof(device.szName)));
    return device;
}

// In the table, an empty tail means the base folder itself, and mustExist is written in normal
// form: "\d\e\" must give "\d\e", and "\f\\g" must give "\f\g".
TEST_F(DataFoldersTest, CreateDirectoryPathMakesEveryMissingLevel) {
    struct Case {
        const char* name;
        std::string tail;      // below the base folder
        BOOL expected;
        std::string mustExist;  // below the base folder, when the call succeeds
    } cases[] = {
        {"one level", "", TRUE, ""},
        {"three levels", "\\a\\b\\c", TRUE, "\\a\\b\\c"},
        {"existing path", "\\a", TRUE, "\\a"},
        {"final backslash", "\\d\\e\\", TRUE, "\\d\\e"},
        {"doubled backslash", "\\f\\\\g", TRUE, "\\f\\g"},
        {"a file in the way", "\\file\\x", FALSE, ""},
        {"a file as the last level", "\\file", FALSE, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts from an empty tree. Without this the folders of "three levels" would
        // already satisfy "existing path", and the file made for one row would block the next.
        SetUp();
        if (std::string(c.name) == "existing path") {
            ASSERT_TRUE(WndCreateDirectoryPath((Base() + "\\a").c_str(), nullptr));
        }
        // This is a prefix test, true for both "\file\x" and "\file". The base folder has to be
        // made first because an output stream creates a file but no folders. The temporary stream
        // closes at the end of its statement, before the call under test.
        if (c.tail.rfind("\\file", 0) == 0) {
            ASSERT_TRUE(WndCreateDirectoryPath(Base().c_str(), nullptr));
            std::ofstream(os::ToPosixPath(Base() + "\\file")) << "x";
        }
        EXPECT_EQ(WndCreateDirectoryPath((Base() + c.tail).c_str(), &security_), c.expected);
        if (c.expected) {
            EXPECT_TRUE(IsFolder(Base() + c.mustExist));
        }
    }
}

TEST_F(DataFoldersTest, CreateDirectoryPathRefusesBadPaths) {
    // The filler length leaves room for the separator and the terminating zero: with a
    // 14-character common folder it is 260 - 1 - 14 - 1 = 244, and 14 + 1 + 244 = 259. One more
    // character leaves no room for the zero within MAX_PATH.
    std::string longest = CommonAppData() + "\\" + std::string(MAX_PATH - 1 - CommonAppData().size() - 1, 'x');
    ASSERT_EQ(longest.size(), (size_t)MAX_PATH - 1);
    EXPECT_TRUE(WndCreateDirectoryPath(longest.c_str(), nullptr)) << "259 characters fit";
    EXPECT_FALSE(WndCreateDirectoryPath((longest + "y").c_str(), nullptr));
    EXPECT_FALSE(WndCreateDirectoryPath(nullptr, nullptr));
    EXPECT_FALSE(WndCreateDirectoryPath("", nullptr));
}

TEST_F(DataFoldersTest, CreateDirectoryPathOfARelativePathMakesItsFirstFolderToo) {
    // The current directory belongs to the whole process, so it is saved here and put back before
    // the results are checked. Only EXPECT is used between the change and the restore, since a
    // failing ASSERT would return early and leave later tests in the wrong directory.
    char saved[MAX_PATH] = {};
    ASSERT_NE(GetCurrentDirectoryA(sizeof(saved), saved), 0u);
    ASSERT_TRUE(WndCreateDirectoryPath(Base().c_str(), nullptr));
    ASSERT_TRUE(SetCurrentDirectoryA(Base().c_str()));
    EXPECT_TRUE(WndCreateDirectoryPath("rel\\sub", nullptr));
    EXPECT_TRUE(WndCreateDirectoryPath("single", nullptr));
    SetCurrentDirectoryA(saved);
    EXPECT_TRUE(IsFolder(Base() + "\\rel\\sub"));
    EXPECT_TRUE(IsFolder(Base() + "\\single"));
}

// TRUE here means "this call made the folder", so a second call returns FALSE although the folder
// is usable. Callers can't take FALSE alone as failure; the trace tells the two apart, since only
// a real failure adds an assertion line.
TEST_F(DataFoldersTest, BatteryFolderIsReportedCreatedOnlyOnce) {
    EXPECT_TRUE(WndCreateBatteryLogFolder(&security_));
    EXPECT_TRUE(IsFolder(BatteryFolder()));
    EXPECT_TRUE(Trace().Has("WndCreateBatteryLogFolder - Directory '" + BatteryFolder() + "' was created."))
        << Trace().Dump();
    Trace().Clear();
    EXPECT_FALSE(WndCreateBatteryLogFolder(&security_));
    EXPECT_TRUE(Trace().Has("WndCreateBatteryLogFolder - CreateDirectory '" + BatteryFolder() +
                            "' Failed or Exists."));
    EXPECT_FALSE(Trace().Has("assert")) << "an existing folder is no failure";

    // A file where a level should be is a failure, with its assertion.
    SetUp();
    // The common folder itself must exist before a file can be written in the place of the Vantrel
    // folder.
    ASSERT_TRUE(WndCreateDirectoryPath(CommonAppData().c_str(), nullptr));
    std::ofstream(os::ToPosixPath(Base())) << "x";
    EXPECT_FALSE(WndCreateBatteryLogFolder(&security_));
    // The expected text includes a source line number, so the number passed to AssertAt() must
    // follow when the assertion in the utilities moves.
    EXPECT_TRUE(Trace().Has(AssertAt(2307) + "dwLastError == ERROR_ALREADY_EXISTS")) << Trace().Dump();
    std::filesystem::remove(os::ToPosixPath(Base()));
}

// The file name is the model id as eight uppercase hex digits, a dash, the device name and ".log".
// Each forbidden character becomes one '#', so the nine between a and b give nine, while spaces
// stay. An empty name still gives a valid file name.
TEST_F(DataFoldersTest, BatteryLogFileNameReplacesForbiddenCharacters) {
    struct Case {
        ULONG modelId;
        const char* name;
        std::string file;
    } cases[] = {
        {0x00C5, "Mouse: Pro/2", "000000C5-Mouse# Pro#2.log"},
        {0xC5000001, "a\"*/:<>?\\|b", "C5000001-a#########b.log"},
        {0, "", "00000000-.log"},
    };
    for (const auto& c : cases) {
        tBatteryLogDevice device = Device(c.modelId, c.name);
        char path[MAX_PATH] = {};
        ASSERT_TRUE(WndGetBatteryLogFileName(&device, path, sizeof(path)));
        EXPECT_EQ(std::string(path), BatteryFolder() + "\\" + c.file);
    }

    // A name that fills its field is read no further than the field.
    tBatteryLogDevice full = Device(1, "");
    // No terminating zero is left in the field, so the name's end can only come from the field's
    // size.
    memset(full.szName, 'n', sizeof(full.szName));
    char path[MAX_PATH] = {};
    ASSERT_TRUE(WndGetBatteryLogFileName(&full, path, sizeof(path)));
    EXPECT_EQ(std::string(path), BatteryFolder() + "\\00000001-" + std::string(sizeof(full.szName), 'n') + ".log");

    // A buffer too small for the whole path gives no path at all.
    tBatteryLogDevice device = Device(0xC5, "Mouse");
    std::string whole = BatteryFolder() + "\\000000C5-Mouse.log";
    // The buffer has exactly the path's length, one byte short because of the terminating zero. It
    // is filled with '?' so that a zero in the first byte must have been written by the call.
    std::string buffer(whole.size(), '?');
    EXPECT_FALSE(WndGetBatteryLogFileName(&device, buffer.data(), (DWORD)whole.size()));
    EXPECT_EQ(buffer[0], '\0');
    buffer.assign(whole.size() + 1, '?');
    EXPECT_TRUE(WndGetBatteryLogFileName(&device, buffer.data(), (DWORD)buffer.size()));
    EXPECT_FALSE(WndGetBatteryLogFileName(nullptr, buffer.data(), (DWORD)buffer.size()));
}

TEST_F(DataFoldersTest, OpeningForWritingCreatesTheFolderAndTheFileOnce) {
    tBatteryLogDevice device = Device(0x00C5, "Mouse: Pro/2");
    std::string file = BatteryFolder() + "\\000000C5-Mouse# Pro#2.log";
    // The folder must be absent at the start, otherwise the first open would not have to create it
    // and the trace line about its creation would be missing.
    ASSERT_FALSE(IsFolder(BatteryFolder()));

    BOOL newFile = FALSE;
    HANDLE h = WndOpenBatteryLogFile(&device, &security_, &newFile);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << Trace().Dump();
    EXPECT_TRUE(newFile);
    EXPECT_TRUE(Trace().Has("WndOpenBatteryLogFile - Model:0x000000C5 - sName:'Mouse: Pro/2'."));
    EXPECT_TRUE(Trace().Has("WndOpenBatteryLogFile - FilePath:'" + file + "'."));
    EXPECT_TRUE(Trace().Has("WndOpenBatteryLogFile - pbNewFile:1."));
    EXPECT_TRUE(Trace().Has("WndCreateBatteryLogFolder - Directory '" + BatteryFolder() + "' was created."));
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(h, "12%\r\n", 5, &written, nullptr));
    CloseHandle(h);

    Trace().Clear();
    // newFile is still TRUE from the first open, so reading FALSE afterwards shows that the call
    // sets it in both cases.
    h = WndOpenBatteryLogFile(&device, &security_, &newFile);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(newFile);
    EXPECT_TRUE(Trace().Has("WndOpenBatteryLogFile - pbNewFile:0."));
    EXPECT_FALSE(Trace().Has("WndCreateBatteryLogFolder")) << "no folder step when the open succeeds";
    CloseHandle(h);

    // Reading opens the existing file only.
    h = WndOpenBatteryLogFile(&device, nullptr, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    char text[8] = {};
    DWORD read = 0;
    EXPECT_TRUE(ReadFile(h, text, sizeof(text), &read, nullptr));
    // ReadFile adds no terminating zero, so the string is built from the byte count. Finding the
    // five bytes written earlier also shows that the second open for writing did not empty the
    // file.
    EXPECT_EQ(std::string(text, read), "12%\r\n");
    CloseHandle(h);

    tBatteryLogDevice other = Device(0x00C6, "Other");
    // Starts as TRUE so that the failed open must clear it. The battery folder exists by now,
    // which is why the error is 2, file not found, and not a missing path.
    newFile = TRUE;
    Trace().Clear();
    EXPECT_EQ(WndOpenBatteryLogFile(&other, nullptr, &newFile), INVALID_HANDLE_VALUE);
    EXPECT_FALSE(newFile);
    EXPECT_TRUE(Trace().Has("WndOpenBatteryLogFile - hFile:FFFFFFFF (GetLastError:2)."));
    // The last error is read after the trace checks, so nothing between the open and this point
    // may change it.
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
}

// The getters return the path whether or not the folder exists. Creation needs both the create
// flag and a security pointer: TRUE with null still succeeds but leaves no folder.
TEST_F(DataFoldersTest, DevicesAndCacheFoldersAreCreatedOnlyWhenAskedWithSecurity) {
    using GetFolder = BOOL (*)(LPSTR, DWORD, BOOL, LPSECURITY_ATTRIBUTES);
    struct Case {
        GetFolder get;
        const char* tail;
        BOOL create;
        bool withSecurity;
        bool existsAfter;
    } cases[] = {
        {WndGetDevicesFolder, "\\TESK\\Devices", FALSE, true, false},
        {WndGetDevicesFolder, "\\TESK\\Devices", TRUE, false, false},
        {WndGetDevicesFolder, "\\TESK\\Devices", TRUE, true, true},
        {WndGetCacheFolder, "\\TESK\\Cache", FALSE, false, false},
        {WndGetCacheFolder, "\\TESK\\Cache", TRUE, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tail) + (c.create ? " create" : "") + (c.withSecurity ? " security" : ""));
        // Clears the tree so that a folder made by an earlier row can't decide the check of this
        // one.
        SetUp();
        char path[MAX_PATH] = {};
        EXPECT_TRUE(c.get(path, sizeof(path), c.create, c.withSecurity ? &security_ : nullptr));
        EXPECT_EQ(std::string(path), Base() + c.tail);
        EXPECT_EQ(IsFolder(Base() + c.tail), c.existsAfter);
    }
    // Eight bytes can't hold the path, and the call must fail with an empty string, not a cut path
    // that a caller might use.
    char small[8] = {};
    EXPECT_FALSE(WndGetCacheFolder(small, sizeof(small), FALSE, nullptr));
    EXPECT_EQ(small[0], '\0');
    EXPECT_FALSE(WndGetDevicesFolder(nullptr, MAX_PATH, FALSE, nullptr));
}

TEST_F(DataFoldersTest, WithoutTheCommonFolderNothingIsMade) {
    // The override stays until TearDown() resets it. Base() and BatteryFolder() are avoided below
    // because CommonAppData() itself expects the lookup to succeed.
    os::SetSpecialFolder(CSIDL_COMMON_APPDATA, "");
    char path[MAX_PATH] = {};
    EXPECT_FALSE(WndGetDevicesFolder(path, sizeof(path), TRUE, &security_));
    EXPECT_FALSE(WndGetCacheFolder(path, sizeof(path), TRUE, &security_));
    // Counted before the battery calls run, so the two lines belong to one failed lookup in each
    // getter.
    EXPECT_EQ(Trace().Count("SHGetSpecialFolderPath failed. Reason:3"), 2u) << Trace().Dump();
    EXPECT_TRUE(Trace().Has("<error> WndGetDevicesFolder - SHGetSpecialFolderPath failed."));

    tBatteryLogDevice device = Device(1, "x");
    EXPECT_FALSE(WndGetBatteryLogFileName(&device, path, sizeof(path)));
    EXPECT_TRUE(Trace().Has(AssertAt(2329) + "bStatus"));
    EXPECT_FALSE(WndCreateBatteryLogFolder(&security_));
    EXPECT_TRUE(Trace().Has(AssertAt(2284) + "bStatus"));
    // With no path for the log file the open has to fail as well, and a null new-file pointer must
    // be accepted on this way out.
    EXPECT_EQ(WndOpenBatteryLogFile(&device, &security_, nullptr), INVALID_HANDLE_VALUE);
}

}  // namespace
}  // namespace teskpx::test
