// Request records by field name: the layouts of the device-control requests a
// scenario may send, so that a step names its values ("speed1": 12) and a report
// shows what came back by name. Requests without a layout here take plain 32-bit
// words after ulSize.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace pointix {

struct RecordField {
    std::string name;
    uint32_t offset = 0;
    uint32_t width = 4;   // 4 or 8 bytes
    uint32_t count = 1;   // more than 1: an array of `count` values
    bool real = false;    // a 4-byte IEEE single-precision float
};

struct RecordLayout {
    uint32_t size = 0;    // bytes, ulSize included
    std::vector<RecordField> fields;
};

// A float field's value as its bits, and back.
uint64_t FloatBits(double value);
double BitsToFloat(uint64_t bits);
// One value of a request's field as people read it: floats as numbers, small whole
// numbers in decimal, ids and handles in hex.
std::string FieldText(uint32_t requestCode, const std::string& field, uint64_t value);

// The layout of a request, or nullptr when this tool knows none.
const RecordLayout* LayoutOf(uint32_t requestCode);

// One value of a step's record: a field name with one value or an array.
using FieldValues = std::map<std::string, std::vector<uint64_t>>;

// Builds a record of `size` bytes (ulSize = size) with the given named fields or,
// after them, plain 32-bit words from offset 4. False with a message for a field the
// layout does not have, an array too long, or a value that does not fit.
bool BuildRecord(uint32_t requestCode, uint32_t size, const FieldValues& fields, const std::vector<uint64_t>& words,
                 std::vector<uint8_t>& record, std::string& error);

// The valid bytes after ulSize, by field name (arrays trimmed to what is valid); plain
// words "word4", "word8", ... when no layout is known.
FieldValues DecodeRecord(uint32_t requestCode, const std::vector<uint8_t>& record, uint32_t returnedSize);

}  // namespace pointix
