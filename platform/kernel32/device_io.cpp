// Handles on device objects ("\\.\NAME") and DeviceIoControl.
#include <os/termination.h>

#include "kernel32/device_handle.h"
#include "kernel32/object.h"
#include "kernel32/object_hold.h"
#include "kernel32/posix_error.h"
#include "os/device_registry.h"

namespace k32 {
namespace {

class DeviceHandleObject : public KernelObject {
public:
    explicit DeviceHandleObject(std::shared_ptr<os::DeviceRegistration> registration)
        : KernelObject(ObjectType::Device), m_registration(std::move(registration)) {}
    // Close pairs with the successful Open, also when the device has gone since.
    ~DeviceHandleObject() override { m_registration->object->Close(); }

    bool Live() const { return m_registration->registered.load(std::memory_order_acquire); }
    os::DeviceObject& Object() const { return *m_registration->object; }

private:
    std::shared_ptr<os::DeviceRegistration> m_registration;
};

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

bool IsDevicePath(const char* fileName, std::string* name) {
    if (!IsSeparator(fileName[0]) || !IsSeparator(fileName[1]) || fileName[2] != '.' || !IsSeparator(fileName[3])) {
        return false;
    }
    *name = fileName + 4;
    return true;
}

HANDLE OpenDeviceHandle(const std::string& name) {
    auto registration = name.empty() ? nullptr : os::FindDeviceObject(name);
    if (!registration) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    DWORD error = registration->object->Open();
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = InsertHandle(std::make_shared<DeviceHandleObject>(std::move(registration)));
    if (!handle) return INVALID_HANDLE_VALUE;  // the table set the last error; the object closed the device
    SetLastError(ERROR_SUCCESS);
    return handle;
}

}  // namespace k32

using namespace k32;

extern "C" {

BOOL WINAPI DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                            LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                            LPOVERLAPPED lpOverlapped) {
    if (lpBytesReturned) *lpBytesReturned = 0;
    ObjectHold hold;  // for the whole request: a handle closed meanwhile closes the device after it
    auto* device = hold.AcquireAs<DeviceHandleObject>(hDevice, ObjectType::Device);
    if (!device) return FailWith(ERROR_INVALID_HANDLE);
    if (!device->Live()) return FailWith(ERROR_DEV_NOT_EXIST);
    // A buffer pointer of NULL goes with a size of 0, as the device object expects.
    if ((!lpInBuffer && nInBufferSize) || (!lpOutBuffer && nOutBufferSize)) return FailWith(ERROR_INVALID_USER_BUFFER);
    // Without a place for the count and without an overlapped record Windows faults; we refuse.
    if (!lpBytesReturned && !lpOverlapped) return FailWith(ERROR_INVALID_PARAMETER);
    DWORD returned = 0;
    // The request runs as kernel code: a termination waits for its end (or for a wait
    // of the device object's that may be cut short).
    os::TerminationDeferred kernelCode;
    DWORD error = device->Object().IoControl(dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer, nOutBufferSize,
                                             &returned);
    if (returned > nOutBufferSize) returned = nOutBufferSize;
    if (lpBytesReturned) *lpBytesReturned = returned;
    if (lpOverlapped) {
        // Completed at once: the overlapped caller finds the result and its event set.
        lpOverlapped->Internal = error;
        lpOverlapped->InternalHigh = returned;
        if (lpOverlapped->hEvent) SetEvent(lpOverlapped->hEvent);
    }
    if (error != ERROR_SUCCESS) return FailWith(error);
    return TRUE;
}

}  // extern "C"
