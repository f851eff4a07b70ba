// Open files: the kernel object behind a file handle, and the sharing modes that
// CreateFileA, DeleteFileA and MoveFileExA check between the handles of every process
// of the machine.
//
// A handle records its access and the access it denies to others as shared byte-range
// locks, held through its own open file description, on reserved bytes far beyond any
// data of the file: locks go with the handle, also when its process dies. A new open
// tests those bytes under one machine-wide guard, so check and record are one step.
#pragma once

#include <string>

#include "kernel32/object.h"

namespace k32 {

// Access bits a file handle can carry, after GENERIC_* are resolved.
constexpr DWORD kFileRead = 0x1;
constexpr DWORD kFileWrite = 0x2;
constexpr DWORD kFileDelete = 0x4;
constexpr DWORD kDeleteRight = 0x00010000u;  // DELETE

class FileObject : public KernelObject {
public:
    FileObject(int fd, DWORD access, std::string path);
    ~FileObject() override;

    int Fd() const { return m_fd; }
    DWORD Access() const { return m_access; }
    const std::string& Path() const { return m_path; }

private:
    int m_fd;
    DWORD m_access;
    std::string m_path;
};

// Resolves GENERIC_* and specific rights into kFile* bits.
DWORD FileAccessBits(DWORD desiredAccess);

// The machine-wide guard of sharing checks. Held() is false when it could not be taken
// within its bound (another process holds it for long); callers then fail the call.
class SharingGuard {
public:
    SharingGuard();
    ~SharingGuard();
    SharingGuard(const SharingGuard&) = delete;
    SharingGuard& operator=(const SharingGuard&) = delete;
    bool Held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// True when a new handle with `access` and `share` may be opened on the file that `fd`
// (any descriptor of it) names. Guard held.
bool SharingAllows(int fd, DWORD access, DWORD share);
// Records the new handle's access and denials on its own descriptor `fd`. Guard held.
void SharingRecord(int fd, DWORD access, DWORD share);
// True when some handle of the machine keeps the file at `path` from being deleted or
// renamed (it was opened without FILE_SHARE_DELETE). Guard held.
bool DeleteDenied(const std::string& path);

}  // namespace k32
