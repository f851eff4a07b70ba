// The simulated mouse driver installed on the simulated machine under "VMOUKE", so that
// CreateFileA("\\\\.\\VMOUKE") and DeviceIoControl reach it. The driver object outlives
// a vanish: it can appear again with its state.
#pragma once

#include <driver/MouseDriver.h>

#include <memory>

namespace driver {

// The name the control device is registered under.
inline constexpr const char* kControlDeviceName = "VMOUKE";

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
    bool Present() const { return present_; }

private:
    std::shared_ptr<MouseDriver> driver_;
    bool present_ = false;
};

}  // namespace driver
