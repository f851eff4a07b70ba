// Operations on files and folders by name: move, copy, delete, folders, attributes.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <os/syscalls.h>

#include "kernel32/file_object.h"
#include "kernel32/posix_error.h"
#include "os/paths.h"

namespace k32 {
namespace {

// Windows file calls that take names are carried out here with POSIX calls on paths produced by
// MapPath, which sets the last error itself, so callers just return their failure value. Move and
// delete hold the SharingGuard from the DeleteDenied check through the rename or unlink, so no
// open that honours the guard slips in between. A move that rename refuses across file systems
// falls back to CopyContents and then DeleteFileA, after the guard's scope has ended, since
// DeleteFileA takes the guard itself.
bool MapPath(LPCSTR name, std::string* path) {
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    DWORD error = ERROR_SUCCESS;
    if (!*name) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    if (!os::MapWindowsPath(name, path, &error)) {
        SetLastError(error);
        return false;
    }
    return true;
}

BOOL CopyContents(LPCSTR from, LPCSTR to, BOOL failIfExists) {
    HANDLE source = CreateFileA(from, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, NULL);
    if (source == INVALID_HANDLE_VALUE) return FALSE;
    // Share mode 0 keeps others from opening the target while it is partly written.
    HANDLE target = CreateFileA(to, GENERIC_WRITE, 0, NULL, failIfExists ? CREATE_NEW : CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, NULL);
    if (target == INVALID_HANDLE_VALUE) {
        // Saved first because CloseHandle may change the last error.
        DWORD error = GetLastError();
        CloseHandle(source);
        return FailWith(error);
    }
    std::vector<char> buffer(64 * 1024);
    BOOL ok = TRUE;
    DWORD error = ERROR_SUCCESS;
    for (;;) {
        DWORD read = 0;
        DWORD written = 0;
        if (!ReadFile(source, buffer.data(), static_cast<DWORD>(buffer.size()), &read, NULL)) {
            ok = FALSE;
            error = GetLastError();
            break;
        }
        // A successful read of zero bytes marks the end of the file.
        if (read == 0) break;
        if (!WriteFile(target, buffer.data(), read, &written, NULL)) {
            ok = FALSE;
            error = GetLastError();
            break;
        }
    }
    // Both handles must close before the cleanup below: the target was opened without
    // FILE_SHARE_DELETE, so DeleteFileA would be refused while it is open.
    CloseHandle(source);
    CloseHandle(target);
    if (!ok) {
        // Leave no half copy behind.
        DeleteFileA(to);
        return FailWith(error);
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

}  // namespace
}  // namespace k32

using namespace k32;

extern "C" {

BOOL WINAPI MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags) {
    std::string from;
    std::string to;
    if (!MapPath(lpExistingFileName, &from) || !MapPath(lpNewFileName, &to)) return FALSE;
    bool replace = (dwFlags & MOVEFILE_REPLACE_EXISTING) != 0;
    {
        SharingGuard guard;
        if (!guard.Held()) return FailWith(ERROR_SHARING_VIOLATION);
        struct stat source;
        // lstat looks at a symbolic link itself, which is also what rename moves.
        if (::lstat(from.c_str(), &source) != 0) return FailWithErrno(errno, &from);
        if (DeleteDenied(from)) return FailWith(ERROR_SHARING_VIOLATION);
        struct stat target;
        // These checks choose the error: an existing target needs the replace flag, a folder is
        // never replaced, and a target held open without delete sharing gives access denied, where
        // such a source gives a sharing violation.
        if (from != to && ::lstat(to.c_str(), &target) == 0) {
            if (!replace) return FailWith(ERROR_ALREADY_EXISTS);
            if (S_ISDIR(target.st_mode)) return FailWith(ERROR_ACCESS_DENIED);
            if (DeleteDenied(to)) return FailWith(ERROR_ACCESS_DENIED);
        }
        // RENAME_NOREPLACE makes the kernel refuse a target that appeared after the lstat, for
        // example from a program that ignores the guard; that arrives below as EEXIST.
        if (os::sys::Rename(from.c_str(), to.c_str(), replace ? 0 : RENAME_NOREPLACE) == 0) {
            if (dwFlags & MOVEFILE_WRITE_THROUGH) {
                // A rename changes folder entries, so the target's folder is what gets synced.
                // Keeping the slash turns "/a/b" into "/a/" and "/b" into "/". The result does not
                // affect the move, which has already happened.
                int folder = ::open(to.substr(0, to.find_last_of('/') + 1).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (folder >= 0) {
                    ::fsync(folder);
                    ::close(folder);
                }
            }
            return TRUE;
        }
        int error = errno;
        if (error == EEXIST) return FailWith(ERROR_ALREADY_EXISTS);
        // Only a non-folder that hit EXDEV with copying allowed passes on to the copy below.
        if (error != EXDEV || !(dwFlags & MOVEFILE_COPY_ALLOWED) || S_ISDIR(source.st_mode)) {
            if (error == EXDEV) return FailWith(ERROR_NOT_SAME_DEVICE);
            return FailWithErrno(error, &to);
        }
    }
    // Another file system: copy, then delete the source.
    if (!CopyContents(lpExistingFileName, lpNewFileName, !replace)) return FALSE;
    // Reached only after a complete copy, so a failed copy leaves the source in place.
    return DeleteFileA(lpExistingFileName);
}

BOOL WINAPI MoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName) {
    // Without the replace flag, an existing target makes the move fail.
    return MoveFileExA(lpExistingFileName, lpNewFileName, MOVEFILE_COPY_ALLOWED);
}

BOOL WINAPI CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists) {
    if (!lpExistingFileName || !lpNewFileName) return FailWith(ERROR_INVALID_PARAMETER);
    return CopyContents(lpExistingFileName, lpNewFileName, bFailIfExists);
}

BOOL WINAPI DeleteFileA(LPCSTR lpFileName) {
    std::string path;
    if (!MapPath(lpFileName, &path)) return FALSE;
    SharingGuard guard;
    if (!guard.Held()) return FailWith(ERROR_SHARING_VIOLATION);
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) return FailWithErrno(errno, &path);
    // Folders are refused here; RemoveDirectoryA handles them.
    if (S_ISDIR(info.st_mode)) return FailWith(ERROR_ACCESS_DENIED);
    if (DeleteDenied(path)) return FailWith(ERROR_SHARING_VIOLATION);
    if (::unlink(path.c_str()) != 0) return FailWithErrno(errno, &path);
    return TRUE;
}

BOOL WINAPI CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes) {
    std::string path;
    if (!MapPath(lpPathName, &path)) return FALSE;
    if (::mkdir(path.c_str(), 0777) == 0) return TRUE;
    int error = errno;
    if (error == EEXIST) return FailWith(ERROR_ALREADY_EXISTS);
    // For mkdir, ENOENT means a parent folder is missing.
    if (error == ENOENT) return FailWith(ERROR_PATH_NOT_FOUND);
    return FailWithErrno(error, &path);
}

BOOL WINAPI RemoveDirectoryA(LPCSTR lpPathName) {
    std::string path;
    if (!MapPath(lpPathName, &path)) return FALSE;
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) return FailWithErrno(errno, &path);
    // Because lstat does not follow links, a link to a folder is refused here too.
    if (!S_ISDIR(info.st_mode)) return FailWith(ERROR_DIRECTORY);
    if (::rmdir(path.c_str()) == 0) return TRUE;
    int error = errno;
    // POSIX lets rmdir report a non-empty folder with either code.
    if (error == ENOTEMPTY || error == EEXIST) return FailWith(ERROR_DIR_NOT_EMPTY);
    return FailWithErrno(error, &path);
}

DWORD WINAPI GetFileAttributesA(LPCSTR lpFileName) {
    std::string path;
    if (!MapPath(lpFileName, &path)) return INVALID_FILE_ATTRIBUTES;
    struct stat info;
    // stat follows links, so the attributes describe the link's target, and a dangling link fails.
    if (::stat(path.c_str(), &info) != 0) {
        FailWithErrno(errno, &path);
        return INVALID_FILE_ATTRIBUTES;
    }
    // A file carries the archive mark, as every file written since its last backup
    // does on Windows (a new one always).
    DWORD attributes = S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    // Only the owner's write bit counts: mode 0444 reads as read-only, 0644 does not, whoever is
    // calling.
    if (!(info.st_mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
    return attributes;
}

}  // extern "C"
