// OutputDebugStringA and the debugger queries.
#include <windows.h>

#include <csignal>

#include "os/debug_output.h"

extern "C" {

void WINAPI OutputDebugStringA(LPCSTR lpOutputString) {
    if (!lpOutputString) return;
    os::DeliverDebugOutput(lpOutputString);
}

// A capture sink or standard-error output counts as an attached debugger.
BOOL WINAPI IsDebuggerPresent(void) { return os::HasDebugListener() ? TRUE : FALSE; }

void WINAPI DebugBreak(void) { std::raise(SIGTRAP); }

}  // extern "C"
