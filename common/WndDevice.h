/*
 * Operating-system device utilities: device-change notifications delivered to a
 * window, the ancestry of a device node, walks over present devices and device
 * interfaces, the wait for pending installations, two path-string operations and
 * the comparison callbacks with which the model database is searched.
 */
#ifndef TESKPX_COMMON_WNDDEVICE_H
#define TESKPX_COMMON_WNDDEVICE_H

#include <windows.h>
#include <setupapi.h>

#include <DevMgrApi.h>
#include <ModelIdent.h>
#include <TeskpxLinkage.h>
#include <TeskpxShared.h>
#include <Trace.h>

/* A failed check traced with a fixed source name and line, as the trace viewer's
 * readers know them; execution goes on with the next statement. */
#define TRACE_ASSERT_AT(pszFunction, pszSource, nLine, expr) \
    TRACE_ASSERT_LINE(pszFunction, pszSource, nLine, #expr, expr)
#define WND_SOURCE ".\\WndMgr"

TESKPX_BEGIN_C

/* ---- Device-change notifications (for a window) ------------------------- */
HDEVNOTIFY WndRegisterClassChangeNotifications(HWND hWnd, const GUID *pClassGuid);
HDEVNOTIFY WndRegisterHandleChangeNotifications(HWND hWnd, HANDLE hHandle);
/* NULL is accepted and ignored. */
void WndUnregisterDeviceChangeNotifications(HDEVNOTIFY hNotify);

/* ---- Device tree --------------------------------------------------------- */
/* Fills pTree[0] with dnStart and pTree[i] with the parent of pTree[i-1]; returns the
 * number of entries filled (0 when the table lacks entries 45 to 47). */
ULONG WndBuildDeviceTree(const tDevMgrApi *pApi, DEVINST dnStart, DEVINST *pTree, ULONG ulTreeSize);

/* ---- Pending installations ------------------------------------------------ */
/* Polls entry 49 every dwPollRate ms until nothing is pending, the time-out (counted
 * in whole poll periods) is reached or hCancelEvent is signalled. */
BOOL WndWaitForPendingInstall(const tDevMgrApi *pApi, HANDLE hCancelEvent, DWORD dwTimeout, DWORD dwPollRate);

/* ---- Walks over present devices and interfaces ---------------------------- */
typedef BOOL (*PFN_WND_DEVICE_CALLBACK)(HDEVINFO hDevInfo, PSP_DEVINFO_DATA pDevInfoData, PVOID pContext);
typedef BOOL (*PFN_WND_INTERFACE_CALLBACK)(HDEVINFO hDevInfo, PSP_DEVINFO_DATA pDevInfoData,
                                           PSP_DEVICE_INTERFACE_DETAIL_DATA_A pDetail, PVOID pContext);
BOOL WndEnumerateDevices(const GUID *pClassGuid, PFN_WND_DEVICE_CALLBACK CallBackProcessFunction, PVOID pContext);
BOOL WndEnumerateInterfaces(const GUID *pInterfaceGuid, PFN_WND_INTERFACE_CALLBACK CallBackProcessFunction,
                            PVOID pContext);

/* ---- Path strings ---------------------------------------------------------- */
/* Appends a backslash unless the text ends with one; the buffer must hold it. */
void WndNormalizePathString(LPSTR sPath);
/* The directory of a full file path, with its final separator; FALSE for a path
 * outside 1 to 260 characters. */
BOOL WndGetModulePath(LPCSTR sFullPath, LPSTR sPath, ULONG ulPathSize);

/* ---- Model comparison callbacks (PFN_MODEL_COMPARE) -------------------------- */
BOOL WndCompareDeviceModel(const tModelIdent *pIdent, ULONG ulKey, ULONG64 ullExtra);
BOOL WndCompareModelPXID(const tModelIdent *pIdent, ULONG ulKey, ULONG64 ullExtra);
BOOL WndCompareModelPID(const tModelIdent *pIdent, ULONG ulKey, ULONG64 ullExtra);
BOOL WndCompareModelID(const tModelIdent *pIdent, ULONG ulKey, ULONG64 ullExtra);
BOOL WndCompareModelSubID(const tModelIdent *pIdent, ULONG ulKey, ULONG64 ullExtra);
/* ullExtra: a name text or NULL. */
BOOL WndCompareQuadID(const tModelIdent *pIdent, ULONG ulKey, ULONG64 ullExtra);
BOOL WndCompareModelPS2(const tModelIdent *pIdent, ULONG ulKey, ULONG64 ullExtra);
/* ulKey: the size of the key record (12); ullExtra: the record. */
BOOL WndCompareModelUsbId(const tModelIdent *pIdent, ULONG ulKey, ULONG64 ullExtra);
/* ulKey: the size of the key record (272); ullExtra: the record with its name. */
BOOL WndCompareModelUsbIdName(const tModelIdent *pIdent, ULONG ulKey, ULONG64 ullExtra);
/* Never matches; raises the model id behind ullExtra past every record of its class. */
BOOL WndFindNextModelNumber(const tModelIdent *pIdent, ULONG ulKey, ULONG64 ullExtra);

/* USB key records read by the two USB callbacks. */
#define WND_USB_NAME_SIZE 260
typedef struct _tWndUsbKey {
    ULONG ulReserved;
    USHORT VID;
    USHORT PID;
    USHORT Revision;
    USHORT wPad;
} tWndUsbKey;
typedef struct _tWndUsbKeyName {
    tWndUsbKey Key;
    CHAR szName[WND_USB_NAME_SIZE];
} tWndUsbKeyName;
static_assert(sizeof(tWndUsbKey) == 12 && offsetof(tWndUsbKey, VID) == 4 && offsetof(tWndUsbKey, PID) == 6 &&
                  offsetof(tWndUsbKey, Revision) == 8,
              "tWndUsbKey layout");
static_assert(sizeof(tWndUsbKeyName) == 272 && offsetof(tWndUsbKeyName, szName) == 12, "tWndUsbKeyName layout");

TESKPX_END_C

#endif /* TESKPX_COMMON_WNDDEVICE_H */
