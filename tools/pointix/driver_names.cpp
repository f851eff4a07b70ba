/*
 * Translates between numbers and the names of driver requests, driver statuses and Win32 errors.
 * Each table is a static list built on first use, and the caller passes the one that fits to
 * FromNameOrNumber for reading text or to NameOf for printing. Both search from the front and fall
 * back to plain numbers, so a value without a table entry can still be shown.
 */
#include "driver_names.h"

#include <MouseIoctl.h>

#include <windows.h>

#include <charconv>

#include "names.h"

namespace pointix {

const std::vector<NamedValue>& DriverRequestNames() {
// The # operator takes the argument as spelled, before macro expansion, so the text is the
// constant's name while the second use gives its value. One spelling serves both and they cannot
// drift apart.
#define POINTIX_REQUEST(name) {#name, name}
    static const std::vector<NamedValue> names{
        POINTIX_REQUEST(VIOCTL_GETDEVICECOUNT),   POINTIX_REQUEST(VIOCTL_SETGLOBALPARAM),
        POINTIX_REQUEST(VIOCTL_GETLASTMOVED),     POINTIX_REQUEST(VIOCTL_WMDENABLEMSG),
        POINTIX_REQUEST(VIOCTL_DISABLENOTIF),     POINTIX_REQUEST(VIOCTL_GETMSGLIST),
        POINTIX_REQUEST(VIOCTL_GETTIMESTAMP),     POINTIX_REQUEST(VIOCTL_GETCONNECTION),
        POINTIX_REQUEST(VIOCTL_GETDEVICEMODEL),   POINTIX_REQUEST(VIOCTL_GETACCELERATION),
        POINTIX_REQUEST(VIOCTL_SETACCELERATION),  POINTIX_REQUEST(VIOCTL_GETSPEED),
        POINTIX_REQUEST(VIOCTL_SETSPEED),         POINTIX_REQUEST(VIOCTL_SETBUTTONSWAP),
        POINTIX_REQUEST(VIOCTL_GETBUTTONMAPPING), POINTIX_REQUEST(VIOCTL_SETBUTTONMAPPING),
        POINTIX_REQUEST(VIOCTL_GETORIENTATION),   POINTIX_REQUEST(VIOCTL_SETORIENTATION),
        POINTIX_REQUEST(VIOCTL_GETCHANNELSTATUS), POINTIX_REQUEST(VIOCTL_GETCHORDINGDELAY),
        POINTIX_REQUEST(VIOCTL_SETCHORDINGDELAY), POINTIX_REQUEST(VIOCTL_SETDEVICEVALUE),
        POINTIX_REQUEST(VIOCTL_ENABLENOTIF),      POINTIX_REQUEST(VIOCTL_GETDEVICEPATH),
        POINTIX_REQUEST(VIOCTL_GETPARAM),         POINTIX_REQUEST(VIOCTL_SETPARAM),
        POINTIX_REQUEST(VIOCTL_GETPLUGGEDMODEL),  POINTIX_REQUEST(VIOCTL_SETINUSEEVENT),
    };
#undef POINTIX_REQUEST
    return names;
}

const std::vector<NamedValue>& DriverStatusNames() {
    static const std::vector<NamedValue> names{
        {"VSTATUS_SUCCESS", VSTATUS_SUCCESS},
        {"VSTATUS_DEVICE_REMOVED", VSTATUS_DEVICE_REMOVED},
        {"VSTATUS_NOT_SUPPORTED", VSTATUS_NOT_SUPPORTED},
        {"VSTATUS_INVALID_PARAMETER", VSTATUS_INVALID_PARAMETER},
        {"VSTATUS_INVALID_VALUE", VSTATUS_INVALID_VALUE},
        {"VSTATUS_INVALID_RANGE", VSTATUS_INVALID_RANGE},
        {"VSTATUS_NOT_CAPABLE", VSTATUS_NOT_CAPABLE},
        {"VSTATUS_NOT_CAPABLE_NOW", VSTATUS_NOT_CAPABLE_NOW},
        {"VSTATUS_NOT_IMPLEMENTED", VSTATUS_NOT_IMPLEMENTED},
        {"VSTATUS_INVALID_HANDLE", VSTATUS_INVALID_HANDLE},
    };
    return names;
}

// Holds a selection of the system's codes: NameOf turns 5 into "ERROR_ACCESS_DENIED", but 2, which
// has no entry, into "2".
const std::vector<NamedValue>& Win32ErrorNames() {
    static const std::vector<NamedValue> names{
        {"ERROR_INVALID_FUNCTION", ERROR_INVALID_FUNCTION},
        {"ERROR_ACCESS_DENIED", ERROR_ACCESS_DENIED},
        {"ERROR_INVALID_HANDLE", ERROR_INVALID_HANDLE},
        {"ERROR_GEN_FAILURE", ERROR_GEN_FAILURE},
        {"ERROR_NOT_SUPPORTED", ERROR_NOT_SUPPORTED},
        {"ERROR_INVALID_PARAMETER", ERROR_INVALID_PARAMETER},
        {"ERROR_INSUFFICIENT_BUFFER", ERROR_INSUFFICIENT_BUFFER},
        {"ERROR_DEVICE_NOT_CONNECTED", ERROR_DEVICE_NOT_CONNECTED},
    };
    return names;
}

std::optional<int64_t> FromNameOrNumber(const std::vector<NamedValue>& table, const std::string& text) {
    for (const NamedValue& entry : table)
        if (text == entry.name) return entry.value;
    // Negative numbers are parsed here, in decimal. The whole text must be used up: "-12" gives
    // -12, while "-12x" stops at the x and gives nullopt, as do a lone "-" and a value below the
    // int64_t range.
    if (!text.empty() && text[0] == '-') {
        int64_t value = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error == std::errc() && end == text.data() + text.size()) return value;
        return std::nullopt;
    }
    // The bound is checked before the cast, since a larger unsigned value does not fit int64_t and
    // could come out negative.
    if (auto number = ParseNumber(text); number && *number <= uint64_t(INT64_MAX)) return int64_t(*number);
    return std::nullopt;
}

std::string NameOf(const std::vector<NamedValue>& table, int64_t value) {
    // When two entries share a value, the earlier one supplies the name, so table order matters
    // for duplicates.
    for (const NamedValue& entry : table)
        if (entry.value == value) return entry.name;
    return std::to_string(value);
}

}  // namespace pointix
