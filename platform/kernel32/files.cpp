// File handles: CreateFileA, ReadFile, WriteFile, the file pointer, size and flush.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include <os/syscalls.h>

#include "kernel32/device_handle.h"
#include "kernel32/file_object.h"
#include "kernel32/posix_error.h"
#include "os/paths.h"

namespace k32 {
namespace {

HANDLE FailOpen(DWORD error) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

std::shared_ptr<FileObject> FileOf(HANDLE handle) {
    auto file = ReferenceHandleAs<FileObject>(handle, ObjectType::File);
    if (!file) SetLastError(ERROR_INVALID_HANDLE);
    return file;
}

mode_t CreationMode(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666; }

HANDLE OpenFile(const std::string& path, DWORD desiredAccess, DWORD share, DWORD disposition, DWORD attributes) {
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) return FailOpen(ERROR_INVALID_PARAMETER);
    DWORD access = FileAccessBits(desiredAccess);
    if (disposition == TRUNCATE_EXISTING && !(access & kFileWrite)) return FailOpen(ERROR_INVALID_PARAMETER);
    share &= FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

    SharingGuard guard;
    if (!guard.Held()) return FailOpen(ERROR_SHARING_VIOLATION);
    struct stat info;
    bool exists = ::stat(path.c_str(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode)) return FailOpen(ERROR_ACCESS_DENIED);
    if (exists && disposition == CREATE_NEW) return FailOpen(ERROR_FILE_EXISTS);
    if (!exists && (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING)) {
        return FailOpen(Win32FromErrno(ENOENT, &path));
    }

    bool truncate = exists && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING);
    int create = exists ? 0 : O_CREAT | (disposition == CREATE_NEW ? O_EXCL : 0);
    // Truncation needs write access to the file even when the handle asks only to read.
    // The descriptor reads too where it can, so that it can hold its sharing records.
    bool writes = (access & kFileWrite) || truncate;
    int fd = os::sys::Open(path.c_str(), (writes ? O_RDWR : O_RDONLY) | create, CreationMode(attributes));
    if (fd < 0 && errno == EACCES && writes && !(access & kFileRead)) {
        fd = os::sys::Open(path.c_str(), O_WRONLY | create, CreationMode(attributes));
    }
    if (fd < 0) return FailOpen(Win32FromErrno(errno, &path));
    if (exists && !SharingAllows(fd, access, share)) {
        ::close(fd);
        return FailOpen(ERROR_SHARING_VIOLATION);
    }
    if (truncate && os::sys::Truncate(fd, 0) != 0) {
        DWORD error = Win32FromErrno(errno);
        ::close(fd);
        return FailOpen(error);
    }
    SharingRecord(fd, access, share);
    HANDLE handle = InsertHandle(std::make_shared<FileObject>(fd, access, path));
    if (!handle) return INVALID_HANDLE_VALUE;  // the table set the last error; the object closes the fd
    bool existed = exists && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS);
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

// An offset that stands for the end of the file.
constexpr off_t kAtEnd = -2;

// Writes all of `size` bytes at the current position, at `offset` when >= 0, or at the
// file's end when `offset` is kAtEnd.
bool WriteAll(int fd, const char* data, size_t size, off_t offset, size_t* written) {
    *written = 0;
    while (*written < size) {
        ssize_t count;
        if (offset == kAtEnd) count = os::sys::Append(fd, data + *written, size - *written);
        else if (offset >= 0) count = ::pwrite(fd, data + *written, size - *written, offset + static_cast<off_t>(*written));
        else count = os::sys::Write(fd, data + *written, size - *written);
        if (count < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (count == 0) {
            errno = ENOSPC;
            return false;
        }
        *written += static_cast<size_t>(count);
    }
    return true;
}

// I/O here always completes at once; an overlapped caller learns of it through its
// record and its event, as with an operation that finished synchronously.
void CompleteOverlapped(LPOVERLAPPED overlapped, size_t transferred) {
    if (!overlapped) return;
    overlapped->Internal = 0;
    overlapped->InternalHigh = transferred;
    if (overlapped->hEvent) SetEvent(overlapped->hEvent);
}

// A positioned transfer on a handle of ours (always synchronous) leaves the file pointer
// just past what it moved, as Windows does for a synchronous handle.
void PointerAfter(int fd, off_t offset, size_t done) {
    if (offset >= 0) ::lseek(fd, offset + static_cast<off_t>(done), SEEK_SET);
}

// Both halves 0xFFFFFFFF ask WriteFile to write at the end of the file (as a handle
// opened for appending does).
off_t OverlappedOffset(LPOVERLAPPED overlapped) {
    if (!overlapped) return -1;
    if (overlapped->Offset == 0xFFFFFFFFu && overlapped->OffsetHigh == 0xFFFFFFFFu) return kAtEnd;
    return static_cast<off_t>((static_cast<uint64_t>(overlapped->OffsetHigh) << 32) | overlapped->Offset);
}

// Moves the file pointer; returns false with the last error set.
bool MovePointer(HANDLE handle, int64_t distance, DWORD method, int64_t* position) {
    auto file = FileOf(handle);
    if (!file) return false;
    int whence;
    switch (method) {
        case FILE_BEGIN: whence = SEEK_SET; break;
        case FILE_CURRENT: whence = SEEK_CUR; break;
        case FILE_END: whence = SEEK_END; break;
        default: FailWith(ERROR_INVALID_PARAMETER); return false;
    }
    off_t base = 0;
    if (whence != SEEK_SET) {
        base = whence == SEEK_CUR ? ::lseek(file->Fd(), 0, SEEK_CUR) : ::lseek(file->Fd(), 0, SEEK_END);
        if (base < 0) {
            FailWithErrno(errno);
            return false;
        }
    }
    int64_t target;
    if (__builtin_add_overflow(static_cast<int64_t>(base), distance, &target) || target < 0) {
        FailWith(ERROR_NEGATIVE_SEEK);
        return false;
    }
    off_t result = ::lseek(file->Fd(), static_cast<off_t>(target), SEEK_SET);
    if (result < 0) {
        FailWithErrno(errno);
        return false;
    }
    *position = result;
    return true;
}

}  // namespace
}  // namespace k32

using namespace k32;

extern "C" {

HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
    if (!lpFileName) return FailOpen(ERROR_INVALID_PARAMETER);
    if (!*lpFileName) return FailOpen(ERROR_PATH_NOT_FOUND);
    std::string device;
    if (IsDevicePath(lpFileName, &device)) return OpenDeviceHandle(device);
    std::string path;
    DWORD error = ERROR_SUCCESS;
    if (!os::MapWindowsPath(lpFileName, &path, &error)) return FailOpen(error);
    return OpenFile(path, dwDesiredAccess, dwShareMode, dwCreationDisposition, dwFlagsAndAttributes);
}

BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                     LPOVERLAPPED lpOverlapped) {
    if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
    auto file = FileOf(hFile);
    if (!file) return FALSE;
    if (!(file->Access() & kFileRead)) return FailWith(ERROR_ACCESS_DENIED);
    if (!lpBuffer && nNumberOfBytesToRead) return FailWith(ERROR_INVALID_USER_BUFFER);
    off_t offset = OverlappedOffset(lpOverlapped);
    size_t done = 0;
    char* out = static_cast<char*>(lpBuffer);
    while (done < nNumberOfBytesToRead) {
        ssize_t count = offset >= 0 ? ::pread(file->Fd(), out + done, nNumberOfBytesToRead - done,
                                              offset + static_cast<off_t>(done))
                                    : os::sys::Read(file->Fd(), out + done, nNumberOfBytesToRead - done);
        if (count < 0) {
            if (errno == EINTR) continue;
            return FailWithErrno(errno);
        }
        if (count == 0) break;  // end of file: success with what was read
        done += static_cast<size_t>(count);
    }
    PointerAfter(file->Fd(), offset, done);
    if (lpNumberOfBytesRead) *lpNumberOfBytesRead = static_cast<DWORD>(done);
    CompleteOverlapped(lpOverlapped, done);
    // A positioned read that starts at or beyond the end reports the end of file.
    if (lpOverlapped && done == 0 && nNumberOfBytesToRead) return FailWith(ERROR_HANDLE_EOF);
    return TRUE;
}

BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
                      LPOVERLAPPED lpOverlapped) {
    if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
    auto file = FileOf(hFile);
    if (!file) return FALSE;
    if (!(file->Access() & kFileWrite)) return FailWith(ERROR_ACCESS_DENIED);
    if (!lpBuffer && nNumberOfBytesToWrite) return FailWith(ERROR_INVALID_USER_BUFFER);
    size_t written = 0;
    off_t offset = OverlappedOffset(lpOverlapped);
    bool ok = WriteAll(file->Fd(), static_cast<const char*>(lpBuffer), nNumberOfBytesToWrite, offset, &written);
    int error = errno;
    PointerAfter(file->Fd(), offset, written);
    errno = error;
    if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = static_cast<DWORD>(written);
    CompleteOverlapped(lpOverlapped, written);
    if (!ok) return FailWithErrno(errno);
    return TRUE;
}

DWORD WINAPI SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod) {
    int64_t distance = lpDistanceToMoveHigh
                           ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*lpDistanceToMoveHigh)) << 32) |
                                                  static_cast<uint32_t>(lDistanceToMove))
                           : static_cast<int64_t>(lDistanceToMove);
    int64_t position = 0;
    if (!MovePointer(hFile, distance, dwMoveMethod, &position)) return INVALID_SET_FILE_POINTER;
    if (lpDistanceToMoveHigh) {
        *lpDistanceToMoveHigh = static_cast<LONG>(static_cast<uint64_t>(position) >> 32);
        // Callers tell a low part of 0xFFFFFFFF from a failure by the last error.
        SetLastError(ERROR_SUCCESS);
    } else if (position > static_cast<int64_t>(UINT32_MAX) - 1) {
        // The position does not fit the 32-bit answer; Windows refuses such a move.
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    // Without a high part the answer alone tells success: the last error stays as it was.
    return static_cast<DWORD>(position & 0xFFFFFFFFu);
}

BOOL WINAPI SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                             DWORD dwMoveMethod) {
    int64_t position = 0;
    if (!MovePointer(hFile, liDistanceToMove.QuadPart, dwMoveMethod, &position)) return FALSE;
    if (lpNewFilePointer) lpNewFilePointer->QuadPart = position;
    return TRUE;
}

BOOL WINAPI SetEndOfFile(HANDLE hFile) {
    auto file = FileOf(hFile);
    if (!file) return FALSE;
    if (!(file->Access() & kFileWrite)) return FailWith(ERROR_ACCESS_DENIED);
    off_t position = ::lseek(file->Fd(), 0, SEEK_CUR);
    if (position < 0 || os::sys::Truncate(file->Fd(), position) != 0) return FailWithErrno(errno);
    return TRUE;
}

BOOL WINAPI GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) {
    auto file = FileOf(hFile);
    if (!file) return FALSE;
    if (!lpFileSize) return FailWith(ERROR_INVALID_PARAMETER);
    struct stat info;
    if (::fstat(file->Fd(), &info) != 0) return FailWithErrno(errno);
    lpFileSize->QuadPart = info.st_size;
    return TRUE;
}

DWORD WINAPI GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(hFile, &size)) return INVALID_FILE_SIZE;
    if (lpFileSizeHigh) *lpFileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(size.QuadPart) >> 32);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(size.QuadPart & 0xFFFFFFFF);
}

BOOL WINAPI FlushFileBuffers(HANDLE hFile) {
    auto file = FileOf(hFile);
    if (!file) return FALSE;
    if (!(file->Access() & kFileWrite)) return FailWith(ERROR_ACCESS_DENIED);
    if (os::sys::Sync(file->Fd()) != 0) return FailWithErrno(errno);
    return TRUE;
}

}  // extern "C"
