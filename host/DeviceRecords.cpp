// Device records in the shared area: creation, lookup by DUID, removal.
#include <ListMgr.h>
#include <SynchMgr.h>

#include <cstdio>
#include <cstring>

#include "HostState.h"

namespace teskpx::host {

namespace {

constexpr ULONG kMaxInfoSize = 4096;

const char* TypeName(ULONG type) {
    switch (type) {
    case VD_DEVICETYPE_MOUSE: return "Mouse";
    case VD_DEVICETYPE_KEYBOARD: return "Keyboard";
    case VD_DEVICETYPE_RECEIVER: return "Receiver";
    case VD_DEVICETYPE_DISPLAY: return "Display";
    case VD_DEVICETYPE_AUDIO: return "Audio";
    default: return "Device";
    }
}

// Attaches another module's part to the record of the same device node and type.
tDevice* AttachToExisting(DeviceManager::State& s, ULONG deviceType, ULONG umd, ULONG devInst) {
    for (auto& [duid, host] : s.devices) {
        tDevice* d = host.record;
        if (d->DevInst == devInst && d->DeviceType == deviceType && !(d->DeviceUMDFlag & UMD_BIT(umd)) &&
            !IsRemovalPending(VD_DEVICE_LOCK, d))
            return d;
    }
    return nullptr;
}

// Unlinks the record from the device list and forgets it. The record must have no part left.
void UnlinkDevice(DeviceManager::State& s, tDevice* device) {
    POS position = VD_INVALID_POS;
    {
        std::lock_guard lock(s.mutex);
        auto it = s.devices.find(device->DUID);
        if (it == s.devices.end() || it->second.record != device) return;
        position = it->second.position;
        s.devices.erase(it);
        for (auto& [handle, sink] : s.sinks)
            if (sink->duid == device->DUID) sink->closed = true;
        s.changed.notify_all();
    }
    // Never changed without its mutex: when a module holds it beyond every bound, the
    // item stays in the list (a record of no module, which modules skip) and its slot is lost.
    for (int attempt = 0; attempt < 3; ++attempt) {
        RegionGuard region(s.hDeviceListMutex);
        if (!region.Held()) continue;
        ListRemoveAt(s.pMainShare, &s.pMainShare->DeviceList, position);
        return;
    }
}

// Frees one module's part of a record and forgets its capability lists.
void DropPart(DeviceManager::State& s, tDevice* device, ULONG umd) {
    RegionGuard region(s.hDeviceListMutex);  // the list mutex always before the host's own
    std::lock_guard lock(s.mutex);
    if (device->pUMDinfo[umd]) HeapFree(GetProcessHeap(), 0, device->pUMDinfo[umd]);
    device->pUMDinfo[umd] = nullptr;
    // Pins read the mask without the host's locks (AcquireRemoveLock): changed atomically.
    InterlockedAnd(reinterpret_cast<LONG volatile*>(&device->DeviceUMDFlag), ~static_cast<LONG>(UMD_BIT(umd)));
    if (HostDevice* host = FindHostDevice(s, device->DUID)) {
        host->requestCodes[umd].clear();
        host->eventCodes[umd].clear();
        host->claimFlags[umd] = 0;
    }
}

std::vector<tDevice*> DisplayChildren(DeviceManager::State& s, uint64_t duid) {
    std::vector<tDevice*> children;
    std::lock_guard lock(s.mutex);
    for (auto& [id, host] : s.devices)
        if (host.parentDuid == duid && host.record->DeviceType == VD_DEVICETYPE_DISPLAY) children.push_back(host.record);
    return children;
}

// Removes a record whose parts are all gone: waits for the host's own pins, closes the
// clients' subscriptions, unlinks it, and takes along the display records hung on it
// (no module sweeps a display; it goes with its mouse).
void RemoveWholeRecord(DeviceManager::State& s, tDevice* device, ULONG lockId) {
    RequestRemoval(VD_DEVICE_LOCK, device, FALSE, lockId);
    WithdrawDeviceEvents(s, device, ALL_UMDS, false);
    const uint64_t duid = device->DUID;
    UnlinkDevice(s, device);
    for (tDevice* child : DisplayChildren(s, duid)) {
        for (ULONG umd = 1; umd < UMD_MAX_INDEX; ++umd) {
            if (!(child->DeviceUMDFlag & UMD_BIT(umd))) continue;
            RequestRemoval(umd, child, FALSE, lockId);
            WithdrawDeviceEvents(s, child, umd, true);
            DropPart(s, child, umd);
        }
        RemoveWholeRecord(s, child, lockId);
    }
}

}  // namespace

HostDevice* FindHostDevice(DeviceManager::State& s, uint64_t duid) {
    auto it = s.devices.find(duid);
    return it == s.devices.end() ? nullptr : &it->second;
}

tDevice* CreateDevice(ULONG lockId, ULONG deviceType, ULONG umd, ULONG devInst, ULONG busType, ULONG infoSize) {
    DeviceManager::State* s = CurrentHost();
    if (!s || s->shuttingDown || umd == UMD_DEVICE_MGR || umd >= UMD_MAX_INDEX || infoSize > kMaxInfoSize ||
        deviceType > VD_DEVICETYPE_AUDIO)
        return nullptr;

    void* info = nullptr;
    if (infoSize) {
        info = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, infoSize);
        if (!info) return nullptr;
    }

    RegionGuard region(s->hDeviceListMutex);  // the list mutex always before the host's own
    if (!region.Held()) {
        if (info) HeapFree(GetProcessHeap(), 0, info);
        return nullptr;
    }
    std::lock_guard lock(s->mutex);
    if (devInst != 0) {
        if (tDevice* existing = AttachToExisting(*s, deviceType, umd, devInst)) {
            existing->pUMDinfo[umd] = info;
            InterlockedOr(reinterpret_cast<LONG volatile*>(&existing->DeviceUMDFlag), static_cast<LONG>(UMD_BIT(umd)));
            if (!AcquireRemoveLock(umd, lockId, existing)) {
                InterlockedAnd(reinterpret_cast<LONG volatile*>(&existing->DeviceUMDFlag),
                               ~static_cast<LONG>(UMD_BIT(umd)));
                existing->pUMDinfo[umd] = nullptr;
                if (info) HeapFree(GetProcessHeap(), 0, info);
                return nullptr;
            }
            s->changed.notify_all();
            return existing;
        }
    }

    const POS position = ListCreate(s->pMainShare, &s->pMainShare->DeviceList);
    if (position == VD_INVALID_POS) {
        if (info) HeapFree(GetProcessHeap(), 0, info);
        return nullptr;
    }
    auto* device = static_cast<tDevice*>(ListGetAt(s->pMainShare, &s->pMainShare->DeviceList, position));
    std::memset(device, 0, sizeof *device);
    device->DUID = s->nextDuid++;
    device->EventDUID = device->DUID;
    device->ReceiverDUID = VD_INVALID_HANDLE_VALUE;
    device->ParentDUID = 0;
    device->bActive = TRUE;
    device->BusType = busType;
    device->DevInst = devInst;
    device->DeviceType = deviceType;
    std::snprintf(device->szDeviceName, sizeof device->szDeviceName, "%s 0x%llX", TypeName(deviceType),
                  static_cast<unsigned long long>(device->DUID));
    device->DeviceUMDFlag = UMD_BIT(umd);
    device->pUMDinfo[umd] = info;
    AcquireRemoveLock(umd, lockId, device);

    HostDevice host;
    host.record = device;
    host.position = position;
    s->devices.emplace(device->DUID, std::move(host));
    s->changed.notify_all();
    return device;
}

tDevice* AcquireDevice(ULONG umd, ULONG lockId, ULONGLONG duid) {
    DeviceManager::State* s = CurrentHost();
    if (!s) return nullptr;
    std::lock_guard lock(s->mutex);
    HostDevice* host = FindHostDevice(*s, duid);
    if (!host) return nullptr;
    return AcquireRemoveLock(umd, lockId, host->record) ? host->record : nullptr;
}

BOOL RemoveDevice(ULONG lockId, ULONG umd, tDevice* device, ULONG) {
    DeviceManager::State* s = CurrentHost();
    if (!s || !device || umd == UMD_DEVICE_MGR || umd >= UMD_MAX_INDEX) return FALSE;
    {
        std::lock_guard lock(s->mutex);
        HostDevice* host = FindHostDevice(*s, device->DUID);
        if (!host || host->record != device || !(device->DeviceUMDFlag & UMD_BIT(umd))) return FALSE;
    }
    // Takes over the caller's hold and waits for the module's other holders.
    if (!RequestRemoval(umd, device, TRUE, lockId)) return FALSE;
    WithdrawDeviceEvents(*s, device, umd, true);
    DropPart(*s, device, umd);
    if (device->DeviceUMDFlag == 0) RemoveWholeRecord(*s, device, lockId);
    return TRUE;
}

void DiscardAllDevices(DeviceManager::State& s) {
    std::vector<tDevice*> records;
    {
        std::lock_guard lock(s.mutex);
        for (auto& [duid, host] : s.devices) records.push_back(host.record);
    }
    for (tDevice* device : records) {
        WithdrawDeviceEvents(s, device, ALL_UMDS, false);
        for (ULONG umd = 1; umd < UMD_MAX_INDEX; ++umd)
            if (device->DeviceUMDFlag & UMD_BIT(umd)) DropPart(s, device, umd);
        UnlinkDevice(s, device);
    }
}

}  // namespace teskpx::host
