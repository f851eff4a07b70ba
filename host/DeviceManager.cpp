// The device manager's public face: start and stop, the client API and snapshots.
#include <ListMgr.h>
#include <os/errors.h>
#include <SynchMgr.h>

#include <cstring>

#include "HostState.h"
#include "ModelTable.h"

namespace teskpx::host {

namespace {

// Each run of a device manager hands its modules an instance of its own: a window
// class that a module left registered under an earlier run's instance, whose window
// procedure lay in code unloaded since, is then never found again.
HINSTANCE NextInstance() {
    // The counter is shared by every manager in the process and is raised before use, so the first
    // run gets 0x7E010000 and the second 0x7E020000. A manager that is stopped and started again
    // gets a new value too.
    static std::atomic<uintptr_t> runs{0};
    return reinterpret_cast<HINSTANCE>(uintptr_t{0x7E000000} + (++runs) * uintptr_t{0x10000});
}

// Condition waits use the machine's clock: nominal milliseconds, as GetTickCount64 counts.
template <typename Pred>
bool WaitNominal(const DeviceManager::State& s, std::unique_lock<std::mutex>& lock, DWORD timeoutMs, Pred pred) {
    // The caller holds `lock`, and `pred` runs under it; only the wait itself lets it go. The
    // condition is tested before the clock, so a time-out of 0 still succeeds when the condition
    // already holds.
    const ULONGLONG start = GetTickCount64();
    while (!pred()) {
        const ULONGLONG elapsed = GetTickCount64() - start;
        if (elapsed >= timeoutMs) return false;
        // The machine's clock may run at another rate than real time, so the time-out cannot be
        // given to the wait. It sleeps at most about 2 real milliseconds, then the loop reads the
        // machine's clock again.
        s.changed.wait_for(lock, std::chrono::milliseconds(2));
    }
    return true;
}

// A field the module owns, read whole while the module may write it (host/README.md).
template <typename T>
T ModuleField(const T& field) {
    // The relaxed load keeps one field from being read half written but orders nothing between
    // fields: a snapshot may mix values from before and after a module's update. `atomic_ref`
    // needs a non-const object, hence the cast; nothing is written through it.
    return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}

// Callers hold `s.mutex`, which guards the host's entry for the device. The result is a copy, so
// it can be used after the lock is released and the record is gone.
DeviceSnapshot Snap(const DeviceManager::State& s, const HostDevice& host) {
    const tDevice& d = *host.record;
    DeviceSnapshot snap;
    snap.duid = d.DUID;
    snap.eventDuid = d.EventDUID;
    snap.receiverDuid = d.ReceiverDUID;
    snap.parentDuid = host.parentDuid;
    snap.deviceType = d.DeviceType;
    snap.busType = d.BusType;
    snap.devInst = ModuleField(d.DevInst);
    snap.umdFlags = ModuleField(d.DeviceUMDFlag);
    snap.active = ModuleField(d.bActive) != FALSE;
    // A negative index means no model entry is assigned; the snapshot's model id and name then
    // keep their defaults.
    if (host.modelIndex >= 0) {
        const ModelEntry& model = s.models.Entries()[static_cast<size_t>(host.modelIndex)];
        snap.modelId = model.modelId;
        snap.modelName = model.name;
    }
    // The owning module's per-device record starts with model, number and unique id,
    // and the mouse module's has the display mark next.
    for (uint32_t umd = 1; umd < UMD_MAX_INDEX; ++umd) {
        // The first slot that has both its flag and a record supplies these fields, and the loop
        // ends there. `bDisplay` is read for the mouse module's slot only, since another module's
        // record need not have that field.
        if (!(d.DeviceUMDFlag & UMD_BIT(umd)) || !d.pUMDinfo[umd]) continue;
        const auto* info = static_cast<const tPointixDeviceInfo*>(d.pUMDinfo[umd]);
        snap.deviceModel = ModuleField(info->ulDeviceModel);
        snap.deviceNumber = ModuleField(info->ulDeviceNumber);
        snap.uniqueId = ModuleField(info->ulDeviceUniqueId);
        snap.display = umd == UMD_POINTIX && ModuleField(info->bDisplay);
        break;
    }
    snap.settingsFlags = ModuleField(d.dwSettingsFlags);
    snap.smartScroll = ModuleField(d.ulSmartScroll);
    snap.resChangeBtn = ModuleField(d.ulResChangeBtn);
    snap.displayControls = ModuleField(d.ulDisplayControls);
    snap.batteryStatus = ModuleField(d.ulBatteryStatus);
    // Codes are joined in slot order without removing duplicates, so a code declared by two
    // modules is listed twice. The claim flags of all slots are merged into one word.
    for (uint32_t umd = 1; umd < UMD_MAX_INDEX; ++umd) {
        snap.requestCodes.insert(snap.requestCodes.end(), host.requestCodes[umd].begin(), host.requestCodes[umd].end());
        snap.eventCodes.insert(snap.eventCodes.end(), host.eventCodes[umd].begin(), host.eventCodes[umd].end());
        snap.claimFlags |= host.claimFlags[umd];
    }
    return snap;
}

}  // namespace

DeviceManager::DeviceManager(HostOptions options) : m_state(std::make_unique<State>()) {
    m_state->options = std::move(options);
}

DeviceManager::~DeviceManager() { Stop(); }

// Brings everything the modules may use into place before `StartModules`. A manager already
// running reports success and changes nothing; on failure the function returns false, with the
// reason in `error` where the caller passed one.
bool DeviceManager::Start(std::string* error) {
    State& s = *m_state;
    if (s.running) return true;
    // The current host and `g_pGbl` are process-wide, so a second manager would take them from the
    // first.
    if (CurrentHost()) {
        if (error) *error = "another device manager runs in this process";
        return false;
    }
    try {
        // Models handed over in the options win over a path, and a path wins over the default
        // database.
        if (s.options.models)
            s.models = *s.options.models;
        else
            s.models = s.options.modelDatabasePath.empty() ? ModelDatabase::LoadDefault()
                                                           : ModelDatabase::Load(s.options.modelDatabasePath);
    } catch (const ModelDatabaseError& e) {
        if (error) *error = e.what();
        return false;
    }
    // `s.main.pModelTable` will point into this vector's storage, so the vector must not be
    // resized or rebuilt while modules run.
    s.modelTable = BuildModelTable(s.models);
    if (!CreateSharedArea(s, error)) return false;
    s.pMainShare->dwDebugLevel = s.options.traceLevel;

    s.hDeviceListMutex = CreateMutexA(nullptr, FALSE, nullptr);
    s.hHWEventListMutex = CreateMutexA(nullptr, FALSE, nullptr);
    s.hInUseEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!s.hDeviceListMutex || !s.hHWEventListMutex || !s.hInUseEvent) {
        // The error text is taken before `Stop`, whose own calls may change the last error.
        if (error) *error = "cannot create the host's mutexes: " + os::ErrorText(GetLastError());
        // This manager is not yet the current host, so `Stop` skips the module part and only
        // closes the handles that were made and drops the shared area.
        Stop();
        return false;
    }
    // Both structures are built afresh, so nothing from an earlier run of the same manager carries
    // over.
    s.global = tGlobal{};
    s.global.ulProcessType = s.options.processType;
    s.global.HostProcessId = GetCurrentProcessId();
    s.global.hDeviceListMutex = s.hDeviceListMutex;
    s.main = tDevMgrMain{};
    s.main.HostSize = sizeof(tDevMgrMain);
    s.main.hInstance = NextInstance();
    s.main.ulSessionState = s.options.sessionDisconnected ? VD_SESSION_NOT_CONNECTED : 0;
    s.main.hInUseEvent = s.hInUseEvent;
    s.main.bKeepDevNodeNotification = s.options.keepDevNodeNotification ? TRUE : FALSE;
    s.main.HWEventList = tHWEventList{nullptr, 0};
    s.main.hHWEventListMutex = s.hHWEventListMutex;
    s.main.ulModelCount = static_cast<ULONG>(s.modelTable.size());
    s.main.pModelTable = s.modelTable.empty() ? nullptr : s.modelTable.data();
    FillHostTable(s);
    g_pGbl = &s.global;  // the remove locks' removal request reads the device-list mutex here
    s.shuttingDown = false;
    // The current host and `running` are set before the modules start, because a module may call
    // back into the host while starting, and `DeviceControlRecord` refuses requests when the host
    // is neither running nor shutting down.
    SetCurrentHost(&s);
    s.running = true;
    if (!StartModules(s, error)) {
        // By now this is the current host, so `Stop` also goes through `StopModules` for whatever
        // had started.
        Stop();
        return false;
    }
    return true;
}

// The order matters: modules stop while the host is still current and its mutexes and shared area
// exist, and only then are these taken away. The destructor calls this too, so it must cope with a
// manager that never started or has already stopped.
void DeviceManager::Stop() {
    State& s = *m_state;
    if (CurrentHost() == &s) {
        StopModules(s);
        {
            std::lock_guard lock(s.mutex);
            // Subscriptions are marked closed under the mutex that `SubscriptionClosed` takes; the
            // notification wakes waiters so that they test their conditions again.
            for (auto& [handle, sink] : s.sinks) sink->closed = true;
            s.running = false;
            s.changed.notify_all();
        }
        SetCurrentHost(nullptr);
        if (g_pGbl == &s.global) g_pGbl = nullptr;
    }
    for (HANDLE* h : {&s.hDeviceListMutex, &s.hHWEventListMutex, &s.hInUseEvent})
        if (*h) {
            CloseHandle(*h);
            *h = nullptr;
        }
    DestroySharedArea(s);
}

bool DeviceManager::Running() const { return m_state->running; }

_tDevMgrApi* DeviceManager::Table() { return &m_state->api; }

BOOL DeviceManager::Control(uint32_t code, void* buffer, uint32_t slot) {
    LoadedModule* module = StartedModuleInSlot(*m_state, slot);
    if (!module) return FALSE;
    return module->exports.Control(code, buffer, 0, 0);
}

bool DeviceManager::RunOnWindowThread(std::function<void()> work, DWORD timeoutMs) {
    return RunOnWindow(*m_state, std::move(work), timeoutMs);
}

std::vector<DeviceSnapshot> DeviceManager::Devices() const {
    State& s = *m_state;
    std::vector<DeviceSnapshot> result;
    // There is no shared area before a start, so the list is simply empty.
    if (!s.pMainShare) return result;
    // The device-list mutex is taken before the state mutex. Code that needs both must keep this
    // order, or two threads can each wait for the mutex the other holds.
    RegionGuard region(s.hDeviceListMutex);
    std::lock_guard lock(s.mutex);
    if (!region.Held()) {
        // The list cannot be walked without its mutex (a module held it beyond the
        // bound): the host's own index, in creation order, serves instead.
        for (auto& [duid, host] : s.devices) result.push_back(Snap(s, host));
        return result;
    }
    // In list order, as the modules see the records.
    POS pos = ListGetFirstPosition(&s.pMainShare->DeviceList);
    while (auto* d = static_cast<tDevice*>(ListGetAtMoveNext(s.pMainShare, &s.pMainShare->DeviceList, &pos)))
        if (HostDevice* host = FindHostDevice(s, d->DUID)) result.push_back(Snap(s, *host));
    return result;
}

std::optional<DeviceSnapshot> DeviceManager::Device(uint64_t duid) const {
    State& s = *m_state;
    // The host's index alone: a record stays linked while it is listed there.
    std::lock_guard lock(s.mutex);
    HostDevice* host = FindHostDevice(s, duid);
    if (!host) return std::nullopt;
    return Snap(s, *host);
}

std::optional<DeviceSnapshot> DeviceManager::WaitForDevice(const std::function<bool(const DeviceSnapshot&)>& match,
                                                           DWORD timeoutMs) const {
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        // `Devices` returns copies and has released its locks, so `match` runs with none held. The
        // list is examined at least once, even with a time-out of 0.
        for (const DeviceSnapshot& d : Devices())
            if (d.FilledIn() && match(d)) return d;
        if (GetTickCount64() - start >= timeoutMs) return std::nullopt;
        std::unique_lock lock(m_state->mutex);
        // A change between the look at the list and this wait gives no wake-up here; the short
        // wait bounds the delay.
        m_state->changed.wait_for(lock, std::chrono::milliseconds(2));
    }
}

bool DeviceManager::WaitDeviceGone(uint64_t duid, DWORD timeoutMs) const {
    std::unique_lock lock(m_state->mutex);
    // A duid that was never known counts as gone, so the wait succeeds at once.
    return WaitNominal(*m_state, lock, timeoutMs, [&] { return !FindHostDevice(*m_state, duid); });
}

uint64_t DeviceManager::EnumerationCount() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->enumerations;
}

// Read `EnumerationCount` before asking for a pass and give that value here: with 3 read
// beforehand, the wait ends when the count reaches 4, even if the pass finished before this call.
bool DeviceManager::WaitEnumerationDone(uint64_t moreThan, DWORD timeoutMs) const {
    std::unique_lock lock(m_state->mutex);
    return WaitNominal(*m_state, lock, timeoutMs, [&] { return m_state->enumerations > moreThan; });
}

// Only the session bit changes, in one atomic step, so other bits of the word survive. `Start`
// sets the word anew from the options, so a call made before it has no lasting effect.
void DeviceManager::SetSessionConnected(bool connected) {
    if (connected)
        InterlockedAnd(reinterpret_cast<LONG volatile*>(&m_state->main.ulSessionState),
                       ~static_cast<LONG>(VD_SESSION_NOT_CONNECTED));
    else
        InterlockedOr(reinterpret_cast<LONG volatile*>(&m_state->main.ulSessionState),
                      static_cast<LONG>(VD_SESSION_NOT_CONNECTED));
}

bool DeviceManager::SessionConnected() const { return !(m_state->main.ulSessionState & VD_SESSION_NOT_CONNECTED); }

std::vector<UnknownModel> DeviceManager::UnknownModels() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->unknownModels;
}

uint32_t DeviceManager::DriverGoneCount() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->driverGone;
}

SubscribeResult DeviceManager::Subscribe(uint64_t duid, uint32_t eventType, uint32_t param, uint32_t flags,
                                         EventCallback callback) {
    return SubscribeClient(*m_state, duid, eventType, param, flags, std::move(callback));
}

uint32_t DeviceManager::Unsubscribe(uint64_t handle) { return UnsubscribeClient(*m_state, handle); }

// An unknown handle and an empty queue both give an empty result; `SubscriptionClosed` helps to
// tell them apart.
std::vector<EventValue> DeviceManager::TakeEvents(uint64_t handle) {
    std::lock_guard lock(m_state->mutex);
    std::vector<EventValue> values;
    auto it = m_state->sinks.find(handle);
    if (it == m_state->sinks.end()) return values;
    values.assign(it->second->queue.begin(), it->second->queue.end());
    it->second->queue.clear();
    return values;
}

bool DeviceManager::WaitEvents(uint64_t handle, size_t count, DWORD timeoutMs, std::vector<EventValue>* out) {
    std::unique_lock lock(m_state->mutex);
    auto it = m_state->sinks.find(handle);
    if (it == m_state->sinks.end()) return false;
    // The wait releases the mutex, so the handle may leave the map meanwhile; this shared pointer
    // keeps the sink alive until the function returns.
    std::shared_ptr<ClientSink> sink = it->second;
    const bool enough = WaitNominal(*m_state, lock, timeoutMs, [&] { return sink->queue.size() >= count; });
    // The queue is handed over even after a time-out: waiting for 3 events when 2 came returns
    // false with those 2 in `out`. Without `out` the events stay queued.
    if (out) {
        out->assign(sink->queue.begin(), sink->queue.end());
        sink->queue.clear();
    }
    return enough;
}

bool DeviceManager::SubscriptionClosed(uint64_t handle) const {
    std::lock_guard lock(m_state->mutex);
    auto it = m_state->sinks.find(handle);
    return it == m_state->sinks.end() || it->second->closed;
}

ControlResult DeviceManager::DeviceControl(uint64_t duid, uint32_t requestCode, std::vector<uint8_t>& record) {
    ControlResult result;
    uint32_t need = RequestRecordSize(requestCode);
    if (need == 0) need = sizeof(ULONG);  // every record starts with its ulSize
    ULONG ulSize = 0;
    if (record.size() >= sizeof ulSize) std::memcpy(&ulSize, record.data(), sizeof ulSize);
    // The resolution buttons carry their flags when the client says the record has them.
    if ((requestCode == 0x0100001Fu || requestCode == 0x01000020u) && ulSize >= 16) need = 16;
    // The vector's real length decides, not the size the client wrote: a resolution-button record
    // that claims 16 bytes but holds 12 is refused here, before a module sees it. An empty vector
    // fails too, as `need` is never 0.
    if (record.size() < need) {
        result.status = VD_INVALID_SIZE;
        return result;
    }
    ULONG returned = 0;
    result.status = DeviceControlRecord(*m_state, duid, requestCode, record.data(), &returned, &result.umd);
    // A module's answer is capped at the record's length: 40 reported for a 24-byte record becomes
    // 24.
    result.returnedSize = std::min<ULONG>(returned, static_cast<ULONG>(record.size()));
    return result;
}

bool DeviceManager::DeviceCleanup(uint64_t duid, uint32_t flags) {
    State& s = *m_state;
    tDevice* device = nullptr;
    {
        std::lock_guard lock(s.mutex);
        HostDevice* host = FindHostDevice(s, duid);
        // The record is pinned while the mutex still protects the lookup, so it cannot go between
        // the two. The mutex is then released, because a module may call back into host functions
        // that take it.
        if (!host || !AcquireRemoveLock(VD_DEVICE_LOCK, LOCK_DevMgrDeviceControl, host->record)) return false;
        device = host->record;
    }
    for (uint32_t umd = 1; umd < UMD_MAX_INDEX; ++umd) {
        // The flags are read again for each slot, since a part may go while an earlier module is
        // being called.
        LoadedModule* module =
            (ModuleField(device->DeviceUMDFlag) & UMD_BIT(umd)) ? StartedModuleInSlot(s, umd) : nullptr;
        // Pinned like a device-control call: a part being removed is not called.
        if (!module || !AcquireRemoveLock(umd, LOCK_DevMgrDeviceControl, device)) continue;
        module->exports.DeviceCleanup(device, flags, 0);
        ReleaseRemoveLock(umd, LOCK_DevMgrDeviceControl, device);
    }
    // Released last, as the loop uses `device` throughout. The result is true even when no module
    // was called; false means that the device was unknown or its record refused the pin.
    ReleaseRemoveLock(VD_DEVICE_LOCK, LOCK_DevMgrDeviceControl, device);
    return true;
}

const ModelDatabase& DeviceManager::Models() const { return m_state->models; }

}  // namespace teskpx::host
