/*
 * The module's internal declarations: its globals, its exports and the operations
 * of its lifecycle that other source files call.
 */
#ifndef TESKPX_POINTIX_POINTIX_H
#define TESKPX_POINTIX_POINTIX_H

#include <windows.h>

#include <TeskpxLinkage.h>
#include <TeskpxShared.h>

/* Exports carry C linkage and are the only symbols the library makes visible. */
#define POINTIX_API TESKPX_EXTERN_C __declspec(dllexport)

/* ---- Module globals (one instance per loaded library) ------------------- */
extern HANDLE g_hHeap;             /* the process heap: every allocation of the module */
extern tPointixMain *g_pPXMain;    /* the main state block */
extern tDevMgrApi *g_pDevMgrApi;   /* the host's table */
extern tMainShare *g_pMainShare;   /* table entry pMainShare */
extern tGlobal *g_pGbl;            /* table entry pGbl */
extern tDevMgrMain *g_pMain;       /* table entry pMain */

/* The kernel mouse driver's device-interface class. */
#define POINTIX_DRIVER_INTERFACE_GUID_INIT \
    {0xF117B9B3, 0x6E65, 0x11D2, {0xA1, 0x48, 0x00, 0x00, 0x1C, 0x20, 0x53, 0xDE}}

TESKPX_BEGIN_C

/* ---- Library entry ------------------------------------------------------ */
BOOL DllPointixProcessAttach(HINSTANCE hInstance);
BOOL DllPointixProcessDetach(void);

/* ---- Lifecycle ---------------------------------------------------------- */
/* Unregisters (bDisconnect) or registers again every event of this module;
 * TRUE when each one succeeded. */
BOOL PointixDisconnect(BOOL bDisconnect);
/* Registers the class and creates the hidden pop-up tool window; NULL on failure. */
HWND WndCreateMainWindow(HINSTANCE hInstance, WNDPROC pfnWndProc, LPCSTR pszClassName);
/* Handler of PointixControl code 7: always VD_IOCONTROL_ERROR. */
VDSTATUS PointixControlIo(PVOID pBuffer);

/* ---- Device-change handling -------------------------------------------- */
LRESULT CALLBACK PointixWindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
/* Queues one enumeration pass on the work-item thread. */
BOOL PointixQueueEnumerator(void);

TESKPX_END_C

/* ---- Exports ------------------------------------------------------------ */
POINTIX_API BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID pReserved);
POINTIX_API BOOL PointixMainInit(tDevMgrApi *pDevMgrApi, ULONG ulIgnored, ULONG_PTR pIgnored);
POINTIX_API BOOL PointixMainExit(ULONG ulIgnored, ULONG_PTR pIgnored);
POINTIX_API BOOL PointixControl(ULONG ulCode, PVOID pBuffer, ULONG ulIgnored, ULONG_PTR pIgnored);
POINTIX_API BOOL PointixDeviceCleanup(tDevice *pDevice, ULONG ulCleanupFlags, ULONG_PTR pIgnored);
POINTIX_API BOOL PointixEvaluateEventCompatibility(const tEventRegistration *pRequest,
                                                   const tEventRegistration *pRequestEvent,
                                                   const tHardwareEvent *pHWEvent, ULONG_PTR pIgnored);
POINTIX_API VDSTATUS PointixRegisterEvent(tDevice *pDevice, tHardwareEvent *pHWEvent, ULONG_PTR pIgnored);
POINTIX_API VDSTATUS PointixUnregisterEvent(tDevice *pDevice, tHardwareEvent *pHWEvent, ULONG_PTR pIgnored);
POINTIX_API VDSTATUS PointixDeviceControl(tDevice *pDevice, ULONG ulRequestCode, PVOID pBuffer, PULONG pReturnedSize,
                                          ULONG ulPassOn, ULONG_PTR pPassOn);

#endif /* TESKPX_POINTIX_POINTIX_H */
