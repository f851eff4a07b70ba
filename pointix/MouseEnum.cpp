/*
 * MouseEnum: the driver's enumeration queries.
 */
#include <windows.h>

#include <TeskpxShared.h>
#include <Trace.h>

#include "MouseEnum.h"
#include "MouseIo.h"
#include "PointixAssert.h"

// Asks the driver for the number of mouse devices and for the model, path and connection of one
// device, and sets single values. Most calls fill a zeroed record, pass it through
// MouseIoDeviceControl and read the reply from that same record; they succeed only when both the
// call and the record's lStatus do. The unique id and the device option go through MouseIoGetParam
// and MouseIoSetParam instead. The count and value queries write to the caller only on success,
// and accept NULL from a caller that wants just the result.
BOOL MouseEnumGetDeviceCount(PULONGLONG pullCount)
{
    tMouseIoDeviceCount Param;
    ZeroMemory(&Param, sizeof(Param));
    if (!MouseIoDeviceControl(VIOCTL_GETDEVICECOUNT, &Param, sizeof(Param)) || Param.lStatus != VSTATUS_SUCCESS)
        return FALSE;
    if (pullCount != NULL)
        *pullCount = Param.ullDeviceCount;
    return TRUE;
}

/* The 12-byte queries of one value of one device. */
static BOOL MouseEnumGetDeviceValue(ULONG ulIoctl, ULONG ulDeviceNumber, PULONG pulValue)
{
    tMouseIoDeviceValue Param;
    ZeroMemory(&Param, sizeof(Param));
    Param.ulDeviceNumber = ulDeviceNumber;
    // The || matters: lStatus was zeroed above and means something only after the control call has
    // gone through.
    if (!MouseIoDeviceControl(ulIoctl, &Param, sizeof(Param)) || Param.lStatus != VSTATUS_SUCCESS)
        return FALSE;
    if (pulValue != NULL)
        *pulValue = Param.ulValue;
    return TRUE;
}

BOOL MouseEnumGetDeviceModel(ULONG ulDeviceNumber, PULONG pulModel)
{
    return MouseEnumGetDeviceValue(VIOCTL_GETDEVICEMODEL, ulDeviceNumber, pulModel);
}

BOOL MouseEnumGetPluggedModel(ULONG ulDeviceNumber, PULONG pulModel)
{
    return MouseEnumGetDeviceValue(VIOCTL_GETPLUGGEDMODEL, ulDeviceNumber, pulModel);
}

BOOL GetMouseUniqueId(ULONG ulDeviceNumber, PULONG pulUniqueId)
{
    return MouseIoGetParam(ulDeviceNumber, FN_UNIQUE_ID, pulUniqueId) == VD_SUCCESS ? TRUE : FALSE;
}

// pszPath must have room for VDEVICE_PATH_UNITS + 1 bytes, as no length is passed in.
BOOL MouseEnumGetDevicePath(ULONG ulDeviceNumber, LPSTR pszPath)
{
    tMouseIoDevicePath *pParam = NULL;
    ULONG i;

    TRACE_LINE("MouseEnumGetDevicePath", TRACE_LEVEL_MODULE, "MouseEnumGetDevicePath - Entry.\n");
    // Without a buffer or heap, pParam stays NULL and the function falls through to the failure
    // return at the end.
    if (pszPath != NULL && g_hHeap != NULL)
        pParam = (tMouseIoDevicePath *)HeapAlloc(g_hHeap, HEAP_ZERO_MEMORY, sizeof(tMouseIoDevicePath));
    if (pParam != NULL) {
        pParam->ulDeviceNumber = ulDeviceNumber;
        if (MouseIoDeviceControl(VIOCTL_GETDEVICEPATH, pParam, sizeof(*pParam)) &&
            pParam->lStatus == VSTATUS_SUCCESS) {
            /* One byte per unit, up to and including the first zero unit; a full
               record has no zero unit and gets the terminator as its 261st byte. */
            for (i = 0; i < VDEVICE_PATH_UNITS; i++) {
                // Keeps the low byte of each 16-bit unit, so 0x0041 becomes 'A'; the upper byte is
                // lost.
                pszPath[i] = (CHAR)(pParam->wszPath[i] & 0xFF);
                if (pParam->wszPath[i] == 0)
                    break;
            }
            // True only when the loop ran to its end without meeting a zero unit.
            if (i == VDEVICE_PATH_UNITS)
                pszPath[VDEVICE_PATH_UNITS] = '\0';
            // The record is freed on this path and on the failed one below; the trace that follows
            // prints the caller's copy, not the freed record.
            HeapFree(g_hHeap, 0, pParam);
            TRACE_LINE("MouseEnumGetDevicePath", TRACE_LEVEL_MODULE, "MouseEnumGetDevicePath - Path:'%s'.\n",
                       pszPath);
            return TRUE;
        }
        HeapFree(g_hHeap, 0, pParam);
    }
    TRACE_LINE("MouseEnumGetDevicePath", TRACE_LEVEL_MODULE, "MouseEnumGetDevicePath - IOCTL Failed.\n");
    return FALSE;
}

BOOL MouseEnumGetDeviceConnection(ULONG ulDeviceNumber, tMouseEnumConnection *pConnection)
{
    tMouseIoConnection Param;

    // The result structure is required here, unlike the optional pointers of the value queries.
    if (pConnection == NULL)
        return FALSE;
    ZeroMemory(&Param, sizeof(Param));
    Param.ulDeviceNumber = ulDeviceNumber;
    if (!MouseIoDeviceControl(VIOCTL_GETCONNECTION, &Param, sizeof(Param)) || Param.lStatus != VSTATUS_SUCCESS)
        return FALSE;

    switch (Param.usConnection) {
    case VCONNECTION_PS2:
        // Only BusType is set for PS/2; pNode, VID and PID keep whatever the caller had in them.
        pConnection->BusType = VD_PS2;
        TRACE_LINE("MouseEnumGetDeviceConnection", TRACE_LEVEL_MODULE, "MouseEnumGetDeviceConnection - %d : PS2.\n",
                   (int)ulDeviceNumber);
        return TRUE;
    case VCONNECTION_USB:
        pConnection->BusType = VD_USB;
        // The two halves form one 32-bit number: high 0x0012 and low 0x3456 give 0x00123456.
        // Widening before the shift keeps a high half of 0x8000 or more out of the sign bit of an
        // int.
        pConnection->pNode = ((ULONG)Param.usNodeHigh << 16) | (ULONG)Param.usNodeLow;
        pConnection->VID = Param.usVendorId;
        pConnection->PID = Param.usProductId;
        TRACE_LINE("MouseEnumGetDeviceConnection", TRACE_LEVEL_MODULE,
                   "MouseEnumGetDeviceConnection - %d : USB - VID=0x%04X - PID=0x%04X - pNode=0x%08X.\n",
                   (int)ulDeviceNumber, (unsigned)pConnection->VID, (unsigned)pConnection->PID,
                   (unsigned)pConnection->pNode);
        return TRUE;
    default:
        PX_ASSERT(PXA_ENUM_CONNECTION_KIND, FALSE);
        // The caller gets FALSE, but BusType is still overwritten, so no older bus type lingers in
        // the structure.
        pConnection->BusType = VD_BUS_UNKNOWN;
        return FALSE;
    }
}

BOOL MouseEnumSetDeviceValue(ULONG ulDeviceNumber, ULONG ulValue)
{
    tMouseIoDeviceValue Param;
    ZeroMemory(&Param, sizeof(Param));
    Param.ulDeviceNumber = ulDeviceNumber;
    Param.ulValue = ulValue;
    // && runs the control call first, so lStatus is read from the reply.
    return MouseIoDeviceControl(VIOCTL_SETDEVICEVALUE, &Param, sizeof(Param)) && Param.lStatus == VSTATUS_SUCCESS;
}

BOOL MouseEnumSetDeviceOption(ULONG ulDeviceNumber, ULONG ulValue)
{
    // Goes by function number, so success is VD_SUCCESS here, not VSTATUS_SUCCESS.
    return MouseIoSetParam(ulDeviceNumber, FN_DEVICE_OPTION, ulValue) == VD_SUCCESS ? TRUE : FALSE;
}
