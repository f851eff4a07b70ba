// Record sizes of the device-control requests, so that the host can refuse a client
// record that is too short for its request before a module writes past its end.
#include <algorithm>
#include <cstdint>
#include <iterator>

#include "host/DeviceManager.h"

namespace teskpx::host {

namespace {

struct RequestSize {
    uint32_t code;
    uint32_t size;
};

// Request code, bytes the request's layout needs (the module reads and writes that far);
// in code order.
constexpr RequestSize kRequestSizes[] = {
    {0x00000004, 12},   // get battery status
    {0x00000005, 8},    // get channel status
    {0x00000007, 4},    // send input (record not read beyond ulSize)
    {0x0000000A, 8},    // get last used device: a bare 64-bit DUID
    {0x0000000E, 8},    // set mouse driver type
    {0x00000017, 24},   // get time stamp
    {0x01000000, 12},   // get speed
    {0x01000001, 12},   // set speed
    {0x01000002, 8},    // get acceleration
    {0x01000003, 8},    // set acceleration
    {0x01000004, 12},   // get button mapping
    {0x01000005, 12},   // set button mapping
    {0x01000006, 8},    // get chording delay
    {0x01000007, 8},    // set chording delay
    {0x01000008, 8},    // get orientation
    {0x01000009, 8},    // set orientation
    {0x0100000A, 8},    // get smart scroll
    {0x0100000B, 8},    // set smart scroll
    {0x0100000D, 16},   // set button swapping (value at offset 12)
    {0x0100000E, 16},   // get resolution
    {0x0100000F, 16},   // set resolution
    {0x01000012, 20},   // get resolution XY
    {0x01000013, 20},   // set resolution XY
    {0x01000016, 8},    // get sensor resolution
    {0x01000017, 8},    // set sensor resolution
    {0x01000018, 8},    // set report rate acc
    {0x01000019, 8},    // get resolution-change button
    {0x0100001A, 8},    // set resolution-change button
    {0x0100001B, 140},  // get resolution list
    {0x0100001C, 140},  // set resolution list
    {0x0100001D, 8},    // get resolution index
    {0x0100001E, 8},    // set resolution index
    {0x0100001F, 12},   // get resolution buttons (16 with flags)
    {0x01000020, 12},   // set resolution buttons (16 with flags)
    {0x01000023, 24},   // get wheel acceleration
    {0x01000024, 24},   // set wheel acceleration
    {0x01000025, 20},   // get wheel filter
    {0x01000026, 20},   // set wheel filter
    {0x01000027, 12},   // get wheel speed
    {0x01000028, 12},   // set wheel speed
    {0x01000036, 16},   // set in-use event
    {0x03000000, 8},    // set receiver lock state
    {0x03000003, 8},    // set receiver flock state
    {0x04000002, 12},   // set display control
};

constexpr bool ByCode(const RequestSize& a, const RequestSize& b) { return a.code < b.code; }
// Looked up by binary search on every request.
static_assert(std::is_sorted(std::begin(kRequestSizes), std::end(kRequestSizes), ByCode), "sizes ordered by code");

}  // namespace

uint32_t RequestRecordSize(uint32_t requestCode) {
    const RequestSize* entry =
        std::lower_bound(std::begin(kRequestSizes), std::end(kRequestSizes), RequestSize{requestCode, 0}, ByCode);
    return entry != std::end(kRequestSizes) && entry->code == requestCode ? entry->size : 0;
}

}  // namespace teskpx::host
