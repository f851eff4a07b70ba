// Helpers of the registry tests: a scratch key per test under HKEY_CURRENT_USER, an
// owning HKEY, and value set/get shorthands. Win32 calls only.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace regtest {

// Closes the key it holds (if any) when it goes.
class Key {
public:
    Key() = default;
    explicit Key(HKEY key) : m_key(key) {}
    ~Key() { Reset(); }
    Key(const Key&) = delete;
    // Copying is barred because two owners would close the same handle twice. A move goes through
    // Release, which leaves the source empty.
    Key& operator=(const Key&) = delete;
    Key(Key&& other) noexcept : m_key(other.Release()) {}

    HKEY Get() const { return m_key; }
    // For calls that fill in a handle: the key held so far is closed first, so one Key can be used
    // again. Do not pass the same Key as the parent in that call, as its handle would be closed by
    // then.
    HKEY* Out() {
        Reset();
        return &m_key;
    }
    // The caller takes over the handle and must close it.
    HKEY Release() {
        HKEY key = m_key;
        m_key = NULL;
        return key;
    }
    void Reset() {
        if (m_key) RegCloseKey(m_key);
        m_key = NULL;
    }

private:
    HKEY m_key = NULL;
};

// Bytes("abc") gives four bytes, and three with terminator false. A literal with a zero inside
// would be cut at that zero on its way into std::string, so the tests write multi-strings as byte
// lists.
inline std::vector<BYTE> Bytes(const std::string& text, bool terminator = true) {
    std::vector<BYTE> bytes(text.begin(), text.end());
    if (terminator) bytes.push_back(0);
    return bytes;
}

// Low byte first, as REG_DWORD is stored: 0xA1B2C3D4 gives D4, C3, B2, A1.
inline std::vector<BYTE> DwordBytes(DWORD value) {
    return {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
            static_cast<BYTE>(value >> 24)};
}

// One DWORD written or read through a key of its own under HKEY_CURRENT_USER.
inline LONG WriteDword(const std::string& path, const char* name, DWORD value) {
    HKEY key = NULL;
    // Opens the key, or creates it with any missing parents.
    LONG status = RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, NULL, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                                  NULL, &key, NULL);
    if (status != ERROR_SUCCESS) return status;
    status = RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
    RegCloseKey(key);
    return status;
}

inline LONG ReadDword(const std::string& path, const char* name, DWORD& value) {
    HKEY key = NULL;
    LONG status = RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_QUERY_VALUE, &key);
    if (status != ERROR_SUCCESS) return status;
    DWORD size = sizeof(value), type = 0;
    status = RegQueryValueExA(key, name, NULL, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    // A value of another type that fits in four bytes reads without error, so the type is checked
    // here; value has been overwritten by then.
    if (status == ERROR_SUCCESS && type != REG_DWORD) status = ERROR_INVALID_DATA;
    return status;
}

// A fresh key "SOFTWARE\TeskpxTests\<suite>.<test>" under HKEY_CURRENT_USER for each test.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_path = std::string("SOFTWARE\\TeskpxTests\\") + info->test_suite_name() + "." + info->name();
        // gtest puts slashes into the names of parameterized tests.
        for (char& c : m_path) {
            if (c == '/') c = '_';
        }
        // Clears what an interrupted run may have left. On a first run there is nothing to delete,
        // so the status is ignored.
        RegDeleteTreeA(HKEY_CURRENT_USER, m_path.c_str());
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, m_path.c_str(), 0, NULL, REG_OPTION_NON_VOLATILE,
                                                 KEY_ALL_ACCESS, NULL, m_root.Out(), NULL));
    }
    void TearDown() override {
        m_root.Reset();
        RegDeleteTreeA(HKEY_CURRENT_USER, m_path.c_str());
    }

    HKEY Root() const { return m_root.Get(); }
    const std::string& Path() const { return m_path; }

    LONG Set(HKEY key, const char* name, DWORD type, const std::vector<BYTE>& data) {
        return RegSetValueExA(key, name, 0, type, data.empty() ? NULL : data.data(), static_cast<DWORD>(data.size()));
    }
    LONG Set(const char* name, DWORD type, const std::vector<BYTE>& data) { return Set(Root(), name, type, data); }

    // Reads a value whole (size query first); the status of the read.
    LONG Get(HKEY key, const char* name, DWORD& type, std::vector<BYTE>& data) {
        DWORD size = 0;
        LONG status = RegQueryValueExA(key, name, NULL, &type, NULL, &size);
        if (status != ERROR_SUCCESS) return status;
        // The filler makes bytes that the read did not write show up as a mismatch, which zeros
        // might hide.
        data.assign(size, 0xCC);
        status = RegQueryValueExA(key, name, NULL, &type, data.empty() ? NULL : data.data(), &size);
        data.resize(size);
        return status;
    }
    LONG Get(const char* name, DWORD& type, std::vector<BYTE>& data) { return Get(Root(), name, type, data); }

    // Succeeds for an existing key as well; disposition tells the two cases apart.
    LONG Create(HKEY parent, const char* sub, Key& key, DWORD* disposition = nullptr) {
        return RegCreateKeyExA(parent, sub, 0, NULL, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, NULL, key.Out(),
                               disposition);
    }

private:
    std::string m_path;
    Key m_root;
};

}  // namespace regtest
