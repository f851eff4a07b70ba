// Reading JSON text that comes from outside (scenarios, model databases): nesting is
// bounded, numbers that do not fit are refused, and every failure names the place in
// the document where it happened. Values go into messages only in short form.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>

namespace teskpx::host {

// Deep enough for every document we read, shallow enough that nothing walking a value
// (printing, comparing, freeing) can run out of stack.
inline constexpr size_t kMaxJsonDepth = 64;

struct JsonInputError {
    std::string field;  // where it happened: "steps[2].fields.x"; empty at the top
    std::string what;   // "not valid JSON: ...", "nesting deeper than 64 levels", ...
};

// Parses `text` into `out`; on failure leaves `out` null and says where and why.
std::optional<JsonInputError> ParseJsonInput(const std::string& text, nlohmann::json& out,
                                             size_t maxDepth = kMaxJsonDepth);

// Reads a whole file; false with the reason ("permission denied", "is a directory").
bool ReadInputFile(const std::string& path, std::string& text, std::string& error);

// A value for a message: scalars as written (long ones cut), containers by kind and size.
std::string DescribeJson(const nlohmann::json& value);

}  // namespace teskpx::host
