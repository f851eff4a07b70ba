// The module's device-control requests end to end: the simulated device manager runs
// the real module (loaded by name), the simulated driver answers on the machine, and
// the test makes device records through the host table the way the scan would.
#pragma once

#include <MouseIoRequests.h>
#include <SynchMgr.h>
#include <TeskpxShared.h>
#include <driver/Installation.h>
#include <gtest/gtest.h>
#include <host/DeviceManager.h>
#include <host/ModelDatabase.h>
#include <os/machine.h>

#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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
    auto add = [&](const char* name, ULONG id, std::map<uint32_t, uint32_t> values) {
        host::ModelEntry e;
        e.name = name;
        e.modelId = id;
        e.pxid = id & 0xFFFF;
        e.values = std::move(values);
        db.Add(std::move(e));
    };
    add("plain", kModelPlain, {});
    add("sensors 400-1600", kModel400To1600, {{33, 0x8088}});
    add("sensor 100", kModel100, {{33, 0x1}});
    add("limited", kModelLimited, {{33, 0x8088}, {34, 800}});
    add("snap signal", kModelSnapSignal, {{11, 0x100}});
    add("sensor 1800", kModel1800, {{33, 0x10000}});
    return db;
}

template <typename T>
std::vector<uint8_t> Bytes(const T& record) {
    std::vector<uint8_t> bytes(sizeof(T));
    std::memcpy(bytes.data(), &record, sizeof(T));
    return bytes;
}

class RequestTest : public testing::Test {
protected:
    void SetUp() override {
        os::SetTimeScale(1, 100);
        os::SetDebugSink([this](const char* text) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(text);
        });
        // Every trace line of the module to the debugger sink, none to the viewer.
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Vantrel", 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        DWORD routing = 0x7;
        RegSetValueExA(key, "EsTesk", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&routing), sizeof(routing));
        RegCloseKey(key);

        installed.emplace();
        driver::MouseDriver& d = installed->Driver();
        ASSERT_EQ(d.PlugCorded("usb-wheel-mouse"), kMouse0);
        ASSERT_EQ(d.PlugCorded("usb-gaming-mouse"), kMouse1);
        ASSERT_EQ(d.PlugReceiver("usb-receiver"), kReceiver);

        host::HostOptions options;
        options.modules = {host::ModuleEntry{POINTIX_MODULE_NAME, UMD_POINTIX}};
        options.models = RequestModels();
        hostManager = std::make_unique<host::DeviceManager>(std::move(options));
        std::string error;
        ASSERT_TRUE(hostManager->Start(&error)) << error;
        api = hostManager->Table();
        HMODULE module = GetModuleHandleA(POINTIX_MODULE_NAME);
        ASSERT_NE(module, nullptr);
        deviceControl = reinterpret_cast<decltype(deviceControl)>(
            reinterpret_cast<void*>(GetProcAddress(module, "PointixDeviceControl")));
        ASSERT_NE(deviceControl, nullptr);
        Driver().ClearLog();
    }

    void TearDown() override {
        hostManager.reset();
        installed.reset();
        os::SetDebugSink(nullptr);
        os::SetTimeScale(1, 1);
    }

    driver::MouseDriver& Driver() { return installed->Driver(); }

    // A record of this module for driver number `number`, with the model `modelId` attached.
    tDevice* AddDevice(ULONG number, ULONG modelId = kModelPlain, ULONG type = VD_DEVICETYPE_MOUSE) {
        tDevice* device =
            api->DevMgrCreateDevice(LOCK_PointixScanDeviceMouse, type, UMD_POINTIX, 0x100 + nextDevInst_++, 0,
                                    VD_USB, sizeof(tPointixDeviceInfo));
        EXPECT_NE(device, nullptr);
        if (!device) return nullptr;
        PXDEVINFO(device)->ulDeviceNumber = number;
        for (ULONG i = 0; i < api->pMain->ulModelCount; ++i)
            if (api->pMain->pModelTable[i].ulModelId == modelId) {
                EXPECT_TRUE(api->DevMgrSetDeviceModel(UMD_POINTIX, device, &api->pMain->pModelTable[i]));
            }
        ReleaseRemoveLock(UMD_POINTIX, LOCK_PointixScanDeviceMouse, device);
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

    bool Traced(const std::string& text) {
        std::lock_guard lock(mutex_);
        for (const auto& l : lines_)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    std::vector<std::string> Lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    void ClearLines() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

    std::optional<driver::Installation> installed;
    std::unique_ptr<host::DeviceManager> hostManager;
    tDevMgrApi* api = nullptr;
    VDSTATUS (*deviceControl)(tDevice*, ULONG, PVOID, PULONG, ULONG, ULONG_PTR) = nullptr;

private:
    ULONG nextDevInst_ = 0;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace teskpx::test
