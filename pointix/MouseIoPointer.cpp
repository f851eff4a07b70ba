/*
 * MouseIoPointer: pointer and button settings. The simple ones (speed, acceleration,
 * channel, button mapping and swapping, chording delay, orientation) are one table of
 * driver requests walked by MouseIoSimpleRequest; the others are handlers of their own.
 * Each turns one request record into one driver request or parameter request and
 * copies the answer back. The values passed through are the driver's own; the module
 * does not interpret them.
 */
#include <windows.h>

#include <string.h>

#include <MouseIoctl.h>
#include <TeskpxShared.h>
#include <Trace.h>

#include "MouseIo.h"
#include "MouseIoRequests.h"
#include "Pointix.h"
#include "PointixAssert.h"
#include "PointixSharedFields.h"

#define ASSERT_MOUSE(pszFunction, pDevice) PX_ASSERT_IN(PXA_IO_MOUSE_TYPE, pszFunction, pDevice->DeviceType == VD_DEVICETYPE_MOUSE)

/* ---- Simple requests ---------------------------------------------------------------- */

/* The driver record every simple request sends: the status, the device number and up to
   two values. The driver records of these requests all have this layout. */
typedef struct _tMouseIoSimpleRecord {
    LONG lStatus;
    ULONG ulDeviceNumber;
    ULONG ulValue[2];
} tMouseIoSimpleRecord;
static_assert(sizeof(tMouseIoSimpleRecord) == sizeof(tMouseIoSpeed) &&
                  offsetof(tMouseIoSimpleRecord, ulValue) == offsetof(tMouseIoSpeed, ulSpeed1) &&
                  offsetof(tMouseIoSimpleRecord, ulValue[1]) == offsetof(tMouseIoSpeed, ulSpeed2),
              "speed record");
static_assert(sizeof(tMouseIoSimpleRecord) == sizeof(tMouseIoButtonMapping) &&
                  offsetof(tMouseIoSimpleRecord, ulValue) == offsetof(tMouseIoButtonMapping, ulButton) &&
                  offsetof(tMouseIoSimpleRecord, ulValue[1]) == offsetof(tMouseIoButtonMapping, ulMapping),
              "button mapping record");
static_assert(sizeof(tMouseIoSimpleRecord) == sizeof(tMouseIoDeviceValue2) &&
                  offsetof(tMouseIoSimpleRecord, ulValue) == offsetof(tMouseIoDeviceValue2, ulValue) &&
                  offsetof(tMouseIoSimpleRecord, ulValue[1]) == offsetof(tMouseIoDeviceValue2, ulExtra),
              "device value record (16 bytes)");
static_assert(offsetof(tMouseIoSimpleRecord, ulValue) == offsetof(tMouseIoDeviceValue, ulValue) &&
                  sizeof(tMouseIoDeviceValue) == offsetof(tMouseIoSimpleRecord, ulValue[1]),
              "device value record (12 bytes)");

/* How a simple request answers and reports its size. */
#define SIMPLE_STATUS 0x0u     /* the family rule: the driver's status, mapped */
#define SIMPLE_COMPLETED 0x1u  /* VD_SUCCESS whenever the request completed; lStatus not examined */
#define SIMPLE_SIZE_FIRST 0x2u /* the returned size is written before the request, whatever its outcome */

/* Offsets of the client's values; 0 (ulSize, never a value) for none. */
#define CLIENT_NONE 0
#define CLIENT_VALUE offsetof(tVdValueRecord, ulValue)
#define CLIENT_PAIR_1 offsetof(tVdPairRecord, ulValue1)
#define CLIENT_PAIR_2 offsetof(tVdPairRecord, ulValue2)
#define CLIENT_SWAP offsetof(tVdSwapRecord, ulSwap)

/* One simple request: one driver request on one record, values copied in before it and
   out after its success. */
typedef struct _tMouseIoSimpleRequest {
    ULONG ulRequestCode;
    ULONG ulIoctl;
    ULONG ulDriverSize; /* bytes of the driver record sent */
    UCHAR ucIn[2];      /* client offset read into driver value i; CLIENT_NONE sends 0 */
    UCHAR ucOut[2];     /* client offset that gets driver value i on success; CLIENT_NONE for none */
    ULONG ulSize;       /* returned size on success (and before the request with SIMPLE_SIZE_FIRST) */
    ULONG ulFlags;      /* SIMPLE_* */
    LPCSTR pszFunction;
    LPCSTR pszEntry;
    LPCSTR pszValue; /* NULL, or the line of driver value 0: before a setter's request, after a getter's success */
    LPCSTR pszExit;  /* NULL for no exit line */
} tMouseIoSimpleRequest;

static const tMouseIoSimpleRequest g_SimpleRequests[] = {
    /* The speed pair out of 516; the one simple request that traces no exit line. */
    {VD_GET_MOUSE_SPEED, VIOCTL_GETSPEED, sizeof(tMouseIoSpeed),
     {CLIENT_NONE, CLIENT_NONE}, {CLIENT_PAIR_1, CLIENT_PAIR_2}, sizeof(tVdPairRecord), SIMPLE_STATUS,
     "MouseIoGetSpeed", "MouseIoGetSpeed - Entry.\n", NULL, NULL},
    /* The speed pair into 517; a completed request is a success. */
    {VD_SET_MOUSE_SPEED, VIOCTL_SETSPEED, sizeof(tMouseIoSpeed),
     {CLIENT_PAIR_1, CLIENT_PAIR_2}, {CLIENT_NONE, CLIENT_NONE}, 0, SIMPLE_COMPLETED,
     "MouseIoSetSpeed", "MouseIoSetSpeed - Entry.\n", NULL, "MouseIoSetSpeed - Exit - %08X.\n"},
    /* The acceleration out of 514; the exit line keeps its own spelling. */
    {VD_GET_MOUSE_ACCELERATION, VIOCTL_GETACCELERATION, sizeof(tMouseIoDeviceValue2),
     {CLIENT_NONE, CLIENT_NONE}, {CLIENT_VALUE, CLIENT_NONE}, sizeof(tVdValueRecord), SIMPLE_STATUS,
     "MouseIoGetAcceleration", "MouseIoGetAcceleration - Entry.\n", NULL,
     "MouseIoGetAcceleraion - Exit - %08X.\n"},
    /* The acceleration into 515, second value 0; a completed request is a success. */
    {VD_SET_MOUSE_ACCELERATION, VIOCTL_SETACCELERATION, sizeof(tMouseIoDeviceValue2),
     {CLIENT_VALUE, CLIENT_NONE}, {CLIENT_NONE, CLIENT_NONE}, 0, SIMPLE_COMPLETED,
     "MouseIoSetAcceleration", "MouseIoSetAcceleration - Entry.\n", NULL,
     "MouseIoSetAcceleration - Exit - %08X.\n"},
    /* The radio channel out of 534. */
    {VD_GET_CHANNEL_STATUS, VIOCTL_GETCHANNELSTATUS, sizeof(tMouseIoDeviceValue2),
     {CLIENT_NONE, CLIENT_NONE}, {CLIENT_VALUE, CLIENT_NONE}, sizeof(tVdValueRecord), SIMPLE_STATUS,
     "MouseIoGetChannelStatus", "MouseIoGetChannelStatus - Entry.\n", NULL,
     "MouseIoGetChannelStatus - Exit - %08X.\n"},
    /* The button (offset 4) into 526, its mapping out to offset 8. */
    {VD_GET_MOUSE_BUTTON_MAPPING, VIOCTL_GETBUTTONMAPPING, sizeof(tMouseIoButtonMapping),
     {CLIENT_PAIR_1, CLIENT_NONE}, {CLIENT_NONE, CLIENT_PAIR_2}, sizeof(tVdPairRecord), SIMPLE_STATUS,
     "MouseIoGetButtonMapping", "MouseIoGetButtonMapping - Entry.\n", NULL,
     "MouseIoGetButtonMapping - Exit - %08X.\n"},
    /* The button and its mapping into 527. */
    {VD_SET_MOUSE_BUTTON_MAPPING, VIOCTL_SETBUTTONMAPPING, sizeof(tMouseIoButtonMapping),
     {CLIENT_PAIR_1, CLIENT_PAIR_2}, {CLIENT_NONE, CLIENT_NONE}, 0, SIMPLE_STATUS,
     "MouseIoSetButtonMapping", "MouseIoSetButtonMapping - Entry.\n", NULL,
     "MouseIoSetButtonMapping - Exit - %08X.\n"},
    /* The swap setting (offset 12) into 524, second value 0. */
    {VD_SET_MOUSE_BUTTON_SWAPPING, VIOCTL_SETBUTTONSWAP, sizeof(tMouseIoDeviceValue2),
     {CLIENT_SWAP, CLIENT_NONE}, {CLIENT_NONE, CLIENT_NONE}, 0, SIMPLE_STATUS,
     "MouseIoSetButtonSwapping", "MouseIoSetButtonSwapping - Entry.\n", NULL,
     "MouseIoSetButtonSwapping - Exit - %08X.\n"},
    /* The chording delay out of 543. */
    {VD_GET_MOUSE_CHORDING_DELAY, VIOCTL_GETCHORDINGDELAY, sizeof(tMouseIoDeviceValue),
     {CLIENT_NONE, CLIENT_NONE}, {CLIENT_VALUE, CLIENT_NONE}, sizeof(tVdValueRecord), SIMPLE_STATUS,
     "MouseIoGetChordingDelay", "MouseIoGetChordingDelay - Entry.\n", NULL,
     "MouseIoGetChordingDelay - Exit - %08X.\n"},
    /* The chording delay into 544; reports the record's size whatever the outcome. */
    {VD_SET_MOUSE_CHORDING_DELAY, VIOCTL_SETCHORDINGDELAY, sizeof(tMouseIoDeviceValue),
     {CLIENT_VALUE, CLIENT_NONE}, {CLIENT_NONE, CLIENT_NONE}, sizeof(tVdValueRecord), SIMPLE_STATUS | SIMPLE_SIZE_FIRST,
     "MouseIoSetChordingDelay", "MouseIoSetChordingDelay - Entry.\n", NULL,
     "MouseIoSetChordingDelay - Exit - %08X.\n"},
    /* The orientation out of 532, traced on success. */
    {VD_GET_MOUSE_ORIENTATION, VIOCTL_GETORIENTATION, sizeof(tMouseIoDeviceValue),
     {CLIENT_NONE, CLIENT_NONE}, {CLIENT_VALUE, CLIENT_NONE}, sizeof(tVdValueRecord), SIMPLE_STATUS,
     "MouseIoGetOrientation", "MouseIoGetOrientation - Entry.\n", "MouseIoGetOrientation - Orientation %d.\n",
     "MouseIoGetOrientation - Exit - %08X.\n"},
    /* The orientation into 533, traced before the request; a completed request is a success. */
    {VD_SET_MOUSE_ORIENTATION, VIOCTL_SETORIENTATION, sizeof(tMouseIoDeviceValue),
     {CLIENT_VALUE, CLIENT_NONE}, {CLIENT_NONE, CLIENT_NONE}, 0, SIMPLE_COMPLETED,
     "MouseIoSetOrientation", "MouseIoSetOrientation - Entry.\n", "MouseIoSetOrientation - Orientation %d.\n",
     "MouseIoSetOrientation - Exit - %08X.\n"},
};

static const tMouseIoSimpleRequest *FindSimpleRequest(ULONG ulRequestCode)
{
    for (ULONG i = 0; i < ARRAYSIZE(g_SimpleRequests); ++i)
        if (g_SimpleRequests[i].ulRequestCode == ulRequestCode)
            return &g_SimpleRequests[i];
    return NULL;
}

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
#endif
VDSTATUS MouseIoSimpleRequest(ULONG ulRequestCode, tDevice *pDevice, PVOID pBuffer, PULONG pReturnedSize)
{
    const tMouseIoSimpleRequest *pSlot = FindSimpleRequest(ulRequestCode);
    PUCHAR pClient = (PUCHAR)pBuffer;

    if (pSlot == NULL)
        return VD_NOT_IMPLEMENTED;
    LPCSTR pszFunction = pSlot->pszFunction;

    TRACE_LINE(pszFunction, TRACE_LEVEL_MODULE, pSlot->pszEntry);
    *pReturnedSize = (pSlot->ulFlags & SIMPLE_SIZE_FIRST) ? pSlot->ulSize : 0;
    ASSERT_MOUSE(pszFunction, pDevice);

    tMouseIoSimpleRecord Param;
    Param.lStatus = 0;
    Param.ulDeviceNumber = MouseIoDeviceNumber(pDevice);
    for (ULONG i = 0; i < ARRAYSIZE(Param.ulValue); ++i) {
        Param.ulValue[i] = 0;
        if (pSlot->ucIn[i] != CLIENT_NONE)
            memcpy(&Param.ulValue[i], pClient + pSlot->ucIn[i], sizeof(ULONG));
    }
    BOOL bValueSent = pSlot->ucIn[0] != CLIENT_NONE;
    if (pSlot->pszValue != NULL && bValueSent)
        TRACE_LINE(pszFunction, TRACE_LEVEL_MODULE, pSlot->pszValue, (int)Param.ulValue[0]);

    VDSTATUS status;
    if (pSlot->ulFlags & SIMPLE_COMPLETED)
        status = MouseIoDeviceControl(pSlot->ulIoctl, &Param, pSlot->ulDriverSize) ? VD_SUCCESS : VD_IOCONTROL_ERROR;
    else
        status = MouseIoRequestStatus(pSlot->ulIoctl, &Param, pSlot->ulDriverSize);

    if (status == VD_SUCCESS) {
        for (ULONG i = 0; i < ARRAYSIZE(Param.ulValue); ++i)
            if (pSlot->ucOut[i] != CLIENT_NONE)
                memcpy(pClient + pSlot->ucOut[i], &Param.ulValue[i], sizeof(ULONG));
        *pReturnedSize = pSlot->ulSize;
        if (pSlot->pszValue != NULL && !bValueSent)
            TRACE_LINE(pszFunction, TRACE_LEVEL_MODULE, pSlot->pszValue, (int)Param.ulValue[0]);
    }
    if (pSlot->pszExit != NULL)
        TRACE_LINE(pszFunction, TRACE_LEVEL_MODULE, pSlot->pszExit, (unsigned)status);
    return status;
}
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#undef CLIENT_NONE
#undef CLIENT_VALUE
#undef CLIENT_PAIR_1
#undef CLIENT_PAIR_2
#undef CLIENT_SWAP

/* ---- Battery ---------------------------------------------------------------------- */

VDSTATUS MouseIoGetBatteryStatus(tDevice *pDevice, PVOID pBuffer, PULONG pReturnedSize, ULONG ulPassOn,
                                 ULONG_PTR pPassOn)
{
    UNREFERENCED_PARAMETER(ulPassOn);
    UNREFERENCED_PARAMETER(pPassOn);
    tVdPairRecord *pRecord = (tVdPairRecord *)pBuffer;

    TRACE_LINE("MouseIoGetBatteryStatus", TRACE_LEVEL_MODULE, "MouseIoGetBatteryStatus - Entry.\n");
    *pReturnedSize = 0;
    ASSERT_MOUSE("MouseIoGetBatteryStatus", pDevice);

    ULONG ulReading = 0;
    VDSTATUS status = MouseIoGetParam(MouseIoDeviceNumber(pDevice), FN_BATTERY_STATUS, &ulReading);
    if (status == VD_SUCCESS) {
        *pReturnedSize = sizeof(tVdPairRecord);
        ULONG ulOld = PxRead(&pDevice->ulBatteryStatus);
        TRACE_LINE("MouseIoGetBatteryStatus", TRACE_LEVEL_MODULE, "MouseIoGetBatteryStatus - BEFORE : 0x%X.\n",
                   (unsigned)ulOld);
        /* Low byte: the latest reading; next byte: the latest reading without bit 0x80. */
        ULONG r = ulReading & 0xFFu;
        ULONG ulSteady = (ulReading & 0x80u) ? (ulOld & 0xFF00u) : (r << 8);
        ULONG ulNew = ulSteady | r;
        PxWrite(&pDevice->ulBatteryStatus, ulNew);
        TRACE_LINE("MouseIoGetBatteryStatus", TRACE_LEVEL_MODULE, "MouseIoGetBatteryStatus - AFTER : 0x%X.\n",
                   (unsigned)ulNew);
        pRecord->ulValue1 = (ulNew >> 8) & 0xFFu;
        pRecord->ulValue2 = ulNew & 0xFFu;
    }
    TRACE_LINE("MouseIoGetBatteryStatus", TRACE_LEVEL_MODULE, "MouseIoGetBatteryStatus - Exit - %08X.\n",
               (unsigned)status);
    return status;
}

/* ---- Receiver lock ------------------------------------------------------------------- */

VDSTATUS MouseIoSetReceiverLockState(tDevice *pDevice, PVOID pBuffer, PULONG pReturnedSize)
{
    const tVdValueRecord *pRecord = (const tVdValueRecord *)pBuffer;
    VDSTATUS status;

    TRACE_LINE("MouseIoSetReceiverLockState", TRACE_LEVEL_MODULE, "MouseIoSetReceiverLockState - Entry.\n");
    *pReturnedSize = 0;
    PX_ASSERT(PXA_IO_RECEIVER_TYPE, pDevice->DeviceType == VD_DEVICETYPE_RECEIVER);

    /* Requested 1 locks, 2 unlocks. */
    if (pRecord->ulValue == 1 || pRecord->ulValue == 2) {
        status = MouseIoSetParam(MouseIoDeviceNumber(pDevice), FN_RECEIVER_LOCK, pRecord->ulValue == 1 ? 1 : 0);
    } else {
        PX_ASSERT(PXA_IO_LOCK_STATE, FALSE);
        status = VD_INVALID_PARAMETER;
    }
    TRACE_LINE("MouseIoSetReceiverLockState", TRACE_LEVEL_MODULE, "MouseIoSetReceiverLockState - Exit - %08X.\n",
               (unsigned)status);
    return status;
}

/* ---- Smart-scroll and resolution-change buttons --------------------------------------- */

/* Both send function 24 and skip the driver when the device already has the value. */
typedef struct _tSpecialButtonTexts {
    LPCSTR pszFunction;
    LPCSTR pszEntry;
    LPCSTR pszSkipped;
    LPCSTR pszSent;
    LPCSTR pszExit;
} tSpecialButtonTexts;

static const tSpecialButtonTexts g_SmartScrollTexts = {
    "MouseIoSetSmartScroll",
    "MouseIoSetSmartScroll - Entry - DUID:%08X - SMS:%d.\n",
    "MouseIoSetSmartScroll - SMS(%d) SKIPPED (Already good).\n",
    "MouseIoSetSmartScroll - SMS(%d) SENT to hardware (%08X).\n",
    "MouseIoSetSmartScroll - Exit - Status:%08X.\n",
};

static const tSpecialButtonTexts g_ResChangeBtnTexts = {
    "MouseIoSetResChangeBtn",
    "MouseIoSetResChangeBtn - Entry - DUID:%08X - RCB:%d.\n",
    "MouseIoSetResChangeBtn - RCB(%d) SKIPPED (Already good).\n",
    "MouseIoSetResChangeBtn - RCB(%d) SENT to hardware (%08X).\n",
    "MouseIoSetResChangeBtn - Exit - Status:%08X.\n",
};

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#endif
static VDSTATUS MouseIoSetSpecialButton(tDevice *pDevice, const tVdValueRecord *pRecord, PULONG pReturnedSize,
                                        const tSpecialButtonTexts *pTexts, PULONG pulCached, ULONG ulValidBit)
{
    ULONG ulValue = pRecord->ulValue;

    TRACE_LINE(pTexts->pszFunction, TRACE_LEVEL_MODULE, pTexts->pszEntry, (unsigned)pDevice->DUID, (int)ulValue);
    PX_ASSERT_IN(PXA_IO_MOUSE_TYPE, pTexts->pszFunction, pDevice->DeviceType == VD_DEVICETYPE_MOUSE);
    PX_ASSERT_IN(PXA_IO_RETURNED_SIZE, pTexts->pszFunction, NULL != pReturnedSize);
    *pReturnedSize = 0;

    if (pDevice->DeviceUMDFlag & POINTIX_SIBLING_UMD_BIT)
        return VD_FORWARD_TO_ANOTHER_UMD;

    if (PxRead(pulCached) == ulValue && (PxRead(&pDevice->dwSettingsFlags) & ulValidBit)) {
        TRACE_LINE(pTexts->pszFunction, TRACE_LEVEL_MODULE, pTexts->pszSkipped, (int)ulValue);
        TRACE_LINE(pTexts->pszFunction, TRACE_LEVEL_MODULE, pTexts->pszExit, 0u);
        return VD_SUCCESS;
    }

    VDSTATUS status = MouseIoSetParam(MouseIoDeviceNumber(pDevice), FN_SPECIAL_BUTTONS, ulValue);
    if (status != VD_SUCCESS)
        PX_ASSERT_IN(PXA_IO_STATUS, pTexts->pszFunction, VD_SUCCESS == status);
    TRACE_LINE(pTexts->pszFunction, TRACE_LEVEL_MODULE, pTexts->pszSent, (int)ulValue, (unsigned)status);
    if (status == VD_SUCCESS) {
        PxWrite(pulCached, ulValue);
        PxSetBits(&pDevice->dwSettingsFlags, ulValidBit);
    }
    TRACE_LINE(pTexts->pszFunction, TRACE_LEVEL_MODULE, pTexts->pszExit, (unsigned)status);
    return status;
}
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

VDSTATUS MouseIoSetSmartScroll(tDevice *pDevice, PVOID pBuffer, PULONG pReturnedSize)
{
    return MouseIoSetSpecialButton(pDevice, (const tVdValueRecord *)pBuffer, pReturnedSize, &g_SmartScrollTexts,
                                   &pDevice->ulSmartScroll, VD_SETTINGS_SMART_SCROLL_VALID);
}

VDSTATUS MouseIoSetResChangeBtn(tDevice *pDevice, PVOID pBuffer, PULONG pReturnedSize)
{
    return MouseIoSetSpecialButton(pDevice, (const tVdValueRecord *)pBuffer, pReturnedSize, &g_ResChangeBtnTexts,
                                   &pDevice->ulResChangeBtn, VD_SETTINGS_RES_CHANGE_BTN_VALID);
}

/* ---- Display icons ---------------------------------------------------------------------- */

VDSTATUS MouseDisplayIoSetControls(tDevice *pDevice, PVOID pBuffer, PULONG pReturnedSize)
{
    const tVdDisplayControlRecord *pRecord = (const tVdDisplayControlRecord *)pBuffer;
    VDSTATUS status;

    TRACE_LINE("MouseDisplayIoSetControls", TRACE_LEVEL_DISPLAY, "MouseDisplayIoSetControls - Entry.\n");
    *pReturnedSize = 0;

    if (pRecord->ulControl != 1) {
        status = VD_INVALID_PARAMETER;
    } else {
        /* The values of the first two controls the display has, first in the low nibble. */
        ULONG ulIcon = 0;
        ULONG ulTaken = 0;
        for (ULONG i = 0; i < 8 && ulTaken < 2; ++i) {
            if (PxRead(&pDevice->ulDisplayControls) & (1u << i)) {
                ulIcon |= ((pRecord->ulIcons >> (4 * i)) & 0xFu) << (4 * ulTaken);
                ++ulTaken;
            }
        }
        if (ulIcon != 0) {
            TRACE_LINE("MouseDisplayIoSetControls", TRACE_LEVEL_DISPLAY,
                       "MouseDisplayIoSetControls - SetIcon:0x%02X.\n", (unsigned)ulIcon);
            status = MouseIoSetParam(MouseIoDeviceNumber(pDevice), FN_DISPLAY_ICONS, ulIcon);
        } else {
            status = VD_SUCCESS;
        }
    }
    TRACE_LINE("MouseDisplayIoSetControls", TRACE_LEVEL_DISPLAY, "MouseDisplayIoSetControls - Exit - %08X.\n",
               (unsigned)status);
    return status;
}

/* ---- Driver type and in-use event --------------------------------------------------------- */

ULONG MouseIoSetVantInUseEvent(tDevice *pDevice, ULONG ulUnused, PVOID pBuffer)
{
    UNREFERENCED_PARAMETER(ulUnused);
    const tVdInUseEventRecord *pRecord = (const tVdInUseEventRecord *)pBuffer;

    PX_ASSERT_IN(PXA_IO_MOUSE_TYPE, "MouseIoSetVantInUseEvent", pDevice->DeviceType == VD_DEVICETYPE_MOUSE);
    tMouseIoInUseEvent Param;
    Param.lStatus = 0;
    Param.ulDeviceNumber = MouseIoDeviceNumber(pDevice);
    Param.hInUseEvent = (HANDLE)(ULONG_PTR)pRecord->hInUseEvent;
    TRACE_LINE("MouseIoSetVantInUseEvent", TRACE_LEVEL_MODULE, "MouseIoSetVantInUseEvent - Event 0X%x.\n",
               (unsigned)pRecord->hInUseEvent);
    /* The driver's status is not examined: a completed request lets a walk go on. */
    return MouseIoDeviceControl(VIOCTL_SETINUSEEVENT, &Param, sizeof(Param)) ? TRUE : FALSE;
}

VDSTATUS MouseIoSetDriverType(PVOID pBuffer, PULONG pReturnedSize)
{
    const tVdValueRecord *pRecord = (const tVdValueRecord *)pBuffer;
    VDSTATUS status;

    TRACE_LINE("MouseIoSetDriverType", TRACE_LEVEL_MODULE, "MouseIoSetDriverType - Entry.\n");
    *pReturnedSize = 0;

    if (pRecord != NULL && pRecord->ulValue == 0) {
        TRACE_LINE("MouseIoSetDriverType", TRACE_LEVEL_MODULE, "MouseIoSetDriverType - Setting SpeedAccelto FALSE.\n");
        status = MouseIoSetGlobalParam(VGLOBAL_SPEED_ACCEL, 0);
    } else {
        TRACE_LINE("MouseIoSetDriverType", TRACE_LEVEL_MODULE, "MouseIoSetDriverType - Setting SpeedAccelto TRUE.\n");
        status = MouseIoSetGlobalParam(VGLOBAL_SPEED_ACCEL, 1);
    }

    /* Driver type 2 hands the host's in-use event to every device; any other withdraws it. */
    tVdInUseEventRecord InUse;
    InUse.ulSize = sizeof(InUse);
    InUse.ulReserved = 0;
    InUse.hInUseEvent = 0;
    if (pRecord != NULL && pRecord->ulValue == 2 && g_pMain != NULL)
        InUse.hInUseEvent = (ULONGLONG)(ULONG_PTR)g_pMain->hInUseEvent;
    PointixForEachDevice(MouseIoSetVantInUseEvent, 0, &InUse, 1);
    return status;
}

/* ---- Device that moved last and time stamp ----------------------------------------------- */

ULONG MouseIoMatchDeviceNumber(tDevice *pDevice, ULONG ulDeviceNumber, PVOID pData)
{
    const tPointixDeviceInfo *pInfo = PXDEVINFO(pDevice);
    if ((pDevice->DeviceUMDFlag & UMD_POINTIX_BIT) && pDevice->DeviceType == VD_DEVICETYPE_MOUSE && pInfo != NULL &&
        PxRead(&pInfo->ulDeviceNumber) == ulDeviceNumber) {
        *(ULONGLONG *)pData = pDevice->DUID;
        return 0;
    }
    return 1;
}

VDSTATUS MouseIoGetLastMoved(PVOID pBuffer, PULONG pReturnedSize)
{
    tVdLastUsedRecord *pRecord = (tVdLastUsedRecord *)pBuffer;

    TRACE_LINE("MouseIoGetLastMoved", TRACE_LEVEL_MODULE, "MouseIoGetLastMoved - Entry.\n");
    pRecord->DUID = POINTIX_NO_DUID;
    *pReturnedSize = sizeof(tVdLastUsedRecord);

    tMouseIoLastMoved Param;
    Param.lStatus = 0;
    Param.ulReserved = 0;
    Param.ulDeviceNumber = 0;
    Param.ulUnused = 0;
    if (MouseIoDeviceControl(VIOCTL_GETLASTMOVED, &Param, sizeof(Param)) && Param.lStatus == VSTATUS_SUCCESS)
        PointixForEachDevice(MouseIoMatchDeviceNumber, Param.ulDeviceNumber, &pRecord->DUID, 1);

    TRACE_LINE("MouseIoGetLastMoved", TRACE_LEVEL_MODULE, "MouseIoGetLastMoved - Exit %08X.\n", VD_SUCCESS);
    return VD_SUCCESS;
}

VDSTATUS MouseIoGetTimeStamp(tDevice *pDevice, PVOID pBuffer, PULONG pReturnedSize)
{
    UNREFERENCED_PARAMETER(pDevice);
    tVdTimeStampRecord *pRecord = (tVdTimeStampRecord *)pBuffer;

    pRecord->DUID = POINTIX_NO_DUID;
    *pReturnedSize = 8;

    tMouseIoTimeStamp Param;
    Param.lStatus = 0;
    Param.ulDeviceNumber = 0;
    Param.ullTimeStamp = 0;
    if (MouseIoDeviceControl(VIOCTL_GETTIMESTAMP, &Param, sizeof(Param)) && Param.lStatus == VSTATUS_SUCCESS) {
        PointixForEachDevice(MouseIoMatchDeviceNumber, Param.ulDeviceNumber, &pRecord->DUID, 1);
        pRecord->TimeStamp = Param.ullTimeStamp;
    }
    return VD_SUCCESS;
}

/* ---- Input injection ------------------------------------------------------------------------ */

VDSTATUS MouseIoSendInput(PVOID pBuffer, PULONG pReturnedSize)
{
    UNREFERENCED_PARAMETER(pBuffer);
    TRACE_LINE("MouseIoSendInput", TRACE_LEVEL_MODULE, "MouseIoSendInput - Entry.\n");
    *pReturnedSize = 0;
    /* Not supported by this module. */
    TRACE_LINE("MouseIoSendInput", TRACE_LEVEL_MODULE, "MouseIoSendInput - Exit %08X.\n", VD_IOCONTROL_ERROR);
    return VD_IOCONTROL_ERROR;
}
