// Per-device exports: clean-up of a device's modifier state and the test of
// whether a client's event request fits a hardware event of this module.
#include <windows.h>

#include <MouseIoctl.h>
#include <Trace.h>

#include "MouseIo.h"
#include "MouseIoRequests.h"
#include "Pointix.h"
#include "PointixSharedFields.h"

// Switches off a device's resolution table on request, and matches a client's event request
// against a hardware event. The two functions share no state. Clean-up answers TRUE on every path,
// so its result does not tell whether anything was switched off.
POINTIX_API BOOL PointixDeviceCleanup(tDevice *pDevice, ULONG ulCleanupFlags, ULONG_PTR pIgnored)
{
    UNREFERENCED_PARAMETER(pIgnored);

    if (pDevice == NULL)
        return TRUE;
    // Both the caller's flag and the device's own flag are needed; otherwise the mouse driver is
    // not touched.
    if (!(ulCleanupFlags & POINTIX_CLEANUP_MODIFIER) || !(PxRead(&pDevice->dwSettingsFlags) & VD_SETTINGS_RESOLUTION_LIST_SET))
        return TRUE;

    TRACE_LINE("PointixDeviceCleanup", TRACE_LEVEL_MODULE, "PointixDeviceCleanup - Disabling RIVIZODE modifier\n");
    MouseIoSwitchOffResolutionTable(pDevice, "PointixDeviceCleanup");
    return TRUE;
}

POINTIX_API BOOL PointixEvaluateEventCompatibility(const tEventRegistration *pRequest,
                                                   const tEventRegistration *pRequestEvent,
                                                   const tHardwareEvent *pHWEvent, ULONG_PTR pIgnored)
{
    UNREFERENCED_PARAMETER(pIgnored);
    if (pRequest == NULL || pRequestEvent == NULL || pHWEvent == NULL)
        return FALSE;
    // The device comes from pRequest but the event type from pRequestEvent; the module bit rejects
    // events that belong to other modules.
    return (pHWEvent->EventUMDFlag & UMD_POINTIX_BIT) && pRequest->DUID == pHWEvent->DUID &&
           pRequestEvent->EventType == pHWEvent->EventType;
}
