// File mappings: paging-file backed sections (named ones shared by the processes of
// the machine), file-backed sections, and the views of this process.
//
// A named section is a file in the machine's objects folder. Every handle holds an open file
// description of it with a shared lock; a creator that can take the exclusive lock knows
// no other handle exists anywhere, so the object is fresh and is zero-filled to its
// size. Locks go with their holders, also when a process dies, so a section lives while
// any process holds a handle (or a view) and a create after the last close is fresh.
#include <fcntl.h>
#include <os/termination.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <map>
#include <mutex>

#include <os/machine.h>
#include <os/syscalls.h>

#include "kernel32/file_object.h"
#include "kernel32/posix_error.h"
#include "os/object_names.h"

namespace k32 {
namespace {

constexpr DWORD kErrorMappedAlignment = 1132;  // ERROR_MAPPED_ALIGNMENT
constexpr DWORD kErrorFileInvalid = 1006;      // ERROR_FILE_INVALID
constexpr uint64_t kAllocationGranularity = 64 * 1024;
constexpr int kLockAttempts = 500;  // x 10 ms: a creator holds the exclusive lock only briefly
constexpr DWORD kSectionMapAccess = FILE_MAP_READ | FILE_MAP_WRITE | FILE_MAP_COPY;

class MappingObject : public KernelObject {
public:
    MappingObject(int fd, uint64_t size, bool writable, std::string name = {})
        : KernelObject(ObjectType::Mapping), m_fd(fd), m_size(size), m_writable(writable), m_name(std::move(name)) {}
    ~MappingObject() override;

    int Fd() const { return m_fd; }
    uint64_t Size() const { return m_size; }
    bool Writable() const { return m_writable; }

private:
    int m_fd;
    uint64_t m_size;
    bool m_writable;
    std::string m_name;  // file of a named section
};

struct View {
    size_t length;
    std::shared_ptr<MappingObject> mapping;  // keeps the section alive while mapped
};

struct ViewTable {
    std::mutex lock;
    std::map<uintptr_t, View> byAddress;
};

ViewTable& Views() {
    static ViewTable* table = new ViewTable;
    return *table;
}

HANDLE Fail(DWORD error) {
    SetLastError(error);
    return NULL;
}

bool SetLock(int fd, short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

bool SameObject(int fd, const std::string& name) {
    struct stat opened;
    struct stat named;
    return ::fstat(fd, &opened) == 0 && ::stat(name.c_str(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// A create found no objects folder: it could not be made (a read-only or foreign
// machine folder). Says why instead of "file not found".
DWORD FolderError(const std::string& name) {
    const std::string folder = name.substr(0, name.find_last_of('/'));
    if (::mkdir(folder.c_str(), 0777) == 0 || errno == EEXIST) return ERROR_FILE_NOT_FOUND;
    return Win32FromErrno(errno, &folder);
}

// Opens the named section; creates it (zero-filled, `size` bytes) when `create` and no
// handle to it exists. Returns the descriptor holding a shared lock, or -1 with *error.
int AcquireNamedSection(const std::string& name, bool create, uint64_t size, bool* existed, DWORD* error) {
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        int fd = os::sys::Open(name.c_str(), O_RDWR | (create ? O_CREAT : 0), 0666);
        if (fd < 0) {
            *error = (!create && errno == ENOENT) ? ERROR_FILE_NOT_FOUND
                     : (create && errno == ENOENT) ? FolderError(name)
                                                   : Win32FromErrno(errno);
            return -1;
        }
        if (SetLock(fd, F_WRLCK)) {
            if (!SameObject(fd, name)) {  // unlinked by its last user meanwhile: start over
                ::close(fd);
                continue;
            }
            if (!create) {
                // No handle exists: the object is a leftover; clear it away.
                ::unlink(name.c_str());
                ::close(fd);
                *error = ERROR_FILE_NOT_FOUND;
                return -1;
            }
            // Real storage up front: a sparse file on a full disk would take the first
            // write into a page down with SIGBUS; this way the create fails instead.
            if (os::sys::Truncate(fd, 0) != 0 || os::sys::Truncate(fd, static_cast<off_t>(size)) != 0 ||
                os::sys::Allocate(fd, 0, static_cast<off_t>(size)) != 0) {
                *error = Win32FromErrno(errno);
                ::unlink(name.c_str());
                ::close(fd);
                return -1;
            }
            SetLock(fd, F_RDLCK);  // atomic downgrade: no one can take it exclusively between
            *existed = false;
            return fd;
        }
        if (errno != EAGAIN && errno != EACCES) {
            *error = Win32FromErrno(errno);
            ::close(fd);
            return -1;
        }
        // Others hold it, or a creator is still filling it: take a shared lock.
        bool locked = false;
        for (int wait = 0; wait < kLockAttempts && !locked; ++wait) {
            locked = SetLock(fd, F_RDLCK);
            if (!locked) ::usleep(10 * 1000);
        }
        if (!locked) {
            ::close(fd);
            *error = ERROR_TIMEOUT;
            return -1;
        }
        if (!SameObject(fd, name)) {
            ::close(fd);
            continue;
        }
        *existed = true;
        return fd;
    }
    *error = ERROR_TIMEOUT;
    return -1;
}

MappingObject::~MappingObject() {
    // The last holder anywhere (it can take the lock exclusively) removes the name, so no
    // object outlives its users; an opener racing with this sees the name gone and retries.
    if (!m_name.empty() && SetLock(m_fd, F_WRLCK) && SameObject(m_fd, m_name)) ::unlink(m_name.c_str());
    ::close(m_fd);
}

uint64_t SectionSize(int fd) {
    struct stat info;
    return ::fstat(fd, &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

HANDLE CreatePagingSection(uint64_t size, LPCSTR name, bool writable) {
    if (!name) {
        if (size == 0) return Fail(ERROR_INVALID_PARAMETER);
        int fd = ::memfd_create("teskpx-section", MFD_CLOEXEC);
        if (fd < 0) return Fail(Win32FromErrno(errno));
        if (os::sys::Truncate(fd, static_cast<off_t>(size)) != 0) {
            DWORD error = Win32FromErrno(errno);
            ::close(fd);
            return Fail(error);
        }
        HANDLE handle = InsertHandle(std::make_shared<MappingObject>(fd, size, writable));
        if (handle) SetLastError(ERROR_SUCCESS);
        return handle;
    }
    std::string posixName = os::NamedObjectPath("map", name);
    if (posixName.empty()) return Fail(ERROR_INVALID_NAME);
    if (size == 0) return Fail(ERROR_INVALID_PARAMETER);
    // An existing section keeps its own size.
    bool existed = false;
    DWORD error = ERROR_SUCCESS;
    int fd = AcquireNamedSection(posixName, true, size, &existed, &error);
    if (fd < 0) return Fail(error);
    HANDLE handle = InsertHandle(std::make_shared<MappingObject>(fd, SectionSize(fd), writable, posixName));
    if (!handle) return NULL;
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

HANDLE CreateFileSection(HANDLE hFile, uint64_t size, LPCSTR name, bool writable) {
    auto file = ReferenceHandleAs<FileObject>(hFile, ObjectType::File);
    if (!file) return Fail(ERROR_INVALID_HANDLE);
    // Named file-backed sections are not shared between processes here.
    if (name) return Fail(ERROR_NOT_SUPPORTED);
    if (!(file->Access() & kFileRead) || (writable && !(file->Access() & kFileWrite))) {
        return Fail(ERROR_ACCESS_DENIED);
    }
    int fd = ::fcntl(file->Fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return Fail(Win32FromErrno(errno));
    uint64_t current = SectionSize(fd);
    if (size == 0) {
        if (current == 0) {
            ::close(fd);
            return Fail(kErrorFileInvalid);
        }
        size = current;
    } else if (size > current) {
        // Windows grows the file to the section's size when it may write, with storage;
        // a file that cannot have it keeps its old size.
        if (!writable || os::sys::Truncate(fd, static_cast<off_t>(size)) != 0 ||
            os::sys::Allocate(fd, static_cast<off_t>(current), static_cast<off_t>(size - current)) != 0) {
            DWORD error = writable ? Win32FromErrno(errno) : ERROR_NOT_ENOUGH_MEMORY;
            if (writable) os::sys::Truncate(fd, static_cast<off_t>(current));
            ::close(fd);
            return Fail(error);
        }
    }
    HANDLE handle = InsertHandle(std::make_shared<MappingObject>(fd, size, writable));
    if (handle) SetLastError(ERROR_SUCCESS);
    return handle;
}

}  // namespace
}  // namespace k32

using namespace k32;

extern "C" {

HANDLE WINAPI CreateFileMappingA(HANDLE hFile, LPSECURITY_ATTRIBUTES lpFileMappingAttributes, DWORD flProtect,
                                 DWORD dwMaximumSizeHigh, DWORD dwMaximumSizeLow, LPCSTR lpName) {
    DWORD protection = flProtect & 0xFFu;
    if (protection != PAGE_READONLY && protection != PAGE_READWRITE) return Fail(ERROR_INVALID_PARAMETER);
    bool writable = protection == PAGE_READWRITE;
    uint64_t size = (static_cast<uint64_t>(dwMaximumSizeHigh) << 32) | dwMaximumSizeLow;
    if (size > (static_cast<uint64_t>(1) << 40)) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    if (hFile == INVALID_HANDLE_VALUE) return CreatePagingSection(size, lpName, writable);
    return CreateFileSection(hFile, size, lpName, writable);
}

HANDLE WINAPI OpenFileMappingA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName) {
    if (!lpName) return Fail(ERROR_INVALID_PARAMETER);
    std::string posixName = os::NamedObjectPath("map", lpName);
    if (posixName.empty()) return Fail(ERROR_INVALID_NAME);
    bool existed = false;
    DWORD error = ERROR_SUCCESS;
    int fd = AcquireNamedSection(posixName, false, 0, &existed, &error);
    if (fd < 0) return Fail(error);
    bool writable = (dwDesiredAccess & (FILE_MAP_WRITE | FILE_MAP_ALL_ACCESS)) != 0;
    return InsertHandle(std::make_shared<MappingObject>(fd, SectionSize(fd), writable, posixName));
}

LPVOID WINAPI MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh,
                            DWORD dwFileOffsetLow, SIZE_T dwNumberOfBytesToMap) {
    auto mapping = ReferenceHandleAs<MappingObject>(hFileMappingObject, ObjectType::Mapping);
    if (!mapping) {
        SetLastError(ERROR_INVALID_HANDLE);
        return NULL;
    }
    DWORD access = dwDesiredAccess & kSectionMapAccess;
    if (access == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return NULL;
    }
    bool write = (access & FILE_MAP_WRITE) != 0;
    // Copy-on-write only when asked for alone: the bit is also part of FILE_MAP_ALL_ACCESS.
    bool copy = access == FILE_MAP_COPY;
    if (write && !mapping->Writable()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return NULL;
    }
    uint64_t offset = (static_cast<uint64_t>(dwFileOffsetHigh) << 32) | dwFileOffsetLow;
    if (offset % kAllocationGranularity != 0) {
        SetLastError(kErrorMappedAlignment);
        return NULL;
    }
    if (offset >= mapping->Size() ||
        (dwNumberOfBytesToMap != 0 && dwNumberOfBytesToMap > mapping->Size() - offset)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return NULL;
    }
    size_t length = dwNumberOfBytesToMap ? dwNumberOfBytesToMap : static_cast<size_t>(mapping->Size() - offset);
    int protection = PROT_READ | ((write || copy) ? PROT_WRITE : 0);
    void* address = os::sys::Map(nullptr, length, protection, copy ? MAP_PRIVATE : MAP_SHARED, mapping->Fd(),
                                 static_cast<off_t>(offset));
    if (address == MAP_FAILED) {
        SetLastError(errno == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY : Win32FromErrno(errno));
        return NULL;
    }
    auto& views = Views();
    os::KernelLock<std::mutex> guard(views.lock);
    views.byAddress[reinterpret_cast<uintptr_t>(address)] = View{length, std::move(mapping)};
    return address;
}

BOOL WINAPI UnmapViewOfFile(LPCVOID lpBaseAddress) {
    View view;
    {
        auto& views = Views();
        os::KernelLock<std::mutex> guard(views.lock);
        auto it = views.byAddress.find(reinterpret_cast<uintptr_t>(lpBaseAddress));
        if (it == views.byAddress.end()) return FailWith(ERROR_INVALID_ADDRESS);
        view = std::move(it->second);
        views.byAddress.erase(it);
    }
    if (os::sys::Unmap(const_cast<void*>(lpBaseAddress), view.length) != 0) return FailWithErrno(errno);
    return TRUE;
}

BOOL WINAPI FlushViewOfFile(LPCVOID lpBaseAddress, SIZE_T dwNumberOfBytesToFlush) {
    auto& views = Views();
    os::KernelLock<std::mutex> guard(views.lock);
    uintptr_t address = reinterpret_cast<uintptr_t>(lpBaseAddress);
    auto it = views.byAddress.upper_bound(address);
    if (it == views.byAddress.begin()) return FailWith(ERROR_INVALID_ADDRESS);
    --it;
    if (address >= it->first + it->second.length) return FailWith(ERROR_INVALID_ADDRESS);
    uintptr_t page = address & ~static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE) - 1);
    size_t end = it->first + it->second.length;
    size_t length = dwNumberOfBytesToFlush ? std::min<size_t>(end, address + dwNumberOfBytesToFlush) - page : end - page;
    if (::msync(reinterpret_cast<void*>(page), length, MS_SYNC) != 0) return FailWithErrno(errno);
    return TRUE;
}

}  // extern "C"
