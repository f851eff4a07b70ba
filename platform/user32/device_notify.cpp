// RegisterDeviceNotificationA and UnregisterDeviceNotification for windows, with a
// device interface class filter or a handle filter.
#include <dbt.h>
#include <windows.h>

#include <algorithm>
#include <mutex>

#include "user32/desktop_state.h"
#include "user32/device_notify.h"

namespace u32 {
namespace {

// Keeps the process's list of device-change registrations and answers which of them match a device
// interface class or a handle. RegisterDeviceNotificationA validates the recipient and the filter
// before it appends a record under the lock, and UnregisterDeviceNotification removes the record
// by its handle. The query functions return copies made under the same lock, so their callers can
// use the results without holding it; a copy may therefore outlive its registration.
struct Registrations {
    std::mutex lock;
    std::vector<DeviceRegistration> list;
    uintptr_t next = 0x7E000010;
};

// Allocated on first use and not deleted, so the lock and the list stay usable by threads still
// running while static objects are destroyed at process exit.
Registrations& GetRegistrations() {
    static Registrations* registrations = new Registrations;
    return *registrations;
}

}  // namespace

// A registration for all classes matches whatever its own interfaceClass holds; the others need an
// equal GUID.
std::vector<DeviceRegistration> RegistrationsForInterface(const GUID& interfaceClass) {
    Registrations& registrations = GetRegistrations();
    DesktopLock guard(registrations.lock);
    std::vector<DeviceRegistration> result;
    for (auto& r : registrations.list)
        if (r.deviceType == DBT_DEVTYP_DEVICEINTERFACE && (r.allInterfaceClasses || r.interfaceClass == interfaceClass))
            result.push_back(r);
    return result;
}

std::vector<DeviceRegistration> RegistrationsForHandle(HANDLE handle) {
    Registrations& registrations = GetRegistrations();
    DesktopLock guard(registrations.lock);
    std::vector<DeviceRegistration> result;
    for (auto& r : registrations.list)
        if (r.deviceType == DBT_DEVTYP_HANDLE && r.fileHandle == handle) result.push_back(r);
    return result;
}

std::vector<DeviceRegistration> HandleRegistrations() {
    Registrations& registrations = GetRegistrations();
    DesktopLock guard(registrations.lock);
    std::vector<DeviceRegistration> result;
    for (auto& r : registrations.list)
        if (r.deviceType == DBT_DEVTYP_HANDLE) result.push_back(r);
    return result;
}

}  // namespace u32

using namespace u32;

extern "C" {

HDEVNOTIFY WINAPI RegisterDeviceNotificationA(HANDLE hRecipient, LPVOID NotificationFilter, DWORD Flags) {
    if (Flags & ~(DEVICE_NOTIFY_SERVICE_HANDLE | DEVICE_NOTIFY_ALL_INTERFACE_CLASSES)) {
        SetLastError(ERROR_INVALID_FLAGS);
        return nullptr;
    }
    if (Flags & DEVICE_NOTIFY_SERVICE_HANDLE) {
        SetLastError(ERROR_NOT_SUPPORTED);  // there are no services on this machine
        return nullptr;
    }
    if (!FindWindowRecord((HWND)hRecipient)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (!NotificationFilter) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const auto* header = (const DEV_BROADCAST_HDR*)NotificationFilter;
    DeviceRegistration registration;
    registration.window = (HWND)hRecipient;
    // The size is checked in stages: first the common header, which holds the device type, then
    // the part that this type needs. Fields beyond the stated size are not read.
    if (header->dbch_size < sizeof(DEV_BROADCAST_HDR)) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    registration.deviceType = header->dbch_devicetype;
    if (header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
        // The name at the end is not used, so a filter that stops right after the class GUID, at
        // 28 bytes, is accepted.
        if (header->dbch_size < offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name)) {
            SetLastError(ERROR_INVALID_DATA);
            return nullptr;
        }
        const auto* filter = (const DEV_BROADCAST_DEVICEINTERFACE_A*)NotificationFilter;
        registration.interfaceClass = filter->dbcc_classguid;
        registration.allInterfaceClasses = (Flags & DEVICE_NOTIFY_ALL_INTERFACE_CLASSES) != 0;
    } else if (header->dbch_devicetype == DBT_DEVTYP_HANDLE) {
        if (header->dbch_size < offsetof(DEV_BROADCAST_HANDLE, dbch_eventguid)) {
            SetLastError(ERROR_INVALID_DATA);
            return nullptr;
        }
        const auto* filter = (const DEV_BROADCAST_HANDLE*)NotificationFilter;
        if (filter->dbch_handle == nullptr || filter->dbch_handle == INVALID_HANDLE_VALUE) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        registration.fileHandle = filter->dbch_handle;
    } else {
        SetLastError(ERROR_INVALID_DATA);  // only interface classes and handles can be registered
        return nullptr;
    }
    Registrations& registrations = GetRegistrations();
    DesktopLock guard(registrations.lock);
    // Handles are numbers from a counter, not addresses: the first is 0x7E000010, the next
    // 0x7E000020. Taking the number and appending the record under one lock keeps the list in
    // handle order.
    registration.handle = (HDEVNOTIFY)registrations.next;
    registrations.next += 16;
    registrations.list.push_back(registration);
    return registration.handle;
}

BOOL WINAPI UnregisterDeviceNotification(HDEVNOTIFY Handle) {
    Registrations& registrations = GetRegistrations();
    DesktopLock guard(registrations.lock);
    // The test of Handle inside the predicate makes a null handle match nothing, so it ends in
    // ERROR_INVALID_HANDLE like an unknown one.
    auto it = std::find_if(registrations.list.begin(), registrations.list.end(),
                           [&](const DeviceRegistration& r) { return Handle && r.handle == Handle; });
    if (it == registrations.list.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    registrations.list.erase(it);
    return TRUE;
}

}  // extern "C"
