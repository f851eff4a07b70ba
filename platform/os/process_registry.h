// Which processes belong to the simulated machine: each process that uses a prefix
// leaves a record "<prefix>/run/<pid>" holding its start time, so a reused pid is not
// mistaken for it.
#pragma once

#include <sys/types.h>

#include <string>

namespace os {

// Records the calling process in the machine at `prefix` (done when the prefix is
// first used) and removes the record at exit.
void RegisterThisProcess(const std::string& prefix);

// True when `pid` is a live process recorded in this machine.
bool IsMachineProcess(pid_t pid);

// The start time of `pid` in clock ticks since boot, or 0 when it is unknown.
unsigned long long ProcessStartTime(pid_t pid);

}  // namespace os
