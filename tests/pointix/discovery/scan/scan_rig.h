// The module's discovery path on one simulated machine: the simulated driver, the
// simulated device manager with no module loaded (the test plays the module's part),
// the module's globals, its work-item thread and its driver channel.
#pragma once

#include <DevMgrApi.h>
#include <ListMgr.h>
#include <PointixDiscovery.h>
#include <SynchMgr.h>
#include <TeskpxShared.h>
#include <VdEvents.h>
#include <WndMgr.h>
#include <os/devices.h>

#include <string>
#include <vector>

#include "support/module_rig.h"

namespace teskpx::test {

inline std::vector<uint32_t> WithoutEndMark(const ULONG* list) {
    std::vector<uint32_t> codes;
    for (; *list != 0x06000000u; ++list) codes.push_back(*list);
    return codes;
}

class ScanTest : public ModuleRig {
protected:
    void SetUp() override {
        os::SetTimeScale(1, 100);
        ModuleRig::SetUp();
    }

    // Starts the device manager and plays the module's start-up with its work-item thread.
    void Start(host::HostOptions options = {}) {
        StartModule(std::move(options));
        if (HasFatalFailure()) return;
        StartWorkItems();
    }

    // One device-change pass, run where the module runs them: on the work-item thread,
    // after the items queued before it. The driver's change message (a plug, a pairing
    // or an unplug while the channel is open) queues passes there too, and a pass on the
    // test thread could overlap one of those. Waits for the pass to end.
    void Pass() {
        HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        ASSERT_NE(done, nullptr);
        const BOOL queued = WndQueueWorkItem(&main_.WorkItemList, RunPassItem, done);
        // 30 s of real time at the tests' scale: the bound only matters for a hung pass.
        const DWORD waited = queued ? WaitForSingleObject(done, 3000000) : WAIT_FAILED;
        if (waited == WAIT_OBJECT_0 || !queued) CloseHandle(done);  // else the item may still set it
        ASSERT_TRUE(queued) << "the work-item queue took the pass";
        ASSERT_EQ(waited, WAIT_OBJECT_0) << "the pass ended";
    }

    // The records of this module, in list order.
    std::vector<host::DeviceSnapshot> Own() const {
        std::vector<host::DeviceSnapshot> own;
        for (const auto& d : hostManager->Devices())
            if (d.umdFlags & UMD_POINTIX_BIT) own.push_back(d);
        return own;
    }
    std::vector<host::DeviceSnapshot> OfType(ULONG type) const {
        std::vector<host::DeviceSnapshot> of;
        for (const auto& d : Own())
            if (d.deviceType == type && !d.display) of.push_back(d);
        return of;
    }
    std::vector<host::DeviceSnapshot> Displays() const {
        std::vector<host::DeviceSnapshot> of;
        for (const auto& d : Own())
            if (d.display) of.push_back(d);
        return of;
    }

    // The shared record itself (for the module's own fields).
    tDevice* Record(uint64_t duid) const {
        POS position = VD_INVALID_POS;
        for (auto* d = static_cast<tDevice*>(ListGetFirst(g_pMainShare, &g_pMainShare->DeviceList, &position)); d;
             d = static_cast<tDevice*>(ListGetNext(g_pMainShare, &g_pMainShare->DeviceList, &position)))
            if (d->DUID == duid) return d;
        return nullptr;
    }

    uint32_t ModelIdOf(uint32_t pxid) const {
        const auto* entry = hostManager->Models().FindByPxid(pxid);
        return entry ? entry->modelId : 0;
    }

    // HID ancestry of a slave device: usb device > usb interface > hid device. Returns
    // the nodes from the top.
    std::vector<DEVINST> AddHidAncestry(const std::string& hidInstance) {
        static const GUID kClass = {0x745a17a0, 0x74d3, 0x11d0, {0xb6, 0xfe, 0x00, 0xa0, 0xc9, 0x0f, 0x57, 0xda}};
        const DEVINST usb = os::AddDeviceNode("USB\\VID_1A2B&PID_C0F0\\5&0&1", kClass);
        const DEVINST usbInterface = os::AddDeviceNode("USB\\VID_1A2B&PID_C0F0&MI_00\\6&0&0000", kClass, usb);
        const DEVINST hid = os::AddDeviceNode(hidInstance, kClass, usbInterface);
        return {usb, usbInterface, hid};
    }

    // Creates a stale record of this module, as an earlier scan made it.
    tDevice* AddStaleMouse(ULONG number) {
        tDevice* device = api->DevMgrCreateDevice(LOCK_PointixScanDeviceMouse, VD_DEVICETYPE_MOUSE, UMD_POINTIX,
                                                  0x500 + number, 0, VD_USB, sizeof(tPointixDeviceInfo));
        EXPECT_NE(device, nullptr);
        if (!device) return nullptr;
        PointixDeviceInit(device);
        PXDEVINFO(device)->ulDeviceNumber = number;
        PXDEVINFO(device)->ulDeviceModel = 101;
        ReleaseRemoveLock(UMD_POINTIX, LOCK_PointixScanDeviceMouse, device);
        return device;
    }

private:
    static DWORD WINAPI RunPassItem(PVOID done) {
        PointixOnDeviceChange();
        SetEvent(static_cast<HANDLE>(done));
        return 0;
    }
};

}  // namespace teskpx::test
