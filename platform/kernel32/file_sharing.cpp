// Sharing modes between the file handles of all processes of the machine.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <os/machine.h>

#include "kernel32/file_object.h"

namespace k32 {
namespace {

// Reserved bytes: one per access kind held, one per access kind denied.
constexpr off_t kLockBase = 0x7FFFFFFF00000000LL;
enum LockSlot : off_t { kHoldsRead = 0, kHoldsWrite, kHoldsDelete, kDeniesRead, kDeniesWrite, kDeniesDelete };
constexpr int kGuardAttempts = 5000;  // x 1 ms

struct Bit {
    DWORD access;
    DWORD share;
    LockSlot holds;
    LockSlot denies;
};
constexpr Bit kBits[] = {
    {kFileRead, FILE_SHARE_READ, kHoldsRead, kDeniesRead},
    {kFileWrite, FILE_SHARE_WRITE, kHoldsWrite, kDeniesWrite},
    {kFileDelete, FILE_SHARE_DELETE, kHoldsDelete, kDeniesDelete},
};

struct flock ByteLock(LockSlot slot, short type) {
    struct flock lock;
    std::memset(&lock, 0, sizeof(lock));
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = kLockBase + slot;
    lock.l_len = 1;
    return lock;
}

// True when another open file description holds a lock on the slot.
bool HeldByOthers(int fd, LockSlot slot) {
    struct flock probe = ByteLock(slot, F_WRLCK);
    return ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

void Hold(int fd, LockSlot slot) {
    struct flock lock = ByteLock(slot, F_RDLCK);
    ::fcntl(fd, F_OFD_SETLK, &lock);  // a descriptor without read access records nothing
}

int OpenGuardFile() {
    std::string folder = os::Prefix() + "/objects";
    std::string path = folder + "/.file-sharing";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0 && errno == ENOENT) {
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    }
    return fd;
}

}  // namespace

SharingGuard::SharingGuard() {
    int fd = OpenGuardFile();
    if (fd < 0) return;
    for (int attempt = 0; attempt < kGuardAttempts; ++attempt) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            m_fd = fd;
            return;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) break;
        ::usleep(1000);
    }
    ::close(fd);
}

SharingGuard::~SharingGuard() {
    if (m_fd >= 0) ::close(m_fd);  // closing releases the lock
}

bool SharingAllows(int fd, DWORD access, DWORD share) {
    // Handles without data access (attributes only) neither check nor count.
    if (access == 0) return true;
    for (const auto& bit : kBits) {
        if ((access & bit.access) && HeldByOthers(fd, bit.denies)) return false;
        if (!(share & bit.share) && HeldByOthers(fd, bit.holds)) return false;
    }
    return true;
}

void SharingRecord(int fd, DWORD access, DWORD share) {
    if (access == 0) return;
    for (const auto& bit : kBits) {
        if (access & bit.access) Hold(fd, bit.holds);
        if (!(share & bit.share)) Hold(fd, bit.denies);
    }
}

bool DeleteDenied(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;  // unreadable files carry no records of ours
    bool denied = HeldByOthers(fd, kDeniesDelete);
    ::close(fd);
    return denied;
}

DWORD FileAccessBits(DWORD desiredAccess) {
    DWORD bits = 0;
    if (desiredAccess & (GENERIC_READ | GENERIC_ALL | GENERIC_EXECUTE | 0x0001u /* FILE_READ_DATA */)) bits |= kFileRead;
    if (desiredAccess & (GENERIC_WRITE | GENERIC_ALL | 0x0002u /* FILE_WRITE_DATA */ | 0x0004u /* FILE_APPEND_DATA */))
        bits |= kFileWrite;
    if (desiredAccess & (GENERIC_ALL | kDeleteRight)) bits |= kFileDelete;
    return bits;
}

FileObject::FileObject(int fd, DWORD access, std::string path)
    : KernelObject(ObjectType::File), m_fd(fd), m_access(access), m_path(std::move(path)) {}

FileObject::~FileObject() {
    if (m_fd >= 0) ::close(m_fd);  // its sharing records go with the descriptor
}

}  // namespace k32
