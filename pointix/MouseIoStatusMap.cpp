/*
 * MouseIoStatusMap: the driver's statuses mapped onto the status codes shared with the
 * device manager. Every request family answers through this one table.
 */
#include <windows.h>

#include <TeskpxShared.h>
#include <Trace.h>

#include "MouseIo.h"

// Several driver statuses share one result, so the mapping cannot be reversed; the trace line at
// the end is where the original code can still be seen.
VDSTATUS PointixStatusCodeToDllApiStatus(LONG lStatus)
{
    VDSTATUS status;

    switch (lStatus) {
    case VSTATUS_SUCCESS:
        status = VD_SUCCESS;
        break;
    case VSTATUS_DEVICE_REMOVED:
        status = VD_DEVICE_REMOVAL;
        break;
    case VSTATUS_NOT_SUPPORTED:
    case VSTATUS_NOT_IMPLEMENTED:
        status = VD_NOT_IMPLEMENTED;
        break;
    case VSTATUS_INVALID_PARAMETER:
    case VSTATUS_INVALID_VALUE:
    case VSTATUS_INVALID_RANGE:
        status = VD_INVALID_PARAMETER;
        break;
    case VSTATUS_NOT_CAPABLE:
    case VSTATUS_NOT_CAPABLE_NOW:
        status = VD_DEVICE_NOT_CAPABLE;
        break;
    case VSTATUS_INVALID_HANDLE:
        status = VD_INVALID_HANDLE;
        break;
    // A driver status without a case of its own ends up here as a general failure, so it is never
    // mistaken for success. A new status that clients must tell apart needs its own case above.
    default:
        status = VD_UNSUCCESSFULL;
        break;
    }

    TRACE_LINE("PointixStatusCodeToDllApiStatus", TRACE_LEVEL_MODULE,
               "PointixStatusCodeToDllApiStatus - d%d (0x%X) -> 0x%08X.\n", (int)lStatus, (unsigned)lStatus,
               (unsigned)status);
    return status;
}
