#include "capability_lists.h"

#include <VdEvents.h>
#include <VdRequestCodes.h>

#include <algorithm>

namespace pointix {
namespace {

struct NamedList {
    const char* name;
    std::vector<uint32_t> codes;
};

// The mouse request list; the slave list is the same without the codes below.
const std::vector<uint32_t>& MouseRequests() {
    static const std::vector<uint32_t> codes{
        VD_GET_MOUSE_SPEED, VD_SET_MOUSE_SPEED, VD_GET_MOUSE_ACCELERATION, VD_SET_MOUSE_ACCELERATION,
        VD_GET_MOUSE_ORIENTATION, VD_SET_MOUSE_ORIENTATION, VD_GET_BATTERY_STATUS, VD_GET_CHANNEL_STATUS,
        VD_SET_MOUSE_BUTTON_MAPPING, VD_GET_MOUSE_BUTTON_MAPPING, VD_GET_MOUSE_CHORDING_DELAY,
        VD_SET_MOUSE_CHORDING_DELAY, VD_SET_MOUSE_BUTTON_SWAPPING, VD_GET_MOUSE_SMART_SCROLL,
        VD_GET_MOUSE_RES_CHANGE_BTN, VD_SET_MOUSE_SMART_SCROLL, VD_SET_MOUSE_RES_CHANGE_BTN,
        VD_SET_RCV_FLOCK_STATE, VD_SET_RCV_LOCK_STATE, VD_SEND_INPUT, VD_GET_LAST_USED_DEVICE,
        VD_SET_MOUSE_DRIVER_TYPE, VD_SET_MOUSE_RESOLUTION, VD_GET_MOUSE_RESOLUTION, VD_SET_MOUSE_RESOLUTION_XY,
        VD_GET_MOUSE_RESOLUTION_XY, VD_SET_MOUSE_SENSOR_RESOLUTION, VD_GET_MOUSE_SENSOR_RESOLUTION,
        VD_SET_MOUSE_REPORT_RATE_ACC, VD_GET_MOUSE_RESOLUTION_LIST, VD_SET_MOUSE_RESOLUTION_LIST,
        VD_GET_MOUSE_RESOLUTION_INDEX, VD_SET_MOUSE_RESOLUTION_INDEX, VD_GET_MOUSE_RESOLUTION_BUTTONS,
        VD_SET_MOUSE_RESOLUTION_BUTTONS, VD_SET_DISPLAY_CONTROL, VD_GET_MOUSE_WHEEL_ACCELERATION,
        VD_SET_MOUSE_WHEEL_ACCELERATION, VD_GET_MOUSE_WHEEL_FILTER, VD_SET_MOUSE_WHEEL_FILTER,
        VD_GET_MOUSE_WHEEL_SPEED, VD_SET_MOUSE_WHEEL_SPEED, VD_SET_MOUSE_IN_USE_EVENT,
    };
    return codes;
}

std::vector<uint32_t> SlaveRequests() {
    static const std::vector<uint32_t> left_out{
        VD_GET_BATTERY_STATUS,    VD_GET_CHANNEL_STATUS,  VD_GET_MOUSE_SMART_SCROLL,
        VD_SET_MOUSE_SMART_SCROLL, VD_SET_RCV_FLOCK_STATE, VD_SET_RCV_LOCK_STATE,
        VD_SET_MOUSE_SENSOR_RESOLUTION, VD_GET_MOUSE_SENSOR_RESOLUTION, VD_SET_DISPLAY_CONTROL,
    };
    std::vector<uint32_t> codes;
    for (uint32_t code : MouseRequests())
        if (std::find(left_out.begin(), left_out.end(), code) == left_out.end()) codes.push_back(code);
    return codes;
}

const std::vector<NamedList>& RequestLists() {
    static const std::vector<NamedList> lists{{"mouse list", MouseRequests()}, {"slave list", SlaveRequests()}};
    return lists;
}

const std::vector<NamedList>& EventLists() {
    static const std::vector<NamedList> lists{
        {"mouse list", {VD_EVENT_MOUSE_MOVE, VD_EVENT_MOUSE_WHEEL, VD_EVENT_MOUSE_BUTTON, VD_EVENT_MOUSE_STATUS,
                        VD_EVENT_RECEIVER_STATUS, VD_EVENT_READ_COMPLETE}},
        {"slave list", {VD_EVENT_MOUSE_MOVE, VD_EVENT_MOUSE_WHEEL, VD_EVENT_MOUSE_BUTTON}},
    };
    return lists;
}

}  // namespace

std::string CapabilityListName(const std::vector<uint32_t>& codes, bool events) {
    for (const NamedList& list : events ? EventLists() : RequestLists())
        if (list.codes == codes) return list.name;
    return {};
}

std::string CapabilitySummary(const std::vector<uint32_t>& codes, bool events) {
    if (codes.empty()) return "none";
    const std::string name = CapabilityListName(codes, events);
    const std::string count = std::to_string(codes.size());
    if (name.empty()) return count + (codes.size() == 1 ? " code" : " codes");
    return name + " (" + count + ")";
}

}  // namespace pointix
