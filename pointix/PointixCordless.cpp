/*
 * Cordless status events: the status bits of a cordless message posted as status values
 * on the right device's status event, and the module's own callback on every receiver's
 * status event, which keeps the receiver's open/lock state and, once a new mouse has
 * locked on, rescans the receiver and removes the mice that no longer answer through it.
 */
#include <windows.h>

#include <DevMgrApi.h>
#include <ListMgr.h>
#include <SynchMgr.h>
#include <SynchUtil.h>
#include <TeskpxShared.h>
#include <Trace.h>

#include "MouseIo.h"
#include "MouseIoRequests.h"
#include "Pointix.h"
#include "PointixDiscovery.h"
#include "PointixAssert.h"
#include "PointixDispatch.h"
#include "PointixSharedFields.h"

#define CORDLESS_FN "PointixDispatchCordlessEvent"
#define CORDLESS_EVENT_FN "PointixDispatchEvent"
#define RECEIVER_FN "PointixReceiverStatusChangeCallback"

/* Status values: kind in the low 16 bits, its value in the high 16 bits. */
#define PX_STATUS_KIND_BATTERY 0x0001u
#define PX_STATUS_KIND_CHANNEL 0x0002u
#define PX_STATUS_KIND_CONNECTION 0x0301u
#define PX_STATUS_KIND_LOCK_REQUEST 0x0302u
#define PX_STATUS_KIND_DEVICE_LOCKED 0x0303u
#define PX_CONNECTION_OPEN 1u
#define PX_CONNECTION_CLOSED 2u
#define PX_STATUS_VALUE(kind, value) ((ULONG)(kind) | ((ULONG)((value) & 0xFFFFu) << 16))
/* Posted as the channel when it cannot be read. */
#define PX_CHANNEL_UNKNOWN 0xFFu

/* ---- Dispatch of one cordless message ---------------------------------------------- */

/* The device whose battery and channel a message reports: the mouse behind a receiver,
   else the device itself. */
static tDevice *PointixCordlessTarget(tDevice *pDevice)
{
    tPointixDeviceInfo *pInfo = PXDEVINFO(pDevice);

    if (pDevice->DeviceType != VD_DEVICETYPE_RECEIVER)
        return pDevice;
    return PointixFindMouse(PxRead(&pInfo->ulDeviceNumber), 0, PxRead(&pInfo->ulDeviceUniqueId));
}

static tHardwareEvent *PointixStatusEventOf(tDevice *pDevice)
{
    tPointixDeviceInfo *pInfo = PXDEVINFO(pDevice);
    return pInfo ? PxRead(&pInfo->pStatusChange) : NULL;
}

/* Low byte: the latest reading. Second byte: the latest reading whose bit 0x80 is clear. */
static ULONG PointixMergeBatteryStatus(ULONG ulPrevious, ULONG ulReading)
{
    ULONG ulLow = ulReading & 0xFFu;
    ULONG ulSecond = (ulReading & 0x80u) ? (ulPrevious & 0xFF00u) : (ulLow << 8);
    return ulSecond | ulLow;
}

static void PointixCordlessBattery(tDevice *pDevice, tDevice *pTarget)
{
    tHardwareEvent *pStatus;
    ULONG ulReading = 0;
    VDSTATUS status;

    TRACE_LINE(CORDLESS_FN, TRACE_LEVEL_MODULE, "PointixDispatchEvent - Battery Status.\n");
    if (pTarget == NULL) {
        PX_ASSERT(PXA_CORDLESS_NO_TARGET, FALSE);
        return;
    }
    pStatus = PointixStatusEventOf(pTarget);
    if (pStatus == NULL)
        return;

    status = MouseIoGetParam(PxRead(&PXDEVINFO(pDevice)->ulDeviceNumber), FN_BATTERY_STATUS, &ulReading);
    if (status != VD_SUCCESS) {
        BOOL bStatus = FALSE;
        PX_ASSERT(PXA_CORDLESS_BATTERY, bStatus);
        return;
    }
    TRACE_LINE(CORDLESS_FN, TRACE_LEVEL_MODULE, "PointixDispatchEvent - BEFORE %X.\n",
               (unsigned)PxRead(&pDevice->ulBatteryStatus));
    PxWrite(&pDevice->ulBatteryStatus, PointixMergeBatteryStatus(PxRead(&pDevice->ulBatteryStatus), ulReading));
    TRACE_LINE(CORDLESS_FN, TRACE_LEVEL_MODULE, "PointixDispatchEvent - AFTER %X.\n",
               (unsigned)PxRead(&pDevice->ulBatteryStatus));
    g_pDevMgrApi->DevMgrPostEvent(pTarget, pStatus, PX_STATUS_VALUE(PX_STATUS_KIND_BATTERY, ulReading), 0, 0);
}

static void PointixCordlessChannel(tDevice *pTarget)
{
    tHardwareEvent *pStatus;
    tVdValueRecord Record;
    ULONG ulReturned = 0;
    ULONG ulChannel;

    TRACE_LINE(CORDLESS_FN, TRACE_LEVEL_MODULE, "PointixDispatchEvent - Channel Changed.\n");
    if (pTarget == NULL) {
        PX_ASSERT(PXA_CORDLESS_NO_TARGET, FALSE);
        return;
    }
    pStatus = PointixStatusEventOf(pTarget);
    if (pStatus == NULL)
        return;

    ZeroMemory(&Record, sizeof(Record));
    if (MouseIoSimpleRequest(VD_GET_CHANNEL_STATUS, pTarget, &Record, &ulReturned) == VD_SUCCESS) {
        ulChannel = Record.ulValue;
    } else {
        ulChannel = PX_CHANNEL_UNKNOWN;
        PX_ASSERT(PXA_CORDLESS_CHANNEL, FALSE);
    }
    g_pDevMgrApi->DevMgrPostEvent(pTarget, pStatus, PX_STATUS_VALUE(PX_STATUS_KIND_CHANNEL, ulChannel), 0, 0);
}

/* The receiver-side bits, posted on this device's own status event. */
static const struct {
    ULONG ulBit;
    LPCSTR pszTrace;
    ULONG ulValue;
} s_LockBits[] = {
    {DEMF_LOCK_REQUEST, "PointixDispatchEvent - Lock Request.\n", PX_STATUS_KIND_LOCK_REQUEST},
    {DEMF_DEVICE_LOCKED, "PointixDispatchEvent - Device Locked.\n", PX_STATUS_KIND_DEVICE_LOCKED},
    {DEMF_WAIT_FOR_LOCK, "PointixDispatchEvent - Wait for Lock.\n",
     PX_STATUS_VALUE(PX_STATUS_KIND_CONNECTION, PX_CONNECTION_OPEN)},
    {DEMF_CLOSE_FOR_LOCK, "PointixDispatchEvent - Close For Lock.\n",
     PX_STATUS_VALUE(PX_STATUS_KIND_CONNECTION, PX_CONNECTION_CLOSED)},
};

/* Bits the module only notes. */
static const struct {
    ULONG ulBit;
    LPCSTR pszTrace;
} s_NotedBits[] = {
    {DEMF_DEVICE_PLUGGED, "PointixDispatchEvent - Device Plugged.\n"},
    {DEMF_SUSPEND, "PointixDispatchEvent - Suspend Mode.\n"},
    {DEMF_RESUME, "PointixDispatchEvent - Resume Mode.\n"},
};

void PointixDispatchCordlessEvent(tDevice *pDevice, tHardwareEvent *pHWEvent, tDriverMsg *pMsg)
{
    tDevice *pTarget;
    BOOL bTargetPinned;
    tHardwareEvent *pOwnStatus;
    size_t i;

    TRACE_LINE(CORDLESS_FN, TRACE_LEVEL_MODULE, "PointixDispatchCordlessEvent( %08X ) - Entry.\n",
               pMsg ? (unsigned)pMsg->lParam : 0u);
    PX_ASSERT(PXA_CORDLESS_DEVICE, pDevice);
    PX_ASSERT(PXA_CORDLESS_EVENT, pHWEvent);
    if (pDevice == NULL || pHWEvent == NULL || pMsg == NULL || PXDEVINFO(pDevice) == NULL) {
        TRACE_LINE(CORDLESS_FN, TRACE_LEVEL_MODULE, "PointixDispatchCordlessEvent - NULL pointer.\n");
        return;
    }

    /* The mouse behind a receiver is pinned while its values are posted, so that a
       removal running meanwhile waits for the posts; it is let go before the lock bits,
       whose handling may itself remove that mouse. */
    pTarget = PointixCordlessTarget(pDevice);
    bTargetPinned = FALSE;
    if (pTarget != NULL && pTarget != pDevice) {
        bTargetPinned = AcquireRemoveLock(UMD_POINTIX, LOCK_PointixDispatchEvent, pTarget);
        if (!bTargetPinned)
            pTarget = NULL; /* being removed: as if not found */
    }

    if (pMsg->lParam & DEMF_BATTERY_STATUS) {
        pMsg->lParam &= ~(LPARAM)DEMF_BATTERY_STATUS;
        PointixCordlessBattery(pDevice, pTarget);
    }
    if (pMsg->lParam & DEMF_CHANNEL_CHANGED) {
        pMsg->lParam &= ~(LPARAM)DEMF_CHANNEL_CHANGED;
        PointixCordlessChannel(pTarget);
    }
    if (bTargetPinned)
        ReleaseRemoveLock(UMD_POINTIX, LOCK_PointixDispatchEvent, pTarget);

    pOwnStatus = PxRead(&PXDEVINFO(pDevice)->pStatusChange);
    for (i = 0; i < ARRAYSIZE(s_LockBits); i++) {
        if (!(pMsg->lParam & s_LockBits[i].ulBit))
            continue;
        pMsg->lParam &= ~(LPARAM)s_LockBits[i].ulBit;
        TRACE_LINE(CORDLESS_FN, TRACE_LEVEL_MODULE, "%s", s_LockBits[i].pszTrace);
        if (pOwnStatus != NULL) {
            PX_ASSERT(PXA_CORDLESS_STATUS_EVENT, PxRead(&PXDEVINFO(pDevice)->pStatusChange) == pHWEvent);
            g_pDevMgrApi->DevMgrPostEvent(pDevice, pOwnStatus, s_LockBits[i].ulValue, 0, 0);
        }
    }

    for (i = 0; i < ARRAYSIZE(s_NotedBits); i++) {
        if (!(pMsg->lParam & s_NotedBits[i].ulBit))
            continue;
        pMsg->lParam &= ~(LPARAM)s_NotedBits[i].ulBit;
        TRACE_LINE(CORDLESS_FN, TRACE_LEVEL_MODULE, "%s", s_NotedBits[i].pszTrace);
        PX_ASSERT(PXA_CORDLESS_UNEXPECTED, FALSE);
    }

    if (pMsg->lParam & DEMF_POWER_UP) {
        pMsg->lParam &= ~(LPARAM)DEMF_POWER_UP;
        TRACE_LINE(CORDLESS_FN, TRACE_LEVEL_MODULE, "PointixDispatchEvent - Power Up.\n");
    }

    TRACE_LINE(CORDLESS_FN, TRACE_LEVEL_MODULE, "PointixDispatchEvent - Remaining lParam bits : %08X.\n",
               (unsigned)pMsg->lParam);
    PX_ASSERT(PXA_CORDLESS_REMAINING, (pMsg->lParam & DEMF_CORDLESS_ALL) == 0);
    TRACE_LINE(CORDLESS_FN, TRACE_LEVEL_MODULE, "PointixDispatchCordlessEvent - Exit.\n");
}

/* ---- The module's callback on a receiver's status event ------------------------------ */

/* Walks this module's mice of one receiver under the device-list region; the visitor
   sees each one with the caller's context. FALSE when the region could not be entered. */
typedef void (*PFN_RECEIVER_MOUSE_VISITOR)(tDevice *pMouse, PVOID pContext);

static BOOL PointixForEachReceiverMouse(ULONGLONG ReceiverDUID, PFN_RECEIVER_MOUSE_VISITOR pfnVisit, PVOID pContext)
{
    POS Position;

    if (g_pGbl == NULL || g_pMainShare == NULL || !CriticalRegionEnter(g_pGbl->hDeviceListMutex, NULL)) {
        PX_ASSERT(PXA_RECEIVER_REGION, FALSE);
        return FALSE;
    }
    Position = ListGetFirstPosition(&g_pMainShare->DeviceList);
    while (Position != VD_INVALID_POS) {
        tDevice *pDevice = (tDevice *)ListGetAtMoveNext(g_pMainShare, &g_pMainShare->DeviceList, &Position);
        if (pDevice == NULL) {
            PX_ASSERT(PXA_RECEIVER_LIST_DEVICE, pDevice != NULL);
            break;
        }
        if (pDevice->DeviceType == VD_DEVICETYPE_MOUSE && (PxRead(&pDevice->DeviceUMDFlag) & UMD_POINTIX_BIT) &&
            PXDEVINFO(pDevice) != NULL && PxRead(&pDevice->ReceiverDUID) == ReceiverDUID)
            pfnVisit(pDevice, pContext);
    }
    CriticalRegionLeave(g_pGbl->hDeviceListMutex);
    return TRUE;
}

static void PointixMarkInactive(tDevice *pMouse, PVOID pContext)
{
    (void)pContext;
    PxWrite(&pMouse->bActive, FALSE);
    TRACE_LINE(RECEIVER_FN, TRACE_LEVEL_MODULE, "ReceiverStatusChangeCallback - Mouse connected set as inactive.\n");
}

/* The mice of a lock-on's sweep, each remove-locked (id 30), removed once the
   device-list region is left. */
#define POINTIX_RECEIVER_SWEEP_MAX 64
typedef struct _tReceiverSweep {
    tDevice *apMouse[POINTIX_RECEIVER_SWEEP_MAX];
    ULONG aulRemovalParam[POINTIX_RECEIVER_SWEEP_MAX];
    ULONG ulCount;
} tReceiverSweep;

static void PointixCollectIfInactive(tDevice *pMouse, PVOID pContext)
{
    tReceiverSweep *pSweep = (tReceiverSweep *)pContext;

    if (PxRead(&pMouse->bActive) || pSweep->ulCount >= POINTIX_RECEIVER_SWEEP_MAX)
        return;
    PX_ASSERT(PXA_RECEIVER_HOST_TABLE, g_pDevMgrApi != NULL);
    TRACE_LINE(RECEIVER_FN, TRACE_LEVEL_MODULE, "PointixReceiverStatusChangeCallback - Removing Device %08X.\n",
               (unsigned)pMouse->DUID);
    if (!AcquireRemoveLock(UMD_POINTIX, LOCK_PointixReceiverStatusChangeCallbackDevice, pMouse)) {
        TRACE_ERROR(RECEIVER_FN, "could not acquire LOCK_PointixReceiverStatusChangeCallbackDevice");
        return;
    }
    pSweep->apMouse[pSweep->ulCount] = pMouse;
    pSweep->aulRemovalParam[pSweep->ulCount] = PXDEVINFO(pMouse)->ulRemovalParam;
    pSweep->ulCount++;
}

/* The removals run outside the device-list region: a removal waits for the record's
   holders, and a holder (an enumeration pass removing the records it collected) may
   itself wait for the region. */
static void PointixRemoveCollected(const tReceiverSweep *pSweep)
{
    for (ULONG i = 0; i < pSweep->ulCount; i++) {
        BOOL bStatus = g_pDevMgrApi->DevMgrRemoveDevice(LOCK_PointixReceiverStatusChangeCallbackDevice, UMD_POINTIX,
                                                        pSweep->apMouse[i], pSweep->aulRemovalParam[i]);
        PX_ASSERT(PXA_RECEIVER_REMOVED, bStatus);
    }
}

ULONG PointixReceiverStatusChangeCallback(ULONG_PTR pContext, tPostedEvent *pPostedEvent)
{
    tDevice *pReceiver = NULL;
    tPointixDeviceInfo *pInfo;
    ULONG ulKind;
    ULONG ulValue;
    BOOL bInRegion;
    tReceiverSweep Sweep;

    TRACE_LINE(RECEIVER_FN, TRACE_LEVEL_MODULE, "PointixReceiverStatusChangeCallback - Entry.\n");
    if (pPostedEvent != NULL && g_pDevMgrApi != NULL)
        pReceiver = g_pDevMgrApi->DevMgrAcquireDevice(UMD_POINTIX, LOCK_PointixReceiverStatusChangeCallback,
                                                      pPostedEvent->DUID);
    if (pReceiver == NULL || PXDEVINFO(pReceiver) == NULL)
        goto Exit;

    pInfo = PXDEVINFO(pReceiver);
    PX_ASSERT(PXA_RECEIVER_NUMBER, PXDEVINFO(pReceiver)->ulDeviceNumber == (ULONG)(ULONG_PTR)pContext);
    ulKind = (ULONG)(pPostedEvent->ulData & 0xFFFFu);
    ulValue = (ULONG)((pPostedEvent->ulData >> 16) & 0xFFFFu);

    switch (ulKind) {
    case PX_STATUS_KIND_CONNECTION:
        if (ulValue == PX_CONNECTION_OPEN) {
            TRACE_LINE(RECEIVER_FN, TRACE_LEVEL_MODULE, "PointixReceiverStatusChangeCallback - Receiver is OPEN.\n");
            pInfo->bReceiverOpen = TRUE;
        } else if (ulValue == PX_CONNECTION_CLOSED) {
            TRACE_LINE(RECEIVER_FN, TRACE_LEVEL_MODULE,
                       "PointixReceiverStatusChangeCallback - Receiver is CLOSED.\n");
            pInfo->bReceiverOpen = FALSE;
        } else {
            PX_ASSERT(PXA_RECEIVER_OPEN_VALUE, FALSE);
        }
        break;
    case PX_STATUS_KIND_LOCK_REQUEST:
        TRACE_LINE(RECEIVER_FN, TRACE_LEVEL_MODULE, "PointixReceiverStatusChangeCallback - LOCK REQUEST.\n");
        if (pInfo->bReceiverOpen)
            pInfo->bLockRequest = TRUE;
        break;
    case PX_STATUS_KIND_DEVICE_LOCKED:
        TRACE_LINE(RECEIVER_FN, TRACE_LEVEL_MODULE, "PointixReceiverStatusChangeCallback - DEVICE LOCKED.\n");
        /* Every mouse of the receiver is marked; the rescan sets those that still answer
           active again, the sweep removes the rest. Marking, rescan and the sweep's
           choice run inside one device-list region (each step's own region nests in
           it), so that an enumeration pass can neither sweep a mouse marked here before
           the rescan finds it again, nor mark one here between the rescan and the
           sweep; the chosen mice, pinned, are removed after the region is left. */
        Sweep.ulCount = 0;
        bInRegion = CriticalRegionEnter(g_pGbl->hDeviceListMutex, NULL);
        if (!bInRegion)
            PX_ASSERT(PXA_RECEIVER_REGION, FALSE);
        PointixForEachReceiverMouse(pPostedEvent->DUID, PointixMarkInactive, NULL);
        PointixScanDeviceNumber(PxRead(&pInfo->ulDeviceNumber));
        PointixForEachReceiverMouse(pPostedEvent->DUID, PointixCollectIfInactive, &Sweep);
        if (bInRegion)
            CriticalRegionLeave(g_pGbl->hDeviceListMutex);
        PointixRemoveCollected(&Sweep);
        break;
    default:
        break;
    }

Exit:
    if (pReceiver != NULL)
        ReleaseRemoveLock(UMD_POINTIX, LOCK_PointixReceiverStatusChangeCallback, pReceiver);
    TRACE_LINE(RECEIVER_FN, TRACE_LEVEL_MODULE, "PointixReceiverStatusChangeCallback - Exit.\n");
    return TRUE;
}
