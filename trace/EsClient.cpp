// Debug-viewer client: the event and the shared area, the client's process-id
// slot, the start of the viewer, shutdown and statistics.
#include <string.h>

#include "EsInternal.h"
#include "Trace.h"

/* Client state. Several threads may run the viewer steps at once: the handles are
 * installed by compare-and-swap and a loser gives its own copy back. */
static HANDLE g_hEsEvent = NULL;
static HANDLE g_hEsMapping = NULL;
static tEsSharedArea *g_pEsArea = NULL;

static HANDLE EsLoadEvent(void) { return AtomicLoad(&g_hEsEvent, std::memory_order_acquire); }

tEsSharedArea *EsGetSharedArea(void) { return AtomicLoad(&g_pEsArea, std::memory_order_acquire); }

BOOL EsIsPresent(void) { return EsGetSharedArea() != NULL; }

BOOL EsCreateEvent(LPCSTR pszAreaName)
{
    CHAR szEventName[MAX_PATH];
    if (!pszAreaName)
        return FALSE;
    if (lstrlenA(pszAreaName) + (int)sizeof(ES_EVENT_SUFFIX) > (int)sizeof(szEventName))
        return FALSE;
    lstrcpynA(szEventName, pszAreaName, (int)sizeof(szEventName));
    strcat(szEventName, ES_EVENT_SUFFIX);

    HANDLE hEvent = CreateEventA(NULL, FALSE, FALSE, szEventName);
    if (!hEvent) {
        TRACE_ERROR("EsCreateEvent", "could not create ErrScope event %s", szEventName);
        return FALSE;
    }
    if (InterlockedCompareExchangePointer((PVOID volatile *)&g_hEsEvent, (PVOID)hEvent, NULL) != NULL)
        CloseHandle(hEvent); /* another thread was first */
    return TRUE;
}

BOOL EsOpenSharedMemory(LPCSTR pszAreaName)
{
    if (!pszAreaName)
        return FALSE;
    HANDLE hMapping = CreateFileMappingA(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, ES_MAPPING_SIZE, pszAreaName);
    if (!hMapping)
        return FALSE;
    BOOL bExisted = GetLastError() == ERROR_ALREADY_EXISTS;
    /* Exactly the area's size: a smaller mapping of that name cannot be mapped. */
    tEsSharedArea *pArea = (tEsSharedArea *)MapViewOfFile(hMapping, FILE_MAP_WRITE, 0, 0, ES_MAPPING_SIZE);
    if (!pArea) {
        CloseHandle(hMapping);
        return FALSE;
    }
    if (!bExisted) {
        memset(pArea, 0, ES_SIZE_WORD);
        AtomicStore(&pArea->dwSizeWord, ES_SIZE_WORD, std::memory_order_seq_cst);
    } else if (AtomicLoad(&pArea->dwSizeWord, std::memory_order_seq_cst) != ES_SIZE_WORD) {
        /* Someone else's area, or one of another layout: leave it alone. */
        UnmapViewOfFile(pArea);
        CloseHandle(hMapping);
        return FALSE;
    }
    if (InterlockedCompareExchangePointer((PVOID volatile *)&g_pEsArea, (PVOID)pArea, NULL) != NULL) {
        UnmapViewOfFile(pArea); /* another thread was first */
        CloseHandle(hMapping);
        return TRUE;
    }
    AtomicStore(&g_hEsMapping, hMapping, std::memory_order_release);
    return TRUE;
}

BOOL EsClientSavePid(void)
{
    tEsSharedArea *pArea = EsGetSharedArea();
    LONG lPid = (LONG)GetCurrentProcessId();
    if (!pArea)
        return TRUE;
    for (DWORD i = 0; i < ES_PID_SLOTS; i++) {
        if (EsLoadWord(&pArea->alClientPids[i]) == lPid)
            return TRUE;
    }
    for (DWORD i = 0; i < ES_PID_SLOTS; i++) {
        if (EsLoadWord(&pArea->alClientPids[i]) == 0 &&
            InterlockedCompareExchange(&pArea->alClientPids[i], lPid, 0) == 0)
            return TRUE;
    }
    TRACE_WARNING("EsClientSavePid", "no empty slot for PID in shared memory, so clobbering last slot");
    EsStoreWord(&pArea->alClientPids[ES_PID_SLOTS - 1], lPid);
    return TRUE;
}

BOOL EsInitializeClient(void)
{
    if (!EsLoadEvent())
        EsCreateEvent(ES_SHARED_AREA_NAME);
    if (EsLoadEvent() && !EsIsPresent()) {
        TRACE_INFO("EsInitializeClient", "EsEvent is 0x%x and Esdata is 0x%x", (unsigned)(ULONG_PTR)EsLoadEvent(),
                   (unsigned)(ULONG_PTR)EsGetSharedArea());
        /* Two threads may get here together; only the one that installs the area
         * registers the process, the other finds the slot already taken. */
        EsOpenSharedMemory(ES_SHARED_AREA_NAME);
        if (EsIsPresent()) {
            EsClientSavePid();
            TRACE_INFO("EsInitializeClient", "Setting EsPresent to TRUE");
        } else {
            TRACE_ERROR("EsInitializeClient", "failed to open shared memory");
        }
    }
    return EsIsPresent();
}

/* The folder the viewer is started from, ending in a backslash: the "Path" setting,
 * else the folder of the module's own file. */
static BOOL EsViewerFolder(CHAR *pszFolder, DWORD cchFolder)
{
    HKEY hKey = NULL;
    pszFolder[0] = '\0';
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, TRACE_SETTINGS_KEY, 0, KEY_READ, &hKey) == ERROR_SUCCESS) {
        CHAR szPath[MAX_PATH];
        DWORD dwType = 0;
        DWORD cbData = sizeof(szPath) - 1;
        if (RegQueryValueExA(hKey, "Path", NULL, &dwType, (LPBYTE)szPath, &cbData) == ERROR_SUCCESS &&
            (dwType == REG_SZ || dwType == REG_EXPAND_SZ) && cbData > 0) {
            szPath[cbData] = '\0'; /* a value stored without its terminator */
            lstrcpynA(pszFolder, szPath, (int)cchFolder);
        }
        RegCloseKey(hKey);
    }
    if (pszFolder[0] == '\0') {
        /* The module that traces: the library of that name when loaded, else the program. */
        HMODULE hModule = GetModuleHandleA(TraceGetModuleName());
        DWORD cch = GetModuleFileNameA(hModule, pszFolder, cchFolder);
        if (cch == 0 || cch >= cchFolder)
            return FALSE;
        CHAR *pszSlash = strrchr(pszFolder, '\\');
        if (!pszSlash)
            return FALSE;
        pszSlash[1] = '\0';
        return TRUE;
    }
    size_t cchPath = strlen(pszFolder);
    if (pszFolder[cchPath - 1] != '\\' && pszFolder[cchPath - 1] != '/') {
        if (cchPath + 2 > cchFolder)
            return FALSE;
        pszFolder[cchPath] = '\\';
        pszFolder[cchPath + 1] = '\0';
    }
    return TRUE;
}

BOOL EsLaunchViewer(LPCSTR pszAreaName)
{
    CHAR szProgram[MAX_PATH];
    CHAR szCommandLine[MAX_PATH + 32];
    STARTUPINFOA si;
    PROCESS_INFORMATION pi;

    if (!pszAreaName)
        return FALSE;
    if (!EsViewerFolder(szProgram, sizeof(szProgram)))
        return FALSE;
    if (strlen(szProgram) + sizeof(ES_VIEWER_COMMAND) > sizeof(szProgram))
        return FALSE;
    strcat(szProgram, ES_VIEWER_COMMAND);
    if (sizeof(ES_VIEWER_COMMAND " " ES_VIEWER_AREA_PREFIX) + strlen(pszAreaName) > sizeof(szCommandLine))
        return FALSE;
    strcpy(szCommandLine, ES_VIEWER_COMMAND " " ES_VIEWER_AREA_PREFIX);
    strcat(szCommandLine, pszAreaName);

    memset(&si, 0, sizeof(si));
    si.cb = sizeof(si);
    GetStartupInfoA(&si);
    memset(&pi, 0, sizeof(pi));
    if (!CreateProcessA(szProgram, szCommandLine, NULL, NULL, TRUE, 0, NULL, NULL, &si, &pi))
        return FALSE;
    /* The viewer runs on its own; this client keeps no handle to it. */
    if (pi.hThread)
        CloseHandle(pi.hThread);
    if (pi.hProcess)
        CloseHandle(pi.hProcess);
    return TRUE;
}

BOOL EsInitializeServer(void)
{
    tEsSharedArea *pArea = EsGetSharedArea();
    if (!pArea)
        return FALSE;
    if (EsLoadWord(&pArea->lViewerRunning) != 0)
        return FALSE;
    if (InterlockedCompareExchange(&pArea->lLaunchClaimed, 1, 0) != 0)
        return FALSE; /* another client is starting the viewer */
    TRACE_INFO("EsInitializeServer", "Launching VantEscp.exe");
    EsStoreWord(&pArea->lShutdownRequested, 0);
    if (!EsLaunchViewer(ES_SHARED_AREA_NAME)) {
        TRACE_INFO("EsInitializeServer", "Setting EsPresent to FALSE");
        EsStoreWord(&pArea->lLaunchClaimed, 0); /* a later line may try again */
        return FALSE;
    }
    return TRUE;
}

BOOL EsShutdownServer(void)
{
    tEsSharedArea *pArea = EsGetSharedArea();
    if (!pArea)
        return FALSE;
    TRACE_INFO("EsShutdownServer", "About to shut down the server.");
    EsStoreWord(&pArea->lShutdownRequested, 1);
    HANDLE hEvent = (HANDLE)InterlockedExchangePointer((PVOID volatile *)&g_hEsEvent, NULL);
    if (hEvent) {
        SetEvent(hEvent);
        CloseHandle(hEvent);
    }
    return TRUE;
}

BOOL EsGetStatistics(PDWORD pdwDisabled, PDWORD pdwViewerStatistic, PDWORD pdwDropped)
{
    tEsSharedArea *pArea = EsGetSharedArea();
    if (!pArea)
        return FALSE;
    if (pdwDisabled)
        *pdwDisabled = (DWORD)EsLoadWord(&pArea->lWritingDisabled);
    if (pdwViewerStatistic)
        *pdwViewerStatistic = (DWORD)EsLoadWord(&pArea->lViewerStatistic);
    if (pdwDropped)
        *pdwDropped = (DWORD)EsLoadWord(&pArea->lWarningsDropped) + (DWORD)EsLoadWord(&pArea->lErrorsDropped);
    return TRUE;
}

void EsSignalEvent(void)
{
    HANDLE hEvent = EsLoadEvent();
    if (hEvent)
        SetEvent(hEvent);
}

void EsCloseEvent(void)
{
    HANDLE hEvent = (HANDLE)InterlockedExchangePointer((PVOID volatile *)&g_hEsEvent, NULL);
    if (hEvent)
        CloseHandle(hEvent);
}

void EsResetClientState(void)
{
    EsCloseEvent();
    tEsSharedArea *pArea = (tEsSharedArea *)InterlockedExchangePointer((PVOID volatile *)&g_pEsArea, NULL);
    HANDLE hMapping = (HANDLE)InterlockedExchangePointer((PVOID volatile *)&g_hEsMapping, NULL);
    if (pArea)
        UnmapViewOfFile(pArea);
    if (hMapping)
        CloseHandle(hMapping);
    EsResetCorruptReport();
}
