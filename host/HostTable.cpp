// The host table handed to the modules: plain functions that reach the running device
// manager through one process-wide slot.
#include <ListMgr.h>
#include <SynchMgr.h>
#include <SynchUtil.h>

#include <algorithm>
#include <atomic>

#include "HostState.h"
#include "ModelTable.h"

namespace teskpx::host {

namespace {

// Supplies the functions modules call through the host's tDevMgrApi table. Modules pass no host
// pointer, so a function that needs the State fetches it through CurrentHost and answers FALSE,
// null, the fallback or an error code when there is none. Some entries hand straight on to the
// device, event and control functions declared in HostState.h; others work on the State's own
// index under s->mutex and notify `changed` where a waiter may care. FillHostTable ties them
// together and copies s.pMainShare, so that pointer must be set beforehand.
std::atomic<DeviceManager::State*> g_current{nullptr};

// Copies a capability list up to its end mark; a list without one is cut at the limit.
constexpr size_t kMaxListLength = 1024;
// The end mark is a parameter because function lists and event lists end with different marks. It
// is not stored: {5, 9, endMark} gives {5, 9}. The length test comes first, so at most 1024
// entries are read, and a null list gives an empty one.
std::vector<uint32_t> CopyCodeList(const ULONG* list, ULONG endMark) {
    std::vector<uint32_t> codes;
    if (!list) return codes;
    for (size_t i = 0; i < kMaxListLength && list[i] != endMark; ++i) codes.push_back(list[i]);
    return codes;
}

tDevice* WINAPI HostCreateDevice(ULONG lockId, ULONG deviceType, ULONG umd, ULONG devInst, ULONG, ULONG busType,
                                 ULONG infoSize) {
    return CreateDevice(lockId, deviceType, umd, devInst, busType, infoSize);
}

tDevice* WINAPI HostAcquireDevice(ULONG umd, ULONG lockId, ULONGLONG duid) { return AcquireDevice(umd, lockId, duid); }

tHardwareEvent* WINAPI HostAcquireHWEvent(ULONGLONG hEvent) { return AcquireHardwareEvent(hEvent); }

// The model is kept twice: modelIndex for the host's own lookups under s->mutex, and ModelId in
// the record for readers without that lock, hence the atomic store. Neither changes unless every
// check passes.
ULONG WINAPI HostSetDeviceModel(ULONG, tDevice* device, const tModelIdent* model) {
    DeviceManager::State* s = CurrentHost();
    if (!s || !device) return FALSE;
    std::lock_guard lock(s->mutex);
    HostDevice* host = FindHostDevice(*s, device->DUID);
    const int index = ModelIndexOf(s->modelTable, model);
    // Finding the DUID is not enough: the index must also point at this very record, so that a
    // different record carrying the same DUID cannot change the entry.
    if (!host || host->record != device || index < 0) return FALSE;
    host->modelIndex = index;
    std::atomic_ref<ULONG>(device->ModelId).store(s->modelTable[static_cast<size_t>(index)].ulModelId,
                                                  std::memory_order_relaxed);
    return TRUE;
}

// Both devices must already be in the host's index, so a parent has to be created before its
// children are linked to it. A device cannot be its own parent.
ULONG WINAPI HostSetDeviceParent(ULONG, tDevice* device, ULONGLONG parentDuid, ULONG) {
    DeviceManager::State* s = CurrentHost();
    if (!s || !device) return FALSE;
    std::lock_guard lock(s->mutex);
    HostDevice* host = FindHostDevice(*s, device->DUID);
    HostDevice* parent = FindHostDevice(*s, parentDuid);
    if (!host || host->record != device || !parent || parent == host) return FALSE;
    host->parentDuid = parentDuid;
    // Modules read these while walking the list, without the host's own mutex.
    std::atomic_ref<ULONGLONG>(device->ParentDUID).store(parentDuid, std::memory_order_relaxed);
    // Only a direct parent of receiver type is entered as the receiver. The stores are relaxed, so
    // a reader sees each DUID whole but may see one field updated before the other.
    if (parent->record->DeviceType == VD_DEVICETYPE_RECEIVER)
        std::atomic_ref<ULONGLONG>(device->ReceiverDUID).store(parentDuid, std::memory_order_relaxed);
    // The link was changed under s->mutex, so a thread that tests its condition under the same
    // mutex and then waits cannot miss it.
    s->changed.notify_all();
    return TRUE;
}

ULONG WINAPI HostSetDeviceFunctions(tDevice* device, ULONG claimFlags, ULONG umd, const ULONG* functions,
                                    const ULONG* events) {
    DeviceManager::State* s = CurrentHost();
    // The slot indexes arrays of UMD_MAX_INDEX elements below, so it must be checked before use;
    // the device manager's own slot takes no lists.
    if (!s || !device || umd == UMD_DEVICE_MGR || umd >= UMD_MAX_INDEX) return FALSE;
    std::lock_guard lock(s->mutex);
    HostDevice* host = FindHostDevice(*s, device->DUID);
    if (!host || host->record != device) return FALSE;
    // The lists are copied, so the module's arrays need not outlive the call. A second call
    // replaces the slot's earlier lists, and a null list empties them.
    host->requestCodes[umd] = CopyCodeList(functions, VD_LAST_FUNCTION);
    host->eventCodes[umd] = CopyCodeList(events, VD_EVENT_LAST_EVENT);
    host->claimFlags[umd] = claimFlags;
    return TRUE;
}

BOOL WINAPI HostRemoveDevice(ULONG lockId, ULONG umd, tDevice* device, ULONG removalParam) {
    return RemoveDevice(lockId, umd, device, removalParam);
}

// PostEvent returns nothing, so the success status says that the post was made, not that a
// receiver got the value.
ULONG WINAPI HostPostEvent(tDevice* device, tHardwareEvent* event, ULONG data, ULONG, ULONG_PTR) {
    PostEvent(device, event, data);
    return VD_SUCCESS;
}

ULONG WINAPI HostRegisterEvent(tDevice* device, tEventRegistration* registration, ULONG_PTR* out, ULONG,
                               ULONG_PTR) {
    const ULONG status = RegisterModuleEvent(device, registration);
    // The registration's handle is read only after success; on failure the caller gets 0 rather
    // than whatever the field held.
    if (out) *out = status == VD_SUCCESS ? static_cast<ULONG_PTR>(registration->hRegistration) : 0;
    return status;
}

ULONG WINAPI HostUnregisterEvent(tDevice* device, ULONGLONG* handle, ULONG_PTR* out, ULONG, ULONG_PTR) {
    const ULONG status = UnregisterModuleEvent(device, handle);
    if (out) *out = 0;
    return status;
}

ULONG WINAPI HostGetModelValue(tDevice* device, ULONG index, ULONG fallback) {
    DeviceManager::State* s = CurrentHost();
    if (!s || !device) return fallback;
    std::lock_guard lock(s->mutex);
    HostDevice* host = FindHostDevice(*s, device->DUID);
    if (!host || host->modelIndex < 0) return fallback;
    // modelIndex is a position in modelTable, yet it is used here on the database entries. The two
    // must therefore keep the same order and length.
    return s->models.Entries()[static_cast<size_t>(host->modelIndex)].Value(index, fallback);
}

// Visits the devices in list order (of one UMD when `umd` names one), pinned and with no
// host lock held, until the callback answers 0; returns that device, or NULL.
tDevice* WINAPI HostForEachDevice(PFN_DEVMGR_DEVICE_CALLBACK callback, ULONG argument, PVOID data, ULONG umd) {
    DeviceManager::State* s = CurrentHost();
    if (!s || !callback) return nullptr;
    // Devices are gathered under the list mutex and visited after it is released, so a callback
    // may take its time or call other host functions without blocking the list. The remove locks
    // keep the gathered records in place meanwhile.
    std::vector<tDevice*> pinned;
    {
        RegionGuard region(s->hDeviceListMutex);
        // Null is also the answer when the list mutex is not obtained; no callback has run then.
        if (!region.Held()) return nullptr;
        POS pos = ListGetFirstPosition(&s->pMainShare->DeviceList);
        while (auto* device = static_cast<tDevice*>(ListGetAtMoveNext(s->pMainShare, &s->pMainShare->DeviceList, &pos))) {
            // A umd of 0 or of UMD_MAX_INDEX and above means no filter. With umd 3, a device is
            // skipped unless its DeviceUMDFlag has UMD_BIT(3) set.
            if (umd >= 1 && umd < UMD_MAX_INDEX && !(device->DeviceUMDFlag & UMD_BIT(umd))) continue;
            // A device whose remove lock is refused is left out, so only devices that need a
            // release later are in the vector.
            if (AcquireRemoveLock(VD_DEVICE_LOCK, LOCK_DevMgrForEachDevice, device)) pinned.push_back(device);
        }
    }
    tDevice* found = nullptr;
    for (tDevice* device : pinned) {
        // The loop goes on after a match because the remaining pins must still be released. If the
        // second of three devices answers 0, the third is released without a callback. The
        // returned device is no longer pinned by this call.
        if (!found && callback(device, argument, data) == 0) found = device;
        ReleaseRemoveLock(VD_DEVICE_LOCK, LOCK_DevMgrForEachDevice, device);
    }
    return found;
}

ULONG WINAPI HostNotifyDriverGone(ULONG, ULONG, ULONG, ULONG, ULONG shutdown) {
    DeviceManager::State* s = CurrentHost();
    if (!s) return FALSE;
    // shuttingDown is atomic and set without the mutex. driverGone is a plain counter changed
    // under it, so two reports before a waiter runs still show as 2.
    if (shutdown) {
        s->shuttingDown = true;
    } else {
        std::lock_guard lock(s->mutex);
        ++s->driverGone;
        s->changed.notify_all();
    }
    return TRUE;
}

ULONG WINAPI HostDeviceControl(ULONGLONG duid, ULONG code, PVOID buffer) {
    DeviceManager::State* s = CurrentHost();
    if (!s) return VD_MAIN_PROCESS_ERROR;
    // The table entry has no place for the returned length, so it is received here and dropped.
    ULONG returned = 0;
    return DeviceControlRecord(*s, duid, code, buffer, &returned, nullptr);
}

const tModelIdent* WINAPI HostFindModel(tDevice* parent, PFN_MODEL_COMPARE compare, ULONG key, ULONG64 extra) {
    DeviceManager::State* s = CurrentHost();
    if (!s || !compare) return nullptr;
    // Stays 0 when there is no parent or the parent has no model yet. The lock covers only this
    // lookup: s->mutex is not recursive, and a compare callback that called back into the host
    // would deadlock on it.
    uint32_t parentModel = 0;
    if (parent) {
        std::lock_guard lock(s->mutex);
        HostDevice* host = FindHostDevice(*s, parent->DUID);
        if (host && host->modelIndex >= 0) parentModel = s->modelTable[static_cast<size_t>(host->modelIndex)].ulModelId;
    }
    // The table does not change while the host runs; the callback runs without a lock.
    const int index = FindModelIndex(s->modelTable, s->models, parentModel, compare, key, extra);
    // The result points into modelTable itself, not at a copy, so it stays good only while the
    // table is left unchanged.
    return index < 0 ? nullptr : &s->modelTable[static_cast<size_t>(index)];
}

ULONG WINAPI HostReportUnknownModel(ULONG umd, ULONG model, ULONG) {
    DeviceManager::State* s = CurrentHost();
    if (!s) return FALSE;
    std::lock_guard lock(s->mutex);
    // One entry is kept per pair of umd and model: the same pair reported three times gives a
    // single entry with count 3.
    auto it = std::find_if(s->unknownModels.begin(), s->unknownModels.end(),
                           [&](const UnknownModel& u) { return u.umd == umd && u.model == model; });
    if (it == s->unknownModels.end())
        s->unknownModels.push_back(UnknownModel{umd, model, 1});
    else
        ++it->count;
    s->changed.notify_all();
    return TRUE;
}

ULONG WINAPI HostEnumerationDone() {
    DeviceManager::State* s = CurrentHost();
    if (!s) return FALSE;
    std::lock_guard lock(s->mutex);
    ++s->enumerations;
    s->changed.notify_all();
    return TRUE;
}

}  // namespace

// The atomic makes the pointer's exchange whole but does not keep the State alive; the State must
// outlast every call that fetched it.
DeviceManager::State* CurrentHost() { return g_current.load(); }
void SetCurrentHost(DeviceManager::State* state) { g_current.store(state); }

void FillHostTable(DeviceManager::State& s) {
    tDevMgrApi& api = s.api;
    // Resetting first leaves no entry from an earlier run. FillConfigManagerEntries has to come
    // after it, or its entries would be wiped.
    api = tDevMgrApi{};
    api.pMainShare = s.pMainShare;
    api.pGbl = &s.global;
    api.pMain = &s.main;
    api.DevMgrCreateDevice = HostCreateDevice;
    api.DevMgrAcquireDevice = HostAcquireDevice;
    api.DevMgrAcquireHWEvent = HostAcquireHWEvent;
    api.DevMgrSetDeviceModel = HostSetDeviceModel;
    api.DevMgrSetDeviceParent = HostSetDeviceParent;
    api.DevMgrSetDeviceFunctions = HostSetDeviceFunctions;
    api.DevMgrRemoveDevice = HostRemoveDevice;
    api.DevMgrPostEvent = HostPostEvent;
    api.DevMgrRegisterEvent = HostRegisterEvent;
    api.DevMgrUnregisterEvent = HostUnregisterEvent;
    api.DevMgrGetModelValue = HostGetModelValue;
    api.DevMgrForEachDevice = HostForEachDevice;
    api.DevMgrNotifyDriverGone = HostNotifyDriverGone;
    api.DevMgrDeviceControl = HostDeviceControl;
    api.DevMgrFindModel = HostFindModel;
    api.DevMgrReportUnknownModel = HostReportUnknownModel;
    api.DevMgrEnumerationDone = HostEnumerationDone;
    FillConfigManagerEntries(api);
}

// Entering can fail, so callers must test Held() before touching what the mutex guards; the
// destructor leaves only a region that was entered.
RegionGuard::RegionGuard(HANDLE mutex) : m_mutex(mutex), m_held(CriticalRegionEnter(mutex, nullptr) != FALSE) {}
RegionGuard::~RegionGuard() {
    if (m_held) CriticalRegionLeave(m_mutex);
}

}  // namespace teskpx::host
