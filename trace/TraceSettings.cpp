// Trace settings: defaults, TraceInit's read of HKEY_LOCAL_MACHINE, the lazy read
// of the routing mask, and routing changes.
#include "EsClient.h"
#include "TraceInternal.h"

// Holds the trace layer's settings and fills them from the registry at two different times.
// TraceInit sets the level, flags and log path to defaults and then lays the HKEY_LOCAL_MACHINE
// values over them. The routing mask waits for the first TraceReadRoutingOnce, which also derives
// the warning and info switches from it. The numeric settings go through atomics, while the module
// name and log path are plain memory.
DWORD g_dwDebugLevel = TRACE_DEFAULT_DEBUG_LEVEL;
DWORD g_dwDebugFlags = 0;
DWORD g_dwDebugRouting = TRACE_DEFAULT_ROUTING;
BOOL g_bDebugWarnings = TRUE;
BOOL g_bDebugInfo = TRUE;

LPCSTR g_pszTraceModuleName = TRACE_DEFAULT_MODULE_NAME;
CHAR g_szTraceLogFile[TRACE_LOG_PATH_SIZE] = TRACE_DEFAULT_LOG_FILE;

// The pointer is kept and read later, so the DWORD behind it must outlive its use here. NULL means
// this module's own level counts.
static const volatile DWORD *g_pdwSharedDebugLevel = NULL;

/* 0: routing not read yet; 1: being read; 2: read (successfully or not). */
#define TRACE_ROUTING_READ_WAIT_MS 1000
static LONG g_lRoutingReadState = 0;

static BOOL TraceQueryDword(HKEY hKey, LPCSTR pszName, DWORD *pdwValue)
{
    DWORD dwType = 0;
    DWORD dwValue = 0;
    DWORD cbData = sizeof(dwValue);
    if (RegQueryValueExA(hKey, pszName, NULL, &dwType, (LPBYTE)&dwValue, &cbData) != ERROR_SUCCESS)
        return FALSE;
    // A shorter value also reads successfully: two stored bytes give cbData 2 and are refused,
    // leaving the caller's variable untouched.
    if (cbData != sizeof(dwValue))
        return FALSE;
    *pdwValue = dwValue;
    return TRUE;
}

// Every early return leaves pszPath alone, so the default that TraceInit put there stays in force.
static void TraceQueryPath(HKEY hKey, LPCSTR pszName, CHAR *pszPath, DWORD cbPath)
{
    CHAR szValue[TRACE_LOG_PATH_SIZE];
    DWORD dwType = 0;
    DWORD cbData = sizeof(szValue);
    if (RegQueryValueExA(hKey, pszName, NULL, &dwType, (LPBYTE)szValue, &cbData) != ERROR_SUCCESS)
        return;
    if (dwType != REG_SZ && dwType != REG_EXPAND_SZ)
        return;
    /* A value stored without its terminator must still end inside the buffer. */
    if (cbData == 0 || cbData > sizeof(szValue))
        return;
    if (szValue[cbData - 1] != '\0') {
        // "abc" stored without its terminator gives cbData 3, and the zero goes to szValue[3]. A
        // value that fills the whole buffer has no room for it and is refused.
        if (cbData == sizeof(szValue))
            return;
        szValue[cbData] = '\0';
    }
    if (szValue[0] == '\0')
        return;
    lstrcpynA(pszPath, szValue, (int)cbPath);
}

BOOL TraceInit(LPCSTR pszModuleName, DWORD dwReserved)
{
    HKEY hKey = NULL;
    DWORD dwValue = 0;
    UNREFERENCED_PARAMETER(dwReserved);

    // Only the pointer is kept, so the caller's string must stay valid as long as lines may be
    // traced.
    g_pszTraceModuleName = pszModuleName ? pszModuleName : TRACE_DEFAULT_MODULE_NAME;
    AtomicStore(&g_dwDebugLevel, TRACE_DEFAULT_DEBUG_LEVEL, std::memory_order_relaxed);
    AtomicStore(&g_dwDebugFlags, TRACE_DEFAULT_DEBUG_FLAGS, std::memory_order_relaxed);
    lstrcpynA(g_szTraceLogFile, TRACE_DEFAULT_LOG_FILE, (int)sizeof(g_szTraceLogFile));

    // A missing key is no failure: the defaults stored above simply remain.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, TRACE_SETTINGS_KEY, 0, KEY_READ, &hKey) != ERROR_SUCCESS)
        return TRUE;
    if (TraceQueryDword(hKey, "DebugLevel", &dwValue))
        AtomicStore(&g_dwDebugLevel, dwValue, std::memory_order_relaxed);
    if (TraceQueryDword(hKey, "DebugFlags", &dwValue))
        AtomicStore(&g_dwDebugFlags, dwValue, std::memory_order_relaxed);
    TraceQueryPath(hKey, "DebugLogFile", g_szTraceLogFile, sizeof(g_szTraceLogFile));
    RegCloseKey(hKey);
    return TRUE;
}

BOOL TraceExit(void)
{
    EsCloseEvent();
    return TRUE;
}

LPCSTR TraceGetModuleName(void) { return g_pszTraceModuleName; }

void TraceSetSharedDebugLevel(const volatile DWORD *pdwDebugLevel)
{
    AtomicStore(&g_pdwSharedDebugLevel, pdwDebugLevel, std::memory_order_release);
}

DWORD TraceHeaderDebugLevel(void)
{
    const volatile DWORD *pdwShared = AtomicLoad(&g_pdwSharedDebugLevel, std::memory_order_acquire);
    if (pdwShared)
        return *pdwShared;
    return AtomicLoad(&g_dwDebugLevel, std::memory_order_relaxed);
}

static void TraceDeriveRoutingFlags(DWORD dwRouting)
{
    AtomicStore(&g_bDebugWarnings, (dwRouting & TRACE_ROUTE_ANY_WARNING) ? TRUE : FALSE,
                std::memory_order_relaxed);
    AtomicStore(&g_bDebugInfo, (dwRouting & TRACE_ROUTE_ANY_OTHER) ? TRUE : FALSE, std::memory_order_relaxed);
}

void TraceReadRoutingOnce(void)
{
    HKEY hKey = NULL;
    // Acquire pairs with the release store of 2 at the end, so whoever sees 2 also sees the
    // finished mask and switches.
    if (AtomicLoad(&g_lRoutingReadState, std::memory_order_acquire) == 2)
        return;
    /* One thread reads; a thread that finds the read under way waits for it, a
     * bounded time, so that its line already follows the mask that was read. */
    if (InterlockedCompareExchange(&g_lRoutingReadState, 1, 0) != 0) {
        DWORD dwStart = GetTickCount();
        // The unsigned difference survives the tick counter's wrap: from 0xFFFFFFF0 to 0x10 is
        // 0x20, 32 ms. After a timeout the caller goes on with the mask then in force.
        while (AtomicLoad(&g_lRoutingReadState, std::memory_order_acquire) != 2 &&
               GetTickCount() - dwStart < TRACE_ROUTING_READ_WAIT_MS)
            Sleep(1);
        return;
    }
    if (RegOpenKeyExA(HKEY_CURRENT_USER, TRACE_ROUTING_KEY, 0, KEY_READ, &hKey) == ERROR_SUCCESS) {
        DWORD dwType = 0;
        DWORD dwValue = 0;
        DWORD cbData = sizeof(dwValue);
        if (RegQueryValueExA(hKey, TRACE_ROUTING_VALUE, NULL, &dwType, (LPBYTE)&dwValue, &cbData) ==
                ERROR_SUCCESS &&
            dwType == REG_DWORD && cbData == sizeof(dwValue))
            AtomicStore(&g_dwDebugRouting, dwValue, std::memory_order_relaxed);
        RegCloseKey(hKey);
    }
    // Runs even when nothing was read, so the switches always get derived from the mask in force.
    TraceDeriveRoutingFlags(AtomicLoad(&g_dwDebugRouting, std::memory_order_relaxed));
    AtomicStore(&g_lRoutingReadState, 2, std::memory_order_release);
}

// Replaces only the bits in dwMask and returns the former mask: old 0x0F, value 0x30 and mask 0x33
// give 0x0C | 0x30 = 0x3C.
DWORD TraceSetRouting(DWORD dwValue, DWORD dwMask)
{
    DWORD dwOld = AtomicLoad(&g_dwDebugRouting, std::memory_order_relaxed);
    for (;;) {
        DWORD dwNew = (dwOld & ~dwMask) | (dwValue & dwMask);
        DWORD dwSeen =
            (DWORD)InterlockedCompareExchange((LONG volatile *)&g_dwDebugRouting, (LONG)dwNew, (LONG)dwOld);
        if (dwSeen == dwOld)
            return dwOld;
        // Another thread changed the mask in between; retry from its value so that its bits
        // outside dwMask survive.
        dwOld = dwSeen;
    }
}

BOOL TraceDisableRouting(void)
{
    AtomicStore(&g_dwDebugRouting, 0u, std::memory_order_relaxed);
    return TRUE;
}

// Call it only while no other thread traces: the fields are cleared one by one and the log handles
// get closed.
void TraceResetState(void)
{
    AtomicStore(&g_dwDebugLevel, TRACE_DEFAULT_DEBUG_LEVEL, std::memory_order_relaxed);
    AtomicStore(&g_dwDebugFlags, 0u, std::memory_order_relaxed);
    AtomicStore(&g_dwDebugRouting, TRACE_DEFAULT_ROUTING, std::memory_order_relaxed);
    AtomicStore(&g_bDebugWarnings, TRUE, std::memory_order_relaxed);
    AtomicStore(&g_bDebugInfo, TRUE, std::memory_order_relaxed);
    // Back at 0, the next TraceReadRoutingOnce reads the registry again.
    AtomicStore(&g_lRoutingReadState, 0, std::memory_order_release);
    AtomicStore(&g_pdwSharedDebugLevel, (const volatile DWORD *)NULL, std::memory_order_release);
    g_pszTraceModuleName = TRACE_DEFAULT_MODULE_NAME;
    lstrcpynA(g_szTraceLogFile, TRACE_DEFAULT_LOG_FILE, (int)sizeof(g_szTraceLogFile));
    for (DWORD i = 0; i < TRACE_THREAD_SLOTS; i++) {
        AtomicStore(&g_TraceThreadSlots[i].dwThreadId, 0u, std::memory_order_relaxed);
        AtomicStore(&g_TraceThreadSlots[i].pszFunction, (LPCSTR)NULL, std::memory_order_relaxed);
        AtomicStore(&g_TraceThreadSlots[i].dwNesting, 0u, std::memory_order_relaxed);
        AtomicStore(&g_TraceThreadSlots[i].dwLastUse, 0u, std::memory_order_relaxed);
    }
    AtomicStore(&g_lTraceUseCounter, 0, std::memory_order_relaxed);
    TraceResetLogFileState();
}
