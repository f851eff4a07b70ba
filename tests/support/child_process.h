// Test binaries act as their own child processes: when started as
// "<exe> --child NAME ARGS...", main() runs the child command NAME instead of the tests.
// Children are started through CreateProcessA, so cross-process behaviour is exercised
// with Win32 calls only.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace teskpx::test {

using ChildMain = int (*)(int argc, char** argv);

struct ChildRegistrar {
    ChildRegistrar(const char* name, ChildMain main);
};

// Starts this test binary as child command `name` with `args`; the child inherits the
// environment (and so the simulated machine's prefix). Returns the process handle, or
// NULL when it could not be started.
HANDLE StartChild(const std::string& name, const std::vector<std::string>& args = {});

// Waits for the child (at most `timeoutMs` real milliseconds, whatever the time scale), closes its handle and
// returns its exit code, or -1 on time-out or failure.
int WaitChild(HANDLE process, DWORD timeoutMs = 30000);

// Runs a child command when argv asks for one; returns -1 when it does not.
int RunChildCommand(int argc, char** argv);

}  // namespace teskpx::test

// Defines a child command: TESKPX_CHILD(hold_mutex) { ... return 0; }
#define TESKPX_CHILD(name)                                                             \
    static int teskpx_child_##name(int argc, char** argv);                            \
    static ::teskpx::test::ChildRegistrar teskpx_child_reg_##name(#name, teskpx_child_##name); \
    static int teskpx_child_##name([[maybe_unused]] int argc, [[maybe_unused]] char** argv)
