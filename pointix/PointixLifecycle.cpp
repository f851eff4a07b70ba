// Start-up and shutdown: PointixMainInit keeps the host's table and brings the
// module up in a fixed order; PointixMainExit takes it down.
#include <windows.h>

#include <Trace.h>
#include <WndMgr.h>

#include "MouseIo.h"
#include "Pointix.h"
#include "PointixAssert.h"

tDevMgrApi *g_pDevMgrApi = NULL;
tMainShare *g_pMainShare = NULL;
tDevMgrMain *g_pMain = NULL;

/* Registers the hidden window for arrivals and removals of the driver's interface. */
static HANDLE PointixRegisterDriverInterface(HWND hWnd)
{
    BYTE Guid[sizeof(GUID)];
    const GUID DriverInterface = POINTIX_DRIVER_INTERFACE_GUID_INIT;
    memcpy(Guid, &DriverInterface, sizeof(Guid));
    return WndRegisterClassChangeNotifications(hWnd, (const GUID *)Guid);
}

POINTIX_API BOOL PointixMainInit(tDevMgrApi *pDevMgrApi, ULONG ulIgnored, ULONG_PTR pIgnored)
{
    UNREFERENCED_PARAMETER(ulIgnored);
    UNREFERENCED_PARAMETER(pIgnored);

    /* 1. Entry and the checks of what the module needs. */
    TRACE_LINE("MouseMainInit", TRACE_LEVEL_MODULE, "MouseMainInit - Entry.\n");
    PX_ASSERT(PXA_INIT_MAIN, g_pPXMain != NULL);
    PX_ASSERT(PXA_INIT_TABLE, pDevMgrApi != NULL && pDevMgrApi->pMainShare != NULL && pDevMgrApi->pGbl != NULL &&
                                  pDevMgrApi->pMain != NULL);
    /* Without its state block or the host's data the module cannot run: refuse
     * instead of following NULL pointers. */
    if (g_pPXMain == NULL || pDevMgrApi == NULL || pDevMgrApi->pMainShare == NULL || pDevMgrApi->pGbl == NULL ||
        pDevMgrApi->pMain == NULL)
        return FALSE;

    /* 2. Keep the table. */
    g_pDevMgrApi = pDevMgrApi;
    g_pMainShare = pDevMgrApi->pMainShare;
    g_pGbl = pDevMgrApi->pGbl;
    g_pMain = pDevMgrApi->pMain;
    TraceSetSharedDebugLevel(&g_pMainShare->dwDebugLevel);

    /* 3. Only the device manager's main process runs the module. */
    if (g_pGbl->ulProcessType == PROCESS_CLIENT) {
        PX_ASSERT(PXA_INIT_PROCESS, g_pGbl->ulProcessType != PROCESS_CLIENT);
        TRACE_LINE("MouseMainInit", TRACE_LEVEL_MODULE, "MouseMainInit - NOT RUNNING IN MAIN PROCESS !!!.\n");
        return FALSE;
    }

    /* 4. The work list and its thread. */
    WndInitWorkItemList(g_pPXMain, &g_pPXMain->WorkItemList);

    /* 5. The hidden window. */
    g_pPXMain->hMainWnd = WndCreateMainWindow(g_pMain->hInstance, PointixWindowProc, POINTIX_MAIN_WINDOW_CLASS);
    if (g_pPXMain->hMainWnd == NULL) {
        TRACE_LINE("MouseMainInit", TRACE_LEVEL_MODULE, "MouseMainInit - MainWindowCreate Failed %d.\n",
                   (int)GetLastError());
        return FALSE;
    }

    /* 6. Arrivals and removals of the driver's device interface. */
    g_pPXMain->hNotifyDevNode = PointixRegisterDriverInterface(g_pPXMain->hMainWnd);

    /* 7. The driver channel; the module runs without it and retries at every request. */
    MouseIoOpenDriver();

    /* 8. */
    TRACE_LINE("MouseMainInit", TRACE_LEVEL_MODULE, "MouseMainInit - Exit.\n");
    return TRUE;
}

POINTIX_API BOOL PointixMainExit(ULONG ulIgnored, ULONG_PTR pIgnored)
{
    UNREFERENCED_PARAMETER(ulIgnored);
    UNREFERENCED_PARAMETER(pIgnored);

    TRACE_LINE("PointixMainExit", TRACE_LEVEL_MODULE, "PointixMainExit - Entry.\n");

    if (g_pDevMgrApi != NULL && g_pDevMgrApi->DevMgrNotifyDriverGone != NULL)
        g_pDevMgrApi->DevMgrNotifyDriverGone(0, 0, 0, 1, 1);

    if (g_pPXMain != NULL) {
        WndCleanupWorkItemList(&g_pPXMain->WorkItemList);
        MouseIoCloseDriver();
        if (g_pPXMain->hMainWnd != NULL) {
            TRACE_LINE("PointixMainExit", TRACE_LEVEL_MODULE, "PointixMainExit - Posting WM_CLOSE.\n");
            PostMessageA(g_pPXMain->hMainWnd, WM_CLOSE, 0, 0);
        }
    }

    TRACE_LINE("PointixMainExit", TRACE_LEVEL_MODULE, "PointixMainExit - Exit.\n");
    return TRUE;
}
