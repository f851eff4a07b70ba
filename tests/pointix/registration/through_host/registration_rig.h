// Event registration end to end: the simulated device manager runs the real module
// (loaded by name) and calls PointixRegisterEvent / PointixUnregisterEvent as clients
// subscribe; the simulated driver answers the enable and disable requests. Device
// records are made through the host table the way the scan makes them.
#pragma once

#include <optional>

#include "support/host_rig.h"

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
    AddModel(db, "plain", kModelPlain, {});
    AddModel(db, "special buttons", kModelSpecial, {{32, 0x08}, {37, 0x20}});
    AddModel(db, "parent 5", kModelParent5, {{30, 5}});
    AddModel(db, "parent 16", kModelParent16, {{30, 16}});
    AddModel(db, "parent default", kModelParentDefault, {});
    return db;
}

// Every event the tests subscribe to, declared for each record.
inline const ULONG kDeclaredEvents[] = {VD_EVENT_MOUSE_BUTTON,    VD_EVENT_MOUSE_MOVE,    VD_EVENT_MOUSE_WHEEL,
                                        VD_EVENT_MOUSE_STATUS,    VD_EVENT_RECEIVER_STATUS, VD_EVENT_READ_COMPLETE,
                                        VD_EVENT_LAST_EVENT};
inline const ULONG kDeclaredFunctions[] = {VD_LAST_FUNCTION};

class RegistrationTest : public HostRig {
protected:
    void SetUp() override {
        HostRig::SetUp();
        if (HasFatalFailure()) return;
        Driver().PairMouse(kReceiver, "cordless-16-button-mouse");
        ASSERT_EQ(Driver().PlugCorded("ps2-wheel-mouse"), kPs2Mouse);
        StartWithModule(RegistrationModels());
    }

    // A record of this module for driver number `number`, initialised as the scan does.
    // `receiver` makes it a mouse reached through that receiver.
    tDevice* AddDevice(ULONG number, ULONG type = VD_DEVICETYPE_MOUSE, ULONG modelId = kModelPlain,
                       ULONG bus = VD_USB, tDevice* receiver = nullptr) {
        tDevice* device = CreateRecord(number, type, bus);
        if (!device) return nullptr;
        tPointixDeviceInfo* info = PXDEVINFO(device);
        info->pStatusChange = nullptr;
        info->hDeviceStatusChangeEvent = VD_INVALID_HANDLE_VALUE;
        info->hExtraButtonsEvent = VD_INVALID_HANDLE_VALUE;
        if (receiver) device->ReceiverDUID = receiver->DUID;
        AttachModel(device, modelId);
        EXPECT_TRUE(api->DevMgrSetDeviceFunctions(device, 0, UMD_POINTIX, kDeclaredFunctions, kDeclaredEvents));
        ReleaseRecord(device);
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

    // The driver's notification of the event, found through the module's record.
    std::optional<driver::Notification> NotificationOf(tHardwareEvent* event) {
        tPointixHardwareEventInfo* info = Info(event);
        if (!info || info->hNotif == 0) return std::nullopt;
        return Notification(info->hNotif);
    }

    size_t Enables() { return Driver().Count(VIOCTL_ENABLENOTIF); }
    size_t Disables() { return Driver().Count(VIOCTL_DISABLENOTIF); }
};

}  // namespace teskpx::test
