/*
 * PointixDispatchEvent: turns one driver message into event data posted on its hardware
 * event through the device manager. Both the notification thread and the hidden window's
 * procedure end here, through PointixDispatchSlotMessage.
 */
#include <windows.h>

#include <DevMgrApi.h>
#include <SynchMgr.h>
#include <TeskpxShared.h>
#include <Trace.h>

#include "Pointix.h"
#include "PointixDispatch.h"
#include "PointixAssert.h"
#include "PointixSharedFields.h"

#define DISPATCH_FN "PointixDispatchEvent"
#define DISPATCH_BUTTON_COUNT 16u
#define DISPATCH_BUTTON_DOWN 1u
#define DISPATCH_BUTTON_UP 2u

/* Posts one value per changed button inside the mask, lowest number first, then
   remembers the state of all 16 buttons. */
static void PointixDispatchButtons(tDevice *pDevice, tHardwareEvent *pHWEvent, const tDriverMsg *pMsg)
{
    tPointixDeviceInfo *pInfo = PXDEVINFO(pDevice);
    ULONG ulState = (ULONG)(pMsg->lParam & 0xFFFF);
    ULONG ulChanged;
    ULONG ulButton;
    ULONG ulBit;

    TRACE_LINE(DISPATCH_FN, TRACE_LEVEL_MODULE, "PointixDispatchEvent - Mouse Buttons %08X (Prev %08X).\n",
               (unsigned)pMsg->lParam, (unsigned)PxRead(&pInfo->ButtonStatus));

    ulChanged = ((ULONG)PxRead(&pInfo->ButtonStatus) ^ ulState) & PxRead(&PXEVTINFO(pHWEvent)->ulNotifMask);
    for (ulButton = 1, ulBit = 1; ulChanged != 0 && ulButton <= DISPATCH_BUTTON_COUNT; ulButton++, ulBit <<= 1) {
        TRACE_LINE(DISPATCH_FN, TRACE_LEVEL_MODULE, "PointixDispatchEvent - ulpMask %X. ulpChangeMask %X.\n",
                   (unsigned)ulBit, (unsigned)ulChanged);
        if (ulChanged & ulBit) {
            ULONG ulDirection = (ulState & ulBit) ? DISPATCH_BUTTON_DOWN : DISPATCH_BUTTON_UP;
            g_pDevMgrApi->DevMgrPostEvent(pDevice, pHWEvent, ulButton | (ulDirection << 16), 0, 0);
            ulChanged &= ~ulBit;
        }
    }
    PxWrite(&pInfo->ButtonStatus, ulState);
}

/* Movement and wheel share the notification type; the hardware event's type says which
   part of the report its clients asked for. A movement event gets X and Y (bits 0-7 and
   8-15, each signed 8-bit) as two signed 16-bit halves; a wheel event gets the wheel
   steps (bits 16-23, signed 8-bit) as a signed 32-bit value. Nothing is posted when the
   event's part of the report is empty. */
static void PointixDispatchMovement(tDevice *pDevice, tHardwareEvent *pHWEvent, const tDriverMsg *pMsg)
{
    ULONG ulData;

    TRACE_LINE(DISPATCH_FN, TRACE_LEVEL_MODULE, "PointixDispatchEvent - MouseMove %08X.\n", (unsigned)pMsg->lParam);
    if (pHWEvent->EventType == VD_EVENT_MOUSE_WHEEL) {
        LONG lSteps = (LONG)(signed char)(BYTE)((pMsg->lParam >> 16) & 0xFF);
        if (lSteps == 0)
            return;
        ulData = (ULONG)lSteps;
    } else {
        SHORT sX = (SHORT)(signed char)(BYTE)(pMsg->lParam & 0xFF);
        SHORT sY = (SHORT)(signed char)(BYTE)((pMsg->lParam >> 8) & 0xFF);
        if (sX == 0 && sY == 0)
            return;
        ulData = (ULONG)(USHORT)sX | ((ULONG)(USHORT)sY << 16);
    }
    PX_ASSERT(PXA_DISPATCH_HOST_TABLE, g_pDevMgrApi);
    g_pDevMgrApi->DevMgrPostEvent(pDevice, pHWEvent, ulData, 0, 0);
}

void PointixDispatchEvent(tHardwareEvent *pHWEvent, tDriverMsg *pMsg)
{
    tDevice *pDevice;
    tPointixHardwareEventInfo *pEvtInfo;

    if (pHWEvent == NULL || pMsg == NULL) {
        PX_ASSERT(PXA_DISPATCH_RECORDS, FALSE);
        return;
    }
    TRACE_LINE(DISPATCH_FN, TRACE_LEVEL_MODULE, "PointixDispatchEvent - uMsg %d. wP %08X. lP %08X.\n",
               (int)pMsg->uMsg, (unsigned)pMsg->wParam, (unsigned)pMsg->lParam);

    pEvtInfo = PXEVTINFO(pHWEvent);
    if (g_pDevMgrApi == NULL || pEvtInfo == NULL) {
        PX_ASSERT(PXA_DISPATCH_RECORDS, FALSE);
        return;
    }
    pDevice = g_pDevMgrApi->DevMgrAcquireDevice(UMD_POINTIX, LOCK_PointixDispatchEvent, pHWEvent->DUID);
    if (pDevice == NULL) {
        TRACE_LINE(DISPATCH_FN, TRACE_LEVEL_MODULE, "PointixDispatchEvent - Failed to aquire lock on DUID 0x%08X.\n",
                   (unsigned)pHWEvent->DUID);
        return;
    }

    if (PXDEVINFO(pDevice) == NULL) {
        /* A record of another module cannot carry this module's events. */
        PX_ASSERT(PXA_DISPATCH_FOREIGN_DEVICE, FALSE);
    } else {
        switch (PxRead(&pEvtInfo->ulNotifType)) {
        case DEMT_BUTTON_MASK:
            PointixDispatchButtons(pDevice, pHWEvent, pMsg);
            break;
        case DEMT_CORDLESS_MASK:
            PointixDispatchCordlessEvent(pDevice, pHWEvent, pMsg);
            break;
        case DEMT_MOVEMENT:
            PointixDispatchMovement(pDevice, pHWEvent, pMsg);
            break;
        default:
            PX_ASSERT(PXA_DISPATCH_TYPE, FALSE);
            break;
        }
    }

    ReleaseRemoveLock(UMD_POINTIX, LOCK_PointixDispatchEvent, pDevice);
}

void PointixDispatchSlotMessage(tDriverMsg *pMsg, tPointixAssertId idFreedSlot, tPointixAssertId idOwner)
{
    ULONG ulSlot = pMsg->uMsg - POINTIX_SLOT_MESSAGE_BASE;
    tHardwareEvent *pHWEvent = NULL;

    /* Callers pass slot messages only. */
    if (ulSlot >= POINTIX_EVENT_SLOT_COUNT)
        return;
    /* Read without the slot mutex, which registration holds while it changes the table. */
    ULONGLONG hEvent = g_pPXMain != NULL ? PxRead(&g_pPXMain->hEventSlot[ulSlot]) : VD_INVALID_HANDLE_VALUE;
    if (g_pDevMgrApi != NULL && g_pDevMgrApi->DevMgrAcquireHWEvent != NULL)
        pHWEvent = g_pDevMgrApi->DevMgrAcquireHWEvent(hEvent);
    if (pHWEvent == NULL) {
        /* The slot was freed after the driver queued the message. */
        PX_ASSERT(idFreedSlot, FALSE);
        return;
    }
    if (idOwner != PXA_COUNT)
        PX_ASSERT(idOwner, pHWEvent->EventUMDFlag & (1 << UMD_POINTIX));
    PointixDispatchEvent(pHWEvent, pMsg);
    ReleaseRemoveLock(&pHWEvent->RemoveLock);
}
