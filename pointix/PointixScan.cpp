/*
 * The scan of one driver device number: from the driver's answers it decides whether
 * the number is a corded mouse, a receiver with a mouse behind it or a receiver
 * alone, finds or creates the module's records for them, marks them active, declares
 * what the module serves for them, links a mouse to its receiver, creates the display
 * of a mouse that has one and registers for the receiver's status changes.
 */
#include <windows.h>

#include <ctype.h>
#include <string.h>

#include <DevMgrApi.h>
#include <SynchMgr.h>
#include <SynchUtil.h>
#include <TeskpxShared.h>
#include <Trace.h>
#include <WndMgr.h>

#include "MouseEnum.h"
#include "MouseIo.h"
#include "MouseIoRequests.h"
#include "Pointix.h"
#include "PointixDiscovery.h"
#include "PointixDispatch.h"
#include "PointixEvents.h"
#include "PointixAssert.h"
#include "PointixSharedFields.h"

// Each scan carries one tScanState through a fixed sequence: identify the number, find a slave's
// device node, classify, then handle the receiver and after it the mouse. The early stages just
// query and fill the state, and records are touched once the driver is known to have answered
// throughout. The receiver comes first because its stage can turn the result into a corded mouse
// or drop the mouse, and because a new mouse is looked up and linked through the receiver's
// record. Remove locks taken on the way are noted in the state and given back at the end, after
// the event registrations that use the records.
#define SCAN_FN "PointixScanDeviceNumber"

/* ---- Capability lists --------------------------------------------------------- */
const ULONG g_PointixFunctionList[POINTIX_FULL_FUNCTION_COUNT] = {POINTIX_FULL_FUNCTIONS};
// Handed to DevMgrSetDeviceFunctions in place of the full list when bSlave is set, for the
// receiver as well as for the mouse.
const ULONG g_PointixSlaveFunctionList[POINTIX_SLAVE_FUNCTION_COUNT] = {POINTIX_SLAVE_FUNCTIONS};
const ULONG g_PointixEventList[POINTIX_FULL_EVENT_COUNT] = {POINTIX_FULL_EVENTS};
const ULONG g_PointixSlaveEventList[POINTIX_SLAVE_EVENT_COUNT] = {POINTIX_SLAVE_EVENTS};

/* ---- Driver model numbers with a fixed meaning -------------------------------- */
#define SCAN_MODEL_SLAVE 192u
// As the plugged model, this number makes a slave whatever the device model is. The number 192
// does so when both models carry it.
#define SCAN_PLUGGED_SLAVE 174u
#define SCAN_MODEL_SLAVE_OTHER_INTERFACE 211u
/* Mouse models above this number are reported when the database lacks them. */
#define SCAN_LAST_UNREPORTED_MODEL 173u
// MouseEnumGetDevicePath is called without a length, so this size must cover the longest path it
// writes.
#define SCAN_PATH_SIZE 272
// Must stay above the largest uLevelsUpToMatch, which is 2, because that value indexes the tree.
#define SCAN_TREE_SIZE 4
#define SCAN_RECEIVER_REG_MODE 0x00020005u

/* State of one scan. */
typedef struct _tScanState {
    ULONG ulNumber;
    // Model of the mouse. With 0, a mouse that is not a slave gets no model and so no new record.
    ULONG ulDeviceModel;
    // Model used for the receiver. A value different from ulDeviceModel means that a receiver and
    // a mouse share the number; equal values leave the decision to the speed probe.
    ULONG ulPluggedModel;
    ULONG ulUniqueId;
    tMouseEnumConnection Connection;
    BOOL bSlave;
    // Set to 1 or 2 for a slave. For other devices it stays 0 and is not read.
    ULONG uLevelsUpToMatch;
    // Stays 0 for a device that is no slave and for a slave whose node was not found; new records
    // are created with it either way.
    DEVINST dnMatched;
    tDevice *pReceiver;
    tDevice *pMouse;
    // The two presence flags are a first verdict, which PointixScanReceiver may still change
    // before the mouse stage reads bMouseHere.
    BOOL bReceiverHere;
    BOOL bMouseHere;
    // The lock flags are separate from the pointers because a record can be found while its remove
    // lock is refused. The final release goes by the flags.
    BOOL bGotReceiverLock;
    BOOL bGotMouseLock;
    // Set when a known receiver answers with a new unique id, so that its events are registered
    // again after both records are up to date.
    BOOL bReRegister;
} tScanState;

/* Device node of a slave: the HID device's node from the driver's path, then the
 * ancestor uLevelsUpToMatch levels above it. */
static void PointixScanSlaveNode(tScanState *pScan)
{
    CHAR sPath[SCAN_PATH_SIZE];
    DEVINST DevInst = 0;
    ULONG i;

    ZeroMemory(sPath, sizeof(sPath));
    if (MouseEnumGetDevicePath(pScan->ulNumber, sPath) && sPath[0] != '\0') {
        CHAR *pt;
        size_t ulLength;

        // Ends the string even if the whole buffer was filled, so that the loops and string calls
        // below stop inside it.
        sPath[SCAN_PATH_SIZE - 1] = '\0';
        TRACE_LINE(SCAN_FN, TRACE_LEVEL_MODULE, "PointixScanDeviceNumber - Path is:'%s'.\n", sPath);
        for (i = 0; sPath[i] != '\0'; i++) {
            if (sPath[i] >= 'A' && sPath[i] <= 'Z')
                sPath[i] = (CHAR)(sPath[i] - 'A' + 'a');
        }
        PX_ASSERT(PXA_SCAN_HID_PATH, strcmp(sPath, "\\??\\hid"));
        /* Cut off the interface class: the last "#" directly followed by "{". */
        ulLength = strlen(sPath);
        // Searches backwards and stops at index 1, so that ulLength - 1 never drops below 0. With
        // "a#{b}" the index goes 4, 3, 2; at 2 the pair "#{" matches and "a" remains.
        while (ulLength > 1) {
            ulLength--;
            if (sPath[ulLength - 1] == '#' && sPath[ulLength] == '{') {
                sPath[ulLength - 1] = '\0';
                break;
            }
        }
        // An interface path has "#" where a device instance id has a backslash. This has to follow
        // the cut above, which still looks for "#{".
        for (pt = sPath; *pt != '\0'; pt++) {
            if (*pt == '#')
                *pt = '\\';
        }
        pt = strstr(sPath, "hid\\");
        if (pt == NULL) {
            PX_ASSERT(PXA_SCAN_HID_INSTANCE, NULL != pt);
        } else {
            // Starting from a failure makes an absent host function end like a failed lookup.
            CONFIGRET ret = CR_FAILURE;
            TRACE_LINE(SCAN_FN, TRACE_LEVEL_MODULE, "PointixScanDeviceNumber - Looking for %s.\n", pt);
            if (g_pDevMgrApi != NULL && g_pDevMgrApi->CM_Locate_DevNodeA != NULL)
                ret = g_pDevMgrApi->CM_Locate_DevNodeA(&DevInst, pt, 0);
            if (ret != CR_SUCCESS)
                DevInst = 0;
            PX_ASSERT(PXA_SCAN_DEVNODE_LOOKUP, ret == CR_SUCCESS);
            TRACE_LINE(SCAN_FN, TRACE_LEVEL_MODULE, "PointixScanDeviceNumber - DevInst:%X - Ret:0x%X (d%d).\n",
                       (unsigned)DevInst, (unsigned)ret, (int)ret);
        }
    }

    // One test for every way the lookup can fail: no path, no "hid\" in it, or no such node. The
    // scan goes on with dnMatched at 0.
    if (DevInst == 0) {
        PX_ASSERT(PXA_SCAN_DEVNODE, DevInst);
        return;
    }
    DEVINST Tree[SCAN_TREE_SIZE] = {0, 0, 0, 0};
    ULONG lTreeSize = WndBuildDeviceTree(g_pDevMgrApi, DevInst, Tree, SCAN_TREE_SIZE);
    ULONG uLevelsUpToMatch = pScan->uLevelsUpToMatch;
    // The tree may hold fewer nodes than asked for. With two nodes, level 1 takes Tree[1], while
    // level 2 is refused because 2 < 2 is false.
    if (!(uLevelsUpToMatch < lTreeSize)) {
        PX_ASSERT(PXA_SCAN_TREE, uLevelsUpToMatch < lTreeSize);
        return;
    }
    pScan->dnMatched = Tree[pScan->uLevelsUpToMatch];
}

/* Classification: TRUE when only a mouse answers at this number. */
static BOOL PointixScanProbeCorded(const tScanState *pScan)
{
    // The request takes a device record, but at this stage the number may have none yet. A zeroed
    // one on the stack stands in, with its module part pointing to ProbeInfo, so neither may be
    // used after this function returns.
    tPointixDeviceInfo ProbeInfo;
    tDevice Probe;
    tVdPairRecord Speed;
    ULONG ulReturned = 0;
    VDSTATUS status;

    ZeroMemory(&ProbeInfo, sizeof(ProbeInfo));
    ZeroMemory(&Probe, sizeof(Probe));
    ZeroMemory(&Speed, sizeof(Speed));
    ProbeInfo.ulDeviceNumber = pScan->ulNumber;
    ProbeInfo.ulDeviceUniqueId = pScan->ulUniqueId;
    Probe.DeviceType = VD_DEVICETYPE_MOUSE;
    Probe.DeviceUMDFlag = UMD_POINTIX_BIT;
    Probe.pUMDinfo[UMD_POINTIX] = &ProbeInfo;
    status = MouseIoSimpleRequest(VD_GET_MOUSE_SPEED, &Probe, &Speed, &ulReturned);
    // The speed itself is not used, just whether the request succeeded. A slave counts as a mouse
    // even when the request fails.
    return status == VD_SUCCESS || pScan->bSlave;
}

// Looks the receiver up by number and plugged model, and creates a record if there is none. It may
// also rewrite bMouseHere and bReceiverHere, so the caller must run it before it tests for the
// mouse.
static void PointixScanReceiver(tScanState *pScan)
{
    tDevice *pReceiver = PointixFindReceiver(pScan->ulNumber, pScan->ulPluggedModel);

    if (pReceiver != NULL) {
        TRACE_LINE(SCAN_FN, TRACE_LEVEL_MODULE, "PointixScanDeviceNumber %d - EXISTING receiver - Model:%d.\n",
                   (int)pScan->ulNumber, (int)pScan->ulPluggedModel);
        pScan->bGotReceiverLock = AcquireRemoveLock(UMD_POINTIX, LOCK_PointixScanDeviceReceiver, pReceiver);
        // The id is compared once the lock is held, which keeps the record from being removed
        // meanwhile. The new id is stored at once, while the events follow at the end of the scan.
        if (pScan->bGotReceiverLock && PxRead(&PXDEVINFO(pReceiver)->ulDeviceUniqueId) != pScan->ulUniqueId) {
            TRACE_LINE(SCAN_FN, TRACE_LEVEL_MODULE, "PointixScanDeviceNumber - UniqueId changed from %d to %d.\n",
                       (int)PxRead(&PXDEVINFO(pReceiver)->ulDeviceUniqueId), (int)pScan->ulUniqueId);
            PxWrite(&PXDEVINFO(pReceiver)->ulDeviceUniqueId, pScan->ulUniqueId);
            pScan->bReRegister = TRUE;
        }
    } else {
        const tModelIdent *pModel;

        TRACE_LINE(SCAN_FN, TRACE_LEVEL_MODULE, "PointixScanDeviceNumber %d - NEW receiver. Model:%d.\n",
                   (int)pScan->ulNumber, (int)pScan->ulPluggedModel);
        PX_ASSERT(PXA_SCAN_PLUGGED_MODEL_ZERO, pScan->ulPluggedModel != 0);
        pModel = g_pDevMgrApi->DevMgrFindModel(NULL, WndCompareModelPXID, pScan->ulPluggedModel, 0);
        if (pModel != NULL && MODEL_ID_TYPE(pModel->ulModelId) != VD_DEVICETYPE_RECEIVER) {
            /* A receiver record needs a receiver's model. One number for device and unit
               that the database knows as a mouse's is a corded mouse whose probe failed. */
            if (!pScan->bMouseHere && MODEL_ID_TYPE(pModel->ulModelId) == VD_DEVICETYPE_MOUSE) {
                TRACE_LINE(SCAN_FN, TRACE_LEVEL_MODULE, "PointixScanDeviceNumber %d - Model %d is a mouse.\n",
                           (int)pScan->ulNumber, (int)pScan->ulPluggedModel);
                // Swapping the flags and returning with pReceiver still NULL sends the caller on
                // to PointixScanMouse, which then treats the device as a mouse without a parent.
                pScan->bReceiverHere = FALSE;
                pScan->bMouseHere = TRUE;
                return;
            }
            // Any other type than a receiver's is handled like a model the database lacks, also
            // when a mouse shares the number.
            pModel = NULL;
        }
        if (pModel == NULL) {
            g_pDevMgrApi->DevMgrReportUnknownModel(UMD_POINTIX, pScan->ulPluggedModel, 0);
            TRACE_LINE(SCAN_FN, TRACE_LEVEL_MODULE, "PointixScanDeviceNumber %d - Receiver model is UNSUPPORTED.\n",
                       (int)pScan->ulNumber);
            // Without a record for its receiver the mouse is dropped too, so no mouse record is
            // created that lacks its parent.
            pScan->bMouseHere = FALSE;
        } else {
            pReceiver = g_pDevMgrApi->DevMgrCreateDevice(LOCK_PointixScanDeviceReceiver, VD_DEVICETYPE_RECEIVER,
                                                         UMD_POINTIX, pScan->dnMatched, 0,
                                                         pScan->Connection.BusType, sizeof(tPointixDeviceInfo));
            // A created record comes back already holding the lock named in the call, so no
            // AcquireRemoveLock is needed and the end of the scan releases it.
            pScan->bGotReceiverLock = pReceiver != NULL;
            if (pReceiver != NULL && PXDEVINFO(pReceiver) != NULL) {
                PointixDeviceInit(pReceiver);
                g_pDevMgrApi->DevMgrSetDeviceModel(UMD_POINTIX, pReceiver, pModel);
                // The receiver's record keeps the plugged model as its own model, the same value
                // that PointixFindReceiver is given on the next scan. The values are written after
                // PointixDeviceInit so that they outlast whatever it sets.
                PxWrite(&PXDEVINFO(pReceiver)->ulDeviceModel, pScan->ulPluggedModel);
                PxWrite(&PXDEVINFO(pReceiver)->ulDeviceNumber, pScan->ulNumber);
                PxWrite(&PXDEVINFO(pReceiver)->ulDeviceUniqueId, pScan->ulUniqueId);
            }
        }
    }

    pScan->pReceiver = pReceiver;
    if (pReceiver != NULL) {
        PxWrite(&pReceiver->bActive, TRUE);
        // A slave can have a receiver as well: device model 192 with plugged model 174 is a slave,
        // and the models differ. The receiver then makes the primary claim with the slave lists,
        // and the mouse the secondary one.
        g_pDevMgrApi->DevMgrSetDeviceFunctions(pReceiver, POINTIX_CLAIM_PRIMARY, UMD_POINTIX,
                                               pScan->bSlave ? g_PointixSlaveFunctionList : g_PointixFunctionList,
                                               pScan->bSlave ? g_PointixSlaveEventList : g_PointixEventList);
    }
}

/* The model record of a new mouse, or NULL. */
static const tModelIdent *PointixScanMouseModel(const tScanState *pScan)
{
    const tModelIdent *pModel = NULL;

    // A slave takes the database's mouse entry with number 0, whatever model the driver reported.
    // Other mice are looked up by their model number, with the receiver passed along, which is
    // NULL for a corded mouse.
    if (pScan->bSlave) {
        pModel = g_pDevMgrApi->DevMgrFindModel(NULL, WndCompareDeviceModel, MAKE_MODEL_ID(VD_DEVICETYPE_MOUSE, 0), 0);
        PX_ASSERT(PXA_SCAN_SLAVE_MODEL, NULL != pModel);
    } else if (pScan->ulDeviceModel != 0) {
        pModel = g_pDevMgrApi->DevMgrFindModel(pScan->pReceiver, WndCompareModelPXID, pScan->ulDeviceModel, 0);
        // With the limit at 173, an unknown model 173 is passed over in silence and 174 is
        // reported. Neither gets a record.
        if (pModel == NULL && pScan->ulDeviceModel > SCAN_LAST_UNREPORTED_MODEL)
            g_pDevMgrApi->DevMgrReportUnknownModel(UMD_POINTIX, pScan->ulDeviceModel, 0);
    }
    return pModel;
}

// Finds the mouse by number, model and unique id, or creates it. It relies on pReceiver being
// final, since both the model lookup and the parent link of a new mouse use it.
static void PointixScanMouse(tScanState *pScan)
{
    tDevice *pMouse;

    TRACE_LINE(SCAN_FN, TRACE_LEVEL_MODULE, "PointixScanDeviceNumber %d - Mouse is Present at this index.\n",
               (int)pScan->ulNumber);
    pMouse = PointixFindMouse(pScan->ulNumber, pScan->ulDeviceModel, pScan->ulUniqueId);
    if (pMouse != NULL) {
        TRACE_LINE(SCAN_FN, TRACE_LEVEL_MODULE, "PointixScanDeviceNumber %d - Found EXISTING Mouse - Model:%d.\n",
                   (int)pScan->ulNumber, (int)pScan->ulDeviceModel);
        pScan->bGotMouseLock = AcquireRemoveLock(UMD_POINTIX, LOCK_PointixScanDeviceMouse, pMouse);
        PX_ASSERT(PXA_SCAN_MOUSE_LOCK, pScan->bGotMouseLock);
    } else {
        const tModelIdent *pModel;

        TRACE_LINE(SCAN_FN, TRACE_LEVEL_MODULE, "PointixScanDeviceNumber %d - New Mouse.\n", (int)pScan->ulNumber);
        pModel = PointixScanMouseModel(pScan);
        // Without a model no record is created: pMouse stays NULL, no lock is held and the steps
        // below are skipped.
        if (pModel != NULL) {
            TRACE_LINE(SCAN_FN, TRACE_LEVEL_MODULE, "PointixScanDeviceNumber %d - Found a new Mouse at %d, %X.\n",
                       (int)pScan->ulNumber, (int)pScan->ulDeviceModel, (unsigned)pModel->ulModelId);
            pMouse = g_pDevMgrApi->DevMgrCreateDevice(LOCK_PointixScanDeviceMouse, VD_DEVICETYPE_MOUSE, UMD_POINTIX,
                                                      pScan->dnMatched, 0, pScan->Connection.BusType,
                                                      sizeof(tPointixDeviceInfo));
            pScan->bGotMouseLock = pMouse != NULL;
            if (pMouse != NULL && PXDEVINFO(pMouse) != NULL) {
                tPointixDeviceInfo *pInfo;

                PointixDeviceInit(pMouse);
                TRACE_LINE(SCAN_FN, TRACE_LEVEL_MODULE, "PointixScanDeviceNumber - pMouse %08X - g_pMainShare %08X.\n",
                           (unsigned)(ULONG_PTR)pMouse, (unsigned)(ULONG_PTR)g_pMainShare);
                pInfo = PXDEVINFO(pMouse);
                PxWrite(&pInfo->ulDeviceNumber, pScan->ulNumber);
                PxWrite(&pInfo->ulDeviceUniqueId, pScan->ulUniqueId);
                PxWrite(&pInfo->ulDeviceModel, pScan->ulDeviceModel);
                PxWrite(&pInfo->ButtonStatus, 0);
                g_pDevMgrApi->DevMgrSetDeviceModel(UMD_POINTIX, pMouse, pModel);
                // The link is made when the record is created, and by DUID rather than by pointer.
                // A mouse found as existing is not linked again here.
                if (pScan->pReceiver != NULL)
                    g_pDevMgrApi->DevMgrSetDeviceParent(UMD_POINTIX, pMouse, pScan->pReceiver->DUID, 1);
                if (pMouse->BusType == VD_PS2) {
                    // The value packs a type and a number. The number is passed on as the
                    // display's model once the type part says display.
                    ULONG ulValue = g_pDevMgrApi->DevMgrGetModelValue(pMouse, 2, 0);
                    if (MODEL_ID_TYPE(ulValue) == VD_DEVICETYPE_DISPLAY)
                        PointixDisplayCreate(pMouse, MODEL_ID_NUMBER(ulValue));
                }
                pInfo->ulRemovalParam = 0;
            }
        }
    }

    pScan->pMouse = pMouse;
    // A record whose remove lock was refused may be on its way out, so it is neither marked active
    // nor given functions.
    if (pMouse != NULL && pScan->bGotMouseLock) {
        PxWrite(&pMouse->bActive, TRUE);
        if (pScan->bSlave)
            g_pDevMgrApi->DevMgrSetDeviceFunctions(pMouse, POINTIX_CLAIM_SECONDARY, UMD_POINTIX,
                                                   g_PointixSlaveFunctionList, g_PointixSlaveEventList);
        else
            g_pDevMgrApi->DevMgrSetDeviceFunctions(pMouse, POINTIX_CLAIM_PRIMARY, UMD_POINTIX, g_PointixFunctionList,
                                                   g_PointixEventList);
    }
}

// Expects a locked receiver whose status event is still VD_INVALID_HANDLE_VALUE, both checked by
// the caller. On failure the field keeps that value, so the next scan tries again.
static void PointixScanRegisterReceiverStatus(tScanState *pScan)
{
    tDevice *pReceiver = pScan->pReceiver;
    tEventRegistration Registration;
    ULONG_PTR Out = 0;
    VDSTATUS status;

    TRACE_LINE(SCAN_FN, TRACE_LEVEL_MODULE, "PointixScanDeviceNumber %d - Receiver Status Registration..\n",
               (int)pScan->ulNumber);
    ZeroMemory(&Registration, sizeof(Registration));
    Registration.DUID = pReceiver->DUID;
    Registration.EventType = VD_EVENT_RECEIVER_STATUS;
    Registration.ulRegFlags = 0;
    // The context is the device number itself and not a pointer, so nothing has to be kept alive
    // for the callback.
    Registration.pContext = (ULONG_PTR)pScan->ulNumber;
    Registration.ulRegMode = SCAN_RECEIVER_REG_MODE;
    Registration.pfnCallback = PointixReceiverStatusChangeCallback;
    PX_ASSERT(PXA_SCAN_HOST_TABLE, g_pDevMgrApi != NULL);

    status = g_pDevMgrApi->DevMgrRegisterEvent(pReceiver, &Registration, &Out, 0, 0);
    if (status == VD_SUCCESS) {
        TRACE_LINE(SCAN_FN, TRACE_LEVEL_MODULE, "PointixScanDeviceNumber %d - Receiver Status %08X (DUID %08X).\n",
                   (int)pScan->ulNumber, (unsigned)Registration.hRegistration, (unsigned)pReceiver->DUID);
        // A stored handle is also the mark that the receiver is registered: later scans see it and
        // skip this step.
        PXDEVINFO(pReceiver)->hDeviceStatusChangeEvent = Registration.hRegistration;
        PX_ASSERT(PXA_SCAN_STATUS_HANDLE, PXDEVINFO(pReceiver)->hDeviceStatusChangeEvent != VD_INVALID_HANDLE_VALUE);
    } else {
        // A client that has unloaded is the one failure expected here; other codes raise the
        // assertion.
        PX_ASSERT(PXA_SCAN_STATUS_REGISTRATION, status == VD_CLIENT_UNLOADED);
        TRACE_LINE(SCAN_FN, TRACE_LEVEL_MODULE, "PointixScanDeviceNumber %d - Receiver Event Failed %08X.\n",
                   (int)pScan->ulNumber, (unsigned)status);
    }
}

// Runs after a unique id change and needs pReceiver set. The list mutex is held across the whole
// walk, so the list stays stable while the events are registered again.
static void PointixScanReRegisterEvents(tScanState *pScan)
{
    tHardwareEvent *pHWEvent;

    TRACE_LINE(SCAN_FN, TRACE_LEVEL_MODULE, "PointixScanDeviceNumber %d - Re-Registering Events.\n",
               (int)pScan->ulNumber);
    if (g_pMain == NULL || !CriticalRegionEnter(g_pMain->hHWEventListMutex, NULL)) {
        PX_ASSERT(PXA_SCAN_EVENT_LIST_REGION, FALSE);
        return;
    }
    for (pHWEvent = g_pMain->HWEventList.pFirst; pHWEvent != NULL; pHWEvent = pHWEvent->pNext) {
        // Events are matched by the receiver's EventDUID, not by its DUID, and those of other
        // modules are passed over.
        if ((pHWEvent->EventUMDFlag & UMD_POINTIX_BIT) && pHWEvent->DUID == pScan->pReceiver->EventDUID)
            PointixReRegisterEvent(pScan->pReceiver, pHWEvent);
    }
    CriticalRegionLeave(g_pMain->hHWEventListMutex);
}

/* Identification: FALSE when the scan ends without touching a record. */
static BOOL PointixScanIdentify(tScanState *pScan)
{
    ULONG N = pScan->ulNumber;

    // The device model and the unique id are indispensable, so a failure of either ends the scan.
    // The plugged model and the connection have fallbacks.
    if (!MouseEnumGetDeviceModel(N, &pScan->ulDeviceModel)) {
        TRACE_LINE(SCAN_FN, TRACE_LEVEL_MODULE, "PointixScanDeviceNumber %d - MouseEnumGetDeviceModel Failed.\n", (int)N);
        return FALSE;
    }
    TRACE_LINE(SCAN_FN, TRACE_LEVEL_MODULE, "PointixScanDeviceNumber %d - MouseEnumGetDeviceModel = %d.\n", (int)N,
               (int)pScan->ulDeviceModel);
    if (!GetMouseUniqueId(N, &pScan->ulUniqueId)) {
        PX_ASSERT(PXA_SCAN_UNIQUE_ID, FALSE);
        TRACE_LINE(SCAN_FN, TRACE_LEVEL_MODULE, "PointixScanDeviceNumber %d - GetMouseUniqueId Failed.\n", (int)N);
        return FALSE;
    }
    if (!MouseEnumGetPluggedModel(N, &pScan->ulPluggedModel)) {
        PX_ASSERT(PXA_SCAN_PLUGGED_MODEL_READ, FALSE);
        // The fallback makes both models equal, which leads to the speed probe instead of assuming
        // a receiver with a mouse.
        pScan->ulPluggedModel = pScan->ulDeviceModel;
    } else {
        TRACE_LINE(SCAN_FN, TRACE_LEVEL_MODULE, "PointixScanDeviceNumber %d - MouseEnumGetPluggedModel = %d.\n",
                   (int)N, (int)pScan->ulPluggedModel);
    }
    if ((pScan->ulDeviceModel == SCAN_MODEL_SLAVE && pScan->ulPluggedModel == SCAN_MODEL_SLAVE) ||
        pScan->ulPluggedModel == SCAN_PLUGGED_SLAVE) {
        pScan->bSlave = TRUE;
        pScan->uLevelsUpToMatch = 1;
        TRACE_LINE(SCAN_FN, TRACE_LEVEL_MODULE, "PointixScanDeviceNumber %d - Device is a SLAVE !.\n", (int)N);
    }
    if (pScan->ulDeviceModel == SCAN_MODEL_SLAVE_OTHER_INTERFACE &&
        pScan->ulPluggedModel == SCAN_MODEL_SLAVE_OTHER_INTERFACE) {
        pScan->bSlave = TRUE;
        pScan->uLevelsUpToMatch = 2;
        TRACE_LINE(SCAN_FN, TRACE_LEVEL_MODULE,
                   "PointixScanDeviceNumber %d - Device is a SLAVE, mouse on different USB interface.\n", (int)N);
    }
    BOOL bStatus = MouseEnumGetDeviceConnection(N, &pScan->Connection);
    // The bus type goes into new records, so a failed query must leave a defined value.
    if (!bStatus)
        pScan->Connection.BusType = VD_BUS_UNKNOWN;
    PX_ASSERT(PXA_SCAN_CONNECTION, bStatus);
    TRACE_LINE(SCAN_FN, TRACE_LEVEL_MODULE, "PointixScanDeviceNumber %d - Model %d - Plugged %d - BusType %d.\n",
               (int)N, (int)pScan->ulDeviceModel, (int)pScan->ulPluggedModel, (int)pScan->Connection.BusType);
    return TRUE;
}

// Every exit before the first record stage holds no lock. An early return added after that point
// would have to release both locks as the end of the function does.
void PointixScanDeviceNumber(ULONG ulDeviceNumber)
{
    tScanState Scan;

    ZeroMemory(&Scan, sizeof(Scan));
    Scan.ulNumber = ulDeviceNumber;
    TRACE_LINE(SCAN_FN, TRACE_LEVEL_MODULE, "PointixScanDeviceNumber %d - Entry.\n", (int)ulDeviceNumber);
    /* Without the host's table there is nothing to bring into line. */
    if (g_pDevMgrApi == NULL) {
        PX_ASSERT(PXA_SCAN_HOST_TABLE, g_pDevMgrApi != NULL);
        return;
    }
    // Taken before the first query, so that the comparison after the probe covers all of them. If
    // it reads 3 here and 4 there, one reply came from a dead driver.
    ULONG ulDeadReplies = MouseIoDeadReplyCount();
    if (!PointixScanIdentify(&Scan))
        return;

    // Must precede the record stages, which pass dnMatched to DevMgrCreateDevice.
    if (Scan.bSlave)
        PointixScanSlaveNode(&Scan);

    // For example, device 120 with plugged 125 is a mouse behind a receiver, and no probe is sent.
    // With 120 for both, the probe decides between a corded mouse and a lone receiver.
    if (Scan.ulDeviceModel != Scan.ulPluggedModel) {
        Scan.bReceiverHere = TRUE;
        Scan.bMouseHere = TRUE;
    } else if (PointixScanProbeCorded(&Scan)) {
        TRACE_LINE(SCAN_FN, TRACE_LEVEL_MODULE, "PointixScanDeviceNumber %d - Corded or Zombie.\n", (int)ulDeviceNumber);
        Scan.bMouseHere = TRUE;
    } else {
        TRACE_LINE(SCAN_FN, TRACE_LEVEL_MODULE, "PointixScanDeviceNumber %d - Receiver with no device.\n",
                   (int)ulDeviceNumber);
        Scan.bReceiverHere = TRUE;
    }
    /* The driver went away during the queries: the answers are incomplete (a missing
       plugged model or speed would make a mouse look like a receiver), so no record is
       touched. */
    if (MouseIoDeadReplyCount() != ulDeadReplies) {
        TRACE_LINE(SCAN_FN, TRACE_LEVEL_MODULE, "PointixScanDeviceNumber %d - Driver gone during the scan.\n",
                   (int)ulDeviceNumber);
        return;
    }

    if (Scan.bReceiverHere)
        PointixScanReceiver(&Scan);
    if (Scan.bMouseHere)
        PointixScanMouse(&Scan);
    // The registration uses the record's module part, so it needs the lock as well as the record,
    // and it is skipped when an earlier scan left a handle.
    if (Scan.bReceiverHere && Scan.pReceiver != NULL && Scan.bGotReceiverLock &&
        PXDEVINFO(Scan.pReceiver) != NULL && PXDEVINFO(Scan.pReceiver)->hDeviceStatusChangeEvent == VD_INVALID_HANDLE_VALUE)
        PointixScanRegisterReceiverStatus(&Scan);
    if (Scan.bReRegister && Scan.pReceiver != NULL)
        PointixScanReRegisterEvents(&Scan);

    // The locks are released in reverse order, after the last use of either record.
    if (Scan.bGotMouseLock)
        ReleaseRemoveLock(UMD_POINTIX, LOCK_PointixScanDeviceMouse, Scan.pMouse);
    if (Scan.bGotReceiverLock)
        ReleaseRemoveLock(UMD_POINTIX, LOCK_PointixScanDeviceReceiver, Scan.pReceiver);
    TRACE_LINE(SCAN_FN, TRACE_LEVEL_MODULE, "PointixScanDeviceNumber %d - Exit.\n", (int)ulDeviceNumber);
}
