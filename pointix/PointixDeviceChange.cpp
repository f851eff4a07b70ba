/*
 * Device-change handling: the hidden window's procedure, which only queues
 * enumeration passes (or hands driver messages to the event dispatch), and the pass
 * itself, run on the work-item thread: mark the module's records, rescan every
 * device number of the driver, remove what was not found again.
 */
#include <windows.h>
#include <dbt.h>

#include <string.h>

#include <DevMgrApi.h>
#include <ListMgr.h>
#include <SynchMgr.h>
#include <SynchUtil.h>
#include <TeskpxShared.h>
#include <Trace.h>
#include <WndMgr.h>

#include "MouseEnum.h"
#include "MouseIo.h"
#include "Pointix.h"
#include "PointixDiscovery.h"
#include "PointixDispatch.h"
#include "PointixAssert.h"
#include "PointixSharedFields.h"

// Turns window messages about device changes into enumeration passes and brings the shared device
// list in line with what the driver reports. The window procedure does no scanning itself: it
// queues PointixEnumeratorThread, which runs PointixOnDeviceChange. The pass works through the
// bActive mark in each record: it is cleared first, a rescan sets it again for devices that
// answer, and records still unmarked are removed. Slot messages take another path, straight to the
// event dispatch, and extra-button events are forwarded by a callback of their own.
#define WNDPROC_FN "PointixWindowProc"
#define PASS_FN "PointixOnDeviceChange"

/* Bit of tDevMgrMain::ulSessionState: the user's session is not connected. */
#define POINTIX_SESSION_DISCONNECTED 0x2u

// Only hands the pass over, so a window message or control call is not held up by a rescan.
// Answers FALSE while g_pPXMain is not set.
BOOL PointixQueueEnumerator(void)
{
    if (g_pPXMain == NULL)
        return FALSE;
    return WndQueueWorkItem(&g_pPXMain->WorkItemList, PointixEnumeratorThread, NULL);
}

/* Removal broadcasts: by the device type of the broadcast's header. */
static void PointixOnRemovalBroadcast(const DEV_BROADCAST_HDR *pHeader)
{
    // The header's type decides which larger structure the pointer may be cast to, so it has to be
    // tested before any other field is read.
    switch (pHeader->dbch_devicetype) {
    case DBT_DEVTYP_DEVICEINTERFACE: {
        const DEV_BROADCAST_DEVICEINTERFACE_A *pInterface = (const DEV_BROADCAST_DEVICEINTERFACE_A *)pHeader;
        const GUID DriverInterface = POINTIX_DRIVER_INTERFACE_GUID_INIT;
        if (memcmp(&pInterface->dbcc_classguid, &DriverInterface, sizeof(GUID)) == 0) {
            TRACE_LINE(WNDPROC_FN, TRACE_LEVEL_WINDOW, "PointixWindowProc - Found a matching ZUREVAZOR GUID.\n");
            PointixQueueEnumerator();
        }
        break;
    }
    case DBT_DEVTYP_HANDLE: {
        const DEV_BROADCAST_HANDLE *pHandle = (const DEV_BROADCAST_HANDLE *)pHeader;
        // The second handle test matters when hDriver is itself INVALID_HANDLE_VALUE: a broadcast
        // carrying that value would otherwise count as the removal of an open driver.
        if (g_pPXMain != NULL && pHandle->dbch_handle == g_pPXMain->hDriver &&
            pHandle->dbch_handle != INVALID_HANDLE_VALUE) {
            TRACE_LINE(WNDPROC_FN, TRACE_LEVEL_WINDOW, "PointixWindowProc - Pointix Controlling DO is being removed.\n");
            if (g_pDevMgrApi != NULL && g_pDevMgrApi->DevMgrNotifyDriverGone != NULL)
                g_pDevMgrApi->DevMgrNotifyDriverGone(0, 0, 0, 1, 0);
            /* The interface registration stays: the driver's return is noticed by it. */
            MouseIoCloseChannel(FALSE);
        }
        break;
    }
    default:
        // Lower type numbers, such as volumes and ports, are ignored silently; only types above
        // DBT_DEVTYP_HANDLE are reported as unexpected.
        if (pHeader->dbch_devicetype > DBT_DEVTYP_HANDLE) {
            PX_ASSERT(PXA_WNDPROC_DEVTYPE, FALSE);
            TRACE_LINE(WNDPROC_FN, TRACE_LEVEL_ERROR, "PointixWindowProc - Unexpected DEVTYPE %08X.\n",
                       (unsigned)pHeader->dbch_devicetype);
        }
        break;
    }
}

static LRESULT PointixOnDeviceChangeMessage(WPARAM wParam, LPARAM lParam)
{
    TRACE_LINE(WNDPROC_FN, TRACE_LEVEL_WINDOW, "PointixWindowProc - WM_DEVICECHANGE.\n");
    switch (wParam) {
    case DBT_DEVICEARRIVAL:
        TRACE_LINE(WNDPROC_FN, TRACE_LEVEL_WINDOW, "PointixWindowProc - ARRIVAL.\n");
        if (lParam != 0)
            PointixQueueEnumerator();
        break;
    // All three removal stages share one path, so the driver handle is closed as early as the
    // query. An open handle could make Windows refuse the removal.
    case DBT_DEVICEQUERYREMOVE:
    case DBT_DEVICEREMOVEPENDING:
    case DBT_DEVICEREMOVECOMPLETE:
        TRACE_LINE(WNDPROC_FN, TRACE_LEVEL_WINDOW, "PointixWindowProc - QUERRY / PENDING / COMPLETE REMOVAL.\n");
        if (lParam != 0)
            PointixOnRemovalBroadcast((const DEV_BROADCAST_HDR *)lParam);
        break;
    case DBT_DEVICEQUERYREMOVEFAILED:
        TRACE_LINE(WNDPROC_FN, TRACE_LEVEL_WINDOW, "PointixWindowProc - REMOVE FAILED.\n");
        // The query stage may have closed the driver channel already; the queued pass opens the
        // driver again through MouseIoOpenDriver.
        if (lParam != 0)
            PointixQueueEnumerator();
        break;
    default:
        TRACE_LINE(WNDPROC_FN, TRACE_LEVEL_DISPLAY, "PointixWindowProc - WM_DEVICECHANGE - wParam = 0x%X.\n",
                   (unsigned)wParam);
        break;
    }
    // For a removal query, TRUE grants the removal; BROADCAST_QUERY_DENY would refuse it.
    return TRUE;
}

/* A driver message for the hardware event of slot ulSlot. */
static LRESULT PointixOnSlotMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    tDriverMsg Msg;

    TRACE_LINE(WNDPROC_FN, TRACE_LEVEL_DISPLAY, "PointixWindowProc - WM_APP+%d lParam:%X wParam:%X.\n",
               (int)(uMsg - POINTIX_SLOT_MESSAGE_BASE), (unsigned)lParam, (unsigned)wParam);
    ZeroMemory(&Msg, sizeof(Msg));
    // The dispatch is given the module's main window when there is one, and the receiving window
    // otherwise.
    Msg.hWnd = (g_pPXMain != NULL && g_pPXMain->hMainWnd != NULL) ? g_pPXMain->hMainWnd : hWnd;
    Msg.uMsg = uMsg;
    Msg.wParam = wParam;
    Msg.lParam = lParam;
    PointixDispatchSlotMessage(&Msg, PXA_WNDPROC_SLOT_EVENT, PXA_COUNT);
    return 0;
}

LRESULT CALLBACK PointixWindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    if (g_pGbl != NULL)
        PX_ASSERT(PXA_WNDPROC_PROCESS, g_pGbl->ulProcessType != PROCESS_CLIENT);

    if (uMsg == WM_CLOSE) {
        TRACE_LINE(WNDPROC_FN, TRACE_LEVEL_WINDOW, "PointixWindowProc - WM_CLOSE.\n");
        return DefWindowProcA(hWnd, uMsg, wParam, lParam);
    }
    if (uMsg == WM_DEVICECHANGE)
        return PointixOnDeviceChangeMessage(wParam, lParam);
    if (uMsg == WM_USER_DEVICECHANGE) {
        TRACE_LINE(WNDPROC_FN, TRACE_LEVEL_WINDOW, "PointixWindowProc - WM_USER_DEVICECHANGE.\n");
        PointixQueueEnumerator();
        return 0;
    }
    // The message id is the base plus the slot number: base + 5 means slot 5, while base +
    // POINTIX_EVENT_SLOT_COUNT is already outside the range.
    if (uMsg >= POINTIX_SLOT_MESSAGE_BASE && uMsg < POINTIX_SLOT_MESSAGE_BASE + POINTIX_EVENT_SLOT_COUNT)
        return PointixOnSlotMessage(hWnd, uMsg, wParam, lParam);
    /* A connection message id, when one has been given (none is by default). */
    if (g_pPXMain != NULL && g_pPXMain->lBTConnectMsg != 0 && uMsg == g_pPXMain->lBTConnectMsg) {
        TRACE_LINE(WNDPROC_FN, TRACE_LEVEL_MODULE, "PointixWindowProc - lBTConnectMsg - lParam=%08X .\n",
                   (unsigned)lParam);
        PointixQueueEnumerator();
        return 0;
    }
    return DefWindowProcA(hWnd, uMsg, wParam, lParam);
}

DWORD WINAPI PointixEnumeratorThread(LPVOID pContext)
{
    TRACE_LINE("PointixEnumeratorThread", TRACE_LEVEL_MODULE, "PointixEnumeratorThread - Entry - %08X.\n",
               (unsigned)(ULONG_PTR)pContext);
    /* The host changes the session state at any time (with interlocked operations). */
    const ULONG ulSessionState = g_pMain != NULL ? PxRead(&g_pMain->ulSessionState) : 0;
    // Only this bit counts: a state of 0x3 skips the pass, 0x1 lets it run. A skipped pass leaves
    // every record as it was and does not call DevMgrEnumerationDone.
    if (ulSessionState & POINTIX_SESSION_DISCONNECTED) {
        TRACE_LINE("PointixEnumeratorThread", TRACE_LEVEL_MODULE,
                   "PointixEnumeratorThread - Session is not connected %08X.\n", (unsigned)ulSessionState);
        return 0;
    }
    PointixOnDeviceChange();
    // Called even when the driver could not be opened or the pass returned early, so it signals
    // the end of a pass, not that devices were found.
    if (g_pDevMgrApi != NULL && g_pDevMgrApi->DevMgrEnumerationDone != NULL)
        g_pDevMgrApi->DevMgrEnumerationDone();
    TRACE_LINE("PointixEnumeratorThread", TRACE_LEVEL_MODULE, "PointixEnumeratorThread - Exit.\n");
    return 0;
}

static BOOL PointixIsOwnRecord(const tDevice *pDevice)
{
    return (pDevice->DeviceUMDFlag & UMD_POINTIX_BIT) != 0;
}

/* Clears the active mark of the module's records, displays excepted. */
static void PointixMarkRecords(void)
{
    POS Position;

    // Without the region no mark is cleared, so records that were active stay active and the later
    // sweep leaves them alone.
    if (!CriticalRegionEnter(g_pGbl->hDeviceListMutex, NULL)) {
        PX_ASSERT(PXA_PASS_MARK_REGION, FALSE);
        return;
    }
    Position = ListGetFirstPosition(&g_pMainShare->DeviceList);
    while (Position != VD_INVALID_POS) {
        tDevice *pDevice = (tDevice *)ListGetAtMoveNext(g_pMainShare, &g_pMainShare->DeviceList, &Position);
        if (pDevice == NULL)
            break;
        // A display record keeps its mark because clearing it here would expose it to the sweep if
        // the rescan did not set it again. Records without private data are left alone too.
        if (PointixIsOwnRecord(pDevice) && PXDEVINFO(pDevice) != NULL && !PxRead(&PXDEVINFO(pDevice)->bDisplay))
            PxWrite(&pDevice->bActive, FALSE);
    }
    CriticalRegionLeave(g_pGbl->hDeviceListMutex);
}

// A record chosen for removal, held by a remove lock, with its removal parameter copied while the
// device-list region is still held.
typedef struct _tSweepEntry {
    tDevice *pDevice;
    ULONG ulRemovalParam;
} tSweepEntry;

/* Collects at most POINTIX_SWEEP_MAX inactive records, each remove-locked. */
static ULONG PointixCollectStale(tSweepEntry *pEntries)
{
    ULONG ulCount = 0;
    POS Position;

    if (!CriticalRegionEnter(g_pGbl->hDeviceListMutex, NULL)) {
        PX_ASSERT(PXA_PASS_SWEEP_REGION, FALSE);
        return 0;
    }
    Position = ListGetFirstPosition(&g_pMainShare->DeviceList);
    // The count test keeps writes inside the caller's array. Inactive records beyond the limit
    // stay in the list, where a later pass can collect them.
    while (Position != VD_INVALID_POS && ulCount < POINTIX_SWEEP_MAX) {
        tDevice *pDevice = (tDevice *)ListGetAtMoveNext(g_pMainShare, &g_pMainShare->DeviceList, &Position);
        PX_ASSERT(PXA_PASS_SWEEP_DEVICE, pDevice);
        if (pDevice == NULL)
            break;
        if (PxRead(&pDevice->bActive) || !PointixIsOwnRecord(pDevice))
            continue;
        // The lock keeps the pointer usable once the region is left. A record whose lock is
        // refused is skipped and does not use up an entry.
        if (!AcquireRemoveLock(UMD_POINTIX, LOCK_PointixOnDeviceChange, pDevice))
            continue;
        pEntries[ulCount].pDevice = pDevice;
        pEntries[ulCount].ulRemovalParam = PXDEVINFO(pDevice) != NULL ? PXDEVINFO(pDevice)->ulRemovalParam : 0;
        ulCount++;
    }
    CriticalRegionLeave(g_pGbl->hDeviceListMutex);
    return ulCount;
}

// The order is fixed: mark, rescan, collect, remove. Collecting before the rescan would pick up
// every record just marked, including mice that are still connected.
void PointixOnDeviceChange(void)
{
    tSweepEntry Entries[POINTIX_SWEEP_MAX];
    ULONG ulCount;
    ULONG i;

    if (g_pGbl != NULL)
        PX_ASSERT(PXA_PASS_PROCESS, g_pGbl->ulProcessType != PROCESS_CLIENT);
    TRACE_LINE(PASS_FN, TRACE_LEVEL_MODULE, "PointixOnDeviceChange - Entry.\n");
    if (g_pGbl == NULL || g_pMainShare == NULL || g_pDevMgrApi == NULL) {
        PX_ASSERT(PXA_PASS_HOST_TABLE, g_pDevMgrApi != NULL);
        TRACE_LINE(PASS_FN, TRACE_LEVEL_MODULE, "PointixOnDeviceChange - Exit.\n");
        return;
    }

    PointixMarkRecords();

    ULONGLONG ullCount = 0;
    // If the driver cannot be opened or counted, ullCount stays 0 and nothing is marked active
    // again, so the sweep takes the module's marked records. That is how the mice leave the list
    // after the driver has gone.
    if (MouseIoOpenDriver() && MouseEnumGetDeviceCount(&ullCount)) {
        // A count of 3 scans numbers 0, 1 and 2. The upper bound matters because the cast to ULONG
        // would wrap larger numbers back to 0 and scan the same devices again.
        for (ULONGLONG n = 0; n < ullCount && n <= 0xFFFFFFFFull; n++)
            PointixScanDeviceNumber((ULONG)n);
    }

    ulCount = PointixCollectStale(Entries);
    PX_ASSERT(PXA_PASS_HOST_TABLE, g_pDevMgrApi != NULL);
    // Runs after the region has been left, since a removal can wait for a holder that itself needs
    // the region. The lock taken while collecting is not released here; its id is passed to
    // DevMgrRemoveDevice.
    for (i = 0; i < ulCount; i++) {
        TRACE_LINE(PASS_FN, TRACE_LEVEL_MODULE, "PointixOnDeviceChange - Removing Device %08X.\n",
                   (unsigned)Entries[i].pDevice->DUID);
        BOOL bStatus = g_pDevMgrApi->DevMgrRemoveDevice(LOCK_PointixOnDeviceChange, UMD_POINTIX, Entries[i].pDevice,
                                                        Entries[i].ulRemovalParam);
        PX_ASSERT(PXA_PASS_REMOVED, bStatus);
    }
    TRACE_LINE(PASS_FN, TRACE_LEVEL_MODULE, "PointixOnDeviceChange - Exit.\n");
}

// Receives events from the registration made in UpdateExtraButtons, whose context is the handle of
// the client-facing button event. The button data is posted again on that event, so its listeners
// also get buttons the receiver does not report. The answer is TRUE on every path.
ULONG PointixExtraButtonsCallback(ULONG_PTR pContext, tPostedEvent *pPosted)
{
    tDevice *pDevice;
    tHardwareEvent *pHWEvent;

    if (pPosted == NULL || g_pDevMgrApi == NULL)
        return TRUE;
    pDevice = g_pDevMgrApi->DevMgrAcquireDevice(UMD_POINTIX, LOCK_PointixMouseExtraButtonsCallback, pPosted->DUID);
    if (pDevice == NULL)
        return TRUE;
    // The event may no longer be available under the stored handle; the buttons are then dropped
    // and only the device lock has to be released.
    pHWEvent = g_pDevMgrApi->DevMgrAcquireHWEvent((ULONGLONG)pContext);
    if (pHWEvent != NULL) {
        // Both the device and the event stay locked during the post and are released afterwards in
        // reverse order.
        g_pDevMgrApi->DevMgrPostEvent(pDevice, pHWEvent, (ULONG)pPosted->ulData, 0, 0);
        ReleaseRemoveLock(&pHWEvent->RemoveLock);
    }
    ReleaseRemoveLock(UMD_POINTIX, LOCK_PointixMouseExtraButtonsCallback, pDevice);
    return TRUE;
}
