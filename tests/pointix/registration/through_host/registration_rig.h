// Event registration end to end: the simulated device manager runs the real module
// (loaded by name) and calls PointixRegisterEvent / PointixUnregisterEvent as clients
// subscribe; the simulated driver answers the enable and disable requests. Device
// records are made through the host table the way the scan makes them.
#pragma once

#include <SynchMgr.h>
#include <TeskpxShared.h>
#include <driver/Installation.h>
#include <gtest/gtest.h>
#include <host/DeviceManager.h>
#include <host/ModelDatabase.h>
#include <os/machine.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace teskpx::test {

// Models the tests attach to records; the values are the ones the special button
// features read (32 smart scroll, 37 resolution change, 30 buttons of the parent).
enum : ULONG {
    kModelPlain = 0x01000201,
    kModelSpecial = 0x01000202,   // smart scroll 0x08, resolution change 0x20
    kModelParent5 = 0x01000203,   // receiver reports 5 buttons
    kModelParent16 = 0x01000204,  // receiver reports 16 buttons
    kModelParentDefault = 0x01000205,  // no value 30: 9 buttons
};

// Driver device numbers plugged before the host starts.
enum : ULONG { kMouse0 = 0, kMouse1 = 1, kReceiver = 2, kPs2Mouse = 3 };

inline host::ModelDatabase RegistrationModels() {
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
    add("special buttons", kModelSpecial, {{32, 0x08}, {37, 0x20}});
    add("parent 5", kModelParent5, {{30, 5}});
    add("parent 16", kModelParent16, {{30, 16}});
    add("parent default", kModelParentDefault, {});
    return db;
}

// Every event the tests subscribe to, declared for each record.
inline const ULONG kDeclaredEvents[] = {VD_EVENT_MOUSE_BUTTON,    VD_EVENT_MOUSE_MOVE,    VD_EVENT_MOUSE_WHEEL,
                                        VD_EVENT_MOUSE_STATUS,    VD_EVENT_RECEIVER_STATUS, VD_EVENT_READ_COMPLETE,
                                        VD_EVENT_LAST_EVENT};
inline const ULONG kDeclaredFunctions[] = {VD_LAST_FUNCTION};

class RegistrationTest : public testing::Test {
protected:
    void SetUp() override {
        os::SetTimeScale(1, 100);
        os::SetDebugSink([this](const char* text) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(text);
        });
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Vantrel", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        DWORD routing = 0x7;  // every line to the debugger sink
        RegSetValueExA(key, "EsTesk", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&routing), sizeof(routing));
        RegCloseKey(key);

        installed.emplace();
        driver::MouseDriver& d = installed->Driver();
        ASSERT_EQ(d.PlugCorded("usb-wheel-mouse"), kMouse0);
        ASSERT_EQ(d.PlugCorded("usb-gaming-mouse"), kMouse1);
        ASSERT_EQ(d.PlugReceiver("usb-receiver"), kReceiver);
        d.PairMouse(kReceiver, "cordless-16-button-mouse");
        ASSERT_EQ(d.PlugCorded("ps2-wheel-mouse"), kPs2Mouse);

        host::HostOptions options;
        options.modules = {host::ModuleEntry{POINTIX_MODULE_NAME, UMD_POINTIX}};
        options.models = RegistrationModels();
        hostManager = std::make_unique<host::DeviceManager>(std::move(options));
        std::string error;
        ASSERT_TRUE(hostManager->Start(&error)) << error;
        api = hostManager->Table();
        Driver().ClearLog();
    }

    void TearDown() override {
        hostManager.reset();
        installed.reset();
        os::SetDebugSink(nullptr);
        os::SetTimeScale(1, 1);
    }

    driver::MouseDriver& Driver() { return installed->Driver(); }

    // A record of this module for driver number `number`, initialised as the scan does.
    // `receiver` makes it a mouse reached through that receiver.
    tDevice* AddDevice(ULONG number, ULONG type = VD_DEVICETYPE_MOUSE, ULONG modelId = kModelPlain,
                       ULONG bus = VD_USB, tDevice* receiver = nullptr) {
        tDevice* device = api->DevMgrCreateDevice(LOCK_PointixScanDeviceMouse, type, UMD_POINTIX, 0x300 + nextDevInst_++,
                                                  0, bus, sizeof(tPointixDeviceInfo));
        EXPECT_NE(device, nullptr);
        if (!device) return nullptr;
        tPointixDeviceInfo* info = PXDEVINFO(device);
        info->ulDeviceNumber = number;
        info->pStatusChange = nullptr;
        info->hDeviceStatusChangeEvent = VD_INVALID_HANDLE_VALUE;
        info->hExtraButtonsEvent = VD_INVALID_HANDLE_VALUE;
        if (receiver) device->ReceiverDUID = receiver->DUID;
        for (ULONG i = 0; i < api->pMain->ulModelCount; ++i)
            if (api->pMain->pModelTable[i].ulModelId == modelId) {
                EXPECT_TRUE(api->DevMgrSetDeviceModel(UMD_POINTIX, device, &api->pMain->pModelTable[i]));
            }
        EXPECT_TRUE(api->DevMgrSetDeviceFunctions(device, 0, UMD_POINTIX, kDeclaredFunctions, kDeclaredEvents));
        ReleaseRemoveLock(UMD_POINTIX, LOCK_PointixScanDeviceMouse, device);
        return device;
    }

    host::SubscribeResult Subscribe(tDevice* device, ULONG eventType, ULONG param = 0, ULONG flags = 0) {
        return hostManager->Subscribe(device->DUID, eventType, param, flags);
    }
    // Subscribes and expects success; the subscription's handle.
    uint64_t Sub(tDevice* device, ULONG eventType, ULONG param = 0) {
        host::SubscribeResult r = Subscribe(device, eventType, param);
        EXPECT_EQ(r.status, VD_SUCCESS) << std::hex << "event 0x" << eventType << " param 0x" << param;
        return r.handle;
    }

    tHardwareEvent* Event(const tDevice* device, ULONG eventType) {
        for (tHardwareEvent* e = api->pMain->HWEventList.pFirst; e; e = e->pNext)
            if (e->DUID == device->DUID && e->EventType == eventType) return e;
        return nullptr;
    }
    static tPointixHardwareEventInfo* Info(tHardwareEvent* event) { return event ? PXEVTINFO(event) : nullptr; }

    // The driver's notification with handle `hNotif`.
    std::optional<driver::Notification> Notification(ULONGLONG hNotif) {
        for (const auto& n : Driver().Notifications())
            if (reinterpret_cast<ULONGLONG>(n.hNotif) == hNotif) return n;
        return std::nullopt;
    }
    // The driver's notification of the event, found through the module's record.
    std::optional<driver::Notification> NotificationOf(tHardwareEvent* event) {
        tPointixHardwareEventInfo* info = Info(event);
        if (!info || info->hNotif == 0) return std::nullopt;
        return Notification(info->hNotif);
    }

    size_t Enables() { return Driver().Count(VIOCTL_ENABLENOTIF); }
    size_t Disables() { return Driver().Count(VIOCTL_DISABLENOTIF); }

    bool Traced(const std::string& text) {
        std::lock_guard lock(mutex_);
        return std::any_of(lines_.begin(), lines_.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }

    std::optional<driver::Installation> installed;
    std::unique_ptr<host::DeviceManager> hostManager;
    tDevMgrApi* api = nullptr;

private:
    ULONG nextDevInst_ = 0;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace teskpx::test
