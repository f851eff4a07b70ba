// Path mapping of the simulated machine, for the kernel32 file calls.
#pragma once

#include <windows.h>

#include <string>

namespace os {

// Maps a Windows (or plain POSIX) path onto the POSIX path that holds it. On failure
// returns false with the Win32 error in *error; the last error is not touched.
bool MapWindowsPath(const std::string& windowsPath, std::string* posixPath, DWORD* error);

}  // namespace os
