// Device-change registrations of windows (RegisterDeviceNotificationA), read by the
// machine's broadcasts.
#pragma once

#include <windows.h>

#include <vector>

namespace u32 {

struct DeviceRegistration {
    HDEVNOTIFY handle = nullptr;
    HWND window = nullptr;
    DWORD deviceType = 0;      // DBT_DEVTYP_DEVICEINTERFACE or DBT_DEVTYP_HANDLE
    GUID interfaceClass{};
    bool allInterfaceClasses = false;
    HANDLE fileHandle = nullptr;
};

// The registrations that match, in the order they were made.
std::vector<DeviceRegistration> RegistrationsForInterface(const GUID& interfaceClass);
std::vector<DeviceRegistration> RegistrationsForHandle(HANDLE handle);
std::vector<DeviceRegistration> HandleRegistrations();

}  // namespace u32
