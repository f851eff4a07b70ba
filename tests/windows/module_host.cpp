// A small device manager that loads TESKPX.dll and drives it through its exports with a
// minimal host table: start-up (the hidden window), the control codes, one enumeration
// pass over a simulated device list, and shut-down. The same source builds for Windows
// (run under Wine) and for the simulated layer, and both runs write the module's trace
// to the log file named on the command line, so that the two traces can be compared.
//
//   module_host <module> <log file>      exit code 0 when every step answered as expected
#include <ListMgr.h>
#include <TeskpxShared.h>
#include <Trace.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <string>

namespace {

constexpr ULONG kDeviceSlots = 4;
constexpr DWORD kEnumerationWaitMs = 10000;
constexpr DWORD kWindowCloseWaitMs = 5000;
constexpr ULONGLONG kStaleMouseDuid = 0x0000000100000042ull;
constexpr ULONGLONG kForeignDeviceDuid = 0x0000000200000007ull;

int g_iFailures = 0;

void Check(bool bOk, const char* pszWhat) {
    printf("%s: %s\n", bOk ? "ok" : "FAILED", pszWhat);
    fflush(stdout);
    if (!bOk) g_iFailures++;
}

// The host's state: what the table points at, and what the module asked of it.
struct HostState {
    BYTE abShare[sizeof(tMainShare) + kDeviceSlots * (sizeof(tListItem) + sizeof(tDevice))];
    tGlobal Global;
    tDevMgrMain Main;
    tDevMgrApi Api;
    tPointixDeviceInfo StaleInfo;
    HANDLE hEnumerationDone;
    ULONGLONG RemovedDuid;
    LONG lRemovals;
    LONG lDriverGoneCalls;
};
HostState g_Host;

tMainShare* MainShare() {
    return reinterpret_cast<tMainShare*>(g_Host.abShare);
}

tDevice* AddDevice(ULONGLONG Duid, ULONG ulUmdFlags) {
    POS Position = ListCreate(MainShare(), &MainShare()->DeviceList);
    if (Position == VD_INVALID_POS) return NULL;
    tDevice* pDevice = static_cast<tDevice*>(ListGetAt(MainShare(), &MainShare()->DeviceList, Position));
    if (pDevice == NULL) return NULL;
    ZeroMemory(pDevice, sizeof(*pDevice));
    pDevice->DUID = Duid;
    pDevice->EventDUID = Duid;
    pDevice->ReceiverDUID = ~0ull;
    pDevice->DeviceType = VD_DEVICETYPE_MOUSE;
    pDevice->DeviceUMDFlag = ulUmdFlags;
    pDevice->bActive = TRUE;
    return pDevice;
}

tDevice* FindDevice(ULONGLONG Duid) {
    POS Position = ListGetFirstPosition(&MainShare()->DeviceList);
    while (Position != VD_INVALID_POS) {
        tDevice* pDevice =
            static_cast<tDevice*>(ListGetAtMoveNext(MainShare(), &MainShare()->DeviceList, &Position));
        if (pDevice == NULL) break;
        if (pDevice->DUID == Duid) return pDevice;
    }
    return NULL;
}

// ---- The table's services (the ones a start, a pass without a driver and an exit use).
BOOL RemoveDevice(ULONG ulLockId, ULONG ulUmd, tDevice* pDevice, ULONG ulRemovalParam) {
    InterlockedIncrement(&g_Host.lRemovals);
    if (pDevice == NULL || ulUmd != UMD_POINTIX) return FALSE;
    g_Host.RemovedDuid = pDevice->DUID;
    // The module holds its remove lock on the record; it is released with the record.
    if (WaitForSingleObject(g_Host.Global.hDeviceListMutex, 5000) != WAIT_OBJECT_0) return FALSE;
    POS Position = ListGetPos(MainShare(), &MainShare()->DeviceList, pDevice);
    BOOL bRemoved =
        Position != VD_INVALID_POS && ListRemoveAt(MainShare(), &MainShare()->DeviceList, Position);
    ReleaseMutex(g_Host.Global.hDeviceListMutex);
    return bRemoved;
}

ULONG NotifyDriverGone(ULONG, ULONG, ULONG, ULONG, ULONG) {
    InterlockedIncrement(&g_Host.lDriverGoneCalls);
    return 0;
}

ULONG EnumerationDone(void) {
    SetEvent(g_Host.hEnumerationDone);
    return 0;
}

bool SetUpHost() {
    ZeroMemory(&g_Host, sizeof(g_Host));
    tMainShare* pShare = MainShare();
    pShare->Header.lSize = (LONG)sizeof(g_Host.abShare);
    pShare->dwDebugLevel = TRACE_DEFAULT_DEBUG_LEVEL;
    ListInit(pShare, &pShare->DeviceList, g_Host.abShare + sizeof(tMainShare),
             (ULONG)(sizeof(g_Host.abShare) - sizeof(tMainShare)), sizeof(tDevice), FALSE);

    g_Host.Global.ulProcessType = 1;  // the device manager's main process
    g_Host.Global.HostProcessId = GetCurrentProcessId();
    g_Host.Global.hDeviceListMutex = CreateMutexA(NULL, FALSE, NULL);
    g_Host.Main.HostSize = sizeof(tDevMgrMain);
    g_Host.Main.hInstance = GetModuleHandleA(NULL);
    g_Host.Main.hInUseEvent = CreateEventA(NULL, TRUE, FALSE, NULL);
    g_Host.Main.hHWEventListMutex = CreateMutexA(NULL, FALSE, NULL);
    g_Host.hEnumerationDone = CreateEventA(NULL, FALSE, FALSE, NULL);
    if (!g_Host.Global.hDeviceListMutex || !g_Host.Main.hInUseEvent || !g_Host.Main.hHWEventListMutex ||
        !g_Host.hEnumerationDone)
        return false;

    g_Host.Api.pMainShare = pShare;
    g_Host.Api.pGbl = &g_Host.Global;
    g_Host.Api.pMain = &g_Host.Main;
    g_Host.Api.DevMgrRemoveDevice = RemoveDevice;
    g_Host.Api.DevMgrNotifyDriverGone = NotifyDriverGone;
    g_Host.Api.DevMgrEnumerationDone = EnumerationDone;

    // The simulated device list: a mouse record the module made in an earlier pass (no
    // driver answers for it now, so the pass must sweep it) and a record of another UMD
    // (which the module must leave alone).
    tDevice* pStale = AddDevice(kStaleMouseDuid, UMD_POINTIX_BIT);
    tDevice* pForeign = AddDevice(kForeignDeviceDuid, UMD_BIT(UMD_POINTIX + 1));
    if (pStale == NULL || pForeign == NULL) return false;
    pStale->pUMDinfo[UMD_POINTIX] = &g_Host.StaleInfo;
    return true;
}

// Waits for hEvent while dispatching the window thread's messages, at most dwTimeoutMs.
bool PumpUntil(HANDLE hEvent, DWORD dwTimeoutMs) {
    DWORD dwStart = GetTickCount();
    for (;;) {
        MSG Msg;
        while (PeekMessageA(&Msg, NULL, 0, 0, PM_REMOVE)) {
            TranslateMessage(&Msg);
            DispatchMessageA(&Msg);
        }
        DWORD dwElapsed = GetTickCount() - dwStart;
        if (hEvent == NULL && dwElapsed >= dwTimeoutMs) return true;
        if (dwElapsed >= dwTimeoutMs) return false;
        DWORD dwResult = MsgWaitForMultipleObjects(hEvent ? 1 : 0, hEvent ? &hEvent : NULL, FALSE,
                                                   dwTimeoutMs - dwElapsed, QS_ALLINPUT);
        if (hEvent != NULL && dwResult == WAIT_OBJECT_0) return true;
        if (dwResult == WAIT_FAILED) return false;
    }
}

// Pumps until the module's hidden window is gone, at most dwTimeoutMs.
// The module's trace so far (its log file, shared for reading while it writes).
std::string ReadLog(const char* pszLogFile) {
    std::string text;
    HANDLE hFile =
        CreateFileA(pszLogFile, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (hFile == INVALID_HANDLE_VALUE) return text;
    char buffer[4096];
    DWORD dwRead = 0;
    while (ReadFile(hFile, buffer, sizeof(buffer), &dwRead, NULL) && dwRead > 0) text.append(buffer, dwRead);
    CloseHandle(hFile);
    return text;
}

// Waits until the work-item thread, done with the pass, has found its queue empty: from
// then on its trace no longer depends on how it races the shut-down, so two runs give
// the same lines. At most dwTimeoutMs.
bool WaitForIdleWorkThread(const char* pszLogFile, DWORD dwTimeoutMs) {
    DWORD dwStart = GetTickCount();
    for (;;) {
        std::string log = ReadLog(pszLogFile);
        size_t completed = log.rfind("WndWorkItemThread - WorkItem Completed");
        if (completed != std::string::npos && log.find("FifoGet - Exit. 0.", completed) != std::string::npos)
            return true;
        if (GetTickCount() - dwStart >= dwTimeoutMs) return false;
        Sleep(5);
    }
}

bool PumpUntilWindowGone(DWORD dwTimeoutMs) {
    DWORD dwStart = GetTickCount();
    while (FindWindowA(POINTIX_MAIN_WINDOW_CLASS, NULL) != NULL) {
        if (GetTickCount() - dwStart >= dwTimeoutMs) return false;
        MSG Msg;
        while (PeekMessageA(&Msg, NULL, 0, 0, PM_REMOVE)) DispatchMessageA(&Msg);
        Sleep(1);
    }
    return true;
}

bool WriteTraceSettings(const char* pszLogFile) {
    HKEY hKey = NULL;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, TRACE_SETTINGS_KEY, 0, NULL, 0, KEY_WRITE, NULL, &hKey, NULL) !=
        ERROR_SUCCESS)
        return false;
    DWORD dwLevel = 0xFFFFFFFFu;
    DWORD dwFlags = TRACE_FLAG_LOG_FILE;
    bool bOk =
        RegSetValueExA(hKey, "DebugLevel", 0, REG_DWORD, (const BYTE*)&dwLevel, sizeof(dwLevel)) == 0 &&
        RegSetValueExA(hKey, "DebugFlags", 0, REG_DWORD, (const BYTE*)&dwFlags, sizeof(dwFlags)) == 0 &&
        RegSetValueExA(hKey, "DebugLogFile", 0, REG_SZ, (const BYTE*)pszLogFile,
                       (DWORD)strlen(pszLogFile) + 1) == 0;
    RegCloseKey(hKey);
    // Lines reach the log file only: no debugger output, no viewer to start.
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, TRACE_ROUTING_KEY, 0, NULL, 0, KEY_WRITE, NULL, &hKey, NULL) !=
        ERROR_SUCCESS)
        return false;
    DWORD dwRouting = 0;
    bOk = bOk && RegSetValueExA(hKey, TRACE_ROUTING_VALUE, 0, REG_DWORD, (const BYTE*)&dwRouting,
                                sizeof(dwRouting)) == 0;
    RegCloseKey(hKey);
    return bOk;
}

template <typename T>
T Export(HMODULE hModule, const char* pszName) {
    FARPROC pfn = GetProcAddress(hModule, pszName);
    Check(pfn != NULL, pszName);
    return reinterpret_cast<T>(reinterpret_cast<void*>(pfn));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: module_host <module> <log file>\n");
        return 2;
    }
    DeleteFileA(argv[2]);
    if (!WriteTraceSettings(argv[2])) {
        fprintf(stderr, "module_host: cannot write the trace settings (error %u)\n",
                (unsigned)GetLastError());
        return 2;
    }
    if (!SetUpHost()) {
        fprintf(stderr, "module_host: cannot set up the host (error %u)\n", (unsigned)GetLastError());
        return 2;
    }

    HMODULE hModule = LoadLibraryA(argv[1]);
    if (hModule == NULL) {
        fprintf(stderr, "module_host: cannot load %s (error %u)\n", argv[1], (unsigned)GetLastError());
        return 2;
    }
    auto pfnMainInit = Export<PFN_POINTIX_MAIN_INIT>(hModule, POINTIX_EXPORT_MAIN_INIT);
    auto pfnMainExit = Export<PFN_POINTIX_MAIN_EXIT>(hModule, POINTIX_EXPORT_MAIN_EXIT);
    auto pfnControl = Export<PFN_POINTIX_CONTROL>(hModule, POINTIX_EXPORT_CONTROL);
    if (g_iFailures != 0) return 1;

    Check(pfnMainInit(&g_Host.Api, 0, 0) == TRUE, "PointixMainInit answers TRUE");
    Check(FindWindowA(POINTIX_MAIN_WINDOW_CLASS, NULL) != NULL, "the hidden window exists");

    ULONG aulQuery[2] = {0xAAAAAAAAu, 0xAAAAAAAAu};
    Check(pfnControl(POINTIX_CONTROL_QUERY, aulQuery, 0, 0) == TRUE && aulQuery[0] == 0 && aulQuery[1] == 1,
          "PointixControl(0) writes 0 then 1");
    Check(pfnControl(POINTIX_CONTROL_QUERY, NULL, 0, 0) == FALSE,
          "PointixControl(0) without a buffer is refused");
    Check(pfnControl(POINTIX_CONTROL_NOTHING, NULL, 0, 0) == TRUE, "PointixControl(2) answers TRUE");
    Check(pfnControl(POINTIX_CONTROL_REFUSED, NULL, 0, 0) == FALSE, "PointixControl(5) answers FALSE");
    Check(pfnControl(POINTIX_CONTROL_IO, NULL, 0, 0) == FALSE, "PointixControl(7) answers FALSE");

    Check(pfnControl(POINTIX_CONTROL_ENUMERATE, NULL, 0, 0) == TRUE,
          "PointixControl(1) queues an enumeration");
    Check(PumpUntil(g_Host.hEnumerationDone, kEnumerationWaitMs), "the enumeration pass ends");
    Check(WaitForIdleWorkThread(argv[2], kEnumerationWaitMs), "the work-item thread goes idle");
    Check(g_Host.lRemovals == 1 && g_Host.RemovedDuid == kStaleMouseDuid,
          "the pass removes the module's stale record, and only it");
    Check(FindDevice(kStaleMouseDuid) == NULL && FindDevice(kForeignDeviceDuid) != NULL &&
              FindDevice(kForeignDeviceDuid)->bActive,
          "the other UMD's record stays, active");

    Check(pfnMainExit(0, 0) == TRUE, "PointixMainExit answers TRUE");
    Check(g_Host.lDriverGoneCalls == 1, "PointixMainExit tells the host the driver is gone");
    Check(PumpUntilWindowGone(kWindowCloseWaitMs), "the hidden window closes");
    Check(FreeLibrary(hModule) == TRUE, "the module unloads");

    printf("%s\n", g_iFailures == 0 ? "module host: all steps passed" : "module host: FAILED");
    return g_iFailures == 0 ? 0 : 1;
}
