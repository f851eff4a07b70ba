// The capability lists the module hands the device manager with a record, by name: a
// report shows "requests: mouse list (43)" instead of 43 codes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pointix {

// "mouse list" or "slave list" when `codes` is one of the module's request lists (or,
// with `events`, one of its event lists); empty for any other list.
std::string CapabilityListName(const std::vector<uint32_t>& codes, bool events);

// "mouse list (43)", "none", or "12 codes" for a list of no known name.
std::string CapabilitySummary(const std::vector<uint32_t>& codes, bool events);

}  // namespace pointix
