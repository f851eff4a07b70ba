/*
 * The device manager's table handed to PointixMainInit: pointer-sized entries by
 * index. Entries 0 to 2 are data pointers, the service entries follow, and 45 to
 * 49 are the configuration-manager calls. Entries not named are never used by the
 * module and may be NULL.
 */
#ifndef TESKPX_INCLUDE_DEVMGRAPI_H
#define TESKPX_INCLUDE_DEVMGRAPI_H

#include <windows.h>
#include <cfgmgr32.h>

#include "DeviceRecords.h"
#include "ModelIdent.h"

/* Entry indices. */
enum {
    /* Each index is the entry's position in the table, so the numbers are fixed by the device
       manager and must agree with the member order of tDevMgrApi. The static asserts below tie the
       two together. */
    DEVMGR_API_MAIN_SHARE = 0,
    DEVMGR_API_GBL = 1,
    DEVMGR_API_MAIN = 2,
    DEVMGR_API_CREATE_DEVICE = 3,
    DEVMGR_API_ACQUIRE_DEVICE = 4,
    DEVMGR_API_ACQUIRE_HW_EVENT = 5,
    DEVMGR_API_SET_DEVICE_MODEL = 6,
    DEVMGR_API_SET_DEVICE_PARENT = 7,
    /* 8 is left out here, and later 15 and 22 to 44. These slots still take up room in the table,
       so the values are written out and must not be closed up. */
    DEVMGR_API_SET_DEVICE_FUNCTIONS = 9,
    DEVMGR_API_REMOVE_DEVICE = 10,
    DEVMGR_API_POST_EVENT = 11,
    DEVMGR_API_REGISTER_EVENT = 12,
    DEVMGR_API_UNREGISTER_EVENT = 13,
    DEVMGR_API_GET_MODEL_VALUE = 14,
    DEVMGR_API_FOR_EACH_DEVICE = 16,
    DEVMGR_API_NOTIFY_DRIVER_GONE = 17,
    DEVMGR_API_DEVICE_CONTROL = 18,
    DEVMGR_API_FIND_MODEL = 19,
    DEVMGR_API_REPORT_UNKNOWN_MODEL = 20,
    DEVMGR_API_ENUMERATION_DONE = 21,
    DEVMGR_API_CM_GET_PARENT = 45,
    DEVMGR_API_CM_GET_CHILD = 46,
    DEVMGR_API_CM_GET_SIBLING = 47,
    DEVMGR_API_CM_LOCATE_DEVNODE = 48,
    DEVMGR_API_CMP_WAIT_NO_PENDING_INSTALL = 49,
    /* One past the last index, 49, so it counts the unnamed slots too. */
    DEVMGR_API_ENTRY_COUNT = 50
};

/* Service shapes. Results the module does not use are still declared as ULONG. */
typedef tDevice *(*PFN_DEVMGR_CREATE_DEVICE)(ULONG ulLockId, ULONG ulDeviceType, ULONG ulUmd, ULONG ulDevInst,
                                              ULONG ulReserved, ULONG ulBusType, ULONG ulInfoSize);
/* The UMD comes before the lock id here, while the create and remove shapes take the lock id
   first. Both are ULONG, so the compiler accepts swapped arguments. */
typedef tDevice *(*PFN_DEVMGR_ACQUIRE_DEVICE)(ULONG ulUmd, ULONG ulLockId, ULONGLONG DUID);
/* Looks the record up by its handle (tHardwareEvent.hEvent). The record's single remove lock is
   held after the call. */
typedef tHardwareEvent *(*PFN_DEVMGR_ACQUIRE_HW_EVENT)(ULONGLONG hEvent);
/* pModel is const, so a record returned by DevMgrFindModel can be passed on without a cast. */
typedef ULONG (*PFN_DEVMGR_SET_DEVICE_MODEL)(ULONG ulUmd, tDevice *pDevice, const tModelIdent *pModel);
typedef ULONG (*PFN_DEVMGR_SET_DEVICE_PARENT)(ULONG ulUmd, tDevice *pDevice, ULONGLONG ParentDUID, ULONG ulFlags);
/* The device comes first and the UMD third, unlike the two shapes above. No length goes with
   either list. */
typedef ULONG (*PFN_DEVMGR_SET_DEVICE_FUNCTIONS)(tDevice *pDevice, ULONG ulClaimFlags, ULONG ulUmd,
                                                 const ULONG *pFunctionList, const ULONG *pEventList);
/* ulRemovalParam is the value kept in the device's tPointixDeviceInfo. */
typedef BOOL (*PFN_DEVMGR_REMOVE_DEVICE)(ULONG ulLockId, ULONG ulUmd, tDevice *pDevice, ULONG ulRemovalParam);
/* ulData is 32 bits wide here, but a registration callback reads it from the 64-bit
   tPostedEvent.ulData. */
typedef ULONG (*PFN_DEVMGR_POST_EVENT)(tDevice *pDevice, tHardwareEvent *pHWEvent, ULONG ulData, ULONG ulReserved,
                                       ULONG_PTR pReserved);
/* pRegistration is not const because the device manager writes hRegistration into it on success.
   That handle is needed later to unregister. */
typedef ULONG (*PFN_DEVMGR_REGISTER_EVENT)(tDevice *pDevice, tEventRegistration *pRegistration, ULONG_PTR *pOut,
                                           ULONG ulReserved, ULONG_PTR pReserved);
/* Takes the address of the stored handle, not its value, for example that of hExtraButtonsEvent in
   tPointixDeviceInfo. */
typedef ULONG (*PFN_DEVMGR_UNREGISTER_EVENT)(tDevice *pDevice, ULONGLONG *phRegistration, ULONG_PTR *pOut,
                                             ULONG ulReserved, ULONG_PTR pReserved);
typedef ULONG (*PFN_DEVMGR_GET_MODEL_VALUE)(tDevice *pDevice, ULONG ulValueIndex, ULONG ulDefault);
/* Callback of DevMgrForEachDevice: answers 0 for the device it looks for. */
typedef ULONG (*PFN_DEVMGR_DEVICE_CALLBACK)(tDevice *pDevice, ULONG ulArgument, PVOID pData);
/* ulArgument and pData have the same types as the callback's last two parameters. Because 0 means
   a match, a callback written as a yes/no test returning TRUE for a match would have the opposite
   meaning. */
typedef tDevice *(*PFN_DEVMGR_FOR_EACH_DEVICE)(PFN_DEVMGR_DEVICE_CALLBACK pfnCallback, ULONG ulArgument, PVOID pData,
                                               ULONG ulFlags);
typedef ULONG (*PFN_DEVMGR_NOTIFY_DRIVER_GONE)(ULONG ulArg0, ULONG ulArg1, ULONG ulArg2, ULONG ulArg3,
                                               ULONG ulShutdown);
/* The device is named by its DUID, not by a record pointer. The buffer's size is not passed, so
   both sides have to agree on it beforehand. */
typedef ULONG (*PFN_DEVMGR_DEVICE_CONTROL)(ULONGLONG DUID, ULONG ulRequestCode, PVOID pBuffer);
typedef const tModelIdent *(*PFN_DEVMGR_FIND_MODEL)(tDevice *pParent, PFN_MODEL_COMPARE pfnCompare, ULONG ulKey,
                                                    ULONG64 ullExtra);
typedef ULONG (*PFN_DEVMGR_REPORT_UNKNOWN_MODEL)(ULONG ulUmd, ULONG ulModel, ULONG ulReserved);
typedef ULONG (*PFN_DEVMGR_ENUMERATION_DONE)(void);
/* The configuration-manager shapes name no calling convention. That fits 64-bit Windows, which has
   a single one for these calls, and the record layouts are asserted for 64-bit pointers as well. */
typedef CONFIGRET (*PFN_CM_GET_PARENT)(PDEVINST pdnParent, DEVINST dnNode, ULONG ulFlags);
/* Gives only the first child; the others are reached by calling CM_Get_Sibling repeatedly,
   starting from that child. */
typedef CONFIGRET (*PFN_CM_GET_CHILD)(PDEVINST pdnChild, DEVINST dnNode, ULONG ulFlags);
typedef CONFIGRET (*PFN_CM_GET_SIBLING)(PDEVINST pdnSibling, DEVINST dnNode, ULONG ulFlags);
/* The device id is an ANSI string, which is why the table member is CM_Locate_DevNodeA. */
typedef CONFIGRET (*PFN_CM_LOCATE_DEVNODE)(PDEVINST pdnDevInst, DEVINSTID_A pDeviceId, ULONG ulFlags);
/* Returns a wait result, not a CONFIGRET, so it must not be compared with CR_SUCCESS as the calls
   above are. */
typedef DWORD (*PFN_CMP_WAIT_NO_PENDING_INSTALL)(DWORD dwTimeout);

/* A typed view of the pointer array. A newly used entry has to take over its placeholder's slot;
   inserting a member would shift every later one, and calls would go through the wrong pointer. */
typedef struct _tDevMgrApi {
    tMainShare *pMainShare;                                /* 0 */
    tGlobal *pGbl;                                         /* 1 */
    tDevMgrMain *pMain;                                    /* 2 */
    PFN_DEVMGR_CREATE_DEVICE DevMgrCreateDevice;           /* 3 */
    PFN_DEVMGR_ACQUIRE_DEVICE DevMgrAcquireDevice;         /* 4 */
    PFN_DEVMGR_ACQUIRE_HW_EVENT DevMgrAcquireHWEvent;      /* 5 */
    PFN_DEVMGR_SET_DEVICE_MODEL DevMgrSetDeviceModel;      /* 6 */
    PFN_DEVMGR_SET_DEVICE_PARENT DevMgrSetDeviceParent;    /* 7 */
    /* Holds slot 8 so that DevMgrSetDeviceFunctions stays at 9. */
    PVOID pEntry8;                                         /* 8 */
    PFN_DEVMGR_SET_DEVICE_FUNCTIONS DevMgrSetDeviceFunctions; /* 9 */
    PFN_DEVMGR_REMOVE_DEVICE DevMgrRemoveDevice;           /* 10 */
    PFN_DEVMGR_POST_EVENT DevMgrPostEvent;                 /* 11 */
    PFN_DEVMGR_REGISTER_EVENT DevMgrRegisterEvent;         /* 12 */
    PFN_DEVMGR_UNREGISTER_EVENT DevMgrUnregisterEvent;     /* 13 */
    PFN_DEVMGR_GET_MODEL_VALUE DevMgrGetModelValue;        /* 14 */
    PVOID pEntry15;                                        /* 15 */
    PFN_DEVMGR_FOR_EACH_DEVICE DevMgrForEachDevice;        /* 16 */
    PFN_DEVMGR_NOTIFY_DRIVER_GONE DevMgrNotifyDriverGone;  /* 17 */
    PFN_DEVMGR_DEVICE_CONTROL DevMgrDeviceControl;         /* 18 */
    PFN_DEVMGR_FIND_MODEL DevMgrFindModel;                 /* 19 */
    PFN_DEVMGR_REPORT_UNKNOWN_MODEL DevMgrReportUnknownModel; /* 20 */
    PFN_DEVMGR_ENUMERATION_DONE DevMgrEnumerationDone;     /* 21 */
    /* 23 slots starting at 22 end at 44, which puts CM_Get_Parent at 45. Naming one of them means
       splitting the array around it. */
    PVOID pEntries22to44[23];                              /* 22 .. 44 */
    PFN_CM_GET_PARENT CM_Get_Parent;                       /* 45 */
    PFN_CM_GET_CHILD CM_Get_Child;                         /* 46 */
    PFN_CM_GET_SIBLING CM_Get_Sibling;                     /* 47 */
    PFN_CM_LOCATE_DEVNODE CM_Locate_DevNodeA;              /* 48 */
    PFN_CMP_WAIT_NO_PENDING_INSTALL CMP_WaitNoPendingInstallEvents; /* 49 */
} tDevMgrApi, *PDEVMGRAPI;

/* Byte offset of an entry. With 8-byte pointers, index 45 gives 45 * 8 = 360. */
#define DEVMGR_API_OFFSET(index) ((size_t)(index) * sizeof(PVOID))

/* Catches a missing or extra member (50 * 8 = 400 bytes with 8-byte pointers), but not two members
   swapped; the offset checks below do that for the named entries. */
static_assert(sizeof(tDevMgrApi) == DEVMGR_API_ENTRY_COUNT * sizeof(PVOID), "tDevMgrApi has 50 entries");
static_assert(offsetof(tDevMgrApi, pMainShare) == DEVMGR_API_OFFSET(DEVMGR_API_MAIN_SHARE) &&
                  offsetof(tDevMgrApi, pGbl) == DEVMGR_API_OFFSET(DEVMGR_API_GBL) &&
                  offsetof(tDevMgrApi, pMain) == DEVMGR_API_OFFSET(DEVMGR_API_MAIN),
              "tDevMgrApi data entries");
static_assert(offsetof(tDevMgrApi, DevMgrCreateDevice) == DEVMGR_API_OFFSET(DEVMGR_API_CREATE_DEVICE) &&
                  offsetof(tDevMgrApi, DevMgrAcquireDevice) == DEVMGR_API_OFFSET(DEVMGR_API_ACQUIRE_DEVICE) &&
                  offsetof(tDevMgrApi, DevMgrAcquireHWEvent) == DEVMGR_API_OFFSET(DEVMGR_API_ACQUIRE_HW_EVENT) &&
                  offsetof(tDevMgrApi, DevMgrSetDeviceModel) == DEVMGR_API_OFFSET(DEVMGR_API_SET_DEVICE_MODEL) &&
                  offsetof(tDevMgrApi, DevMgrSetDeviceParent) == DEVMGR_API_OFFSET(DEVMGR_API_SET_DEVICE_PARENT),
              "tDevMgrApi entries 3-7");
/* Also covers the placeholder before it: without pEntry8, DevMgrSetDeviceFunctions would sit at 64
   instead of 72. */
static_assert(offsetof(tDevMgrApi, DevMgrSetDeviceFunctions) == DEVMGR_API_OFFSET(DEVMGR_API_SET_DEVICE_FUNCTIONS) &&
                  offsetof(tDevMgrApi, DevMgrRemoveDevice) == DEVMGR_API_OFFSET(DEVMGR_API_REMOVE_DEVICE) &&
                  offsetof(tDevMgrApi, DevMgrPostEvent) == DEVMGR_API_OFFSET(DEVMGR_API_POST_EVENT) &&
                  offsetof(tDevMgrApi, DevMgrRegisterEvent) == DEVMGR_API_OFFSET(DEVMGR_API_REGISTER_EVENT) &&
                  offsetof(tDevMgrApi, DevMgrUnregisterEvent) == DEVMGR_API_OFFSET(DEVMGR_API_UNREGISTER_EVENT) &&
                  offsetof(tDevMgrApi, DevMgrGetModelValue) == DEVMGR_API_OFFSET(DEVMGR_API_GET_MODEL_VALUE),
              "tDevMgrApi entries 9-14");
static_assert(offsetof(tDevMgrApi, DevMgrForEachDevice) == DEVMGR_API_OFFSET(DEVMGR_API_FOR_EACH_DEVICE) &&
                  offsetof(tDevMgrApi, DevMgrNotifyDriverGone) == DEVMGR_API_OFFSET(DEVMGR_API_NOTIFY_DRIVER_GONE) &&
                  offsetof(tDevMgrApi, DevMgrDeviceControl) == DEVMGR_API_OFFSET(DEVMGR_API_DEVICE_CONTROL) &&
                  offsetof(tDevMgrApi, DevMgrFindModel) == DEVMGR_API_OFFSET(DEVMGR_API_FIND_MODEL) &&
                  offsetof(tDevMgrApi, DevMgrReportUnknownModel) ==
                      DEVMGR_API_OFFSET(DEVMGR_API_REPORT_UNKNOWN_MODEL) &&
                  offsetof(tDevMgrApi, DevMgrEnumerationDone) == DEVMGR_API_OFFSET(DEVMGR_API_ENUMERATION_DONE),
              "tDevMgrApi entries 16-21");
/* These offsets depend on the length of pEntries22to44: one element fewer would move CM_Get_Parent
   from 360 to 352. */
static_assert(offsetof(tDevMgrApi, CM_Get_Parent) == DEVMGR_API_OFFSET(DEVMGR_API_CM_GET_PARENT) &&
                  offsetof(tDevMgrApi, CM_Get_Child) == DEVMGR_API_OFFSET(DEVMGR_API_CM_GET_CHILD) &&
                  offsetof(tDevMgrApi, CM_Get_Sibling) == DEVMGR_API_OFFSET(DEVMGR_API_CM_GET_SIBLING) &&
                  offsetof(tDevMgrApi, CM_Locate_DevNodeA) == DEVMGR_API_OFFSET(DEVMGR_API_CM_LOCATE_DEVNODE) &&
                  offsetof(tDevMgrApi, CMP_WaitNoPendingInstallEvents) ==
                      DEVMGR_API_OFFSET(DEVMGR_API_CMP_WAIT_NO_PENDING_INSTALL),
              "tDevMgrApi configuration-manager entries");

#endif /* TESKPX_INCLUDE_DEVMGRAPI_H */
