/*
 * Translates errno values into Win32 codes through one switch and lets a failing call record the
 * code and return FALSE in one statement. FailWithErrno translates, then passes the code to
 * FailWith, which sets the last error. Only ENOENT consults the path, and that costs a further
 * stat of its parent.
 */
#include "kernel32/posix_error.h"

#include <sys/stat.h>

#include <cerrno>

namespace k32 {
namespace {

// For "/a/b.txt" the parent is "/a"; for "/b.txt" the slash is at 0, so "/" is named outright
// instead of an empty string. A bare name lies in the current folder and passes.
bool ParentIsFolder(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return true;
    std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
    struct stat info;
    return ::stat(parent.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

DWORD Win32FromErrno(int error, const std::string* path) {
    switch (error) {
        case 0: return ERROR_SUCCESS;
        case ENOENT:
            if (path && !ParentIsFolder(*path)) return ERROR_PATH_NOT_FOUND;
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR: return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EROFS: return ERROR_ACCESS_DENIED;
        case EEXIST: return ERROR_FILE_EXISTS;
        case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
        case EBADF: return ERROR_INVALID_HANDLE;
        case EINVAL: return ERROR_INVALID_PARAMETER;
        case ENOSPC:
        case EDQUOT: return ERROR_DISK_FULL;
        case EMFILE:
        case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
        case EBUSY: return ERROR_BUSY;
        case ENOEXEC: return ERROR_BAD_EXE_FORMAT;
        case EFBIG: return ERROR_DISK_FULL;
        case EIO: return ERROR_GEN_FAILURE;
        case ETIMEDOUT: return ERROR_TIMEOUT;
        default: return ERROR_GEN_FAILURE;
    }
}

BOOL FailWithErrno(int error, const std::string* path) { return FailWith(Win32FromErrno(error, path)); }

BOOL FailWith(DWORD win32Error) {
    SetLastError(win32Error);
    return FALSE;
}

}  // namespace k32
