/*
 * Walks over the present devices or device interfaces of a class, and two
 * path-string operations.
 */
#include <windows.h>
#include <setupapi.h>

#include <string.h>

#include <TraceNames.h>

#include "WndDevice.h"

// Substitutes a zero GUID for a null pointer, so GetGuidName gets an address it can read. The text
// serves the traces only; the walks pass the caller's own pointer on to SetupAPI.
static LPCSTR WndGuidText(const GUID *pGuid)
{
    static const GUID NullGuid = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
    return GetGuidName(pGuid ? pGuid : &NullGuid);
}

// TRUE means that the device set could be opened, not that a device was found: an empty set and a
// walk stopped by the callback also give TRUE. A caller learns the outcome through pContext.
BOOL WndEnumerateDevices(const GUID *pClassGuid, PFN_WND_DEVICE_CALLBACK CallBackProcessFunction, PVOID pContext)
{
    HDEVINFO hDevInfo;
    DWORD dwIndex;

    TRACE_LINE("WndEnumerateDevices", TRACE_LEVEL_WINDOW, "WndEnumerateDevices - Entry.\n");
    if (CallBackProcessFunction == NULL) {
        TRACE_ASSERT_AT("WndEnumerateDevices", WND_SOURCE, 604, CallBackProcessFunction != NULL);
        return FALSE;
    }
    TRACE_INFO("WndEnumerateDevices", "%s", WndGuidText(pClassGuid));

    hDevInfo = SetupDiGetClassDevsA(pClassGuid, NULL, NULL, DIGCF_PRESENT);
    // SetupAPI reports failure here as INVALID_HANDLE_VALUE, so a test against NULL would let a
    // failed open through.
    if (hDevInfo == INVALID_HANDLE_VALUE) {
        TRACE_LINE("WndEnumerateDevices", TRACE_LEVEL_WINDOW, "WndEnumerateDevices - SetupDiGetClassDevs returned NULL.\n");
        TRACE_ASSERT_AT("WndEnumerateDevices", WND_SOURCE, 624, FALSE);
        return FALSE;
    }
    for (dwIndex = 0;; dwIndex++) {
        SP_DEVINFO_DATA DevInfoData;
        ZeroMemory(&DevInfoData, sizeof(DevInfoData));
        // SetupAPI rejects the structure unless cbSize is set first, and the loop would take that
        // failure for the end of the list.
        DevInfoData.cbSize = sizeof(DevInfoData);
        if (!SetupDiEnumDeviceInfo(hDevInfo, dwIndex, &DevInfoData)) {
            TRACE_LINE("WndEnumerateDevices", TRACE_LEVEL_WINDOW, "WndEnumerateDevices - End of List.\n");
            break;
        }
        // The callback stops the walk by returning FALSE. The record is local to this pass and the
        // set is destroyed after the loop, so the callback must copy whatever it wants to keep.
        if (!CallBackProcessFunction(hDevInfo, &DevInfoData, pContext))
            break;
    }
    // The loop is left by break and not by return, so the set is released however the walk ends. A
    // failed release is traced but does not change the result.
    BOOL bStatus = SetupDiDestroyDeviceInfoList(hDevInfo);
    TRACE_ASSERT_AT("WndEnumerateDevices", WND_SOURCE, 663, bStatus);
    TRACE_LINE("WndEnumerateDevices", TRACE_LEVEL_WINDOW, "WndEnumerateDevices - Exit.\n");
    return TRUE;
}

// Works like WndEnumerateDevices, but takes an interface class and also hands the callback the
// device path. An interface whose detail cannot be read is skipped without telling the callback.
BOOL WndEnumerateInterfaces(const GUID *pInterfaceGuid, PFN_WND_INTERFACE_CALLBACK CallBackProcessFunction,
                            PVOID pContext)
{
    HDEVINFO hDevInfo;
    DWORD dwIndex;

    TRACE_LINE("WndEnumerateInterfaces", TRACE_LEVEL_WINDOW, "WndEnumerateInterfaces - Entry.\n");
    if (CallBackProcessFunction == NULL) {
        TRACE_ASSERT_AT("WndEnumerateInterfaces", WND_SOURCE, 689, CallBackProcessFunction != NULL);
        return FALSE;
    }
    TRACE_LINE("WndEnumerateInterfaces", TRACE_LEVEL_WINDOW, "WndEnumerateInterfaces - %s\n",
               WndGuidText(pInterfaceGuid));

    hDevInfo = SetupDiGetClassDevsA(pInterfaceGuid, NULL, NULL, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (hDevInfo == INVALID_HANDLE_VALUE) {
        TRACE_LINE("WndEnumerateInterfaces", TRACE_LEVEL_WINDOW,
                   "WndEnumerateInterfaces - SetupDiGetClassDevs returned NULL.\n");
        TRACE_ASSERT_AT("WndEnumerateInterfaces", WND_SOURCE, 709, FALSE);
        return FALSE;
    }
    for (dwIndex = 0;; dwIndex++) {
        SP_DEVICE_INTERFACE_DATA InterfaceData;
        SP_DEVINFO_DATA DevInfoData;
        PSP_DEVICE_INTERFACE_DETAIL_DATA_A pDetail;
        DWORD dwSize = 0;
        // Starts as TRUE so that a failed detail query moves on to the next interface instead of
        // ending the walk.
        BOOL bGoOn = TRUE;

        ZeroMemory(&InterfaceData, sizeof(InterfaceData));
        InterfaceData.cbSize = sizeof(InterfaceData);
        if (!SetupDiEnumDeviceInterfaces(hDevInfo, NULL, pInterfaceGuid, dwIndex, &InterfaceData)) {
            TRACE_LINE("WndEnumerateInterfaces", TRACE_LEVEL_WINDOW, "WndEnumerateInterfaces - End of List.\n");
            break;
        }
        // Asks only for the size: with no buffer the call is expected to fail and to store the
        // needed byte count in dwSize, so its result is ignored.
        SetupDiGetDeviceInterfaceDetailA(hDevInfo, &InterfaceData, NULL, 0, &dwSize, NULL);
        /* The detail always holds at least its fixed part and a terminator. */
        if (dwSize < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A))
            dwSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        pDetail = (PSP_DEVICE_INTERFACE_DETAIL_DATA_A)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, dwSize);
        if (pDetail == NULL) {
            TRACE_LINE("WndEnumerateInterfaces", TRACE_LEVEL_WINDOW,
                       "WndEnumerateInterfaces - Failled to allocate %d bytes.\n", (int)dwSize);
            TRACE_ASSERT_AT("WndEnumerateInterfaces", WND_SOURCE, 792, FALSE);
            // Running out of memory ends the walk early, yet the function still returns TRUE after
            // releasing the set.
            break;
        }
        // cbSize must be the size of the fixed structure, not of the allocation in dwSize; with
        // any other value the second query fails.
        pDetail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        ZeroMemory(&DevInfoData, sizeof(DevInfoData));
        DevInfoData.cbSize = sizeof(DevInfoData);
        // This second query fills in the path and also identifies the device that owns the
        // interface, which the callback needs beside the path.
        if (SetupDiGetDeviceInterfaceDetailA(hDevInfo, &InterfaceData, pDetail, dwSize, NULL, &DevInfoData)) {
            TRACE_LINE("WndEnumerateInterfaces", TRACE_LEVEL_WINDOW, "WndEnumerateInterfaces - 0x%08x '%s'.\n",
                       (unsigned)DevInfoData.DevInst, pDetail->DevicePath);
            bGoOn = CallBackProcessFunction(hDevInfo, &DevInfoData, pDetail, pContext);
            TRACE_LINE("WndEnumerateInterfaces", TRACE_LEVEL_WINDOW, "WndEnumerateInterfaces - Callback returned %d.\n",
                       (int)bGoOn);
        }
        // Freed before bGoOn is tested, so stopping and going on both release the detail. The
        // callback must not keep the pointer.
        HeapFree(GetProcessHeap(), 0, pDetail);
        if (!bGoOn)
            break;
    }
    BOOL bStatus = SetupDiDestroyDeviceInfoList(hDevInfo);
    TRACE_ASSERT_AT("WndEnumerateInterfaces", WND_SOURCE, 805, bStatus);
    TRACE_LINE("WndEnumerateInterfaces", TRACE_LEVEL_WINDOW, "WndEnumerateInterfaces - Exit.\n");
    return TRUE;
}

void WndNormalizePathString(LPSTR sPath)
{
    size_t ulLength;

    if (sPath == NULL) {
        TRACE_ASSERT_AT("WndNormalizePathString", WND_SOURCE, 822, sPath);
        return;
    }
    ulLength = strlen(sPath);
    TRACE_ASSERT_AT("WndNormalizePathString", WND_SOURCE, 828, ulLength);
    // The length test keeps an empty text from being read at index -1; such a text is traced and
    // left empty. For "C:\Temp", 7 characters, the writes go to indexes 7 and 8, so the buffer
    // needs 9 bytes.
    if (ulLength > 0 && sPath[ulLength - 1] != '\\') {
        sPath[ulLength] = '\\';
        sPath[ulLength + 1] = '\0';
    }
}

// Copies the path, then cuts it after its last backslash or colon. "C:\Tools\app.exe" becomes
// "C:\Tools\", "C:app.exe" becomes "C:", and "app.exe" becomes an empty text, still with TRUE.
BOOL WndGetModulePath(LPCSTR sFullPath, LPSTR sPath, ULONG ulPathSize)
{
    size_t ulLength;
    LPSTR pt;

    TRACE_LINE("WndGetModulePath", TRACE_LEVEL_WINDOW, "WndGetModulePath - Entry '%s'.\n",
               sFullPath ? sFullPath : "");
    ulLength = sFullPath ? strlen(sFullPath) : 0;
    if (ulLength < 1 || ulLength > MAX_PATH || sPath == NULL || ulPathSize == 0) {
        TRACE_ASSERT_AT("WndGetModulePath", WND_SOURCE, 899, FALSE);
        return FALSE;
    }
    // Source and target may be the same buffer; then nothing is copied, ulPathSize sets no limit
    // and the path is cut in place.
    if (sPath != sFullPath) {
        /* Bounded copy: a short buffer keeps the start of the path. */
        size_t ulCopy = ulLength < (size_t)ulPathSize - 1 ? ulLength : (size_t)ulPathSize - 1;
        memmove(sPath, sFullPath, ulCopy);
        sPath[ulCopy] = '\0';
        ulLength = ulCopy;
    }
    pt = sPath + ulLength;
    TRACE_LINE("WndGetModulePath", TRACE_LEVEL_WINDOW, "WndGetModulePath - Length %d. sPath:%08X, pt:%08X \n",
               (int)ulLength, (unsigned)(ULONG_PTR)sPath, (unsigned)(ULONG_PTR)pt);
    TRACE_ASSERT_LINE("WndGetModulePath", WND_SOURCE, 909, "*pt == (TCHAR)0", *pt == (CHAR)0);
    // The scan starts on the terminator and stops at the first character at the latest, so it
    // cannot run in front of the buffer.
    while (pt > sPath && *pt != '\\' && *pt != ':')
        pt--;
    // A separator lies before the terminator, so pt[1] is still inside the text or on its
    // terminator.
    if (*pt == '\\' || *pt == ':')
        pt[1] = '\0';
    else
        *pt = '\0';
    TRACE_LINE("WndGetModulePath", TRACE_LEVEL_WINDOW, "WndGetModulePath - Exit '%s'.\n", sPath);
    return TRUE;
}
