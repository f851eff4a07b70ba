/*
 * MouseIo: the channel to the kernel mouse driver's control device "\\.\VMOUKE".
 * Every request is one synchronous buffered device-control request on one record
 * (include/MouseIoctl.h) that is both input and output.
 */
#ifndef TESKPX_POINTIX_MOUSEIO_H
#define TESKPX_POINTIX_MOUSEIO_H

#include <windows.h>

#include <MouseIoctl.h>
#include <TeskpxLinkage.h>
#include <TeskpxShared.h>

/* The module's globals the channel works on. */
#if __has_include("Pointix.h")
#include "Pointix.h"
#else
extern tPointixMain *g_pPXMain;
extern tGlobal *g_pGbl;
extern tDevMgrMain *g_pMain;
extern HANDLE g_hHeap;
#endif

TESKPX_BEGIN_C

/* The driver's control device. */
#define MOUSEIO_DRIVER_PATH "\\\\.\\VMOUKE"
/* How long MouseIoCloseDriver waits for the notification thread before terminating it. */
#define MOUSEIO_NOTIFY_THREAD_STOP_MS 5000u

/* TRUE when the channel is open on return; opens it (handle, the two events, the
   notification thread, VIOCTL_WMDENABLEMSG) when it is closed. */
BOOL MouseIoOpenDriver(void);
/* Stops the notification thread (5 s, then terminated), releases the events and the
   device-interface notification, and closes the channel. Harmless when closed. */
void MouseIoCloseDriver(void);
/* The same, keeping the device-interface notification when bReleaseDevNode is FALSE
   (the driver's control device goes away: its return must still be noticed). The next
   open binds the events' driver notifications to the new channel. */
void MouseIoCloseChannel(BOOL bReleaseDevNode);
/* Number of requests so far that failed because the driver's control device is gone. */
ULONG MouseIoDeadReplyCount(void);
/* Sends request number ulIoctl with the record as input and output buffer of ulSize
   bytes, opening the channel first when needed. A request that finds the handle dead
   (the control device went away behind it) reopens the channel and is sent once more.
   TRUE when the driver completed the request; the record's lStatus says whether it
   succeeded. */
BOOL MouseIoDeviceControl(ULONG ulIoctl, PVOID pRecord, ULONG ulSize);

/* Parameter get (584): VD_SUCCESS with *pulValue set, the mapped lStatus (value left
   as it was), or VD_IOCONTROL_ERROR when the request did not reach the driver. */
VDSTATUS MouseIoGetParam(ULONG ulDeviceNumber, ULONG ulFunction, PULONG pulValue);
/* Parameter set (585), traced whatever its outcome. */
VDSTATUS MouseIoSetParam(ULONG ulDeviceNumber, ULONG ulFunction, ULONG ulValue);
/* Global setting (271): selector and value. */
VDSTATUS MouseIoSetGlobalParam(ULONG ulSelector, ULONG ulValue);

/* The control code of request number ulIoctl. */
DWORD MouseIoControlCode(ULONG ulIoctl);

/* Maps a driver status onto a status code (shared by every request family). */
VDSTATUS PointixStatusCodeToDllApiStatus(LONG lStatus);

/* The notification thread's body; MouseIoOpenDriver starts it. */
DWORD WINAPI PointixNotificationThread(LPVOID pParam);

/* After the channel was opened again: binds every event's driver notification to the
   new channel (withdraws the old notification, enables one on the event's slot). */
void PointixRestoreNotifications(void);

TESKPX_END_C

#endif /* TESKPX_POINTIX_MOUSEIO_H */
