// Device objects of the simulated machine: what CreateFileA("\\\\.\\NAME") opens and
// DeviceIoControl reaches. A driver registers one object under its name.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

namespace os {

// A device object answers control requests. Calls may come from several threads at
// once; the object does its own locking. It must never read or write past the buffers.
class DeviceObject {
public:
    virtual ~DeviceObject() = default;

    // Called when a handle to the device is opened or closed. Returning a Win32 error
    // code other than ERROR_SUCCESS from Open makes CreateFileA fail with it. Each
    // successful Open is paired with one Close when the handle goes, even when the
    // object was unregistered in between.
    virtual DWORD Open() { return ERROR_SUCCESS; }
    virtual void Close() {}

    // Answers one control request. Returns ERROR_SUCCESS and sets *bytesReturned, or a
    // Win32 error code that DeviceIoControl reports through SetLastError with FALSE.
    virtual DWORD IoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                            DWORD* bytesReturned) = 0;
};

// Registers `object` under `name` (for example "VMOUKE", reached as "\\\\.\\VMOUKE").
// Returns false when the name is taken.
bool RegisterDeviceObject(const std::string& name, std::shared_ptr<DeviceObject> object);

// Removes the device object; handles opened on it stop working: DeviceIoControl on them
// fails with ERROR_DEV_NOT_EXIST (a later CreateFileA fails with ERROR_FILE_NOT_FOUND).
void UnregisterDeviceObject(const std::string& name);

}  // namespace os
