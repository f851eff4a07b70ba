/*
 * PointixRegisterEvent: turns the software events a client set attached to one
 * hardware event into one driver notification (type, button mask and message slot),
 * and withdraws it again. The message slots are changed only under hEventSlotMutex,
 * which is never held while another lock is taken: the hardware-event list mutex (held
 * by the host while it calls in) always comes first.
 */
#include <windows.h>

#include <SynchUtil.h>
#include <Trace.h>

#include "MouseIo.h"
#include "Pointix.h"
#include "PointixEvents.h"
#include "PointixAssert.h"
#include "PointixSharedFields.h"

// Both masks are 16 bits wide. In the button mask, bit n-1 stands for button n, so the full value
// covers buttons 1 to 16.
#define STATUS_MASK_ALL 0xFFFFu
#define BUTTON_MASK_ALL 0xFFFFu
// Plain movement and wheel registrations share the type DEMT_MOVEMENT; this bit in the mask is
// what tells them apart.
#define WHEEL_MASK_BIT 0x1u

/* ---- Message slots ------------------------------------------------------------------ */

/* Slots are written with interlocked operations: the readers on the notification and
 * window threads look at single entries without the mutex, and a slot claimed or freed
 * by compare-and-swap stays consistent even when the region could not be entered. */
static LONG64 volatile *SlotEntry(ULONG i)
{
    // The interlocked functions take a LONG64 pointer, so the cast is made here once for claiming
    // and freeing. The index isn't checked; callers must keep it below POINTIX_EVENT_SLOT_COUNT.
    return (LONG64 volatile *)&g_pPXMain->hEventSlot[i];
}

/* Claims the lowest free slot for hEvent; -1 when all are taken. */
static int ClaimEventSlot(ULONGLONG hEvent)
{
    for (ULONG i = 0; i < POINTIX_EVENT_SLOT_COUNT; i++) {
        // This plain read only skips slots that are visibly taken. The compare-and-swap below
        // decides who owns the slot.
        if (PxRead(&g_pPXMain->hEventSlot[i]) != POINTIX_SLOT_FREE)
            continue;
        // The call returns the previous content, so the claim succeeded only if that was the free
        // mark. If another thread took the slot after the read above, the content differs and the
        // walk goes on to the next one. With slots 0 and 1 taken, the result is 2.
        if (InterlockedCompareExchange64(SlotEntry(i), (LONG64)hEvent, (LONG64)POINTIX_SLOT_FREE) ==
            (LONG64)POINTIX_SLOT_FREE)
            return (int)i;
    }
    return -1;
}

/* Frees slot i if it still holds hEvent. */
static void FreeEventSlot(ULONG i, ULONGLONG hEvent)
{
    // Comparing with hEvent makes a late or repeated free harmless: a slot that is already free,
    // or has been claimed for another event since, keeps its content.
    InterlockedCompareExchange64(SlotEntry(i), (LONG64)POINTIX_SLOT_FREE, (LONG64)hEvent);
}

// Entry point for other sources, which may hold a slot number of any value; one out of range is
// ignored. The slot is emptied only if it still holds hEvent.
void PointixFreeEventSlot(ULONG ulSlot, ULONGLONG hEvent)
{
    if (ulSlot < POINTIX_EVENT_SLOT_COUNT)
        FreeEventSlot(ulSlot, hEvent);
}

int PointixFindEventSlot(ULONGLONG hEvent)
{
    // The free mark is refused as a search value, because it would otherwise "find" the first
    // unused slot.
    if (g_pPXMain == NULL || hEvent == POINTIX_SLOT_FREE)
        return -1;
    // Reads single entries without taking the mutex, so a result can be outdated by the time it is
    // used. Callers that free the slot pass the event handle along, and FreeEventSlot compares it
    // again.
    for (ULONG i = 0; i < POINTIX_EVENT_SLOT_COUNT; i++)
        if (PxRead(&g_pPXMain->hEventSlot[i]) == hEvent)
            return (int)i;
    return -1;
}

/* ---- Working out the notification ---------------------------------------------------- */

/* The mask bit of a button registration: bits 24 to 31 of the parameter join the button
 * number as bits 16 to 23, so that any of them makes it a registration for all buttons. */
static ULONG ButtonMaskBit(ULONG ulEventParam)
{
    ULONG n = (ulEventParam & 0xFFFFu) | ((ulEventParam >> 8) & 0xFF0000u);
    // Parameter 3 gives 1 << 2 = 0x4. Parameter 0 and numbers above 16 give 0xFFFF. Parameter
    // 0x01000001 becomes n = 0x10001, which is above 16 and so also selects all buttons.
    return (n >= 1 && n <= 16) ? (1u << (n - 1)) : BUTTON_MASK_ALL;
}

// The first software event fixes the type and later ones must agree with it. One that disagrees
// raises the caller's assertion and leaves the first type in place, because a hardware event has a
// single driver notification.
static void SetNotifType(tPointixHardwareEventInfo *pInfo, ULONG ulType, tPointixAssertId SameType)
{
    if (pInfo->ulNotifType == PX_NOTIF_TYPE_PENDING)
        PxWrite(&pInfo->ulNotifType, ulType);
    else
        PX_ASSERT(SameType, pInfo->ulNotifType == ulType);
}

/* Adds one software event of a mouse to the notification; the status it leaves. */
static VDSTATUS AddMouseEvent(tDevice *pDevice, tHardwareEvent *pHWEvent, const tSoftwareEvent *pSWEvent,
                              tPointixHardwareEventInfo *pInfo)
{
    tPointixDeviceInfo *pDevInfo = PXDEVINFO(pDevice);

    switch (pSWEvent->EventType) {
    case VD_EVENT_READ_COMPLETE:
        // Not offered for a mouse; this becomes a failure of the whole registration unless a later
        // event fails with another status.
        return VD_NOT_IMPLEMENTED;
    case VD_EVENT_MOUSE_BUTTON:
        SetNotifType(pInfo, DEMT_BUTTON_MASK, PXA_REGISTER_TYPE_BUTTON);
        // Bits accumulate over the software events: one client on button 1 and another on button 3
        // give 0x1 | 0x4 = 0x5.
        PxSetBits(&pInfo->ulNotifMask, ButtonMaskBit(pSWEvent->ulEventParam));
        return VD_SUCCESS;
    case VD_EVENT_MOUSE_MOVE:
        // Movement adds no mask bit, so a mask of 0 with this type is a valid result.
        SetNotifType(pInfo, DEMT_MOVEMENT, PXA_REGISTER_TYPE_MOVEMENT);
        return VD_SUCCESS;
    case VD_EVENT_MOUSE_WHEEL:
        SetNotifType(pInfo, DEMT_MOVEMENT, PXA_REGISTER_TYPE_MOVEMENT);
        PxSetBits(&pInfo->ulNotifMask, WHEEL_MASK_BIT);
        return VD_SUCCESS;
    case VD_EVENT_MOUSE_STATUS:
        // A mouse without a receiver gets its own status notification from the driver. One
        // attached to a receiver is marked with a type for which PointixSetNotification sends the
        // driver nothing.
        if (pDevice->ReceiverDUID == VD_INVALID_HANDLE_VALUE) {
            SetNotifType(pInfo, DEMT_CORDLESS_MASK, PXA_REGISTER_TYPE_CORDLESS);
            PxSetBits(&pInfo->ulNotifMask, STATUS_MASK_ALL);
        } else {
            SetNotifType(pInfo, PX_NOTIF_TYPE_VIA_RECEIVER, PXA_REGISTER_TYPE_VIA_RECEIVER);
        }
        // A device remembers one hardware event for status changes. Further software events on the
        // same hardware event find it already set, and a different hardware event doesn't replace
        // it.
        if (pDevInfo->pStatusChange == NULL) {
            TRACE_LINE("PointixRegisterEvent", TRACE_LEVEL_MODULE, "PointixRegisterEvent - Registering Status Event.\n");
            PxWrite(&pDevInfo->pStatusChange, pHWEvent);
        } else {
            PX_ASSERT(PXA_REGISTER_STATUS_EVENT, pDevInfo->pStatusChange == pHWEvent);
        }
        return VD_SUCCESS;
    default:
        PX_ASSERT(PXA_REGISTER_MOUSE_EVENT, FALSE);
        return VD_SUCCESS;
    }
}

static VDSTATUS AddReceiverEvent(tDevice *pDevice, tHardwareEvent *pHWEvent, const tSoftwareEvent *pSWEvent,
                                 tPointixHardwareEventInfo *pInfo)
{
    tPointixDeviceInfo *pDevInfo = PXDEVINFO(pDevice);

    switch (pSWEvent->EventType) {
    case VD_EVENT_READ_COMPLETE:
        return VD_NOT_IMPLEMENTED;
    case VD_EVENT_RECEIVER_STATUS:
        // The first status event sets the type and the receiver's status event together; later
        // ones are only checked against both.
        if (pInfo->ulNotifType == PX_NOTIF_TYPE_PENDING) {
            PxWrite(&pInfo->ulNotifType, DEMT_CORDLESS_MASK);
            PxWrite(&pDevInfo->pStatusChange, pHWEvent);
        } else {
            PX_ASSERT(PXA_REGISTER_TYPE_CORDLESS, pInfo->ulNotifType == DEMT_CORDLESS_MASK);
            PX_ASSERT(PXA_REGISTER_STATUS_EVENT, pDevInfo->pStatusChange == pHWEvent);
        }
        // A plain write is enough, since status is the one kind of event accepted for a receiver
        // and it asks for every bit.
        PxWrite(&pInfo->ulNotifMask, STATUS_MASK_ALL);
        return VD_SUCCESS;
    default:
        PX_ASSERT(PXA_REGISTER_RECEIVER_EVENT, FALSE);
        return VD_SUCCESS;
    }
}

/* Works out type and mask from every software event; the walk always runs to the end
 * and the last failure is the status. */
static VDSTATUS WorkOutNotification(tDevice *pDevice, tHardwareEvent *pHWEvent, tPointixHardwareEventInfo *pEventInfo)
{
    VDSTATUS status = VD_SUCCESS;
    /* Worked out on a copy and published whole at the end: dispatch reads the type and
       the mask meanwhile, and a half-worked-out (pending) type would drop the messages
       of the clients already registered. */
    tPointixHardwareEventInfo Work = *pEventInfo;
    tPointixHardwareEventInfo *pInfo = &Work;

    // Starting from zero makes the mask reflect only the software events attached now. Bits of
    // clients that have left disappear this way.
    PxWrite(&pInfo->ulNotifMask, 0);
    PxWrite(&pInfo->ulNotifType, PX_NOTIF_TYPE_PENDING);
    if (pHWEvent->pSWEventList == NULL) {
        PxWrite(&pEventInfo->ulNotifMask, Work.ulNotifMask);
        PxWrite(&pEventInfo->ulNotifType, Work.ulNotifType);
        return status;
    }

    for (const tSoftwareEvent *pSWEvent = pHWEvent->pSWEventList->pFirst; pSWEvent != NULL;
         pSWEvent = pSWEvent->pNext) {
        VDSTATUS eventStatus = VD_SUCCESS;
        // A sniffing client is refused, but the walk continues so that the other clients' bits
        // still enter the mask.
        if (pSWEvent->ulEventFlags & VD_SWEVENT_FLAG_SNIFF) {
            TRACE_LINE("PointixRegisterEvent", TRACE_LEVEL_MODULE,
                       "PointixRegisterEvent - Sniffing not supported on PS/2 devices!.\n");
            PX_ASSERT(PXA_REGISTER_SNIFFING, FALSE);
            eventStatus = VD_INVALID_EVENT;
        } else {
            switch (pDevice->DeviceType) {
            case VD_DEVICETYPE_MOUSE:
                eventStatus = AddMouseEvent(pDevice, pHWEvent, pSWEvent, pInfo);
                break;
            case VD_DEVICETYPE_RECEIVER:
                eventStatus = AddReceiverEvent(pDevice, pHWEvent, pSWEvent, pInfo);
                break;
            case VD_DEVICETYPE_DISPLAY:
                // A display record delivers no events through this module, so any software event
                // on it makes the registration fail.
                eventStatus = VD_DEVICE_NOT_CAPABLE;
                PX_ASSERT(PXA_REGISTER_DISPLAY_BUS, pDevice->BusType == VD_PS2);
                break;
            default:
                PX_ASSERT(PXA_REGISTER_DEVICE_KIND, FALSE);
                break;
            }
        }
        // A later success doesn't hide an earlier failure. For instance, VD_INVALID_EVENT, then
        // VD_SUCCESS, then VD_NOT_IMPLEMENTED ends as VD_NOT_IMPLEMENTED.
        if (eventStatus != VD_SUCCESS)
            status = eventStatus;
    }
    // Type and mask are published even when the status is a failure; PointixRegisterEvent then
    // leaves the driver's side as it is.
    PxWrite(&pEventInfo->ulNotifMask, Work.ulNotifMask);
    PxWrite(&pEventInfo->ulNotifType, Work.ulNotifType);
    return status;
}

/* ---- Exports ------------------------------------------------------------------------ */

POINTIX_API VDSTATUS PointixRegisterEvent(tDevice *pDevice, tHardwareEvent *pHWEvent, ULONG_PTR pIgnored)
{
    // Called again whenever the set of software events changes: the type and mask are worked out
    // afresh, and the driver is contacted only if there is no notification yet or the mask has
    // changed.
    VDSTATUS status = VD_SUCCESS;
    UNREFERENCED_PARAMETER(pIgnored);

    TRACE_LINE("PointixRegisterEvent", TRACE_LEVEL_MODULE, "PointixRegisterEvent - (%08X) Entry.\n",
               (unsigned)(ULONG_PTR)pHWEvent);
    PX_ASSERT(PXA_REGISTER_PROCESS, g_pGbl != NULL && g_pGbl->ulProcessType != PROCESS_CLIENT);

    /* Without the records there is nothing to work out and nothing to hang state on. */
    if (pDevice == NULL || pHWEvent == NULL || PXDEVINFO(pDevice) == NULL || g_pPXMain == NULL) {
        PX_ASSERT(PXA_REGISTER_RECORDS, FALSE);
        TRACE_LINE("PointixRegisterEvent", TRACE_LEVEL_MODULE, "PointixRegisterEvent - Exit - %X.\n",
                   (unsigned)VD_INTERNAL_ERROR);
        return VD_INTERNAL_ERROR;
    }
    PX_ASSERT(PXA_REGISTER_EVENT_UMD, pHWEvent->EventUMDFlag & (1 << UMD_POINTIX));
    PX_ASSERT(PXA_REGISTER_DEVICE_TYPE, pDevice->DeviceType == VD_DEVICETYPE_MOUSE ||
                                            pDevice->DeviceType == VD_DEVICETYPE_RECEIVER ||
                                            pDevice->DeviceType == VD_DEVICETYPE_DISPLAY);

    tPointixHardwareEventInfo *pInfo = PXEVTINFO(pHWEvent);
    // The module's part of the hardware event is allocated at its first registration.
    // PointixUnregisterEvent leaves it attached, so a later registration of the same event reuses
    // it and its hNotif.
    if (pInfo == NULL) {
        pInfo = (tPointixHardwareEventInfo *)HeapAlloc(g_hHeap, HEAP_ZERO_MEMORY, sizeof(tPointixHardwareEventInfo));
        pHWEvent->pEventUMDinfo[UMD_POINTIX] = pInfo;
        if (pInfo == NULL) {
            PX_ASSERT(PXA_REGISTER_ALLOC, pHWEvent->pEventUMDinfo[UMD_POINTIX] != NULL);
            status = VD_INTERNAL_ERROR;
        } else {
            PxWrite(&pInfo->hNotif, 0);
            PxWrite(&pInfo->ulNotifType, 0);
            PxWrite(&pInfo->ulNotifMask, 0);
        }
    } else {
        PX_ASSERT(PXA_REGISTER_SW_EVENTS, pHWEvent->pSWEventList != NULL && pHWEvent->pSWEventList->ulCount != 0);
    }

    if (status == VD_SUCCESS) {
        // The old mask must be saved here, because WorkOutNotification overwrites it in place.
        ULONG ulOldMask = pInfo->ulNotifMask;
        status = WorkOutNotification(pDevice, pHWEvent, pInfo);

        /* A changed mask is set up again: withdraw the notification, enable it below. */
        if (status == VD_SUCCESS && pInfo->hNotif != 0 && pInfo->ulNotifMask != ulOldMask) {
            TRACE_LINE("PointixRegisterEvent", TRACE_LEVEL_MODULE, "PointixUnregisterEvent - TAG A.\n");
            // Example: the mask grows from 0x1 to 0x5. Unregistering clears hNotif, which lets the
            // enable step below run, and it keeps the new mask because software events are still
            // attached. If the withdrawal reports an error, that error is returned and nothing is
            // enabled.
            status = PointixUnregisterEvent(pDevice, pHWEvent, 0);
        }
        // With a live notification and an unchanged mask this is skipped, so another client on the
        // same button costs no driver call.
        if (status == VD_SUCCESS && pInfo->hNotif == 0)
            status = PointixSetNotification(pDevice, pHWEvent, TRUE);
    }

    TRACE_LINE("PointixRegisterEvent", TRACE_LEVEL_MODULE, "PointixRegisterEvent - Exit - %X.\n", (unsigned)status);
    return status;
}

// Frees the message slot, withdraws the driver notification and detaches the event from the
// device's status change. The module's event data stays allocated. PointixRegisterEvent also calls
// this in the middle of a registration, to replace a notification.
POINTIX_API VDSTATUS PointixUnregisterEvent(tDevice *pDevice, tHardwareEvent *pHWEvent, ULONG_PTR pIgnored)
{
    UNREFERENCED_PARAMETER(pIgnored);

    TRACE_LINE("PointixUnregisterEvent", TRACE_LEVEL_MODULE, "PointixUnregisterEvent - (%08X) Entry .\n",
               (unsigned)(ULONG_PTR)pHWEvent);
    PX_ASSERT(PXA_UNREGISTER_PROCESS, g_pGbl != NULL && g_pGbl->ulProcessType != PROCESS_CLIENT);

    tPointixHardwareEventInfo *pInfo = pHWEvent != NULL ? PXEVTINFO(pHWEvent) : NULL;
    tPointixDeviceInfo *pDevInfo = pDevice != NULL ? PXDEVINFO(pDevice) : NULL;
    if (pHWEvent == NULL || pDevice == NULL || pInfo == NULL || pDevInfo == NULL || g_pPXMain == NULL) {
        PX_ASSERT(PXA_UNREGISTER_RECORDS, FALSE);
        if (TraceSetFunction("PointixUnregisterEvent"))
            TracePrint(TRACE_LEVEL_ERROR,
                       "PointixUnregisterEvent - pDevice:%08X - pHWEvent:%08X - PXEVTINFO:%08X - PXDEVINFO:%08X.\n",
                       (unsigned)(ULONG_PTR)pDevice, (unsigned)(ULONG_PTR)pHWEvent, (unsigned)(ULONG_PTR)pInfo,
                       (unsigned)(ULONG_PTR)pDevInfo);
        TRACE_LINE("PointixUnregisterEvent", TRACE_LEVEL_MODULE, "PointixUnregisterEvent - Exit.\n");
        return VD_INTERNAL_ERROR;
    }

    // Kept for the trace below, since DisableNotification zeroes the field.
    ULONGLONG hOldNotif = pInfo->hNotif;
    // The mask is cleared only when no client is left. During a mask change clients remain, and
    // the freshly worked-out mask must survive for the enable that follows.
    if (pHWEvent->pSWEventList == NULL || pHWEvent->pSWEventList->ulCount == 0)
        PxWrite(&pInfo->ulNotifMask, 0);

    // Failing to enter the region is reported but doesn't stop the withdrawal; the slot is freed
    // by compare-and-swap either way.
    BOOL bRegion = CriticalRegionEnter(g_pPXMain->hEventSlotMutex, NULL);
    PX_ASSERT(PXA_UNREGISTER_SLOT_REGION, bRegion);
    // The slot number isn't stored with the event, so it is searched by handle. No slot is a
    // normal case, for example for a mouse whose status comes through its receiver.
    int iSlot = PointixFindEventSlot(pHWEvent->hEvent);
    if (iSlot >= 0)
        FreeEventSlot((ULONG)iSlot, pHWEvent->hEvent);
    if (bRegion)
        CriticalRegionLeave(g_pPXMain->hEventSlotMutex);

    // Runs after the slot region has been left, in keeping with the rule that no other lock is
    // taken while hEventSlotMutex is held. Its status is the result of the whole call, but the
    // clean-up below happens regardless.
    VDSTATUS status = PointixSetNotification(pDevice, pHWEvent, FALSE);

    // Drops the device's pointer only if it refers to this very event; another event's status
    // registration stays.
    if (pDevInfo->pStatusChange != NULL && pDevInfo->pStatusChange->hEvent == pHWEvent->hEvent) {
        if (hOldNotif != 0)
            TRACE_LINE("PointixUnregisterEvent", TRACE_LEVEL_MODULE,
                       "PointixUnregisterEvent - Unregistering Status Event %08X (DUID %08X - %d).\n",
                       (unsigned)hOldNotif, (unsigned)pDevice->DUID, (int)PxRead(&pDevInfo->ulDeviceNumber));
        PxWrite(&pDevInfo->pStatusChange, (tHardwareEvent *)NULL);
    }

    TRACE_LINE("PointixUnregisterEvent", TRACE_LEVEL_MODULE, "PointixUnregisterEvent - Exit.\n");
    return status;
}

/* ---- Internal operations ------------------------------------------------------------- */

VDSTATUS PointixReRegisterEvent(tDevice *pDevice, tHardwareEvent *pHWEvent)
{
    // Withdraws and registers once more for an event whose notification has to be set up anew. The
    // first status is only checked, and the caller gets the one from the registration.
    VDSTATUS status = PointixUnregisterEvent(pDevice, pHWEvent, 0);
    // The expected case is a driver that no longer knows the old handle. DisableNotification
    // clears hNotif before it converts the driver's status, so the event is ready for a new
    // notification even then.
    PX_ASSERT(PXA_REREGISTER_UNREGISTER, status == VD_INVALID_HANDLE);
    PX_ASSERT(PXA_REREGISTER_NOTIF, pHWEvent != NULL && PXEVTINFO(pHWEvent) != NULL && PXEVTINFO(pHWEvent)->hNotif == 0);

    // With hNotif at 0 the registration asks the driver again although the mask is the same as
    // before.
    status = PointixRegisterEvent(pDevice, pHWEvent, 0);
    PX_ASSERT(PXA_REREGISTER_REGISTER, status == VD_SUCCESS);

    TRACE_LINE("PointixReRegisterEvent", TRACE_LEVEL_MODULE, "PointixReRegisterEvent - Status:0x%08X .\n",
               (unsigned)status);
    return status;
}

/* Enable: claims a slot and asks the driver for a notification bound to its message. */
static VDSTATUS EnableNotification(tDevice *pDevice, tHardwareEvent *pHWEvent, tPointixHardwareEventInfo *pInfo)
{
    VDSTATUS status = VD_SUCCESS;
    tMouseIoEnableNotif Request;
    ZeroMemory(&Request, sizeof(Request));

    // The field is used in both directions: it carries the event the notification thread waits on
    // to the driver, and after success it holds the driver's notification handle.
    Request.hNotif = g_pPXMain->hPointixNotificationEvent;
    Request.ulNotifSize = DEMT_NOTIF_SIZE;
    Request.ulDeviceNumber = PXDEVINFO(pDevice) != NULL ? PxRead(&PXDEVINFO(pDevice)->ulDeviceNumber) : 0xFFFFFFFFu;
    TRACE_LINE("PointixSetNotification", TRACE_LEVEL_MODULE, "PointixSetNotification - Device Idx %d.\n",
               (int)Request.ulDeviceNumber);
    Request.hWnd = g_pPXMain->hMainWnd;

    BOOL bRegion = CriticalRegionEnter(g_pPXMain->hEventSlotMutex, NULL);
    PX_ASSERT(PXA_SETNOTIF_SLOT_REGION, bRegion);
    // The slot is claimed before the request because its number forms the message. The region
    // covers just the claim and is left before the driver is called.
    int iSlot = ClaimEventSlot(pHWEvent->hEvent);
    if (bRegion)
        CriticalRegionLeave(g_pPXMain->hEventSlotMutex);

    /* Without a slot the notification would carry a message that names no event. */
    if (iSlot < 0) {
        BOOL bSlotFound = FALSE;
        PX_ASSERT(PXA_SETNOTIF_SLOT, bSlotFound);
        TRACE_ERROR("PointixSetNotification", "PointixSetNotification - No free message slot.\n");
        return VD_LOW_RESOURCES;
    }
    // Slot 2 yields POINTIX_SLOT_MESSAGE_BASE + 2. The notification thread recognises the message
    // by this range and finds the event through the slot.
    Request.uMsg = POINTIX_SLOT_MESSAGE_BASE + (UINT)iSlot;
    Request.ulNotifType = pInfo->ulNotifType;
    // The extra bits go into the request only. The stored mask stays as worked out, so that the
    // comparison in PointixRegisterEvent doesn't see a change where there is none.
    Request.ulNotifMask = pInfo->ulNotifMask | DEMT_MASK_EXTRA_BITS;

    // Two failures are kept apart: the control call itself failing, and a call that went through
    // but came back with a refusal in lStatus, which is converted for the caller.
    if (!MouseIoDeviceControl(VIOCTL_ENABLENOTIF, &Request, sizeof(Request))) {
        PX_ASSERT(PXA_SETNOTIF_ENABLE_SENT, FALSE);
        status = VD_IOCONTROL_ERROR;
        TRACE_ERROR("PointixSetNotification", "Error! %30s line: %5d\n", PX_SOURCE_POINTIX, __LINE__);
    } else if (Request.lStatus != VSTATUS_SUCCESS) {
        TRACE_ERROR("PointixSetNotification", "Error! %30s line: %5d status: 0x%08x\n", PX_SOURCE_POINTIX, __LINE__,
                    (unsigned)Request.lStatus);
        status = PointixStatusCodeToDllApiStatus(Request.lStatus);
    } else {
        PxWrite(&pInfo->hNotif, (ULONGLONG)(ULONG_PTR)Request.hNotif);
        PxWrite(&pInfo->ulNotifType, Request.ulNotifType);
        if (Request.ulNotifType == DEMT_BUTTON_MASK) {
            // For button notifications the mask field comes back from the request as the button
            // status and is kept with the device.
            PxWrite(&PXDEVINFO(pDevice)->ButtonStatus, (ULONGLONG)Request.ulNotifMask);
            TRACE_LINE("PointixSetNotification", TRACE_LEVEL_MODULE, "PointixSetNotification - Button Status %08X.\n",
                       (unsigned)Request.ulNotifMask);
        }
        // Must follow the storing of hNotif, since the check compares the other events with this
        // event's new handle.
        PointixCheckNotifHandle(pHWEvent);
        status = VD_SUCCESS;
    }

    // Any failure gives the claimed slot back; otherwise it would stay taken with no notification
    // behind it, and repeated failures would use up the slots.
    if (status != VD_SUCCESS) {
        BOOL bFreeRegion = CriticalRegionEnter(g_pPXMain->hEventSlotMutex, NULL);
        FreeEventSlot((ULONG)iSlot, pHWEvent->hEvent);
        if (bFreeRegion)
            CriticalRegionLeave(g_pPXMain->hEventSlotMutex);
    }
    return status;
}

/* Disable: withdraws the event's notification, if it has one. */
static VDSTATUS DisableNotification(tPointixHardwareEventInfo *pInfo)
{
    // Nothing to withdraw counts as success, so unregistering an event twice sends the driver a
    // single request.
    if (pInfo->hNotif == 0)
        return VD_SUCCESS;

    tMouseIoDisableNotif Request;
    ZeroMemory(&Request, sizeof(Request));
    Request.hNotif = (HANDLE)(ULONG_PTR)pInfo->hNotif;
    // If the call fails, hNotif keeps its value and the event still counts as having a
    // notification.
    if (!MouseIoDeviceControl(VIOCTL_DISABLENOTIF, &Request, sizeof(Request))) {
        PX_ASSERT(PXA_SETNOTIF_DISABLE_SENT, FALSE);
        if (TraceSetFunction("PointixSetNotification"))
            TracePrint(TRACE_LEVEL_ERROR, "PointixSetNotification - IoControl Failed. %d.\n", (int)GetLastError());
        return VD_IOCONTROL_ERROR;
    }
    // Cleared as soon as the call has gone through, before lStatus is looked at: a handle the
    // driver rejects is of no further use either.
    PxWrite(&pInfo->hNotif, 0);
    TRACE_LINE("PointixSetNotification", TRACE_LEVEL_MODULE, "PointixSetNotification - IoControl Completed. lStatus = %X.\n",
               (unsigned)Request.lStatus);
    return PointixStatusCodeToDllApiStatus(Request.lStatus);
}

// Common path for enabling and disabling, used by PointixRegisterEvent and PointixUnregisterEvent.
// The event must already have its module data; without it the call ends in VD_INTERNAL_ERROR.
VDSTATUS PointixSetNotification(tDevice *pDevice, tHardwareEvent *pHWEvent, BOOL bEnable)
{
    VDSTATUS status = VD_SUCCESS;

    TRACE_LINE("PointixSetNotification", TRACE_LEVEL_MODULE, "PointixSetNotification( Enable = %d ) - Entry.\n",
               (int)bEnable);
    if (pDevice == NULL || pHWEvent == NULL) {
        TRACE_LINE("PointixSetNotification", TRACE_LEVEL_MODULE, "PointixSetNotification - NULL POINTERS.\n");
        if (pDevice == NULL)
            PX_ASSERT(PXA_SETNOTIF_DEVICE, FALSE);
        if (pHWEvent == NULL)
            PX_ASSERT(PXA_SETNOTIF_EVENT, FALSE);
        return VD_INTERNAL_ERROR;
    }
    tPointixHardwareEventInfo *pInfo = PXEVTINFO(pHWEvent);
    if (pInfo == NULL || g_pPXMain == NULL) {
        TRACE_LINE("PointixSetNotification", TRACE_LEVEL_MODULE, "PointixSetNotification - Invalid Event detected.\n");
        PX_ASSERT(PXA_SETNOTIF_EVENT_INFO, FALSE);
        return VD_INTERNAL_ERROR;
    }

    // Status that arrives through the receiver has no driver notification of its own, so both
    // directions succeed here without a request.
    if (pInfo->ulNotifType != PX_NOTIF_TYPE_VIA_RECEIVER)
        status = bEnable ? EnableNotification(pDevice, pHWEvent, pInfo) : DisableNotification(pInfo);

    // Button events get this extra step after enabling and after disabling alike, provided the
    // driver step succeeded. Its status then replaces the result.
    if (pHWEvent->EventType == VD_EVENT_MOUSE_BUTTON && status == VD_SUCCESS)
        status = PointixSpecialButtonFeatures(pDevice, pHWEvent);

    TRACE_LINE("PointixSetNotification", TRACE_LEVEL_MODULE, "PointixSetNotification - Exit 0x%08X.\n",
               (unsigned)status);
    return status;
}

// Keeps a driver handle unique among this module's hardware events. When the driver hands out a
// value that an older event still records, the older record is out of date.
void PointixCheckNotifHandle(tHardwareEvent *pHWEvent)
{
    if (pHWEvent == NULL || PXEVTINFO(pHWEvent) == NULL || g_pMain == NULL)
        return;
    // EnableNotification calls this after leaving hEventSlotMutex, which preserves the lock order:
    // the list mutex may not be requested while the slot mutex is held.
    if (!CriticalRegionEnter(g_pMain->hHWEventListMutex, NULL)) {
        PX_ASSERT(PXA_CHECKNOTIF_REGION, FALSE);
        return;
    }
    const ULONGLONG hNotif = PXEVTINFO(pHWEvent)->hNotif;
    for (tHardwareEvent *pOther = g_pMain->HWEventList.pFirst; pOther != NULL; pOther = pOther->pNext) {
        tPointixHardwareEventInfo *pOtherInfo = PXEVTINFO(pOther);
        // Skips events of other modules, events without module data and the event itself, which is
        // recognised by its handle.
        if (!(pOther->EventUMDFlag & UMD_POINTIX_BIT) || pOtherInfo == NULL || pOther->hEvent == pHWEvent->hEvent)
            continue;
        // If the new event received 0x40 and an older one still holds 0x40, the older one is set
        // to 0. Its later withdrawal then sends nothing, instead of disabling the new event's
        // notification. A handle of 0 means none and is not compared.
        if (hNotif != 0 && pOtherInfo->hNotif == hNotif)
            PxWrite(&pOtherInfo->hNotif, 0);
    }
    CriticalRegionLeave(g_pMain->hHWEventListMutex);
}
