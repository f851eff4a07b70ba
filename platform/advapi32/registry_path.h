// Key paths and names of the registry: splitting, validation and the case folding
// that makes names case-insensitive while the stored names keep their case.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace reg {

// Limits of names (in characters, without the terminator) and of nesting.
constexpr size_t kMaxKeyName = 255;
constexpr size_t kMaxValueName = 16383;
constexpr int64_t kMaxDepth = 512;

// Splits "A\B\C" into its components. NULL and "" give none; one trailing backslash is
// allowed. A leading backslash or an empty component answers ERROR_BAD_PATHNAME, a
// component longer than a key name may be ERROR_INVALID_PARAMETER.
LONG SplitKeyPath(const char* path, std::vector<std::string>& parts);

// The comparison form of a key or value name: ASCII letters upper-cased, other bytes kept.
std::string FoldName(std::string_view name);

// The value name a caller passed: NULL stands for the default value ("").
inline std::string_view ValueName(const char* name) { return name ? std::string_view(name) : std::string_view(); }

}  // namespace reg
