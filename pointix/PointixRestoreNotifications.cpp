/*
 * PointixRestoreNotifications: after the driver channel was opened again, the events'
 * driver notifications still name the old channel's event, or the driver lost them
 * when its control device went away. Each is withdrawn and enabled again on the
 * event's own message slot, so that its messages reach the new notification thread.
 * Runs under the host's hardware-event list mutex, as every registration does.
 */
#include <windows.h>

#include <DevMgrApi.h>
#include <SynchMgr.h>
#include <SynchUtil.h>
#include <Trace.h>

#include "MouseIo.h"
#include "Pointix.h"
#include "PointixEvents.h"
#include "PointixAssert.h"
#include "PointixSharedFields.h"

#define RESTORE_FN "PointixRestoreNotifications"

/* Binds one event's notification to the new channel; without one, its slot is freed so
   that the next registration enables one afresh. */
static void PointixRebindNotification(tDevice *pDevice, tHardwareEvent *pHWEvent, tPointixHardwareEventInfo *pInfo,
                                      int iSlot)
{
    tMouseIoDisableNotif Disable;
    tMouseIoEnableNotif Enable;

    ZeroMemory(&Disable, sizeof(Disable));
    Disable.hNotif = (HANDLE)(ULONG_PTR)pInfo->hNotif;
    MouseIoDeviceControl(VIOCTL_DISABLENOTIF, &Disable, sizeof(Disable));
    pInfo->hNotif = 0;

    ZeroMemory(&Enable, sizeof(Enable));
    Enable.ulDeviceNumber = PxRead(&PXDEVINFO(pDevice)->ulDeviceNumber);
    Enable.hWnd = g_pPXMain->hMainWnd;
    Enable.uMsg = POINTIX_SLOT_MESSAGE_BASE + (UINT)iSlot;
    Enable.ulNotifType = pInfo->ulNotifType;
    Enable.ulNotifMask = pInfo->ulNotifMask | DEMT_MASK_EXTRA_BITS;
    Enable.hNotif = g_pPXMain->hPointixNotificationEvent;
    Enable.ulNotifSize = DEMT_NOTIF_SIZE;
    if (MouseIoDeviceControl(VIOCTL_ENABLENOTIF, &Enable, sizeof(Enable)) && Enable.lStatus == VSTATUS_SUCCESS) {
        PxWrite(&pInfo->hNotif, (ULONGLONG)(ULONG_PTR)Enable.hNotif);
        PxWrite(&pInfo->ulNotifType, Enable.ulNotifType);
        if (Enable.ulNotifType == DEMT_BUTTON_MASK)
            PxWrite(&PXDEVINFO(pDevice)->ButtonStatus, (ULONGLONG)Enable.ulNotifMask);
        PointixCheckNotifHandle(pHWEvent);
    } else {
        BOOL bRegion = CriticalRegionEnter(g_pPXMain->hEventSlotMutex, NULL);
        PointixFreeEventSlot((ULONG)iSlot, pHWEvent->hEvent);
        if (bRegion)
            CriticalRegionLeave(g_pPXMain->hEventSlotMutex);
    }
    TRACE_LINE(RESTORE_FN, TRACE_LEVEL_MODULE, "PointixRestoreNotifications - Event %08X slot %d notification %08X.\n",
               (unsigned)pHWEvent->hEvent, iSlot, (unsigned)pInfo->hNotif);
}

void PointixRestoreNotifications(void)
{
    tHardwareEvent *pHWEvent;

    if (g_pPXMain == NULL || g_pMain == NULL || g_pDevMgrApi == NULL || g_pDevMgrApi->DevMgrAcquireDevice == NULL)
        return;
    TRACE_LINE(RESTORE_FN, TRACE_LEVEL_MODULE, "PointixRestoreNotifications - Entry.\n");
    if (!CriticalRegionEnter(g_pMain->hHWEventListMutex, NULL)) {
        PX_ASSERT(PXA_RESTORE_REGION, FALSE);
        return;
    }
    for (pHWEvent = g_pMain->HWEventList.pFirst; pHWEvent != NULL; pHWEvent = pHWEvent->pNext) {
        tPointixHardwareEventInfo *pInfo = PXEVTINFO(pHWEvent);
        if (!(pHWEvent->EventUMDFlag & UMD_POINTIX_BIT) || pInfo == NULL || pInfo->hNotif == 0 ||
            pInfo->ulNotifType == PX_NOTIF_TYPE_VIA_RECEIVER)
            continue;
        /* An event without its slot is being withdrawn by its registration. */
        int iSlot = PointixFindEventSlot(pHWEvent->hEvent);
        if (iSlot < 0)
            continue;
        tDevice *pDevice = g_pDevMgrApi->DevMgrAcquireDevice(UMD_POINTIX, LOCK_PointixDisconnect, pHWEvent->DUID);
        if (pDevice == NULL)
            continue;
        if (PXDEVINFO(pDevice) != NULL)
            PointixRebindNotification(pDevice, pHWEvent, pInfo, iSlot);
        ReleaseRemoveLock(UMD_POINTIX, LOCK_PointixDisconnect, pDevice);
    }
    CriticalRegionLeave(g_pMain->hHWEventListMutex);
    TRACE_LINE(RESTORE_FN, TRACE_LEVEL_MODULE, "PointixRestoreNotifications - Exit.\n");
}
