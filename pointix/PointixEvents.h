/*
 * Event registration: the translation of a hardware event's software events into one
 * driver notification (type, button mask, message slot), its withdrawal, and the
 * special button features that follow the listeners of a mouse's button event.
 */
#ifndef TESKPX_POINTIX_POINTIXEVENTS_H
#define TESKPX_POINTIX_POINTIXEVENTS_H

#include <windows.h>

#include <MouseIoctl.h>
#include <TeskpxLinkage.h>
#include <TeskpxShared.h>
#include <Trace.h>

#include "Pointix.h"

/* Notification types are the driver's DEMT_* (MouseIoctl.h) and PX_NOTIF_TYPE_VIA_RECEIVER
 * and PX_NOTIF_TYPE_PENDING (DeviceRecords.h). */

/* Message slots (PointixMain.h): slot i delivers as POINTIX_SLOT_MESSAGE_BASE + i. */
#define POINTIX_SLOT_FREE VD_INVALID_HANDLE_VALUE

/* Exports (also declared in Pointix.h): work out the event's notification from its
 * software events and enable it in the driver; withdraw it and free its slot. */
POINTIX_API VDSTATUS PointixRegisterEvent(tDevice *pDevice, tHardwareEvent *pHWEvent, ULONG_PTR pIgnored);
POINTIX_API VDSTATUS PointixUnregisterEvent(tDevice *pDevice, tHardwareEvent *pHWEvent, ULONG_PTR pIgnored);

TESKPX_BEGIN_C

/* For an event whose device record was made anew: unregister (the driver answers
 * VD_INVALID_HANDLE for the old handle) and register again. */
VDSTATUS PointixReRegisterEvent(tDevice *pDevice, tHardwareEvent *pHWEvent);

/* Enables (claims a slot, sends the enable request) or disables (sends the disable
 * request for hNotif) the event's driver notification. */
VDSTATUS PointixSetNotification(tDevice *pDevice, tHardwareEvent *pHWEvent, BOOL bEnable);

/* Clears the event's new hNotif from every other record of this module, so that a
 * handle the driver hands out again lives in one record only. */
void PointixCheckNotifHandle(tHardwareEvent *pHWEvent);

/* Brings smart-scroll, resolution-change button and extra-button forwarding of a
 * mouse into line with the buttons its button event now listens to. */
VDSTATUS PointixSpecialButtonFeatures(tDevice *pDevice, tHardwareEvent *pHWEvent);

/* The slot that holds hEvent, or -1. Readers may call it without hEventSlotMutex. */
int PointixFindEventSlot(ULONGLONG hEvent);
/* Frees slot ulSlot when it still holds hEvent (the caller holds hEventSlotMutex). */
void PointixFreeEventSlot(ULONG ulSlot, ULONGLONG hEvent);

TESKPX_END_C

#endif /* TESKPX_POINTIX_POINTIXEVENTS_H */
