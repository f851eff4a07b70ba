// Plays a scenario on a running simulated machine: the simulated driver, the host and
// the mouse module loaded by the host. Nothing is faked: every step goes through the
// driver's scripting face or the host's client face, and the module does the rest.
#pragma once

#include <host/ModelDatabase.h>

#include <optional>
#include <string>

#include "report.h"
#include "scenario.h"

namespace pointix {

struct RunOptions {
    bool devicesOnly = false;   // stop after the plugging steps and list the device table
    uint32_t defaultTimeoutMs = 5000;
    // The model database read beforehand; without one the host reads its default.
    std::optional<teskpx::host::ModelDatabase> models;
};

// Set from a signal handler: the run stops before its next step and cleans up.
bool Interrupted();
void Interrupt();

// 0 when every expectation held, 1 when one did not or the machine failed to start.
int RunScenario(const Scenario& scenario, const RunOptions& options, ReportPrinter& printer);

}  // namespace pointix
