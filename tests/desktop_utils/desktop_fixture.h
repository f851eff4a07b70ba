// A clean desktop for each test: no module keys in either registry branch, the
// machine's default mouse settings, no module folders, trace lines captured.
#pragma once

#include <gtest/gtest.h>
#include <os/folders.h>
#include <os/machine.h>
#include <os/mouse_settings.h>
#include <shlobj.h>
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "WndSettings.h"
#include "common/trace_capture.h"

namespace teskpx::test {

// Gives each test a known starting state and small helpers to read and write the registry and
// folders. SetUp() resets the special folders, both registry branches, the mouse settings and the
// Vantrel folder tree, then starts a trace capture that Trace() exposes until TearDown(). Registry
// and folder leftovers stay after a test and are removed by the next SetUp(). The registry key
// below lies under the TESK key, so deleting that one tree clears both.
inline constexpr const char* kTeskKey = "SOFTWARE\\Vantrel\\TESK";
inline constexpr const char* kCplKey = "SOFTWARE\\Vantrel\\TESK\\LastMouseCPLInteraction";

struct RegValue {
    DWORD type = REG_NONE;
    DWORD value = 0;
};

// Creates the key if it is missing, or opens the existing one. A failing ASSERT returns from this
// helper only; the calling test goes on.
inline void WriteDword(HKEY root, const char* path, const char* name, DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

inline void WriteString(HKEY root, const char* path, const char* name, const std::string& text) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    // The stored size counts the terminating zero, as REG_SZ data should: "abc" is written as 4
    // bytes.
    ASSERT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>(text.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// The value's type and its first 4 bytes, or nothing when it (or its key) is missing.
inline std::optional<RegValue> ReadValue(HKEY root, const char* path, const char* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
    // Zeroed so that data shorter than 4 bytes gives a defined number: the string "1" is stored as
    // 31 00 and reads as 0x00000031. Data over 64 bytes makes the query fail and so counts as
    // missing.
    BYTE data[64] = {};
    DWORD size = sizeof(data);
    RegValue value;
    LONG status = RegQueryValueExA(key, name, nullptr, &value.type, data, &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return std::nullopt;
    memcpy(&value.value, data, sizeof(value.value));
    return value;
}

inline std::optional<DWORD> ReadDword(HKEY root, const char* path, const char* name) {
    auto value = ReadValue(root, path, name);
    if (!value) return std::nullopt;
    // A wrong type marks the test as failed but still returns the number, while a missing value is
    // no failure here and is left to the caller.
    EXPECT_EQ(value->type, REG_DWORD) << name;
    return value->value;
}

inline bool KeyExists(HKEY root, const char* path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

inline std::string CommonAppData() {
    char path[MAX_PATH] = {};
    // EXPECT is used because ASSERT can't return from a function with a result.
    EXPECT_TRUE(SHGetSpecialFolderPathA(nullptr, path, CSIDL_COMMON_APPDATA, TRUE));
    return path;
}

inline bool IsFolder(const std::string& windowsPath) {
    DWORD attributes = GetFileAttributesA(windowsPath.c_str());
    // The invalid marker has all bits set, the directory bit included, so without the first test a
    // missing path would pass as a folder.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

class DesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come before the folder removal, which asks for the common folder and would
        // otherwise follow an override left in place.
        os::ResetSpecialFolders();
        for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) ResetRegistry(root);
        os::SetMouseSettings(os::MouseSettings{}, true);
        std::error_code ignored;
        std::filesystem::remove_all(os::ToPosixPath(CommonAppData() + "\\Vantrel"), ignored);
        // Comes last so that the new capture holds nothing from the steps above. When a test calls
        // SetUp() again, emplace destroys the old capture first.
        trace_.emplace();
    }
    void TearDown() override {
        trace_.reset();
        os::ResetSpecialFolders();
    }

    static void ResetRegistry(HKEY root) {
        HKEY key = nullptr;
        if (RegOpenKeyExA(root, "SOFTWARE\\Vantrel", 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
            // Removes TESK with all its subkeys and leaves other keys under Vantrel alone. The
            // result is ignored because a missing key is already the wanted state.
            RegDeleteTreeA(key, "TESK");
            RegCloseKey(key);
        }
    }

    // Valid only between SetUp() and TearDown(), as the optional is empty outside that span.
    TraceCapture& Trace() { return *trace_; }
    // The assertion line of these utilities for a source line.
    static std::string AssertAt(int line) { return ".\\WndMgr line " + std::to_string(line) + ": assert "; }

private:
    std::optional<TraceCapture> trace_;
};

}  // namespace teskpx::test
