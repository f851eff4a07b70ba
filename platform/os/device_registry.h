// The machine's device objects by name, for the kernel32 device calls.
#pragma once

#include <os/device_object.h>

#include <atomic>
#include <memory>
#include <string>

namespace os {

// One registration. Handles keep the registration they were opened on, so a device
// that is unregistered (and perhaps registered anew) never answers an old handle.
struct DeviceRegistration {
    std::shared_ptr<DeviceObject> object;
    std::atomic<bool> registered{true};
};

// The registration under `name` (case-insensitive), or nullptr.
std::shared_ptr<DeviceRegistration> FindDeviceObject(const std::string& name);

}  // namespace os
