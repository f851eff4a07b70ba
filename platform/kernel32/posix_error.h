// Turning POSIX errno values into Win32 error codes, in one place.
#pragma once

#include <windows.h>

#include <string>

#ifndef ERROR_NOT_SAME_DEVICE
#define ERROR_NOT_SAME_DEVICE 17L
#endif
#ifndef ERROR_BAD_EXE_FORMAT
#define ERROR_BAD_EXE_FORMAT 193L
#endif

namespace k32 {

// The Win32 code for `error` (an errno value). `path`, when given, tells a missing
// file (ERROR_FILE_NOT_FOUND) from a missing folder on its way (ERROR_PATH_NOT_FOUND).
DWORD Win32FromErrno(int error, const std::string* path = nullptr);

// Sets the last error from `error` and returns FALSE, for the failure paths of calls.
BOOL FailWithErrno(int error, const std::string* path = nullptr);
BOOL FailWith(DWORD win32Error);

}  // namespace k32
