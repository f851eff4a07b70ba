/*
 * MouseIoParam: the parameter requests (a numbered function of one device) and the
 * driver's global setting.
 */
#include <windows.h>

#include <TeskpxShared.h>
#include <Trace.h>

#include "MouseIo.h"

// Each function fills a zeroed record on its own stack and passes it to MouseIoDeviceControl,
// which opens the channel if needed and lets the driver answer in the same record. Two results
// then fold into one status: whether the request completed, and the lStatus the driver left.
VDSTATUS MouseIoGetParam(ULONG ulDeviceNumber, ULONG ulFunction, PULONG pulValue)
{
    tMouseIoParam Param;
    ZeroMemory(&Param, sizeof(Param));
    Param.ulDeviceNumber = ulDeviceNumber;
    Param.ulFunction = ulFunction;

    if (!MouseIoDeviceControl(VIOCTL_GETPARAM, &Param, sizeof(Param)))
        return VD_IOCONTROL_ERROR;
    if (Param.lStatus != VSTATUS_SUCCESS)
        return PointixStatusCodeToDllApiStatus(Param.lStatus);
    // A null pulValue is accepted; the caller then learns only the status.
    if (pulValue != NULL)
        *pulValue = Param.ulValue;
    return VD_SUCCESS;
}

VDSTATUS MouseIoSetParam(ULONG ulDeviceNumber, ULONG ulFunction, ULONG ulValue)
{
    // Stays in place when the request does not complete, so the trace below reports that failure
    // too.
    VDSTATUS status = VD_IOCONTROL_ERROR;
    tMouseIoParam Param;
    ZeroMemory(&Param, sizeof(Param));
    Param.ulDeviceNumber = ulDeviceNumber;
    Param.ulFunction = ulFunction;
    Param.ulValue = ulValue;

    if (MouseIoDeviceControl(VIOCTL_SETPARAM, &Param, sizeof(Param)))
        status = Param.lStatus == VSTATUS_SUCCESS ? VD_SUCCESS : PointixStatusCodeToDllApiStatus(Param.lStatus);

    TRACE_LINE("MouseIoSetParam", TRACE_LEVEL_MODULE, "MouseIoSetParam - Dev:%d Fct:%d Val:%d -> 0x%X.\n",
               (int)ulDeviceNumber, (int)ulFunction, (int)ulValue, (unsigned)status);
    return status;
}

VDSTATUS MouseIoSetGlobalParam(ULONG ulSelector, ULONG ulValue)
{
    tMouseIoGlobalParam Param;
    ZeroMemory(&Param, sizeof(Param));
    Param.ulSelector = ulSelector;
    Param.ulValue = ulValue;

    // Completion is tested first, because lStatus in the zeroed record means nothing until the
    // driver has answered.
    if (!MouseIoDeviceControl(VIOCTL_SETGLOBALPARAM, &Param, sizeof(Param)))
        return VD_IOCONTROL_ERROR;
    return Param.lStatus == VSTATUS_SUCCESS ? VD_SUCCESS : PointixStatusCodeToDllApiStatus(Param.lStatus);
}
