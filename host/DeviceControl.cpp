// Device-control requests: to the module that owns the device, passed on to the next
// module that serves it while a module answers VD_FORWARD_TO_ANOTHER_UMD.
#include <SynchMgr.h>

#include <algorithm>

#include "HostState.h"

namespace teskpx::host {

namespace {

bool Declares(const HostDevice& host, uint32_t umd, uint32_t code) {
    const auto& codes = host.requestCodes[umd];
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// Module slots in calling order; at most one entry a slot, so no allocation per request.
struct ModuleOrder {
    uint32_t umd[UMD_MAX_INDEX] = {};
    uint32_t count = 0;

    void Add(uint32_t slot) { umd[count++] = slot; }
    const uint32_t* begin() const { return umd; }
    const uint32_t* end() const { return umd + count; }
};

// The modules that serve `code` for the device: those that declared it, claiming
// modules first, each in slot order. When none declared it, every module with a part
// in the device, so that the module itself answers what it does not carry out.
ModuleOrder ServingModules(const HostDevice& host, uint32_t code) {
    const ULONG parts = host.record->DeviceUMDFlag;
    for (bool declaredOnly : {true, false}) {
        ModuleOrder order, others;
        for (uint32_t umd = 1; umd < UMD_MAX_INDEX; ++umd) {
            if (!(parts & UMD_BIT(umd))) continue;
            if (declaredOnly && !Declares(host, umd, code)) continue;
            (host.claimFlags[umd] & 0x80000000u ? order : others).Add(umd);
        }
        for (uint32_t umd : others) order.Add(umd);
        if (order.count) return order;
    }
    return {};
}

// Calls the modules of `umds` in turn until one carries the request out. With
// `firstPinned`, the caller holds the part pin of the only module in `umds`.
ULONG CallModules(DeviceManager::State& s, const ModuleOrder& umds, tDevice* device, ULONG code, PVOID buffer,
                  PULONG returned, uint32_t* answeredBy, bool firstPinned = false) {
    bool partGoing = false;
    for (uint32_t umd : umds) {
        LoadedModule* module = StartedModuleInSlot(s, umd);
        if (!module) continue;
        // The module's part of the record stays until this call returns: its removal
        // waits for the pin, and a call that would begin after the removal is refused.
        const bool pin = device && !firstPinned;
        if (pin && !AcquireRemoveLock(umd, LOCK_DevMgrDeviceControl, device)) {
            partGoing = true;
            continue;
        }
        *returned = 0;
        const ULONG status = module->exports.DeviceControl(device, code, buffer, returned, 0, 0);
        if (pin) ReleaseRemoveLock(umd, LOCK_DevMgrDeviceControl, device);
        if (status == VD_FORWARD_TO_ANOTHER_UMD) continue;
        if (answeredBy) *answeredBy = umd;
        return status;
    }
    // Nobody carried it out: not a success, whatever the last module said.
    *returned = 0;
    return partGoing ? VD_DEVICE_REMOVAL : VD_INVALID_FUNCTION;
}

}  // namespace

ULONG DeviceControlRecord(DeviceManager::State& s, uint64_t duid, ULONG code, PVOID buffer, PULONG returned,
                          uint32_t* answeredBy) {
    if (answeredBy) *answeredBy = 0;
    *returned = 0;
    if (!buffer) return VD_INVALID_POINTER;
    if (!s.running && !s.shuttingDown) return VD_MAIN_PROCESS_ERROR;

    if (duid == 0) {
        // A request that concerns no single device: the modules that declared it for
        // any device, else every running module.
        ModuleOrder umds;
        {
            std::lock_guard lock(s.mutex);
            for (uint32_t umd = 1; umd < UMD_MAX_INDEX; ++umd)
                for (auto& [id, host] : s.devices)
                    if (Declares(host, umd, code)) {
                        umds.Add(umd);
                        break;
                    }
        }
        if (!umds.count)
            for (const LoadedModule& module : s.modules)
                if (module.started && umds.count < UMD_MAX_INDEX) umds.Add(module.entry.slot);
        return CallModules(s, umds, nullptr, code, buffer, returned, answeredBy);
    }

    tDevice* device = nullptr;
    ModuleOrder umds;
    // The pin that keeps the record until the modules' calls return. When one started
    // module serves the request, its part's pin does: the record goes only after its
    // last part, and a part goes only after its pins are released. Else the record's own
    // pin, and each module's part is pinned for its call.
    ULONG pinned = VD_DEVICE_LOCK;
    {
        std::lock_guard lock(s.mutex);
        HostDevice* host = FindHostDevice(s, duid);
        if (!host) return VD_INVALID_DUID;
        device = host->record;
        umds = ServingModules(*host, code);
        if (umds.count == 1 && StartedModuleInSlot(s, umds.umd[0])) pinned = umds.umd[0];
        // A part being removed refuses the pin: the request is refused as with the
        // record's removal.
        if (!AcquireRemoveLock(pinned, LOCK_DevMgrDeviceControl, device)) return VD_DEVICE_REMOVAL;
    }
    const ULONG status =
        CallModules(s, umds, device, code, buffer, returned, answeredBy, pinned != VD_DEVICE_LOCK);
    ReleaseRemoveLock(pinned, LOCK_DevMgrDeviceControl, device);
    return status;
}

}  // namespace teskpx::host
