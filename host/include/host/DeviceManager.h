// The simulated device manager: loads user-mode device modules by name, serves their
// host table, owns the shared area with the device list, the hardware-event list and
// the model database, and carries the clients' subscriptions and device-control
// requests. One device manager runs per process at a time (the host table holds plain
// function pointers, so its services reach the running manager through one slot).
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/ModelDatabase.h"

struct _tDevMgrApi;

namespace teskpx::host {

// One module to load: its library name (as LoadLibraryA takes it) and its UMD slot.
struct ModuleEntry {
    std::string name = "TESKPX";
    uint32_t slot = 1;
};

struct HostOptions {
    std::vector<ModuleEntry> modules{ModuleEntry{}};
    // 0 makes this a client process, in which a module refuses to start.
    uint32_t processType = 1;
    // Model database: the given one, else the file, else the default file.
    std::optional<ModelDatabase> models;
    std::string modelDatabasePath;
    // Name of the shared area's file mapping on the simulated machine.
    std::string shareName = "Local\\TESKDevMgrMainShare";
    // Device records the shared area has room for.
    uint32_t maxDevices = 256;
    // Starts with the user session disconnected (bit 0x2 of ulSessionState).
    bool sessionDisconnected = false;
    // bKeepDevNodeNotification: closing the driver channel keeps the interface registration.
    bool keepDevNodeNotification = false;
    // The trace level kept in the shared area.
    uint32_t traceLevel = 0;
};

// A value posted on a hardware event, as a client receives it.
struct EventValue {
    uint64_t duid = 0;
    uint32_t eventType = 0;
    uint32_t data = 0;
};
using EventCallback = std::function<void(const EventValue&)>;

// What a client sees of a device record.
struct DeviceSnapshot {
    uint64_t duid = 0;
    uint64_t eventDuid = 0;
    uint64_t receiverDuid = 0;
    uint64_t parentDuid = 0;      // 0 when the record has no parent
    uint32_t deviceType = 0;
    uint32_t busType = 0;
    uint32_t devInst = 0;
    uint32_t umdFlags = 0;        // DeviceUMDFlag
    bool active = false;
    uint32_t modelId = 0;         // 0 when no model was set
    std::string modelName;
    // The owning module's numbers (its per-UMD record begins with model, number, id).
    uint32_t deviceModel = 0;
    uint32_t deviceNumber = 0;
    uint32_t uniqueId = 0;
    bool display = false;
    uint32_t settingsFlags = 0;
    uint32_t smartScroll = 0;
    uint32_t resChangeBtn = 0;    // display records: the display kind
    uint32_t displayControls = 0;
    uint32_t batteryStatus = 0;
    std::vector<uint32_t> requestCodes;  // declared by every serving module, without the end mark
    std::vector<uint32_t> eventCodes;
    uint32_t claimFlags = 0;

    // A record is in the list from its creation; the pass that makes it fills in its
    // model and parent and declares its capability lists last. True once it has.
    bool FilledIn() const { return !requestCodes.empty(); }
};

struct UnknownModel {
    uint32_t umd = 0;
    uint32_t model = 0;
    uint32_t count = 0;
};

struct SubscribeResult {
    uint32_t status = 0;      // VD_SUCCESS or the error the host or the module gave
    uint64_t handle = 0;      // 0 unless VD_SUCCESS
};

// Result of a device-control request: the status and the valid bytes of the record.
struct ControlResult {
    uint32_t status = 0;
    uint32_t returnedSize = 0;
    uint32_t umd = 0;         // the module that answered (0 when none did)
};

class DeviceManager {
public:
    explicit DeviceManager(HostOptions options = {});
    ~DeviceManager();
    DeviceManager(const DeviceManager&) = delete;
    DeviceManager& operator=(const DeviceManager&) = delete;

    // Creates the shared area, loads the modules and starts each on the window thread.
    // False with a message when anything fails, a module's refusal included; whatever
    // was started is stopped again.
    bool Start(std::string* error = nullptr);
    // Shuts every module down (PointixMainExit on the window thread, pumping until its
    // windows are gone), discards what is left and unloads the modules. Idempotent.
    void Stop();
    bool Running() const;

    // The host table handed to the modules (for tests that call services directly).
    _tDevMgrApi* Table();
    // Calls PointixControl of the module in `slot` on the calling thread.
    BOOL Control(uint32_t code, void* buffer = nullptr, uint32_t slot = 1);
    // Runs `work` on the window thread and waits for it (bounded); false on time-out.
    bool RunOnWindowThread(std::function<void()> work, DWORD timeoutMs = 10000);

    // Devices.
    std::vector<DeviceSnapshot> Devices() const;
    std::optional<DeviceSnapshot> Device(uint64_t duid) const;
    // A record that matches, once its pass has filled it in (DeviceSnapshot::FilledIn): a
    // pass queued by the driver's own device-change signal can still be making a record
    // when an earlier pass reports done.
    std::optional<DeviceSnapshot> WaitForDevice(const std::function<bool(const DeviceSnapshot&)>& match,
                                                DWORD timeoutMs) const;
    bool WaitDeviceGone(uint64_t duid, DWORD timeoutMs) const;

    // Enumeration passes reported done so far, and a bounded wait for more.
    uint64_t EnumerationCount() const;
    bool WaitEnumerationDone(uint64_t moreThan, DWORD timeoutMs) const;

    // User session.
    void SetSessionConnected(bool connected);
    bool SessionConnected() const;

    std::vector<UnknownModel> UnknownModels() const;
    // DevMgrNotifyDriverGone calls with a last argument of 0 (the driver's control device left).
    uint32_t DriverGoneCount() const;

    // Client subscriptions. Without a callback, values queue until taken.
    SubscribeResult Subscribe(uint64_t duid, uint32_t eventType, uint32_t param = 0, uint32_t flags = 0,
                              EventCallback callback = {});
    uint32_t Unsubscribe(uint64_t handle);
    std::vector<EventValue> TakeEvents(uint64_t handle);
    // Waits until the subscription has queued at least `count` values, then takes them.
    bool WaitEvents(uint64_t handle, size_t count, DWORD timeoutMs, std::vector<EventValue>* out);
    // True once the subscription's device went away (the subscription is then closed).
    bool SubscriptionClosed(uint64_t handle) const;

    // Device control. `record` is the client's request record (ulSize first); a record
    // shorter than the request's layout is refused with VD_INVALID_SIZE. duid 0 sends
    // a request that concerns no single device.
    ControlResult DeviceControl(uint64_t duid, uint32_t requestCode, std::vector<uint8_t>& record);

    // Asks every module with a part in the device to clean up after a client
    // (PointixDeviceCleanup with `flags`); false for an unknown device.
    bool DeviceCleanup(uint64_t duid, uint32_t flags);

    const ModelDatabase& Models() const;

    struct State;

private:
    std::unique_ptr<State> m_state;
};

// The record size of a request code's layout, or 0 when the host knows none.
uint32_t RequestRecordSize(uint32_t requestCode);

}  // namespace teskpx::host
