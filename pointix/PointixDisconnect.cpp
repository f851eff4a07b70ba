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
            PX_EVENTS_ASSERT("PointixDisconnect", pDevice != NULL, "pDevice");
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

BOOL PointixDisconnect(BOOL bDisconnect)
{
    BOOL bResult = TRUE;

    TRACE_LINE("PointixDisconnect", TRACE_LEVEL_MODULE, "PointixDisconnect( %d ) - Entry.\n", bDisconnect);

    /* A driver that cannot be reached or a list that cannot be walked leaves the events
     * as they were, which is not the state asked for. */
    if (!MouseIoOpenDriver()) {
        bResult = FALSE;
    } else if (g_pMain == NULL || g_pDevMgrApi == NULL || !CriticalRegionEnter(g_pMain->hHWEventListMutex, NULL)) {
        PX_EVENTS_ASSERT("PointixDisconnect", FALSE, "FALSE");
        bResult = FALSE;
    } else {
        bResult = WalkModuleEvents(bDisconnect);
        CriticalRegionLeave(g_pMain->hHWEventListMutex);
    }

    if (bDisconnect)
        MouseIoCloseDriver();

    TRACE_LINE("PointixDisconnect", TRACE_LEVEL_MODULE, "PointixDisconnect - Exit %d.\n", bResult);
    return bResult;
}
