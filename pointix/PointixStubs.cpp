// Entries whose real bodies live in later source files. Each is answered here
// until its file lands; delete an entry from this file when its body is added.
#include <windows.h>

#include <Trace.h>

#include "Pointix.h"
