// The module's assertion lines: every check traces the function, source, line and
// expression text the module's messages give, in the one assertion format.
#include <PointixAssert.h>
#include <Trace.h>
#include <gtest/gtest.h>
#include <os/machine.h>

#include <mutex>
#include <string>
#include <vector>

namespace teskpx::test {
namespace {

// Captures what a failed check traces and hands back the part worth comparing. SetUp installs a
// debug sink that appends each text to lines_; LineOf empties that list, fails one check by id and
// cuts the single captured line down to its function, source, line and expression; the tests
// compare the result with kAsserts or a literal. The sink and the routing have to be in place
// before LineOf runs, and the sink has to be replaced before the fixture is destroyed. mutex_
// guards lines_ on both sides, so LineOf must not hold it while the check is failing.
class AssertTextTest : public testing::Test {
protected:
    // Runs before each test on a newly built fixture, so the sink has to be installed again every
    // time: the one from the test before captured a different object.
    void SetUp() override {
        os::SetDebugSink([this](const char* text) {
            // Takes the same mutex as LineOf. It is not recursive, so a thread that already holds
            // it must not trace through this sink.
            std::lock_guard lock(mutex_);
            // Copies the characters into a string of its own, so a kept line does not depend on
            // how long the text pointer stays valid after the sink returns.
            lines_.emplace_back(text);
        });
        // The second argument names five routes and the first only the debugger route for errors.
        // LineOf relies on this setting: it expects one line per failed check, and that line to
        // carry the "<error> " marker.
        TraceSetRouting(TRACE_ROUTE_DEBUGGER_ERROR,
                        TRACE_ROUTE_DEBUGGER_ERROR | TRACE_ROUTE_ANY_WARNING | TRACE_ROUTE_ANY_OTHER |
                            TRACE_ROUTE_START_VIEWER_ERROR | TRACE_ROUTE_VIEWER_ERROR);
    }
    // The sink's lambda holds this fixture's address. Left installed, it would write to a
    // destroyed lines_ as soon as anything traced after the test.
    void TearDown() override { os::SetDebugSink(nullptr); }

    // The line one failed check traces, from "<function> - " on (the line's head names
    // the function once more before it).
    std::string LineOf(tPointixAssertId id, const char* function, int callLine) {
        {
            // The inner block ends this lock before the check is failed. Held any longer, it would
            // deadlock with the sink, which locks the same mutex when the text arrives on this
            // thread.
            std::lock_guard lock(mutex_);
            // Drops what earlier calls captured. The table test calls this once per row on one
            // fixture, so without the clearing the second row would already find two lines and
            // fail the count below.
            lines_.clear();
        }
        // Called with the mutex free. The function and callLine arguments reach the text only
        // where the id's entry has no function or line of its own, so the caller's values may be
        // missing from the result.
        PointixAssertFailed(id, function, callLine);
        std::lock_guard lock(mutex_);
        // Zero or several lines come back as a count in brackets instead of a text. That keeps
        // lines_[0] from being read on an empty list, and the count appears in the failed
        // comparison; the test for an id beyond the table expects "(0 lines)" from here.
        if (lines_.size() != 1) return "(" + std::to_string(lines_.size()) + " lines)";
        // A reference into lines_, good only while the lock is held. Both ways out build a new
        // string before the lock is released, so the caller gets a copy.
        const std::string& line = lines_[0];
        const size_t error = line.find("<error> ");
        // The search for the separator starts at the marker, so a " - " earlier in the line is not
        // taken for the end of the head. A missing marker passes npos on, and the next line then
        // has one value to test for both failures.
        const size_t head = error == std::string::npos ? error : line.find(" - ", error);
        return head == std::string::npos ? line : line.substr(head + 3);
    }

private:
    // Guards lines_ for the sink and for LineOf, so a text traced on another thread cannot change
    // the list while it is being cleared or read.
    std::mutex mutex_;
    // Captured texts in order of arrival, line ends included. They belong to the latest LineOf
    // call, plus anything traced since.
    std::vector<std::string> lines_;
};

// One check with the text LineOf should return for it. The text starts at the function name and
// keeps the final "\n", because LineOf trims the front of a line but not its end.
struct AssertCase {
    // Also the index into seen and g_PointixAssertTexts, so rows may stand in any order but each
    // id may occur once.
    tPointixAssertId id;
    // Most rows name a function that comes from the check's own entry; the three that begin with
    // "Caller" (PXA_IO_MOUSE_TYPE, PXA_IO_RETURNED_SIZE, PXA_IO_STATUS) show the name passed in.
    // The PXA_SCAN_HID_PATH text is escaped twice: the traced expression itself holds quotes and
    // doubled backslashes, as it would stand in source code, and the literal here doubles them
    // again.
    const char* line;  // checks without a fixed line are called at line 77 of "Caller"
};

// clang-format off
const AssertCase kAsserts[] = {
    {PXA_ATTACH_HEAP, "DllPointixProcessAttach - .\\TeskPx line 77: assert g_hHeap\n"},
    {PXA_ATTACH_MAIN, "DllPointixProcessAttach - .\\TeskPx line 77: assert g_pPXMain\n"},
    {PXA_INIT_MAIN, "MouseMainInit - .\\Pointix line 77: assert g_pPXMain != NULL\n"},
    {PXA_INIT_TABLE, "MouseMainInit - .\\Pointix line 77: assert ( pDevMgrApi != NULL ) && ( pDevMgrApi->pMainShare != NULL ) && ( pDevMgrApi->pGbl != NULL ) && ( pDevMgrApi->pMain != NULL )\n"},
    {PXA_INIT_PROCESS, "MouseMainInit - .\\Pointix line 77: assert g_pGbl->ulProcessType != PROCESS_CLIENT\n"},
    {PXA_DISCONNECT_REGION, "PointixDisconnect - .\\Pointix line 77: assert FALSE\n"},
    {PXA_DISCONNECT_DEVICE, "PointixDisconnect - .\\Pointix line 77: assert pDevice\n"},
    {PXA_WNDPROC_PROCESS, "PointixWindowProc - .\\Pointix line 77: assert g_pGbl->ulProcessType != PROCESS_CLIENT\n"},
    {PXA_WNDPROC_DEVTYPE, "PointixWindowProc - .\\Pointix line 77: assert FALSE\n"},
    {PXA_WNDPROC_SLOT_EVENT, "PointixWindowProc - .\\Pointix line 77: assert FALSE\n"},
    {PXA_PASS_PROCESS, "PointixOnDeviceChange - .\\Pointix line 77: assert g_pGbl->ulProcessType != PROCESS_CLIENT\n"},
    {PXA_PASS_MARK_REGION, "PointixOnDeviceChange - .\\Pointix line 77: assert FALSE\n"},
    {PXA_PASS_SWEEP_REGION, "PointixOnDeviceChange - .\\Pointix line 77: assert FALSE\n"},
    {PXA_PASS_SWEEP_DEVICE, "PointixOnDeviceChange - .\\Pointix line 77: assert pDevice\n"},
    {PXA_PASS_HOST_TABLE, "PointixOnDeviceChange - .\\Pointix line 77: assert g_pDevMgrApi != NULL\n"},
    {PXA_PASS_REMOVED, "PointixOnDeviceChange - .\\Pointix line 77: assert bStatus\n"},
    {PXA_SCAN_UNIQUE_ID, "PointixScanDeviceNumber - .\\Pointix line 1328: assert FALSE\n"},
    {PXA_SCAN_PLUGGED_MODEL_READ, "PointixScanDeviceNumber - .\\Pointix line 1338: assert FALSE\n"},
    {PXA_SCAN_CONNECTION, "PointixScanDeviceNumber - .\\Pointix line 1371: assert bStatus\n"},
    {PXA_SCAN_HID_PATH, "PointixScanDeviceNumber - .\\Pointix line 1405: assert strcmp( sPath, \"\\\\??\\\\hid\" )\n"},
    {PXA_SCAN_HID_INSTANCE, "PointixScanDeviceNumber - .\\Pointix line 1430: assert NULL != pt\n"},
    {PXA_SCAN_DEVNODE_LOOKUP, "PointixScanDeviceNumber - .\\Pointix line 1442: assert ret == CR_SUCCESS\n"},
    {PXA_SCAN_DEVNODE, "PointixScanDeviceNumber - .\\Pointix line 1448: assert DevInst\n"},
    {PXA_SCAN_TREE, "PointixScanDeviceNumber - .\\Pointix line 1459: assert uLevelsUpToMatch < lTreeSize\n"},
    {PXA_SCAN_PLUGGED_MODEL_ZERO, "PointixScanDeviceNumber - .\\Pointix line 1541: assert ulPluggedModel != 0\n"},
    {PXA_SCAN_MOUSE_LOCK, "PointixScanDeviceNumber - .\\Pointix line 1601: assert bGotMouseLock\n"},
    {PXA_SCAN_SLAVE_MODEL, "PointixScanDeviceNumber - .\\Pointix line 1631: assert NULL != pDevInfo\n"},
    {PXA_SCAN_HOST_TABLE, "PointixScanDeviceNumber - .\\Pointix line 1758: assert g_pDevMgrApi != NULL\n"},
    {PXA_SCAN_STATUS_HANDLE, "PointixScanDeviceNumber - .\\Pointix line 1768: assert PXDEVINFO( pReceiver )->hDeviceStatusChangeEvent != VD_INVALID_HANDLE_VALUE\n"},
    {PXA_SCAN_STATUS_REGISTRATION, "PointixScanDeviceNumber - .\\Pointix line 1773: assert status == VD_CLIENT_UNLOADED\n"},
    {PXA_SCAN_EVENT_LIST_REGION, "PointixScanDeviceNumber - .\\Pointix line 1812: assert FALSE\n"},
    {PXA_FIND_MOUSE_REGION, "PointixFindMouse - .\\Pointix line 1045: assert FALSE\n"},
    {PXA_FIND_RECEIVER_REGION, "PointixFindReceiver - .\\Pointix line 2510: assert FALSE\n"},
    {PXA_DEVICE_INIT_INFO, "PointixDeviceInit - .\\Pointix line 2986: assert NULL != PXDEVINFO( pDevice )\n"},
    {PXA_DEVICE_INIT_TYPE, "PointixDeviceInit - .\\Pointix line 3023: assert FALSE\n"},
    {PXA_DISPLAY_MOUSE, "PointixDisplayCreate - .\\Pointix line 77: assert NULL != PXDEVINFO( pMouse )\n"},
    {PXA_DISPLAY_MODEL, "PointixDisplayCreate - .\\Pointix line 1853: assert NULL != pInfo\n"},
    {PXA_DISPLAY_CREATE, "PointixDisplayCreate - .\\Pointix line 1903: assert FALSE\n"},
    {PXA_ENUM_CONNECTION_KIND, "MouseEnumGetDeviceConnection - .\\MouseEnum line 251: assert FALSE\n"},
    {PXA_REGISTER_PROCESS, "PointixRegisterEvent - .\\Pointix line 77: assert g_pGbl->ulProcessType != PROCESS_CLIENT\n"},
    {PXA_REGISTER_RECORDS, "PointixRegisterEvent - .\\Pointix line 77: assert FALSE\n"},
    {PXA_REGISTER_EVENT_UMD, "PointixRegisterEvent - .\\Pointix line 77: assert pHWEvent->EventUMDFlag & ( 1<<UMD_POINTIX )\n"},
    {PXA_REGISTER_DEVICE_TYPE, "PointixRegisterEvent - .\\Pointix line 77: assert pDevice->DeviceType == VD_DEVICETYPE_MOUSE || pDevice->DeviceType == VD_DEVICETYPE_RECEIVER || pDevice->DeviceType == VD_DEVICETYPE_DISPLAY\n"},
    {PXA_REGISTER_ALLOC, "PointixRegisterEvent - .\\Pointix line 77: assert pHWEvent->pEventUMDinfo[ UMD_POINTIX ] != NULL\n"},
    {PXA_REGISTER_SW_EVENTS, "PointixRegisterEvent - .\\Pointix line 77: assert !pHWEvent->pSWEventList->IsEmpty()\n"},
    {PXA_REGISTER_SNIFFING, "PointixRegisterEvent - .\\Pointix line 77: assert FALSE\n"},
    {PXA_REGISTER_TYPE_BUTTON, "PointixRegisterEvent - .\\Pointix line 77: assert PXEVTINFO( pHWEvent )->ulNotifType == DEMT_BUTTON_MASK\n"},
    {PXA_REGISTER_TYPE_MOVEMENT, "PointixRegisterEvent - .\\Pointix line 77: assert PXEVTINFO( pHWEvent )->ulNotifType == DEMT_MOVEMENT\n"},
    {PXA_REGISTER_TYPE_CORDLESS, "PointixRegisterEvent - .\\Pointix line 77: assert PXEVTINFO( pHWEvent )->ulNotifType == DEMT_CORDLESS_MASK\n"},
    {PXA_REGISTER_TYPE_VIA_RECEIVER, "PointixRegisterEvent - .\\Pointix line 77: assert PXEVTINFO( pHWEvent )->ulNotifType == PX_NOTIF_TYPE_VIA_RECEIVER\n"},
    {PXA_REGISTER_STATUS_EVENT, "PointixRegisterEvent - .\\Pointix line 77: assert PXDEVINFO( pDevice )->pStatusChange == pHWEvent\n"},
    {PXA_REGISTER_MOUSE_EVENT, "PointixRegisterEvent - .\\Pointix line 77: assert FALSE\n"},
    {PXA_REGISTER_RECEIVER_EVENT, "PointixRegisterEvent - .\\Pointix line 77: assert FALSE\n"},
    {PXA_REGISTER_DISPLAY_BUS, "PointixRegisterEvent - .\\Pointix line 77: assert pDevice->BusType == VD_PS2\n"},
    {PXA_REGISTER_DEVICE_KIND, "PointixRegisterEvent - .\\Pointix line 77: assert FALSE\n"},
    {PXA_UNREGISTER_PROCESS, "PointixUnregisterEvent - .\\Pointix line 77: assert g_pGbl->ulProcessType != PROCESS_CLIENT\n"},
    {PXA_UNREGISTER_RECORDS, "PointixUnregisterEvent - .\\Pointix line 77: assert FALSE\n"},
    {PXA_UNREGISTER_SLOT_REGION, "PointixUnregisterEvent - .\\Pointix line 77: assert FALSE\n"},
    {PXA_REREGISTER_UNREGISTER, "PointixReRegisterEvent - .\\Pointix line 77: assert status == VD_INVALID_HANDLE\n"},
    {PXA_REREGISTER_NOTIF, "PointixReRegisterEvent - .\\Pointix line 77: assert PXEVTINFO( pHWEvent )->hNotif == NULL\n"},
    {PXA_REREGISTER_REGISTER, "PointixReRegisterEvent - .\\Pointix line 77: assert status == VD_SUCCESS\n"},
    {PXA_SETNOTIF_SLOT_REGION, "PointixSetNotification - .\\Pointix line 77: assert FALSE\n"},
    {PXA_SETNOTIF_SLOT, "PointixSetNotification - .\\Pointix line 77: assert bSlotFound\n"},
    {PXA_SETNOTIF_ENABLE_SENT, "PointixSetNotification - .\\Pointix line 77: assert FALSE\n"},
    {PXA_SETNOTIF_DISABLE_SENT, "PointixSetNotification - .\\Pointix line 77: assert FALSE\n"},
    {PXA_SETNOTIF_DEVICE, "PointixSetNotification - .\\Pointix line 77: assert pDevice != NULL\n"},
    {PXA_SETNOTIF_EVENT, "PointixSetNotification - .\\Pointix line 77: assert pHWEvent != NULL\n"},
    {PXA_SETNOTIF_EVENT_INFO, "PointixSetNotification - .\\Pointix line 77: assert FALSE\n"},
    {PXA_CHECKNOTIF_REGION, "PointixCheckNotifHandle - .\\Pointix line 77: assert FALSE\n"},
    {PXA_RESTORE_REGION, "PointixRestoreNotifications - .\\Pointix line 77: assert FALSE\n"},
    {PXA_BUTTONS_MOUSE_TYPE, "PointixSpecialButtonFeatures - .\\Pointix line 77: assert pDevice->DeviceType == VD_DEVICETYPE_MOUSE\n"},
    {PXA_BUTTONS_STATUS, "PointixSpecialButtonFeatures - .\\Pointix line 77: assert VD_SUCCESS == status\n"},
    {PXA_NOTIFY_EVENT, "PointixNotificationThread - .\\Pointix line 77: assert g_pPXMain->hPointixNotificationEvent\n"},
    {PXA_NOTIFY_STOP_EVENT, "PointixNotificationThread - .\\Pointix line 77: assert g_pPXMain->hStopMseNotifThreadEvent\n"},
    {PXA_NOTIFY_ALLOCATED, "PointixNotificationThread - .\\Pointix line 77: assert pMsgList->uNbMsgsAllocated == MAX_MSG_PER_IOCTL\n"},
    {PXA_NOTIFY_RETRIEVED, "PointixNotificationThread - .\\Pointix line 77: assert pMsgList->uNbMsgsRetrieved <= pMsgList->uNbMsgsAllocated\n"},
    {PXA_NOTIFY_SLOT_EVENT, "PointixNotificationThread - .\\Pointix line 77: assert FALSE\n"},
    {PXA_NOTIFY_EVENT_UMD, "PointixNotificationThread - .\\Pointix line 77: assert pHWEvent->EventUMDFlag & ( 1 << UMD_POINTIX )\n"},
    {PXA_NOTIFY_MESSAGE, "PointixNotificationThread - .\\Pointix line 77: assert FALSE\n"},
    {PXA_DISPATCH_RECORDS, "PointixDispatchEvent - .\\Pointix line 77: assert FALSE\n"},
    {PXA_DISPATCH_FOREIGN_DEVICE, "PointixDispatchEvent - .\\Pointix line 77: assert FALSE\n"},
    {PXA_DISPATCH_TYPE, "PointixDispatchEvent - .\\Pointix line 77: assert FALSE\n"},
    {PXA_DISPATCH_HOST_TABLE, "PointixDispatchEvent - .\\Pointix line 77: assert g_pDevMgrApi\n"},
    {PXA_CORDLESS_DEVICE, "PointixDispatchCordlessEvent - .\\Pointix line 77: assert pDevice\n"},
    {PXA_CORDLESS_EVENT, "PointixDispatchCordlessEvent - .\\Pointix line 77: assert pHWEvent\n"},
    {PXA_CORDLESS_NO_TARGET, "PointixDispatchEvent - .\\Pointix line 77: assert FALSE\n"},
    {PXA_CORDLESS_BATTERY, "PointixDispatchEvent - .\\Pointix line 77: assert bStatus\n"},
    {PXA_CORDLESS_CHANNEL, "PointixDispatchEvent - .\\Pointix line 77: assert FALSE\n"},
    {PXA_CORDLESS_STATUS_EVENT, "PointixDispatchEvent - .\\Pointix line 77: assert PXDEVINFO( pDevice )->pStatusChange == pHWEvent\n"},
    {PXA_CORDLESS_UNEXPECTED, "PointixDispatchEvent - .\\Pointix line 77: assert FALSE\n"},
    {PXA_CORDLESS_REMAINING, "PointixDispatchEvent - .\\Pointix line 77: assert ( pMsg->lParam & DEMF_CORDLESS_ALL ) == 0\n"},
    {PXA_RECEIVER_NUMBER, "PointixReceiverStatusChangeCallback - .\\Pointix line 77: assert PXDEVINFO( pReceiver )->ulDeviceNumber == (ULONG)(ULONG_PTR)pContext\n"},
    {PXA_RECEIVER_OPEN_VALUE, "PointixReceiverStatusChangeCallback - .\\Pointix line 77: assert FALSE\n"},
    {PXA_RECEIVER_REGION, "PointixReceiverStatusChangeCallback - .\\Pointix line 77: assert FALSE\n"},
    {PXA_RECEIVER_LIST_DEVICE, "PointixReceiverStatusChangeCallback - .\\Pointix line 77: assert pDevice != NULL\n"},
    {PXA_RECEIVER_HOST_TABLE, "PointixReceiverStatusChangeCallback - .\\Pointix line 77: assert g_pDevMgrApi != NULL\n"},
    {PXA_RECEIVER_REMOVED, "PointixReceiverStatusChangeCallback - .\\Pointix line 77: assert bStatus\n"},
    {PXA_OPEN_PROCESS, "MouseIoOpenDriver - .\\MouseIo line 77: assert g_pGbl->ulProcessType != PROCESS_CLIENT\n"},
    {PXA_OPEN_ENABLE_STATUS, "MouseIoOpenDriver - .\\MouseIo line 77: assert Param.lStatus == VSTATUS_SUCCESS\n"},
    {PXA_OPEN_ENABLE_SENT, "MouseIoOpenDriver - .\\MouseIo line 77: assert FALSE\n"},
    {PXA_CLOSE_PROCESS, "MouseIoCloseDriver - .\\MouseIo line 77: assert g_pGbl->ulProcessType != PROCESS_CLIENT\n"},
    {PXA_CLOSE_STOP_SIGNAL, "MouseIoCloseDriver - .\\MouseIo line 77: assert bStatus\n"},
    {PXA_CLOSE_STOP_WAIT, "MouseIoCloseDriver - .\\MouseIo line 77: assert bStatus\n"},
    {PXA_CLOSE_THREAD_HANDLE, "MouseIoCloseDriver - .\\MouseIo line 77: assert bStatus\n"},
    {PXA_CLOSE_DRIVER_HANDLE, "MouseIoCloseDriver - .\\MouseIo line 77: assert bStatus\n"},
    {PXA_CONTROL_PROCESS, "MouseIoDeviceControl - .\\MouseIo line 77: assert g_pGbl->ulProcessType != PROCESS_CLIENT\n"},
    {PXA_CONTROL_RECORD, "MouseIoDeviceControl - .\\MouseIo line 77: assert pRecord != NULL && ulSize >= sizeof( LONG )\n"},
    {PXA_REQUEST_HOST_TABLE, "PointixDeviceControl - .\\Pointix line 77: assert g_pDevMgrApi != NULL\n"},
    {PXA_REQUEST_NO_DEVICE, "PointixDeviceControl - .\\Pointix line 77: assert pDevice == NULL\n"},
    {PXA_IO_MOUSE_TYPE, "Caller - .\\MouseIo line 77: assert pDevice->DeviceType == VD_DEVICETYPE_MOUSE\n"},
    {PXA_IO_RETURNED_SIZE, "Caller - .\\MouseIo line 77: assert NULL != pReturnedSize\n"},
    {PXA_IO_STATUS, "Caller - .\\MouseIo line 77: assert VD_SUCCESS == status\n"},
    {PXA_IO_RECEIVER_TYPE, "MouseIoSetReceiverLockState - .\\MouseIo line 77: assert pDevice->DeviceType == VD_DEVICETYPE_RECEIVER\n"},
    {PXA_IO_LOCK_STATE, "MouseIoSetReceiverLockState - .\\MouseIo line 77: assert FALSE\n"},
    {PXA_SENSOR_DATA, "MouseIoGetSensorResolution - .\\MouseIo line 77: assert status != VD_DEVICE_RETURNED_INVALID_DATA\n"},
    {PXA_WHEEL_FILTER_FLAGS, "MouseIoGetWheelFilter - .\\MouseIo line 77: assert ulFlags & SNAP_STOP_SIGNAL_EVENT\n"},
    {PXA_WHEEL_FILTER_THRESHOLD, "MouseIoGetWheelFilter - .\\MouseIo line 77: assert ulThreshold == 100\n"},
    {PXA_WHEEL_FILTER_DELAY, "MouseIoGetWheelFilter - .\\MouseIo line 77: assert ulDelay == 250\n"},
};
// clang-format on

TEST_F(AssertTextTest, EveryCheckTracesItsFunctionSourceLineAndText) {
    // One flag per id, all false at first. The loop over the rows finds ids listed twice, the loop
    // at the end finds ids not listed, and together they tie the rows to the ids one to one.
    std::vector<bool> seen(PXA_COUNT, false);
    for (const auto& c : kAsserts) {
        // ASSERT rather than EXPECT: an id of PXA_COUNT or more would index past the end of seen
        // and of the text table below, so the test has to stop here.
        ASSERT_LT(c.id, PXA_COUNT);
        // A repeated id is reported but does not end the test, so the remaining rows are still
        // compared in the same run.
        EXPECT_FALSE(seen[c.id]) << "id " << c.id << " twice in the cases";
        seen[c.id] = true;
        // The table is read by position, so each entry's Id must equal its index. An entry
        // inserted or left out in the middle would shift those after it and give their checks
        // another check's text.
        EXPECT_EQ(g_PointixAssertTexts[c.id].Id, c.id) << "the table's entry " << c.id << " is in its place";
        EXPECT_EQ(LineOf(c.id, "Caller", 77), c.line) << "id " << c.id;
    }
    // Ids run from 0 to PXA_COUNT - 1 without a gap, so an id added before PXA_COUNT fails here
    // until kAsserts has a row for it.
    for (int id = 0; id < PXA_COUNT; ++id)
        EXPECT_TRUE(seen[id]) << "assertion " << id << " has no expected line";
}

// Passes a name and a line that differ from those of the table test, so a match cannot come from
// the arguments: neither "Other" nor 5 may show up in the text.
TEST_F(AssertTextTest, AnEntryWithItsOwnFunctionIgnoresTheCallersName) {
    EXPECT_EQ(LineOf(PXA_SCAN_PLUGGED_MODEL_ZERO, "Other", 5),
              "PointixScanDeviceNumber - .\\Pointix line 1541: assert ulPluggedModel != 0\n");
    // PXA_COUNT is the first value past the last entry. The brackets come from LineOf's count and
    // are not traced text: the call has to return without writing a line, and without reading an
    // entry that does not exist.
    EXPECT_EQ(LineOf(PXA_COUNT, "Other", 5), "(0 lines)") << "an id beyond the table traces nothing";
}

}  // namespace
}  // namespace teskpx::test
