// Sharing modes between the open file handles of this process.
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "kernel32/file_object.h"

namespace k32 {
namespace {

struct OpenEntry {
    FileId id;
    DWORD access;
    DWORD share;
};

struct SharingTable {
    std::recursive_mutex lock;
    std::vector<OpenEntry> entries;
};

SharingTable& Table() {
    static SharingTable* table = new SharingTable;  // outlives handles closed at exit
    return *table;
}

bool Conflicts(DWORD accessA, DWORD shareB) {
    if ((accessA & kFileRead) && !(shareB & FILE_SHARE_READ)) return true;
    if ((accessA & kFileWrite) && !(shareB & FILE_SHARE_WRITE)) return true;
    if ((accessA & kFileDelete) && !(shareB & FILE_SHARE_DELETE)) return true;
    return false;
}

}  // namespace

SharingLock::SharingLock() { Table().lock.lock(); }
SharingLock::~SharingLock() { Table().lock.unlock(); }

bool SharingAllows(const FileId& id, DWORD access, DWORD share) {
    // Handles without data access (attributes only) neither check nor count.
    if (access == 0) return true;
    for (const auto& entry : Table().entries) {
        if (!(entry.id == id) || entry.access == 0) continue;
        if (Conflicts(access, entry.share) || Conflicts(entry.access, share)) return false;
    }
    return true;
}

void SharingAdd(const FileId& id, DWORD access, DWORD share) { Table().entries.push_back({id, access, share}); }

void SharingRemove(const FileId& id, DWORD access, DWORD share) {
    auto& table = Table();
    std::lock_guard<std::recursive_mutex> guard(table.lock);
    for (auto it = table.entries.begin(); it != table.entries.end(); ++it) {
        if (it->id == id && it->access == access && it->share == share) {
            table.entries.erase(it);
            return;
        }
    }
}

bool FileIdOf(const std::string& posixPath, FileId* id) {
    struct stat info;
    if (::stat(posixPath.c_str(), &info) != 0) return false;
    id->device = info.st_dev;
    id->inode = info.st_ino;
    return true;
}

DWORD FileAccessBits(DWORD desiredAccess) {
    DWORD bits = 0;
    if (desiredAccess & (GENERIC_READ | GENERIC_ALL | GENERIC_EXECUTE | 0x0001u /* FILE_READ_DATA */)) bits |= kFileRead;
    if (desiredAccess & (GENERIC_WRITE | GENERIC_ALL | 0x0002u /* FILE_WRITE_DATA */ | 0x0004u /* FILE_APPEND_DATA */))
        bits |= kFileWrite;
    if (desiredAccess & (GENERIC_ALL | kDeleteRight)) bits |= kFileDelete;
    return bits;
}

FileObject::FileObject(int fd, FileId id, DWORD access, DWORD share, std::string path)
    : KernelObject(ObjectType::File), m_fd(fd), m_id(id), m_access(access), m_share(share), m_path(std::move(path)) {}

FileObject::~FileObject() {
    SharingRemove(m_id, m_access, m_share);
    if (m_fd >= 0) ::close(m_fd);
}

}  // namespace k32
