/*
 * MouseIoPointer: pointer and button settings. Each handler turns one request record
 * into one driver request or parameter request and copies the answer back. The values
 * passed through are the driver's own; the module does not interpret them.
 */
#include <windows.h>

#include <MouseIoctl.h>
#include <TeskpxShared.h>
#include <Trace.h>

#include "MouseIo.h"
#include "MouseIoRequests.h"
#include "Pointix.h"
#include "PointixSharedFields.h"

#define ASSERT_MOUSE(pszFunction, pDevice) TRACE_ASSERT(pszFunction, pDevice->DeviceType == VD_DEVICETYPE_MOUSE)

/* ---- Speed and acceleration ------------------------------------------------------ */

VDSTATUS MouseIoGetSpeed(tDevice *pDevice, PVOID pBuffer, PULONG pReturnedSize, ULONG ulPassOn, ULONG_PTR pPassOn)
{
    UNREFERENCED_PARAMETER(ulPassOn);
    UNREFERENCED_PARAMETER(pPassOn);
    tVdPairRecord *pRecord = (tVdPairRecord *)pBuffer;

    TRACE_LINE("MouseIoGetSpeed", TRACE_LEVEL_MODULE, "MouseIoGetSpeed - Entry.\n");
    *pReturnedSize = 0;
    ASSERT_MOUSE("MouseIoGetSpeed", pDevice);

    tMouseIoSpeed Param;
    Param.lStatus = 0;
    Param.ulDeviceNumber = MouseIoDeviceNumber(pDevice);
    Param.ulSpeed1 = 0;
    Param.ulSpeed2 = 0;
    VDSTATUS status = MouseIoRequestStatus(VIOCTL_GETSPEED, &Param, sizeof(Param));
    if (status == VD_SUCCESS) {
        pRecord->ulValue1 = Param.ulSpeed1;
        pRecord->ulValue2 = Param.ulSpeed2;
        *pReturnedSize = sizeof(tVdPairRecord);
    }
    return status;
}

VDSTATUS MouseIoSetSpeed(tDevice *pDevice, PVOID pBuffer, PULONG pReturnedSize, ULONG ulPassOn, ULONG_PTR pPassOn)
{
    UNREFERENCED_PARAMETER(ulPassOn);
    UNREFERENCED_PARAMETER(pPassOn);
    const tVdPairRecord *pRecord = (const tVdPairRecord *)pBuffer;

    TRACE_LINE("MouseIoSetSpeed", TRACE_LEVEL_MODULE, "MouseIoSetSpeed - Entry.\n");
    *pReturnedSize = 0;
    ASSERT_MOUSE("MouseIoSetSpeed", pDevice);

    tMouseIoSpeed Param;
    Param.lStatus = 0;
    Param.ulDeviceNumber = MouseIoDeviceNumber(pDevice);
    Param.ulSpeed1 = pRecord->ulValue1;
    Param.ulSpeed2 = pRecord->ulValue2;
    /* The setter reports success whenever the driver completed the request. */
    VDSTATUS status = MouseIoDeviceControl(VIOCTL_SETSPEED, &Param, sizeof(Param)) ? VD_SUCCESS : VD_IOCONTROL_ERROR;
    TRACE_LINE("MouseIoSetSpeed", TRACE_LEVEL_MODULE, "MouseIoSetSpeed - Exit - %08X.\n", (unsigned)status);
    return status;
}

VDSTATUS MouseIoGetAcceleration(tDevice *pDevice, PVOID pBuffer, PULONG pReturnedSize, ULONG ulPassOn,
                                ULONG_PTR pPassOn)
{
    UNREFERENCED_PARAMETER(ulPassOn);
    UNREFERENCED_PARAMETER(pPassOn);
    tVdValueRecord *pRecord = (tVdValueRecord *)pBuffer;

    TRACE_LINE("MouseIoGetAcceleration", TRACE_LEVEL_MODULE, "MouseIoGetAcceleration - Entry.\n");
    *pReturnedSize = 0;
    ASSERT_MOUSE("MouseIoGetAcceleration", pDevice);

    tMouseIoDeviceValue2 Param;
    Param.lStatus = 0;
    Param.ulDeviceNumber = MouseIoDeviceNumber(pDevice);
    Param.ulValue = 0;
    Param.ulExtra = 0;
    VDSTATUS status = MouseIoRequestStatus(VIOCTL_GETACCELERATION, &Param, sizeof(Param));
    if (status == VD_SUCCESS) {
        pRecord->ulValue = Param.ulValue;
        *pReturnedSize = sizeof(tVdValueRecord);
    }
    TRACE_LINE("MouseIoGetAcceleration", TRACE_LEVEL_MODULE, "MouseIoGetAcceleraion - Exit - %08X.\n",
               (unsigned)status);
    return status;
}

VDSTATUS MouseIoSetAcceleration(tDevice *pDevice, PVOID pBuffer, PULONG pReturnedSize, ULONG ulPassOn,
                                ULONG_PTR pPassOn)
{
    UNREFERENCED_PARAMETER(ulPassOn);
    UNREFERENCED_PARAMETER(pPassOn);
    const tVdValueRecord *pRecord = (const tVdValueRecord *)pBuffer;

    TRACE_LINE("MouseIoSetAcceleration", TRACE_LEVEL_MODULE, "MouseIoSetAcceleration - Entry.\n");
    *pReturnedSize = 0;
    ASSERT_MOUSE("MouseIoSetAcceleration", pDevice);

    tMouseIoDeviceValue2 Param;
    Param.lStatus = 0;
    Param.ulDeviceNumber = MouseIoDeviceNumber(pDevice);
    Param.ulValue = pRecord->ulValue;
    Param.ulExtra = 0;
    VDSTATUS status =
        MouseIoDeviceControl(VIOCTL_SETACCELERATION, &Param, sizeof(Param)) ? VD_SUCCESS : VD_IOCONTROL_ERROR;
    TRACE_LINE("MouseIoSetAcceleration", TRACE_LEVEL_MODULE, "MouseIoSetAcceleration - Exit - %08X.\n",
               (unsigned)status);
    return status;
}

/* ---- Battery and channel ---------------------------------------------------------- */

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

VDSTATUS MouseIoGetChannelStatus(tDevice *pDevice, PVOID pBuffer, PULONG pReturnedSize, ULONG ulPassOn,
                                 ULONG_PTR pPassOn)
{
    UNREFERENCED_PARAMETER(ulPassOn);
    UNREFERENCED_PARAMETER(pPassOn);
    tVdValueRecord *pRecord = (tVdValueRecord *)pBuffer;

    TRACE_LINE("MouseIoGetChannelStatus", TRACE_LEVEL_MODULE, "MouseIoGetChannelStatus - Entry.\n");
    *pReturnedSize = 0;
    ASSERT_MOUSE("MouseIoGetChannelStatus", pDevice);

    tMouseIoDeviceValue2 Param;
    Param.lStatus = 0;
    Param.ulDeviceNumber = MouseIoDeviceNumber(pDevice);
    Param.ulValue = 0;
    Param.ulExtra = 0;
    VDSTATUS status = MouseIoRequestStatus(VIOCTL_GETCHANNELSTATUS, &Param, sizeof(Param));
    if (status == VD_SUCCESS) {
        pRecord->ulValue = Param.ulValue;
        *pReturnedSize = sizeof(tVdValueRecord);
    }
    TRACE_LINE("MouseIoGetChannelStatus", TRACE_LEVEL_MODULE, "MouseIoGetChannelStatus - Exit - %08X.\n",
               (unsigned)status);
    return status;
}

/* ---- Buttons ----------------------------------------------------------------------- */

VDSTATUS MouseIoGetButtonMapping(tDevice *pDevice, PVOID pBuffer, PULONG pReturnedSize)
{
    tVdPairRecord *pRecord = (tVdPairRecord *)pBuffer;

    TRACE_LINE("MouseIoGetButtonMapping", TRACE_LEVEL_MODULE, "MouseIoGetButtonMapping - Entry.\n");
    *pReturnedSize = 0;
    ASSERT_MOUSE("MouseIoGetButtonMapping", pDevice);

    tMouseIoButtonMapping Param;
    Param.lStatus = 0;
    Param.ulDeviceNumber = MouseIoDeviceNumber(pDevice);
    Param.ulButton = pRecord->ulValue1;
    Param.ulMapping = 0;
    VDSTATUS status = MouseIoRequestStatus(VIOCTL_GETBUTTONMAPPING, &Param, sizeof(Param));
    if (status == VD_SUCCESS) {
        pRecord->ulValue2 = Param.ulMapping;
        *pReturnedSize = sizeof(tVdPairRecord);
    }
    TRACE_LINE("MouseIoGetButtonMapping", TRACE_LEVEL_MODULE, "MouseIoGetButtonMapping - Exit - %08X.\n",
               (unsigned)status);
    return status;
}

VDSTATUS MouseIoSetButtonMapping(tDevice *pDevice, PVOID pBuffer, PULONG pReturnedSize)
{
    const tVdPairRecord *pRecord = (const tVdPairRecord *)pBuffer;

    TRACE_LINE("MouseIoSetButtonMapping", TRACE_LEVEL_MODULE, "MouseIoSetButtonMapping - Entry.\n");
    *pReturnedSize = 0;
    ASSERT_MOUSE("MouseIoSetButtonMapping", pDevice);

    tMouseIoButtonMapping Param;
    Param.lStatus = 0;
    Param.ulDeviceNumber = MouseIoDeviceNumber(pDevice);
    Param.ulButton = pRecord->ulValue1;
    Param.ulMapping = pRecord->ulValue2;
    VDSTATUS status = MouseIoRequestStatus(VIOCTL_SETBUTTONMAPPING, &Param, sizeof(Param));
    TRACE_LINE("MouseIoSetButtonMapping", TRACE_LEVEL_MODULE, "MouseIoSetButtonMapping - Exit - %08X.\n",
               (unsigned)status);
    return status;
}

VDSTATUS MouseIoSetButtonSwapping(tDevice *pDevice, PVOID pBuffer, PULONG pReturnedSize)
{
    const tVdSwapRecord *pRecord = (const tVdSwapRecord *)pBuffer;

    TRACE_LINE("MouseIoSetButtonSwapping", TRACE_LEVEL_MODULE, "MouseIoSetButtonSwapping - Entry.\n");
    *pReturnedSize = 0;
    ASSERT_MOUSE("MouseIoSetButtonSwapping", pDevice);

    tMouseIoDeviceValue2 Param;
    Param.lStatus = 0;
    Param.ulDeviceNumber = MouseIoDeviceNumber(pDevice);
    Param.ulValue = pRecord->ulSwap;
    Param.ulExtra = 0;
    VDSTATUS status = MouseIoRequestStatus(VIOCTL_SETBUTTONSWAP, &Param, sizeof(Param));
    TRACE_LINE("MouseIoSetButtonSwapping", TRACE_LEVEL_MODULE, "MouseIoSetButtonSwapping - Exit - %08X.\n",
               (unsigned)status);
    return status;
}

VDSTATUS MouseIoGetChordingDelay(tDevice *pDevice, PVOID pBuffer, PULONG pReturnedSize)
{
    tVdValueRecord *pRecord = (tVdValueRecord *)pBuffer;

    TRACE_LINE("MouseIoGetChordingDelay", TRACE_LEVEL_MODULE, "MouseIoGetChordingDelay - Entry.\n");
    *pReturnedSize = 0;
    ASSERT_MOUSE("MouseIoGetChordingDelay", pDevice);

    tMouseIoDeviceValue Param;
    Param.lStatus = 0;
    Param.ulDeviceNumber = MouseIoDeviceNumber(pDevice);
    Param.ulValue = 0;
    VDSTATUS status = MouseIoRequestStatus(VIOCTL_GETCHORDINGDELAY, &Param, sizeof(Param));
    if (status == VD_SUCCESS) {
        pRecord->ulValue = Param.ulValue;
        *pReturnedSize = sizeof(tVdValueRecord);
    }
    TRACE_LINE("MouseIoGetChordingDelay", TRACE_LEVEL_MODULE, "MouseIoGetChordingDelay - Exit - %08X.\n",
               (unsigned)status);
    return status;
}

VDSTATUS MouseIoSetChordingDelay(tDevice *pDevice, PVOID pBuffer, PULONG pReturnedSize)
{
    const tVdValueRecord *pRecord = (const tVdValueRecord *)pBuffer;

    TRACE_LINE("MouseIoSetChordingDelay", TRACE_LEVEL_MODULE, "MouseIoSetChordingDelay - Entry.\n");
    /* This setter reports the record's size before the request, whatever its outcome. */
    *pReturnedSize = sizeof(tVdValueRecord);
    ASSERT_MOUSE("MouseIoSetChordingDelay", pDevice);

    tMouseIoDeviceValue Param;
    Param.lStatus = 0;
    Param.ulDeviceNumber = MouseIoDeviceNumber(pDevice);
    Param.ulValue = pRecord->ulValue;
    VDSTATUS status = MouseIoRequestStatus(VIOCTL_SETCHORDINGDELAY, &Param, sizeof(Param));
    TRACE_LINE("MouseIoSetChordingDelay", TRACE_LEVEL_MODULE, "MouseIoSetChordingDelay - Exit - %08X.\n",
               (unsigned)status);
    return status;
}

/* ---- Orientation -------------------------------------------------------------------- */

VDSTATUS MouseIoGetOrientation(tDevice *pDevice, PVOID pBuffer, PULONG pReturnedSize)
{
    tVdValueRecord *pRecord = (tVdValueRecord *)pBuffer;

    TRACE_LINE("MouseIoGetOrientation", TRACE_LEVEL_MODULE, "MouseIoGetOrientation - Entry.\n");
    *pReturnedSize = 0;
    ASSERT_MOUSE("MouseIoGetOrientation", pDevice);

    tMouseIoDeviceValue Param;
    Param.lStatus = 0;
    Param.ulDeviceNumber = MouseIoDeviceNumber(pDevice);
    Param.ulValue = 0;
    VDSTATUS status = MouseIoRequestStatus(VIOCTL_GETORIENTATION, &Param, sizeof(Param));
    if (status == VD_SUCCESS) {
        pRecord->ulValue = Param.ulValue;
        *pReturnedSize = sizeof(tVdValueRecord);
        TRACE_LINE("MouseIoGetOrientation", TRACE_LEVEL_MODULE, "MouseIoGetOrientation - Orientation %d.\n",
                   (int)Param.ulValue);
    }
    TRACE_LINE("MouseIoGetOrientation", TRACE_LEVEL_MODULE, "MouseIoGetOrientation - Exit - %08X.\n",
               (unsigned)status);
    return status;
}

VDSTATUS MouseIoSetOrientation(tDevice *pDevice, PVOID pBuffer, PULONG pReturnedSize)
{
    const tVdValueRecord *pRecord = (const tVdValueRecord *)pBuffer;

    TRACE_LINE("MouseIoSetOrientation", TRACE_LEVEL_MODULE, "MouseIoSetOrientation - Entry.\n");
    *pReturnedSize = 0;
    ASSERT_MOUSE("MouseIoSetOrientation", pDevice);

    tMouseIoDeviceValue Param;
    Param.lStatus = 0;
    Param.ulDeviceNumber = MouseIoDeviceNumber(pDevice);
    Param.ulValue = pRecord->ulValue;
    TRACE_LINE("MouseIoSetOrientation", TRACE_LEVEL_MODULE, "MouseIoSetOrientation - Orientation %d.\n",
               (int)Param.ulValue);
    VDSTATUS status =
        MouseIoDeviceControl(VIOCTL_SETORIENTATION, &Param, sizeof(Param)) ? VD_SUCCESS : VD_IOCONTROL_ERROR;
    TRACE_LINE("MouseIoSetOrientation", TRACE_LEVEL_MODULE, "MouseIoSetOrientation - Exit - %08X.\n",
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
    TRACE_ASSERT("MouseIoSetReceiverLockState", pDevice->DeviceType == VD_DEVICETYPE_RECEIVER);

    /* Requested 1 locks, 2 unlocks. */
    if (pRecord->ulValue == 1 || pRecord->ulValue == 2) {
        status = MouseIoSetParam(MouseIoDeviceNumber(pDevice), FN_RECEIVER_LOCK, pRecord->ulValue == 1 ? 1 : 0);
    } else {
        TRACE_ASSERT("MouseIoSetReceiverLockState", FALSE);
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
    TRACE_ASSERT(pTexts->pszFunction, pDevice->DeviceType == VD_DEVICETYPE_MOUSE);
    TRACE_ASSERT(pTexts->pszFunction, NULL != pReturnedSize);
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
        TRACE_ASSERT(pTexts->pszFunction, VD_SUCCESS == status);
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

    TRACE_ASSERT("MouseIoSetVantInUseEvent", pDevice->DeviceType == VD_DEVICETYPE_MOUSE);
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
