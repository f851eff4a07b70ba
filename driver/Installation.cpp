// Registration of the simulated mouse driver with the simulated machine.
#include <driver/Installation.h>

#include <os/broadcast.h>
#include <os/devices.h>

#include <dbt.h>

#include <stdexcept>

namespace driver {

// Puts a driver object under its device name on the simulated machine and takes it off again, with
// hooks that pass signalling, posting and time to the Win32 calls. The constructor creates the
// driver and makes it appear. Vanish and Appear can then alternate, and both work on the same
// driver object, so its state outlives an absence.
Hooks PlatformHooks() {
    Hooks h;
    h.signalEvent = [](HANDLE event) { SetEvent(event); };
    h.postMessage = [](HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        PostMessageA(window, message, wParam, lParam);
    };
    h.now = [] { return ULONGLONG(GetTickCount64()); };
    return h;
}

Installation::Installation() : driver_(std::make_shared<MouseDriver>(PlatformHooks())) { Appear(); }

Installation::~Installation() {
    driver_->ClearFaults();
    Vanish();
}

void Installation::Vanish() {
    if (!present_) return;
    os::UnregisterDeviceObject(kControlDeviceName);
    present_ = false;
}

void Installation::Appear() {
    if (present_) return;
    // present_ is set only after the registration succeeds, so a taken name leaves it false.
    if (!os::RegisterDeviceObject(kControlDeviceName, driver_))
        throw std::runtime_error(std::string("a device object is registered as ") + kControlDeviceName + " already");
    present_ = true;
}

void Installation::AnnounceArrival() {
    os::BroadcastInterfaceEvent(DBT_DEVICEARRIVAL, kInterfaceClass,
                                os::MakeDeviceInterfacePath(std::string("ROOT\\") + kControlDeviceName + "\\0000",
                                                            kInterfaceClass));
}

}  // namespace driver
