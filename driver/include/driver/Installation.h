// The simulated mouse driver installed on the simulated machine under "VMOUKE", so that
// CreateFileA("\\\\.\\VMOUKE") and DeviceIoControl reach it. The driver object outlives
// a vanish: it can appear again with its state.
#pragma once

#include <driver/MouseDriver.h>

#include <memory>

namespace driver {

// The name the control device is registered under.
inline constexpr const char* kControlDeviceName = "VMOUKE";
// The driver's device-interface class, {F117B9B3-6E65-11D2-A148-00001C2053DE}.
inline constexpr GUID kInterfaceClass = {0xF117B9B3, 0x6E65, 0x11D2, {0xA1, 0x48, 0x00, 0x00, 0x1C, 0x20, 0x53, 0xDE}};

// Hooks onto the real machine: SetEvent, PostMessageA and the tick count.
Hooks PlatformHooks();

class Installation {
public:
    // Creates the driver and registers it; throws std::runtime_error when the name is taken.
    Installation();
    ~Installation();
    Installation(const Installation&) = delete;
    Installation& operator=(const Installation&) = delete;

    MouseDriver& Driver() { return *driver_; }
    MouseDriver* operator->() { return driver_.get(); }

    // The control device goes away: open handles stop working, opens fail.
    void Vanish();
    // It comes back (a no-op while present).
    void Appear();
    // Tells the windows registered for the driver's interface class that its interface
    // arrived, as the system does when the driver is installed or started again.
    void AnnounceArrival();
    bool Present() const { return present_; }

private:
    std::shared_ptr<MouseDriver> driver_;
    bool present_ = false;
};

}  // namespace driver
