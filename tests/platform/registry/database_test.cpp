// The registry database under stress: a file that cannot be opened or is not a
// database gives registry errors from every call, never a crash, and the machine works
// again once it is sound; another process holding the write lock only delays writers.
#include <os/machine.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "registry_fixture.h"
#include "support/temp_prefix.h"

namespace regtest {
namespace {

class DatabaseFailureTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_saved = os::Prefix();
        m_folder = teskpx::test::MakeTempFolder("regfail");
        ASSERT_FALSE(m_folder.empty());
        os::SetPrefix(m_folder);
    }
    void TearDown() override {
        os::SetPrefix(m_saved);
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

    std::string Database() const { return m_folder + "/registry.db"; }

    static bool IsRegistryFailure(LONG status) {
        return status == ERROR_REGISTRY_CORRUPT || status == ERROR_REGISTRY_IO_FAILED;
    }

    // Every kind of call fails with a registry error.
    void ExpectEveryCallFails() {
        HKEY key = NULL;
        EXPECT_PRED1(IsRegistryFailure, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &key));
        EXPECT_EQ(NULL, key);
        EXPECT_PRED1(IsRegistryFailure, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\X", 0, NULL, 0, KEY_ALL_ACCESS,
                                                        NULL, &key, NULL));
        DWORD value = 1, size = sizeof(value);
        EXPECT_PRED1(IsRegistryFailure, RegSetValueExA(HKEY_CURRENT_USER, "V", 0, REG_DWORD,
                                                       reinterpret_cast<BYTE*>(&value), sizeof(value)));
        EXPECT_PRED1(IsRegistryFailure, RegQueryValueExA(HKEY_CURRENT_USER, "V", NULL, NULL, NULL, &size));
        char name[16];
        DWORD chars = sizeof(name);
        EXPECT_PRED1(IsRegistryFailure, RegEnumKeyExA(HKEY_CURRENT_USER, 0, name, &chars, NULL, NULL, NULL, NULL));
        EXPECT_PRED1(IsRegistryFailure, RegDeleteKeyA(HKEY_CURRENT_USER, "X"));
    }

    std::string m_saved;
    std::string m_folder;
};

TEST_F(DatabaseFailureTest, NotADatabase) {
    {
        std::ofstream garbage(Database(), std::ios::binary);
        for (int i = 0; i < 4096; ++i) garbage.put(static_cast<char>(i * 7));
    }
    ExpectEveryCallFails();
}

TEST_F(DatabaseFailureTest, DamagedDatabase) {
    // A sound database whose pages are then overwritten past the header.
    HKEY key = NULL;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Damaged", 0, NULL, 0, KEY_ALL_ACCESS, NULL,
                                             &key, NULL));
    RegCloseKey(key);
    os::SetPrefix(m_saved);
    ASSERT_EQ(ERROR_SUCCESS, RegFlushKey(HKEY_CURRENT_USER));  // the process moves off the file
    std::filesystem::remove(Database() + "-wal");
    std::filesystem::remove(Database() + "-shm");
    {
        std::fstream file(Database(), std::ios::binary | std::ios::in | std::ios::out);
        file.seekp(100);
        for (int i = 0; i < 8000; ++i) file.put(static_cast<char>(0xA5));
    }
    os::SetPrefix(m_folder);
    ExpectEveryCallFails();
}

TEST_F(DatabaseFailureTest, UnopenableDatabaseAndRecovery) {
    std::filesystem::create_directory(Database());  // a folder where the file should be
    ExpectEveryCallFails();

    // Once the obstacle is gone the next call opens a fresh database.
    std::filesystem::remove(Database());
    HKEY key = NULL;
    EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Back", 0, NULL, 0, KEY_ALL_ACCESS, NULL,
                                             &key, NULL));
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(key));
}

TEST_F(DatabaseFailureTest, KeysOpenedOnAnotherMachineAreNotUsable) {
    HKEY key = NULL;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Here", 0, NULL, 0, KEY_ALL_ACCESS, NULL,
                                             &key, NULL));
    os::SetPrefix(m_saved);
    DWORD size = 0;
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegQueryValueExA(key, "V", NULL, NULL, NULL, &size));
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(key));
}

TEST_F(DatabaseFailureTest, WritersWaitForAnotherHolderOfTheWriteLock) {
    HKEY key = NULL;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Busy", 0, NULL, 0, KEY_ALL_ACCESS, NULL,
                                             &key, NULL));
    DWORD value = 1;
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "V", 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), sizeof(value)));

    // Another writer of the file (as a second process would be) holds the write lock
    // for longer than one busy wait of the registry.
    sqlite3* other = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(Database().c_str(), &other));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr));
    std::thread holder([other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    });

    // Readers go on meanwhile; the writer waits and then succeeds.
    DWORD read = 0, size = sizeof(read);
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "V", NULL, NULL, reinterpret_cast<BYTE*>(&read), &size));
    EXPECT_EQ(1u, read);
    value = 2;
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "V", 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), sizeof(value)));
    holder.join();
    sqlite3_close(other);
    size = sizeof(read);
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "V", NULL, NULL, reinterpret_cast<BYTE*>(&read), &size));
    EXPECT_EQ(2u, read);
    RegCloseKey(key);
}

}  // namespace
}  // namespace regtest
