/*
 * The module's assertions. A failed check is traced as an error line
 * "<function> - <source> line <n>: assert <text>" and execution goes on. Every check
 * has one entry in g_PointixAssertTexts, which holds the function, source, line and
 * text its line shows, so that all of them can be read (and tested) in one place.
 */
#ifndef TESKPX_POINTIX_POINTIXASSERT_H
#define TESKPX_POINTIX_POINTIXASSERT_H

#include <windows.h>

#include <TeskpxShared.h>

TESKPX_BEGIN_C

/* Source names of the module's lines. */
#define PX_SOURCE_TESKPX ".\\TeskPx"
#define PX_SOURCE_POINTIX ".\\Pointix"
#define PX_SOURCE_MOUSEENUM ".\\MouseEnum"
#define PX_SOURCE_MOUSEIO ".\\MouseIo"

typedef enum _tPointixAssertId {
    /* Library entry and lifecycle */
    PXA_ATTACH_HEAP,
    PXA_ATTACH_MAIN,
    PXA_INIT_MAIN,
    PXA_INIT_TABLE,
    PXA_INIT_PROCESS,
    PXA_DISCONNECT_REGION,
    PXA_DISCONNECT_DEVICE,
    /* Device-change handling */
    PXA_WNDPROC_PROCESS,
    PXA_WNDPROC_DEVTYPE,
    PXA_WNDPROC_SLOT_EVENT,
    PXA_PASS_PROCESS,
    PXA_PASS_MARK_REGION,
    PXA_PASS_SWEEP_REGION,
    PXA_PASS_SWEEP_DEVICE,
    PXA_PASS_HOST_TABLE,
    PXA_PASS_REMOVED,
    /* Device scan */
    PXA_SCAN_UNIQUE_ID,
    PXA_SCAN_PLUGGED_MODEL_READ,
    PXA_SCAN_CONNECTION,
    PXA_SCAN_HID_PATH,
    PXA_SCAN_HID_INSTANCE,
    PXA_SCAN_DEVNODE_LOOKUP,
    PXA_SCAN_DEVNODE,
    PXA_SCAN_TREE,
    PXA_SCAN_PLUGGED_MODEL_ZERO,
    PXA_SCAN_MOUSE_LOCK,
    PXA_SCAN_SLAVE_MODEL,
    PXA_SCAN_HOST_TABLE,
    PXA_SCAN_STATUS_HANDLE,
    PXA_SCAN_STATUS_REGISTRATION,
    PXA_SCAN_EVENT_LIST_REGION,
    /* Lookup and initialisation */
    PXA_FIND_MOUSE_REGION,
    PXA_FIND_RECEIVER_REGION,
    PXA_DEVICE_INIT_INFO,
    PXA_DEVICE_INIT_TYPE,
    PXA_DISPLAY_MOUSE,
    PXA_DISPLAY_MODEL,
    PXA_DISPLAY_CREATE,
    /* Enumeration queries */
    PXA_ENUM_CONNECTION_KIND,
    /* Event registration */
    PXA_REGISTER_PROCESS,
    PXA_REGISTER_RECORDS,
    PXA_REGISTER_EVENT_UMD,
    PXA_REGISTER_DEVICE_TYPE,
    PXA_REGISTER_ALLOC,
    PXA_REGISTER_SW_EVENTS,
    PXA_REGISTER_SNIFFING,
    PXA_REGISTER_TYPE_BUTTON,
    PXA_REGISTER_TYPE_MOVEMENT,
    PXA_REGISTER_TYPE_CORDLESS,
    PXA_REGISTER_TYPE_VIA_RECEIVER,
    PXA_REGISTER_STATUS_EVENT,
    PXA_REGISTER_MOUSE_EVENT,
    PXA_REGISTER_RECEIVER_EVENT,
    PXA_REGISTER_DISPLAY_BUS,
    PXA_REGISTER_DEVICE_KIND,
    PXA_UNREGISTER_PROCESS,
    PXA_UNREGISTER_RECORDS,
    PXA_UNREGISTER_SLOT_REGION,
    PXA_REREGISTER_UNREGISTER,
    PXA_REREGISTER_NOTIF,
    PXA_REREGISTER_REGISTER,
    PXA_SETNOTIF_SLOT_REGION,
    PXA_SETNOTIF_SLOT,
    PXA_SETNOTIF_ENABLE_SENT,
    PXA_SETNOTIF_DISABLE_SENT,
    PXA_SETNOTIF_DEVICE,
    PXA_SETNOTIF_EVENT,
    PXA_SETNOTIF_EVENT_INFO,
    PXA_CHECKNOTIF_REGION,
    PXA_RESTORE_REGION,
    PXA_BUTTONS_MOUSE_TYPE,
    PXA_BUTTONS_STATUS,
    /* Notification thread and dispatch */
    PXA_NOTIFY_EVENT,
    PXA_NOTIFY_STOP_EVENT,
    PXA_NOTIFY_ALLOCATED,
    PXA_NOTIFY_RETRIEVED,
    PXA_NOTIFY_SLOT_EVENT,
    PXA_NOTIFY_EVENT_UMD,
    PXA_NOTIFY_MESSAGE,
    PXA_DISPATCH_RECORDS,
    PXA_DISPATCH_FOREIGN_DEVICE,
    PXA_DISPATCH_TYPE,
    PXA_DISPATCH_HOST_TABLE,
    /* Cordless status */
    PXA_CORDLESS_DEVICE,
    PXA_CORDLESS_EVENT,
    PXA_CORDLESS_NO_TARGET,
    PXA_CORDLESS_BATTERY,
    PXA_CORDLESS_CHANNEL,
    PXA_CORDLESS_STATUS_EVENT,
    PXA_CORDLESS_UNEXPECTED,
    PXA_CORDLESS_REMAINING,
    PXA_RECEIVER_NUMBER,
    PXA_RECEIVER_OPEN_VALUE,
    PXA_RECEIVER_REGION,
    PXA_RECEIVER_LIST_DEVICE,
    PXA_RECEIVER_HOST_TABLE,
    PXA_RECEIVER_REMOVED,
    /* Driver channel */
    PXA_OPEN_PROCESS,
    PXA_OPEN_ENABLE_STATUS,
    PXA_OPEN_ENABLE_SENT,
    PXA_CLOSE_PROCESS,
    PXA_CLOSE_STOP_SIGNAL,
    PXA_CLOSE_STOP_WAIT,
    PXA_CLOSE_THREAD_HANDLE,
    PXA_CLOSE_DRIVER_HANDLE,
    PXA_CONTROL_PROCESS,
    PXA_CONTROL_RECORD,
    /* Request dispatch and families */
    PXA_REQUEST_HOST_TABLE,
    PXA_REQUEST_NO_DEVICE,
    PXA_IO_MOUSE_TYPE,
    PXA_IO_RETURNED_SIZE,
    PXA_IO_STATUS,
    PXA_IO_RECEIVER_TYPE,
    PXA_IO_LOCK_STATE,
    PXA_SENSOR_DATA,
    PXA_WHEEL_FILTER_FLAGS,
    PXA_WHEEL_FILTER_THRESHOLD,
    PXA_WHEEL_FILTER_DELAY,
    PXA_COUNT
} tPointixAssertId;

/* What the line of one check shows. A NULL function is the caller's (checks shared by
   several handlers); a line of 0 is the line of the call. */
typedef struct _tPointixAssertText {
    tPointixAssertId Id;
    LPCSTR pszFunction;
    LPCSTR pszSource;
    int nLine;
    LPCSTR pszText;
} tPointixAssertText;

extern const tPointixAssertText g_PointixAssertTexts[PXA_COUNT];

/* Traces the failed check Id, called at nCallLine of a function named pszFunction
   (used when the entry names none). */
void PointixAssertFailed(tPointixAssertId Id, LPCSTR pszFunction, int nCallLine);

#define PX_ASSERT(Id, expr)                               \
    do {                                                  \
        if (!(expr))                                      \
            PointixAssertFailed((Id), NULL, __LINE__);    \
    } while (0)
/* For a check shared by several functions: the caller names itself. */
#define PX_ASSERT_IN(Id, pszFunction, expr)                     \
    do {                                                        \
        if (!(expr))                                            \
            PointixAssertFailed((Id), (pszFunction), __LINE__); \
    } while (0)

TESKPX_END_C

#endif /* TESKPX_POINTIX_POINTIXASSERT_H */
