/*
 * Device and event records shared with the device manager, the module's own
 * extensions hung on them, and the host's global block, main shared area and main
 * block as far as the module reads them. The fields the module uses stand in the
 * order the device manager lays them out; the Host* fields between them are the
 * device manager's own.
 */
#ifndef TESKPX_INCLUDE_DEVICERECORDS_H
#define TESKPX_INCLUDE_DEVICERECORDS_H

#include <windows.h>

#include "LockIds.h"
#include "ModelIdent.h"
#include "PosList.h"
#include "UmdTypes.h"
#include "VdRequestRecords.h"

typedef struct _tDevice tDevice, *PDEVICE;
typedef struct _tHardwareEvent tHardwareEvent, *PHARDWAREEVENT;
typedef struct _tSoftwareEvent tSoftwareEvent, *PSOFTWAREEVENT;

/* ---- tGlobal: the device manager's global block (g_pGbl) ---------------- */
typedef struct _tGlobal {
    ULONG ulProcessType;     /* PROCESS_CLIENT (0) in a client process */
    ULONG HostVersion;
    ULONG HostProcessId;
    ULONG HostFlags;
    HANDLE hDeviceListMutex; /* guards the device list and every device record */
    BYTE HostData[96];
} tGlobal, *PGLOBAL;

static_assert(offsetof(tGlobal, ulProcessType) == 0, "tGlobal.ulProcessType");
static_assert(offsetof(tGlobal, hDeviceListMutex) == 16, "tGlobal.hDeviceListMutex");
static_assert(sizeof(tGlobal) == 120, "tGlobal layout");

/* ---- tMainShare: the main shared area (g_pMainShare) -------------------- */
typedef struct _tMainShare {
    shareHeader Header;  /* lSize and lPosCounter: the area is a position base */
    ULONG HostVersion;
    ULONG HostFlags;
    tList DeviceList;    /* items' data parts are tDevice records */
    ULONG dwDebugLevel;  /* trace level kept by the device manager */
    ULONG HostData[14];
} tMainShare, *PMAINSHARE;

static_assert(offsetof(tMainShare, Header) == 0, "tMainShare.shareHeader");
static_assert(offsetof(tMainShare, DeviceList) == 16, "tMainShare.DeviceList");
static_assert(offsetof(tMainShare, dwDebugLevel) == 68, "tMainShare.dwDebugLevel");
static_assert(sizeof(tMainShare) == 128, "tMainShare layout");

/* ---- Host list headers: walked from pFirst through each record's pNext ---- */
typedef struct _tHWEventList {
    tHardwareEvent *pFirst; /* NULL when empty */
    ULONG ulCount;
#ifdef __cplusplus
    BOOL IsEmpty() const { return ulCount == 0; }
#endif
} tHWEventList, *PHWEVENTLIST;

typedef struct _tSWEventList {
    tSoftwareEvent *pFirst;
    ULONG ulCount;
#ifdef __cplusplus
    BOOL IsEmpty() const { return ulCount == 0; }
#endif
} tSWEventList, *PSWEVENTLIST;

static_assert(sizeof(tHWEventList) == 16 && offsetof(tHWEventList, ulCount) == 8, "tHWEventList layout");
static_assert(sizeof(tSWEventList) == 16 && offsetof(tSWEventList, ulCount) == 8, "tSWEventList layout");

/* ---- tDevMgrMain: the device manager's main block (g_pMain) -------------- */
typedef struct _tDevMgrMain {
    ULONG HostSize;
    ULONG HostFlags;
    HINSTANCE hInstance;             /* instance of the hidden window's class */
    ULONG ulSessionState;            /* 0x2: the user session is not connected */
    ULONG HostState;
    HANDLE hInUseEvent;              /* handed to every mouse when the driver type is 2 */
    ULONG HostReserved1;
    BOOL bKeepDevNodeNotification;   /* closing the driver leaves hNotifyDevNode registered */
    PVOID HostContext;
    tHWEventList HWEventList;        /* hardware-event records */
    HANDLE hHWEventListMutex;        /* guards HWEventList */
    ULONG ulModelCount;              /* model database */
    ULONG HostReserved2;
    tModelIdent *pModelTable;
    BYTE HostData[64];
} tDevMgrMain, *PDEVMGRMAIN;

static_assert(offsetof(tDevMgrMain, hInstance) == 8, "tDevMgrMain.hInstance");
static_assert(offsetof(tDevMgrMain, ulSessionState) == 16, "tDevMgrMain.ulSessionState");
static_assert(offsetof(tDevMgrMain, hInUseEvent) == 24, "tDevMgrMain.hInUseEvent");
static_assert(offsetof(tDevMgrMain, bKeepDevNodeNotification) == 36, "tDevMgrMain.bKeepDevNodeNotification");
static_assert(offsetof(tDevMgrMain, HWEventList) == 48, "tDevMgrMain.HWEventList");
static_assert(offsetof(tDevMgrMain, hHWEventListMutex) == 64, "tDevMgrMain.hHWEventListMutex");
static_assert(offsetof(tDevMgrMain, ulModelCount) == 72 && offsetof(tDevMgrMain, pModelTable) == 80,
              "tDevMgrMain model table");
static_assert(sizeof(tDevMgrMain) == 152, "tDevMgrMain layout");

/* ---- tPointixDeviceInfo: the module's per-device record (PXDEVINFO) ------ */
typedef struct _tPointixDeviceInfo {
    ULONG ulDeviceModel;               /* model number the driver reports */
    ULONG ulDeviceNumber;              /* the driver's device number ("Device Idx") */
    ULONG ulDeviceUniqueId;            /* the driver's unique id of the unit */
    BOOL bDisplay;                     /* display record made from a mouse */
    ULONGLONG ButtonStatus;            /* last button state: bit n-1 = button n */
    BOOL bReceiverOpen;                /* receiver open for a new connection */
    BOOL bLockRequest;                 /* lock request arrived while open */
    tHardwareEvent *pStatusChange;     /* event carrying this device's status changes */
    ULONGLONG hDeviceStatusChangeEvent; /* own registration for a receiver's status */
    ULONGLONG hExtraButtonsEvent;      /* own registration for extra buttons */
    ULONG ulRemovalParam;              /* handed to DevMgrRemoveDevice */
    ULONG ulResolutionScale;           /* 4.12 factor for resolutions above the limit */
    ULONG ulReportRateScale;           /* 4.12 factor for the report rate */
} tPointixDeviceInfo, *PPOINTIXDEVICEINFO;

static_assert(sizeof(tPointixDeviceInfo) == 72, "tPointixDeviceInfo is 72 bytes");
static_assert(offsetof(tPointixDeviceInfo, ulDeviceModel) == 0 && offsetof(tPointixDeviceInfo, ulDeviceNumber) == 4 &&
                  offsetof(tPointixDeviceInfo, ulDeviceUniqueId) == 8 && offsetof(tPointixDeviceInfo, bDisplay) == 12,
              "tPointixDeviceInfo ids");
static_assert(offsetof(tPointixDeviceInfo, ButtonStatus) == 16 && offsetof(tPointixDeviceInfo, bReceiverOpen) == 24 &&
                  offsetof(tPointixDeviceInfo, bLockRequest) == 28 && offsetof(tPointixDeviceInfo, pStatusChange) == 32,
              "tPointixDeviceInfo state");
static_assert(offsetof(tPointixDeviceInfo, hDeviceStatusChangeEvent) == 40 &&
                  offsetof(tPointixDeviceInfo, hExtraButtonsEvent) == 48 &&
                  offsetof(tPointixDeviceInfo, ulRemovalParam) == 56 &&
                  offsetof(tPointixDeviceInfo, ulResolutionScale) == 60 &&
                  offsetof(tPointixDeviceInfo, ulReportRateScale) == 64,
              "tPointixDeviceInfo handles and scales");

/* ---- tDevice: a device record, the data part of a device-list item ------- */
#define VD_DEVICE_NAME_SIZE 64
#define VD_DEVICE_HOST_WORDS 16

struct _tDevice {
    ULONGLONG DUID;            /* unique id: the key of the record */
    ULONGLONG EventDUID;       /* compared with the DUID of hardware events */
    ULONG HostFlags;
    ULONG HostState;
    BOOL bActive;              /* found by the latest scan */
    ULONG HostReserved1;
    ULONGLONG ReceiverDUID;    /* receiver of a cordless mouse; all ones for a mouse of its own */
    ULONGLONG ParentDUID;      /* set by DevMgrSetDeviceParent */
    ULONG BusType;             /* VD_BUS_UNKNOWN, VD_PS2, VD_USB */
    ULONG DevInst;             /* configuration-manager device node */
    ULONG DeviceType;          /* VD_DEVICETYPE_* */
    ULONG ModelId;             /* model id of the attached model record */
    CHAR szDeviceName[VD_DEVICE_NAME_SIZE];
    ULONG ulBatteryStatus;     /* low byte latest reading; second byte latest with bit 0x80 clear */
    ULONG HostChannelStatus;
    ULONG dwSettingsFlags;     /* VD_SETTINGS_* */
    ULONG HostReserved2;
    ULONG ulSmartScroll;       /* mouse: smart scroll last accepted */
    ULONG HostReserved3;
    union {
        ULONG ulResChangeBtn;  /* mouse: resolution-change button last accepted */
        ULONG ulDisplayKind;   /* display: low 8 bits of model value 58 */
    };
    union {
        ULONG ulDisplayControls;  /* display: model value 59 */
        ULONG ulLastResolutionX;  /* mouse: X resolution last set (0x20) */
    };
    ULONG ulLastResolutionY;   /* mouse: Y resolution last set (0x20) */
    ULONG ulLastPrescaler;     /* mouse: prescaler pair last sent (0x100) */
    tMouseResolutionList ResolutionList;       /* last list set (0x200) */
    ULONG ulResolutionState;
    tMouseResolutionButtons ResolutionButtons; /* last buttons set, 16-byte form (0x400) */
    ULONG HostData[VD_DEVICE_HOST_WORDS];
    ULONG HostReserved4;
    ULONG DeviceUMDFlag;       /* bit (1 << UMD) for every UMD that created the record */
    PVOID pUMDinfo[UMD_MAX_INDEX]; /* per-UMD records; UMD_POINTIX: tPointixDeviceInfo */
    ULONGLONG HostFunctionList; /* the device manager's capability lists */
    ULONGLONG HostEventList;
    tRemoveLock RemoveLock[VD_REMOVE_LOCK_COUNT]; /* remove locks: one per UMD, then the record's */
};

static_assert(offsetof(tDevice, DUID) == 0 && offsetof(tDevice, EventDUID) == 8, "tDevice ids");
static_assert(offsetof(tDevice, bActive) == 24 && offsetof(tDevice, ReceiverDUID) == 32, "tDevice state");
static_assert(offsetof(tDevice, BusType) == 48 && offsetof(tDevice, DevInst) == 52 &&
                  offsetof(tDevice, DeviceType) == 56,
              "tDevice kind");
static_assert(offsetof(tDevice, szDeviceName) == 64, "tDevice.szDeviceName");
static_assert(offsetof(tDevice, ulBatteryStatus) == 128 && offsetof(tDevice, dwSettingsFlags) == 136 &&
                  offsetof(tDevice, ulSmartScroll) == 144,
              "tDevice settings");
static_assert(offsetof(tDevice, ulResChangeBtn) == 152 && offsetof(tDevice, ulDisplayKind) == 152 &&
                  offsetof(tDevice, ulDisplayControls) == 156 && offsetof(tDevice, ulLastResolutionX) == 156,
              "tDevice shared mouse and display fields");
static_assert(offsetof(tDevice, ulLastResolutionY) == 160 && offsetof(tDevice, ulLastPrescaler) == 164 &&
                  offsetof(tDevice, ResolutionList) == 168 && offsetof(tDevice, ulResolutionState) == 308 &&
                  offsetof(tDevice, ResolutionButtons) == 312,
              "tDevice resolution state");
static_assert(offsetof(tDevice, DeviceUMDFlag) == 396 && offsetof(tDevice, pUMDinfo) == 400,
              "tDevice UMD fields");
static_assert(offsetof(tDevice, RemoveLock) == 520, "tDevice.RemoveLock");
static_assert(sizeof(tDevice) == 632, "tDevice layout");

#define PXDEVINFO(pDevice) ((tPointixDeviceInfo *)((pDevice)->pUMDinfo[UMD_POINTIX]))

/* ---- tSoftwareEvent: a client's registration on a hardware event ---------- */
struct _tSoftwareEvent {
    ULONG EventType;           /* event code asked for */
    ULONG HostFlags;
    ULONGLONG HostHandle;
    ULONG ulEventParam;        /* VD_EVENT_MOUSE_BUTTON: button number in bits 0-15 */
    ULONG HostReserved1;
    ULONG ulEventFlags;        /* 0x10: sniffing asked for */
    ULONG HostReserved2;
    PVOID HostContext[4];
    tSoftwareEvent *pNext;     /* next record of the list, NULL at the end */
};

#define VD_SWEVENT_FLAG_SNIFF 0x00000010u

static_assert(offsetof(tSoftwareEvent, EventType) == 0 && offsetof(tSoftwareEvent, ulEventParam) == 16 &&
                  offsetof(tSoftwareEvent, ulEventFlags) == 24 && offsetof(tSoftwareEvent, pNext) == 64,
              "tSoftwareEvent fields");
static_assert(sizeof(tSoftwareEvent) == 72, "tSoftwareEvent layout");

/* ---- tHardwareEvent: one event source of one device ---------------------- */
struct _tHardwareEvent {
    ULONGLONG DUID;            /* the device the event belongs to */
    ULONGLONG hEvent;          /* the event's handle */
    ULONG EventType;           /* event code */
    ULONG EventUMDFlag;        /* bit (1 << UMD) for every UMD serving the event */
    tSWEventList *pSWEventList; /* client registrations attached */
    ULONGLONG HostData[4];
    tRemoveLock RemoveLock;    /* single remove lock held after DevMgrAcquireHWEvent */
    PVOID pEventUMDinfo[UMD_MAX_INDEX]; /* per-UMD records; UMD_POINTIX: tPointixHardwareEventInfo */
    tHardwareEvent *pNext;     /* next record of HWEventList */
};

static_assert(offsetof(tHardwareEvent, DUID) == 0 && offsetof(tHardwareEvent, hEvent) == 8 &&
                  offsetof(tHardwareEvent, EventType) == 16 && offsetof(tHardwareEvent, EventUMDFlag) == 20 &&
                  offsetof(tHardwareEvent, pSWEventList) == 24,
              "tHardwareEvent keys");
static_assert(offsetof(tHardwareEvent, RemoveLock) == 64 && offsetof(tHardwareEvent, pEventUMDinfo) == 72 &&
                  offsetof(tHardwareEvent, pNext) == 176,
              "tHardwareEvent tail");
static_assert(sizeof(tHardwareEvent) == 184, "tHardwareEvent layout");

/* ---- tPointixHardwareEventInfo: the module's per-event record (PXEVTINFO) - */
typedef struct _tPointixHardwareEventInfo {
    ULONGLONG hNotif;  /* driver handle of the enabled notification; 0 when none */
    ULONG ulNotifType; /* 0 buttons, 3 cordless, 4 movement and wheel, 0x1234ABCD via receiver */
    ULONG ulNotifMask; /* type 0: buttons asked for; 1 added by a wheel request; 0xFFFF all */
} tPointixHardwareEventInfo, *PPOINTIXHARDWAREEVENTINFO;

static_assert(sizeof(tPointixHardwareEventInfo) == 16, "tPointixHardwareEventInfo is 16 bytes");
static_assert(offsetof(tPointixHardwareEventInfo, hNotif) == 0 &&
                  offsetof(tPointixHardwareEventInfo, ulNotifType) == 8 &&
                  offsetof(tPointixHardwareEventInfo, ulNotifMask) == 12,
              "tPointixHardwareEventInfo fields");

#define PXEVTINFO(pHWEvent) ((tPointixHardwareEventInfo *)((pHWEvent)->pEventUMDinfo[UMD_POINTIX]))

/* ulNotifType values besides the driver's notification types (DEMT_*, MouseIoctl.h). */
#define PX_NOTIF_TYPE_VIA_RECEIVER 0x1234ABCDu /* status delivered through the receiver */
#define PX_NOTIF_TYPE_PENDING 0xFFFFFFFFu      /* registration being worked out */

/* ---- tPostedEvent: what a registration callback receives ----------------- */
typedef struct _tPostedEvent {
    ULONGLONG HostField;
    ULONGLONG DUID;    /* the device the data was posted for */
    ULONGLONG ulData;  /* the 32-bit value given to DevMgrPostEvent */
} tPostedEvent, *PPOSTEDEVENT;

static_assert(sizeof(tPostedEvent) == 24, "tPostedEvent layout");
static_assert(offsetof(tPostedEvent, DUID) == 8 && offsetof(tPostedEvent, ulData) == 16, "tPostedEvent fields");

/* ---- tEventRegistration: the module's own registration (96 bytes) -------- */
typedef ULONG (*PFN_EVENT_CALLBACK)(ULONG_PTR pContext, tPostedEvent *pPosted);

typedef struct _tEventRegistration {
    ULONGLONG Reserved1;
    ULONGLONG DUID;          /* the device */
    ULONG EventType;         /* event code */
    ULONG ulRegFlags;        /* 0 receiver status, 0x30000 extra buttons */
    ULONG_PTR pContext;      /* handed back to the callback */
    ULONG ulRegMode;         /* 0x20005 */
    BYTE Reserved2[20];
    PFN_EVENT_CALLBACK pfnCallback;
    BYTE Reserved3[16];
    ULONGLONG hRegistration; /* out: set by the device manager on success */
    ULONGLONG Reserved4;
} tEventRegistration, *PEVENTREGISTRATION;

#define VD_REG_FLAGS_RECEIVER_STATUS 0x00000000u
#define VD_REG_FLAGS_EXTRA_BUTTONS 0x00030000u
#define VD_REG_MODE_CALLBACK 0x00020005u

static_assert(sizeof(tEventRegistration) == 96, "tEventRegistration is 96 bytes");
static_assert(offsetof(tEventRegistration, DUID) == 8 && offsetof(tEventRegistration, EventType) == 16 &&
                  offsetof(tEventRegistration, ulRegFlags) == 20 && offsetof(tEventRegistration, pContext) == 24 &&
                  offsetof(tEventRegistration, ulRegMode) == 32,
              "tEventRegistration head");
static_assert(offsetof(tEventRegistration, pfnCallback) == 56 && offsetof(tEventRegistration, hRegistration) == 80,
              "tEventRegistration tail");

#endif /* TESKPX_INCLUDE_DEVICERECORDS_H */
