// A scenario: the devices to plug into the simulated driver, then the steps to play
// through the host and the module, with expectations among them. Read from JSON
// (docs/scenarios.md); a scenario that cannot be read names its file, step and field.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "records.h"

namespace pointix {

struct DeviceEntry {
    std::string name;                 // how steps refer to it
    std::string kind;                 // a kind of the simulated driver's table
    std::string receiver;             // cordless mice: the receiver they are paired with
    std::optional<uint32_t> uniqueId;
    std::optional<uint32_t> model;    // overrides the kind's driver model number
    std::optional<std::string> path;
    std::optional<std::string> bus;   // "usb" or "ps2"
    bool plugged = true;              // plugged before the host starts
};

enum class Action {
    Plug, Unplug, Pair, Unpair, Press, Release, Click, Move, Wheel, Status, Battery, Channel, UniqueId,
    Session, Driver, DriverStatus, DriverFail, DriverHold, DriverRelease, DriverClear, ExpectHeld, Subscribe, Unsubscribe, Request, Enumerate, WaitEnumeration, Sleep,
    ExpectDevice, ExpectGone, ExpectEvent, ExpectNoEvent, ExpectRequest, ExpectUnknownModel, ExpectDeviceCount,
};

// Expected fields of a device record; only those given are compared.
struct DeviceFields {
    std::optional<uint32_t> type, model, modelId, deviceNumber, uniqueId, bus, displayControls, batteryStatus;
    std::optional<std::string> modelName, parent, receiver;
    std::vector<std::string> requests, events;  // each must be in the record's lists
};

struct Step {
    size_t index = 0;                 // from 1, as people count
    Action action = Action::Enumerate;
    std::string actionName;
    std::string device;               // a device name, "name:display" for its display record
    std::string label;                // "as": names a subscription or a request for later steps
    std::string target;               // the subscription or request an expectation looks at
    uint32_t button = 0;
    int dx = 0, dy = 0, delta = 0;
    uint32_t value = 0;               // status bits, battery reading, channel, unique id, param, count
    bool flag = false;                // session connected, driver present
    std::string kind;                 // pair: the mouse kind
    uint32_t event = 0;
    uint32_t param = 0;
    uint32_t flags = 0;
    uint32_t request = 0;
    uint32_t size = 0;                // record size; 0 takes the layout's or 4 + 4 words
    FieldValues fields;
    std::vector<uint64_t> words;
    bool quiet = false;               // a request that must send nothing to the driver; a driver
                                      // that comes back: announce its interface
    bool background = false;          // a request played on its own thread (it may be held)
    // Driver faults: `value` is the driver's request number (or kAnyDriverRequest).
    std::optional<uint32_t> function; // parameter function of a parameter request
    int32_t driverStatus = 0;         // the status the driver answers
    uint32_t error = 0;               // the Win32 error a failed call gives
    int times = -1;                   // how often the fault applies; -1 for ever
    std::optional<uint32_t> status;   // expected status
    std::optional<uint32_t> data;     // expected event value
    std::optional<std::string> text;  // expected decoded event value
    DeviceFields expect;
    uint32_t timeoutMs = 0;
};

struct Scenario {
    std::string file;                 // where it came from, for messages
    std::string name;
    std::string description;
    std::vector<DeviceEntry> devices;
    std::vector<Step> steps;
};

// A fault step's "request": "any" matches every driver request.
inline constexpr uint32_t kAnyDriverRequest = 0xFFFFFFFFu;

class ScenarioError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses and checks the whole scenario before anything runs; throws ScenarioError.
Scenario ParseScenario(const std::string& text, const std::string& file);
Scenario LoadScenario(const std::string& path);
// The built-in default, also in scenarios/default.json.
Scenario DefaultScenario();

// A device entry by name, or nullptr.
const DeviceEntry* FindDevice(const Scenario& scenario, const std::string& name);

}  // namespace pointix
