/*
 * MouseEnum: what the driver says about one device number: the count of device
 * numbers, the device and plugged models, the unique id, the interface path and the
 * connection. Each query is one driver request on the caller's thread.
 */
#ifndef TESKPX_POINTIX_MOUSEENUM_H
#define TESKPX_POINTIX_MOUSEENUM_H

#include <windows.h>

#include <TeskpxLinkage.h>

TESKPX_BEGIN_C

/* The caller's buffer of MouseEnumGetDevicePath holds at least this many bytes. */
#define MOUSEENUM_PATH_BUFFER_SIZE 261

/* Answer of MouseEnumGetDeviceConnection. VID, PID and pNode are filled only for USB. */
typedef struct _tMouseEnumConnection {
    ULONG ulReserved;  /* not touched by the query */
    ULONG BusType;     /* VD_BUS_UNKNOWN, VD_PS2 or VD_USB */
    USHORT VID;
    USHORT PID;
    ULONG pNode;       /* (high half << 16) | low half of the driver's node value */
} tMouseEnumConnection;
static_assert(sizeof(tMouseEnumConnection) == 16, "tMouseEnumConnection layout");
static_assert(offsetof(tMouseEnumConnection, BusType) == 4, "tMouseEnumConnection layout");
static_assert(offsetof(tMouseEnumConnection, VID) == 8, "tMouseEnumConnection layout");
static_assert(offsetof(tMouseEnumConnection, PID) == 10, "tMouseEnumConnection layout");
static_assert(offsetof(tMouseEnumConnection, pNode) == 12, "tMouseEnumConnection layout");

/* Every query answers TRUE when the request completed with lStatus 0; on FALSE the
   caller's output is left as it was (the connection's BusType excepted, see there). */
BOOL MouseEnumGetDeviceCount(PULONGLONG pullCount);
BOOL MouseEnumGetDeviceModel(ULONG ulDeviceNumber, PULONG pulModel);
BOOL MouseEnumGetPluggedModel(ULONG ulDeviceNumber, PULONG pulModel);
BOOL GetMouseUniqueId(ULONG ulDeviceNumber, PULONG pulUniqueId);
/* The path as a narrow zero-terminated string (the low byte of each UTF-16 unit). */
BOOL MouseEnumGetDevicePath(ULONG ulDeviceNumber, LPSTR pszPath);
/* An unknown connection kind sets BusType to VD_BUS_UNKNOWN and answers FALSE. */
BOOL MouseEnumGetDeviceConnection(ULONG ulDeviceNumber, tMouseEnumConnection *pConnection);

/* Requests the driver knows and the module holds but does not issue: request 554 with
   a value for a device, and parameter function 25. */
BOOL MouseEnumSetDeviceValue(ULONG ulDeviceNumber, ULONG ulValue);
BOOL MouseEnumSetDeviceOption(ULONG ulDeviceNumber, ULONG ulValue);

TESKPX_END_C

#endif /* TESKPX_POINTIX_MOUSEENUM_H */
