/*
 * PointixDeviceControl: the device manager's device-control requests, dispatched on the
 * request code to the handler of its family. Codes without a handler answer
 * VD_NOT_IMPLEMENTED. Also the family rule shared by the simple driver-backed handlers,
 * and the host services the handlers use.
 */
#include <windows.h>

#include <MouseIoctl.h>
#include <TeskpxShared.h>
#include <Trace.h>

#include "MouseIo.h"
#include "MouseIoRequests.h"
#include "Pointix.h"
#include "PointixAssert.h"

/* ---- Handlers of other shapes, adapted to the table's ------------------------- */

#define POINTIX_ADAPT_DEVICE(handler)                                                                        \
    static VDSTATUS Dispatch_##handler(tDevice *pDevice, PVOID pBuffer, PULONG pReturnedSize, ULONG ulPassOn, \
                                       ULONG_PTR pPassOn)                                                    \
    {                                                                                                        \
        UNREFERENCED_PARAMETER(ulPassOn);                                                                    \
        UNREFERENCED_PARAMETER(pPassOn);                                                                     \
        return handler(pDevice, pBuffer, pReturnedSize);                                                     \
    }

// Variant for handlers that take no device parameter: pDevice is dropped here, so such a handler
// never learns which device the caller named. It still yields a function with the full
// five-parameter shape, which is what lets the table hold it beside the others.
#define POINTIX_ADAPT_NO_DEVICE(handler)                                                                     \
    static VDSTATUS Dispatch_##handler(tDevice *pDevice, PVOID pBuffer, PULONG pReturnedSize, ULONG ulPassOn, \
                                       ULONG_PTR pPassOn)                                                    \
    {                                                                                                        \
        UNREFERENCED_PARAMETER(pDevice);                                                                     \
        UNREFERENCED_PARAMETER(ulPassOn);                                                                    \
        UNREFERENCED_PARAMETER(pPassOn);                                                                     \
        return handler(pBuffer, pReturnedSize);                                                              \
    }

// Each line below expands to a complete static function, so it takes no semicolon; this one
// defines Dispatch_MouseIoSendInput. The adapters must stand above the table, which takes their
// addresses. Choose the macro by the handler's own parameters: the device form passes three
// arguments, the other two.
POINTIX_ADAPT_NO_DEVICE(MouseIoSendInput)
POINTIX_ADAPT_NO_DEVICE(MouseIoGetLastMoved)
POINTIX_ADAPT_NO_DEVICE(MouseIoSetDriverType)
POINTIX_ADAPT_DEVICE(MouseIoGetTimeStamp)
POINTIX_ADAPT_DEVICE(MouseIoSetSmartScroll)
POINTIX_ADAPT_DEVICE(MouseIoGetResolution)
POINTIX_ADAPT_DEVICE(MouseIoSetResolution)
POINTIX_ADAPT_DEVICE(MouseIoGetResolutionXY)
POINTIX_ADAPT_DEVICE(MouseIoSetResolutionXY)
POINTIX_ADAPT_DEVICE(MouseIoGetSensorResolution)
POINTIX_ADAPT_DEVICE(MouseIoSetSensorResolution)
POINTIX_ADAPT_DEVICE(MouseIoSetReportRateAcc)
POINTIX_ADAPT_DEVICE(MouseIoSetResChangeBtn)
POINTIX_ADAPT_DEVICE(MouseIoGetResolutionList)
POINTIX_ADAPT_DEVICE(MouseIoSetResolutionList)
POINTIX_ADAPT_DEVICE(MouseIoGetResolutionIndex)
POINTIX_ADAPT_DEVICE(MouseIoSetResolutionIndex)
POINTIX_ADAPT_DEVICE(MouseIoGetResolutionButtons)
POINTIX_ADAPT_DEVICE(MouseIoSetResolutionButtons)
POINTIX_ADAPT_DEVICE(MouseIoGetWheelAcceleration)
POINTIX_ADAPT_DEVICE(MouseIoSetWheelAcceleration)
POINTIX_ADAPT_DEVICE(MouseIoGetWheelFilter)
POINTIX_ADAPT_DEVICE(MouseIoSetWheelFilter)
POINTIX_ADAPT_DEVICE(MouseIoGetWheelSpeed)
POINTIX_ADAPT_DEVICE(MouseIoSetWheelSpeed)
POINTIX_ADAPT_DEVICE(MouseIoSetReceiverLockState)
POINTIX_ADAPT_DEVICE(MouseDisplayIoSetControls)

/* The in-use event: TRUE gives VD_SUCCESS, FALSE VD_IOCONTROL_ERROR; no returned size. */
static VDSTATUS Dispatch_MouseIoSetVantInUseEvent(tDevice *pDevice, PVOID pBuffer, PULONG pReturnedSize,
                                                  ULONG ulPassOn, ULONG_PTR pPassOn)
{
    // The table entry for this request leaves out POINTIX_REQ_SIZE, so pReturnedSize can be NULL
    // here and must not be written through.
    UNREFERENCED_PARAMETER(pReturnedSize);
    UNREFERENCED_PARAMETER(ulPassOn);
    UNREFERENCED_PARAMETER(pPassOn);
    return MouseIoSetVantInUseEvent(pDevice, 0, pBuffer) ? VD_SUCCESS : VD_IOCONTROL_ERROR;
}

/* ---- The dispatch table ------------------------------------------------------- */

#define REQ_DEV (POINTIX_REQ_DEVICE | POINTIX_REQ_BUFFER | POINTIX_REQ_SIZE)
// Without POINTIX_REQ_DEVICE a NULL pDevice reaches the handler, so use this only for a handler
// that does not depend on the device.
#define REQ_ANY_DEV (POINTIX_REQ_BUFFER | POINTIX_REQ_SIZE)
// POINTIX_REQ_NO_DEVICE only asserts that pDevice is NULL; unlike the buffer and size flags it
// does not make the request fail.
#define REQ_NO_DEV (POINTIX_REQ_NO_DEVICE | POINTIX_REQ_BUFFER | POINTIX_REQ_SIZE)
/* A slot of the simple-request table (MouseIoPointer.cpp). */
#define REQ_SIMPLE (REQ_DEV | POINTIX_REQ_SIMPLE)

// An entry holds the request code, the checks made before the call, the handler and a fixed
// status. It takes one of three forms: a handler to call; REQ_SIMPLE with a NULL handler, served
// by MouseIoSimpleRequest; or a NULL handler without the simple flag, which answers the fixed
// status. MouseIoGetBatteryStatus stands here without an adapter because it already has the
// table's parameter list.
static const tPointixRequestEntry g_PointixRequests[] = {
    {VD_GET_BATTERY_STATUS, REQ_DEV, MouseIoGetBatteryStatus, 0},
    {VD_GET_CHANNEL_STATUS, REQ_SIMPLE, NULL, 0},
    /* The record is not read. */
    {VD_SEND_INPUT, POINTIX_REQ_NO_DEVICE | POINTIX_REQ_SIZE, Dispatch_MouseIoSendInput, 0},
    {VD_GET_LAST_USED_DEVICE, REQ_NO_DEV, Dispatch_MouseIoGetLastMoved, 0},
    /* A missing record means driver type 1. */
    {VD_SET_MOUSE_DRIVER_TYPE, POINTIX_REQ_NO_DEVICE | POINTIX_REQ_SIZE, Dispatch_MouseIoSetDriverType, 0},
    /* The device is not looked at. */
    {VD_GET_TIME_STAMP, REQ_ANY_DEV, Dispatch_MouseIoGetTimeStamp, 0},
    {VD_GET_MOUSE_SPEED, REQ_SIMPLE, NULL, 0},
    {VD_SET_MOUSE_SPEED, REQ_SIMPLE, NULL, 0},
    {VD_GET_MOUSE_ACCELERATION, REQ_SIMPLE, NULL, 0},
    {VD_SET_MOUSE_ACCELERATION, REQ_SIMPLE, NULL, 0},
    {VD_GET_MOUSE_BUTTON_MAPPING, REQ_SIMPLE, NULL, 0},
    {VD_SET_MOUSE_BUTTON_MAPPING, REQ_SIMPLE, NULL, 0},
    {VD_GET_MOUSE_CHORDING_DELAY, REQ_SIMPLE, NULL, 0},
    {VD_SET_MOUSE_CHORDING_DELAY, REQ_SIMPLE, NULL, 0},
    {VD_GET_MOUSE_ORIENTATION, REQ_SIMPLE, NULL, 0},
    {VD_SET_MOUSE_ORIENTATION, REQ_SIMPLE, NULL, 0},
    {VD_SET_MOUSE_SMART_SCROLL, REQ_DEV, Dispatch_MouseIoSetSmartScroll, 0},
    {VD_SET_MOUSE_BUTTON_SWAPPING, REQ_SIMPLE, NULL, 0},
    {VD_GET_MOUSE_RESOLUTION, REQ_DEV, Dispatch_MouseIoGetResolution, 0},
    {VD_SET_MOUSE_RESOLUTION, REQ_DEV, Dispatch_MouseIoSetResolution, 0},
    {VD_GET_MOUSE_RESOLUTION_XY, REQ_DEV, Dispatch_MouseIoGetResolutionXY, 0},
    {VD_SET_MOUSE_RESOLUTION_XY, REQ_DEV, Dispatch_MouseIoSetResolutionXY, 0},
    {VD_GET_MOUSE_SENSOR_RESOLUTION, REQ_DEV, Dispatch_MouseIoGetSensorResolution, 0},
    {VD_SET_MOUSE_SENSOR_RESOLUTION, REQ_DEV, Dispatch_MouseIoSetSensorResolution, 0},
    {VD_SET_MOUSE_REPORT_RATE_ACC, REQ_DEV, Dispatch_MouseIoSetReportRateAcc, 0},
    {VD_SET_MOUSE_RES_CHANGE_BTN, REQ_DEV, Dispatch_MouseIoSetResChangeBtn, 0},
    {VD_GET_MOUSE_RESOLUTION_LIST, REQ_DEV, Dispatch_MouseIoGetResolutionList, 0},
    {VD_SET_MOUSE_RESOLUTION_LIST, REQ_DEV, Dispatch_MouseIoSetResolutionList, 0},
    {VD_GET_MOUSE_RESOLUTION_INDEX, REQ_DEV, Dispatch_MouseIoGetResolutionIndex, 0},
    {VD_SET_MOUSE_RESOLUTION_INDEX, REQ_DEV, Dispatch_MouseIoSetResolutionIndex, 0},
    {VD_GET_MOUSE_RESOLUTION_BUTTONS, REQ_DEV, Dispatch_MouseIoGetResolutionButtons, 0},
    {VD_SET_MOUSE_RESOLUTION_BUTTONS, REQ_DEV, Dispatch_MouseIoSetResolutionButtons, 0},
    {VD_GET_MOUSE_WHEEL_ACCELERATION, REQ_DEV, Dispatch_MouseIoGetWheelAcceleration, 0},
    {VD_SET_MOUSE_WHEEL_ACCELERATION, REQ_DEV, Dispatch_MouseIoSetWheelAcceleration, 0},
    {VD_GET_MOUSE_WHEEL_FILTER, REQ_DEV, Dispatch_MouseIoGetWheelFilter, 0},
    {VD_SET_MOUSE_WHEEL_FILTER, REQ_DEV, Dispatch_MouseIoSetWheelFilter, 0},
    {VD_GET_MOUSE_WHEEL_SPEED, REQ_DEV, Dispatch_MouseIoGetWheelSpeed, 0},
    {VD_SET_MOUSE_WHEEL_SPEED, REQ_DEV, Dispatch_MouseIoSetWheelSpeed, 0},
    /* The returned size is not written. */
    {VD_SET_MOUSE_IN_USE_EVENT, POINTIX_REQ_DEVICE | POINTIX_REQ_BUFFER, Dispatch_MouseIoSetVantInUseEvent, 0},
    {VD_SET_RCV_LOCK_STATE, REQ_DEV, Dispatch_MouseIoSetReceiverLockState, 0},
    {VD_SET_RCV_FLOCK_STATE, 0, NULL, VD_DEVICE_NOT_CAPABLE},
    {VD_SET_DISPLAY_CONTROL, REQ_DEV, Dispatch_MouseDisplayIoSetControls, 0},
};

// Searches from the top and returns the first match, so a second entry for the same code would
// never be reached; apart from that the order of entries does not matter. The result points into
// the constant table: it stays valid while the module is loaded and is not to be freed.
const tPointixRequestEntry *PointixFindRequest(ULONG ulRequestCode)
{
    for (ULONG i = 0; i < ARRAYSIZE(g_PointixRequests); ++i)
        if (g_PointixRequests[i].ulRequestCode == ulRequestCode)
            return &g_PointixRequests[i];
    return NULL;
}

// Looks up the entry, answers unknown and fixed-status codes, checks the arguments the entry's
// flags ask for, and only then calls a handler. Handlers rely on those flags for their NULL
// checks, so a wrong flag in the table lets a NULL pointer through to them.
POINTIX_API VDSTATUS PointixDeviceControl(tDevice *pDevice, ULONG ulRequestCode, PVOID pBuffer, PULONG pReturnedSize,
                                          ULONG ulPassOn, ULONG_PTR pPassOn)
{
    // Nothing in this function reads the host table itself; the host services further down test it
    // again before each use.
    PX_ASSERT(PXA_REQUEST_HOST_TABLE, g_pDevMgrApi != NULL);

    const tPointixRequestEntry *pEntry = PointixFindRequest(ulRequestCode);
    // Answered before the arguments are looked at, so an unknown code with a NULL buffer gives
    // VD_NOT_IMPLEMENTED and not VD_INVALID_POINTER.
    if (pEntry == NULL)
        return VD_NOT_IMPLEMENTED;
    // The flag test is needed because simple entries have a NULL handler too; without it they
    // would return their status field, 0, and never be carried out. VD_SET_RCV_FLOCK_STATE ends
    // here with VD_DEVICE_NOT_CAPABLE, whatever the arguments.
    if (pEntry->pfnHandler == NULL && !(pEntry->ulChecks & POINTIX_REQ_SIMPLE))
        return pEntry->ulStatus;

    /* Records come from the device manager's clients: refuse what a handler would
       read or write through a NULL pointer. */
    if ((pEntry->ulChecks & POINTIX_REQ_BUFFER) && pBuffer == NULL)
        return VD_INVALID_POINTER;
    if ((pEntry->ulChecks & POINTIX_REQ_SIZE) && pReturnedSize == NULL)
        return VD_INVALID_POINTER;
    // The NULL test comes first so that PXDEVINFO is given a real record. A record without this
    // module's device information is refused in the same way as a missing one.
    if ((pEntry->ulChecks & POINTIX_REQ_DEVICE) && (pDevice == NULL || PXDEVINFO(pDevice) == NULL))
        return VD_INVALID_POINTER;
    if (pEntry->ulChecks & POINTIX_REQ_NO_DEVICE)
        PX_ASSERT(PXA_REQUEST_NO_DEVICE, pDevice == NULL);

    // This must come before the call through pfnHandler, which is NULL in simple entries. The
    // request code is handed on because one function serves the whole family; the two pass-on
    // values are not.
    if (pEntry->ulChecks & POINTIX_REQ_SIMPLE)
        return MouseIoSimpleRequest(ulRequestCode, pDevice, pBuffer, pReturnedSize);
    // pfnHandler cannot be NULL here: entries without a handler have left either with their fixed
    // status or through the simple branch.
    return pEntry->pfnHandler(pDevice, pBuffer, pReturnedSize, ulPassOn, pPassOn);
}

/* ---- The family rule ----------------------------------------------------------- */

VDSTATUS MouseIoRequestStatus(ULONG ulIoctl, PVOID pRecord, ULONG ulSize)
{
    // When the driver call itself fails, the record's status is not consulted, so whatever the
    // caller left in it cannot be taken for an answer.
    if (!MouseIoDeviceControl(ulIoctl, pRecord, ulSize))
        return VD_IOCONTROL_ERROR;
    // The status is read from the first four bytes of the record, so every record passed here must
    // begin with a LONG status and pRecord must not be NULL.
    LONG lStatus = *(const LONG *)pRecord;
    // Tested ahead of the general translation, so -1 gives VD_DEVICE_REMOVAL without reaching
    // PointixStatusCodeToDllApiStatus, which sees only the values that are neither -1 nor
    // VSTATUS_SUCCESS.
    if (lStatus == -1)
        return VD_DEVICE_REMOVAL;
    if (lStatus == VSTATUS_SUCCESS)
        return VD_SUCCESS;
    return PointixStatusCodeToDllApiStatus(lStatus);
}

/* ---- Host services --------------------------------------------------------------- */

ULONG PointixModelValue(tDevice *pDevice, ULONG ulIndex, ULONG ulDefault)
{
    // A missing host table and a host without this service both give the caller's default, so the
    // caller cannot tell them from a model value that happens to equal it. The table pointer has
    // to be tested before its member.
    if (g_pDevMgrApi == NULL || g_pDevMgrApi->DevMgrGetModelValue == NULL)
        return ulDefault;
    return g_pDevMgrApi->DevMgrGetModelValue(pDevice, ulIndex, ulDefault);
}

// Sends a request back through the device manager, naming the device by its DUID, so the caller
// needs no device record.
VDSTATUS PointixHostDeviceControl(ULONGLONG DUID, ULONG ulRequestCode, PVOID pBuffer)
{
    // Without the service pBuffer is left as it was, so callers must check the status before they
    // use its contents.
    if (g_pDevMgrApi == NULL || g_pDevMgrApi->DevMgrDeviceControl == NULL)
        return VD_INTERNAL_ERROR;
    return g_pDevMgrApi->DevMgrDeviceControl(DUID, ulRequestCode, pBuffer);
}

// Returns what the host's walk returns. NULL also comes back when the host lacks the service, in
// which case pfnCallback is never called, so NULL alone does not prove that any device was
// visited.
tDevice *PointixForEachDevice(PFN_DEVMGR_DEVICE_CALLBACK pfnCallback, ULONG ulArgument, PVOID pData, ULONG ulUmd)
{
    if (g_pDevMgrApi == NULL || g_pDevMgrApi->DevMgrForEachDevice == NULL)
        return NULL;
    return g_pDevMgrApi->DevMgrForEachDevice(pfnCallback, ulArgument, pData, ulUmd);
}
