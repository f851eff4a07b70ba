// Test library: every DllMain call is written to the debugger output as
// "k32testdll <reason> <reserved: 0|1>"; with K32TESTDLL_REFUSE set it refuses to attach.
#include <windows.h>

#include <cstdio>

namespace {
int g_loads = 0;  // process attaches seen by this copy of the library
}

extern "C" __declspec(dllexport) BOOL WINAPI DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID lpvReserved) {
    static const char* const kReasons[] = {"detach", "attach", "thread-attach", "thread-detach"};
    char line[96];
    std::snprintf(line, sizeof(line), "k32testdll %s %d", fdwReason < 4 ? kReasons[fdwReason] : "?",
                  lpvReserved ? 1 : 0);
    OutputDebugStringA(line);
    if (fdwReason == DLL_PROCESS_ATTACH) {
        ++g_loads;
        char refuse[8];
        if (GetEnvironmentVariableA("K32TESTDLL_REFUSE", refuse, sizeof(refuse)) > 0) return FALSE;
    }
    return TRUE;
}

// How many process attaches this copy has seen (1 while it stays loaded).
extern "C" __declspec(dllexport) int WINAPI K32TestDllLoads(void) { return g_loads; }
