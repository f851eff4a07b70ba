/*
 * MouseIoResolution: the resolution, sensor resolution and report-rate compensation.
 * The sensor runs at a native resolution; the driver scales its counts by a per-axis
 * 4.12 prescaler to reach the resolution asked for. The sensor resolution itself is set
 * and read through the device manager, which may hand it to a sibling module.
 */
#include <windows.h>

#include <MouseIoctl.h>
#include <TeskpxShared.h>
#include <Trace.h>

#include "MouseIo.h"
#include "MouseIoRequests.h"
#include "Pointix.h"
#include "PointixAssert.h"
#include "PointixSharedFields.h"

/* Sensor resolutions by bit of the supported-resolution mask, ended by 0. */
static const ULONG g_SensorResolutions[] = {
    100,  200,  300,  400,  500,  600,  700,  800,  900,  1000, 1100, 1200, 1300, 1400,
    1500, 1600, 1800, 2000, 2200, 2400, 2600, 2800, 3000, 3200, 3600, 4000, 5700, 0,
};

/* The driver's sensor resolution indexes (functions 19 and 20). */
static const ULONG g_SensorIndexResolutions[] = {0, 100, 200, 400, 800, 1200, 1600};
// Seven entries, of which index 0 only holds the place of "no resolution". Indexes that can be set
// therefore run from 1 to 6, while any value of 7 or more read back from the driver lies outside
// the table.
#define SENSOR_INDEX_COUNT (sizeof(g_SensorIndexResolutions) / sizeof(g_SensorIndexResolutions[0]))

/* Integer part and ten-thousandths of a 4.12 factor, for trace lines. */
#define FACTOR_INT(f) ((int)(((f) >> 12) & 0xFu))
// The twelve fraction bits are scaled to ten-thousandths: 0x1800 gives an integer part of 1 and
// 0x800 * 10000 / 4096 = 5000, so 1.5. The largest product, 0xFFF * 10000, still fits in 32 bits.
#define FACTOR_FRAC(f) ((int)((((f) & 0xFFFu) * 10000u) / 4096u))

// Bit i of the result stands for entry i of g_SensorResolutions, so bit 0 is 100 dpi and bit 15 is
// 1600 dpi. The top four bits of the model value are stripped because they lie beyond that table.
// A result of 0 makes the XY calls answer VD_DEVICE_NOT_CAPABLE.
ULONG MouseIoGetHwRes(tDevice *pDevice)
{
    return PointixModelValue(pDevice, POINTIX_MODEL_VALUE_HW_RES, 0) & 0x0FFFFFFFu;
}

// Picks the smallest supported resolution that reaches ulWanted, or the largest supported one when
// none does. With mask 0x8088 (400, 800 and 1600 dpi) a wish of 500 gives 800, and a wish of 2000
// gives 1600, to be scaled up by 1.25. *pulSensor is written even when the result is FALSE, so
// callers must test the result first.
BOOL MouseIoChooseSensor(ULONG dwHwRes, ULONG ulWanted, PULONG pulSensor)
{
    ULONG ulSensor = 0;
    ULONG ulMask = dwHwRes;
    for (ULONG i = 0; g_SensorResolutions[i] != 0 && ulMask != 0; ++i) {
        if (ulMask & (1u << i)) {
            // Clearing each bit once it is handled lets the loop end as soon as no supported
            // resolution is left, with ulSensor holding the last and therefore largest one.
            ulMask &= ~(1u << i);
            ulSensor = g_SensorResolutions[i];
            // Stopping at the first match is right only because the table ascends; a new entry
            // must keep that order and also the bit position of the others.
            if (ulSensor >= ulWanted)
                break;
        }
    }
    *pulSensor = ulSensor;
    /* Refused without a sensor, or when the prescaler would have to exceed 10. */
    return ulSensor != 0 && (ULONGLONG)ulWanted <= 10ull * ulSensor;
}

// Sets both axes from one sensor resolution, since the sensor has a single one; any difference
// between X and Y is made by the prescalers alone. The steps depend on each other: the sensor is
// set first, then the prescaler computed for it, and only when both succeed are the client's
// record, the returned size and the remembered resolution updated.
VDSTATUS MouseIoSetResolutionXY(tDevice *pDevice, PVOID pBuffer, PULONG pReturnedSize)
{
    tVdResolutionXYRecord *pRecord = (tVdResolutionXYRecord *)pBuffer;
    tPointixDeviceInfo *pInfo = PXDEVINFO(pDevice);
    VDSTATUS status = VD_INTERNAL_ERROR;

    TRACE_LINE("MouseIoSetResolutionXY", TRACE_LEVEL_MODULE, "MouseIoSetResolutionXY - Entry.\n");
    *pReturnedSize = 0;

    ULONG dwHwRes = MouseIoGetHwRes(pDevice);
    TRACE_LINE("MouseIoSetResolutionXY", TRACE_LEVEL_MODULE, "MouseIoSetResolutionXY - dwHwRes:%08X.\n",
               (unsigned)dwHwRes);

    ULONG ulX = pRecord->ResolutionX;
    ULONG ulY = pRecord->ResolutionY;
    // The larger axis decides the sensor resolution, so that where the sensor can reach it, both
    // axes are scaled down or left at 1.0 and neither has to be scaled up.
    ULONG ulWanted = ulX > ulY ? ulX : ulY;
    ULONG ulSensor = 0;
    // Zero has to be refused here, because MouseIoChooseSensor would accept it: any supported
    // resolution is at least 0.
    if (dwHwRes == 0 || ulX == 0 || ulY == 0) {
        status = VD_DEVICE_NOT_CAPABLE;
    } else if (!MouseIoChooseSensor(dwHwRes, ulWanted, &ulSensor)) {
        status = VD_INVALID_PARAMETER;
    } else {
        // The 32-bit product cannot overflow, because MouseIoChooseSensor has already limited both
        // axes to ten times the sensor resolution: at most 57000 * 4096. For the same reason a
        // factor is at most 10 * 4096 = 0xA000 and fits a 16-bit half. For example, 500 dpi on an
        // 800 dpi sensor gives 2560, or 0.625. The division truncates; MouseIoGetResolutionXY
        // rounds to make up for it.
        ULONG ulPrescalerX = ulX * 4096u / ulSensor;
        ULONG ulPrescalerY = ulY * 4096u / ulSensor;
        TRACE_LINE("MouseIoSetResolutionXY", TRACE_LEVEL_MODULE, "MouseIoSetResolutionXY - ResolutionX:%d dpi.\n",
                   (int)ulX);
        TRACE_LINE("MouseIoSetResolutionXY", TRACE_LEVEL_MODULE, "MouseIoSetResolutionXY - ResolutionY:%d dpi.\n",
                   (int)ulY);
        TRACE_LINE("MouseIoSetResolutionXY", TRACE_LEVEL_MODULE, "MouseIoSetResolutionXY - Sensor:%d dpi.\n",
                   (int)ulSensor);
        TRACE_LINE("MouseIoSetResolutionXY", TRACE_LEVEL_MODULE,
                   "MouseIoSetResolutionXY - PrescalerX:%d.%d (0x%04X).\n", FACTOR_INT(ulPrescalerX),
                   FACTOR_FRAC(ulPrescalerX), (unsigned)ulPrescalerX);
        TRACE_LINE("MouseIoSetResolutionXY", TRACE_LEVEL_MODULE,
                   "MouseIoSetResolutionXY - PrescalerY:%d.%d (0x%04X).\n", FACTOR_INT(ulPrescalerY),
                   FACTOR_FRAC(ulPrescalerY), (unsigned)ulPrescalerY);

        /* A fixed resolution replaces the resolution table. */
        if (PxRead(&pDevice->dwSettingsFlags) & VD_SETTINGS_RESOLUTION_LIST_SET)
            MouseIoSwitchOffResolutionTable(pDevice, "MouseIoSetResolutionXY");

        tVdValueRecord Sensor;
        Sensor.ulSize = sizeof(Sensor);
        // The sensor gets the resolution chosen from the mask, not the one the client asked for;
        // the prescaler below supplies the difference.
        Sensor.ulValue = ulSensor;
        status = PointixHostDeviceControl(pDevice->DUID, VD_SET_MOUSE_SENSOR_RESOLUTION, &Sensor);

        // The prescaler is sent only once the sensor has taken its resolution, as the factors are
        // meaningful only in relation to it.
        if (status == VD_SUCCESS) {
            // X goes into the low half and Y into the high half. Equal factors are sent with a
            // high half of 0, the form MouseIoGetResolutionXY reads back as "Y equals X". On an
            // 800 dpi sensor, 800 x 400 becomes 0x08001000, while 800 x 800 becomes just
            // 0x00001000.
            ULONG ulPair = ulPrescalerX == ulPrescalerY ? ulPrescalerX : (ulPrescalerX | (ulPrescalerY << 16));
            status = MouseIoSetParam(MouseIoDeviceNumber(pDevice), FN_SET_PRESCALER, ulPair);
            if (status == VD_SUCCESS) {
                // Remembered only after the driver has accepted the pair, and stored before the
                // flag that declares it valid.
                PxWrite(&pDevice->ulLastPrescaler, ulPair);
                PxSetBits(&pDevice->dwSettingsFlags, VD_SETTINGS_LAST_PRESCALER_VALID);
            }
        }
        if (status == VD_SUCCESS) {
            // Tells the client which sensor resolution was chosen; on failure the record keeps
            // what the client put there.
            pRecord->Sensor = ulSensor;
            *pReturnedSize = 16;
            PxWrite(&pDevice->ulLastResolutionX, ulX);
            PxWrite(&pDevice->ulLastResolutionY, ulY);
            PxSetBits(&pDevice->dwSettingsFlags, VD_SETTINGS_LAST_RESOLUTION_VALID);
            MouseIoTraceSettingsFlags(pDevice, "MouseIoSetResolutionXY");
        }

        /* Above the model's limit the pointer is slowed down by limit / wanted. */
        ULONG ulLimit = PointixModelValue(pDevice, POINTIX_MODEL_VALUE_RES_LIMIT, 0);
        if (status == VD_SUCCESS && ulLimit != 0 && ulWanted > ulLimit && pInfo != NULL) {
            // A 4.12 factor below 1.0: a limit of 4000 with 8000 wanted gives 2048, or one half.
            // The product is formed in 64 bits so that the multiplication by 4096 cannot overflow.
            pInfo->ulResolutionScale = (ULONG)((ULONGLONG)ulLimit * 4096u / ulWanted);
            // Zero means that MouseIoSetReportRateAcc has not set this factor yet. It has to
            // become the neutral factor, or the product sent below would be 0.
            if (pInfo->ulReportRateScale == 0)
                pInfo->ulReportRateScale = POINTIX_FIXED_ONE;
            // The driver takes one compensation value, so the two factors are multiplied; dividing
            // by 4096 brings the product of two 4.12 numbers back to 4.12.
            MouseIoSetParam(MouseIoDeviceNumber(pDevice), FN_COMPENSATION,
                            (ULONG)((ULONGLONG)pInfo->ulResolutionScale * pInfo->ulReportRateScale / 4096u));
        }
    }

    TRACE_LINE("MouseIoSetResolutionXY", TRACE_LEVEL_MODULE, "MouseIoSetResolutionXY - Exit %08X.\n",
               (unsigned)status);
    return status;
}

// Works the resolution out from what is in force rather than from the remembered values: sensor
// resolution times prescaler, then times the resolution table's factors if there are any.
VDSTATUS MouseIoGetResolutionXY(tDevice *pDevice, PVOID pBuffer, PULONG pReturnedSize)
{
    tVdResolutionXYRecord *pRecord = (tVdResolutionXYRecord *)pBuffer;
    VDSTATUS status = VD_INTERNAL_ERROR;

    TRACE_LINE("MouseIoGetResolutionXY", TRACE_LEVEL_MODULE, "MouseIoGetResolutionXY - Entry.\n");
    *pReturnedSize = 0;

    if (MouseIoGetHwRes(pDevice) == 0) {
        status = VD_DEVICE_NOT_CAPABLE;
    } else {
        tVdValueRecord Sensor;
        Sensor.ulSize = sizeof(Sensor);
        Sensor.ulValue = 0;
        ULONG ulPair = 0;
        status = PointixHostDeviceControl(pDevice->DUID, VD_GET_MOUSE_SENSOR_RESOLUTION, &Sensor);
        if (status == VD_SUCCESS)
            status = MouseIoGetParam(MouseIoDeviceNumber(pDevice), FN_GET_PRESCALER, &ulPair);
        if (status == VD_SUCCESS) {
            /* A Y of 0 means Y equals X. */
            ULONG ulPrescalerX = ulPair & 0xFFFFu;
            ULONG ulPrescalerY = (ulPair >> 16) != 0 ? (ulPair >> 16) : ulPrescalerX;
            pRecord->Sensor = Sensor.ulValue;
            // Adding 2048, half of 4096, rounds to the nearest dpi and undoes the truncation made
            // when setting. 500 dpi on a 1200 dpi sensor is stored as factor 1706, which without
            // rounding would read back as 499.
            pRecord->ResolutionX = (ULONG)(((ULONGLONG)Sensor.ulValue * ulPrescalerX + 2048u) / 4096u);
            pRecord->ResolutionY = (ULONG)(((ULONGLONG)Sensor.ulValue * ulPrescalerY + 2048u) / 4096u);
            *pReturnedSize = 16;
            TRACE_LINE("MouseIoGetResolutionXY", TRACE_LEVEL_MODULE, "MouseIoGetResolutionXY - Sensor:%d dpi.\n",
                       (int)Sensor.ulValue);
            TRACE_LINE("MouseIoGetResolutionXY", TRACE_LEVEL_MODULE,
                       "MouseIoGetResolutionXY - PrescalerX:%d.%04d (0x%04X).\n", FACTOR_INT(ulPrescalerX),
                       FACTOR_FRAC(ulPrescalerX), (unsigned)ulPrescalerX);
            TRACE_LINE("MouseIoGetResolutionXY", TRACE_LEVEL_MODULE,
                       "MouseIoGetResolutionXY - PrescalerY:%d.%04d (0x%04X).\n", FACTOR_INT(ulPrescalerY),
                       FACTOR_FRAC(ulPrescalerY), (unsigned)ulPrescalerY);
        }

        /* The resolution table's current factors scale the result further. A failed
           request leaves the client's record as it was. */
        ULONG ulTable = 0;
        // The table is optional: if this query fails or yields 0, the result stays unscaled and
        // status is left alone, so the request still succeeds.
        if (MouseIoGetParam(MouseIoDeviceNumber(pDevice), FN_RIVIZODE_SCALE, &ulTable) == VD_SUCCESS && ulTable != 0 &&
            status == VD_SUCCESS) {
            ULONG ulTableX = ulTable & 0xFFFFu;
            ULONG ulTableY = ulTable >> 16;
            // Scales the values already stored in the record, so it must follow the prescaler
            // step. An 800 dpi result with a table factor of 0x0800 becomes 400.
            pRecord->ResolutionX = (ULONG)(((ULONGLONG)pRecord->ResolutionX * ulTableX + 2048u) / 4096u);
            pRecord->ResolutionY = (ULONG)(((ULONGLONG)pRecord->ResolutionY * ulTableY + 2048u) / 4096u);
            TRACE_LINE("MouseIoGetResolutionXY", TRACE_LEVEL_MODULE,
                       "MouseIoGetResolutionXY - RivizoderX:%d.%04d (0x%04X).\n", FACTOR_INT(ulTableX),
                       FACTOR_FRAC(ulTableX), (unsigned)ulTableX);
            TRACE_LINE("MouseIoGetResolutionXY", TRACE_LEVEL_MODULE,
                       "MouseIoGetResolutionXY - RivizoderY:%d.%04d (0x%04X).\n", FACTOR_INT(ulTableY),
                       FACTOR_FRAC(ulTableY), (unsigned)ulTableY);
        }
        TRACE_LINE("MouseIoGetResolutionXY", TRACE_LEVEL_MODULE, "MouseIoGetResolutionXY - ResolutionX:%d dpi.\n",
                   (int)pRecord->ResolutionX);
        TRACE_LINE("MouseIoGetResolutionXY", TRACE_LEVEL_MODULE, "MouseIoGetResolutionXY - ResolutionY:%d dpi.\n",
                   (int)pRecord->ResolutionY);
    }

    TRACE_LINE("MouseIoGetResolutionXY", TRACE_LEVEL_MODULE, "MouseIoGetResolutionXY - Exit %08X.\n",
               (unsigned)status);
    return status;
}

// Single-value form of MouseIoSetResolutionXY: the same resolution is used for both axes, so one
// prescaler serves both. The sensor resolution chosen on the way stays in the local record and is
// not handed back.
VDSTATUS MouseIoSetResolution(tDevice *pDevice, PVOID pBuffer, PULONG pReturnedSize)
{
    const tVdResolutionRecord *pRecord = (const tVdResolutionRecord *)pBuffer;
    VDSTATUS status;

    TRACE_LINE("MouseIoSetResolution", TRACE_LEVEL_MODULE, "MouseIoSetResolution - Entry.\n");
    *pReturnedSize = 0;

    if (pRecord->ulResolution == 0) {
        /* Nothing to set: refused, nothing is sent. */
        status = VD_INVALID_PARAMETER;
    } else {
        tVdResolutionXYRecord XY;
        XY.ulSize = sizeof(XY);
        XY.ResolutionX = pRecord->ulResolution;
        XY.ResolutionY = pRecord->ulResolution;
        XY.Sensor = 0;
        XY.ulUnused = 0;
        ULONG ulReturned = 0;
        status = MouseIoSetResolutionXY(pDevice, &XY, &ulReturned);
        if (status == VD_SUCCESS)
            *pReturnedSize = 16;
    }
    TRACE_LINE("MouseIoSetResolution", TRACE_LEVEL_MODULE, "MouseIoSetResolution - Exit %08X.\n", (unsigned)status);
    return status;
}

VDSTATUS MouseIoGetResolution(tDevice *pDevice, PVOID pBuffer, PULONG pReturnedSize)
{
    tVdResolutionRecord *pRecord = (tVdResolutionRecord *)pBuffer;

    TRACE_LINE("MouseIoGetResolution", TRACE_LEVEL_MODULE, "MouseIoGetResolution - Entry.\n");
    *pReturnedSize = 0;

    // A local record keeps the client's untouched on failure. Its fields start at 0 because
    // MouseIoGetResolutionXY traces the resolutions even when its queries fail.
    tVdResolutionXYRecord XY;
    XY.ulSize = sizeof(XY);
    XY.ResolutionX = 0;
    XY.ResolutionY = 0;
    XY.Sensor = 0;
    XY.ulUnused = 0;
    ULONG ulReturned = 0;
    VDSTATUS status = MouseIoGetResolutionXY(pDevice, &XY, &ulReturned);
    if (status == VD_SUCCESS) {
        pRecord->ulSensor = XY.Sensor;
        // One number has to stand for two axes, so their mean is reported: 800 x 400 reads as 600.
        // The sum is widened to 64 bits so that it cannot wrap.
        pRecord->ulResolution = (ULONG)(((ULONGLONG)XY.ResolutionX + XY.ResolutionY) / 2u);
        *pReturnedSize = 16;
    }
    TRACE_LINE("MouseIoGetResolution", TRACE_LEVEL_MODULE, "MouseIoGetResolution - Exit %08X.\n", (unsigned)status);
    return status;
}

// Accepts only resolutions that have a driver index, by exact match: 1200 is sent as index 5,
// while 500 is refused and nothing is sent. The returned size stays 0 even on success, as there is
// no data to give back.
VDSTATUS MouseIoSetSensorResolution(tDevice *pDevice, PVOID pBuffer, PULONG pReturnedSize)
{
    const tVdValueRecord *pRecord = (const tVdValueRecord *)pBuffer;

    TRACE_LINE("MouseIoSetSensorResolution", TRACE_LEVEL_MODULE, "MouseIoSetSensorResolution - Entry.\n");
    *pReturnedSize = 0;

    // Tested before the driver is touched: for such a device the request belongs to the sibling,
    // and this status tells the caller so.
    if (pDevice->DeviceUMDFlag & POINTIX_SIBLING_UMD_BIT)
        return VD_FORWARD_TO_ANOTHER_UMD;

    ULONG ulRequested = pRecord->ulValue;
    TRACE_INFO("MouseIoSetSensorResolution", "Requested %d dpi", (int)ulRequested);
    // 1800 has no entry of its own in the index table and shares index 6 with 1600.
    if (ulRequested == 1800) {
        ulRequested = 1600;
        TRACE_INFO("MouseIoSetSensorResolution", "Altered request to 1600 dpi");
    }
    // Starts at 1 so that a request for 0 dpi does not match the placeholder at index 0.
    for (ULONG i = 1; i < SENSOR_INDEX_COUNT; ++i) {
        if (g_SensorIndexResolutions[i] == ulRequested) {
            TRACE_INFO("MouseIoSetSensorResolution", "DPI index %d", (int)i);
            VDSTATUS status = MouseIoSetParam(MouseIoDeviceNumber(pDevice), FN_SET_SENSOR_RESOLUTION, i);
            TRACE_LINE("MouseIoSetSensorResolution", TRACE_LEVEL_MODULE, "MouseIoSetSensorResolution - Exit %08X.\n",
                       (unsigned)status);
            return status;
        }
    }
    TRACE_INFO("MouseIoSetSensorResolution", "Could not set requested resolution");
    return VD_INVALID_PARAMETER;
}

VDSTATUS MouseIoGetSensorResolution(tDevice *pDevice, PVOID pBuffer, PULONG pReturnedSize)
{
    tVdValueRecord *pRecord = (tVdValueRecord *)pBuffer;

    TRACE_LINE("MouseIoGetSensorResolution", TRACE_LEVEL_MODULE, "MouseIoGetSensorResolution - Entry.\n");
    *pReturnedSize = 0;

    if (pDevice->DeviceUMDFlag & POINTIX_SIBLING_UMD_BIT)
        return VD_FORWARD_TO_ANOTHER_UMD;

    ULONG ulIndex = 0;
    VDSTATUS status = MouseIoGetParam(MouseIoDeviceNumber(pDevice), FN_GET_SENSOR_RESOLUTION, &ulIndex);
    if (status == VD_SUCCESS) {
        // The index comes from the driver, so it is checked before it is used to read the table.
        if (ulIndex >= SENSOR_INDEX_COUNT) {
            status = VD_DEVICE_RETURNED_INVALID_DATA;
            PX_ASSERT(PXA_SENSOR_DATA, status != VD_DEVICE_RETURNED_INVALID_DATA);
        } else {
            pRecord->ulValue = g_SensorIndexResolutions[ulIndex];
        }
    }

    /* Index 6 stands for 1600 or 1800: report the one the sensor supports. */
    if (pRecord->ulValue == 1600) {
        ULONG ulMask = MouseIoGetHwRes(pDevice);
        // The search runs in table order, so 1600 wins if the mask names both; if it names
        // neither, the value stays 1600.
        for (ULONG i = 0; g_SensorResolutions[i] != 0; ++i) {
            ULONG ulEntry = g_SensorResolutions[i];
            if ((ulMask & (1u << i)) && (ulEntry == 1600 || ulEntry == 1800)) {
                pRecord->ulValue = ulEntry;
                break;
            }
        }
    }

    if (status == VD_SUCCESS)
        *pReturnedSize = sizeof(tVdValueRecord);
    TRACE_LINE("MouseIoGetSensorResolution", TRACE_LEVEL_MODULE, "MouseIoGetSensorResolution - Exit %08X.\n",
               (unsigned)status);
    return status;
}

// Replaces the report-rate factor and sends its product with the resolution factor. Both factors
// are kept in the device info, so this call and MouseIoSetResolutionXY can each renew their own
// without losing the other's.
VDSTATUS MouseIoSetReportRateAcc(tDevice *pDevice, PVOID pBuffer, PULONG pReturnedSize)
{
    const tVdValueRecord *pRecord = (const tVdValueRecord *)pBuffer;
    tPointixDeviceInfo *pInfo = PXDEVINFO(pDevice);
    VDSTATUS status;

    TRACE_LINE("MouseIoSetReportRateAcc", TRACE_LEVEL_MODULE, "MouseIoSetReportRateAcc - Entry.\n");
    *pReturnedSize = 0;

    if (pRecord->ulValue == 0 || pInfo == NULL) {
        status = VD_INVALID_PARAMETER;
    } else {
        // A 4.12 factor inversely proportional to the value: 8 gives 0x1000, or 1.0, and 4 gives
        // 0x2000, or 2.0. The check above keeps 0 from reaching the division.
        pInfo->ulReportRateScale = 0x8000u / pRecord->ulValue;
        if (pInfo->ulResolutionScale == 0)
            pInfo->ulResolutionScale = POINTIX_FIXED_ONE;
        // With a resolution factor of 2048 and a value of 4, the driver gets 2048 * 8192 / 4096 =
        // 4096: the two cancel out to 1.0.
        status = MouseIoSetParam(MouseIoDeviceNumber(pDevice), FN_COMPENSATION,
                                 (ULONG)((ULONGLONG)pInfo->ulResolutionScale * pInfo->ulReportRateScale / 4096u));
    }
    TRACE_LINE("MouseIoSetReportRateAcc", TRACE_LEVEL_MODULE, "MouseIoSetReportRateAcc - Exit %08X.\n",
               (unsigned)status);
    return status;
}
