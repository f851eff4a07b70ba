// Device objects registered by name on the simulated machine.
#include <os/termination.h>
#include <strings.h>

#include <map>
#include <mutex>

#include "os/device_registry.h"

namespace os {
namespace {

struct CaseInsensitiveLess {
    // Makes "COM1" and "com1" the same key, so registration, lookup and removal all ignore case.
    bool operator()(const std::string& a, const std::string& b) const { return ::strcasecmp(a.c_str(), b.c_str()) < 0; }
};

struct DeviceTable {
    std::mutex lock;
    std::map<std::string, std::shared_ptr<DeviceRegistration>, CaseInsensitiveLess> byName;
};

DeviceTable& Table() {
    static DeviceTable* table = new DeviceTable;  // handles may outlive static destruction
    return *table;
}

}  // namespace

// Returns false for an empty name, a null object or a name already taken; emplace then leaves the
// earlier registration in place.
bool RegisterDeviceObject(const std::string& name, std::shared_ptr<DeviceObject> object) {
    if (name.empty() || !object) return false;
    auto registration = std::make_shared<DeviceRegistration>();
    registration->object = std::move(object);
    auto& table = Table();
    os::KernelLock<std::mutex> guard(table.lock);
    return table.byName.emplace(name, std::move(registration)).second;
}

void UnregisterDeviceObject(const std::string& name) {
    // Holds the registration past the locked block, so if this is the last reference, the device
    // object is destroyed without the table lock held.
    std::shared_ptr<DeviceRegistration> removed;
    {
        auto& table = Table();
        os::KernelLock<std::mutex> guard(table.lock);
        auto it = table.byName.find(name);
        if (it == table.byName.end()) return;
        removed = std::move(it->second);
        table.byName.erase(it);
    }
    // Open handles share this registration and learn through the flag that the device is gone,
    // though the object stays alive for them.
    removed->registered.store(false, std::memory_order_release);
}

std::shared_ptr<DeviceRegistration> FindDeviceObject(const std::string& name) {
    auto& table = Table();
    os::KernelLock<std::mutex> guard(table.lock);
    auto it = table.byName.find(name);
    return it == table.byName.end() ? nullptr : it->second;
}

}  // namespace os
