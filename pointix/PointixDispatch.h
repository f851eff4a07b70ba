/*
 * Event dispatch: turns a driver message into event data posted on its hardware event,
 * and the module's own handling of receiver status values.
 */
#ifndef TESKPX_POINTIX_POINTIXDISPATCH_H
#define TESKPX_POINTIX_POINTIXDISPATCH_H

#include <windows.h>

#include <DeviceRecords.h>
#include <DevMgrApi.h>
#include <MouseIoctl.h>
#include <TeskpxLinkage.h>
#include <TeskpxShared.h>

#include "PointixAssert.h"

TESKPX_BEGIN_C

/* Dispatches one message for one hardware event whose remove lock the caller holds.
 * Called by the notification thread and by the hidden window's procedure. */
void PointixDispatchEvent(tHardwareEvent *pHWEvent, tDriverMsg *pMsg);

/* Dispatches a driver message of an event slot (pMsg->uMsg is POINTIX_SLOT_MESSAGE_BASE +
 * slot): looks up the slot's hardware event, pins it for the dispatch and lets it go.
 * A slot freed meanwhile drops the message, asserted as idFreedSlot; idOwner, unless
 * PXA_COUNT, asserts that the event is this module's. */
void PointixDispatchSlotMessage(tDriverMsg *pMsg, tPointixAssertId idFreedSlot, tPointixAssertId idOwner);

/* Handles the cordless status bits of pMsg->lParam for a device locked by the caller
 * (id 26); clears each bit it handles. */
void PointixDispatchCordlessEvent(tDevice *pDevice, tHardwareEvent *pHWEvent, tDriverMsg *pMsg);

/* The module's callback on each receiver's status event; pContext is the receiver's
 * device number. Always TRUE; fits PFN_EVENT_CALLBACK. */
ULONG PointixReceiverStatusChangeCallback(ULONG_PTR pContext, tPostedEvent *pPostedEvent);

TESKPX_END_C

#endif /* TESKPX_POINTIX_POINTIXDISPATCH_H */
