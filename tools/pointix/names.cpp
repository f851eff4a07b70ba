// Names come from the trace layer's diagnostic tables, so a report and a trace line
// always call a code the same.
#include "names.h"

#include <TraceNames.h>
#include <UmdTypes.h>
#include <VdEvents.h>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>

namespace pointix {
namespace {

// The tables end with an entry whose name is null. The first match wins, and an unknown code comes
// back as hex, which Find can read again as a number.
std::string Lookup(const tIdName* table, uint32_t id) {
    for (const tIdName* entry = table; entry->pszName; ++entry)
        if (entry->ulId == id) return entry->pszName;
    return Hex(id);
}

// Table names must match exactly, including case. Other text may be a number of at most 32 bits:
// 0xFFFFFFFF is taken, 0x100000000 is refused and not cut down.
std::optional<uint32_t> Find(const tIdName* table, const std::string& name) {
    for (const tIdName* entry = table; entry->pszName; ++entry)
        if (name == entry->pszName) return entry->ulId;
    if (auto number = ParseNumber(name); number && *number <= 0xFFFFFFFFull) return uint32_t(*number);
    return std::nullopt;
}

std::string Lower(std::string text) {
    // The cast is needed: tolower is undefined for a negative char, which a non-ASCII byte can be.
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Keys must be lower case, because EventFromName lowers the text before it searches. The map keeps
// them sorted, which is also the order they are listed in.
const std::map<std::string, uint32_t>& ShortEvents() {
    static const std::map<std::string, uint32_t> names{
        {"button", VD_EVENT_MOUSE_BUTTON},          {"move", VD_EVENT_MOUSE_MOVE},
        {"wheel", VD_EVENT_MOUSE_WHEEL},            {"status", VD_EVENT_MOUSE_STATUS},
        {"extra-buttons", VD_EVENT_MOUSE_EXTRA_BUTTONS}, {"hscroll", VD_EVENT_MOUSE_H_SCROLL},
        {"receiver-status", VD_EVENT_RECEIVER_STATUS}, {"arrival", VD_EVENT_DEVICE_ARRIVAL},
        {"removal", VD_EVENT_DEVICE_REMOVAL},
    };
    return names;
}

// Read in both directions, by name and by value. If two names shared a value, DeviceTypeName would
// give the alphabetically first.
const std::map<std::string, uint32_t>& DeviceTypes() {
    static const std::map<std::string, uint32_t> types{
        {"global", VD_DEVICETYPE_GLOBAL},     {"mouse", VD_DEVICETYPE_MOUSE},
        {"keyboard", VD_DEVICETYPE_KEYBOARD}, {"receiver", VD_DEVICETYPE_RECEIVER},
        {"display", VD_DEVICETYPE_DISPLAY},   {"audio", VD_DEVICETYPE_AUDIO},
    };
    return types;
}

// to_string already writes the minus; the plus is added for the rest, so 3 gives "+3" and 0 gives
// "+0".
std::string Signed(int value) { return (value >= 0 ? "+" : "") + std::to_string(value); }

// Cordless and receiver status values: the kind in the low 16 bits, its value above.
std::string DecodeStatus(uint32_t data) {
    // For 0x00050002 the kind is 2 and the value 5, which reads "channel 5"; 0x00020301 reads
    // "receiver closed".
    const uint32_t kind = data & 0xFFFFu;
    const uint32_t value = data >> 16;
    switch (kind) {
    case 1: return "battery " + Hex(value, 2);
    case 2: return value == 0xFF ? std::string("channel unreadable") : "channel " + std::to_string(value);
    case 0x301:
        if (value == 1) return "receiver open";
        if (value == 2) return "receiver closed";
        return "receiver state " + std::to_string(value);
    case 0x302: return "lock request";
    case 0x303: return "device locked";
    // An unknown kind shows the whole word, so that the upper half is not lost.
    default: return "status " + Hex(data);
    }
}

std::vector<std::string> TableNames(const tIdName* table) {
    std::vector<std::string> names;
    for (const tIdName* entry = table; entry->pszName; ++entry) names.push_back(entry->pszName);
    return names;
}

}  // namespace

std::vector<std::string> RequestNames() { return TableNames(g_FunctionCodeNames); }
std::vector<std::string> StatusNames() { return TableNames(g_StatusNames); }

std::vector<std::string> ShortEventNames() {
    std::vector<std::string> names;
    for (const auto& [name, code] : ShortEvents()) names.push_back(name);
    return names;
}

std::vector<std::string> EventNames() {
    // Short names come first, then the table's; the list command filters the result by prefix.
    std::vector<std::string> names = ShortEventNames();
    for (const std::string& name : TableNames(g_EventNames)) names.push_back(name);
    return names;
}

std::string Hex(uint64_t value, int digits) {
    char text[32];
    // digits is a minimum that leaves out the 0x: 0xA with 4 digits gives "0x000A", and a longer
    // value is not cut.
    std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

// Accepts the whole text or nothing: "12" gives 12 and "0x1F" gives 31, while "12a", "-1", an
// empty text and a value over 64 bits give no number.
std::optional<uint64_t> ParseNumber(const std::string& text) {
    std::string_view s = text;
    int base = 10;
    // The size test leaves a bare "0x" to the decimal path, where it fails at the x. A leading 0
    // alone does not mean octal: "010" is 10.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    if (s.empty()) return std::nullopt;
    uint64_t value = 0;
    auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value, base);
    // from_chars stops at the first character it cannot use without calling that an error, so the
    // end has to be compared as well.
    if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

std::string RequestName(uint32_t code) { return Lookup(g_FunctionCodeNames, code); }
std::string StatusName(uint32_t status) { return Lookup(g_StatusNames, status); }
std::string EventName(uint32_t eventType) { return Lookup(g_EventNames, eventType); }

std::string DeviceTypeName(uint32_t type) {
    for (const auto& [name, value] : DeviceTypes())
        if (value == type) return name;
    return "type " + std::to_string(type);
}

std::string BusName(uint32_t bus) {
    switch (bus) {
    case VD_PS2: return "ps2";
    case VD_USB: return "usb";
    case VD_BUS_UNKNOWN: return "unknown";
    default: return "bus " + std::to_string(bus);
    }
}

std::optional<uint32_t> RequestFromName(const std::string& name) { return Find(g_FunctionCodeNames, name); }
std::optional<uint32_t> StatusFromName(const std::string& name) { return Find(g_StatusNames, name); }

std::optional<uint32_t> EventFromName(const std::string& name) {
    // Short names are tried first and in any case, so "Wheel" works; the table's names and numbers
    // follow with the text unchanged.
    if (auto it = ShortEvents().find(Lower(name)); it != ShortEvents().end()) return it->second;
    return Find(g_EventNames, name);
}

std::optional<uint32_t> DeviceTypeFromName(const std::string& name) {
    if (auto it = DeviceTypes().find(Lower(name)); it != DeviceTypes().end()) return it->second;
    return std::nullopt;
}

std::optional<uint32_t> BusFromName(const std::string& name) {
    // Unlike the event lookup this takes no numbers, and "unknown", which BusName can return, is
    // refused as well.
    const std::string lower = Lower(name);
    if (lower == "ps2") return VD_PS2;
    if (lower == "usb") return VD_USB;
    return std::nullopt;
}

std::string DecodeEventValue(uint32_t eventType, uint32_t data) {
    switch (eventType) {
    case VD_EVENT_MOUSE_BUTTON: {
        // The button is in the low half and the action in the high half: 0x00010002 gives "button
        // 2 down", and an action of 3 gives "button 2 0x0003".
        const uint32_t button = data & 0xFFFFu;
        const uint32_t how = data >> 16;
        const char* what = how == 1 ? "down" : how == 2 ? "up" : nullptr;
        return "button " + std::to_string(button) + " " + (what ? what : Hex(how, 4));
    }
    case VD_EVENT_MOUSE_MOVE:
        // Each half is a signed 16-bit distance, hence the int16_t casts: 0xFFFE0003 gives "move
        // +3 -2", where unsigned halves would show 65534.
        return "move " + Signed(int16_t(data & 0xFFFFu)) + " " + Signed(int16_t(data >> 16));
    // Here the whole word is one signed number: 0xFFFFFF88 gives "wheel -120".
    case VD_EVENT_MOUSE_WHEEL: return "wheel " + Signed(int32_t(data));
    case VD_EVENT_MOUSE_STATUS:
    case VD_EVENT_RECEIVER_STATUS: return DecodeStatus(data);
    default: return Hex(data);
    }
}

}  // namespace pointix
