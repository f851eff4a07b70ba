/*
 * MouseIoResTable: the driver's resolution table, up to 16 factor pairs that the user
 * steps through with a resolution-increase and a resolution-decrease button. The
 * handlers convert between dots per inch and the table's 4.12 factors and keep a copy
 * of what was set in the device record.
 */
#include <windows.h>

#include <string.h>

#include <MouseIoctl.h>
#include <TeskpxShared.h>
#include <Trace.h>

#include "MouseIo.h"
#include "MouseIoRequests.h"
#include "Pointix.h"
#include "PointixSharedFields.h"

/* Bit (n - 1) of a button number n, shift taken modulo 32. */
#define BUTTON_BIT(n) (1u << (((n) - 1u) & 31u))

// The device record must be valid: the field's address and value are both taken from it without a
// check.
void MouseIoTraceSettingsFlags(tDevice *pDevice, LPCSTR pszFunction)
{
    // The first number is the address of the field cut to 32 bits, not the flags' earlier value.
    // The second is the value at the time of the call, so callers change the bits first and trace
    // afterwards.
    TRACE_LINE(pszFunction, TRACE_LEVEL_SETTINGS, "Mouse dwSettingsFlags (%08x) now %08x\n",
               (unsigned)(ULONG_PTR)&pDevice->dwSettingsFlags, (unsigned)PxRead(&pDevice->dwSettingsFlags));
}

void MouseIoSwitchOffResolutionTable(tDevice *pDevice, LPCSTR pszFunction)
{
    // A device without the module's part has no driver number, so the request is left out. The
    // flags below are still cleared, which brings the record to the same state either way.
    if (PXDEVINFO(pDevice) != NULL)
        MouseIoSetParam(MouseIoDeviceNumber(pDevice), FN_RIVIZODE_TABLESIZE, 0);
    // Just the two bits go. The copied list and buttons stay in the device record, so their
    // contents count as current settings only while the matching bit is set.
    PxClearBits(&pDevice->dwSettingsFlags, VD_SETTINGS_RESOLUTION_LIST_SET | VD_SETTINGS_RESOLUTION_BUTTONS_SET);
    MouseIoTraceSettingsFlags(pDevice, pszFunction);
}

/* ---- The list ------------------------------------------------------------------ */

VDSTATUS MouseIoGetResolutionList(tDevice *pDevice, PVOID pBuffer, PULONG pReturnedSize)
{
    tMouseResolutionList *pList = (tMouseResolutionList *)pBuffer;
    // Read once and used for the whole query, so that every parameter comes from the same driver
    // number even if a scan renumbers the device meanwhile.
    ULONG ulDeviceNumber = MouseIoDeviceNumber(pDevice);

    TRACE_LINE("MouseIoGetResolutionList", TRACE_LEVEL_MODULE, "MouseIoGetResolutionList - Entry.\n");
    *pReturnedSize = 0;

    /* The list query does not report the index. */
    pList->ulCurrentIndex = POINTIX_CURRENT_INDEX;

    // The driver's table size is written straight into the client's record. If a later step fails,
    // the record is partly filled, and the returned size of 0 tells the caller not to use it.
    VDSTATUS status = MouseIoGetParam(ulDeviceNumber, FN_RIVIZODE_TABLESIZE, &pList->ulResolutionCount);
    if (status != VD_SUCCESS) {
        TRACE_LINE("MouseIoGetResolutionList", TRACE_LEVEL_MODULE,
                   "MouseIoGetResolutionList error on FN_RIVIZODE_TABLESIZE, Exit %08X.\n", (unsigned)status);
        return status;
    }
    TRACE_LINE("MouseIoGetResolutionList", TRACE_LEVEL_MODULE, "MouseIoGetResolutionList got tablesize%d\n",
               (int)pList->ulResolutionCount);

    tVdValueRecord Sensor;
    Sensor.ulSize = sizeof(Sensor);
    Sensor.ulValue = 0;
    // The sensor resolution is asked for through the host by DUID instead of by a direct call to
    // MouseIoGetSensorResolution, because a sibling module may be the one that serves this
    // request. The answer is the base by which all factors below are multiplied.
    status = PointixHostDeviceControl(pDevice->DUID, VD_GET_MOUSE_SENSOR_RESOLUTION, &Sensor);
    if (status != VD_SUCCESS) {
        TRACE_LINE("MouseIoGetResolutionList", TRACE_LEVEL_MODULE,
                   "MouseIoGetResolutionList error on MouseIoGetSensorResolution, Exit %08X.\n", (unsigned)status);
        return status;
    }
    TRACE_LINE("MouseIoGetResolutionList", TRACE_LEVEL_MODULE, "MouseIoGetResolutionList got sensor resolution %d\n",
               (int)Sensor.ulValue);

    /* All 16 entries, whatever the table size. */
    for (ULONG i = 0; i < VD_RESOLUTION_LIST_ENTRIES; ++i) {
        ULONG ulScale = 0;
        // The entries have consecutive parameter numbers, so adding i to the first one selects the
        // entry. Each holds both axes in one 32-bit word.
        status = MouseIoGetParam(ulDeviceNumber, FN_RIVIZODE_ENTRY_X + i, &ulScale);
        if (status != VD_SUCCESS) {
            TRACE_LINE("MouseIoGetResolutionList", TRACE_LEVEL_MODULE,
                       "MouseIoGetResolutionList error on FN_RIVIZODE_ENTRY_X, Exit %08X.\n", (unsigned)status);
            *pReturnedSize = 0;
            return status;
        }
        TRACE_LINE("MouseIoGetResolutionList", TRACE_LEVEL_MODULE, "MouseIoGetResolutionList got entry[%d] scale %08X\n",
                   (int)i, (unsigned)ulScale);
        // The low word is the X factor and the high word the Y factor, where 4096 means 1.0.
        // Adding 2048 rounds to the nearest value and makes up for the truncation in
        // MouseIoSetResolutionList: 400 on a sensor of 1800 is stored as 910, and 910 * 1800 /
        // 4096 is 399.9, which comes back as 400. The product is formed in 64 bits so that a large
        // factor and sensor value cannot overflow it.
        pList->ulResolutionX[i] = (ULONG)(((ULONGLONG)(ulScale & 0xFFFFu) * Sensor.ulValue + 2048u) / 4096u);
        pList->ulResolutionY[i] = (ULONG)(((ULONGLONG)(ulScale >> 16) * Sensor.ulValue + 2048u) / 4096u);
    }

    *pReturnedSize = sizeof(tMouseResolutionList);
    TRACE_LINE("MouseIoGetResolutionList", TRACE_LEVEL_MODULE, "MouseIoGetResolutionList - Exit %08X.\n", VD_SUCCESS);
    return VD_SUCCESS;
}

// Works in a fixed order: prescaler, sensor resolution, table entries, table size, index, and last
// the copy in the device record. A step whose status is checked ends the call on failure. What the
// driver has accepted by then stays in force, while the copy and its flag are left as they were.
VDSTATUS MouseIoSetResolutionList(tDevice *pDevice, PVOID pBuffer, PULONG pReturnedSize)
{
    const tMouseResolutionList *pList = (const tMouseResolutionList *)pBuffer;
    ULONG ulDeviceNumber = MouseIoDeviceNumber(pDevice);
    ULONG ulCount = pList->ulResolutionCount;
    VDSTATUS status;

    TRACE_LINE("MouseIoSetResolutionList", TRACE_LEVEL_MODULE, "MouseIoSetResolutionList - Entry.\n");
    *pReturnedSize = 0;
    TRACE_LINE("MouseIoSetResolutionList", TRACE_LEVEL_MODULE, "TESKAPI> MouseIoSetResolutionList - ulSize=%d\n",
               (int)pList->ulSize);
    TRACE_LINE("MouseIoSetResolutionList", TRACE_LEVEL_MODULE,
               "TESKAPI> MouseIoSetResolutionList - ulResolutionCount=%d\n", (int)ulCount);
    TRACE_LINE("MouseIoSetResolutionList", TRACE_LEVEL_MODULE,
               "TESKAPI> MouseIoSetResolutionList - ulCurrentIndex=%d\n", (int)pList->ulCurrentIndex);
    // The count has not been checked yet at this point, so the loop also stops at 16 to keep the
    // trace inside the record.
    for (ULONG i = 0; i < ulCount && i < VD_RESOLUTION_LIST_ENTRIES; ++i) {
        TRACE_LINE("MouseIoSetResolutionList", TRACE_LEVEL_MODULE,
                   "TESKAPI> MouseIoSetResolutionList - ulResolutionX[%d]=%d\n", (int)i, (int)pList->ulResolutionX[i]);
        TRACE_LINE("MouseIoSetResolutionList", TRACE_LEVEL_MODULE,
                   "TESKAPI> MouseIoSetResolutionList - ulResolutionY[%d]=%d\n", (int)i, (int)pList->ulResolutionY[i]);
    }

    /* The record holds 16 entries: a larger count would read past them. */
    if (ulCount > VD_RESOLUTION_LIST_ENTRIES) {
        TRACE_LINE("MouseIoSetResolutionList", TRACE_LEVEL_MODULE,
                   "MouseIoSetResolutionList ulResolutionCount %d above %d, Exit %08X.\n", (int)ulCount,
                   VD_RESOLUTION_LIST_ENTRIES, VD_INVALID_PARAMETER);
        return VD_INVALID_PARAMETER;
    }

    if (ulCount != 0) {
        /* The table's factors apply on top of the prescaler: reset it to 1.0. */
        MouseIoSetParam(ulDeviceNumber, FN_SET_PRESCALER, POINTIX_FIXED_ONE);
        // The prescaler has just been overwritten, so the remembered resolution and prescaler no
        // longer describe the driver. The bits stay cleared even if a later step fails.
        PxClearBits(&pDevice->dwSettingsFlags, VD_SETTINGS_LAST_RESOLUTION_VALID | VD_SETTINGS_LAST_PRESCALER_VALID);

        ULONG dwHwRes = MouseIoGetHwRes(pDevice);
        TRACE_LINE("MouseIoSetResolutionList", TRACE_LEVEL_MODULE, "MouseIoSetResolutionList - dwHwRes:%08X.\n",
                   (unsigned)dwHwRes);

        // One sensor resolution serves the whole table, so it is chosen for the largest value on
        // either axis. With the entries 400/400 and 800/1200 the search ends at 1200.
        ULONG ulWanted = 0;
        for (ULONG i = 0; i < ulCount; ++i) {
            if (pList->ulResolutionX[i] > ulWanted)
                ulWanted = pList->ulResolutionX[i];
            if (pList->ulResolutionY[i] > ulWanted)
                ulWanted = pList->ulResolutionY[i];
        }
        ULONG ulSensor = 0;
        // Success guarantees two things that the factor computation relies on: ulSensor is not 0,
        // and no entry is above 10 times ulSensor.
        if (!MouseIoChooseSensor(dwHwRes, ulWanted, &ulSensor)) {
            TRACE_LINE("MouseIoSetResolutionList", TRACE_LEVEL_MODULE,
                       "MouseIoSetResolutionList requested resolution %d invalid\n", (int)ulWanted);
            return VD_INVALID_PARAMETER;
        }

        tVdValueRecord Sensor;
        Sensor.ulSize = sizeof(Sensor);
        Sensor.ulValue = ulSensor;
        // The sensor is set before the entries because their factors are relative to it. Like the
        // query in MouseIoGetResolutionList, the request goes through the host by DUID.
        PointixHostDeviceControl(pDevice->DUID, VD_SET_MOUSE_SENSOR_RESOLUTION, &Sensor);

        // The entries are written before the table size, so the driver is not given a new count
        // until the entries it covers are in place. Entries from ulCount upwards are not touched
        // in the driver.
        for (ULONG i = 0; i < ulCount; ++i) {
            // Converts to 4.12 fixed point and truncates. With a sensor of 1600, X = 800 gives
            // 0x0800 and Y = 1600 gives 0x1000, which are sent as 0x10000800. The limit of 10
            // times the sensor keeps a factor at or below 40960, so it fits its 16-bit half.
            ULONG ulFactorX = pList->ulResolutionX[i] * 4096u / ulSensor;
            ULONG ulFactorY = pList->ulResolutionY[i] * 4096u / ulSensor;
            status = MouseIoSetParam(ulDeviceNumber, FN_SET_RIVIZODE_ENTRY(i),
                                     (ulFactorX & 0xFFFFu) | (ulFactorY << 16));
            if (status != VD_SUCCESS) {
                TRACE_LINE("MouseIoSetResolutionList", TRACE_LEVEL_MODULE,
                           "MouseIoSetResolutionList error on FN_SET_RIVIZODE_ENTRY_%d, Exit %08X.\n", (int)i,
                           (unsigned)status);
                return status;
            }
        }
    }

    /* A count of 0 switches the table off. */
    status = MouseIoSetParam(ulDeviceNumber, FN_RIVIZODE_TABLESIZE, ulCount);
    if (status != VD_SUCCESS) {
        TRACE_LINE("MouseIoSetResolutionList", TRACE_LEVEL_MODULE,
                   "MouseIoSetResolutionList error on FN_RIVIZODE_TABLESIZE, Exit %08X.\n", (unsigned)status);
        return status;
    }

    ULONG ulIndex = pList->ulCurrentIndex;
    // A client that doesn't want to choose an index passes 0xFFFFFFFF. The driver's own index is
    // then read and written back, so that the device record ends up with a real index and not the
    // placeholder. This step also runs for a count of 0.
    if (ulIndex == POINTIX_CURRENT_INDEX) {
        status = MouseIoGetParam(ulDeviceNumber, FN_GET_RIVIZODE_INDEX, &ulIndex);
        if (status != VD_SUCCESS) {
            TRACE_LINE("MouseIoSetResolutionList", TRACE_LEVEL_MODULE,
                       "MouseIoSetResolutionList error on FN_GET_RIVIZODE_INDEX, Exit %08X.\n", (unsigned)status);
            return status;
        }
    }
    status = MouseIoSetParam(ulDeviceNumber, FN_SET_RIVIZODE_INDEX, ulIndex);
    if (status != VD_SUCCESS) {
        TRACE_LINE("MouseIoSetResolutionList", TRACE_LEVEL_MODULE,
                   "MouseIoSetResolutionList error on FN_SET_RIVIZODE_INDEX, Exit %08X.\n", (unsigned)status);
        return status;
    }

    // Reached only after the driver has taken the size and the index. The whole record is copied,
    // including entries beyond the count, and its index is then replaced because the client may
    // have passed the placeholder.
    memcpy(&pDevice->ResolutionList, pList, sizeof(tMouseResolutionList));
    pDevice->ResolutionList.ulCurrentIndex = ulIndex;
    pDevice->ulResolutionState = 0;
    // The bit is set for a count of 0 as well, whereas MouseIoSwitchOffResolutionTable clears it.
    // It therefore says that a client has set a list, not that the table is switched on.
    PxSetBits(&pDevice->dwSettingsFlags, VD_SETTINGS_RESOLUTION_LIST_SET);
    MouseIoTraceSettingsFlags(pDevice, "MouseIoSetResolutionList");
    TRACE_LINE("MouseIoSetResolutionList", TRACE_LEVEL_MODULE, "MouseIoSetResolutionList - Exit %08X.\n",
               (unsigned)status);
    return status;
}

/* ---- The index ------------------------------------------------------------------- */

VDSTATUS MouseIoGetResolutionIndex(tDevice *pDevice, PVOID pBuffer, PULONG pReturnedSize)
{
    tVdValueRecord *pRecord = (tVdValueRecord *)pBuffer;

    TRACE_LINE("MouseIoGetResolutionIndex", TRACE_LEVEL_MODULE, "MouseIoGetResolutionIndex - Entry.\n");
    *pReturnedSize = 0;

    // The index goes directly into the client's record. On failure the returned size is still 0
    // and the copy in the device record keeps its old index.
    VDSTATUS status = MouseIoGetParam(MouseIoDeviceNumber(pDevice), FN_GET_RIVIZODE_INDEX, &pRecord->ulValue);
    if (status != VD_SUCCESS)
        return status;
    TRACE_LINE("MouseIoGetResolutionIndex", TRACE_LEVEL_MODULE, "MouseIoGetResolutionIndex got index %d\n",
               (int)pRecord->ulValue);
    // The user can step through the table with the buttons, so the driver's index may have moved
    // since it was last set. Each successful query brings the copy up to date.
    pDevice->ResolutionList.ulCurrentIndex = pRecord->ulValue;
    *pReturnedSize = sizeof(tVdValueRecord);
    TRACE_LINE("MouseIoGetResolutionIndex", TRACE_LEVEL_MODULE, "MouseIoGetResolutionIndex - Exit %08X.\n",
               (unsigned)status);
    return status;
}

// Changes the index alone: the table, its size and dwSettingsFlags stay as they are. Nothing is
// handed back to the client, so the returned size is 0 on success too.
VDSTATUS MouseIoSetResolutionIndex(tDevice *pDevice, PVOID pBuffer, PULONG pReturnedSize)
{
    const tVdValueRecord *pRecord = (const tVdValueRecord *)pBuffer;
    ULONG ulDeviceNumber = MouseIoDeviceNumber(pDevice);
    VDSTATUS status;

    TRACE_LINE("MouseIoSetResolutionIndex", TRACE_LEVEL_MODULE, "MouseIoSetResolutionIndex - Entry.\n");
    *pReturnedSize = 0;
    TRACE_LINE("MouseIoSetResolutionIndex", TRACE_LEVEL_MODULE, "TESKAPI> MouseIoSetResolutionIndex - ulSize=%d\n",
               (int)pRecord->ulSize);
    TRACE_LINE("MouseIoSetResolutionIndex", TRACE_LEVEL_MODULE, "TESKAPI> MouseIoSetResolutionIndex - ulIndex=%d\n",
               (int)pRecord->ulValue);

    ULONG ulIndex = pRecord->ulValue;
    // Same convention as in MouseIoSetResolutionList: the placeholder is resolved to the driver's
    // present index before anything is set or stored.
    if (ulIndex == POINTIX_CURRENT_INDEX) {
        status = MouseIoGetParam(ulDeviceNumber, FN_GET_RIVIZODE_INDEX, &ulIndex);
        if (status != VD_SUCCESS) {
            TRACE_LINE("MouseIoSetResolutionIndex", TRACE_LEVEL_MODULE,
                       "MouseIoSetResolutionIndex error on FN_GET_RIVIZODE_INDEX, Exit %08X.\n", (unsigned)status);
            return status;
        }
    }
    status = MouseIoSetParam(ulDeviceNumber, FN_SET_RIVIZODE_INDEX, ulIndex);
    if (status != VD_SUCCESS) {
        TRACE_LINE("MouseIoSetResolutionIndex", TRACE_LEVEL_MODULE,
                   "MouseIoSetResolutionIndex error on FN_SET_RIVIZODE_INDEX, Exit %08X.\n", (unsigned)status);
    } else {
        // Stored only once the driver has accepted the index, so a refused request leaves the copy
        // unchanged.
        pDevice->ResolutionList.ulCurrentIndex = ulIndex;
        TRACE_LINE("MouseIoSetResolutionIndex", TRACE_LEVEL_MODULE, "MouseIoSetResolutionIndex - Exit %08X.\n",
                   (unsigned)status);
    }
    return status;
}

/* ---- The buttons ------------------------------------------------------------------ */

/* The button of the lowest set bit of a mask (0 for none), and whether it wraps. */
static ULONG ButtonOfMask(ULONG ulMask, ULONG ulWrapMask, BOOL *pbWraps)
{
    *pbWraps = FALSE;
    // Going up from bit 0 makes the lowest button win when a mask holds several. Mask 0x18 with
    // wrap mask 0x08 stops at n = 3 and gives button 4, wrapping. For a mask with one bit this is
    // the reverse of BUTTON_BIT.
    for (ULONG n = 0; n < 32; ++n) {
        if (ulMask & (1u << n)) {
            *pbWraps = (ulWrapMask & (1u << n)) != 0;
            return n + 1;
        }
    }
    return 0;
}

VDSTATUS MouseIoGetResolutionButtons(tDevice *pDevice, PVOID pBuffer, PULONG pReturnedSize)
{
    tMouseResolutionButtons *pButtons = (tMouseResolutionButtons *)pBuffer;
    ULONG ulDeviceNumber = MouseIoDeviceNumber(pDevice);
    // Each mask stands for buttons by position, bit n - 1 for button n. All three are read before
    // the client's record is touched, so a failed read leaves that record unchanged.
    ULONG ulIncMask = 0, ulDecMask = 0, ulWrapMask = 0;

    TRACE_LINE("MouseIoGetResolutionButtons", TRACE_LEVEL_MODULE, "MouseIoGetResolutionButtons - Entry.\n");
    *pReturnedSize = 0;

    VDSTATUS status = MouseIoGetParam(ulDeviceNumber, FN_RIVIZODE_INC_BTN, &ulIncMask);
    if (status != VD_SUCCESS) {
        TRACE_LINE("MouseIoGetResolutionButtons", TRACE_LEVEL_MODULE,
                   "MouseIoGetResolutionButtons error on FN_RIVIZODE_INC_BTN, Exit %08X.\n", (unsigned)status);
        return status;
    }
    status = MouseIoGetParam(ulDeviceNumber, FN_RIVIZODE_DEC_BTN, &ulDecMask);
    if (status != VD_SUCCESS) {
        TRACE_LINE("MouseIoGetResolutionButtons", TRACE_LEVEL_MODULE,
                   "MouseIoGetResolutionButtons error on FN_RIVIZODE_DEC_BTN, Exit %08X.\n", (unsigned)status);
        return status;
    }
    status = MouseIoGetParam(ulDeviceNumber, FN_RIVIZODE_WRAP, &ulWrapMask);
    if (status != VD_SUCCESS) {
        TRACE_LINE("MouseIoGetResolutionButtons", TRACE_LEVEL_MODULE,
                   "MouseIoGetResolutionButtons error on FN_RIVIZODE_WRAP, Exit %08X.\n", (unsigned)status);
        return status;
    }
    TRACE_LINE("MouseIoGetResolutionButtons", TRACE_LEVEL_MODULE,
               "MouseIoGetResolutionButtons got incmask=0x%x, decmask=0x%x\n", (unsigned)ulIncMask,
               (unsigned)ulDecMask);

    /* The 16-byte form reports wrap-around in ulFlags, the 12-byte form by adding 100. */
    BOOL bLongForm = pButtons->ulSize >= sizeof(tMouseResolutionButtons);
    BOOL bWraps;
    // The wrap mask belongs to buttons, not to directions, so the same mask is used for both
    // lookups. A button that serves both directions is reported as wrapping in both or in neither.
    pButtons->ulButtonIncrease = ButtonOfMask(ulIncMask, ulWrapMask, &bWraps);
    if (pButtons->ulButtonIncrease != 0 && bWraps) {
        // A 12-byte record ends before ulFlags, so that field must not be written there. Button
        // numbers go up to 32, so adding 100 cannot be mistaken for another button: mask 0x10 with
        // the same wrap bit is reported as 105.
        if (bLongForm)
            pButtons->ulFlags |= VD_RESOLUTION_BUTTONS_WRAP_INCREASE;
        else
            pButtons->ulButtonIncrease += 100;
    }
    pButtons->ulButtonDecrease = ButtonOfMask(ulDecMask, ulWrapMask, &bWraps);
    if (pButtons->ulButtonDecrease != 0 && bWraps) {
        if (bLongForm)
            pButtons->ulFlags |= VD_RESOLUTION_BUTTONS_WRAP_DECREASE;
        else
            pButtons->ulButtonDecrease += 100;
    }
    TRACE_LINE("MouseIoGetResolutionButtons", TRACE_LEVEL_MODULE,
               "MouseIoGetResolutionButtons got incbtn=%d, decbtn=%d\n", (int)pButtons->ulButtonIncrease,
               (int)pButtons->ulButtonDecrease);
    *pReturnedSize = bLongForm ? sizeof(tMouseResolutionButtons) : VD_RESOLUTION_BUTTONS_SHORT_SIZE;
    TRACE_LINE("MouseIoGetResolutionButtons", TRACE_LEVEL_MODULE, "MouseIoGetResolutionButtons - Exit %08X.\n",
               (unsigned)status);
    return status;
}

// Brings both record forms to plain button numbers and separate wrap flags, then sends three masks
// to the driver: decrease, increase and wrap. A failure ends the call; masks already accepted stay
// in the driver, and the copy in the device record is not updated.
VDSTATUS MouseIoSetResolutionButtons(tDevice *pDevice, PVOID pBuffer, PULONG pReturnedSize)
{
    const tMouseResolutionButtons *pButtons = (const tMouseResolutionButtons *)pBuffer;
    ULONG ulDeviceNumber = MouseIoDeviceNumber(pDevice);
    ULONG ulInc, ulDec, ulFlags;

    TRACE_LINE("MouseIoSetResolutionButtons", TRACE_LEVEL_MODULE, "MouseIoSetResolutionButtons - Entry.\n");
    *pReturnedSize = 0;
    TRACE_LINE("MouseIoSetResolutionButtons", TRACE_LEVEL_MODULE, "TESKAPI> MouseIoSetResolutionButtons - ulSize=%d\n",
               (int)pButtons->ulSize);
    TRACE_LINE("MouseIoSetResolutionButtons", TRACE_LEVEL_MODULE,
               "TESKAPI> MouseIoSetResolutionButtons - ulButtonDecrease=%d\n", (int)pButtons->ulButtonDecrease);
    TRACE_LINE("MouseIoSetResolutionButtons", TRACE_LEVEL_MODULE,
               "TESKAPI> MouseIoSetResolutionButtons - ulButtonIncrease=%d\n", (int)pButtons->ulButtonIncrease);

    // ulSize decides whether ulFlags may be read at all, because the 12-byte form does not contain
    // it.
    if (pButtons->ulSize >= sizeof(tMouseResolutionButtons)) {
        ulFlags = pButtons->ulFlags;
        TRACE_LINE("MouseIoSetResolutionButtons", TRACE_LEVEL_MODULE, "MouseIoSetResolutionButtons - ulFlags=0x%x\n",
                   (unsigned)ulFlags);
        ulInc = pButtons->ulButtonIncrease;
        ulDec = pButtons->ulButtonDecrease;
    } else {
        /* A button number above 100 stands for that number minus 100, wrapping. */
        ulInc = pButtons->ulButtonIncrease % 100u;
        ulDec = pButtons->ulButtonDecrease % 100u;
        ulFlags = 0;
        if (pButtons->ulButtonDecrease > 100)
            ulFlags |= VD_RESOLUTION_BUTTONS_WRAP_DECREASE;
        if (pButtons->ulButtonIncrease > 100)
            ulFlags |= VD_RESOLUTION_BUTTONS_WRAP_INCREASE;
    }

    // Zero means no button and needs its own case: BUTTON_BIT(0) would not be empty but bit 31,
    // since the shift is taken modulo 32.
    VDSTATUS status =
        MouseIoSetParam(ulDeviceNumber, FN_RIVIZODE_DEC_BTN, pButtons->ulButtonDecrease != 0 ? BUTTON_BIT(ulDec) : 0);
    if (status != VD_SUCCESS) {
        TRACE_LINE("MouseIoSetResolutionButtons", TRACE_LEVEL_MODULE,
                   "MouseIoSetResolutionButtons error on FN_RIVIZODE_DEC_BTN, Exit %08X.\n", (unsigned)status);
        return status;
    }
    status =
        MouseIoSetParam(ulDeviceNumber, FN_RIVIZODE_INC_BTN, pButtons->ulButtonIncrease != 0 ? BUTTON_BIT(ulInc) : 0);
    if (status != VD_SUCCESS) {
        TRACE_LINE("MouseIoSetResolutionButtons", TRACE_LEVEL_MODULE,
                   "MouseIoSetResolutionButtons error on FN_RIVIZODE_INC_BTN, Exit %08X.\n", (unsigned)status);
        return status;
    }

    // Both directions share one mask. If decrease is button 4 and increase is button 5 and both
    // wrap, the mask is 0x08 | 0x10 = 0x18. It is sent even when it is 0, which removes an earlier
    // wrap setting.
    ULONG ulWrapMask = 0;
    if (ulFlags & VD_RESOLUTION_BUTTONS_WRAP_DECREASE)
        ulWrapMask |= BUTTON_BIT(ulDec);
    if (ulFlags & VD_RESOLUTION_BUTTONS_WRAP_INCREASE)
        ulWrapMask |= BUTTON_BIT(ulInc);
    status = MouseIoSetParam(ulDeviceNumber, FN_RIVIZODE_WRAP, ulWrapMask);
    if (status != VD_SUCCESS) {
        TRACE_LINE("MouseIoSetResolutionButtons", TRACE_LEVEL_MODULE,
                   "MouseIoSetResolutionButtons error on FN_RIVIZODE_WRAP, Exit %08X.\n", (unsigned)status);
    } else {
        // The copy is kept in the 16-byte form whichever form the client used, with plain button
        // numbers and the wrap setting in ulFlags, so its readers need not handle the added 100.
        pDevice->ResolutionButtons.ulSize = sizeof(tMouseResolutionButtons);
        pDevice->ResolutionButtons.ulButtonIncrease = ulInc;
        pDevice->ResolutionButtons.ulButtonDecrease = ulDec;
        pDevice->ResolutionButtons.ulFlags = ulFlags;
        // Set only after all three masks were accepted and the copy was filled in. Setting both
        // buttons to 0 also sets the bit; MouseIoSwitchOffResolutionTable is what clears it.
        PxSetBits(&pDevice->dwSettingsFlags, VD_SETTINGS_RESOLUTION_BUTTONS_SET);
        pDevice->ulResolutionState = 0;
        TRACE_LINE("MouseIoSetResolutionButtons", TRACE_LEVEL_MODULE, "MouseIoSetResolutionButtons - Exit %08X.\n",
                   (unsigned)status);
    }
    return status;
}
