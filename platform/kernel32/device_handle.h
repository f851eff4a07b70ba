// Opening device objects through CreateFileA("\\\\.\\NAME").
#pragma once

#include <windows.h>

#include <string>

namespace k32 {

// True when `fileName` names a device ("\\.\NAME"); *name receives NAME.
bool IsDevicePath(const char* fileName, std::string* name);

// Opens a handle to the device object registered under `name`, or returns
// INVALID_HANDLE_VALUE with the last error set.
HANDLE OpenDeviceHandle(const std::string& name);

}  // namespace k32
