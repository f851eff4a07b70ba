// The module's device-control requests end to end: the simulated device manager runs
// the real module (loaded by name), the simulated driver answers on the machine, and
// the test makes device records through the host table the way the scan would.
#pragma once

#include <MouseIoRequests.h>

#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "support/host_rig.h"

namespace teskpx::test {

// Models the tests attach to records; the values are what the handlers read.
enum : ULONG {
    kModelPlain = 0x01000101,       // no model values
    kModel400To1600 = 0x01000102,   // sensors 400, 800, 1600
    kModel100 = 0x01000103,         // sensor 100 only
    kModelLimited = 0x01000104,     // sensors 400, 800, 1600, limit 800 dpi
    kModelSnapSignal = 0x01000105,  // snap stop signals an event
    kModel1800 = 0x01000106,        // sensor 1800 but not 1600
};

// Driver device numbers plugged before the host starts.
enum : ULONG { kMouse0 = 0, kMouse1 = 1, kReceiver = 2 };

inline host::ModelDatabase RequestModels() {
    host::ModelDatabase db;
    AddModel(db, "plain", kModelPlain, {});
    AddModel(db, "sensors 400-1600", kModel400To1600, {{33, 0x8088}});
    AddModel(db, "sensor 100", kModel100, {{33, 0x1}});
    AddModel(db, "limited", kModelLimited, {{33, 0x8088}, {34, 800}});
    AddModel(db, "snap signal", kModelSnapSignal, {{11, 0x100}});
    AddModel(db, "sensor 1800", kModel1800, {{33, 0x10000}});
    return db;
}

template <typename T>
std::vector<uint8_t> Bytes(const T& record) {
    std::vector<uint8_t> bytes(sizeof(T));
    std::memcpy(bytes.data(), &record, sizeof(T));
    return bytes;
}

class RequestTest : public HostRig {
protected:
    void SetUp() override {
        HostRig::SetUp();
        if (HasFatalFailure()) return;
        StartWithModule(RequestModels());
        if (HasFatalFailure()) return;
        HMODULE module = GetModuleHandleA(POINTIX_MODULE_NAME);
        ASSERT_NE(module, nullptr);
        deviceControl = reinterpret_cast<decltype(deviceControl)>(
            reinterpret_cast<void*>(GetProcAddress(module, "PointixDeviceControl")));
        ASSERT_NE(deviceControl, nullptr);
    }

    // A record of this module for driver number `number`, with the model `modelId` attached.
    tDevice* AddDevice(ULONG number, ULONG modelId = kModelPlain, ULONG type = VD_DEVICETYPE_MOUSE) {
        tDevice* device = CreateRecord(number, type);
        if (!device) return nullptr;
        AttachModel(device, modelId);
        ReleaseRecord(device);
        return device;
    }

    // Sends `record` through the device manager and copies back what the module left in it.
    template <typename T>
    host::ControlResult Send(tDevice* device, ULONG code, T& record) {
        std::vector<uint8_t> bytes = Bytes(record);
        host::ControlResult result = hostManager->DeviceControl(device ? device->DUID : 0, code, bytes);
        std::memcpy(&record, bytes.data(), sizeof(T));
        return result;
    }

    // The value the driver now holds for a parameter function of a device.
    ULONG Param(ULONG number, ULONG function) {
        return Driver().Param(number, function).value_or(0xDEADBEEF);
    }
    size_t Sets(ULONG function) { return Driver().Count(VIOCTL_SETPARAM, function); }

    VDSTATUS (*deviceControl)(tDevice*, ULONG, PVOID, PULONG, ULONG, ULONG_PTR) = nullptr;
};

}  // namespace teskpx::test
