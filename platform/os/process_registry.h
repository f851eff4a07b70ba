// Which processes belong to the simulated machine: each process that uses a prefix
// leaves a record "<prefix>/run/<pid>" holding its start time, so a reused pid is not
// mistaken for it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace os {

// Records the calling process in the machine at `prefix` (done when the prefix is
// first used) and removes the record at exit.
void RegisterThisProcess(const std::string& prefix);

// True when `pid` is a live process recorded in this machine.
bool IsMachineProcess(pid_t pid);

// Exit codes wider than the 8 bits POSIX passes on: the process leaves its full code in
// "<prefix>/run/<pid>.exit" before it ends; observers read it (the parent removes it).
void RecordExitCode(uint32_t code);
// `lowByte` is the status the process ended with (-1: unknown, not checked).
bool ReadExitCode(pid_t pid, int lowByte, uint32_t* code, bool remove);

// The start time of `pid` in clock ticks since boot, or 0 when it is unknown.
unsigned long long ProcessStartTime(pid_t pid);

}  // namespace os
