/*
 * The module's exported functions as the device manager finds them with
 * GetProcAddress: their names and call shapes. Arguments named Ignored are taken
 * and not read.
 */
#ifndef TESKPX_INCLUDE_POINTIXEXPORTS_H
#define TESKPX_INCLUDE_POINTIXEXPORTS_H

#include <windows.h>

#include "DevMgrApi.h"
#include "DeviceRecords.h"

#define POINTIX_MODULE_NAME "TESKPX"

#define POINTIX_EXPORT_MAIN_INIT "PointixMainInit"
#define POINTIX_EXPORT_MAIN_EXIT "PointixMainExit"
#define POINTIX_EXPORT_CONTROL "PointixControl"
#define POINTIX_EXPORT_DEVICE_CLEANUP "PointixDeviceCleanup"
#define POINTIX_EXPORT_EVALUATE_EVENT_COMPATIBILITY "PointixEvaluateEventCompatibility"
#define POINTIX_EXPORT_REGISTER_EVENT "PointixRegisterEvent"
#define POINTIX_EXPORT_UNREGISTER_EVENT "PointixUnregisterEvent"
#define POINTIX_EXPORT_DEVICE_CONTROL "PointixDeviceControl"

typedef BOOL (*PFN_POINTIX_MAIN_INIT)(tDevMgrApi *pDevMgrApi, ULONG ulIgnored, ULONG_PTR pIgnored);
typedef BOOL (*PFN_POINTIX_MAIN_EXIT)(ULONG ulIgnored, ULONG_PTR pIgnored);
typedef BOOL (*PFN_POINTIX_CONTROL)(ULONG ulCode, PVOID pBuffer, ULONG ulIgnored, ULONG_PTR pIgnored);
typedef BOOL (*PFN_POINTIX_DEVICE_CLEANUP)(tDevice *pDevice, ULONG ulCleanupFlags, ULONG_PTR pIgnored);
typedef BOOL (*PFN_POINTIX_EVALUATE_EVENT_COMPATIBILITY)(const tEventRegistration *pRequest,
                                                         const tEventRegistration *pRequestEvent,
                                                         const tHardwareEvent *pHWEvent, ULONG_PTR pIgnored);
typedef ULONG (*PFN_POINTIX_REGISTER_EVENT)(tDevice *pDevice, tHardwareEvent *pHWEvent, ULONG_PTR pIgnored);
typedef ULONG (*PFN_POINTIX_UNREGISTER_EVENT)(tDevice *pDevice, tHardwareEvent *pHWEvent, ULONG_PTR pIgnored);
typedef ULONG (*PFN_POINTIX_DEVICE_CONTROL)(tDevice *pDevice, ULONG ulRequestCode, PVOID pBuffer,
                                            PULONG pReturnedSize, ULONG ulPassOn, ULONG_PTR pPassOn);

/* PointixControl codes. */
#define POINTIX_CONTROL_QUERY 0u            /* writes 0 then 1 */
#define POINTIX_CONTROL_ENUMERATE 1u        /* queues an enumeration */
#define POINTIX_CONTROL_NOTHING 2u
#define POINTIX_CONTROL_DISCONNECT 3u       /* PointixDisconnect(TRUE) */
#define POINTIX_CONTROL_RECONNECT 4u        /* PointixDisconnect(FALSE) */
#define POINTIX_CONTROL_REFUSED 5u
#define POINTIX_CONTROL_ENUMERATE_AGAIN 6u  /* queues an enumeration, as 1 */
#define POINTIX_CONTROL_IO 7u               /* answered with VD_IOCONTROL_ERROR; FALSE */

/* PointixDeviceCleanup flag: the device's modifier state is to be cleared. */
#define POINTIX_CLEANUP_MODIFIER 0x00000001u

#endif /* TESKPX_INCLUDE_POINTIXEXPORTS_H */
