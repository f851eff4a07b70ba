/*
 * MouseIoWheel: wheel speed, wheel acceleration and the wheel filter. Clients give
 * single-precision speeds and factors with a ratio that balances the two halves of a
 * pair; the driver keeps each setting as two 16-bit halves, speeds as integers, the
 * wheel speed and the maximum factor in 8.8 fixed point.
 */
#include <windows.h>

#include <math.h>

#include <MouseIoctl.h>
#include <TeskpxShared.h>
#include <Trace.h>

#include "MouseIo.h"
#include "MouseIoRequests.h"
#include "Pointix.h"
#include "PointixAssert.h"

/* Truncates a float to an integer; out-of-range and NaN values saturate instead of
   being undefined. */
static ULONGLONG TruncToInteger(float x)
{
    // Written as a negated comparison on purpose: comparisons with NaN are false, so NaN returns 0
    // here along with zero and negative values. Rewriting it as x <= 0 would let NaN through to
    // the cast.
    if (!(x > 0.0f))
        return 0;
    // The constant is 2 to the power of 64, the first value that no longer fits; infinity is
    // caught here too.
    if (x >= 18446744073709551616.0f)
        return ~0ull;
    return (ULONGLONG)x;
}

// Converts to 8.8 fixed point, with the integer part in the high byte and the fraction in 256ths
// in the low byte: 2.5 becomes 0x0280. The fraction is truncated, so 1.3 becomes 0x014C, slightly
// less than asked. Only the low eight bits of the integer part are kept, so the caller has to keep
// x below 256; negative input gives 0.
USHORT MouseIoFloatTo88(float x)
{
    float fInteger;
    float fFraction = modff(x, &fInteger);
    ULONG ulHigh = (ULONG)(TruncToInteger(fInteger) & 0xFFu);
    ULONG ulLow = (ULONG)(TruncToInteger(256.0f * fFraction) & 0xFFu);
    return (USHORT)((ulHigh << 8) | ulLow);
}

// Makes one 16-bit half of a speed pair as a plain integer. Fractions are dropped, and only the
// low 16 bits are kept.
static ULONG HalfOf(float x)
{
    return (ULONG)(TruncToInteger(x) & 0xFFFFu);
}

/* ---- Acceleration --------------------------------------------------------------- */

VDSTATUS MouseIoSetWheelAcceleration(tDevice *pDevice, PVOID pBuffer, PULONG pReturnedSize)
{
    const tVdWheelAccelerationRecord *pRecord = (const tVdWheelAccelerationRecord *)pBuffer;
    ULONG ulDeviceNumber = MouseIoDeviceNumber(pDevice);
    VDSTATUS status = VD_SUCCESS;

    TRACE_LINE("MouseIoSetWheelAcceleration", TRACE_LEVEL_MODULE, "MouseIoSetWheelAcceleration - Entry.\n");
    *pReturnedSize = 0;

    // The parameters are checked and sent only when acceleration is being switched on, so a client
    // can switch it off whatever the other fields hold.
    if (pRecord->Enable != 0) {
        float fMaxFactor = pRecord->MaxFactor;
        float fRatio = pRecord->Ratio;
        // The float ranges are tested as negated "is inside" conditions so that NaN is refused as
        // well. The ratio must be known to be above 0 before the steps below divide by it.
        if (!(pRecord->MinSpeed < pRecord->MaxSpeed) || !(fMaxFactor >= 1.0f && fMaxFactor <= 255.0f) ||
            !(fRatio > 0.0f && fRatio <= 2.0f)) {
            TRACE_LINE("MouseIoSetWheelAcceleration", TRACE_LEVEL_MODULE,
                       "MouseIoSetWheelAcceleration - Invalid Parameter.\n");
            status = VD_INVALID_PARAMETER;
        }

        if (status == VD_SUCCESS) {
            // The ratio spreads one speed over two halves whose product stays its square: MinSpeed
            // 100 with ratio 2 gives 50 in the low half and 200 in the high half.
            // MouseIoGetWheelAcceleration relies on this to recover the 100.
            ULONG ulLow = HalfOf((float)pRecord->MinSpeed / fRatio);
            ULONG ulHigh = HalfOf((float)pRecord->MinSpeed * fRatio);
            status = MouseIoSetParam(ulDeviceNumber, FN_WHEEL_MIN_SPEED, ulLow | (ulHigh << 16));
            TRACE_LINE("MouseIoSetWheelAcceleration", TRACE_LEVEL_MODULE,
                       "MouseIoSetWheelAcceleration - MinSpeed:%d,%d (Status:%08X).\n", (int)ulLow, (int)ulHigh,
                       (unsigned)status);
        }
        if (status == VD_SUCCESS) {
            // Uses the same split as the minimum speed, so both limits move in the same direction
            // within each half.
            ULONG ulLow = HalfOf((float)pRecord->MaxSpeed / fRatio);
            ULONG ulHigh = HalfOf((float)pRecord->MaxSpeed * fRatio);
            status = MouseIoSetParam(ulDeviceNumber, FN_WHEEL_MAX_SPEED, ulLow | (ulHigh << 16));
            TRACE_LINE("MouseIoSetWheelAcceleration", TRACE_LEVEL_MODULE,
                       "MouseIoSetWheelAcceleration - MaxSpeed:%d,%d (Status:%08X).\n", (int)ulLow, (int)ulHigh,
                       (unsigned)status);
        }
        if (status == VD_SUCCESS) {
            // The ratio works the other way round here: the half that got the lower speeds gets
            // the higher factor. A factor of 4 with ratio 2 gives 8.0 (0x0800) in the low half and
            // 2.0 (0x0200) in the high half.
            ULONG ulLow = MouseIoFloatTo88(fMaxFactor * fRatio);
            ULONG ulHigh = MouseIoFloatTo88(fMaxFactor / fRatio);
            status = MouseIoSetParam(ulDeviceNumber, FN_WHEEL_MAX_FACTOR, ulLow | (ulHigh << 16));
            TRACE_LINE("MouseIoSetWheelAcceleration", TRACE_LEVEL_MODULE,
                       "MouseIoSetWheelAcceleration - MaxFactor:%04X,%04X (Status:%08X).\n", (unsigned)ulLow,
                       (unsigned)ulHigh, (unsigned)status);
        }
    }

    /* Switched off, only the switch is sent. */
    if (status == VD_SUCCESS) {
        // Sent last, so that acceleration is switched on only after the speeds and the factor have
        // been accepted. If one of them fails, the switch is not sent, but the settings already
        // accepted stay in the driver.
        status = MouseIoSetParam(ulDeviceNumber, FN_WHEEL_ACCELERATION, pRecord->Enable);
        TRACE_LINE("MouseIoSetWheelAcceleration", TRACE_LEVEL_MODULE,
                   "MouseIoSetWheelAcceleration - Enable:%d (Status:%08X).\n", (int)pRecord->Enable, (unsigned)status);
    }

    TRACE_LINE("MouseIoSetWheelAcceleration", TRACE_LEVEL_MODULE, "MouseIoSetWheelAcceleration - Exit %08X.\n",
               (unsigned)status);
    return status;
}

// Reads all four settings before touching the record, so a failure in any of them leaves the
// client's data as it was.
VDSTATUS MouseIoGetWheelAcceleration(tDevice *pDevice, PVOID pBuffer, PULONG pReturnedSize)
{
    tVdWheelAccelerationRecord *pRecord = (tVdWheelAccelerationRecord *)pBuffer;
    ULONG ulDeviceNumber = MouseIoDeviceNumber(pDevice);
    ULONG ulEnable = 0, ulMin = 0, ulMax = 0, ulFactor = 0;

    TRACE_LINE("MouseIoGetWheelAcceleration", TRACE_LEVEL_MODULE, "MouseIoGetWheelAcceleration - Entry.\n");
    *pReturnedSize = 0;

    VDSTATUS status = MouseIoGetParam(ulDeviceNumber, FN_WHEEL_ACCELERATION, &ulEnable);
    if (status == VD_SUCCESS)
        status = MouseIoGetParam(ulDeviceNumber, FN_WHEEL_MIN_SPEED, &ulMin);
    if (status == VD_SUCCESS)
        status = MouseIoGetParam(ulDeviceNumber, FN_WHEEL_MAX_SPEED, &ulMax);
    if (status == VD_SUCCESS)
        status = MouseIoGetParam(ulDeviceNumber, FN_WHEEL_MAX_FACTOR, &ulFactor);

    if (status == VD_SUCCESS) {
        /* Each pair is (value / ratio, value x ratio): the value is the geometric mean. */
        ULONG ulMinProduct = (ulMin & 0xFFFFu) * (ulMin >> 16);
        // Two 16-bit halves multiply to at most 65535 * 65535, which still fits an unsigned 32-bit
        // value.
        ULONG ulMaxProduct = (ulMax & 0xFFFFu) * (ulMax >> 16);
        float fLow = (float)(ulFactor & 0xFFFFu) / 256.0f;
        float fHigh = (float)(ulFactor >> 16) / 256.0f;
        float fMaxFactor = sqrtf(fLow * fHigh);

        pRecord->Enable = ulEnable != 0 ? 1 : 0;
        // Because the halves were truncated when set, the result can be slightly low: 100 with
        // ratio 1.5 is stored as 66 and 150, whose product 9900 has the root 99.5 and reads back
        // as 99.
        pRecord->MinSpeed = (ULONG)TruncToInteger(sqrtf((float)ulMinProduct));
        pRecord->MaxSpeed = (ULONG)TruncToInteger(sqrtf((float)ulMaxProduct));
        pRecord->MaxFactor = fMaxFactor;
        // The low half is factor times ratio, so dividing it by the factor leaves the ratio: 8.0 /
        // 4.0 = 2. The ratio is taken from this pair alone, and a factor of 0 reports 0 instead of
        // dividing by it.
        pRecord->Ratio = fMaxFactor != 0.0f ? fLow / fMaxFactor : 0.0f;
        *pReturnedSize = sizeof(tVdWheelAccelerationRecord);
    }

    TRACE_LINE("MouseIoGetWheelAcceleration", TRACE_LEVEL_MODULE, "MouseIoGetWheelAcceleration - Exit %08X.\n",
               (unsigned)status);
    return status;
}

/* ---- Speed ------------------------------------------------------------------------- */

VDSTATUS MouseIoSetWheelSpeed(tDevice *pDevice, PVOID pBuffer, PULONG pReturnedSize)
{
    const tVdWheelSpeedRecord *pRecord = (const tVdWheelSpeedRecord *)pBuffer;
    float fSpeed = pRecord->Speed;
    float fRatio = pRecord->Ratio;
    VDSTATUS status;

    TRACE_LINE("MouseIoSetWheelSpeed", TRACE_LEVEL_MODULE, "MouseIoSetWheelSpeed - Entry (%f,%f).\n", (double)fSpeed,
               (double)fRatio);
    *pReturnedSize = 0;

    /* The ratio is checked before it divides. */
    BOOL bValid = fSpeed > 0.0f && fRatio > 0.0f && fRatio <= 2.0f;
    // The zeros only stand in for invalid input, which the next test refuses through bValid.
    float fLow = bValid ? fSpeed * fRatio : 0.0f;
    float fHigh = bValid ? fSpeed / fRatio : 0.0f;
    // Both halves are limited, since the ratio can push either one up: speed 200 with ratio 2
    // would need 400 in the low half and is refused. The limit of 255 is what lets the integer
    // part fit the high byte in MouseIoFloatTo88.
    if (!bValid || !(fLow <= 255.0f) || !(fHigh <= 255.0f)) {
        TRACE_LINE("MouseIoSetWheelSpeed", TRACE_LEVEL_MODULE, "MouseIoSetWheelSpeed - Invalid Parameter.\n");
        status = VD_INVALID_PARAMETER;
    } else {
        // The low half carries speed times ratio and the high half speed divided by ratio. Speed 3
        // with ratio 2 gives 6.0 (0x0600) and 1.5 (0x0180), sent as 0x01800600.
        ULONG ulLow = MouseIoFloatTo88(fLow);
        ULONG ulHigh = MouseIoFloatTo88(fHigh);
        status = MouseIoSetParam(MouseIoDeviceNumber(pDevice), FN_WHEEL_SPEED, ulLow | (ulHigh << 16));
        TRACE_LINE("MouseIoSetWheelSpeed", TRACE_LEVEL_MODULE, "MouseIoSetWheelSpeed - Speed:%d,%d (Status:%08X).\n",
                   (int)ulLow, (int)ulHigh, (unsigned)status);
    }

    TRACE_LINE("MouseIoSetWheelSpeed", TRACE_LEVEL_MODULE, "MouseIoSetWheelSpeed - Exit %08X.\n", (unsigned)status);
    return status;
}

VDSTATUS MouseIoGetWheelSpeed(tDevice *pDevice, PVOID pBuffer, PULONG pReturnedSize)
{
    tVdWheelSpeedRecord *pRecord = (tVdWheelSpeedRecord *)pBuffer;
    ULONG ulPair = 0;

    TRACE_LINE("MouseIoGetWheelSpeed", TRACE_LEVEL_MODULE, "MouseIoGetWheelSpeed - Entry (%f,%f).\n",
               (double)pRecord->Speed, (double)pRecord->Ratio);
    *pReturnedSize = 0;

    VDSTATUS status = MouseIoGetParam(MouseIoDeviceNumber(pDevice), FN_WHEEL_SPEED, &ulPair);
    if (status == VD_SUCCESS) {
        float fLow = (float)(ulPair & 0xFFFFu) / 256.0f;
        // The geometric mean cancels the ratio. For the pair 0x01800600 the low half is 6.0, and
        // 6.0 * 384 / 256 = 9 has the root 3; the ratio is then 6.0 / 3 = 2.
        float fSpeed = sqrtf(fLow * (float)(ulPair >> 16) / 256.0f);
        pRecord->Speed = fSpeed;
        pRecord->Ratio = fSpeed != 0.0f ? fLow / fSpeed : 0.0f;
        *pReturnedSize = sizeof(tVdWheelSpeedRecord);
    }

    TRACE_LINE("MouseIoGetWheelSpeed", TRACE_LEVEL_MODULE, "MouseIoGetWheelSpeed - Exit 0x%08X.\n", (unsigned)status);
    return status;
}

/* ---- Filter -------------------------------------------------------------------------- */

static BOOL SignalsSnapStop(tDevice *pDevice)
{
    // A property of the model, not a current setting, so the answer does not depend on what was
    // last sent to the driver.
    return (PointixModelValue(pDevice, POINTIX_MODEL_VALUE_WHEEL_FLAGS, 0) & POINTIX_WHEEL_SNAP_STOP_SIGNAL) != 0;
}

VDSTATUS MouseIoSetWheelFilter(tDevice *pDevice, PVOID pBuffer, PULONG pReturnedSize)
{
    const tVdWheelFilterRecord *pRecord = (const tVdWheelFilterRecord *)pBuffer;
    ULONG ulDeviceNumber = MouseIoDeviceNumber(pDevice);
    ULONG ulFlags, ulDelay, ulThreshold;

    TRACE_LINE("MouseIoSetWheelFilter", TRACE_LEVEL_MODULE, "MouseIoSetWheelFilter - Entry.\n");
    *pReturnedSize = 0;

    // Both values must be above 0 for snap stop to be on; a delay without a threshold, or the
    // reverse, counts as off.
    if (pRecord->SnapStopDelay > 0 && pRecord->SnapStopThreshold > 0) {
        ulFlags = SNAP_STOP_ON | SNAP_STOP_SIGNAL_EVENT;
        ulDelay = pRecord->SnapStopDelay;
        ulThreshold = pRecord->SnapStopThreshold;
    } else if (SignalsSnapStop(pDevice)) {
        /* Such a device keeps signalling with its own defaults. */
        ulFlags = SNAP_STOP_SIGNAL_EVENT;
        // MouseIoGetWheelFilter asserts these same two numbers, so a change here has to be made
        // there as well.
        ulDelay = 250;
        ulThreshold = 100;
    } else {
        ulFlags = 0;
        ulDelay = 0;
        ulThreshold = 0;
    }

    // The five settings are sent one by one, and the first failure ends the sequence; those sent
    // before it stay in effect. The two scroll-drop values are passed on as the client gave them,
    // whichever snap-stop case was chosen.
    VDSTATUS status = MouseIoSetParam(ulDeviceNumber, FN_SNAPSTOP_FLAGS, ulFlags);
    if (status == VD_SUCCESS)
        status = MouseIoSetParam(ulDeviceNumber, FN_SNAPSTOP_DELAY, ulDelay);
    if (status == VD_SUCCESS)
        status = MouseIoSetParam(ulDeviceNumber, FN_SNAPSTOP_THRESHOLD, ulThreshold);
    if (status == VD_SUCCESS)
        status = MouseIoSetParam(ulDeviceNumber, FN_SCROLL_DROP_RATE, pRecord->ScrollDropRate);
    if (status == VD_SUCCESS)
        status = MouseIoSetParam(ulDeviceNumber, FN_SCROLL_DROP_THRESHOLD, pRecord->DropThreshold);

    TRACE_LINE("MouseIoSetWheelFilter", TRACE_LEVEL_MODULE, "MouseIoSetWheelFilter - Exit %08X.\n", (unsigned)status);
    return status;
}

VDSTATUS MouseIoGetWheelFilter(tDevice *pDevice, PVOID pBuffer, PULONG pReturnedSize)
{
    tVdWheelFilterRecord *pRecord = (tVdWheelFilterRecord *)pBuffer;
    ULONG ulDeviceNumber = MouseIoDeviceNumber(pDevice);
    ULONG ulFlags = 0, ulDelay = 0, ulThreshold = 0, ulValue = 0;

    TRACE_LINE("MouseIoGetWheelFilter", TRACE_LEVEL_MODULE, "MouseIoGetWheelFilter - Entry.\n");
    *pReturnedSize = 0;
    // Zero is how the record says that snap stop is off, so both fields start that way and are
    // filled in only if the driver reports it on. Unlike the other fields, they are cleared even
    // when the request fails.
    pRecord->SnapStopThreshold = 0;
    pRecord->SnapStopDelay = 0;

    VDSTATUS status = MouseIoGetParam(ulDeviceNumber, FN_SNAPSTOP_FLAGS, &ulFlags);
    TRACE_LINE("MouseIoGetWheelFilter", TRACE_LEVEL_MODULE, "MouseIoGetWheelFilter - SnapStopFlags:0x%X (Status:0x%X).\n",
               (unsigned)ulFlags, (unsigned)status);
    if (status == VD_SUCCESS) {
        status = MouseIoGetParam(ulDeviceNumber, FN_SNAPSTOP_DELAY, &ulDelay);
        TRACE_LINE("MouseIoGetWheelFilter", TRACE_LEVEL_MODULE,
                   "MouseIoGetWheelFilter - SnapStopDelay:%d (Status:0x%X).\n", (int)ulDelay, (unsigned)status);
        if (status == VD_SUCCESS) {
            status = MouseIoGetParam(ulDeviceNumber, FN_SNAPSTOP_THRESHOLD, &ulThreshold);
            TRACE_LINE("MouseIoGetWheelFilter", TRACE_LEVEL_MODULE,
                       "MouseIoGetWheelFilter - SnapStopThreshold:%d (Status:0x%X).\n", (int)ulThreshold,
                       (unsigned)status);
        }
        if (status == VD_SUCCESS) {
            // A device that merely signals holds the defaults 250 and 100 in the driver. They are
            // not shown to the client, because writing them back through MouseIoSetWheelFilter
            // would switch snap stop on.
            if (ulFlags & SNAP_STOP_ON) {
                pRecord->SnapStopThreshold = ulThreshold;
                pRecord->SnapStopDelay = ulDelay;
            }
            if (SignalsSnapStop(pDevice)) {
                PX_ASSERT(PXA_WHEEL_FILTER_FLAGS, ulFlags & SNAP_STOP_SIGNAL_EVENT);
                PX_ASSERT(PXA_WHEEL_FILTER_THRESHOLD, ulThreshold == 100);
                PX_ASSERT(PXA_WHEEL_FILTER_DELAY, ulDelay == 250);
            }
        }
    }
    if (status == VD_SUCCESS) {
        status = MouseIoGetParam(ulDeviceNumber, FN_SCROLL_DROP_RATE, &ulValue);
        if (status == VD_SUCCESS)
            pRecord->ScrollDropRate = ulValue;
        TRACE_LINE("MouseIoGetWheelFilter", TRACE_LEVEL_MODULE,
                   "MouseIoGetWheelFilter - ScrollDropRate:%d (Status:0x%X).\n", (int)ulValue, (unsigned)status);
    }
    if (status == VD_SUCCESS) {
        // Cleared so that, if the next query fails without writing a value, the trace does not
        // show the drop rate as the threshold.
        ulValue = 0;
        status = MouseIoGetParam(ulDeviceNumber, FN_SCROLL_DROP_THRESHOLD, &ulValue);
        if (status == VD_SUCCESS)
            pRecord->DropThreshold = ulValue;
        TRACE_LINE("MouseIoGetWheelFilter", TRACE_LEVEL_MODULE,
                   "MouseIoGetWheelFilter - DropThreshold:%d (Status:0x%X).\n", (int)ulValue, (unsigned)status);
    }
    // The size is reported only when every query succeeded; after a late failure the record may
    // already hold some new values, so clients must go by the status.
    if (status == VD_SUCCESS)
        *pReturnedSize = sizeof(tVdWheelFilterRecord);

    TRACE_LINE("MouseIoGetWheelFilter", TRACE_LEVEL_MODULE, "MouseIoGetWheelFilter - Exit %08X.\n", (unsigned)status);
    return status;
}
