/*
 * Turns named field values into the raw bytes of a request record and back again. One table maps
 * each known request code to its size and fields, and LayoutOf is the lookup that building,
 * decoding and text output share. BuildRecord checks a step's fields and words against the
 * caller's size before it writes them; DecodeRecord reads only bytes that were returned. Values
 * travel as uint64_t in both directions, with a float held as its 32-bit pattern, so FieldText has
 * to ask the layout how to show them.
 */
#include "records.h"

#include <VdRequestCodes.h>

#include <cstdio>
#include <cstring>

namespace pointix {
namespace {

RecordLayout Layout(uint32_t size, std::vector<RecordField> fields) { return {size, std::move(fields)}; }

// A float is one 4-byte value with the real flag set. Entries written as a plain {name, offset}
// keep the defaults of RecordField: width 4, count 1, not real.
RecordField Real(const char* name, uint32_t offset) { return {name, offset, 4, 1, true}; }

// The get and the set request use the same helper, so a change here reaches both. Offsets count
// from the start of the record, and the first field sits at 4 because ulSize takes bytes 0 to 3.
RecordLayout WheelAcceleration() {
    return Layout(24, {{"enable", 4}, {"minSpeed", 8}, {"maxSpeed", 12}, Real("maxFactor", 16), Real("ratio", 20)});
}
RecordLayout WheelSpeed() { return Layout(12, {Real("speed", 4), Real("ratio", 8)}); }
RecordLayout WheelFilter() {
    return Layout(20, {{"snapStopThreshold", 4}, {"snapStopDelay", 8}, {"dropThreshold", 12}, {"scrollDropRate", 16}});
}

const std::map<uint32_t, RecordLayout>& Layouts() {
    // Built on the first call and not changed after that, so the pointers LayoutOf hands out stay
    // valid. Sizes and offsets must add up: in the resolution list, 16 values of 4 bytes from
    // offset 4 end at 68, 16 more end at 132, and two single fields bring it to 140. The 8-byte
    // fields start at multiples of 8, so in VD_GET_TIME_STAMP bytes 4 to 7 belong to no field.
    static const std::map<uint32_t, RecordLayout> layouts{
        {VD_GET_MOUSE_SPEED, Layout(12, {{"speed1", 4}, {"speed2", 8}})},
        {VD_SET_MOUSE_SPEED, Layout(12, {{"speed1", 4}, {"speed2", 8}})},
        {VD_GET_MOUSE_ACCELERATION, Layout(8, {{"acceleration", 4}})},
        {VD_SET_MOUSE_ACCELERATION, Layout(8, {{"acceleration", 4}})},
        {VD_GET_BATTERY_STATUS, Layout(12, {{"previous", 4}, {"reading", 8}})},
        {VD_GET_CHANNEL_STATUS, Layout(8, {{"channel", 4}})},
        {VD_GET_MOUSE_BUTTON_MAPPING, Layout(12, {{"button", 4}, {"mapping", 8}})},
        {VD_SET_MOUSE_BUTTON_MAPPING, Layout(12, {{"button", 4}, {"mapping", 8}})},
        {VD_SET_MOUSE_BUTTON_SWAPPING, Layout(16, {{"swap", 12}})},
        {VD_GET_MOUSE_CHORDING_DELAY, Layout(8, {{"delay", 4}})},
        {VD_SET_MOUSE_CHORDING_DELAY, Layout(8, {{"delay", 4}})},
        {VD_GET_MOUSE_ORIENTATION, Layout(8, {{"orientation", 4}})},
        {VD_SET_MOUSE_ORIENTATION, Layout(8, {{"orientation", 4}})},
        {VD_SET_RCV_LOCK_STATE, Layout(8, {{"state", 4}})},
        {VD_SET_MOUSE_SMART_SCROLL, Layout(8, {{"setting", 4}})},
        {VD_SET_MOUSE_RES_CHANGE_BTN, Layout(8, {{"setting", 4}})},
        {VD_SET_DISPLAY_CONTROL, Layout(12, {{"mode", 4}, {"icons", 8}})},
        {VD_SET_MOUSE_DRIVER_TYPE, Layout(8, {{"type", 4}})},
        {VD_SET_MOUSE_IN_USE_EVENT, Layout(16, {{"handle", 8, 8}})},
        {VD_GET_MOUSE_WHEEL_ACCELERATION, WheelAcceleration()},
        {VD_SET_MOUSE_WHEEL_ACCELERATION, WheelAcceleration()},
        {VD_GET_MOUSE_WHEEL_SPEED, WheelSpeed()},
        {VD_SET_MOUSE_WHEEL_SPEED, WheelSpeed()},
        {VD_GET_MOUSE_WHEEL_FILTER, WheelFilter()},
        {VD_SET_MOUSE_WHEEL_FILTER, WheelFilter()},
        {VD_GET_LAST_USED_DEVICE, Layout(8, {{"duid", 0, 8}})},
        {VD_GET_TIME_STAMP, Layout(24, {{"duid", 8, 8}, {"timeStamp", 16, 8}})},
        {VD_GET_MOUSE_RESOLUTION, Layout(16, {{"resolution", 4}, {"sensor", 8}})},
        {VD_SET_MOUSE_RESOLUTION, Layout(16, {{"resolution", 4}, {"sensor", 8}})},
        {VD_GET_MOUSE_RESOLUTION_XY, Layout(20, {{"resolutionX", 4}, {"resolutionY", 8}, {"sensor", 12}})},
        {VD_SET_MOUSE_RESOLUTION_XY, Layout(20, {{"resolutionX", 4}, {"resolutionY", 8}, {"sensor", 12}})},
        {VD_GET_MOUSE_SENSOR_RESOLUTION, Layout(8, {{"sensor", 4}})},
        {VD_SET_MOUSE_SENSOR_RESOLUTION, Layout(8, {{"sensor", 4}})},
        {VD_SET_MOUSE_REPORT_RATE_ACC, Layout(8, {{"rate", 4}})},
        {VD_GET_MOUSE_RESOLUTION_LIST,
         Layout(140, {{"resolutionX", 4, 4, 16}, {"resolutionY", 68, 4, 16}, {"count", 132}, {"currentIndex", 136}})},
        {VD_SET_MOUSE_RESOLUTION_LIST,
         Layout(140, {{"resolutionX", 4, 4, 16}, {"resolutionY", 68, 4, 16}, {"count", 132}, {"currentIndex", 136}})},
        {VD_GET_MOUSE_RESOLUTION_INDEX, Layout(8, {{"index", 4}})},
        {VD_SET_MOUSE_RESOLUTION_INDEX, Layout(8, {{"index", 4}})},
        {VD_GET_MOUSE_RESOLUTION_BUTTONS, Layout(16, {{"increase", 4}, {"decrease", 8}, {"flags", 12}})},
        {VD_SET_MOUSE_RESOLUTION_BUTTONS, Layout(16, {{"increase", 4}, {"decrease", 8}, {"flags", 12}})},
    };
    return layouts;
}

void Put(std::vector<uint8_t>& record, uint32_t offset, uint32_t width, uint64_t value) {
    // No bounds check here: the caller must make sure that offset + width lies within the record.
    // A width of 4 keeps just the low half of value, so BuildRecord refuses larger numbers first.
    std::memcpy(record.data() + offset, &value, width);  // little-endian, as on the target
}

uint64_t Get(const std::vector<uint8_t>& record, uint32_t offset, uint32_t width) {
    // Starts at zero so that a 4-byte read leaves the upper half clear.
    uint64_t value = 0;
    std::memcpy(&value, record.data() + offset, width);
    return value;
}

}  // namespace

uint64_t FloatBits(double value) {
    // Narrowing to float comes first, since the record holds single precision: 1.5 gives
    // 0x3FC00000, while 0.1 is rounded to the nearest float. The result fills only the low 32
    // bits, so it passes BuildRecord's range check.
    const float f = float(value);
    uint32_t bits = 0;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

double BitsToFloat(uint64_t bits) {
    // Only the low 32 bits count. memcpy reinterprets them without breaking the aliasing rules, as
    // a pointer cast would.
    const uint32_t word = uint32_t(bits);
    float f = 0;
    std::memcpy(&f, &word, sizeof f);
    return f;
}

std::string FieldText(uint32_t requestCode, const std::string& field, uint64_t value) {
    // The bits alone do not tell a float from an integer, so the layout decides. A request without
    // a layout falls through to the integer forms.
    if (const RecordLayout* layout = LayoutOf(requestCode))
        for (const RecordField& f : layout->fields)
            if (f.name == field && f.real) {
                char text[32];
                std::snprintf(text, sizeof text, "%g", BitsToFloat(value));
                return text;
            }
    // 65535 still prints in decimal; 65536 becomes 0x00010000.
    if (value <= 0xFFFF) return std::to_string(value);
    char text[32];
    // The star takes the number of digits: 8 for what fits in 32 bits, 16 for anything larger.
    std::snprintf(text, sizeof text, "0x%0*llX", value > 0xFFFFFFFFull ? 16 : 8, static_cast<unsigned long long>(value));
    return text;
}

const RecordLayout* LayoutOf(uint32_t requestCode) {
    auto it = Layouts().find(requestCode);
    return it == Layouts().end() ? nullptr : &it->second;
}

bool BuildRecord(uint32_t requestCode, uint32_t size, const FieldValues& fields, const std::vector<uint64_t>& words,
                 std::vector<uint8_t>& record, std::string& error) {
    // Whatever the step does not name stays zero. On a failure the record may already hold some of
    // the values, so use it only when the result is true.
    record.assign(size, 0);
    const RecordLayout* layout = LayoutOf(requestCode);
    // VD_GET_LAST_USED_DEVICE has no ulSize: its record is the DUID alone.
    if (size >= 4 && requestCode != VD_GET_LAST_USED_DEVICE) Put(record, 0, 4, size);
    for (const auto& [name, values] : fields) {
        const RecordField* field = nullptr;
        if (layout)
            for (const RecordField& f : layout->fields)
                if (f.name == name) field = &f;
        if (!field) {
            error = "the record of this request has no field '" + name + "'";
            return false;
        }
        // Fewer values than count are fine: the rest of the array stays zero.
        if (values.size() > field->count) {
            error = "'" + name + "' takes at most " + std::to_string(field->count) + " values";
            return false;
        }
        for (size_t i = 0; i < values.size(); ++i) {
            const uint32_t offset = field->offset + uint32_t(i) * field->width;
            if (field->width == 4 && values[i] > 0xFFFFFFFFull) {
                error = "a value of '" + name + "' does not fit in 32 bits";
                return false;
            }
            // The caller's size is the limit here, not the layout's. With size 8, speed1 of
            // VD_SET_MOUSE_SPEED fits (4 + 4 = 8) and speed2 is refused (8 + 4 = 12).
            if (offset + field->width > size) {
                error = "'" + name + "' lies beyond the record size " + std::to_string(size);
                return false;
            }
            Put(record, offset, field->width, values[i]);
        }
    }
    for (size_t i = 0; i < words.size(); ++i) {
        // Word 0 lands at offset 4, just after ulSize, and word 2 at 12. Words are written after
        // the named fields, so where both cover the same bytes the word wins.
        const uint32_t offset = 4 + uint32_t(i) * 4;
        if (words[i] > 0xFFFFFFFFull) {
            error = "word " + std::to_string(i) + " does not fit in 32 bits";
            return false;
        }
        if (offset + 4 > size) {
            error = "the words go beyond the record size " + std::to_string(size);
            return false;
        }
        Put(record, offset, 4, words[i]);
    }
    return true;
}

FieldValues DecodeRecord(uint32_t requestCode, const std::vector<uint8_t>& record, uint32_t returnedSize) {
    FieldValues values;
    // The smaller of the two sizes bounds the reads, so a returned size larger than the buffer
    // does no harm.
    const uint32_t valid = std::min<uint32_t>(returnedSize, uint32_t(record.size()));
    if (const RecordLayout* layout = LayoutOf(requestCode)) {
        for (const RecordField& f : layout->fields) {
            std::vector<uint64_t>& out = values[f.name];
            for (uint32_t i = 0; i < f.count; ++i) {
                const uint32_t offset = f.offset + i * f.width;
                // Only whole values count. With 20 valid bytes, resolutionX of the resolution list
                // yields four values (offsets 4 to 16), and the next one, at 20, ends the loop.
                if (offset + f.width > valid) break;
                out.push_back(Get(record, offset, f.width));
            }
            // The entry was created before any value was read. Dropping an empty one makes a
            // missing name mean that no whole value of the field came back.
            if (out.empty()) values.erase(f.name);
        }
        return values;
    }
    // Words are named by byte offset, not by index: 12 valid bytes give word4 and word8. Leftover
    // bytes short of a word are skipped.
    for (uint32_t offset = 4; offset + 4 <= valid; offset += 4)
        values["word" + std::to_string(offset)].push_back(Get(record, offset, 4));
    return values;
}

}  // namespace pointix
