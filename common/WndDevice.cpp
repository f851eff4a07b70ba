/*
 * Device-change notifications for a window, the ancestry of a device node and the
 * wait for pending device installations.
 */
#include <windows.h>
#include <dbt.h>

#include <TraceNames.h>

#include "WndDevice.h"

// The window receives the notifications as WM_DEVICECHANGE messages. A result other than NULL
// belongs to the caller, who ends it with WndUnregisterDeviceChangeNotifications.
HDEVNOTIFY WndRegisterClassChangeNotifications(HWND hWnd, const GUID *pClassGuid)
{
    // Stands in for a NULL class in the trace, so that GetGuidName is always given a GUID.
    static const GUID NullGuid = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
    DEV_BROADCAST_DEVICEINTERFACE_A Filter;
    HDEVNOTIFY hNotifyDevNode;

    TRACE_INFO("WndRegisterClassChangeNotifications", "Entry.\n");
    TRACE_INFO("WndRegisterClassChangeNotifications", "%s", GetGuidName(pClassGuid ? pClassGuid : &NullGuid));

    ZeroMemory(&Filter, sizeof(Filter));
    Filter.dbcc_size = sizeof(Filter);
    Filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    if (pClassGuid != NULL)
        Filter.dbcc_classguid = *pClassGuid;
    hNotifyDevNode = RegisterDeviceNotificationA(hWnd, &Filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    // Saved before the trace calls can change it. The number is meaningful only when the returned
    // handle is NULL.
    DWORD dwError = GetLastError();
    TRACE_ASSERT_AT("WndRegisterClassChangeNotifications", WND_SOURCE, 71, NULL != hNotifyDevNode);
    TRACE_LINE("WndRegisterClassChangeNotifications", TRACE_LEVEL_WINDOW,
               "WndRegisterClassChangeNotifications - %08X - Error=%d.\n", (unsigned)(ULONG_PTR)hNotifyDevNode,
               (int)dwError);
    return hNotifyDevNode;
}

// Watches the one device behind an open handle, where WndRegisterClassChangeNotifications watches
// for interfaces. The result is released in the same way.
HDEVNOTIFY WndRegisterHandleChangeNotifications(HWND hWnd, HANDLE hHandle)
{
    DEV_BROADCAST_HANDLE Filter;
    HDEVNOTIFY hNotifyDevNode;
    DWORD dwError;

    TRACE_LINE("WndRegisterHandleChangeNotifications", TRACE_LEVEL_WINDOW,
               "WndRegisterHandleChangeNotifications - Entry, handle %08X.\n", (unsigned)(ULONG_PTR)hHandle);
    ZeroMemory(&Filter, sizeof(Filter));
    Filter.dbch_size = sizeof(Filter);
    Filter.dbch_devicetype = DBT_DEVTYP_HANDLE;
    Filter.dbch_handle = hHandle;
    TRACE_LINE("WndRegisterHandleChangeNotifications", TRACE_LEVEL_WINDOW,
               "WndRegisterHandleChangeNotifications - Calling User32 Dll.\n");
    hNotifyDevNode = RegisterDeviceNotificationA(hWnd, &Filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    dwError = GetLastError();
    TRACE_LINE("WndRegisterHandleChangeNotifications", TRACE_LEVEL_WINDOW,
               "WndRegisterHandleChangeNotifications - %08X - Error=%d.\n", (unsigned)(ULONG_PTR)hNotifyDevNode,
               (int)dwError);
    TRACE_ASSERT_AT("WndRegisterHandleChangeNotifications", WND_SOURCE, 114, NULL != hNotifyDevNode);
    return hNotifyDevNode;
}

void WndUnregisterDeviceChangeNotifications(HDEVNOTIFY hNotify)
{
    TRACE_LINE("WndUnregisterDeviceChangeNotifications", TRACE_LEVEL_WINDOW,
               "WndUnregisterDeviceChangeNotifications - Entry, notif %08X.\n", (unsigned)(ULONG_PTR)hNotify);
    // NULL is accepted, so a caller may pass on the result of a failed registration.
    if (hNotify != NULL) {
        BOOL bResult = UnregisterDeviceNotification(hNotify);
        DWORD dwError = GetLastError();
        TRACE_LINE("WndUnregisterDeviceChangeNotifications", TRACE_LEVEL_WINDOW,
                   "WndUnregisterDeviceChangeNotifications - %d - %d (0x%X).\n", (int)bResult, (int)dwError,
                   (unsigned)dwError);
    }
    TRACE_LINE("WndUnregisterDeviceChangeNotifications", TRACE_LEVEL_WINDOW,
               "WndUnregisterDeviceChangeNotifications - Exit.\n");
}

// Fills pTree with the start node and its ancestors: entry 0 is dnStart and each later entry is
// the parent of the one before. The return value is the number of entries filled, 0 when the
// functions or the array are missing.
ULONG WndBuildDeviceTree(const tDevMgrApi *pApi, DEVINST dnStart, DEVINST *pTree, ULONG ulTreeSize)
{
    ULONG ulCount;

    TRACE_LINE("WndBuildDeviceTree", TRACE_LEVEL_WINDOW, "WndBuildDeviceTree - 0x%08X - %d.\n", (unsigned)dnStart,
               (int)ulTreeSize);
    TRACE_ASSERT_AT("WndBuildDeviceTree", WND_SOURCE, 538, ulTreeSize > 1);
    // The walk calls only CM_Get_Parent, yet a table without the child and sibling functions is
    // refused as well.
    if (pApi == NULL || pApi->CM_Get_Parent == NULL || pApi->CM_Get_Child == NULL || pApi->CM_Get_Sibling == NULL) {
        TRACE_ASSERT_AT("WndBuildDeviceTree", WND_SOURCE, 575, FALSE);
        TRACE_LINE("WndBuildDeviceTree", TRACE_LEVEL_WINDOW, "WndBuildDeviceTree - %d.\n", 0);
        return 0;
    }
    /* No room for even the start node: nothing can be filled. */
    if (pTree == NULL || ulTreeSize == 0) {
        TRACE_LINE("WndBuildDeviceTree", TRACE_LEVEL_WINDOW, "WndBuildDeviceTree - %d.\n", 0);
        return 0;
    }

    pTree[0] = dnStart;
    TRACE_LINE("WndBuildDeviceTree", TRACE_LEVEL_WINDOW, "WndBuildDeviceTree - DeviceNode[ 0 ] = 0x%08X.\n",
               (unsigned)dnStart);
    ulCount = 1;
    // Ends at a full array or at a node without a parent. A node with two ancestors and room for 4
    // gives 3. A result equal to ulTreeSize does not tell whether the chain was complete or cut
    // off.
    while (ulCount < ulTreeSize) {
        DEVINST dnParent = 0;
        if (pApi->CM_Get_Parent(&dnParent, pTree[ulCount - 1], 0) != CR_SUCCESS)
            break;
        pTree[ulCount] = dnParent;
        TRACE_LINE("WndBuildDeviceTree", TRACE_LEVEL_WINDOW, "WndBuildDeviceTree - DeviceNode[ %d ] = 0x%08X.\n",
                   (int)ulCount, (unsigned)dnParent);
        ulCount++;
    }
    TRACE_LINE("WndBuildDeviceTree", TRACE_LEVEL_WINDOW, "WndBuildDeviceTree - %d.\n", (int)ulCount);
    return ulCount;
}

// Waits in slices of dwPollRate so that the cancel event can be looked at in between; a cancel may
// therefore go unnoticed for up to one slice. TRUE means that no installation is pending any more;
// time-out, cancel and failure all give FALSE.
BOOL WndWaitForPendingInstall(const tDevMgrApi *pApi, HANDLE hCancelEvent, DWORD dwTimeout, DWORD dwPollRate)
{
    BOOL bStatus = FALSE;
    DWORD dwWaited = 0;

    TRACE_INFO("WndWaitForPendingInstall", "Entry - CancelEvent:0x%X - Timeout:%d ms - PollRate:%d ms",
               (unsigned)(ULONG_PTR)hCancelEvent, (int)dwTimeout, (int)dwPollRate);
    if (pApi == NULL || pApi->CMP_WaitNoPendingInstallEvents == NULL) {
        TRACE_WARNING("WndWaitForPendingInstall",
                      "CMP_WaitNoPendingInstallEvents is not available. You should only see this on XP Gold or below.");
    } else {
        for (;;) {
            DWORD dwResult;
            TRACE_INFO("WndWaitForPendingInstall", "Waiting for device installation to complete... timeout=%d ms",
                       (int)dwPollRate);
            dwResult = pApi->CMP_WaitNoPendingInstallEvents(dwPollRate);
            // Counts nominal slices, not measured time. A time-out of 1000 with a poll rate of 300
            // ends after the fourth slice, at 1200. With a poll rate of 0, a time-out of 3 ends
            // after four rounds.
            dwWaited += dwPollRate;
            if (dwResult == WAIT_OBJECT_0) {
                bStatus = TRUE;
            } else if (dwResult != WAIT_TIMEOUT) {
                TRACE_ERROR("WndWaitForPendingInstall",
                            "CMP_WaitNoPendingInstallEvents( ) Failed. Returned:%d LastError:%d", (int)dwResult,
                            (int)GetLastError());
            }
            // Checked after the wait, so even a time-out of 0 polls once.
            if (dwResult != WAIT_TIMEOUT || dwWaited >= dwTimeout)
                break;
            // Looks at the event without waiting. Any result but WAIT_TIMEOUT ends the loop, so an
            // unusable event handle stops the wait just as a signalled one does.
            if (hCancelEvent != NULL && WaitForSingleObject(hCancelEvent, 0) != WAIT_TIMEOUT)
                break;
            /* A poll rate of 0 would never reach the time-out; one more round is
             * counted as a millisecond so that the wait stays bounded. */
            if (dwPollRate == 0)
                dwWaited++;
        }
        // A cancel is reached only while dwWaited is below dwTimeout, so it ends without this
        // warning.
        if (!bStatus && dwWaited >= dwTimeout)
            TRACE_WARNING("WndWaitForPendingInstall", "Timeout while waiting for pending install.");
    }
    TRACE_INFO("WndWaitForPendingInstall", "Exit - bStatus:%d", bStatus ? 1 : 0);
    return bStatus;
}
