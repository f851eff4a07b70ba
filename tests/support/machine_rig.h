// One simulated machine for a module test: the simulated driver behind \\.\VMOUKE, the
// simulated device manager, and the trace lines that reach the debugger sink. The
// module rig and the host rig build on it.
#pragma once

#include <driver/Installation.h>
#include <gtest/gtest.h>
#include <host/DeviceManager.h>
#include <os/devices.h>
#include <os/machine.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "support/trace_lines.h"

namespace teskpx::test {

class MachineRig : public testing::Test, protected TraceLines {
protected:
    // A clean device tree, the sink taken over and the driver installed: the test plugs
    // its devices and then starts the device manager.
    void SetUp() override {
        os::ResetDeviceTree();
        StartCapture();
        installed.emplace();
    }

    void TearDown() override {
        hostManager.reset();
        installed.reset();
        StopCapture();
        os::SetTimeScale(1, 1);
    }

    // Starts the device manager with `options`; api is its table.
    void StartHost(host::HostOptions options) {
        hostManager = std::make_unique<host::DeviceManager>(std::move(options));
        std::string error;
        ASSERT_TRUE(hostManager->Start(&error)) << error;
        api = hostManager->Table();
    }

    driver::MouseDriver& Driver() { return installed->Driver(); }

    // The devices most suites start from: a wheel mouse (driver number 0), a gaming
    // mouse (1), both corded, and a receiver (2) with nothing paired.
    void PlugTwoMiceAndAReceiver() {
        ASSERT_EQ(Driver().PlugCorded("usb-wheel-mouse"), 0u);
        ASSERT_EQ(Driver().PlugCorded("usb-gaming-mouse"), 1u);
        ASSERT_EQ(Driver().PlugReceiver("usb-receiver"), 2u);
    }

    // The driver's notification with handle `hNotif`.
    std::optional<driver::Notification> Notification(ULONGLONG hNotif) {
        for (const auto& n : Driver().Notifications())
            if (reinterpret_cast<ULONGLONG>(n.hNotif) == hNotif) return n;
        return std::nullopt;
    }

    std::optional<driver::Installation> installed;
    std::unique_ptr<host::DeviceManager> hostManager;
    tDevMgrApi* api = nullptr;
};

}  // namespace teskpx::test
