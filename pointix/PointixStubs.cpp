// Entries whose real bodies live in later source files. Each is answered here
// until its file lands; delete an entry from this file when its body is added.
#include <windows.h>

#include <Trace.h>

#include "Pointix.h"

/* Event registration. */
POINTIX_API VDSTATUS PointixRegisterEvent(tDevice *pDevice, tHardwareEvent *pHWEvent, ULONG_PTR pIgnored)
{
    UNREFERENCED_PARAMETER(pDevice);
    UNREFERENCED_PARAMETER(pHWEvent);
    UNREFERENCED_PARAMETER(pIgnored);
    return VD_NOT_IMPLEMENTED;
}

POINTIX_API VDSTATUS PointixUnregisterEvent(tDevice *pDevice, tHardwareEvent *pHWEvent, ULONG_PTR pIgnored)
{
    UNREFERENCED_PARAMETER(pDevice);
    UNREFERENCED_PARAMETER(pHWEvent);
    UNREFERENCED_PARAMETER(pIgnored);
    return VD_NOT_IMPLEMENTED;
}
