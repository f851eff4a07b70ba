/*
 * PointixButtonFeatures: brings a mouse in line with the buttons its button event now
 * listens to. A smart-scroll or resolution-change button that a client wants as a plain
 * button has its hardware function switched off (and on again when nobody listens), and
 * buttons beyond what the receiver reports get a registration of the module's own that
 * forwards them.
 */
#include <windows.h>

#include <Trace.h>

#include "MouseIo.h"
#include "MouseIoRequests.h"
#include "Pointix.h"
#include "PointixDiscovery.h"
#include "PointixEvents.h"
#include "PointixAssert.h"
#include "PointixSharedFields.h"

/* Model values read for the device. */
#define MODEL_VALUE_SMART_SCROLL_BUTTON 32
#define MODEL_VALUE_RES_CHANGE_BUTTON 37
#define MODEL_VALUE_PARENT_BUTTONS 30
#define DEFAULT_PARENT_BUTTONS 9
#define RES_CHANGE_BUTTON_MASK 0x0FFFFFFFu
#define PRESCALER_ONE 0x1000u

/* Switches the hardware function of a special button on (1: nobody listens to it) or
 * off (0) through the host's device control. */
static VDSTATUS SetSpecialButton(tDevice *pDevice, ULONG ulRequestCode, BOOL bListened)
{
    tVdValueRecord Record;
    Record.ulSize = sizeof(Record);
    Record.ulValue = bListened ? 0 : 1;
    return PointixHostDeviceControl(pDevice->DUID, ulRequestCode, &Record);
}

/* Buttons the receiver reports itself; 0 when no limit is known. */
static ULONG ParentButtonMask(ULONG ulParentButtons)
{
    if (ulParentButtons == 0 || ulParentButtons == 0xFFFFFFFFu)
        return 0;
    return ulParentButtons <= 15 ? (1u << ulParentButtons) - 1u : 0xFFFEu;
}

static VDSTATUS UpdateExtraButtons(tDevice *pDevice, tHardwareEvent *pHWEvent, ULONG ulButtons)
{
    VDSTATUS status = VD_SUCCESS;
    tPointixDeviceInfo *pDevInfo = PXDEVINFO(pDevice);

    ULONG ulParent = ParentButtonMask(PointixModelValue(pDevice, MODEL_VALUE_PARENT_BUTTONS, DEFAULT_PARENT_BUTTONS));
    if (ulParent == 0)
        return status;
    TRACE_LINE("PointixSpecialButtonFeatures", TRACE_LEVEL_MODULE,
               "PointixSpecialButtonFeatures - Buttons:0x%08X Parent:0x%08X.\n", (unsigned)ulButtons,
               (unsigned)ulParent);

    BOOL bBeyond = (ulButtons & ~ulParent) != 0;
    if (bBeyond && pDevInfo->hExtraButtonsEvent == VD_INVALID_HANDLE_VALUE) {
        if (g_pDevMgrApi == NULL || g_pDevMgrApi->DevMgrRegisterEvent == NULL)
            return VD_INTERNAL_ERROR;
        tEventRegistration Registration;
        ZeroMemory(&Registration, sizeof(Registration));
        Registration.DUID = pDevice->DUID;
        Registration.EventType = VD_EVENT_MOUSE_EXTRA_BUTTONS;
        Registration.ulRegFlags = VD_REG_FLAGS_EXTRA_BUTTONS;
        Registration.pContext = (ULONG_PTR)pHWEvent->hEvent;
        Registration.ulRegMode = VD_REG_MODE_CALLBACK;
        Registration.pfnCallback = PointixExtraButtonsCallback;
        ULONG_PTR Out = 0;
        status = g_pDevMgrApi->DevMgrRegisterEvent(pDevice, &Registration, &Out, 0, 0);
        PX_ASSERT(PXA_BUTTONS_STATUS, VD_SUCCESS == status);
        if (status == VD_SUCCESS)
            pDevInfo->hExtraButtonsEvent = Registration.hRegistration;
    } else if (!bBeyond && pDevInfo->hExtraButtonsEvent != VD_INVALID_HANDLE_VALUE) {
        if (g_pDevMgrApi == NULL || g_pDevMgrApi->DevMgrUnregisterEvent == NULL) {
            status = VD_INTERNAL_ERROR;
        } else {
            ULONG_PTR Out = 0;
            status = g_pDevMgrApi->DevMgrUnregisterEvent(pDevice, &pDevInfo->hExtraButtonsEvent, &Out, 0, 0);
            PX_ASSERT(PXA_BUTTONS_STATUS, VD_SUCCESS == status);
        }
        /* A failed unregistration forgets the handle all the same. */
        pDevInfo->hExtraButtonsEvent = VD_INVALID_HANDLE_VALUE;
    }
    return status;
}

VDSTATUS PointixSpecialButtonFeatures(tDevice *pDevice, tHardwareEvent *pHWEvent)
{
    VDSTATUS status = VD_SUCCESS;

    if (pDevice == NULL || pHWEvent == NULL || PXEVTINFO(pHWEvent) == NULL || PXDEVINFO(pDevice) == NULL)
        return VD_INTERNAL_ERROR;
    PX_ASSERT(PXA_BUTTONS_MOUSE_TYPE, pDevice->DeviceType == VD_DEVICETYPE_MOUSE);

    const ULONG ulButtons = PXEVTINFO(pHWEvent)->ulNotifMask;
    const ULONG ulDeviceNumber = PxRead(&PXDEVINFO(pDevice)->ulDeviceNumber);

    /* Smart-scroll button. */
    ULONG ulSmartScroll = PointixModelValue(pDevice, MODEL_VALUE_SMART_SCROLL_BUTTON, 0);
    if (ulSmartScroll != 0) {
        TRACE_LINE("PointixSpecialButtonFeatures", TRACE_LEVEL_MODULE, "PointixSpecialButtonFeatures - Btn:%08X.\n",
                   (unsigned)ulButtons);
        TRACE_LINE("PointixSpecialButtonFeatures", TRACE_LEVEL_MODULE, "PointixSpecialButtonFeatures - SMS:%08X.\n",
                   (unsigned)ulSmartScroll);
        status = SetSpecialButton(pDevice, VD_SET_MOUSE_SMART_SCROLL, (ulButtons & ulSmartScroll) != 0);
        PX_ASSERT(PXA_BUTTONS_STATUS, VD_SUCCESS == status);
    }

    /* Resolution-change button; the prescaler follows it even when the setting failed,
     * and the first failure is the one answered. */
    ULONG ulResChange = PointixModelValue(pDevice, MODEL_VALUE_RES_CHANGE_BUTTON, 0) & RES_CHANGE_BUTTON_MASK;
    if (status == VD_SUCCESS && ulResChange != 0) {
        TRACE_LINE("PointixSpecialButtonFeatures", TRACE_LEVEL_MODULE, "PointixSpecialButtonFeatures - Btn:%08X.\n",
                   (unsigned)ulButtons);
        TRACE_LINE("PointixSpecialButtonFeatures", TRACE_LEVEL_MODULE, "PointixSpecialButtonFeatures - RCB:%08X.\n",
                   (unsigned)ulResChange);
        BOOL bListened = (ulButtons & ulResChange) != 0;
        status = SetSpecialButton(pDevice, VD_SET_MOUSE_RES_CHANGE_BTN, bListened);
        PX_ASSERT(PXA_BUTTONS_STATUS, VD_SUCCESS == status);

        VDSTATUS prescalerStatus = VD_SUCCESS;
        if (!bListened) {
            /* The hardware handles the button: its resolution steps start from 1.0. */
            prescalerStatus = MouseIoSetParam(ulDeviceNumber, FN_SET_PRESCALER, PRESCALER_ONE);
        } else if (PxRead(&pDevice->dwSettingsFlags) & VD_SETTINGS_LAST_PRESCALER_VALID) {
            prescalerStatus = MouseIoSetParam(ulDeviceNumber, FN_SET_PRESCALER, PxRead(&pDevice->ulLastPrescaler));
        }
        PX_ASSERT(PXA_BUTTONS_STATUS, VD_SUCCESS == prescalerStatus);
        if (status == VD_SUCCESS)
            status = prescalerStatus;
    }

    /* Buttons beyond the receiver's range, for a mouse reached through a receiver. */
    if (status == VD_SUCCESS && pDevice->BusType != VD_PS2 && pDevice->ReceiverDUID != VD_INVALID_HANDLE_VALUE)
        status = UpdateExtraButtons(pDevice, pHWEvent, ulButtons);

    return status;
}
