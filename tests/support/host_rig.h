// The real module behind the simulated device manager: the host loads it by name, as
// the device manager does, and the simulated driver answers it on the machine. Device
// records are made through the host table the way the scan makes them. The module's
// trace lines reach the debugger sink through the machine's routing setting.
#pragma once

#include <SynchMgr.h>
#include <TeskpxShared.h>
#include <host/ModelDatabase.h>

#include <map>
#include <utility>

#include "support/machine_rig.h"

namespace teskpx::test {

// Adds a model with the values a test's handlers read to `db`.
inline void AddModel(host::ModelDatabase& db, const char* name, ULONG modelId,
                     std::map<uint32_t, uint32_t> values) {
    host::ModelEntry e;
    e.name = name;
    e.modelId = modelId;
    e.pxid = modelId & 0xFFFF;
    e.values = std::move(values);
    db.Add(std::move(e));
}

// The device manager starts when the test has plugged what it needs beside the usual
// devices (PlugTwoMiceAndAReceiver) and calls StartWithModule.
class HostRig : public MachineRig {
protected:
    void SetUp() override {
        os::SetTimeScale(1, 100);
        MachineRig::SetUp();
        // Every trace line of the module to the debugger sink, none to the viewer.
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Vantrel", 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        DWORD routing = 0x7;
        RegSetValueExA(key, "EsTesk", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&routing), sizeof(routing));
        RegCloseKey(key);
        PlugTwoMiceAndAReceiver();
    }

    // Starts the device manager with the module loaded and the test's models; the
    // driver's log starts empty.
    void StartWithModule(host::ModelDatabase models) {
        host::HostOptions options;
        options.modules = {host::ModuleEntry{POINTIX_MODULE_NAME, UMD_POINTIX}};
        options.models = std::move(models);
        StartHost(std::move(options));
        if (HasFatalFailure()) return;
        Driver().ClearLog();
    }

    // A record of this module of `type` for driver number `number`, still pinned (lock
    // id of the scan's mouse records) so that the caller can finish it: ReleaseRecord.
    tDevice* CreateRecord(ULONG number, ULONG type, ULONG bus = VD_USB) {
        tDevice* device = api->DevMgrCreateDevice(LOCK_PointixScanDeviceMouse, type, UMD_POINTIX,
                                                  0x100 + nextDevInst_++, 0, bus, sizeof(tPointixDeviceInfo));
        EXPECT_NE(device, nullptr);
        if (device) PXDEVINFO(device)->ulDeviceNumber = number;
        return device;
    }
    // Attaches the host's model `modelId` to the record, as the scan does.
    void AttachModel(tDevice* device, ULONG modelId) {
        for (ULONG i = 0; i < api->pMain->ulModelCount; ++i)
            if (api->pMain->pModelTable[i].ulModelId == modelId) {
                EXPECT_TRUE(api->DevMgrSetDeviceModel(UMD_POINTIX, device, &api->pMain->pModelTable[i]));
            }
    }
    static void ReleaseRecord(tDevice* device) {
        ReleaseRemoveLock(UMD_POINTIX, LOCK_PointixScanDeviceMouse, device);
    }

private:
    ULONG nextDevInst_ = 0;
};

}  // namespace teskpx::test
