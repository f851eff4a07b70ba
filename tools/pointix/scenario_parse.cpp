// Reading a scenario: every field is checked before any step runs, and an error
// names the file, the step (or device) and the field.
#include <driver/DeviceKinds.h>
#include <host/InputError.h>
#include <host/JsonInput.h>
#include <nlohmann/json.hpp>
#include <windows.h>

#include <algorithm>
#include <climits>
#include <map>
#include <set>

#include "default_scenario.h"
#include "driver_names.h"
#include "names.h"
#include "scenario.h"
#include "steps.h"

namespace pointix {
namespace {

using nlohmann::json;
using teskpx::host::DescribeJson;

// Text from the scenario as it goes into a message: names and keys of any length are cut.
std::string Cut(const std::string& text, size_t most) {
    // The limit counts bytes before the dots are added, so a 60-byte name cut at 40 comes out 43
    // bytes long; text of exactly the limit stays whole.
    return text.size() <= most ? text : text.substr(0, most) + "...";
}

// Where in the scenario a value is, for messages.
struct Place {
    std::string file;
    std::string where;  // "step 3 (press)" or "device 2 (usb)"

    // Does not return, which the checks here rely on: after a failed test they go on to
    // dereference an optional or a pointer without an else branch. The field is cut at 80 bytes
    // and the explanation at 1000, so a huge value in the scenario cannot flood the message.
    [[noreturn]] void Fail(const std::string& field, const std::string& what) const {
        throw ScenarioError(teskpx::host::InputErrorText(file, where, Cut(field, 80), '\'', Cut(what, 1000)));
    }
};

// Reads a non-negative number from a JSON number or from text that ParseNumber understands. A
// negative or fractional number leaves value empty and fails as not a number. The limit is
// inclusive, and callers that narrow the result to 32 bits pass a limit that makes the cast
// lossless. The field must exist, so optional fields are tested with contains first.
uint64_t Number(const Place& at, const json& object, const std::string& field, uint64_t max) {
    const json& v = object.at(field);
    std::optional<uint64_t> value;
    if (v.is_number_unsigned()) value = v.get<uint64_t>();
    else if (v.is_number_integer() && v.get<int64_t>() >= 0) value = uint64_t(v.get<int64_t>());
    else if (v.is_string()) value = ParseNumber(v.get<std::string>());
    if (!value) at.Fail(field, "must be a number (decimal, or a string like \"0x85\"), not " + DescribeJson(v));
    if (*value > max) at.Fail(field, DescribeJson(v) + " is too large (at most " + std::to_string(max) + ")");
    return *value;
}

// Unlike Number it takes no strings, so "0x10" is refused here. Both bounds are inclusive, and the
// comparison is done in 64 bits before narrowing to int, so 300 against -128 to 127 is reported
// instead of being truncated.
int SignedNumber(const Place& at, const json& object, const std::string& field, int low, int high) {
    const json& v = object.at(field);
    if (!v.is_number_integer()) at.Fail(field, "must be a whole number, not " + DescribeJson(v));
    const int64_t value = v.get<int64_t>();
    if (value < low || value > high)
        at.Fail(field, std::to_string(value) + " is out of range " + std::to_string(low) + " to " + std::to_string(high));
    return int(value);
}

// The type test has to come first, because get on a value that is not a string throws a JSON
// exception without our file and step. Since empty text is refused, an empty string in a parsed
// entry or step can stand for a field that was not given.
std::string Text(const Place& at, const json& object, const std::string& field) {
    const json& v = object.at(field);
    if (!v.is_string() || v.get<std::string>().empty()) at.Fail(field, "must be a non-empty string, not " + DescribeJson(v));
    return v.get<std::string>();
}

// There is no conversion from other types: 0, 1 and "true" are all refused.
bool Flag(const Place& at, const json& object, const std::string& field) {
    const json& v = object.at(field);
    if (!v.is_boolean()) at.Fail(field, "must be true or false, not " + DescribeJson(v));
    return v.get<bool>();
}

// Every key must be one this place knows: a misspelt field is an error, not a default.
void OnlyKeys(const Place& at, const json& object, const std::vector<const char*>& allowed) {
    for (const auto& [key, value] : object.items()) {
        bool known = false;
        // The key is a std::string, so this compares characters and not the pointers held in the
        // list.
        for (const char* name : allowed) known = known || key == name;
        if (!known) at.Fail(key, "is not a field here" + DidYouMean(key, {allowed.begin(), allowed.end()}));
    }
}

// The names of a table, for messages.
std::string Joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
    return text;
}

// While devices are still being read this gives just the ones listed so far, so a suggestion for a
// receiver names a device that could really be used at that point.
std::vector<std::string> DeviceNames(const Scenario& s) {
    std::vector<std::string> names;
    for (const DeviceEntry& d : s.devices) names.push_back(d.name);
    return names;
}

// Text runs first, so even a numeric request code has to be written as a JSON string.
uint32_t RequestCode(const Place& at, const json& object, const char* field) {
    const std::string text = Text(at, object, field);
    auto request = RequestFromName(text);
    if (!request) at.Fail(field, "'" + Cut(text, 40) + "' is not a request name (VD_GET_MOUSE_SPEED, ...) or number" +
                                     DidYouMean(text, RequestNames()));
    return *request;
}

// For the statuses of the host's requests; the statuses a fault makes the driver answer are read
// through DriverValue with another table.
uint32_t StatusCode(const Place& at, const json& object, const char* field) {
    const std::string text = Text(at, object, field);
    auto status = StatusFromName(text);
    if (!status) at.Fail(field, "'" + Cut(text, 40) + "' is not a status name (VD_SUCCESS, ...) or number" +
                                    DidYouMean(text, StatusNames()));
    return *status;
}

// A driver name or number from one of the fault tables; numbers may be JSON numbers.
int64_t DriverValue(const Place& at, const json& object, const char* field, const std::vector<NamedValue>& table,
                    const char* what) {
    // A JSON number bypasses the table and comes back unchecked, negative ones included. The
    // result is 64 bits wide so that the caller can test the range that fits its field before
    // narrowing. The table must not be empty, because the error message quotes its first name.
    const json& v = object.at(field);
    if (v.is_number_integer()) return v.get<int64_t>();
    std::optional<int64_t> value;
    if (v.is_string()) value = FromNameOrNumber(table, v.get<std::string>());
    if (!value) {
        std::vector<std::string> names;
        for (const NamedValue& n : table) names.push_back(n.name);
        at.Fail(field, DescribeJson(v) + " is not " + what + " (a number or " + table.front().name + ", ...)" +
                           (v.is_string() ? DidYouMean(v.get<std::string>(), names) : std::string()));
    }
    return *value;
}

// Tests presence alone: a key whose value is null passes, and the reader of the field then refuses
// it by type.
void Require(const Place& at, const json& object, const char* field) {
    if (!object.contains(field)) at.Fail(field, "is missing");
}

// Built on the first call and returned by reference, so that find and end in StatusBits refer to
// the same map. The ten bits together make 0x3FF, the limit StatusBits sets for a plain number; a
// new bit needs that limit and the list in the error message changed too.
const std::map<std::string, uint32_t>& StatusBitNames() {
    static const std::map<std::string, uint32_t> bits{
        {"plugged", 0x001}, {"suspend", 0x002}, {"resume", 0x004}, {"wait-for-lock", 0x008},
        {"locked", 0x010},  {"close-for-lock", 0x020}, {"power-up", 0x040}, {"lock-request", 0x080},
        {"battery", 0x100}, {"channel", 0x200},
    };
    return bits;
}

// Takes either a list of names or one number. The list ["plugged", "battery"] gives 0x001 | 0x100
// = 0x101, an empty list gives 0, and a repeated name changes nothing because the bits are ORed.
uint32_t StatusBits(const Place& at, const json& step) {
    const json& v = step.at("bits");
    if (!v.is_array()) return uint32_t(Number(at, step, "bits", 0x3FF));
    uint32_t bits = 0;
    for (const json& name : v) {
        // An item that is not a string is mapped to end, so it takes the same error path as an
        // unknown name.
        auto it = name.is_string() ? StatusBitNames().find(name.get<std::string>()) : StatusBitNames().end();
        if (it == StatusBitNames().end())
            at.Fail("bits", DescribeJson(name) + " is not a status bit (plugged, suspend, resume, wait-for-lock, locked, "
                            "close-for-lock, power-up, lock-request, battery, channel)");
        bits |= it->second;
    }
    return bits;
}

// Splits at the first colon: "m1:display" gives the base "m1" and the rest ":display". Without a
// colon find returns npos, substr takes the whole text, and the equal sizes skip the second check.
// "m1:" is refused, as its rest is just ":".
void CheckDeviceRef(const Place& at, const Scenario& s, const std::string& field, const std::string& ref) {
    const std::string base = ref.substr(0, ref.find(':'));
    if (!FindDevice(s, base))
        at.Fail(field, "names no device of the scenario: '" + Cut(base, 40) + "'" + DidYouMean(base, DeviceNames(s)));
    if (base.size() != ref.size() && ref.substr(base.size()) != ":display")
        at.Fail(field, "'" + Cut(ref, 40) + "': the only part a device has is ':display'");
}

// Null means that the request has no layout or the layout has no such field; FieldValuesOf then
// reads the values as whole numbers. The pointer goes into the layout's own list of fields.
const RecordField* FieldOf(uint32_t request, const std::string& name) {
    if (const RecordLayout* layout = LayoutOf(request))
        for (const RecordField& f : layout->fields)
            if (f.name == name) return &f;
    return nullptr;
}

// The values of one field, one or a list: whole numbers, or any number for a float field.
std::vector<uint64_t> FieldValuesOf(const Place& at, const std::string& where, const json& value, const RecordField* field) {
    // A single value is wrapped into a one-element list so that both forms share the loop; an
    // empty list gives no values.
    std::vector<uint64_t> out;
    for (const json& v : value.is_array() ? value : json::array({value})) {
        if (field && field->real) {
            if (!v.is_number()) at.Fail(where, "must be a number, not " + DescribeJson(v));
            // Float fields travel as their bit pattern in the same 64-bit slots as whole numbers,
            // so whoever uses these values must know from the layout which kind it holds.
            out.push_back(FloatBits(v.get<double>()));
            continue;
        }
        // Number looks its value up by key, so the bare list item is put into a small object
        // first. The limit is the full 64 bits, as the width of the field is not considered here.
        json wrapper;
        wrapper["v"] = v;
        out.push_back(Number(at, wrapper, "v", UINT64_MAX));
    }
    return out;
}

// Names are checked against the layout of the request before their values are read, so the request
// code must be known by now. A request without a layout accepts an empty object at most, and the
// message points to "words" for anything more.
FieldValues RecordFields(const Place& at, const json& step, uint32_t request) {
    FieldValues fields;
    const json& object = step.at("fields");
    if (!object.is_object()) at.Fail("fields", "must be an object of field names and values");
    const RecordLayout* layout = LayoutOf(request);
    for (const auto& [name, value] : object.items()) {
        bool known = false;
        if (layout)
            for (const RecordField& f : layout->fields) known = known || f.name == name;
        if (!known) {
            std::string names;
            if (layout)
                for (const RecordField& f : layout->fields) names += (names.empty() ? "" : ", ") + f.name;
            at.Fail("fields." + name, layout ? "is not a field of " + RequestName(request) + " (" + names + ")"
                                             : RequestName(request) + " has no named fields here: use \"words\"");
        }
        fields[name] = FieldValuesOf(at, "fields." + name, value, FieldOf(request, name));
    }
    return fields;
}

// Fills in just the keys that are present; the optionals left empty are what marks a field as not
// compared.
DeviceFields ExpectedFields(const Place& at, const Scenario& s, const json& step) {
    DeviceFields f;
    const json& object = step.at("fields");
    if (!object.is_object()) at.Fail("fields", "must be an object");
    Place inner{at.file, at.where};
    OnlyKeys(inner, object, {"type", "model", "modelId", "modelName", "deviceNumber", "uniqueId", "bus", "parent",
                             "receiver", "displayControls", "batteryStatus", "requests", "events"});
    // The limit is the largest 32-bit value, so the cast cannot lose bits.
    auto number = [&](const char* key, std::optional<uint32_t>& out) {
        if (object.contains(key)) out = uint32_t(Number(at, object, key, 0xFFFFFFFFu));
    };
    if (object.contains("type")) {
        // A value of the wrong JSON type becomes nullopt and so gets the same message as an
        // unknown name; calling get on it directly would throw a JSON exception instead.
        auto type = object["type"].is_string() ? DeviceTypeFromName(object["type"].get<std::string>()) : std::nullopt;
        if (!type) at.Fail("fields.type", "must be mouse, receiver, display, keyboard, audio or global");
        f.type = type;
    }
    if (object.contains("bus")) {
        auto bus = object["bus"].is_string() ? BusFromName(object["bus"].get<std::string>()) : std::nullopt;
        if (!bus) at.Fail("fields.bus", "must be usb or ps2");
        f.bus = bus;
    }
    number("model", f.model);
    number("modelId", f.modelId);
    number("deviceNumber", f.deviceNumber);
    number("uniqueId", f.uniqueId);
    number("displayControls", f.displayControls);
    number("batteryStatus", f.batteryStatus);
    if (object.contains("modelName")) f.modelName = Text(at, object, "modelName");
    for (const char* key : {"parent", "receiver"}) {
        if (!object.contains(key)) continue;
        std::string ref = Text(at, object, key);
        // Steps are read after all devices, so a parent or receiver may be any device of the
        // scenario, and the ":display" form is accepted as well.
        CheckDeviceRef(at, s, std::string("fields.") + key, ref);
        (std::string(key) == "parent" ? f.parent : f.receiver) = ref;
    }
    // One reader for both lists: the flag chooses the table a name is checked against. The name is
    // kept as written and the code it resolves to is dropped.
    auto names = [&](const char* key, std::vector<std::string>& out, bool requests) {
        if (!object.contains(key)) return;
        if (!object[key].is_array()) at.Fail(std::string("fields.") + key, "must be a list of names");
        for (const json& v : object[key]) {
            if (!v.is_string() || !(requests ? RequestFromName(v.get<std::string>()) : EventFromName(v.get<std::string>())))
                at.Fail(std::string("fields.") + key, DescribeJson(v) + (requests ? " is not a request" : " is not an event"));
            out.push_back(v.get<std::string>());
        }
    };
    names("requests", f.requests, true);
    names("events", f.events, false);
    return f;
}

// Checks one entry and appends it at the very end, so every FindDevice call in here sees just the
// devices listed earlier. That is why a receiver must come before its mouse and why an entry
// cannot name itself.
void ParseDevice(Scenario& s, const json& d, size_t index) {
    Place at{s.file, "device " + std::to_string(index)};
    if (!d.is_object()) at.Fail("", "must be an object");
    // The name is added to the place before it is checked, so that the errors below can show it,
    // including one about the name itself.
    if (d.contains("name") && d["name"].is_string()) at.where += " (" + Cut(d["name"].get<std::string>(), 40) + ")";
    OnlyKeys(at, d, {"name", "kind", "receiver", "uniqueId", "model", "path", "bus", "plugged"});
    Require(at, d, "name");
    Require(at, d, "kind");
    DeviceEntry entry;
    entry.name = Text(at, d, "name");
    // CheckDeviceRef splits references at the first colon, so a device with a colon in its name
    // could not be referred to.
    if (entry.name.find(':') != std::string::npos) at.Fail("name", "must not contain ':'");
    if (FindDevice(s, entry.name)) at.Fail("name", "'" + Cut(entry.name, 40) + "' is already taken by another device");
    entry.kind = Text(at, d, "kind");
    const driver::DeviceKind* kind = nullptr;
    for (const driver::DeviceKind& k : driver::Kinds())
        if (k.name == entry.kind) kind = &k;
    if (!kind) {
        std::vector<std::string> kinds;
        for (const driver::DeviceKind& k : driver::Kinds()) kinds.push_back(k.name);
        at.Fail("kind", "'" + Cut(entry.kind, 40) + "' is not a device kind" + DidYouMean(entry.kind, kinds) + " (" +
                            Joined(kinds) + ")");
    }
    const bool cordless = kind->role == driver::Role::CordlessMouse;
    if (cordless) {
        Require(at, d, "receiver");
        entry.receiver = Text(at, d, "receiver");
        // The pointer goes into s.devices and would dangle after the push_back at the end; it is
        // used before that.
        const DeviceEntry* receiver = FindDevice(s, entry.receiver);
        if (!receiver)
            at.Fail("receiver", "'" + Cut(entry.receiver, 40) + "' is not a device listed before this one" +
                                    DidYouMean(entry.receiver, DeviceNames(s)));
        // The receiver's kind was looked up in the table when its own entry was read, so it is
        // known to exist here.
        if (driver::Kind(receiver->kind).role != driver::Role::Receiver)
            at.Fail("receiver", "'" + Cut(entry.receiver, 40) + "' is not a receiver");
        // A receiver takes one mouse, whether or not that mouse is plugged at the start. Entries
        // that are not cordless have an empty receiver and cannot match, since the name read above
        // is not empty.
        for (const DeviceEntry& other : s.devices)
            if (other.receiver == entry.receiver)
                at.Fail("receiver", "'" + Cut(entry.receiver, 40) + "' already has a mouse paired (" + other.name + ")");
        for (const char* key : {"model", "path", "bus"})
            if (d.contains(key)) at.Fail(key, "a paired mouse takes only its kind, receiver, uniqueId and plugged");
    } else if (d.contains("receiver")) {
        at.Fail("receiver", "only cordless mice are paired with a receiver");
    }
    if (d.contains("uniqueId")) entry.uniqueId = uint32_t(Number(at, d, "uniqueId", 0xFFFFFFFFu));
    if (d.contains("model")) entry.model = uint32_t(Number(at, d, "model", 0xFFFFFFFFu));
    if (d.contains("path")) entry.path = Text(at, d, "path");
    if (d.contains("bus")) {
        entry.bus = Text(at, d, "bus");
        if (!BusFromName(*entry.bus)) at.Fail("bus", "must be usb or ps2");
    }
    if (d.contains("plugged")) entry.plugged = Flag(at, d, "plugged");
    // Has to follow the reading of "plugged". As plugged defaults to true, a mouse whose receiver
    // says "plugged": false must say so too, or it is refused here. The receiver was found above,
    // so the lookup cannot give nullptr.
    if (cordless && entry.plugged && !FindDevice(s, entry.receiver)->plugged)
        at.Fail("plugged", "its receiver is not plugged at the start");
    s.devices.push_back(entry);
}

// Checks the reference as a whole first, then refuses the ":display" form for steps that act on
// the device itself. After a call with displayAllowed false, step.device is a plain name that
// FindDevice finds.
void NeedDevice(const Place& at, const Scenario& s, const json& j, Step& step, bool displayAllowed) {
    Require(at, j, "device");
    step.device = Text(at, j, "device");
    CheckDeviceRef(at, s, "device", step.device);
    if (!displayAllowed && step.device.find(':') != std::string::npos)
        at.Fail("device", "a display record cannot do this; name its mouse");
}

// Reads one step against what came before it: s holds all devices but just the earlier steps, and
// the two sets hold the labels those steps gave. References therefore point backwards. Labels are
// not removed by an unsubscribe step, so they cannot be reused, and a later expectation may still
// name an ended subscription.
Step ParseStep(const Scenario& s, const json& j, size_t index, std::set<std::string>& subscriptions,
               std::set<std::string>& requests) {
    Place at{s.file, "step " + std::to_string(index)};
    if (!j.is_object()) at.Fail("", "must be an object");
    Require(at, j, "do");
    Step step;
    step.index = index;
    step.actionName = Text(at, j, "do");
    at.where += " (" + Cut(step.actionName, 40) + ")";
    const StepKind* kind = FindStepKind(step.actionName);
    if (!kind) {
        std::vector<std::string> names;
        for (const StepKind& k : StepKinds()) names.push_back(k.name);
        at.Fail("do", "'" + Cut(step.actionName, 40) + "' is not a step" + DidYouMean(step.actionName, names) +
                          " (pointix list steps shows them)");
    }
    step.action = kind->action;
    // The allowed keys are "do" plus those the step's table entry lists. The cases below read
    // required fields without testing for them, so a field that a case reads unconditionally must
    // be in the required list of its kind.
    std::vector<const char*> keys{"do"};
    keys.insert(keys.end(), kind->required.begin(), kind->required.end());
    keys.insert(keys.end(), kind->optional.begin(), kind->optional.end());
    OnlyKeys(at, j, keys);
    for (const char* field : kind->required) Require(at, j, field);
    auto timeout = [&] {
        // At most ten minutes. Without the key timeoutMs stays 0, so an explicit 0 cannot be told
        // from a missing one.
        if (j.contains("timeoutMs")) step.timeoutMs = uint32_t(Number(at, j, "timeoutMs", 600000));
    };
    auto driverDevice = [&] {
        NeedDevice(at, s, j, step, false);
    };
    switch (step.action) {
    case Action::Plug:
    case Action::Unplug:
    case Action::Unpair:
        driverDevice();
        break;
    case Action::Pair:
        driverDevice();
        // Text refuses an empty receiver and ParseDevice refuses one on other kinds, so a filled
        // receiver identifies a cordless mouse.
        if (FindDevice(s, step.device)->receiver.empty()) at.Fail("device", "must name a cordless mouse of the scenario");
        break;
    case Action::Press:
    case Action::Release:
    case Action::Click:
        driverDevice();
        // The limit of 16 covers the upper end; Number has no lower limit, so 0 needs its own
        // test.
        step.button = uint32_t(Number(at, j, "button", 16));
        if (step.button == 0) at.Fail("button", "buttons are numbered 1 to 16");
        break;
    case Action::Move:
        driverDevice();
        // Movements have the range of a signed 8-bit value, so a longer move takes several steps.
        step.dx = SignedNumber(at, j, "dx", -128, 127);
        step.dy = SignedNumber(at, j, "dy", -128, 127);
        break;
    case Action::Wheel:
        driverDevice();
        step.delta = SignedNumber(at, j, "delta", -128, 127);
        break;
    case Action::Status:
        driverDevice();
        step.value = StatusBits(at, j);
        break;
    case Action::Battery:
    case Action::Channel:
    case Action::UniqueId:
        driverDevice();
        step.value = uint32_t(Number(at, j, "value", 0xFFFFFFFFu));
        break;
    case Action::Session:
        step.flag = Flag(at, j, "connected");
        break;
    case Action::Driver:
        step.flag = Flag(at, j, "present");
        if (j.contains("announce")) step.quiet = Flag(at, j, "announce");
        // Needs "present" to be read already. An explicit "announce": false passes with a driver
        // that goes away.
        if (step.quiet && !step.flag) at.Fail("announce", "only a driver that comes back announces itself");
        break;
    case Action::DriverStatus:
    case Action::DriverFail:
    case Action::DriverHold:
    case Action::DriverRelease:
    case Action::ExpectHeld: {
        // Holding, releasing and expecting a held request need one particular request, so there
        // "any" gets no special treatment and is looked up like any other name.
        const bool anyAllowed = step.action == Action::DriverStatus || step.action == Action::DriverFail;
        // The const operator[] does not check for a missing key, so this depends on "request"
        // having been required above.
        if (anyAllowed && j["request"] == "any") {
            step.value = kAnyDriverRequest;
        } else {
            const int64_t request = DriverValue(at, j, "request", DriverRequestNames(), "a driver request");
            // The upper bound also keeps a written number from equalling kAnyDriverRequest, which
            // is 0xFFFFFFFF.
            if (request < 0 || request > 0xFFFFF) at.Fail("request", std::to_string(request) + " is not a driver request number");
            step.value = uint32_t(request);
        }
        // From here on the five fault actions share their reading. Which of these keys a step may
        // carry was settled by OnlyKeys, so the tests for presence are enough.
        if (j.contains("function")) step.function = uint32_t(Number(at, j, "function", 0xFFFFFFFFu));
        if (j.contains("status")) {
            const int64_t status = DriverValue(at, j, "status", DriverStatusNames(), "a driver status");
            // The status is signed: -1 is accepted, while the same bits written as 4294967295 are
            // refused.
            if (status < INT32_MIN || status > INT32_MAX) at.Fail("status", std::to_string(status) + " does not fit in 32 bits");
            step.driverStatus = int32_t(status);
        }
        // The error used when the step names none. A given error must be at least 1, because 0
        // means success in Win32.
        step.error = ERROR_GEN_FAILURE;
        if (j.contains("error")) {
            const int64_t error = DriverValue(at, j, "error", Win32ErrorNames(), "a Win32 error");
            if (error <= 0 || error > 0xFFFF) at.Fail("error", std::to_string(error) + " is not a Win32 error (1 to 65535)");
            step.error = uint32_t(error);
        }
        // A given count cannot be negative, so leaving the key out is the way to get the -1 that
        // stands for ever.
        if (j.contains("times")) step.times = int(Number(at, j, "times", 1000000));
        // The bound has no member of its own and is kept in timeoutMs; likewise "count" below is
        // kept in size.
        if (j.contains("boundMs")) step.timeoutMs = uint32_t(Number(at, j, "boundMs", 600000));
        if (j.contains("count")) step.size = uint32_t(Number(at, j, "count", 1000));
        if (step.action == Action::ExpectHeld) {
            // A missing count and a count of 0 both become 1, so the expectation asks for at least
            // one held request.
            step.size = std::max<uint32_t>(step.size, 1);
            timeout();
        }
        break;
    }
    case Action::DriverClear:
        break;
    case Action::Subscribe: {
        NeedDevice(at, s, j, step, true);
        const std::string eventName = Text(at, j, "event");
        auto event = EventFromName(eventName);
        if (!event)
            at.Fail("event", "'" + Cut(eventName, 40) + "' is not an event" + DidYouMean(eventName, EventNames()) + " (" +
                                 Joined(ShortEventNames()) + " or a VD_EVENT_ name)");
        step.event = *event;
        if (j.contains("param")) step.param = uint32_t(Number(at, j, "param", 0xFFFFFFFFu));
        if (j.contains("flags")) step.flags = uint32_t(Number(at, j, "flags", 0xFFFFFFFFu));
        if (j.contains("status")) step.status = StatusCode(at, j, "status");
        step.label = Text(at, j, "as");
        // Insert reports false when the label is already in the set, so the test and the
        // registration are one step. Requests have their own set, so a request may carry the same
        // label as a subscription.
        if (!subscriptions.insert(step.label).second) at.Fail("as", "'" + Cut(step.label, 40) + "' is already a subscription");
        break;
    }
    case Action::Unsubscribe:
        step.target = Text(at, j, "subscription");
        if (!subscriptions.count(step.target))
            at.Fail("subscription", "no earlier step subscribed '" + Cut(step.target, 40) + "'" +
                                        DidYouMean(step.target, {subscriptions.begin(), subscriptions.end()}));
        break;
    case Action::Request: {
        // The device is optional for a request; without one step.device stays empty.
        if (j.contains("device")) NeedDevice(at, s, j, step, true);
        // Must come before the fields, whose names and types depend on the layout of this request.
        step.request = RequestCode(at, j, "request");
        if (j.contains("fields")) step.fields = RecordFields(at, j, step.request);
        if (j.contains("words")) {
            if (!j["words"].is_array()) at.Fail("words", "must be a list of 32-bit values");
            for (size_t i = 0; i < j["words"].size(); ++i) {
                // Each word is wrapped for Number, so a word may also be written as text such as
                // "0x10".
                json wrapper;
                wrapper["words"] = j["words"][i];
                step.words.push_back(Number(at, wrapper, "words", 0xFFFFFFFFu));
            }
        }
        if (j.contains("size")) step.size = uint32_t(Number(at, j, "size", 4096));
        if (j.contains("quiet")) step.quiet = Flag(at, j, "quiet");
        if (j.contains("background")) step.background = Flag(at, j, "background");
        if (j.contains("as")) {
            step.label = Text(at, j, "as");
            if (!requests.insert(step.label).second) at.Fail("as", "'" + Cut(step.label, 40) + "' is already a request");
        }
        const RecordLayout* layout = LayoutOf(step.request);
        // A size of 0 counts as not given. The layout's size is used if there is one, otherwise 4
        // bytes plus 4 for each word: three words make 4 + 12 = 16.
        if (step.size == 0) step.size = layout ? layout->size : uint32_t(4 + 4 * step.words.size());
        std::vector<uint8_t> record;
        std::string error;
        // A trial build with the final size: the bytes are dropped, and what counts is that a
        // mismatch of fields, words and size is reported now and not in the middle of a run.
        if (!BuildRecord(step.request, step.size, step.fields, step.words, record, error)) at.Fail("fields", error);
        break;
    }
    case Action::Enumerate:
    case Action::WaitEnumeration:
        timeout();
        break;
    case Action::Sleep:
        step.value = uint32_t(Number(at, j, "ms", 60000));
        break;
    case Action::ExpectDevice:
        NeedDevice(at, s, j, step, true);
        if (j.contains("fields")) step.expect = ExpectedFields(at, s, j);
        timeout();
        break;
    case Action::ExpectGone:
        NeedDevice(at, s, j, step, true);
        timeout();
        break;
    case Action::ExpectEvent:
    case Action::ExpectNoEvent:
        step.target = Text(at, j, "subscription");
        if (!subscriptions.count(step.target))
            at.Fail("subscription", "no earlier step subscribed '" + Cut(step.target, 40) + "'" +
                                        DidYouMean(step.target, {subscriptions.begin(), subscriptions.end()}));
        if (j.contains("value")) step.text = Text(at, j, "value");
        if (j.contains("data")) step.data = uint32_t(Number(at, j, "data", 0xFFFFFFFFu));
        // Either form of the value will do, and both may be given. A step that expects no event
        // may leave out both.
        if (step.action == Action::ExpectEvent && !step.text && !step.data)
            at.Fail("value", "is missing (or give \"data\")");
        timeout();
        break;
    case Action::ExpectRequest: {
        step.target = Text(at, j, "request");
        if (!requests.count(step.target))
            at.Fail("request", "no earlier request step is named '" + Cut(step.target, 40) + "'" +
                                   DidYouMean(step.target, {requests.begin(), requests.end()}));
        if (j.contains("status")) step.status = StatusCode(at, j, "status");
        timeout();
        if (j.contains("values")) {
            if (!j["values"].is_object()) at.Fail("values", "must be an object of field names and values");
            uint32_t request = 0;
            // Expected values can be floats, so the layout is needed to read them, and it comes
            // from the request step with this label. Labels are unique among requests, so at most
            // one step matches.
            for (const Step& earlier : s.steps)
                if (earlier.action == Action::Request && earlier.label == step.target) request = earlier.request;
            for (const auto& [name, value] : j["values"].items())
                step.fields[name] = FieldValuesOf(at, "values." + name, value, FieldOf(request, name));
        }
        break;
    }
    case Action::ExpectUnknownModel:
        step.value = uint32_t(Number(at, j, "model", 0xFFFFFFFFu));
        break;
    case Action::ExpectDeviceCount:
        step.value = uint32_t(Number(at, j, "count", 100000));
        timeout();
        break;
    }
    return step;
}

}  // namespace

// Compares the full name, so a caller holding "m1:display" must cut it at the colon first. The
// pointer goes into scenario.devices and is valid until that list changes.
const DeviceEntry* FindDevice(const Scenario& scenario, const std::string& name) {
    for (const DeviceEntry& d : scenario.devices)
        if (d.name == name) return &d;
    return nullptr;
}

namespace {

// Devices are read before steps because steps refer to them by name. "devices" may be left out,
// while "steps" must be there but may be empty.
Scenario CheckScenario(const json& root, const std::string& file) {
    Scenario s;
    s.file = file;
    Place top{file, "scenario"};
    if (!root.is_object()) top.Fail("", "must be a JSON object with \"devices\" and \"steps\"");
    OnlyKeys(top, root, {"name", "description", "devices", "steps"});
    if (root.contains("name")) s.name = Text(top, root, "name");
    if (root.contains("description")) s.description = Text(top, root, "description");
    if (root.contains("devices")) {
        if (!root["devices"].is_array()) top.Fail("devices", "must be a list");
        for (size_t i = 0; i < root["devices"].size(); ++i) ParseDevice(s, root["devices"][i], i + 1);
    }
    Require(top, root, "steps");
    if (!root["steps"].is_array()) top.Fail("steps", "must be a list");
    // The labels live as long as this one reading, and ParseStep adds to them as it goes.
    std::set<std::string> subscriptions, requests;
    // A step is appended after ParseStep has returned, so while it is being read s.steps ends with
    // the step before it.
    for (size_t i = 0; i < root["steps"].size(); ++i)
        s.steps.push_back(ParseStep(s, root["steps"][i], i + 1, subscriptions, requests));
    return s;
}

}  // namespace

// Errors of the JSON syntax and errors of content leave as the same exception type, so a caller
// has one thing to catch.
Scenario ParseScenario(const std::string& text, const std::string& file) {
    json root;
    if (auto error = teskpx::host::ParseJsonInput(text, root)) {
        // The parser's message carries the line and column; the field says where in the document.
        throw ScenarioError(teskpx::host::InputErrorText(file, "", error->field, '\'', error->what));
    }
    // A ScenarioError is not a JSON exception, so the precise messages from the checks pass
    // through unchanged.
    try {
        return CheckScenario(root, file);
    } catch (const json::exception& e) {
        // Every check names its own field; this catches what a check did not foresee.
        throw ScenarioError(file + ": cannot be read: " + std::string(e.what()).substr(0, 160));
    }
}

// A file that cannot be read throws the same type as a faulty scenario; the path serves as the
// file name in later messages.
Scenario LoadScenario(const std::string& path) {
    std::string text, error;
    if (!teskpx::host::ReadInputFile(path, text, error)) throw ScenarioError(path + ": cannot be read: " + error);
    return ParseScenario(text, path);
}

// Takes the same route as a file, so the built-in text gets every check and a mistake in it would
// throw too.
Scenario DefaultScenario() { return ParseScenario(kDefaultScenario, "built-in default scenario"); }

}  // namespace pointix
