/*
 * PointixDispatchEvent: turns one driver message into event data posted on its hardware
 * event through the device manager. Both the notification thread and the hidden window's
 * procedure end here.
 */
#include <windows.h>

#include <DevMgrApi.h>
#include <SynchMgr.h>
#include <TeskpxShared.h>
#include <Trace.h>

#include "Pointix.h"
#include "PointixDispatch.h"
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

/* Posts the movement as two signed 16-bit halves; nothing when there is none. */
static void PointixDispatchMovement(tDevice *pDevice, tHardwareEvent *pHWEvent, const tDriverMsg *pMsg)
{
    SHORT sX;
    SHORT sY;
    ULONG ulData;

    TRACE_LINE(DISPATCH_FN, TRACE_LEVEL_MODULE, "PointixDispatchEvent - MouseMove %08X.\n", (unsigned)pMsg->lParam);
    sX = (SHORT)(signed char)(BYTE)(pMsg->lParam & 0xFF);
    sY = (SHORT)(signed char)(BYTE)((pMsg->lParam >> 8) & 0xFF);
    if (sX == 0 && sY == 0)
        return;
    TRACE_ASSERT(DISPATCH_FN, g_pDevMgrApi);
    ulData = (ULONG)(USHORT)sX | ((ULONG)(USHORT)sY << 16);
    g_pDevMgrApi->DevMgrPostEvent(pDevice, pHWEvent, ulData, 0, 0);
}

void PointixDispatchEvent(tHardwareEvent *pHWEvent, tDriverMsg *pMsg)
{
    tDevice *pDevice;
    tPointixHardwareEventInfo *pEvtInfo;

    if (pHWEvent == NULL || pMsg == NULL) {
        TRACE_ASSERT(DISPATCH_FN, FALSE);
        return;
    }
    TRACE_LINE(DISPATCH_FN, TRACE_LEVEL_MODULE, "PointixDispatchEvent - uMsg %d. wP %08X. lP %08X.\n",
               (int)pMsg->uMsg, (unsigned)pMsg->wParam, (unsigned)pMsg->lParam);

    pEvtInfo = PXEVTINFO(pHWEvent);
    if (g_pDevMgrApi == NULL || pEvtInfo == NULL) {
        TRACE_ASSERT(DISPATCH_FN, FALSE);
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
        TRACE_ASSERT(DISPATCH_FN, FALSE);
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
            TRACE_ASSERT(DISPATCH_FN, FALSE);
            break;
        }
    }

    ReleaseRemoveLock(UMD_POINTIX, LOCK_PointixDispatchEvent, pDevice);
}
