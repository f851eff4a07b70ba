/*
 * The texts of the module's assertions, in the order of their ids: function, source,
 * line (0: the line of the call) and the expression as the module's messages spell it.
 */
#include <windows.h>

#include <Trace.h>

#include "PointixAssert.h"

// Turns the id of a failed check into one trace line through a constant table and a single
// reporting function. PX_ASSERT and PX_ASSERT_IN evaluate the real condition at the call site and
// call PointixAssertFailed only when it is false, so nothing here runs for a check that holds. The
// function uses the id as a direct index into the table, fills the gaps an entry leaves open with
// the caller's name and line, and hands the result to the trace macro. The only state is read-only
// data, so calls need no set-up and no particular order.
#define PROCESS_CHECK "g_pGbl->ulProcessType != PROCESS_CLIENT"

// An entry is found by its position, not by its Id field, which PointixAssertFailed does not read.
// A new check therefore needs its enumerator in the header and its row here at the same place. Two
// swapped rows still compile, but each id then reports the other's text. A missing row also
// compiles: the array length is fixed by PXA_COUNT, so the rows after the gap move up by one and
// the last element is zero-filled, leaving its source and text NULL. A surplus row is rejected by
// the compiler.
const tPointixAssertText g_PointixAssertTexts[PXA_COUNT] = {
    {PXA_ATTACH_HEAP, "DllPointixProcessAttach", PX_SOURCE_TESKPX, 0, "g_hHeap"},
    {PXA_ATTACH_MAIN, "DllPointixProcessAttach", PX_SOURCE_TESKPX, 0, "g_pPXMain"},
    {PXA_INIT_MAIN, "MouseMainInit", PX_SOURCE_POINTIX, 0, "g_pPXMain != NULL"},
    {PXA_INIT_TABLE, "MouseMainInit", PX_SOURCE_POINTIX, 0,
     "( pDevMgrApi != NULL ) && ( pDevMgrApi->pMainShare != NULL ) && ( pDevMgrApi->pGbl != NULL ) && "
     "( pDevMgrApi->pMain != NULL )"},
    {PXA_INIT_PROCESS, "MouseMainInit", PX_SOURCE_POINTIX, 0, PROCESS_CHECK},
    {PXA_DISCONNECT_REGION, "PointixDisconnect", PX_SOURCE_POINTIX, 0, "FALSE"},
    {PXA_DISCONNECT_DEVICE, "PointixDisconnect", PX_SOURCE_POINTIX, 0, "pDevice"},

    {PXA_WNDPROC_PROCESS, "PointixWindowProc", PX_SOURCE_POINTIX, 0, PROCESS_CHECK},
    {PXA_WNDPROC_DEVTYPE, "PointixWindowProc", PX_SOURCE_POINTIX, 0, "FALSE"},
    {PXA_WNDPROC_SLOT_EVENT, "PointixWindowProc", PX_SOURCE_POINTIX, 0, "FALSE"},
    {PXA_PASS_PROCESS, "PointixOnDeviceChange", PX_SOURCE_POINTIX, 0, PROCESS_CHECK},
    {PXA_PASS_MARK_REGION, "PointixOnDeviceChange", PX_SOURCE_POINTIX, 0, "FALSE"},
    {PXA_PASS_SWEEP_REGION, "PointixOnDeviceChange", PX_SOURCE_POINTIX, 0, "FALSE"},
    {PXA_PASS_SWEEP_DEVICE, "PointixOnDeviceChange", PX_SOURCE_POINTIX, 0, "pDevice"},
    {PXA_PASS_HOST_TABLE, "PointixOnDeviceChange", PX_SOURCE_POINTIX, 0, "g_pDevMgrApi != NULL"},
    {PXA_PASS_REMOVED, "PointixOnDeviceChange", PX_SOURCE_POINTIX, 0, "bStatus"},

    {PXA_SCAN_UNIQUE_ID, "PointixScanDeviceNumber", PX_SOURCE_POINTIX, 1328, "FALSE"},
    {PXA_SCAN_PLUGGED_MODEL_READ, "PointixScanDeviceNumber", PX_SOURCE_POINTIX, 1338, "FALSE"},
    {PXA_SCAN_CONNECTION, "PointixScanDeviceNumber", PX_SOURCE_POINTIX, 1371, "bStatus"},
    {PXA_SCAN_HID_PATH, "PointixScanDeviceNumber", PX_SOURCE_POINTIX, 1405, "strcmp( sPath, \"\\\\??\\\\hid\" )"},
    {PXA_SCAN_HID_INSTANCE, "PointixScanDeviceNumber", PX_SOURCE_POINTIX, 1430, "NULL != pt"},
    {PXA_SCAN_DEVNODE_LOOKUP, "PointixScanDeviceNumber", PX_SOURCE_POINTIX, 1442, "ret == CR_SUCCESS"},
    {PXA_SCAN_DEVNODE, "PointixScanDeviceNumber", PX_SOURCE_POINTIX, 1448, "DevInst"},
    {PXA_SCAN_TREE, "PointixScanDeviceNumber", PX_SOURCE_POINTIX, 1459, "uLevelsUpToMatch < lTreeSize"},
    {PXA_SCAN_PLUGGED_MODEL_ZERO, "PointixScanDeviceNumber", PX_SOURCE_POINTIX, 1541, "ulPluggedModel != 0"},
    {PXA_SCAN_MOUSE_LOCK, "PointixScanDeviceNumber", PX_SOURCE_POINTIX, 1601, "bGotMouseLock"},
    {PXA_SCAN_SLAVE_MODEL, "PointixScanDeviceNumber", PX_SOURCE_POINTIX, 1631, "NULL != pDevInfo"},
    {PXA_SCAN_HOST_TABLE, "PointixScanDeviceNumber", PX_SOURCE_POINTIX, 1758, "g_pDevMgrApi != NULL"},
    {PXA_SCAN_STATUS_HANDLE, "PointixScanDeviceNumber", PX_SOURCE_POINTIX, 1768,
     "PXDEVINFO( pReceiver )->hDeviceStatusChangeEvent != VD_INVALID_HANDLE_VALUE"},
    {PXA_SCAN_STATUS_REGISTRATION, "PointixScanDeviceNumber", PX_SOURCE_POINTIX, 1773, "status == VD_CLIENT_UNLOADED"},
    {PXA_SCAN_EVENT_LIST_REGION, "PointixScanDeviceNumber", PX_SOURCE_POINTIX, 1812, "FALSE"},

    {PXA_FIND_MOUSE_REGION, "PointixFindMouse", PX_SOURCE_POINTIX, 1045, "FALSE"},
    {PXA_FIND_RECEIVER_REGION, "PointixFindReceiver", PX_SOURCE_POINTIX, 2510, "FALSE"},
    {PXA_DEVICE_INIT_INFO, "PointixDeviceInit", PX_SOURCE_POINTIX, 2986, "NULL != PXDEVINFO( pDevice )"},
    {PXA_DEVICE_INIT_TYPE, "PointixDeviceInit", PX_SOURCE_POINTIX, 3023, "FALSE"},
    {PXA_DISPLAY_MOUSE, "PointixDisplayCreate", PX_SOURCE_POINTIX, 0, "NULL != PXDEVINFO( pMouse )"},
    {PXA_DISPLAY_MODEL, "PointixDisplayCreate", PX_SOURCE_POINTIX, 1853, "NULL != pInfo"},
    {PXA_DISPLAY_CREATE, "PointixDisplayCreate", PX_SOURCE_POINTIX, 1903, "FALSE"},

    {PXA_ENUM_CONNECTION_KIND, "MouseEnumGetDeviceConnection", PX_SOURCE_MOUSEENUM, 251, "FALSE"},

    {PXA_REGISTER_PROCESS, "PointixRegisterEvent", PX_SOURCE_POINTIX, 0, PROCESS_CHECK},
    {PXA_REGISTER_RECORDS, "PointixRegisterEvent", PX_SOURCE_POINTIX, 0, "FALSE"},
    {PXA_REGISTER_EVENT_UMD, "PointixRegisterEvent", PX_SOURCE_POINTIX, 0, "pHWEvent->EventUMDFlag & ( 1<<UMD_POINTIX )"},
    {PXA_REGISTER_DEVICE_TYPE, "PointixRegisterEvent", PX_SOURCE_POINTIX, 0,
     "pDevice->DeviceType == VD_DEVICETYPE_MOUSE || pDevice->DeviceType == VD_DEVICETYPE_RECEIVER || "
     "pDevice->DeviceType == VD_DEVICETYPE_DISPLAY"},
    {PXA_REGISTER_ALLOC, "PointixRegisterEvent", PX_SOURCE_POINTIX, 0, "pHWEvent->pEventUMDinfo[ UMD_POINTIX ] != NULL"},
    {PXA_REGISTER_SW_EVENTS, "PointixRegisterEvent", PX_SOURCE_POINTIX, 0, "!pHWEvent->pSWEventList->IsEmpty()"},
    {PXA_REGISTER_SNIFFING, "PointixRegisterEvent", PX_SOURCE_POINTIX, 0, "FALSE"},
    {PXA_REGISTER_TYPE_BUTTON, "PointixRegisterEvent", PX_SOURCE_POINTIX, 0,
     "PXEVTINFO( pHWEvent )->ulNotifType == DEMT_BUTTON_MASK"},
    {PXA_REGISTER_TYPE_MOVEMENT, "PointixRegisterEvent", PX_SOURCE_POINTIX, 0,
     "PXEVTINFO( pHWEvent )->ulNotifType == DEMT_MOVEMENT"},
    {PXA_REGISTER_TYPE_CORDLESS, "PointixRegisterEvent", PX_SOURCE_POINTIX, 0,
     "PXEVTINFO( pHWEvent )->ulNotifType == DEMT_CORDLESS_MASK"},
    {PXA_REGISTER_TYPE_VIA_RECEIVER, "PointixRegisterEvent", PX_SOURCE_POINTIX, 0,
     "PXEVTINFO( pHWEvent )->ulNotifType == PX_NOTIF_TYPE_VIA_RECEIVER"},
    {PXA_REGISTER_STATUS_EVENT, "PointixRegisterEvent", PX_SOURCE_POINTIX, 0,
     "PXDEVINFO( pDevice )->pStatusChange == pHWEvent"},
    {PXA_REGISTER_MOUSE_EVENT, "PointixRegisterEvent", PX_SOURCE_POINTIX, 0, "FALSE"},
    {PXA_REGISTER_RECEIVER_EVENT, "PointixRegisterEvent", PX_SOURCE_POINTIX, 0, "FALSE"},
    {PXA_REGISTER_DISPLAY_BUS, "PointixRegisterEvent", PX_SOURCE_POINTIX, 0, "pDevice->BusType == VD_PS2"},
    {PXA_REGISTER_DEVICE_KIND, "PointixRegisterEvent", PX_SOURCE_POINTIX, 0, "FALSE"},
    {PXA_UNREGISTER_PROCESS, "PointixUnregisterEvent", PX_SOURCE_POINTIX, 0, PROCESS_CHECK},
    {PXA_UNREGISTER_RECORDS, "PointixUnregisterEvent", PX_SOURCE_POINTIX, 0, "FALSE"},
    {PXA_UNREGISTER_SLOT_REGION, "PointixUnregisterEvent", PX_SOURCE_POINTIX, 0, "FALSE"},
    {PXA_REREGISTER_UNREGISTER, "PointixReRegisterEvent", PX_SOURCE_POINTIX, 0, "status == VD_INVALID_HANDLE"},
    {PXA_REREGISTER_NOTIF, "PointixReRegisterEvent", PX_SOURCE_POINTIX, 0, "PXEVTINFO( pHWEvent )->hNotif == NULL"},
    {PXA_REREGISTER_REGISTER, "PointixReRegisterEvent", PX_SOURCE_POINTIX, 0, "status == VD_SUCCESS"},
    {PXA_SETNOTIF_SLOT_REGION, "PointixSetNotification", PX_SOURCE_POINTIX, 0, "FALSE"},
    {PXA_SETNOTIF_SLOT, "PointixSetNotification", PX_SOURCE_POINTIX, 0, "bSlotFound"},
    {PXA_SETNOTIF_ENABLE_SENT, "PointixSetNotification", PX_SOURCE_POINTIX, 0, "FALSE"},
    {PXA_SETNOTIF_DISABLE_SENT, "PointixSetNotification", PX_SOURCE_POINTIX, 0, "FALSE"},
    {PXA_SETNOTIF_DEVICE, "PointixSetNotification", PX_SOURCE_POINTIX, 0, "pDevice != NULL"},
    {PXA_SETNOTIF_EVENT, "PointixSetNotification", PX_SOURCE_POINTIX, 0, "pHWEvent != NULL"},
    {PXA_SETNOTIF_EVENT_INFO, "PointixSetNotification", PX_SOURCE_POINTIX, 0, "FALSE"},
    {PXA_CHECKNOTIF_REGION, "PointixCheckNotifHandle", PX_SOURCE_POINTIX, 0, "FALSE"},
    {PXA_RESTORE_REGION, "PointixRestoreNotifications", PX_SOURCE_POINTIX, 0, "FALSE"},
    {PXA_BUTTONS_MOUSE_TYPE, "PointixSpecialButtonFeatures", PX_SOURCE_POINTIX, 0,
     "pDevice->DeviceType == VD_DEVICETYPE_MOUSE"},
    {PXA_BUTTONS_STATUS, "PointixSpecialButtonFeatures", PX_SOURCE_POINTIX, 0, "VD_SUCCESS == status"},

    {PXA_NOTIFY_EVENT, "PointixNotificationThread", PX_SOURCE_POINTIX, 0, "g_pPXMain->hPointixNotificationEvent"},
    {PXA_NOTIFY_STOP_EVENT, "PointixNotificationThread", PX_SOURCE_POINTIX, 0, "g_pPXMain->hStopMseNotifThreadEvent"},
    {PXA_NOTIFY_ALLOCATED, "PointixNotificationThread", PX_SOURCE_POINTIX, 0,
     "pMsgList->uNbMsgsAllocated == MAX_MSG_PER_IOCTL"},
    {PXA_NOTIFY_RETRIEVED, "PointixNotificationThread", PX_SOURCE_POINTIX, 0,
     "pMsgList->uNbMsgsRetrieved <= pMsgList->uNbMsgsAllocated"},
    {PXA_NOTIFY_SLOT_EVENT, "PointixNotificationThread", PX_SOURCE_POINTIX, 0, "FALSE"},
    {PXA_NOTIFY_EVENT_UMD, "PointixNotificationThread", PX_SOURCE_POINTIX, 0,
     "pHWEvent->EventUMDFlag & ( 1 << UMD_POINTIX )"},
    {PXA_NOTIFY_MESSAGE, "PointixNotificationThread", PX_SOURCE_POINTIX, 0, "FALSE"},
    {PXA_DISPATCH_RECORDS, "PointixDispatchEvent", PX_SOURCE_POINTIX, 0, "FALSE"},
    {PXA_DISPATCH_FOREIGN_DEVICE, "PointixDispatchEvent", PX_SOURCE_POINTIX, 0, "FALSE"},
    {PXA_DISPATCH_TYPE, "PointixDispatchEvent", PX_SOURCE_POINTIX, 0, "FALSE"},
    {PXA_DISPATCH_HOST_TABLE, "PointixDispatchEvent", PX_SOURCE_POINTIX, 0, "g_pDevMgrApi"},

    {PXA_CORDLESS_DEVICE, "PointixDispatchCordlessEvent", PX_SOURCE_POINTIX, 0, "pDevice"},
    {PXA_CORDLESS_EVENT, "PointixDispatchCordlessEvent", PX_SOURCE_POINTIX, 0, "pHWEvent"},
    {PXA_CORDLESS_NO_TARGET, "PointixDispatchEvent", PX_SOURCE_POINTIX, 0, "FALSE"},
    {PXA_CORDLESS_BATTERY, "PointixDispatchEvent", PX_SOURCE_POINTIX, 0, "bStatus"},
    {PXA_CORDLESS_CHANNEL, "PointixDispatchEvent", PX_SOURCE_POINTIX, 0, "FALSE"},
    {PXA_CORDLESS_STATUS_EVENT, "PointixDispatchEvent", PX_SOURCE_POINTIX, 0,
     "PXDEVINFO( pDevice )->pStatusChange == pHWEvent"},
    {PXA_CORDLESS_UNEXPECTED, "PointixDispatchEvent", PX_SOURCE_POINTIX, 0, "FALSE"},
    {PXA_CORDLESS_REMAINING, "PointixDispatchEvent", PX_SOURCE_POINTIX, 0, "( pMsg->lParam & DEMF_CORDLESS_ALL ) == 0"},
    {PXA_RECEIVER_NUMBER, "PointixReceiverStatusChangeCallback", PX_SOURCE_POINTIX, 0,
     "PXDEVINFO( pReceiver )->ulDeviceNumber == (ULONG)(ULONG_PTR)pContext"},
    {PXA_RECEIVER_OPEN_VALUE, "PointixReceiverStatusChangeCallback", PX_SOURCE_POINTIX, 0, "FALSE"},
    {PXA_RECEIVER_REGION, "PointixReceiverStatusChangeCallback", PX_SOURCE_POINTIX, 0, "FALSE"},
    {PXA_RECEIVER_LIST_DEVICE, "PointixReceiverStatusChangeCallback", PX_SOURCE_POINTIX, 0, "pDevice != NULL"},
    {PXA_RECEIVER_HOST_TABLE, "PointixReceiverStatusChangeCallback", PX_SOURCE_POINTIX, 0, "g_pDevMgrApi != NULL"},
    {PXA_RECEIVER_REMOVED, "PointixReceiverStatusChangeCallback", PX_SOURCE_POINTIX, 0, "bStatus"},

    {PXA_OPEN_PROCESS, "MouseIoOpenDriver", PX_SOURCE_MOUSEIO, 0, PROCESS_CHECK},
    {PXA_OPEN_ENABLE_STATUS, "MouseIoOpenDriver", PX_SOURCE_MOUSEIO, 0, "Param.lStatus == VSTATUS_SUCCESS"},
    {PXA_OPEN_ENABLE_SENT, "MouseIoOpenDriver", PX_SOURCE_MOUSEIO, 0, "FALSE"},
    {PXA_CLOSE_PROCESS, "MouseIoCloseDriver", PX_SOURCE_MOUSEIO, 0, PROCESS_CHECK},
    {PXA_CLOSE_STOP_SIGNAL, "MouseIoCloseDriver", PX_SOURCE_MOUSEIO, 0, "bStatus"},
    {PXA_CLOSE_STOP_WAIT, "MouseIoCloseDriver", PX_SOURCE_MOUSEIO, 0, "bStatus"},
    {PXA_CLOSE_THREAD_HANDLE, "MouseIoCloseDriver", PX_SOURCE_MOUSEIO, 0, "bStatus"},
    {PXA_CLOSE_DRIVER_HANDLE, "MouseIoCloseDriver", PX_SOURCE_MOUSEIO, 0, "bStatus"},
    {PXA_CONTROL_PROCESS, "MouseIoDeviceControl", PX_SOURCE_MOUSEIO, 0, PROCESS_CHECK},
    {PXA_CONTROL_RECORD, "MouseIoDeviceControl", PX_SOURCE_MOUSEIO, 0, "pRecord != NULL && ulSize >= sizeof( LONG )"},

    {PXA_REQUEST_HOST_TABLE, "PointixDeviceControl", PX_SOURCE_POINTIX, 0, "g_pDevMgrApi != NULL"},
    {PXA_REQUEST_NO_DEVICE, "PointixDeviceControl", PX_SOURCE_POINTIX, 0, "pDevice == NULL"},
    {PXA_IO_MOUSE_TYPE, NULL, PX_SOURCE_MOUSEIO, 0, "pDevice->DeviceType == VD_DEVICETYPE_MOUSE"},
    {PXA_IO_RETURNED_SIZE, NULL, PX_SOURCE_MOUSEIO, 0, "NULL != pReturnedSize"},
    {PXA_IO_STATUS, NULL, PX_SOURCE_MOUSEIO, 0, "VD_SUCCESS == status"},
    {PXA_IO_RECEIVER_TYPE, "MouseIoSetReceiverLockState", PX_SOURCE_MOUSEIO, 0,
     "pDevice->DeviceType == VD_DEVICETYPE_RECEIVER"},
    {PXA_IO_LOCK_STATE, "MouseIoSetReceiverLockState", PX_SOURCE_MOUSEIO, 0, "FALSE"},
    {PXA_SENSOR_DATA, "MouseIoGetSensorResolution", PX_SOURCE_MOUSEIO, 0, "status != VD_DEVICE_RETURNED_INVALID_DATA"},
    {PXA_WHEEL_FILTER_FLAGS, "MouseIoGetWheelFilter", PX_SOURCE_MOUSEIO, 0, "ulFlags & SNAP_STOP_SIGNAL_EVENT"},
    {PXA_WHEEL_FILTER_THRESHOLD, "MouseIoGetWheelFilter", PX_SOURCE_MOUSEIO, 0, "ulThreshold == 100"},
    {PXA_WHEEL_FILTER_DELAY, "MouseIoGetWheelFilter", PX_SOURCE_MOUSEIO, 0, "ulDelay == 250"},
};

// Reports and returns nothing, so control goes back to the statement after the macro as if the
// check had held. Code that cannot continue with the failed condition, for instance with a NULL
// pointer, must test it again and leave by itself. The function takes no lock, allocates nothing
// and does not change the table.
void PointixAssertFailed(tPointixAssertId Id, LPCSTR pszFunction, int nCallLine)
{
    // Guards the index used below. The cast matters because the compiler may choose an unsigned
    // type for an enum without negative members, and a plain comparison with 0 could then never be
    // true. PXA_COUNT is the number of rows, so it is itself one past the last valid index and is
    // refused too. An id out of range is dropped without any trace line.
    if ((int)Id < 0 || Id >= PXA_COUNT)
        return;
    // Must stay after the range check, since the id is used unchecked as the index. The pointer
    // refers to constant data that lives as long as the module, so there is nothing to release.
    const tPointixAssertText *pText = &g_PointixAssertTexts[Id];
    // The row's name takes precedence over the caller's. A PXA_OPEN_PROCESS failure shows
    // "MouseIoOpenDriver" whatever name was passed, whereas PXA_IO_STATUS has no name of its own
    // and takes the one given to PX_ASSERT_IN. The result is still NULL when neither side supplies
    // a name.
    LPCSTR pszName = pText->pszFunction != NULL ? pText->pszFunction : pszFunction;
    TRACE_ASSERT_LINE(pszName != NULL ? pszName : "Pointix", pText->pszSource,
                      pText->nLine != 0 ? pText->nLine : nCallLine, pText->pszText, FALSE);
}
