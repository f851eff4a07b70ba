// A machine folder on a file system without room, or read-only: the host refuses to
// start with a message that says so (no SIGBUS in its shared-area set-up), and the
// registry keeps what it held. Needs a small tmpfs; skipped where it cannot mount one.
#include <os/registry.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <vector>

#include "HostFixture.h"
#include "support/temp_prefix.h"

namespace teskpx::host::test {
namespace {

constexpr const char* kKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantrel\\TESK";

class SmallDisk : public HostTest {
protected:
    // A 1 MiB tmpfs (read-only: empty and unwritable) holding the machine folder.
    void SetUp() override {
        HostTest::SetUp();
        const bool readOnly = std::string(testing::UnitTest::GetInstance()->current_test_info()->name()).find(
                                  "ReadOnly") != std::string::npos;
        m_mount = teskpx::test::MakeTempFolder("small-disk");
        if (::mount("tmpfs", m_mount.c_str(), "tmpfs", readOnly ? MS_RDONLY : 0, "size=1m") != 0)
            GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno) << ")";
        m_mounted = true;
        m_saved = os::Prefix();
        os::SetPrefix(readOnly ? m_mount : m_mount + "/machine");
    }
    void TearDown() override {
        host.reset();
        if (m_mounted) {
            os::SetPrefix(m_saved);
            ::umount2(m_mount.c_str(), MNT_DETACH);
        }
        std::error_code ignored;
        std::filesystem::remove_all(m_mount, ignored);
        HostTest::TearDown();
    }

    // Writes a file until the file system has no room left.
    void Fill() {
        const int fd = ::open((m_mount + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        const std::vector<char> chunk(4096, 'x');
        while (::write(fd, chunk.data(), chunk.size()) > 0) {
        }
        EXPECT_EQ(errno, ENOSPC);
        ::close(fd);
    }

    std::string m_mount, m_saved;
    bool m_mounted = false;
};

TEST_F(SmallDisk, AFullDiskIsReportedAndTheRegistryKeepsItsValues) {
    ASSERT_TRUE(os::SetRegistryDword(kKey, "DebugLevel", 4));
    ASSERT_TRUE(os::SetRegistryString(kKey, "DebugLogFile", "C:\\trace.txt"));
    Fill();

    EXPECT_FALSE(StartHost());
    EXPECT_NE(error.find("cannot create the shared area"), std::string::npos) << error;
    EXPECT_NE(error.find("the disk is full (error 112)"), std::string::npos) << error;

    // A write may fail for want of room; it must say so, and lose nothing held before.
    const os::RegistryStatus more = os::SetRegistryDword(kKey, "More", 1);
    if (!more) {
        EXPECT_EQ(more.code, ERROR_DISK_FULL) << more.message;
    }
    EXPECT_EQ(os::GetRegistryDword(kKey, "DebugLevel"), 4u);
    EXPECT_EQ(os::GetRegistryString(kKey, "DebugLogFile"), "C:\\trace.txt");

    // With room again the host starts on the same machine.
    std::filesystem::remove(m_mount + "/filler");
    EXPECT_TRUE(StartHost()) << error;
}

TEST_F(SmallDisk, AReadOnlyMachineFolderNamesThePermission) {
    EXPECT_FALSE(StartHost());
    EXPECT_NE(error.find("cannot create the shared area"), std::string::npos) << error;
    EXPECT_NE(error.find("access denied (no permission, or a read-only file system) (error 5)"), std::string::npos)
        << error;
}

}  // namespace
}  // namespace teskpx::host::test
