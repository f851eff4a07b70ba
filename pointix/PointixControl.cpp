// PointixControl: the device manager's control codes. Codes 3 and 4 disconnect and
// reconnect every event notification of the module (PointixDisconnect.cpp).
#include <windows.h>

#include <SynchMgr.h>
#include <SynchUtil.h>
#include <Trace.h>

#include "MouseIo.h"
#include "Pointix.h"

// Maps a numeric control code to one action and answers with a BOOL. A code can fill the caller's
// buffer, queue an enumeration pass, or turn the module's event notifications off or on through
// PointixDisconnect. Codes that are not listed end in FALSE.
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

    TRACE_LINE("PointixControl", TRACE_LEVEL_MODULE, "PointixControl( 0x%X ) - Entry.\n", (unsigned)ulCode);
    switch (ulCode) {
    case POINTIX_CONTROL_QUERY:
        /* Two 32-bit values, 0 then 1; nothing to write into without a buffer. */
        if (pBuffer != NULL) {
            // The caller must supply room for 8 bytes, two ULONGs of 4 each; no length is
            // consulted here.
            ULONG aulValues[2] = {0, 1};
            memcpy(pBuffer, aulValues, sizeof(aulValues));
            bResult = TRUE;
        }
        break;
    case POINTIX_CONTROL_ENUMERATE:
    case POINTIX_CONTROL_ENUMERATE_AGAIN:
        // TRUE tells only that the code was recognised: the pass runs later on the work-item
        // thread, and the queueing result is not passed on.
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
        // The status is dropped, so this code answers FALSE whatever the buffer holds.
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
