// Hardware events: one record per device and event type, the software events of the
// clients and of the modules' own registrations attached to it, the calls that tell
// the serving module when that set changes, and the delivery of posted values.
#include <SynchMgr.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <utility>

#include "HostState.h"

namespace teskpx::host {

namespace {

constexpr size_t kQueueBound = 100000;
const DeliveryTargets kNoTargets;

void FreeRetiredTargets(RetiredTargets* list) {
    while (list) {
        std::unique_ptr<RetiredTargets> done(list);
        list = list->next;
    }
}

// Relinks the software-event list the modules walk (pFirst, pNext, ulCount) and makes
// the receivers later posts deliver to (caller holds hHWEventListMutex).
void Relink(HostHardwareEvent& ev) {
    tSoftwareEvent* next = nullptr;
    for (auto it = ev.events.rbegin(); it != ev.events.rend(); ++it) {
        (*it)->record.pNext = next;
        next = &(*it)->record;
    }
    ev.swList.pFirst = next;
    ev.swList.ulCount = static_cast<ULONG>(ev.events.size());
    auto targets = std::make_unique<DeliveryTargets>();
    targets->reserve(ev.events.size());
    for (auto& sw : ev.events)
        targets->push_back(DeliveryTarget{sw->moduleRegistration, sw->pfnCallback, sw->pContext, sw->handle, sw->sink});
    const DeliveryTargets* old = ev.targets.exchange(targets.release(), std::memory_order_acq_rel);
    if (!old) return;
    // A post may be walking the old list (this very change may come from one of its
    // callbacks): it is freed once the outermost post is done.
    auto* retired = new RetiredTargets{std::unique_ptr<const DeliveryTargets>(old), nullptr};
    retired->next = ev.retired.load(std::memory_order_relaxed);
    while (!ev.retired.compare_exchange_weak(retired->next, retired, std::memory_order_release,
                                             std::memory_order_relaxed)) {
    }
    // No post running (none holds `delivery`, and this thread is in none of this event):
    // none walks a retired list, and a post that follows reads the new one. Tried only,
    // since a post's callback may be waiting for the list mutex this thread holds.
    std::unique_lock delivery(ev.delivery, std::try_to_lock);
    if (delivery.owns_lock() && ev.deliveryDepth == 0)
        FreeRetiredTargets(ev.retired.exchange(nullptr, std::memory_order_acquire));
}

// Relinks HWEventList from the host's vector (caller holds hHWEventListMutex).
void RelinkHardwareEvents(DeviceManager::State& s) {
    tHardwareEvent* next = nullptr;
    for (auto it = s.hwEvents.rbegin(); it != s.hwEvents.rend(); ++it) {
        (*it)->record.pNext = next;
        next = &(*it)->record;
    }
    s.main.HWEventList.pFirst = next;
    s.main.HWEventList.ulCount = static_cast<ULONG>(s.hwEvents.size());
}

HostHardwareEvent* FindEvent(DeviceManager::State& s, uint64_t duid, uint32_t type) {
    for (auto& ev : s.hwEvents)
        if (ev->record.DUID == duid && ev->record.EventType == type) return ev.get();
    return nullptr;
}

// The listed event with `handle` (caller holds hHWEventListMutex), or NULL once discarded.
HostHardwareEvent* FindEventByHandle(DeviceManager::State& s, ULONGLONG handle) {
    for (auto& ev : s.hwEvents)
        if (ev->record.hEvent == handle) return ev.get();
    return nullptr;
}

// The modules that declared `type` for the device, as UMD bits, and the first of them.
uint32_t DeclaringModules(DeviceManager::State& s, uint64_t duid, uint32_t type, uint32_t* first) {
    std::lock_guard lock(s.mutex);
    uint32_t bits = 0;
    *first = 0;
    if (HostDevice* host = FindHostDevice(s, duid)) {
        for (uint32_t umd = 1; umd < UMD_MAX_INDEX; ++umd) {
            const auto& codes = host->eventCodes[umd];
            if (std::find(codes.begin(), codes.end(), type) != codes.end()) {
                bits |= UMD_BIT(umd);
                if (!*first) *first = umd;
            }
        }
    }
    return bits;
}

LoadedModule* ServingModule(DeviceManager::State& s, const HostHardwareEvent& ev) {
    return ev.umd ? StartedModuleInSlot(s, ev.umd) : nullptr;
}

// Takes the event out of the list and the index (caller holds hHWEventListMutex); the
// caller frees it with FreeEvents once the list mutex is left.
std::unique_ptr<HostHardwareEvent> Unlink(DeviceManager::State& s, HostHardwareEvent* ev) {
    auto it = std::find_if(s.hwEvents.begin(), s.hwEvents.end(), [&](auto& p) { return p.get() == ev; });
    if (it == s.hwEvents.end()) return nullptr;
    std::unique_ptr<HostHardwareEvent> owned = std::move(*it);
    s.hwEvents.erase(it);
    RelinkHardwareEvents(s);
    {
        std::lock_guard lock(s.mutex);
        s.hwByHandle.erase(owned->record.hEvent);
    }
    InterlockedIncrement(&owned->record.RemoveLock.lRemoval);
    return owned;
}

void FreeEventRecords(HostHardwareEvent& ev) {
    for (PVOID& info : ev.record.pEventUMDinfo) {
        if (info) HeapFree(GetProcessHeap(), 0, info);
        info = nullptr;
    }
}

// Hands discarded events to the retired list: an event is freed, together with the
// per-module records the modules hung on it (from the process heap), once nobody holds
// it. A holder may be the very thread that discards it (a callback on a post), so
// nothing here waits.
void FreeEvents(DeviceManager::State& s, std::vector<std::unique_ptr<HostHardwareEvent>>& gone) {
    {
        std::lock_guard lock(s.mutex);
        for (auto& ev : gone) s.retired.push_back(std::move(ev));
    }
    gone.clear();
    FreeRetiredEvents(s, false);
}

// Keeps an event's memory while a call out may discard it (a module may drop its own
// registrations from inside a call); FreeRetiredEvents frees nothing that is pinned.
class EventPin {
public:
    explicit EventPin(HostHardwareEvent* ev) : m_ev(ev) { InterlockedIncrement(&m_ev->record.RemoveLock.lLock); }
    ~EventPin() { InterlockedDecrement(&m_ev->record.RemoveLock.lLock); }
    EventPin(const EventPin&) = delete;
    EventPin& operator=(const EventPin&) = delete;

private:
    HostHardwareEvent* m_ev;
};

// Pins the serving module's part of the device for one call into that module. A call
// that begins while the part is being removed is refused (false): the removal waits for
// the pins taken before it began, and only then frees the part.
class PartPin {
public:
    PartPin(tDevice* device, uint32_t umd)
        : m_device(device), m_umd(umd),
          m_held(AcquireRemoveLock(umd, LOCK_DevMgrRegisterEvent, device) != FALSE) {}
    ~PartPin() {
        if (m_held) ReleaseRemoveLock(m_umd, LOCK_DevMgrRegisterEvent, m_device);
    }
    PartPin(const PartPin&) = delete;
    PartPin& operator=(const PartPin&) = delete;
    bool Held() const { return m_held; }

private:
    tDevice* m_device;
    uint32_t m_umd;
    bool m_held;
};

// How a call into the serving module is made: pinning its part (client and module
// registrations), or under the removal of that very part, which guarantees it until the
// part is freed.
enum class PartGuard { Pin, Removal };

// After the set of software events changed: tells the serving module, and discards an
// event left without software events.
void SetChanged(DeviceManager::State& s, HostHardwareEvent* ev, tDevice* device, PartGuard guard,
                std::vector<std::unique_ptr<HostHardwareEvent>>& gone) {
    LoadedModule* module = device ? ServingModule(s, *ev) : nullptr;
    EventPin pin(ev);
    std::optional<PartPin> part;
    bool partGoing = false;
    if (module && guard == PartGuard::Pin) {
        part.emplace(device, ev->umd);
        partGoing = !part->Held();
        if (partGoing) module = nullptr;  // its part is being removed: not called now
    }
    if (!ev->events.empty()) {
        if (module && device) {
            module->exports.RegisterEvent(device, &ev->record, 0);
            ev->moduleTold = true;
        }
        return;
    }
    // An event the module knows stays until the removal of its part tells the module
    // (WithdrawDeviceEvents): the module may still point at it.
    if (partGoing && ev->moduleTold) return;
    if (module && device && ev->moduleTold) module->exports.UnregisterEvent(device, &ev->record, 0);
    if (auto owned = Unlink(s, ev)) gone.push_back(std::move(owned));
}

// Attaches a software event; the serving module is asked first, and a refusal leaves
// nothing behind. Caller pins the device.
ULONG Attach(DeviceManager::State& s, tDevice* device, std::unique_ptr<HostSoftwareEvent> sw) {
    const uint32_t type = sw->record.EventType;
    uint32_t first = 0;
    const uint32_t declared = DeclaringModules(s, device->DUID, type, &first);
    std::vector<std::unique_ptr<HostHardwareEvent>> gone;
    ULONG status = VD_SUCCESS;
    {
        RegionGuard region(s.hHWEventListMutex);
        if (!region.Held()) return VD_MUTEX_ERROR;
        HostHardwareEvent* ev = FindEvent(s, device->DUID, type);
        if (!ev) {
            auto created = std::make_unique<HostHardwareEvent>();
            created->record.DUID = device->DUID;
            created->record.EventType = type;
            created->record.EventUMDFlag = declared;
            created->record.pSWEventList = &created->swList;
            created->umd = first;
            {
                std::lock_guard lock(s.mutex);
                created->record.hEvent = s.nextEventHandle++;
                s.hwByHandle[created->record.hEvent] = created.get();
            }
            ev = created.get();
            s.hwEvents.push_back(std::move(created));
            RelinkHardwareEvents(s);
        }
        HostSoftwareEvent* added = sw.get();
        ev->events.push_back(std::move(sw));
        Relink(*ev);
        EventPin pin(ev);
        if (LoadedModule* module = ServingModule(s, *ev)) {
            PartPin part(device, ev->umd);
            if (part.Held()) {
                status = module->exports.RegisterEvent(device, &ev->record, 0);
                ev->moduleTold = true;
            } else {
                status = VD_DEVICE_REMOVAL;  // the serving module's part is being removed
            }
        }
        if (status != VD_SUCCESS) {
            ev->events.erase(std::find_if(ev->events.begin(), ev->events.end(),
                                          [&](auto& p) { return p.get() == added; }));
            Relink(*ev);
            SetChanged(s, ev, device, PartGuard::Pin, gone);
        }
    }
    FreeEvents(s, gone);
    return status;
}

// Finds and detaches the software event with `handle`; `device` pinned by the caller or NULL.
bool Detach(DeviceManager::State& s, uint64_t handle, tDevice* device, bool moduleRegistration) {
    std::vector<std::unique_ptr<HostHardwareEvent>> gone;
    bool found = false;
    {
        RegionGuard region(s.hHWEventListMutex);
        if (!region.Held()) return false;
        for (auto& evp : s.hwEvents) {
            HostHardwareEvent* ev = evp.get();
            auto it = std::find_if(ev->events.begin(), ev->events.end(), [&](auto& p) {
                return p->handle == handle && p->moduleRegistration == moduleRegistration;
            });
            if (it == ev->events.end()) continue;
            if (device && ev->record.DUID != device->DUID) break;
            ev->events.erase(it);
            Relink(*ev);
            SetChanged(s, ev, device, PartGuard::Pin, gone);
            found = true;
            break;
        }
    }
    FreeEvents(s, gone);
    return found;
}

tDevice* PinDevice(DeviceManager::State& s, uint64_t duid, ULONG lockId, ULONG* status) {
    std::lock_guard lock(s.mutex);
    HostDevice* host = FindHostDevice(s, duid);
    if (!host) {
        *status = VD_INVALID_DUID;
        return nullptr;
    }
    if (!AcquireRemoveLock(VD_DEVICE_LOCK, lockId, host->record)) {
        *status = VD_DEVICE_REMOVAL;
        return nullptr;
    }
    *status = VD_SUCCESS;
    return host->record;
}

uint32_t ButtonOf(uint32_t param) { return (param & 0xFFFFu) | ((param >> 8) & 0xFF0000u); }

}  // namespace

HostHardwareEvent::~HostHardwareEvent() {
    delete targets.load(std::memory_order_acquire);
    FreeRetiredTargets(retired.load(std::memory_order_acquire));
}

ULONG RegisterModuleEvent(tDevice* device, tEventRegistration* registration) {
    DeviceManager::State* s = CurrentHost();
    if (!s) return VD_MAIN_PROCESS_ERROR;
    if (!device || !registration) return VD_INVALID_POINTER;
    if (!registration->pfnCallback) return VD_INVALID_CALLBACK;
    if (s->shuttingDown) return VD_CLIENT_UNLOADED;
    if (registration->DUID != device->DUID) return VD_INVALID_DUID;
    {
        std::lock_guard lock(s->mutex);
        HostDevice* host = FindHostDevice(*s, device->DUID);
        if (!host || host->record != device) return VD_INVALID_DUID;
    }
    auto sw = std::make_unique<HostSoftwareEvent>();
    sw->record.EventType = registration->EventType;
    sw->record.ulEventFlags = 0;
    sw->moduleRegistration = true;
    sw->pContext = registration->pContext;
    sw->pfnCallback = registration->pfnCallback;
    for (uint32_t umd = 1; umd < UMD_MAX_INDEX; ++umd)
        if (device->DeviceUMDFlag & UMD_BIT(umd)) {
            sw->umd = umd;
            break;
        }
    {
        std::lock_guard lock(s->mutex);
        sw->handle = s->nextRegistration++;
    }
    const uint64_t handle = sw->handle;
    sw->record.HostHandle = handle;
    const ULONG status = Attach(*s, device, std::move(sw));
    if (status == VD_SUCCESS) registration->hRegistration = handle;
    return status;
}

ULONG UnregisterModuleEvent(tDevice* device, ULONGLONG* handle) {
    DeviceManager::State* s = CurrentHost();
    if (!s) return VD_MAIN_PROCESS_ERROR;
    if (!device || !handle) return VD_INVALID_POINTER;
    return Detach(*s, *handle, device, true) ? VD_SUCCESS : VD_INVALID_HANDLE;
}

tHardwareEvent* AcquireHardwareEvent(ULONGLONG hEvent) {
    DeviceManager::State* s = CurrentHost();
    if (!s) return nullptr;
    std::lock_guard lock(s->mutex);
    auto it = s->hwByHandle.find(hEvent);
    if (it == s->hwByHandle.end()) return nullptr;
    return AcquireRemoveLock(&it->second->record.RemoveLock) ? &it->second->record : nullptr;
}

void PostEvent(tDevice* device, tHardwareEvent* event, ULONG data) {
    DeviceManager::State* s = CurrentHost();
    if (!s || !event) return;
    HostHardwareEvent* ev = nullptr;
    {
        std::lock_guard lock(s->mutex);
        auto it = s->hwByHandle.find(event->hEvent);
        if (it == s->hwByHandle.end() || &it->second->record != event) return;
        if (!AcquireRemoveLock(&it->second->record.RemoveLock)) return;
        ev = it->second;
    }
    {
        // One delivery at a time per event, so that every receiver sees the posting order.
        std::lock_guard delivery(ev->delivery);
        ++ev->deliveryDepth;
        // The receivers as of the set's last change; a change made while this post runs
        // applies to the next one, and the list read here stays until the outermost
        // post in `delivery` is done.
        const DeliveryTargets* targets = ev->targets.load(std::memory_order_acquire);
        const uint64_t duid = device ? device->DUID : ev->record.DUID;
        const EventValue value{duid, ev->record.EventType, data};
        for (const DeliveryTarget& t : targets ? *targets : kNoTargets) {
            if (t.module) {
                tPostedEvent posted{t.handle, duid, data};
                if (t.callback) t.callback(t.context, &posted);
                continue;
            }
            if (!t.sink) continue;
            if (value.eventType == VD_EVENT_MOUSE_BUTTON && t.sink->button != 0 && (data & 0xFFFFu) != t.sink->button)
                continue;
            if (t.sink->callback) {
                t.sink->callback(value);
                continue;
            }
            std::lock_guard lock(s->mutex);
            if (t.sink->closed) continue;
            if (t.sink->queue.size() >= kQueueBound) {
                t.sink->queue.pop_front();
                ++t.sink->dropped;
            }
            t.sink->queue.push_back(value);
            s->changed.notify_all();
        }
        // No other post can be reading a retired list: posts of this event hold
        // `delivery`, and those nested in this one's callbacks have returned.
        if (--ev->deliveryDepth == 0 && ev->retired.load(std::memory_order_relaxed))
            FreeRetiredTargets(ev->retired.exchange(nullptr, std::memory_order_acquire));
    }
    // Read while still held: once released, the event may be freed.
    const bool discarded = std::atomic_ref<LONG>(ev->record.RemoveLock.lRemoval).load(std::memory_order_acquire) > 0;
    ReleaseRemoveLock(&ev->record.RemoveLock);
    if (discarded) FreeRetiredEvents(*s, false);
}

void DiscardAllEvents(DeviceManager::State& s) {
    std::vector<std::unique_ptr<HostHardwareEvent>> gone;
    {
        RegionGuard region(s.hHWEventListMutex);
        while (!s.hwEvents.empty())
            if (auto owned = Unlink(s, s.hwEvents.back().get())) gone.push_back(std::move(owned));
    }
    FreeEvents(s, gone);
}

void FreeRetiredEvents(DeviceManager::State& s, bool all) {
    std::vector<std::unique_ptr<HostHardwareEvent>> done;
    {
        std::lock_guard lock(s.mutex);
        for (auto it = s.retired.begin(); it != s.retired.end();) {
            // Holders change the count with interlocked operations, without the host's locks.
            if (all || InterlockedCompareExchange(&(*it)->record.RemoveLock.lLock, 0, 0) <= 0) {
                done.push_back(std::move(*it));
                it = s.retired.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& ev : done) FreeEventRecords(*ev);
}

void WithdrawDeviceEvents(DeviceManager::State& s, tDevice* device, uint32_t umd, bool callModules) {
    std::vector<std::unique_ptr<HostHardwareEvent>> gone;
    {
        RegionGuard region(s.hHWEventListMutex);
        // Without the list mutex the list cannot be walked; the record's removal still
        // closes the clients' subscriptions (UnlinkDevice).
        if (!region.Held()) return;
        // By handle, each found again after every call out: a module told of a change may
        // drop registrations of its own, which discards later events of this same device.
        std::vector<ULONGLONG> handles;
        for (auto& ev : s.hwEvents)
            if (ev->record.DUID == device->DUID) handles.push_back(ev->record.hEvent);
        for (ULONGLONG handle : handles) {
            HostHardwareEvent* ev = FindEventByHandle(s, handle);
            if (!ev) continue;
            const bool whole = umd == ALL_UMDS || ev->umd == umd;
            bool changed = false;
            for (auto it = ev->events.begin(); it != ev->events.end();) {
                HostSoftwareEvent& sw = **it;
                if (whole || (sw.moduleRegistration && sw.umd == umd)) {
                    if (sw.sink) {
                        std::lock_guard lock(s.mutex);
                        sw.sink->closed = true;
                        s.changed.notify_all();
                    }
                    it = ev->events.erase(it);
                    changed = true;
                } else {
                    ++it;
                }
            }
            // Also an event left empty while the part was going (SetChanged kept it).
            if (!changed && !ev->events.empty()) continue;
            Relink(*ev);
            if (!callModules) {
                if (ev->events.empty())
                    if (auto owned = Unlink(s, ev)) gone.push_back(std::move(owned));
                continue;
            }
            // The removal of `umd`'s part guarantees that part until it is freed; another
            // module serving the event is pinned like any call.
            SetChanged(s, ev, device, whole && umd != ALL_UMDS ? PartGuard::Removal : PartGuard::Pin, gone);
        }
    }
    FreeEvents(s, gone);
}

SubscribeResult SubscribeClient(DeviceManager::State& s, uint64_t duid, uint32_t eventType, uint32_t param,
                                uint32_t flags, EventCallback callback) {
    SubscribeResult result;
    if (!s.running || s.shuttingDown) {
        result.status = VD_CLIENT_UNLOADED;
        return result;
    }
    ULONG status = VD_SUCCESS;
    tDevice* device = PinDevice(s, duid, LOCK_DevMgrRegisterEvent, &status);
    if (!device) {
        result.status = status;
        return result;
    }
    uint32_t first = 0;
    if (!DeclaringModules(s, duid, eventType, &first)) {
        ReleaseRemoveLock(VD_DEVICE_LOCK, LOCK_DevMgrRegisterEvent, device);
        result.status = VD_INVALID_EVENT;
        return result;
    }
    auto sink = std::make_shared<ClientSink>();
    sink->duid = duid;
    sink->eventType = eventType;
    sink->button = eventType == VD_EVENT_MOUSE_BUTTON ? ButtonOf(param) : 0;
    sink->callback = std::move(callback);
    auto sw = std::make_unique<HostSoftwareEvent>();
    sw->record.EventType = eventType;
    sw->record.ulEventParam = param;
    sw->record.ulEventFlags = flags;
    sw->sink = sink;
    {
        std::lock_guard lock(s.mutex);
        sw->handle = s.nextRegistration++;
        sink->handle = sw->handle;
        // Known before the module is asked, so that values posted meanwhile are kept.
        s.sinks[sink->handle] = sink;
    }
    sw->record.HostHandle = sw->handle;
    status = Attach(s, device, std::move(sw));
    ReleaseRemoveLock(VD_DEVICE_LOCK, LOCK_DevMgrRegisterEvent, device);
    if (status != VD_SUCCESS) {
        std::lock_guard lock(s.mutex);
        s.sinks.erase(sink->handle);
        result.status = status;
        return result;
    }
    result.status = VD_SUCCESS;
    result.handle = sink->handle;
    return result;
}

uint32_t UnsubscribeClient(DeviceManager::State& s, uint64_t handle) {
    std::shared_ptr<ClientSink> sink;
    {
        std::lock_guard lock(s.mutex);
        auto it = s.sinks.find(handle);
        if (it == s.sinks.end()) return VD_INVALID_HANDLE;
        sink = it->second;
        s.sinks.erase(it);
    }
    if (sink->closed) return VD_SUCCESS;  // its device went away and took it along
    ULONG status = VD_SUCCESS;
    tDevice* device = PinDevice(s, sink->duid, LOCK_DevMgrRegisterEvent, &status);
    Detach(s, handle, device, false);
    if (device) ReleaseRemoveLock(VD_DEVICE_LOCK, LOCK_DevMgrRegisterEvent, device);
    return VD_SUCCESS;
}

}  // namespace teskpx::host
