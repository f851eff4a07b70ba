// The module's event path on one simulated machine: the simulated driver with corded
// mice and a receiver, the simulated device manager (with no module loaded, so that
// the test plays the module's part), the module's globals and its driver channel with
// the real notification thread. Records and event bindings are made the way the scan
// and the event registration make them.
#pragma once

#include <DevMgrApi.h>
#include <PointixDispatch.h>
#include <SynchMgr.h>
#include <TeskpxShared.h>
#include <VdEvents.h>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "support/module_rig.h"

namespace teskpx::test {

// Driver device numbers plugged before the host starts.
enum : ULONG { kMouseA = 0, kMouseB = 1, kReceiver = 2 };

// One hardware event of a record, bound to a message slot and a driver notification.
struct Binding {
    tHardwareEvent* event = nullptr;
    ULONG slot = 0;
    uint64_t subscription = 0;
    UINT Message() const { return POINTIX_SLOT_MESSAGE_BASE + slot; }
};

class DispatchTest : public ModuleRig {
protected:
    void SetUp() override {
        ModuleRig::SetUp();
        PlugTwoMiceAndAReceiver();
        if (HasFatalFailure()) return;
        Driver().PairMouse(kReceiver, "cordless-8-button-mouse");
        StartModule();
    }

    // A record of this module for driver number `number`, as the scan makes it.
    tDevice* AddRecord(ULONG number, ULONG type, tDevice* receiver = nullptr) {
        tDevice* device = api->DevMgrCreateDevice(LOCK_PointixScanDeviceMouse, type, UMD_POINTIX, 0x200 + nextDevInst_++,
                                                  0, VD_USB, sizeof(tPointixDeviceInfo));
        EXPECT_NE(device, nullptr);
        if (!device) return nullptr;
        const driver::SimDevice sim = Driver().Device(number);
        tPointixDeviceInfo* info = PXDEVINFO(device);
        info->ulDeviceNumber = number;
        info->ulDeviceModel = sim.deviceModel;
        info->ulDeviceUniqueId = sim.UniqueId();
        static const ULONG kEvents[] = {VD_EVENT_MOUSE_BUTTON,    VD_EVENT_MOUSE_MOVE, VD_EVENT_MOUSE_WHEEL,
                                        VD_EVENT_MOUSE_STATUS,    VD_EVENT_RECEIVER_STATUS, VD_EVENT_LAST_EVENT};
        static const ULONG kFunctions[] = {VD_LAST_FUNCTION};
        EXPECT_TRUE(api->DevMgrSetDeviceFunctions(device, 0, UMD_POINTIX, kFunctions, kEvents));
        if (receiver) {
            EXPECT_TRUE(api->DevMgrSetDeviceParent(UMD_POINTIX, device, receiver->DUID, 0));
        }
        ReleaseRemoveLock(UMD_POINTIX, LOCK_PointixScanDeviceMouse, device);
        return device;
    }

    // Subscribes a client to `eventType` of the record (a queue unless `callback`), finds
    // the hardware event the host made, and binds it the way the registration does:
    // the module's event record, a message slot and, when `driverMask` is set, a driver
    // notification of `notifType` for the record's device number.
    Binding Bind(tDevice* device, ULONG eventType, ULONG notifType, ULONG notifMask,
                 std::optional<ULONG> driverMask = std::nullopt, host::EventCallback callback = {}) {
        Binding b;
        host::SubscribeResult sub = hostManager->Subscribe(device->DUID, eventType, 0, 0, std::move(callback));
        EXPECT_EQ(sub.status, VD_SUCCESS);
        b.subscription = sub.handle;
        b.event = FindEvent(device->DUID, eventType);
        EXPECT_NE(b.event, nullptr);
        if (!b.event) return b;
        auto* info = static_cast<tPointixHardwareEventInfo*>(
            HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(tPointixHardwareEventInfo)));
        info->ulNotifType = notifType;
        info->ulNotifMask = notifMask;
        b.event->pEventUMDinfo[UMD_POINTIX] = info;
        b.slot = nextSlot_++;
        main_.hEventSlot[b.slot] = b.event->hEvent;
        if (driverMask) {
            tMouseIoEnableNotif r{};
            r.ulDeviceNumber = PXDEVINFO(device)->ulDeviceNumber;
            r.hWnd = main_.hMainWnd;
            r.uMsg = b.Message();
            r.ulNotifType = notifType;
            r.ulNotifMask = *driverMask | DEMT_MASK_EXTRA_BITS;
            r.hNotif = main_.hPointixNotificationEvent;
            r.ulNotifSize = DEMT_NOTIF_SIZE;
            EXPECT_TRUE(MouseIoDeviceControl(VIOCTL_ENABLENOTIF, &r, sizeof(r)));
            EXPECT_EQ(r.lStatus, VSTATUS_SUCCESS);
            info->hNotif = reinterpret_cast<ULONGLONG>(r.hNotif);
            if (notifType == DEMT_BUTTON_MASK) PXDEVINFO(device)->ButtonStatus = r.ulNotifMask & 0xFFFF;
        }
        return b;
    }

    // Makes `binding` the record's status event (pStatusChange), as the scan does.
    static void UseAsStatus(tDevice* device, const Binding& b) { PXDEVINFO(device)->pStatusChange = b.event; }

    tHardwareEvent* FindEvent(ULONGLONG duid, ULONG eventType) {
        for (tHardwareEvent* e = api->pMain->HWEventList.pFirst; e; e = e->pNext)
            if (e->DUID == duid && e->EventType == eventType) return e;
        return nullptr;
    }

    // A message for `binding`, as the driver queues it.
    static tDriverMsg Msg(const Binding& b, LPARAM lParam) {
        tDriverMsg m{};
        m.hWnd = g_pPXMain->hMainWnd;
        m.uMsg = b.Message();
        m.lParam = lParam;
        return m;
    }

    // Dispatches as the notification thread does, with the event pinned.
    void DispatchNow(const Binding& b, LPARAM lParam) {
        tHardwareEvent* e = api->DevMgrAcquireHWEvent(b.event->hEvent);
        ASSERT_NE(e, nullptr);
        tDriverMsg m = Msg(b, lParam);
        PointixDispatchEvent(e, &m);
        ReleaseRemoveLock(&e->RemoveLock);
    }

    std::vector<uint32_t> Values(const Binding& b, size_t count, DWORD timeoutMs = 5000) {
        std::vector<host::EventValue> got;
        std::vector<uint32_t> data;
        if (count == 0) {
            got = hostManager->TakeEvents(b.subscription);
        } else if (!hostManager->WaitEvents(b.subscription, count, timeoutMs, &got)) {
            got = hostManager->TakeEvents(b.subscription);
        }
        for (const auto& v : got) data.push_back(v.data);
        return data;
    }

    // Waits (bounded) until the driver has no message left and the thread is past them.
    bool WaitDrained(DWORD timeoutMs = 5000) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Driver().PendingMessages() != 0) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

private:
    ULONG nextDevInst_ = 0;
    ULONG nextSlot_ = 0;
};

}  // namespace teskpx::test
