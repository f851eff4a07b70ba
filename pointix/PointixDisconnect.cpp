/*
 * PointixDisconnect: withdraws every event notification of the module from the driver
 * and closes the channel (disconnect), or opens the channel and registers every event
 * again, each with a new message slot and notification handle (reconnect). The walk
 * holds the host's hardware-event list mutex throughout; registration takes the slot
 * mutex inside it, never the other way round.
 */
#include <windows.h>

#include <SynchMgr.h>
#include <SynchUtil.h>
#include <Trace.h>

#include "MouseIo.h"
#include "Pointix.h"
#include "PointixEvents.h"
#include "PointixAssert.h"

/* Unregisters or registers every event of this module; FALSE when one failed. */
static BOOL WalkModuleEvents(BOOL bDisconnect)
{
    BOOL bResult = TRUE;

    for (tHardwareEvent *pHWEvent = g_pMain->HWEventList.pFirst; pHWEvent != NULL; pHWEvent = pHWEvent->pNext) {
        if (!(pHWEvent->EventUMDFlag & UMD_POINTIX_BIT))
            continue;
        tDevice *pDevice = g_pDevMgrApi->DevMgrAcquireDevice != NULL
                               ? g_pDevMgrApi->DevMgrAcquireDevice(UMD_POINTIX, LOCK_PointixDisconnect, pHWEvent->DUID)
                               : NULL;
        if (pDevice == NULL) {
            PX_ASSERT(PXA_DISCONNECT_DEVICE, pDevice != NULL);
            continue;
        }
        VDSTATUS status = bDisconnect ? PointixUnregisterEvent(pDevice, pHWEvent, 0)
                                      : PointixRegisterEvent(pDevice, pHWEvent, 0);
        if (status != VD_SUCCESS)
            bResult = FALSE;
        ReleaseRemoveLock(UMD_POINTIX, LOCK_PointixDisconnect, pDevice);
    }
    return bResult;
}

/* TRUE when the hardware-event list holds an event of this module (caller holds its mutex). */
static BOOL HasModuleEvents(void)
{
    for (const tHardwareEvent *pHWEvent = g_pMain->HWEventList.pFirst; pHWEvent != NULL; pHWEvent = pHWEvent->pNext)
        if (pHWEvent->EventUMDFlag & UMD_POINTIX_BIT)
            return TRUE;
    return FALSE;
}

BOOL PointixDisconnect(BOOL bDisconnect)
{
    BOOL bResult = TRUE;

    TRACE_LINE("PointixDisconnect", TRACE_LEVEL_MODULE, "PointixDisconnect( %d ) - Entry.\n", bDisconnect);

    /* Without the driver no event can be withdrawn or registered: that is a failure as
     * soon as the module has an event, and nothing to do when it has none. */
    BOOL bOpen = MouseIoOpenDriver();
    if (g_pMain == NULL || g_pDevMgrApi == NULL) {
        if (bOpen)
            PX_ASSERT(PXA_DISCONNECT_REGION, FALSE);
    } else if (!CriticalRegionEnter(g_pMain->hHWEventListMutex, NULL)) {
        PX_ASSERT(PXA_DISCONNECT_REGION, FALSE);
        bResult = FALSE;
    } else {
        bResult = bOpen ? WalkModuleEvents(bDisconnect) : !HasModuleEvents();
        CriticalRegionLeave(g_pMain->hHWEventListMutex);
    }

    if (bDisconnect)
        MouseIoCloseDriver();

    TRACE_LINE("PointixDisconnect", TRACE_LEVEL_MODULE, "PointixDisconnect - Exit %d.\n", bResult);
    return bResult;
}
