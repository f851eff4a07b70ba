// The process environment, read consistently with SetEnvironmentVariableA.
#pragma once

#include <string>
#include <vector>

extern char** environ;

namespace k32 {

// A copy of the environment's "NAME=value" entries.
std::vector<std::string> EnvironmentSnapshot();

}  // namespace k32
