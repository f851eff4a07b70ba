// PointixControl: the device manager's control codes, and the disconnect and
// reconnect of every event notification of the module.
#include <windows.h>

#include <SynchMgr.h>
#include <SynchUtil.h>
#include <Trace.h>

#include "MouseIo.h"
#include "Pointix.h"

VDSTATUS PointixControlIo(PVOID pBuffer)
{
    UNREFERENCED_PARAMETER(pBuffer);
    return VD_IOCONTROL_ERROR;
}

POINTIX_API BOOL PointixControl(ULONG ulCode, PVOID pBuffer, ULONG ulIgnored, ULONG_PTR pIgnored)
{
    BOOL bResult = FALSE;
    UNREFERENCED_PARAMETER(ulIgnored);
    UNREFERENCED_PARAMETER(pIgnored);

    TRACE_LINE("PointixControl", TRACE_LEVEL_MODULE, "PointixControl( 0x%X ) - Entry.\n", ulCode);
    switch (ulCode) {
    case POINTIX_CONTROL_QUERY:
        /* Two 32-bit values, 0 then 1; nothing to write into without a buffer. */
        if (pBuffer != NULL) {
            ULONG aulValues[2] = {0, 1};
            memcpy(pBuffer, aulValues, sizeof(aulValues));
            bResult = TRUE;
        }
        break;
    case POINTIX_CONTROL_ENUMERATE:
    case POINTIX_CONTROL_ENUMERATE_AGAIN:
        PointixQueueEnumerator();
        bResult = TRUE;
        break;
    case POINTIX_CONTROL_NOTHING:
        bResult = TRUE;
        break;
    case POINTIX_CONTROL_DISCONNECT:
        bResult = PointixDisconnect(TRUE);
        break;
    case POINTIX_CONTROL_RECONNECT:
        bResult = PointixDisconnect(FALSE);
        break;
    case POINTIX_CONTROL_IO:
        PointixControlIo(pBuffer);
        bResult = FALSE;
        break;
    default:
        bResult = FALSE;
        break;
    }
    TRACE_LINE("PointixControl", TRACE_LEVEL_MODULE, "PointixControl - Exit %d.\n", bResult);
    return bResult;
}

BOOL PointixDisconnect(BOOL bDisconnect)
{
    BOOL bResult = TRUE;

    TRACE_LINE("PointixDisconnect", TRACE_LEVEL_MODULE, "PointixDisconnect( %d ) - Entry.\n", bDisconnect);

    if (MouseIoOpenDriver()) {
        if (g_pMain == NULL || g_pDevMgrApi == NULL || !CriticalRegionEnter(g_pMain->hHWEventListMutex, NULL)) {
            TRACE_ASSERT("PointixDisconnect", FALSE);
        } else {
            for (tHardwareEvent *pHWEvent = g_pMain->HWEventList.pFirst; pHWEvent != NULL;
                 pHWEvent = pHWEvent->pNext) {
                if (!(pHWEvent->EventUMDFlag & UMD_POINTIX_BIT))
                    continue;
                tDevice *pDevice = g_pDevMgrApi->DevMgrAcquireDevice
                                       ? g_pDevMgrApi->DevMgrAcquireDevice(UMD_POINTIX, LOCK_PointixDisconnect,
                                                                           pHWEvent->DUID)
                                       : NULL;
                if (pDevice == NULL) {
                    TRACE_ASSERT("PointixDisconnect", pDevice);
                    continue;
                }
                VDSTATUS status = bDisconnect ? PointixUnregisterEvent(pDevice, pHWEvent, 0)
                                              : PointixRegisterEvent(pDevice, pHWEvent, 0);
                if (status != VD_SUCCESS)
                    bResult = FALSE;
                ReleaseRemoveLock(UMD_POINTIX, LOCK_PointixDisconnect, pDevice);
            }
            CriticalRegionLeave(g_pMain->hHWEventListMutex);
        }
    }

    if (bDisconnect)
        MouseIoCloseDriver();

    TRACE_LINE("PointixDisconnect", TRACE_LEVEL_MODULE, "PointixDisconnect - Exit %d.\n", bResult);
    return bResult;
}
