// SystemParametersInfoA mouse settings, GetSystemMetrics(SM_SWAPBUTTON) and the
// special folders of shell32.
#include <gtest/gtest.h>
#include <os/folders.h>
#include <os/machine.h>
#include <os/mouse_settings.h>
#include <shlobj.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "desktop_test_support.h"

namespace {

// Checks mouse settings and special folders through the Windows calls, together with what they
// leave in the registry and on disk. The mouse tests change values with SystemParametersInfoA and
// use Read to collect the resulting state in one Snapshot. RegistryText shows what was stored, and
// os::ReloadMouseSettings replaces the session's values with the stored ones. Settings and folder
// overrides outlive a single test, so the fixtures put them back.
struct Snapshot {
    int speed;
    int mouse[3];
    UINT lines, chars;
    int swapped;
};

// Starts from zeros, so a getter that fails leaves a plain 0 besides its failed expectation. mouse
// holds the two thresholds followed by the acceleration.
Snapshot Read() {
    Snapshot s{};
    EXPECT_TRUE(SystemParametersInfoA(SPI_GETMOUSESPEED, 0, &s.speed, 0));
    EXPECT_TRUE(SystemParametersInfoA(SPI_GETMOUSE, 0, s.mouse, 0));
    EXPECT_TRUE(SystemParametersInfoA(SPI_GETWHEELSCROLLLINES, 0, &s.lines, 0));
    EXPECT_TRUE(SystemParametersInfoA(SPI_GETWHEELSCROLLCHARS, 0, &s.chars, 0));
    s.swapped = GetSystemMetrics(SM_SWAPBUTTON);
    return s;
}

// Returns the stored text, or a marker in parentheses that says what was missing, so a failed
// comparison explains itself. Text too long for the buffer also ends as "(no value)", because the
// query then reports an error.
std::string RegistryText(const char* key, const char* value) {
    char buffer[64] = {};
    DWORD size = sizeof(buffer), type = 0;
    HKEY handle;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, key, 0, KEY_READ, &handle) != ERROR_SUCCESS) return "(no key)";
    LSTATUS status = RegQueryValueExA(handle, value, nullptr, &type, (LPBYTE)buffer, &size);
    // Closed before the status is looked at, so that both ways out release the key.
    RegCloseKey(handle);
    if (status != ERROR_SUCCESS) return "(no value)";
    return type == REG_SZ ? buffer : "(not a text)";
}

// Every test starts from a user without stored mouse settings.
class MouseSettings : public testing::Test {
protected:
    // The keys go first and the reload second, since the reload reads the registry and would
    // otherwise bring the old values back. Results of the deletions are ignored because a missing
    // key is the normal case. Whole keys are deleted, not just the mouse values in them.
    void SetUp() override {
        RegDeleteKeyA(HKEY_CURRENT_USER, "Control Panel\\Mouse");
        RegDeleteKeyA(HKEY_CURRENT_USER, "Control Panel\\Desktop");
        os::ReloadMouseSettings();
    }
    void TearDown() override { SetUp(); }
};

// With both keys gone the reload finds nothing stored, so these are the built-in values:
// thresholds 6 and 10, acceleration 1.
TEST_F(MouseSettings, WindowsDefaults) {
    Snapshot s = Read();
    EXPECT_EQ(s.speed, 10);
    EXPECT_EQ(s.mouse[0], 6);
    EXPECT_EQ(s.mouse[1], 10);
    EXPECT_EQ(s.mouse[2], 1);
    EXPECT_EQ(s.lines, 3u);
    EXPECT_EQ(s.chars, 3u);
    EXPECT_EQ(s.swapped, 0);
}

TEST_F(MouseSettings, SetThenGetRoundTrips) {
    int mouse[3] = {0, 0, 0};
    // The speed travels in the pointer argument itself, not behind it. SPI_SETMOUSE does take a
    // pointer to three ints, and the wheel and swap settings use the second argument.
    ASSERT_TRUE(SystemParametersInfoA(SPI_SETMOUSESPEED, 0, (PVOID)(INT_PTR)20, 0));
    ASSERT_TRUE(SystemParametersInfoA(SPI_SETMOUSE, 0, mouse, 0));
    ASSERT_TRUE(SystemParametersInfoA(SPI_SETWHEELSCROLLLINES, WHEEL_PAGESCROLL, nullptr, 0));
    ASSERT_TRUE(SystemParametersInfoA(SPI_SETWHEELSCROLLCHARS, 7, nullptr, 0));
    ASSERT_TRUE(SystemParametersInfoA(SPI_SETMOUSEBUTTONSWAP, TRUE, nullptr, 0));
    Snapshot s = Read();
    EXPECT_EQ(s.speed, 20);
    EXPECT_EQ(s.mouse[0], 0);
    EXPECT_EQ(s.mouse[1], 0);
    EXPECT_EQ(s.mouse[2], 0);
    // WHEEL_PAGESCROLL is the largest UINT and means a page at a time, so it must come back
    // unchanged and not be cut to a line count.
    EXPECT_EQ(s.lines, WHEEL_PAGESCROLL);
    EXPECT_EQ(s.chars, 7u);
    EXPECT_EQ(s.swapped, 1);
    EXPECT_TRUE(SwapMouseButton(FALSE));  // answers the previous state
    EXPECT_EQ(GetSystemMetrics(SM_SWAPBUTTON), 0);
    EXPECT_EQ(RegistryText("Control Panel\\Mouse", "MouseSensitivity"), "(no key)");  // nothing persisted
}

TEST_F(MouseSettings, OutOfRangeValuesFailAndChangeNothing) {
    // Only the last value is wrong; the thresholds are the defaults. The highest acceleration the
    // tests see accepted is 2.
    int badAcceleration[3] = {6, 10, 3};
    int negativeThreshold[3] = {-1, 10, 1};
    int out = 0;
    // The speed cases sit just outside the range on both sides: 0 and 21 fail, while 20 is
    // accepted in SetThenGetRoundTrips. The last case has a valid action and output, so only its
    // flags can cause the error.
    struct Case {
        const char* what;
        UINT action;
        UINT uiParam;
        PVOID pvParam;
        UINT flags;
        DWORD error;
    } cases[] = {
        {"speed 0", SPI_SETMOUSESPEED, 0, (PVOID)(INT_PTR)0, 0, ERROR_INVALID_PARAMETER},
        {"speed 21", SPI_SETMOUSESPEED, 0, (PVOID)(INT_PTR)21, 0, ERROR_INVALID_PARAMETER},
        {"speed -1", SPI_SETMOUSESPEED, 0, (PVOID)(INT_PTR)-1, 0, ERROR_INVALID_PARAMETER},
        {"acceleration 3", SPI_SETMOUSE, 0, badAcceleration, 0, ERROR_INVALID_PARAMETER},
        {"negative threshold", SPI_SETMOUSE, 0, negativeThreshold, 0, ERROR_INVALID_PARAMETER},
        {"no values to set", SPI_SETMOUSE, 0, nullptr, 0, ERROR_INVALID_PARAMETER},
        {"no place to get", SPI_GETMOUSESPEED, 0, nullptr, 0, ERROR_INVALID_PARAMETER},
        {"unknown action", 0x7777, 0, &out, 0, ERROR_INVALID_PARAMETER},
        {"unknown flags", SPI_GETMOUSESPEED, 0, &out, 0x80, ERROR_INVALID_FLAGS},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_FALSE(SystemParametersInfoA(c.action, c.uiParam, c.pvParam, c.flags)) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    // The rejected array held acceleration 3, so finding 1 shows that none of it was applied.
    Snapshot s = Read();
    EXPECT_EQ(s.speed, 10);
    EXPECT_EQ(s.mouse[2], 1);
}

// Follows settings from the call to the registry and back: store them, compare the texts, reload,
// then read again.
TEST_F(MouseSettings, UpdateIniFilePersistsInTheUsersRegistry) {
    int mouse[3] = {4, 12, 2};
    ASSERT_TRUE(SystemParametersInfoA(SPI_SETMOUSESPEED, 0, (PVOID)(INT_PTR)15, SPIF_UPDATEINIFILE));
    {
        desktop_test::ScopedWindow listener;  // SPIF_SENDCHANGE tells the top-level windows
        ASSERT_TRUE(SystemParametersInfoA(SPI_SETMOUSE, 0, mouse, SPIF_UPDATEINIFILE | SPIF_SENDCHANGE));
        MSG msg;
        // Equal lower and upper limits pick out this one message. PeekMessageA does not wait, so
        // the notice must have arrived by the time the setting call returns.
        ASSERT_TRUE(PeekMessageA(&msg, listener.hwnd, WM_SETTINGCHANGE, WM_SETTINGCHANGE, PM_REMOVE));
        EXPECT_EQ(msg.wParam, (WPARAM)SPI_SETMOUSE);
    }
    ASSERT_TRUE(SystemParametersInfoA(SPI_SETWHEELSCROLLLINES, 5, nullptr, SPIF_UPDATEINIFILE));
    ASSERT_TRUE(SystemParametersInfoA(SPI_SETWHEELSCROLLCHARS, 6, nullptr, SPIF_UPDATEINIFILE));
    ASSERT_TRUE(SystemParametersInfoA(SPI_SETMOUSEBUTTONSWAP, TRUE, nullptr, SPIF_UPDATEINIFILE));
    ASSERT_TRUE(SystemParametersInfoA(SPI_SETWHEELSCROLLCHARS, 9, nullptr, 0));  // this session only

    // The names are easy to confuse: MouseSensitivity holds the pointer speed, while MouseSpeed
    // holds the acceleration. The array {4, 12, 2} is thus spread over MouseThreshold1,
    // MouseThreshold2 and MouseSpeed.
    struct Case {
        const char* key;
        const char* value;
        const char* text;
    } cases[] = {
        {"Control Panel\\Mouse", "MouseSensitivity", "15"}, {"Control Panel\\Mouse", "MouseThreshold1", "4"},
        {"Control Panel\\Mouse", "MouseThreshold2", "12"},  {"Control Panel\\Mouse", "MouseSpeed", "2"},
        {"Control Panel\\Mouse", "SwapMouseButtons", "1"},  {"Control Panel\\Desktop", "WheelScrollLines", "5"},
        {"Control Panel\\Desktop", "WheelScrollChars", "6"},
    };
    for (const auto& c : cases) EXPECT_EQ(RegistryText(c.key, c.value), c.text) << c.value;

    os::ReloadMouseSettings();  // as at the user's next logon
    Snapshot s = Read();
    EXPECT_EQ(s.speed, 15);
    EXPECT_EQ(s.mouse[0], 4);
    EXPECT_EQ(s.mouse[1], 12);
    EXPECT_EQ(s.mouse[2], 2);
    EXPECT_EQ(s.lines, 5u);
    // The 9 set without SPIF_UPDATEINIFILE was never stored, so the reload returns to 6.
    EXPECT_EQ(s.chars, 6u);
    EXPECT_EQ(s.swapped, 1);
}

// SetSpecialFolder overrides last beyond the test that makes them, so they are dropped after each
// one.
class SpecialFolders : public testing::Test {
protected:
    void TearDown() override { os::ResetSpecialFolders(); }
};

TEST_F(SpecialFolders, CommonApplicationDataOnDriveC) {
    // The machine's own folders exist from the start, as on an installed Windows.
    char path[MAX_PATH] = {};
    ASSERT_TRUE(SHGetSpecialFolderPathA(nullptr, path, CSIDL_COMMON_APPDATA, FALSE));
    EXPECT_STREQ(path, "C:\\ProgramData");
    EXPECT_TRUE(std::filesystem::is_directory(os::ToPosixPath(path)));
    // Asking for creation is harmless when the folder is already there.
    EXPECT_TRUE(SHGetSpecialFolderPathA(nullptr, path, CSIDL_COMMON_APPDATA, TRUE));

    struct Case {
        int csidl;
        const char* tail;
    } perUser[] = {{CSIDL_APPDATA, "\\AppData\\Roaming"}, {CSIDL_LOCAL_APPDATA, "\\AppData\\Local"}};
    for (const auto& c : perUser) {
        ASSERT_TRUE(SHGetSpecialFolderPathA(nullptr, path, c.csidl, FALSE)) << c.csidl;
        std::string text = path;
        // A search limited to position 0 is a test for the prefix. The user's name between prefix
        // and tail differs by machine and is not compared.
        EXPECT_EQ(text.rfind("C:\\Users\\", 0), 0u) << text;
        EXPECT_EQ(text.substr(text.size() - strlen(c.tail)), c.tail);
        EXPECT_TRUE(std::filesystem::is_directory(os::ToPosixPath(path)));
    }
}

TEST_F(SpecialFolders, MissingAndUnknownFolders) {
    char path[MAX_PATH] = "unchanged";
    std::error_code ignored;
    // The test leaves its folder on disk, so one from an earlier run has to go first or the
    // missing case would not be missing.
    std::filesystem::remove_all(os::ToPosixPath("C:\\DeskTestMissing"), ignored);
    os::SetSpecialFolder(CSIDL_COMMON_APPDATA, "C:\\DeskTestMissing\\Data");
    SetLastError(0);
    EXPECT_FALSE(SHGetSpecialFolderPathA(nullptr, path, CSIDL_COMMON_APPDATA, FALSE));  // exists only when created
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
    // S_FALSE means the folder is known but does not exist. SUCCEEDED accepts it too, so only a
    // comparison with S_OK proves existence.
    EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, path), S_FALSE);
    // The flag inside the folder id asks for creation even though the last argument is FALSE. Both
    // levels, DeskTestMissing and Data, have to be made.
    ASSERT_TRUE(SHGetSpecialFolderPathA(nullptr, path, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, FALSE));
    EXPECT_STREQ(path, "C:\\DeskTestMissing\\Data");
    EXPECT_TRUE(std::filesystem::is_directory(os::ToPosixPath(path)));
    EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, path), S_OK);

    os::SetSpecialFolder(CSIDL_COMMON_APPDATA, "");  // a machine without the folder
    // Creation is requested, but neither id leads to a path that could be created, so both fail
    // alike.
    for (int csidl : {CSIDL_COMMON_APPDATA, 0x3F}) {
        SetLastError(0);
        EXPECT_FALSE(SHGetSpecialFolderPathA(nullptr, path, csidl, TRUE)) << csidl;
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND) << csidl;
        EXPECT_STREQ(path, "");
    }
    EXPECT_FALSE(SHGetSpecialFolderPathA(nullptr, nullptr, CSIDL_WINDOWS, TRUE));
}

}  // namespace
