/*
 * Lookup of the module's own device records by the identity the driver reports,
 * the reset of a new record's module part, the display record of a mouse that has
 * one, and the translation of a driver model number into a model id.
 */
#include <windows.h>

#include <DevMgrApi.h>
#include <ListMgr.h>
#include <SynchMgr.h>
#include <SynchUtil.h>
#include <TeskpxShared.h>
#include <Trace.h>
#include <WndMgr.h>

#include "Pointix.h"
#include "PointixDiscovery.h"
#include "PointixAssert.h"
#include "PointixSharedFields.h"

/* The first record of this module of the given type that pMatch accepts. */
typedef BOOL (*PFN_POINTIX_MATCH)(const tPointixDeviceInfo *pInfo, ULONG ulNumber, ULONG ulModel, ULONG ulUniqueId);

// Shared walk behind PointixFindMouse and PointixFindReceiver. The callers differ in device type,
// match function and the assertion id reported when the list region can't be entered. NULL
// therefore stands for two outcomes, no matching record and no access to the list, and callers
// can't tell them apart.
static tDevice *PointixFindRecord(tPointixAssertId RegionAssert, ULONG ulDeviceType, PFN_POINTIX_MATCH pfnMatch,
                                  ULONG ulNumber, ULONG ulModel, ULONG ulUniqueId)
{
    tDevice *pFound = NULL;
    tDevice *pDevice;
    POS Position = VD_INVALID_POS;

    // The list may be walked only inside hDeviceListMutex. The globals are tested first because
    // the mutex handle itself is read through g_pGbl.
    if (g_pGbl == NULL || g_pMainShare == NULL || !CriticalRegionEnter(g_pGbl->hDeviceListMutex, NULL)) {
        PX_ASSERT(RegionAssert, FALSE);
        return NULL;
    }
    for (pDevice = (tDevice *)ListGetFirst(g_pMainShare, &g_pMainShare->DeviceList, &Position); pDevice != NULL;
         pDevice = (tDevice *)ListGetNext(g_pMainShare, &g_pMainShare->DeviceList, &Position)) {
        const tPointixDeviceInfo *pInfo;
        // Records of other types, or without this module's bit, are passed over before PXDEVINFO
        // is used, so the match function sees only module data that belongs to this module.
        if (pDevice->DeviceType != ulDeviceType || !(pDevice->DeviceUMDFlag & UMD_POINTIX_BIT))
            continue;
        pInfo = PXDEVINFO(pDevice);
        // The first match ends the walk, so with duplicates the record nearest the head of the
        // list wins. A record whose module part is still NULL is skipped.
        if (pInfo != NULL && pfnMatch(pInfo, ulNumber, ulModel, ulUniqueId)) {
            pFound = pDevice;
            break;
        }
    }
    // A match and an exhausted list both arrive here, so the region is left exactly once after a
    // successful entry. No remove lock is taken on the record that is returned.
    CriticalRegionLeave(g_pGbl->hDeviceListMutex);
    return pFound;
}

// The number must be equal, while 0 for the model or the unique id means "don't care". For
// example, number 2 with model 0 and unique id 0 accepts the first mouse numbered 2, whatever its
// model.
static BOOL PointixMouseMatches(const tPointixDeviceInfo *pInfo, ULONG ulNumber, ULONG ulModel, ULONG ulUniqueId)
{
    return PxRead(&pInfo->ulDeviceNumber) == ulNumber && (ulModel == 0 || PxRead(&pInfo->ulDeviceModel) == ulModel) &&
           (ulUniqueId == 0 || PxRead(&pInfo->ulDeviceUniqueId) == ulUniqueId);
}

// Unlike the mouse match, model 0 is no wildcard here: it accepts only a receiver whose recorded
// model is 0.
static BOOL PointixReceiverMatches(const tPointixDeviceInfo *pInfo, ULONG ulNumber, ULONG ulModel, ULONG ulUniqueId)
{
    UNREFERENCED_PARAMETER(ulUniqueId);
    return PxRead(&pInfo->ulDeviceNumber) == ulNumber && PxRead(&pInfo->ulDeviceModel) == ulModel;
}

tDevice *PointixFindMouse(ULONG ulDeviceNumber, ULONG ulDeviceModel, ULONG ulDeviceUniqueId)
{
    tDevice *pFound;

    TRACE_LINE("PointixFindMouse", TRACE_LEVEL_MODULE, "PointixFindMouse - Entry - %d. %d. \n", (int)ulDeviceNumber,
               (int)ulDeviceModel);
    pFound = PointixFindRecord(PXA_FIND_MOUSE_REGION, VD_DEVICETYPE_MOUSE, PointixMouseMatches, ulDeviceNumber,
                               ulDeviceModel, ulDeviceUniqueId);
    TRACE_LINE("PointixFindMouse", TRACE_LEVEL_MODULE,
               "PointixFindMouse - Exit - Found @ %08X. ulDeviceNumber: %d ulDeviceModel: %d ulDeviceUniqueId: %d\n",
               (unsigned)(ULONG_PTR)pFound, (int)ulDeviceNumber, (int)ulDeviceModel, (int)ulDeviceUniqueId);
    return pFound;
}

tDevice *PointixFindReceiver(ULONG ulDeviceNumber, ULONG ulDeviceModel)
{
    tDevice *pFound;

    TRACE_LINE("PointixFindReceiver", TRACE_LEVEL_MODULE, "PointixFindReceiver - Entry - Dev# %d - Model %d. \n",
               (int)ulDeviceNumber, (int)ulDeviceModel);
    // The final 0 merely fills the shared signature; PointixReceiverMatches ignores the unique id.
    pFound = PointixFindRecord(PXA_FIND_RECEIVER_REGION, VD_DEVICETYPE_RECEIVER, PointixReceiverMatches,
                               ulDeviceNumber, ulDeviceModel, 0);
    TRACE_LINE("PointixFindReceiver", TRACE_LEVEL_MODULE, "PointixFindReceiver - Exit - Found @ 0x%08X. \n",
               (unsigned)(ULONG_PTR)pFound);
    return pFound;
}

// Puts the module part of a record into its neutral state. Identity values have to be written
// after this call, as PointixDisplayCreate does, because the reset zeroes them.
void PointixDeviceInit(tDevice *pDevice)
{
    tPointixDeviceInfo *pInfo;

    if (pDevice == NULL)
        return;
    if (PXDEVINFO(pDevice) == NULL) {
        PX_ASSERT(PXA_DEVICE_INIT_INFO, NULL != PXDEVINFO(pDevice));
        return;
    }
    // The remove lock pins the record during the reset. If it is refused, the record is left
    // untouched and the caller gets no sign of it.
    if (!AcquireRemoveLock(UMD_POINTIX, LOCK_PointixDeviceInit, pDevice))
        return;

    pInfo = PXDEVINFO(pDevice);
    PxWrite(&pInfo->ulDeviceModel, 0);
    PxWrite(&pInfo->ulDeviceNumber, 0);
    PxWrite(&pInfo->ulDeviceUniqueId, 0);
    PxWrite(&pInfo->bDisplay, FALSE);
    PxWrite(&pInfo->ButtonStatus, 0);
    pInfo->bReceiverOpen = FALSE;
    pInfo->bLockRequest = FALSE;
    PxWrite(&pInfo->pStatusChange, (tHardwareEvent *)NULL);
    // The unset mark for these two handles is VD_INVALID_HANDLE_VALUE, whereas the status event
    // pointer above uses NULL. Tests for "not set" must use the matching value.
    pInfo->hDeviceStatusChangeEvent = VD_INVALID_HANDLE_VALUE;
    pInfo->hExtraButtonsEvent = VD_INVALID_HANDLE_VALUE;

    // An unexpected type is only reported; the fields have already been reset by then.
    if (pDevice->DeviceType != VD_DEVICETYPE_MOUSE && pDevice->DeviceType != VD_DEVICETYPE_RECEIVER &&
        pDevice->DeviceType != VD_DEVICETYPE_DISPLAY)
        PX_ASSERT(PXA_DEVICE_INIT_TYPE, FALSE);

    ReleaseRemoveLock(UMD_POINTIX, LOCK_PointixDeviceInit, pDevice);
}

// Builds the display as a device record of its own, parented to the mouse and carrying the mouse's
// identity. A failure at any step ends in an assertion or a trace, since nothing is returned.
void PointixDisplayCreate(tDevice *pMouse, ULONG ulDisplayModel)
{
    const tModelIdent *pInfo = NULL;
    tDevice *pDisplay = NULL;

    TRACE_LINE("PointixDisplayCreate", TRACE_LEVEL_DISPLAY, "PointixDisplayCreate - Entry (%d).\n",
               (int)ulDisplayModel);
    if (pMouse == NULL || PXDEVINFO(pMouse) == NULL || g_pDevMgrApi == NULL) {
        PX_ASSERT(PXA_DISPLAY_MOUSE, pMouse != NULL && PXDEVINFO(pMouse) != NULL);
        TRACE_LINE("PointixDisplayCreate", TRACE_LEVEL_DISPLAY, "PointixDisplayCreate - Exit.\n");
        return;
    }

    // The model is looked up before anything is created, so an unknown display model leaves no
    // half-built record behind.
    pInfo = g_pDevMgrApi->DevMgrFindModel(NULL, WndCompareDeviceModel,
                                          MAKE_MODEL_ID(VD_DEVICETYPE_DISPLAY, ulDisplayModel), 0);
    if (pInfo == NULL) {
        PX_ASSERT(PXA_DISPLAY_MODEL, NULL != pInfo);
    } else {
        pDisplay = g_pDevMgrApi->DevMgrCreateDevice(LOCK_PointixDisplayCreate, VD_DEVICETYPE_DISPLAY, UMD_POINTIX,
                                                    pMouse->DevInst, 0, VD_PS2, sizeof(tPointixDeviceInfo));
        if (pDisplay == NULL) {
            TRACE_LINE("PointixDisplayCreate", TRACE_LEVEL_ERROR,
                       "PointixDisplayCreate - Failed to Create the display.\n");
            PX_ASSERT(PXA_DISPLAY_CREATE, FALSE);
        } else {
            const tPointixDeviceInfo *pMouseInfo = PXDEVINFO(pMouse);
            tPointixDeviceInfo *pDisplayInfo;

            // The reset must precede the copying below, or it would wipe the number, model and
            // unique id again.
            PointixDeviceInit(pDisplay);
            pDisplayInfo = PXDEVINFO(pDisplay);
            if (pDisplayInfo != NULL) {
                PxWrite(&pDisplayInfo->bDisplay, TRUE);
                PxWrite(&pDisplayInfo->ulDeviceNumber, PxRead(&pMouseInfo->ulDeviceNumber));
                PxWrite(&pDisplayInfo->ulDeviceUniqueId, PxRead(&pMouseInfo->ulDeviceUniqueId));
                // This is the mouse's model, not ulDisplayModel. The display's own model is
                // attached through DevMgrSetDeviceModel below.
                PxWrite(&pDisplayInfo->ulDeviceModel, PxRead(&pMouseInfo->ulDeviceModel));
            }
            PxWrite(&pDisplay->DevInst, PxRead(&pMouse->DevInst));
            g_pDevMgrApi->DevMgrSetDeviceModel(UMD_POINTIX, pDisplay, pInfo);
            g_pDevMgrApi->DevMgrSetDeviceParent(UMD_POINTIX, pDisplay, pMouse->DUID, 1);
            // Only the low byte is kept, so a model value of 0x1234 would be stored as 0x34. Both
            // values are read through the display record, hence after its model has been set.
            PxWrite(&pDisplay->ulDisplayKind, g_pDevMgrApi->DevMgrGetModelValue(pDisplay, 58, 0) & 0xFFu);
            PxWrite(&pDisplay->ulDisplayControls, g_pDevMgrApi->DevMgrGetModelValue(pDisplay, 59, 0));
            g_pDevMgrApi->DevMgrSetDeviceFunctions(pDisplay, 0, UMD_POINTIX, g_PointixFunctionList,
                                                   g_PointixEventList);
            // Releases under the same lock tag that was handed to DevMgrCreateDevice, once the
            // record is fully set up.
            ReleaseRemoveLock(UMD_POINTIX, LOCK_PointixDisplayCreate, pDisplay);
        }
    }
    TRACE_LINE("PointixDisplayCreate", TRACE_LEVEL_DISPLAY, "PointixDisplayCreate - Exit.\n");
}

// Scans the model table linearly for the driver's number and returns the model id of the first
// entry that has it.
ULONG PointixConvertDeviceModel(ULONG ulDriverModel)
{
    ULONG ulIndex;

    TRACE_LINE("PointixConvertDeviceModel", TRACE_LEVEL_MODULE, "PointixConvertDeviceModel - %d.\n",
               (int)ulDriverModel);
    if (g_pMain != NULL && g_pMain->pModelTable != NULL) {
        for (ulIndex = 0; ulIndex < g_pMain->ulModelCount; ulIndex++) {
            if (g_pMain->pModelTable[ulIndex].PXID == ulDriverModel)
                return g_pMain->pModelTable[ulIndex].ulModelId;
        }
    }
    TRACE_LINE("PointixConvertDeviceModel", TRACE_LEVEL_MODULE, "PointixConvertDeviceModel - Model Not Found in File.\n");
    // A missing table and an unlisted model give the same result. It differs from 0, which
    // PointixMouseMatches would take as any model.
    return 0xFFFFFFFFu;
}
