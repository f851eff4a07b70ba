// Win32 error codes in words, for the messages of the simulator and the tools:
// "access denied (error 5)", "the disk is full (error 112)".
#pragma once

#include <windows.h>

#include <string>

namespace os {

// What the code means, followed by the code itself.
std::string ErrorText(DWORD code);

}  // namespace os
