// The one way out of a thread of this process: records the exit code and ends the thread
// (unwinding its stack), so that its record abandons its mutexes and signals its object.
#pragma once

#include <windows.h>

namespace k32 {

[[noreturn]] void EndCurrentThread(DWORD exitCode);

}  // namespace k32
