// Names of the codes a report shows: requests, statuses, events, device types and
// buses, and the decoded form of the event values a client receives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pointix {

std::string RequestName(uint32_t code);
std::string StatusName(uint32_t status);
std::string EventName(uint32_t eventType);
std::string DeviceTypeName(uint32_t type);
std::string BusName(uint32_t bus);

// A request code by its name ("VD_GET_MOUSE_SPEED") or number.
std::optional<uint32_t> RequestFromName(const std::string& name);
std::optional<uint32_t> StatusFromName(const std::string& name);
// An event by short name ("button", "move", "wheel", "status", "receiver-status"),
// full name ("VD_EVENT_MOUSE_BUTTON") or number.
std::optional<uint32_t> EventFromName(const std::string& name);
std::optional<uint32_t> DeviceTypeFromName(const std::string& name);
std::optional<uint32_t> BusFromName(const std::string& name);

// Every name a scenario may use for requests, statuses and events (short event names
// first), for listings and suggestions.
std::vector<std::string> RequestNames();
std::vector<std::string> StatusNames();
std::vector<std::string> EventNames();
std::vector<std::string> ShortEventNames();

// "button 3 down", "move +1 -1", "battery 0x85", "channel 4", "lock request", ...
std::string DecodeEventValue(uint32_t eventType, uint32_t data);

// Decimal or 0x-hex, the whole text; nullopt otherwise.
std::optional<uint64_t> ParseNumber(const std::string& text);
std::string Hex(uint64_t value, int digits = 8);

}  // namespace pointix
