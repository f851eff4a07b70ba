// Names a scenario uses for the simulated driver's faults: its request numbers
// (VIOCTL_GETDEVICECOUNT, ...), the statuses it answers (VSTATUS_DEVICE_REMOVED, ...)
// and the Win32 errors a failed call gives (ERROR_GEN_FAILURE, ...).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pointix {

struct NamedValue {
    const char* name;
    int64_t value;
};

const std::vector<NamedValue>& DriverRequestNames();
const std::vector<NamedValue>& DriverStatusNames();
const std::vector<NamedValue>& Win32ErrorNames();

// A name of the table, or a number (decimal, 0x-hex, or negative decimal).
std::optional<int64_t> FromNameOrNumber(const std::vector<NamedValue>& table, const std::string& text);
std::string NameOf(const std::vector<NamedValue>& table, int64_t value);

}  // namespace pointix
