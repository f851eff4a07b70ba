// The device manager's inner state, shared by its source files.
#pragma once

#include <windows.h>

#include <TeskpxShared.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/DeviceManager.h"

namespace teskpx::host {

// Lock ids of the device manager's own call sites (device record entry VD_DEVICE_LOCK).
enum HostLockId : ULONG {
    LOCK_DevMgrCreateDevice = 1,
    LOCK_DevMgrAcquireDevice = 2,
    LOCK_DevMgrDeviceControl = 3,
    LOCK_DevMgrForEachDevice = 4,
    LOCK_DevMgrRegisterEvent = 5,
    LOCK_DevMgrSnapshot = 6,
};

// Nominal bounds of the host's waits (the machine's time scale shortens them in tests).
inline constexpr DWORD kListMutexTimeoutMs = 10000;
inline constexpr DWORD kWindowThreadTimeoutMs = 10000;
inline constexpr DWORD kWindowCloseTimeoutMs = 5000;
inline constexpr DWORD kLockPollMs = 100;
inline constexpr DWORD kLockPolls = 300;

// The eight exports of a module.
struct ModuleExports {
    PFN_POINTIX_MAIN_INIT MainInit = nullptr;
    PFN_POINTIX_MAIN_EXIT MainExit = nullptr;
    PFN_POINTIX_CONTROL Control = nullptr;
    PFN_POINTIX_DEVICE_CLEANUP DeviceCleanup = nullptr;
    PFN_POINTIX_EVALUATE_EVENT_COMPATIBILITY EvaluateEventCompatibility = nullptr;
    PFN_POINTIX_REGISTER_EVENT RegisterEvent = nullptr;
    PFN_POINTIX_UNREGISTER_EVENT UnregisterEvent = nullptr;
    PFN_POINTIX_DEVICE_CONTROL DeviceControl = nullptr;
};

struct LoadedModule {
    ModuleEntry entry;
    HMODULE library = nullptr;
    ModuleExports exports;
    bool started = false;
};

// A client's subscription: its queue or callback, and whether its device went away.
struct ClientSink {
    uint64_t handle = 0;
    uint64_t duid = 0;
    uint32_t eventType = 0;
    uint32_t button = 0;  // button subscriptions: the button asked for, 0 for all
    EventCallback callback;
    std::deque<EventValue> queue;
    uint64_t dropped = 0;  // values beyond the queue's bound
    bool closed = false;
};

// Host part of a software event: the record the modules read comes first.
struct HostSoftwareEvent {
    tSoftwareEvent record;
    uint64_t handle = 0;             // registration or subscription handle
    bool moduleRegistration = false; // a module's own registration (callback)
    uint32_t umd = 0;                // the registering module's slot
    ULONG_PTR pContext = 0;
    PFN_EVENT_CALLBACK pfnCallback = nullptr;
    std::shared_ptr<ClientSink> sink;  // client subscriptions
};

// One receiver of a posted value, as the software event named it when the set last changed.
struct DeliveryTarget {
    bool module = false;
    PFN_EVENT_CALLBACK callback = nullptr;
    ULONG_PTR context = 0;
    uint64_t handle = 0;
    std::shared_ptr<ClientSink> sink;
};
using DeliveryTargets = std::vector<DeliveryTarget>;

// A receiver list replaced by a change of the set, kept until no post can be reading it.
struct RetiredTargets {
    std::unique_ptr<const DeliveryTargets> targets;
    RetiredTargets* next = nullptr;
};

// Host part of a hardware event.
struct HostHardwareEvent {
    HostHardwareEvent() = default;
    HostHardwareEvent(const HostHardwareEvent&) = delete;
    HostHardwareEvent& operator=(const HostHardwareEvent&) = delete;
    ~HostHardwareEvent();

    tHardwareEvent record;
    tSWEventList swList{};
    bool moduleTold = false;        // the module has been asked to register it
    uint32_t umd = 0;               // the module that declared the event type (0: none)
    std::recursive_mutex delivery;  // keeps posts in order per event
    int deliveryDepth = 0;          // posts of this event on the stack of the thread in `delivery`
    std::vector<std::unique_ptr<HostSoftwareEvent>> events;  // the software events, in list order
    // The receivers of `events`, made anew whenever the set changes (under
    // hHWEventListMutex), so that a post reads them without that mutex, a lock or a
    // count. A replaced list goes to `retired`; the outermost post in `delivery` frees
    // the retired lists when it is done, since no other post can be reading them then.
    std::atomic<const DeliveryTargets*> targets{nullptr};
    std::atomic<RetiredTargets*> retired{nullptr};
};

struct HostDevice {
    tDevice* record = nullptr;
    POS position = VD_INVALID_POS;
    int modelIndex = -1;
    uint64_t parentDuid = 0;
    std::vector<uint32_t> requestCodes[UMD_MAX_INDEX];
    std::vector<uint32_t> eventCodes[UMD_MAX_INDEX];
    uint32_t claimFlags[UMD_MAX_INDEX] = {};
};

struct DeviceManager::State {
    HostOptions options;
    ModelDatabase models;
    std::vector<tModelIdent> modelTable;

    // Shared area and the host's blocks.
    HANDLE hMapping = nullptr;
    tMainShare* pMainShare = nullptr;
    tGlobal global{};
    tDevMgrMain main{};
    tDevMgrApi api{};
    HANDLE hDeviceListMutex = nullptr;
    HANDLE hHWEventListMutex = nullptr;
    HANDLE hInUseEvent = nullptr;

    std::vector<LoadedModule> modules;
    std::atomic<bool> running{false};
    std::atomic<bool> shuttingDown{false};

    // Window thread and its commands.
    HANDLE hWindowThread = nullptr;
    DWORD windowThreadId = 0;
    HANDLE hCommandEvent = nullptr;
    std::mutex commandMutex;
    std::deque<std::function<void()>> commands;
    std::atomic<bool> windowThreadExit{false};

    // Host-private index and data (leaf lock: never held while calling out).
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::map<uint64_t, HostDevice> devices;
    uint64_t nextDuid = 0x100;
    uint64_t nextEventHandle = 0x1000;
    uint64_t nextRegistration = 0x10000;
    std::map<uint64_t, std::shared_ptr<ClientSink>> sinks;
    std::map<uint64_t, HostHardwareEvent*> hwByHandle;
    std::vector<UnknownModel> unknownModels;
    uint64_t enumerations = 0;
    uint32_t driverGone = 0;

    // Hardware events (guarded by main.hHWEventListMutex).
    std::vector<std::unique_ptr<HostHardwareEvent>> hwEvents;
    // Discarded events that still had holders (guarded by mutex); freed once released.
    std::vector<std::unique_ptr<HostHardwareEvent>> retired;
};

// The running device manager's state; the host table's services reach it here.
DeviceManager::State* CurrentHost();
void SetCurrentHost(DeviceManager::State* state);

// Shared area.
bool CreateSharedArea(DeviceManager::State& s, std::string* error);
void DestroySharedArea(DeviceManager::State& s);

// Host table.
void FillHostTable(DeviceManager::State& s);

// Model table.
void BuildModelTable(DeviceManager::State& s);

// Modules and the window thread.
bool StartModules(DeviceManager::State& s, std::string* error);
void StopModules(DeviceManager::State& s);
bool RunOnWindow(DeviceManager::State& s, std::function<void()> work, DWORD timeoutMs);
LoadedModule* ModuleInSlot(DeviceManager::State& s, uint32_t slot);
// The module in the slot while it is started (null before its start and after its stop).
LoadedModule* StartedModuleInSlot(DeviceManager::State& s, uint32_t slot);

// Device records.
tDevice* CreateDevice(ULONG lockId, ULONG deviceType, ULONG umd, ULONG devInst, ULONG busType, ULONG infoSize);
tDevice* AcquireDevice(ULONG umd, ULONG lockId, ULONGLONG duid);
BOOL RemoveDevice(ULONG lockId, ULONG umd, tDevice* device, ULONG removalParam);
void DiscardAllDevices(DeviceManager::State& s);
HostDevice* FindHostDevice(DeviceManager::State& s, uint64_t duid);  // caller holds s.mutex

// Hardware events.
ULONG RegisterModuleEvent(tDevice* device, tEventRegistration* registration);
ULONG UnregisterModuleEvent(tDevice* device, ULONGLONG* handle);
void PostEvent(tDevice* device, tHardwareEvent* event, ULONG data);
tHardwareEvent* AcquireHardwareEvent(ULONGLONG hEvent);
// Withdraws the device's hardware events of `umd` (every module when umd is ALL_UMDS)
// and closes the clients' subscriptions on them.
void WithdrawDeviceEvents(DeviceManager::State& s, tDevice* device, uint32_t umd, bool callModules);
// Discards every hardware event left, telling no module (at shutdown).
void DiscardAllEvents(DeviceManager::State& s);
// Frees the discarded events; with `all`, also those whose holders never let go.
void FreeRetiredEvents(DeviceManager::State& s, bool all);
SubscribeResult SubscribeClient(DeviceManager::State& s, uint64_t duid, uint32_t eventType, uint32_t param,
                                uint32_t flags, EventCallback callback);
uint32_t UnsubscribeClient(DeviceManager::State& s, uint64_t handle);

// Device control.
ULONG DeviceControlRecord(DeviceManager::State& s, uint64_t duid, ULONG code, PVOID buffer, PULONG returned,
                          uint32_t* answeredBy);

// Configuration-manager entries of the host table.
void FillConfigManagerEntries(tDevMgrApi& api);

// Guards for the host's Win32 mutexes, bounded.
class RegionGuard {
public:
    explicit RegionGuard(HANDLE mutex);
    ~RegionGuard();
    RegionGuard(const RegionGuard&) = delete;
    RegionGuard& operator=(const RegionGuard&) = delete;
    bool Held() const { return m_held; }

private:
    HANDLE m_mutex;
    bool m_held;
};

}  // namespace teskpx::host
