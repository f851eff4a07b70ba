// Library entry: the main state block lives from process attach to process detach.
#include <windows.h>

#include <Trace.h>

#include "Pointix.h"
#include "PointixAssert.h"

// Sets up and tears down the module's process-wide state on the loader's calls. Attach allocates
// one zeroed block from the process heap and gives non-zero start values to the fields where zero
// would not mean empty. Detach closes the slot mutex before freeing the block that holds its
// handle.
HANDLE g_hHeap = NULL;
tPointixMain *g_pPXMain = NULL;

BOOL DllPointixProcessAttach(HINSTANCE hInstance)
{
    UNREFERENCED_PARAMETER(hInstance);

    TraceInit(POINTIX_MODULE_NAME, TRACE_LEVEL_INFO);

    g_hHeap = GetProcessHeap();
    PX_ASSERT(PXA_ATTACH_HEAP, g_hHeap);

    g_pPXMain = g_hHeap ? (tPointixMain *)HeapAlloc(g_hHeap, HEAP_ZERO_MEMORY, sizeof(tPointixMain)) : NULL;
    if (g_pPXMain == NULL) {
        PX_ASSERT(PXA_ATTACH_MAIN, g_pPXMain);
        // FALSE makes Windows fail the load.
        return FALSE;
    }

    g_pPXMain->lSize = (LONG)sizeof(tPointixMain);
    g_pPXMain->lPosCounter = 0;
    g_pPXMain->hDriver = INVALID_HANDLE_VALUE;
    /* A failure to create the slot mutex is not fatal: the critical regions report it. */
    g_pPXMain->hEventSlotMutex = CreateMutexA(NULL, FALSE, NULL);
    // Marks each slot as free, which the zeroed memory would not do.
    for (ULONG i = 0; i < POINTIX_EVENT_SLOT_COUNT; i++)
        g_pPXMain->hEventSlot[i] = VD_INVALID_HANDLE_VALUE;
    return TRUE;
}

BOOL DllPointixProcessDetach(void)
{
    // The block is NULL here if the attach failed, since Windows then still calls the detach.
    if (g_pPXMain != NULL) {
        if (g_pPXMain->hEventSlotMutex != NULL)
            CloseHandle(g_pPXMain->hEventSlotMutex);
        HeapFree(g_hHeap, 0, g_pPXMain);
        g_pPXMain = NULL;
    }
    TraceExit();
    return TRUE;
}

POINTIX_API BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID pReserved)
{
    UNREFERENCED_PARAMETER(pReserved);
    switch (dwReason) {
    case DLL_PROCESS_ATTACH:
        return DllPointixProcessAttach(hInstance);
    case DLL_PROCESS_DETACH:
        DllPointixProcessDetach();
        return TRUE;
    default:
        return TRUE;
    }
}
