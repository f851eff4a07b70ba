// `pointix reg ...`: the simulated machine's registry, as a user would edit it.
#pragma once

#include <CLI/CLI.hpp>

namespace pointix {

// Adds "reg" with get, set, delete, import and export; `prefix` is the --prefix option.
void AddRegistryCommands(CLI::App& app, std::string& prefix, int& exitCode);

}  // namespace pointix
