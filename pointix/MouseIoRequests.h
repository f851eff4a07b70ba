/*
 * MouseIoRequests: the device-control request families behind PointixDeviceControl:
 * pointer and button settings, resolution, wheel and resolution table. Each handler
 * turns one client request record into driver requests (MouseIo.h) and answers a
 * status code; on failure the returned size stays as the handler first set it.
 */
#ifndef TESKPX_POINTIX_MOUSEIOREQUESTS_H
#define TESKPX_POINTIX_MOUSEIOREQUESTS_H

#include <windows.h>

#include <TeskpxLinkage.h>
#include <TeskpxShared.h>
#include "PointixSharedFields.h"

TESKPX_BEGIN_C

/* ---- Client request records (ulSize first; the values follow at offset 4) ---- */

/* One value: acceleration, channel status, chording delay, orientation, smart scroll,
   resolution-change button, receiver lock state, driver type, sensor resolution,
   report rate, resolution index. */
typedef struct _tVdValueRecord {
    ULONG ulSize;
    ULONG ulValue;
} tVdValueRecord;
static_assert(sizeof(tVdValueRecord) == 8 && offsetof(tVdValueRecord, ulValue) == 4, "value record");

/* Two values: speed pair, battery status (offset 4 last reading without 0x80, offset 8
   latest reading), button and its mapping. */
typedef struct _tVdPairRecord {
    ULONG ulSize;
    ULONG ulValue1;
    ULONG ulValue2;
} tVdPairRecord;
static_assert(sizeof(tVdPairRecord) == 12 && offsetof(tVdPairRecord, ulValue1) == 4 &&
                  offsetof(tVdPairRecord, ulValue2) == 8,
              "pair record");

/* Button swapping: the setting is at offset 12; offsets 4 and 8 are not read. */
typedef struct _tVdSwapRecord {
    ULONG ulSize;
    ULONG ulUnused1;
    ULONG ulUnused2;
    ULONG ulSwap;
} tVdSwapRecord;
static_assert(sizeof(tVdSwapRecord) == 16 && offsetof(tVdSwapRecord, ulSwap) == 12, "swap record");

/* Display controls: ulControl must be 1; control i in bits 4i to 4i+3 of ulIcons. */
typedef struct _tVdDisplayControlRecord {
    ULONG ulSize;
    ULONG ulControl;
    ULONG ulIcons;
} tVdDisplayControlRecord;
static_assert(sizeof(tVdDisplayControlRecord) == 12 && offsetof(tVdDisplayControlRecord, ulControl) == 4 &&
                  offsetof(tVdDisplayControlRecord, ulIcons) == 8,
              "display control record");

/* In-use event: a 64-bit handle at offset 8. */
typedef struct _tVdInUseEventRecord {
    ULONG ulSize;
    ULONG ulReserved;
    ULONGLONG hInUseEvent;
} tVdInUseEventRecord;
static_assert(sizeof(tVdInUseEventRecord) == 16 && offsetof(tVdInUseEventRecord, hInUseEvent) == 8,
              "in-use event record");

/* Last used device: only the 64-bit DUID, no ulSize. */
typedef struct _tVdLastUsedRecord {
    ULONGLONG DUID;
} tVdLastUsedRecord;
static_assert(sizeof(tVdLastUsedRecord) == 8, "last used device record");

/* Time stamp: DUID at offset 8, time stamp at offset 16. */
typedef struct _tVdTimeStampRecord {
    ULONG ulSize;
    ULONG ulReserved;
    ULONGLONG DUID;
    ULONGLONG TimeStamp;
} tVdTimeStampRecord;
static_assert(sizeof(tVdTimeStampRecord) == 24 && offsetof(tVdTimeStampRecord, DUID) == 8 &&
                  offsetof(tVdTimeStampRecord, TimeStamp) == 16,
              "time stamp record");

/* Resolution: resolution, sensor resolution (out, get only). */
typedef struct _tVdResolutionRecord {
    ULONG ulSize;
    ULONG ulResolution;
    ULONG ulSensor;
    ULONG ulUnused;
} tVdResolutionRecord;
static_assert(sizeof(tVdResolutionRecord) == 16 && offsetof(tVdResolutionRecord, ulResolution) == 4 &&
                  offsetof(tVdResolutionRecord, ulSensor) == 8,
              "resolution record");

/* Resolution XY: X, Y, the sensor (out). */
typedef struct _tVdResolutionXYRecord {
    ULONG ulSize;
    ULONG ResolutionX;
    ULONG ResolutionY;
    ULONG Sensor;
    ULONG ulUnused;
} tVdResolutionXYRecord;
static_assert(sizeof(tVdResolutionXYRecord) == 20 && offsetof(tVdResolutionXYRecord, ResolutionX) == 4 &&
                  offsetof(tVdResolutionXYRecord, ResolutionY) == 8 && offsetof(tVdResolutionXYRecord, Sensor) == 12,
              "resolution XY record");

/* Wheel acceleration. */
typedef struct _tVdWheelAccelerationRecord {
    ULONG ulSize;
    ULONG Enable;
    ULONG MinSpeed;
    ULONG MaxSpeed;
    float MaxFactor;
    float Ratio;
} tVdWheelAccelerationRecord;
static_assert(sizeof(tVdWheelAccelerationRecord) == 24 && offsetof(tVdWheelAccelerationRecord, Enable) == 4 &&
                  offsetof(tVdWheelAccelerationRecord, MinSpeed) == 8 &&
                  offsetof(tVdWheelAccelerationRecord, MaxSpeed) == 12 &&
                  offsetof(tVdWheelAccelerationRecord, MaxFactor) == 16 &&
                  offsetof(tVdWheelAccelerationRecord, Ratio) == 20,
              "wheel acceleration record");

/* Wheel speed. */
typedef struct _tVdWheelSpeedRecord {
    ULONG ulSize;
    float Speed;
    float Ratio;
} tVdWheelSpeedRecord;
static_assert(sizeof(tVdWheelSpeedRecord) == 12 && offsetof(tVdWheelSpeedRecord, Speed) == 4 &&
                  offsetof(tVdWheelSpeedRecord, Ratio) == 8,
              "wheel speed record");

/* Wheel filter. */
typedef struct _tVdWheelFilterRecord {
    ULONG ulSize;
    ULONG SnapStopThreshold;
    ULONG SnapStopDelay;
    ULONG DropThreshold;
    ULONG ScrollDropRate;
} tVdWheelFilterRecord;
static_assert(sizeof(tVdWheelFilterRecord) == 20 && offsetof(tVdWheelFilterRecord, SnapStopThreshold) == 4 &&
                  offsetof(tVdWheelFilterRecord, SnapStopDelay) == 8 &&
                  offsetof(tVdWheelFilterRecord, DropThreshold) == 12 &&
                  offsetof(tVdWheelFilterRecord, ScrollDropRate) == 16,
              "wheel filter record");

/* ---- Constants ------------------------------------------------------------ */

/* DeviceUMDFlag bit of the sibling module of UMD slot 4, which then serves the
   smart-scroll, resolution-change and sensor-resolution requests. */
#define POINTIX_SIBLING_UMD_BIT UMD_BIT(4)
/* Model values read by the handlers. */
#define POINTIX_MODEL_VALUE_WHEEL_FLAGS 11 /* bit 0x100: snap stop signals an event */
#define POINTIX_MODEL_VALUE_HW_RES 33      /* supported sensor resolutions (mask 0x0FFFFFFF) */
#define POINTIX_MODEL_VALUE_RES_LIMIT 34   /* resolution limit, 0 for none */
#define POINTIX_WHEEL_SNAP_STOP_SIGNAL 0x100u
#define SNAP_STOP_ON 0x1u
#define SNAP_STOP_SIGNAL_EVENT 0x2u
/* 4.12 fixed point. */
#define POINTIX_FIXED_ONE 0x1000u
/* Index or DUID that stands for "the driver's current one" / "none". */
#define POINTIX_CURRENT_INDEX 0xFFFFFFFFu
#define POINTIX_NO_DUID 0xFFFFFFFFFFFFFFFFull

/* The driver's number of the device (0xFFFFFFFF, which names no device, without the
   module's part). */
static inline ULONG MouseIoDeviceNumber(const tDevice *pDevice)
{
    const tPointixDeviceInfo *pInfo = pDevice != NULL ? PXDEVINFO(pDevice) : NULL;
    return pInfo != NULL ? PxRead(&pInfo->ulDeviceNumber) : 0xFFFFFFFFu;  /* a scan may renumber it */
}

/* ---- Dispatch -------------------------------------------------------------- */

/* The handler shape of the dispatch table (the last two values are passed on). */
typedef VDSTATUS (*PFN_POINTIX_REQUEST)(tDevice *pDevice, PVOID pBuffer, PULONG pReturnedSize, ULONG ulPassOn,
                                        ULONG_PTR pPassOn);

/* What the dispatcher checks before it calls a handler. */
#define POINTIX_REQ_DEVICE 0x1u   /* reads pDevice and its module part */
#define POINTIX_REQ_BUFFER 0x2u   /* reads or writes the request record */
#define POINTIX_REQ_SIZE 0x4u     /* writes *pReturnedSize */
#define POINTIX_REQ_NO_DEVICE 0x8u /* concerns no single device: asserts pDevice == NULL */
#define POINTIX_REQ_SIMPLE 0x10u   /* carried out by MouseIoSimpleRequest (no handler) */

typedef struct _tPointixRequestEntry {
    ULONG ulRequestCode;
    ULONG ulChecks; /* POINTIX_REQ_* */
    PFN_POINTIX_REQUEST pfnHandler; /* NULL: a simple request, or answered by ulStatus */
    VDSTATUS ulStatus;
} tPointixRequestEntry;

/* The entry of a request code, or NULL when the module does not carry it out. */
const tPointixRequestEntry *PointixFindRequest(ULONG ulRequestCode);

/* ---- Pointer and button settings ------------------------------------------- */
/* The simple requests (speed, acceleration, channel, button mapping and swapping,
   chording delay, orientation): one driver request each, carried out from the
   request's table slot; VD_NOT_IMPLEMENTED for a code without one. */
VDSTATUS MouseIoSimpleRequest(ULONG ulRequestCode, tDevice *pDevice, PVOID pBuffer, PULONG pReturnedSize);
VDSTATUS MouseIoGetBatteryStatus(tDevice *pDevice, PVOID pBuffer, PULONG pReturnedSize, ULONG ulPassOn,
                                 ULONG_PTR pPassOn);
VDSTATUS MouseIoSetReceiverLockState(tDevice *pDevice, PVOID pBuffer, PULONG pReturnedSize);
VDSTATUS MouseIoSetSmartScroll(tDevice *pDevice, PVOID pBuffer, PULONG pReturnedSize);
VDSTATUS MouseIoSetResChangeBtn(tDevice *pDevice, PVOID pBuffer, PULONG pReturnedSize);
VDSTATUS MouseDisplayIoSetControls(tDevice *pDevice, PVOID pBuffer, PULONG pReturnedSize);
VDSTATUS MouseIoSetDriverType(PVOID pBuffer, PULONG pReturnedSize);
/* Sends the 64-bit handle at offset 8 of the record to the device (request 588); TRUE
   when the request completed. Also a DevMgrForEachDevice callback (TRUE goes on). */
ULONG MouseIoSetVantInUseEvent(tDevice *pDevice, ULONG ulUnused, PVOID pBuffer);
VDSTATUS MouseIoGetLastMoved(PVOID pBuffer, PULONG pReturnedSize);
VDSTATUS MouseIoGetTimeStamp(tDevice *pDevice, PVOID pBuffer, PULONG pReturnedSize);
VDSTATUS MouseIoSendInput(PVOID pBuffer, PULONG pReturnedSize);
/* DevMgrForEachDevice callback: 0 with the device's DUID stored at pData (64 bits)
   when the device is a mouse of this module with driver number ulDeviceNumber. */
ULONG MouseIoMatchDeviceNumber(tDevice *pDevice, ULONG ulDeviceNumber, PVOID pData);

/* ---- Resolution settings --------------------------------------------------- */
VDSTATUS MouseIoSetResolution(tDevice *pDevice, PVOID pBuffer, PULONG pReturnedSize);
VDSTATUS MouseIoGetResolution(tDevice *pDevice, PVOID pBuffer, PULONG pReturnedSize);
VDSTATUS MouseIoSetResolutionXY(tDevice *pDevice, PVOID pBuffer, PULONG pReturnedSize);
VDSTATUS MouseIoGetResolutionXY(tDevice *pDevice, PVOID pBuffer, PULONG pReturnedSize);
VDSTATUS MouseIoSetSensorResolution(tDevice *pDevice, PVOID pBuffer, PULONG pReturnedSize);
VDSTATUS MouseIoGetSensorResolution(tDevice *pDevice, PVOID pBuffer, PULONG pReturnedSize);
VDSTATUS MouseIoSetReportRateAcc(tDevice *pDevice, PVOID pBuffer, PULONG pReturnedSize);
/* The supported-resolution mask of the device (model value 33, low 28 bits). */
ULONG MouseIoGetHwRes(tDevice *pDevice);
/* The sensor resolution for a wanted resolution w under dwHwRes: the smallest
   supported one that is at least w, else the largest supported; 0 when none is.
   FALSE when refused (no sensor, or w above 10 times the sensor). */
BOOL MouseIoChooseSensor(ULONG dwHwRes, ULONG ulWanted, PULONG pulSensor);

/* ---- Wheel settings -------------------------------------------------------- */
VDSTATUS MouseIoGetWheelAcceleration(tDevice *pDevice, PVOID pBuffer, PULONG pReturnedSize);
VDSTATUS MouseIoSetWheelAcceleration(tDevice *pDevice, PVOID pBuffer, PULONG pReturnedSize);
VDSTATUS MouseIoGetWheelSpeed(tDevice *pDevice, PVOID pBuffer, PULONG pReturnedSize);
VDSTATUS MouseIoSetWheelSpeed(tDevice *pDevice, PVOID pBuffer, PULONG pReturnedSize);
VDSTATUS MouseIoGetWheelFilter(tDevice *pDevice, PVOID pBuffer, PULONG pReturnedSize);
VDSTATUS MouseIoSetWheelFilter(tDevice *pDevice, PVOID pBuffer, PULONG pReturnedSize);
/* The 8.8 word of x (integer part in the high byte, 256ths in the low byte). */
USHORT MouseIoFloatTo88(float x);

/* ---- Resolution table ------------------------------------------------------ */
VDSTATUS MouseIoGetResolutionList(tDevice *pDevice, PVOID pBuffer, PULONG pReturnedSize);
VDSTATUS MouseIoSetResolutionList(tDevice *pDevice, PVOID pBuffer, PULONG pReturnedSize);
VDSTATUS MouseIoGetResolutionIndex(tDevice *pDevice, PVOID pBuffer, PULONG pReturnedSize);
VDSTATUS MouseIoSetResolutionIndex(tDevice *pDevice, PVOID pBuffer, PULONG pReturnedSize);
VDSTATUS MouseIoGetResolutionButtons(tDevice *pDevice, PVOID pBuffer, PULONG pReturnedSize);
VDSTATUS MouseIoSetResolutionButtons(tDevice *pDevice, PVOID pBuffer, PULONG pReturnedSize);
/* Switches the device's resolution table off (table size 0, result not looked at),
   clears the list and buttons bits of dwSettingsFlags and traces the new flags. */
void MouseIoSwitchOffResolutionTable(tDevice *pDevice, LPCSTR pszFunction);
/* Traces "Mouse dwSettingsFlags (%08x) now %08x" for the device (level 0x20). */
void MouseIoTraceSettingsFlags(tDevice *pDevice, LPCSTR pszFunction);

/* ---- The family rule ------------------------------------------------------- */
/* Sends one driver request and maps its outcome: VD_IOCONTROL_ERROR when it did not
   complete, VD_DEVICE_REMOVAL for lStatus -1, VD_SUCCESS for 0, else the mapped status. */
VDSTATUS MouseIoRequestStatus(ULONG ulIoctl, PVOID pRecord, ULONG ulSize);

/* ---- Host services, safe when the module has no host table ------------------ */
ULONG PointixModelValue(tDevice *pDevice, ULONG ulIndex, ULONG ulDefault);
VDSTATUS PointixHostDeviceControl(ULONGLONG DUID, ULONG ulRequestCode, PVOID pBuffer);
tDevice *PointixForEachDevice(PFN_DEVMGR_DEVICE_CALLBACK pfnCallback, ULONG ulArgument, PVOID pData, ULONG ulUmd);

TESKPX_END_C

#endif /* TESKPX_POINTIX_MOUSEIOREQUESTS_H */
