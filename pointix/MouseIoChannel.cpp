/*
 * MouseIoChannel: opening and closing the driver channel and sending one request.
 */
#include <windows.h>

#include <TeskpxShared.h>
#include <Trace.h>
#include <SynchUtil.h>
#include <WndMgr.h>

#include "MouseIo.h"

/* Set while one thread opens the channel, so that a lazy reopen by several threads at
   once makes one handle, one pair of events and one notification thread. */
static LONG volatile g_lMouseIoOpening = 0;
/* How long a thread waits for another thread's open to finish. */
#define MOUSEIO_OPEN_WAIT_MS 10000u
/* Requests that failed because the handle's control device is gone (it went away
   without a removal broadcast reaching the module): the handle stays dead even after
   the device comes back, until the channel is reopened. */
static LONG volatile g_lMouseIoDeadReplies = 0;

/* hDriver is read by every requesting thread while a lazy reopen may write it. */
static HANDLE MouseIoDriverHandle(void)
{
    return (HANDLE)InterlockedCompareExchangePointer((PVOID volatile *)&g_pPXMain->hDriver, NULL, NULL);
}

static void MouseIoSetDriverHandle(HANDLE hDriver)
{
    InterlockedExchangePointer((PVOID volatile *)&g_pPXMain->hDriver, hDriver);
}

static void MouseIoAssertMainProcess(LPCSTR pszFunction)
{
    if (g_pGbl != NULL)
        TRACE_ASSERT(pszFunction, g_pGbl->ulProcessType != PROCESS_CLIENT);
}

/* The device-interface notification goes through the operating-system utilities when
   they are part of the build, else straight to the system. */
static void MouseIoReleaseDevNodeNotification(HANDLE hNotify)
{
#if __has_include("WndDevice.h")
    WndUnregisterDeviceChangeNotifications(hNotify);
#else
    UnregisterDeviceNotification((HDEVNOTIFY)hNotify);
#endif
}

DWORD MouseIoControlCode(ULONG ulIoctl)
{
    return VIOCTL_CODE(ulIoctl);
}

/* Creates the events and the thread of a freshly opened channel and names the hidden
   window and the notification event to the driver. */
static BOOL MouseIoStartNotifications(void)
{
    g_pPXMain->hStopMseNotifThreadEvent = CreateEventA(NULL, FALSE, FALSE, NULL);
    if (g_pPXMain->hStopMseNotifThreadEvent == NULL) {
        TRACE_LINE("MouseIoOpenDriver", TRACE_LEVEL_MODULE,
                   "PointixMainInit - Failed to create the Stop Mouse notification thread EVENT. %d.\n",
                   (int)GetLastError());
        return FALSE;
    }
    g_pPXMain->hPointixNotificationEvent = CreateEventA(NULL, FALSE, FALSE, NULL);
    if (g_pPXMain->hPointixNotificationEvent == NULL) {
        TRACE_LINE("MouseIoOpenDriver", TRACE_LEVEL_MODULE,
                   "PointixMainInit - Failed to create Pointix notification EVENT. %d.\n", (int)GetLastError());
        return FALSE;
    }
    g_pPXMain->hNotifThread = CreateThread(NULL, 0, PointixNotificationThread, NULL, 0, NULL);
    if (g_pPXMain->hNotifThread == NULL) {
        TRACE_LINE("MouseIoOpenDriver", TRACE_LEVEL_MODULE,
                   "PointixMainInit - Failed to create Pointix notification THREAD. %d.\n", (int)GetLastError());
        return FALSE;
    }

    tMouseIoWmEnableMsg Param;
    ZeroMemory(&Param, sizeof(Param));
    Param.ullWnd = (ULONGLONG)(ULONG)(ULONG_PTR)g_pPXMain->hMainWnd;
    Param.uMsg = WM_USER_DEVICECHANGE;
    Param.ulReserved2 = 0;
    Param.ullParam = WM_USER_DEVICECHANGE_PARAM;
    Param.hNotificationEvent = g_pPXMain->hPointixNotificationEvent;
    if (MouseIoDeviceControl(VIOCTL_WMDENABLEMSG, &Param, sizeof(Param))) {
        TRACE_ASSERT("MouseIoOpenDriver", Param.lStatus == VSTATUS_SUCCESS);
        TRACE_LINE("MouseIoOpenDriver", TRACE_LEVEL_MODULE,
                   "MouseMainInit - VIOCTL_WMDENABLEMSG SuccessFull - lParam = %d.\n", (int)Param.lStatus);
    } else {
        DWORD dwError = GetLastError();
        TRACE_ASSERT("MouseIoOpenDriver", FALSE);
        TRACE_LINE("MouseIoOpenDriver", TRACE_LEVEL_MODULE, "MouseMainInit - VIOCTL_WMDENABLEMSG FAILED %d.\n",
                   (int)dwError);
    }
    return TRUE;
}

BOOL MouseIoOpenDriver(void)
{
    MouseIoAssertMainProcess("MouseIoOpenDriver");
    TRACE_LINE("MouseIoOpenDriver", TRACE_LEVEL_MODULE, "MouseIoOpenDriver - Entry.\n");
    if (g_pPXMain == NULL)
        return FALSE;

    if (MouseIoDriverHandle() == INVALID_HANDLE_VALUE) {
        if (InterlockedCompareExchange(&g_lMouseIoOpening, 1, 0) != 0) {
            /* Another thread is opening: wait for it (bounded) and take its result. */
            DWORD dwStart = GetTickCount();
            while (InterlockedCompareExchange(&g_lMouseIoOpening, 0, 0) != 0 &&
                   GetTickCount() - dwStart < MOUSEIO_OPEN_WAIT_MS)
                Sleep(1);
        } else {
            if (MouseIoDriverHandle() == INVALID_HANDLE_VALUE) {
                HANDLE hDriver;
                TRACE_LINE("MouseIoOpenDriver", TRACE_LEVEL_MODULE, "MouseIoOpenDriver - NT - CreateFile('%s').\n",
                           MOUSEIO_DRIVER_PATH);
                hDriver = CreateFileA(MOUSEIO_DRIVER_PATH, GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
                MouseIoSetDriverHandle(hDriver);
                if (hDriver != INVALID_HANDLE_VALUE && !MouseIoStartNotifications()) {
                    InterlockedExchange(&g_lMouseIoOpening, 0);
                    return FALSE;
                }
            }
            InterlockedExchange(&g_lMouseIoOpening, 0);
        }
    }

    TRACE_LINE("MouseIoOpenDriver", TRACE_LEVEL_MODULE, "MouseIoOpenDriver - Exit.\n");
    return MouseIoDriverHandle() != INVALID_HANDLE_VALUE ? TRUE : FALSE;
}

static void MouseIoCloseChannel(BOOL bReleaseDevNode)
{
    BOOL bStatus;

    MouseIoAssertMainProcess("MouseIoCloseDriver");
    if (g_pPXMain == NULL)
        return;

    if (g_pPXMain->hNotifThread != NULL) {
        bStatus = FALSE;
        if (g_pPXMain->hStopMseNotifThreadEvent != NULL) {
            bStatus = SetEvent(g_pPXMain->hStopMseNotifThreadEvent);
            TRACE_ASSERT("MouseIoCloseDriver", bStatus);
            if (bStatus) {
                bStatus = WaitForSingleObject(g_pPXMain->hNotifThread, MOUSEIO_NOTIFY_THREAD_STOP_MS) == WAIT_OBJECT_0;
                TRACE_ASSERT("MouseIoCloseDriver", bStatus);
            }
        }
        if (!bStatus) {
            if (g_bDebugWarnings && TraceSetFunction("MouseIoCloseDriver"))
                TraceWarning("MouseIoCloseDriver called TerminateThread");
            TerminateThread(g_pPXMain->hNotifThread, 0);
        }
        bStatus = CleanUpHandle(&g_pPXMain->hNotifThread);
        TRACE_ASSERT("MouseIoCloseDriver", bStatus);
    }

    CleanUpHandle(&g_pPXMain->hStopMseNotifThreadEvent);
    CleanUpHandle(&g_pPXMain->hPointixNotificationEvent);

    if (bReleaseDevNode && g_pPXMain->hNotifyDevNode != NULL &&
        (g_pMain == NULL || !g_pMain->bKeepDevNodeNotification)) {
        MouseIoReleaseDevNodeNotification(g_pPXMain->hNotifyDevNode);
        g_pPXMain->hNotifyDevNode = NULL;
    }

    if (MouseIoDriverHandle() != INVALID_HANDLE_VALUE) {
        bStatus = CloseHandle(MouseIoDriverHandle());
        TRACE_ASSERT("MouseIoCloseDriver", bStatus);
        MouseIoSetDriverHandle(INVALID_HANDLE_VALUE);
    }
}

void MouseIoCloseDriver(void)
{
    MouseIoCloseChannel(TRUE);
}

ULONG MouseIoDeadReplyCount(void)
{
    return (ULONG)InterlockedCompareExchange(&g_lMouseIoDeadReplies, 0, 0);
}

BOOL MouseIoReopenDriver(void)
{
    TRACE_LINE("MouseIoOpenDriver", TRACE_LEVEL_MODULE, "MouseIoReopenDriver - Driver handle is dead, reopening.\n");
    /* The device-interface notification belongs to the module's life, not to the
       handle: it stays, so that later arrivals are still seen. */
    MouseIoCloseChannel(FALSE);
    return MouseIoOpenDriver();
}

BOOL MouseIoDeviceControl(ULONG ulIoctl, PVOID pRecord, ULONG ulSize)
{
    DWORD dwBytesReturned = 0;
    BOOL bStatus;

    TRACE_LINE("MouseIoDeviceControl", TRACE_LEVEL_MODULE, "MouseIoDeviceControl - Entry - IOCTL:%X. Size:%d.\n",
               (unsigned)ulIoctl, (int)ulSize);
    MouseIoAssertMainProcess("MouseIoDeviceControl");
    if (pRecord == NULL || ulSize < sizeof(LONG)) {
        TRACE_ASSERT("MouseIoDeviceControl", pRecord != NULL && ulSize >= sizeof(LONG));
        return FALSE;
    }

    if (MouseIoOpenDriver() != TRUE)
        return FALSE;

    bStatus = DeviceIoControl(MouseIoDriverHandle(), MouseIoControlCode(ulIoctl), pRecord, ulSize, pRecord, ulSize,
                              &dwBytesReturned, NULL);
    DWORD dwError = bStatus ? ERROR_SUCCESS : GetLastError();
    if (!bStatus && dwError == ERROR_DEV_NOT_EXIST)
        InterlockedIncrement(&g_lMouseIoDeadReplies);
    TRACE_LINE("MouseIoDeviceControl", TRACE_LEVEL_MODULE, "MouseIoDeviceControl - Status %d. BytesRet %d.\n",
               (int)bStatus, (int)dwBytesReturned);
    if (!bStatus)
        SetLastError(dwError);
    return bStatus;
}
