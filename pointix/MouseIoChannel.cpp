/*
 * MouseIoChannel: opening and closing the driver channel and sending one request.
 */
#include <windows.h>

#include <AtomicAccess.h>
#include <TeskpxShared.h>
#include <Trace.h>
#include <SynchUtil.h>
#include <WndMgr.h>

#include "MouseIo.h"
#include "PointixAssert.h"

/* Set while one thread opens the channel, so that a lazy reopen by several threads at
   once makes one handle, one pair of events and one notification thread. */
static LONG volatile g_lMouseIoOpening = 0;
/* How long a thread waits for another thread's open to finish. */
#define MOUSEIO_OPEN_WAIT_MS 10000u
/* Requests that failed because the driver's control device is gone. */
static LONG volatile g_lMouseIoDeadReplies = 0;
/* Thread id of the running notification thread: it never reopens the channel, since
   the reopen stops it. */
static LONG volatile g_lMouseIoNotifThreadId = 0;
/* Counts the opens of the channel: a request knows whether the channel it failed on is
   still the current one (a new handle may have the old one's value). */
static LONG volatile g_lMouseIoGeneration = 0;
/* Set when the channel closes while events may still have driver notifications: they
   name the old channel's event, so the next open binds them to the new one. */
static LONG volatile g_lMouseIoRestorePending = 0;
/* Thread id of the thread that restores the notifications after an open: its own
   requests neither reopen nor restore again. */
static LONG volatile g_lMouseIoRestoringThreadId = 0;

/* The channel's marks are read on every request: a plain acquire load, not a locked
   read-modify-write (which would also wait for the thread's pending stores, such as
   the trace line written just before). Their writers use Interlocked calls. */
static LONG MouseIoLoad(LONG volatile *plValue)
{
    return AtomicLoad(plValue, std::memory_order_acquire);
}

static BOOL MouseIoIsCurrentThread(LONG volatile *plThreadId)
{
    return MouseIoLoad(plThreadId) == (LONG)GetCurrentThreadId();
}

/* After an open that follows a close: binds the events' driver notifications to the
   new channel. Not on the notification thread, which may be stopped by what the
   restoration's requests do. */
static void MouseIoRestoreIfPending(void)
{
    if (MouseIoLoad(&g_lMouseIoRestorePending) == 0)
        return;
    if (MouseIoIsCurrentThread(&g_lMouseIoNotifThreadId) || MouseIoIsCurrentThread(&g_lMouseIoRestoringThreadId))
        return;
    if (InterlockedCompareExchange(&g_lMouseIoRestorePending, 0, 1) != 1)
        return;
    InterlockedExchange(&g_lMouseIoRestoringThreadId, (LONG)GetCurrentThreadId());
    PointixRestoreNotifications();
    InterlockedExchange(&g_lMouseIoRestoringThreadId, 0);
}

/* hDriver is read by every requesting thread while a lazy reopen may write it. */
static HANDLE MouseIoDriverHandle(void)
{
    return AtomicLoad(&g_pPXMain->hDriver, std::memory_order_acquire);
}

static void MouseIoSetDriverHandle(HANDLE hDriver)
{
    InterlockedExchangePointer((PVOID volatile *)&g_pPXMain->hDriver, hDriver);
}

static LONG MouseIoGeneration(void)
{
    return MouseIoLoad(&g_lMouseIoGeneration);
}

static void MouseIoAssertMainProcess(tPointixAssertId MainProcess)
{
    if (g_pGbl != NULL)
        PX_ASSERT_IN(MainProcess, NULL, g_pGbl->ulProcessType != PROCESS_CLIENT);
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
    DWORD dwThreadId = 0;
    g_pPXMain->hNotifThread = CreateThread(NULL, 0, PointixNotificationThread, NULL, 0, &dwThreadId);
    InterlockedExchange(&g_lMouseIoNotifThreadId, (LONG)dwThreadId);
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
        PX_ASSERT(PXA_OPEN_ENABLE_STATUS, Param.lStatus == VSTATUS_SUCCESS);
        TRACE_LINE("MouseIoOpenDriver", TRACE_LEVEL_MODULE,
                   "MouseMainInit - VIOCTL_WMDENABLEMSG SuccessFull - lParam = %d.\n", (int)Param.lStatus);
    } else {
        DWORD dwError = GetLastError();
        PX_ASSERT(PXA_OPEN_ENABLE_SENT, FALSE);
        TRACE_LINE("MouseIoOpenDriver", TRACE_LEVEL_MODULE, "MouseMainInit - VIOCTL_WMDENABLEMSG FAILED %d.\n",
                   (int)dwError);
    }
    return TRUE;
}

/* Opens "\\.\VMOUKE" with its events and thread; the caller holds the opening mark.
   FALSE when a part of the channel could not be made. */
static BOOL MouseIoOpenChannel(void)
{
    HANDLE hDriver;

    TRACE_LINE("MouseIoOpenDriver", TRACE_LEVEL_MODULE, "MouseIoOpenDriver - NT - CreateFile('%s').\n",
               MOUSEIO_DRIVER_PATH);
    hDriver = CreateFileA(MOUSEIO_DRIVER_PATH, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                          OPEN_EXISTING, 0, NULL);
    MouseIoSetDriverHandle(hDriver);
    if (hDriver != INVALID_HANDLE_VALUE)
        InterlockedIncrement(&g_lMouseIoGeneration);
    if (hDriver != INVALID_HANDLE_VALUE && !MouseIoStartNotifications())
        return FALSE;
    return TRUE;
}

/* Takes the opening mark; when another thread holds it, waits (bounded) for that
   thread's open to end and answers FALSE. */
static BOOL MouseIoTakeOpeningMark(void)
{
    if (InterlockedCompareExchange(&g_lMouseIoOpening, 1, 0) == 0)
        return TRUE;
    DWORD dwStart = GetTickCount();
    while (MouseIoLoad(&g_lMouseIoOpening) != 0 && GetTickCount() - dwStart < MOUSEIO_OPEN_WAIT_MS)
        Sleep(1);
    return FALSE;
}

static void MouseIoReleaseOpeningMark(void)
{
    InterlockedExchange(&g_lMouseIoOpening, 0);
}

BOOL MouseIoOpenDriver(void)
{
    MouseIoAssertMainProcess(PXA_OPEN_PROCESS);
    TRACE_LINE("MouseIoOpenDriver", TRACE_LEVEL_MODULE, "MouseIoOpenDriver - Entry.\n");
    if (g_pPXMain == NULL)
        return FALSE;

    if (MouseIoDriverHandle() == INVALID_HANDLE_VALUE && MouseIoTakeOpeningMark()) {
        BOOL bComplete = MouseIoDriverHandle() != INVALID_HANDLE_VALUE || MouseIoOpenChannel();
        MouseIoReleaseOpeningMark();
        if (!bComplete)
            return FALSE;
    }
    if (MouseIoDriverHandle() != INVALID_HANDLE_VALUE)
        MouseIoRestoreIfPending();

    TRACE_LINE("MouseIoOpenDriver", TRACE_LEVEL_MODULE, "MouseIoOpenDriver - Exit.\n");
    return MouseIoDriverHandle() != INVALID_HANDLE_VALUE ? TRUE : FALSE;
}

void MouseIoCloseChannel(BOOL bReleaseDevNode)
{
    BOOL bStatus;

    MouseIoAssertMainProcess(PXA_CLOSE_PROCESS);
    if (g_pPXMain == NULL)
        return;

    if (g_pPXMain->hNotifThread != NULL) {
        bStatus = FALSE;
        if (g_pPXMain->hStopMseNotifThreadEvent != NULL) {
            bStatus = SetEvent(g_pPXMain->hStopMseNotifThreadEvent);
            PX_ASSERT(PXA_CLOSE_STOP_SIGNAL, bStatus);
            if (bStatus) {
                bStatus = WaitForSingleObject(g_pPXMain->hNotifThread, MOUSEIO_NOTIFY_THREAD_STOP_MS) == WAIT_OBJECT_0;
                PX_ASSERT(PXA_CLOSE_STOP_WAIT, bStatus);
            }
        }
        if (!bStatus) {
            if (g_bDebugWarnings && TraceSetFunction("MouseIoCloseDriver"))
                TraceWarning("MouseIoCloseDriver called TerminateThread");
            TerminateThread(g_pPXMain->hNotifThread, 0);
        }
        bStatus = CleanUpHandle(&g_pPXMain->hNotifThread);
        PX_ASSERT(PXA_CLOSE_THREAD_HANDLE, bStatus);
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
        PX_ASSERT(PXA_CLOSE_DRIVER_HANDLE, bStatus);
        MouseIoSetDriverHandle(INVALID_HANDLE_VALUE);
        InterlockedExchange(&g_lMouseIoRestorePending, 1);
    }
}

void MouseIoCloseDriver(void)
{
    MouseIoCloseChannel(TRUE);
}

ULONG MouseIoDeadReplyCount(void)
{
    return (ULONG)MouseIoLoad(&g_lMouseIoDeadReplies);
}

/* After a request on the channel of generation lGeneration failed with dwError: makes
   a live channel out of a dead one. The control device went away (and maybe came back)
   behind the handle: the channel is closed, keeping the device-interface notification,
   which belongs to the module's life, and opened in full again; the driver's
   notifications are then bound to the new channel. When another thread has reopened
   meanwhile, its channel is taken. TRUE when the request is worth sending again. */
static BOOL MouseIoRecoverChannel(LONG lGeneration, DWORD dwError)
{
    if (MouseIoGeneration() == lGeneration) {
        if (dwError != ERROR_DEV_NOT_EXIST || MouseIoIsCurrentThread(&g_lMouseIoNotifThreadId) ||
            MouseIoIsCurrentThread(&g_lMouseIoRestoringThreadId))
            return FALSE;
        if (MouseIoTakeOpeningMark()) {
            if (MouseIoGeneration() == lGeneration) {
                TRACE_LINE("MouseIoOpenDriver", TRACE_LEVEL_MODULE,
                           "MouseIoReopenDriver - Driver handle is dead, reopening.\n");
                MouseIoCloseChannel(FALSE);
                MouseIoOpenChannel();
            }
            MouseIoReleaseOpeningMark();
        }
    }
    if (MouseIoDriverHandle() == INVALID_HANDLE_VALUE || MouseIoGeneration() == lGeneration)
        return FALSE;
    MouseIoRestoreIfPending();
    return TRUE;
}

/* One device-control call on hDriver; the error code when it fails. */
static BOOL MouseIoCall(HANDLE hDriver, ULONG ulIoctl, PVOID pRecord, ULONG ulSize, DWORD *pdwBytesReturned,
                        DWORD *pdwError)
{
    BOOL bStatus = DeviceIoControl(hDriver, MouseIoControlCode(ulIoctl), pRecord, ulSize, pRecord, ulSize,
                                   pdwBytesReturned, NULL);
    *pdwError = bStatus ? ERROR_SUCCESS : GetLastError();
    return bStatus;
}

BOOL MouseIoDeviceControl(ULONG ulIoctl, PVOID pRecord, ULONG ulSize)
{
    DWORD dwBytesReturned = 0;
    DWORD dwError;
    BOOL bStatus;

    TRACE_LINE("MouseIoDeviceControl", TRACE_LEVEL_MODULE, "MouseIoDeviceControl - Entry - IOCTL:%X. Size:%d.\n",
               (unsigned)ulIoctl, (int)ulSize);
    MouseIoAssertMainProcess(PXA_CONTROL_PROCESS);
    if (pRecord == NULL || ulSize < sizeof(LONG)) {
        PX_ASSERT(PXA_CONTROL_RECORD, pRecord != NULL && ulSize >= sizeof(LONG));
        return FALSE;
    }

    if (MouseIoOpenDriver() != TRUE)
        return FALSE;

    LONG lGeneration = MouseIoGeneration();
    bStatus = MouseIoCall(MouseIoDriverHandle(), ulIoctl, pRecord, ulSize, &dwBytesReturned, &dwError);
    if (!bStatus && MouseIoRecoverChannel(lGeneration, dwError)) {
        /* A notification enable names the channel's event: the new one. */
        if (ulIoctl == VIOCTL_ENABLENOTIF && ulSize >= sizeof(tMouseIoEnableNotif))
            ((tMouseIoEnableNotif *)pRecord)->hNotif = g_pPXMain->hPointixNotificationEvent;
        DWORD dwFirstError = dwError;
        bStatus = MouseIoCall(MouseIoDriverHandle(), ulIoctl, pRecord, ulSize, &dwBytesReturned, &dwError);
        if (!bStatus && dwFirstError == ERROR_DEV_NOT_EXIST)
            dwError = ERROR_DEV_NOT_EXIST;
    }
    if (!bStatus && dwError == ERROR_DEV_NOT_EXIST)
        InterlockedIncrement(&g_lMouseIoDeadReplies);
    TRACE_LINE("MouseIoDeviceControl", TRACE_LEVEL_MODULE, "MouseIoDeviceControl - Status %d. BytesRet %d.\n",
               (int)bStatus, (int)dwBytesReturned);
    if (!bStatus)
        SetLastError(dwError);
    return bStatus;
}
