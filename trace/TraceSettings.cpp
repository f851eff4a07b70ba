// Trace settings: defaults, TraceInit's read of HKEY_LOCAL_MACHINE, the lazy read
// of the routing mask, and routing changes.
#include "EsClient.h"
#include "TraceInternal.h"

DWORD g_dwDebugLevel = TRACE_DEFAULT_DEBUG_LEVEL;
DWORD g_dwDebugFlags = 0;
DWORD g_dwDebugRouting = TRACE_DEFAULT_ROUTING;
BOOL g_bDebugWarnings = TRUE;
BOOL g_bDebugInfo = TRUE;

LPCSTR g_pszTraceModuleName = TRACE_DEFAULT_MODULE_NAME;
CHAR g_szTraceLogFile[TRACE_LOG_PATH_SIZE] = TRACE_DEFAULT_LOG_FILE;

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
    if (cbData != sizeof(dwValue))
        return FALSE;
    *pdwValue = dwValue;
    return TRUE;
}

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

    g_pszTraceModuleName = pszModuleName ? pszModuleName : TRACE_DEFAULT_MODULE_NAME;
    __atomic_store_n(&g_dwDebugLevel, TRACE_DEFAULT_DEBUG_LEVEL, __ATOMIC_RELAXED);
    __atomic_store_n(&g_dwDebugFlags, TRACE_DEFAULT_DEBUG_FLAGS, __ATOMIC_RELAXED);
    lstrcpynA(g_szTraceLogFile, TRACE_DEFAULT_LOG_FILE, (int)sizeof(g_szTraceLogFile));

    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, TRACE_SETTINGS_KEY, 0, KEY_READ, &hKey) != ERROR_SUCCESS)
        return TRUE;
    if (TraceQueryDword(hKey, "DebugLevel", &dwValue))
        __atomic_store_n(&g_dwDebugLevel, dwValue, __ATOMIC_RELAXED);
    if (TraceQueryDword(hKey, "DebugFlags", &dwValue))
        __atomic_store_n(&g_dwDebugFlags, dwValue, __ATOMIC_RELAXED);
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
    __atomic_store_n(&g_pdwSharedDebugLevel, pdwDebugLevel, __ATOMIC_RELEASE);
}

DWORD TraceHeaderDebugLevel(void)
{
    const volatile DWORD *pdwShared = __atomic_load_n(&g_pdwSharedDebugLevel, __ATOMIC_ACQUIRE);
    if (pdwShared)
        return *pdwShared;
    return __atomic_load_n(&g_dwDebugLevel, __ATOMIC_RELAXED);
}

static void TraceDeriveRoutingFlags(DWORD dwRouting)
{
    __atomic_store_n(&g_bDebugWarnings, (dwRouting & TRACE_ROUTE_ANY_WARNING) ? TRUE : FALSE, __ATOMIC_RELAXED);
    __atomic_store_n(&g_bDebugInfo, (dwRouting & TRACE_ROUTE_ANY_OTHER) ? TRUE : FALSE, __ATOMIC_RELAXED);
}

void TraceReadRoutingOnce(void)
{
    HKEY hKey = NULL;
    if (__atomic_load_n(&g_lRoutingReadState, __ATOMIC_ACQUIRE) == 2)
        return;
    /* One thread reads; a thread that finds the read under way waits for it, a
     * bounded time, so that its line already follows the mask that was read. */
    if (InterlockedCompareExchange(&g_lRoutingReadState, 1, 0) != 0) {
        DWORD dwStart = GetTickCount();
        while (__atomic_load_n(&g_lRoutingReadState, __ATOMIC_ACQUIRE) != 2 &&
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
            __atomic_store_n(&g_dwDebugRouting, dwValue, __ATOMIC_RELAXED);
        RegCloseKey(hKey);
    }
    TraceDeriveRoutingFlags(__atomic_load_n(&g_dwDebugRouting, __ATOMIC_RELAXED));
    __atomic_store_n(&g_lRoutingReadState, 2, __ATOMIC_RELEASE);
}

DWORD TraceSetRouting(DWORD dwValue, DWORD dwMask)
{
    DWORD dwOld = __atomic_load_n(&g_dwDebugRouting, __ATOMIC_RELAXED);
    DWORD dwNew;
    do {
        dwNew = (dwOld & ~dwMask) | (dwValue & dwMask);
    } while (!__atomic_compare_exchange_n(&g_dwDebugRouting, &dwOld, dwNew, false, __ATOMIC_RELAXED,
                                          __ATOMIC_RELAXED));
    return dwOld;
}

BOOL TraceDisableRouting(void)
{
    __atomic_store_n(&g_dwDebugRouting, 0u, __ATOMIC_RELAXED);
    return TRUE;
}

void TraceResetState(void)
{
    __atomic_store_n(&g_dwDebugLevel, TRACE_DEFAULT_DEBUG_LEVEL, __ATOMIC_RELAXED);
    __atomic_store_n(&g_dwDebugFlags, 0u, __ATOMIC_RELAXED);
    __atomic_store_n(&g_dwDebugRouting, TRACE_DEFAULT_ROUTING, __ATOMIC_RELAXED);
    __atomic_store_n(&g_bDebugWarnings, TRUE, __ATOMIC_RELAXED);
    __atomic_store_n(&g_bDebugInfo, TRUE, __ATOMIC_RELAXED);
    __atomic_store_n(&g_lRoutingReadState, 0, __ATOMIC_RELEASE);
    __atomic_store_n(&g_pdwSharedDebugLevel, (const volatile DWORD *)NULL, __ATOMIC_RELEASE);
    g_pszTraceModuleName = TRACE_DEFAULT_MODULE_NAME;
    lstrcpynA(g_szTraceLogFile, TRACE_DEFAULT_LOG_FILE, (int)sizeof(g_szTraceLogFile));
    for (DWORD i = 0; i < TRACE_THREAD_SLOTS; i++) {
        __atomic_store_n(&g_TraceThreadSlots[i].dwThreadId, 0u, __ATOMIC_RELAXED);
        __atomic_store_n(&g_TraceThreadSlots[i].pszFunction, (LPCSTR)NULL, __ATOMIC_RELAXED);
        __atomic_store_n(&g_TraceThreadSlots[i].dwNesting, 0u, __ATOMIC_RELAXED);
        __atomic_store_n(&g_TraceThreadSlots[i].dwLastUse, 0u, __ATOMIC_RELAXED);
    }
    __atomic_store_n(&g_lTraceUseCounter, 0, __ATOMIC_RELAXED);
    TraceResetLogFileState();
}
