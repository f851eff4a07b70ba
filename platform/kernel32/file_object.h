// Open files of this process: the kernel object behind a file handle and the table of
// sharing modes that CreateFileA, DeleteFileA and MoveFileExA check.
#pragma once

#include <sys/types.h>

#include <string>

#include "kernel32/object.h"

namespace k32 {

// Access bits a file handle can carry, after GENERIC_* are resolved.
constexpr DWORD kFileRead = 0x1;
constexpr DWORD kFileWrite = 0x2;
constexpr DWORD kFileDelete = 0x4;
constexpr DWORD kDeleteRight = 0x00010000u;  // DELETE

// Identity of a file on disk.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId&) const = default;
};

class FileObject : public KernelObject {
public:
    FileObject(int fd, FileId id, DWORD access, DWORD share, std::string path);
    ~FileObject() override;

    int Fd() const { return m_fd; }
    DWORD Access() const { return m_access; }
    const std::string& Path() const { return m_path; }

private:
    int m_fd;
    FileId m_id;
    DWORD m_access;
    DWORD m_share;
    std::string m_path;
};

// Resolves GENERIC_* and specific rights into kFile* bits.
DWORD FileAccessBits(DWORD desiredAccess);

// The sharing table. Lock() guards a check followed by the open that it allows, so no
// other thread of the process can open the same file in between.
class SharingLock {
public:
    SharingLock();
    ~SharingLock();
    SharingLock(const SharingLock&) = delete;
    SharingLock& operator=(const SharingLock&) = delete;
};

// True when a new handle with `access` and `share` may be opened on `id` (SharingLock held).
bool SharingAllows(const FileId& id, DWORD access, DWORD share);
// Records and drops the sharing entry of one file object (SharingLock held for Add).
void SharingAdd(const FileId& id, DWORD access, DWORD share);
void SharingRemove(const FileId& id, DWORD access, DWORD share);

// The identity of the file at `posixPath`, when it exists.
bool FileIdOf(const std::string& posixPath, FileId* id);

}  // namespace k32
