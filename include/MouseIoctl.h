/*
 * MouseIoctl.h - the requests of the kernel mouse driver's control device "\\.\VMOUKE".
 *
 * Shared by the module (which sends them), the simulated driver (which answers them)
 * and the tools. Every request passes one record that is both the input and the output
 * buffer, with the same length in both directions; fields are little-endian, 32 bits
 * unless a width is given, and every record starts with the driver's status lStatus.
 */
#ifndef TESKPX_MOUSEIOCTL_H
#define TESKPX_MOUSEIOCTL_H

#include <windows.h>

/* ---- Control codes ------------------------------------------------------- */

/* Device type of the mouse class of devices. */
#define VIOCTL_DEVICE_TYPE_MOUSE 0x0000000Fu
/* Function numbers of the driver's private requests start here. */
#define VIOCTL_FUNCTION_BASE 0x800u

/* A request number n is sent as the device-control code with device type 0x0F,
 * function 0x800 + n, buffered transfer and any access. */
#define VIOCTL_CODE(n) (((DWORD)VIOCTL_DEVICE_TYPE_MOUSE << 16) | (((DWORD)VIOCTL_FUNCTION_BASE + (DWORD)(n)) << 2))
/* The request number of a control code, or (DWORD)-1 when the code is not one of ours. */
#define VIOCTL_NUMBER(code)                                                                   \
    ((((DWORD)(code) & 0xFFFFC003u) == ((DWORD)VIOCTL_DEVICE_TYPE_MOUSE << 16) &&             \
      ((((DWORD)(code) >> 2) & 0xFFFu) >= VIOCTL_FUNCTION_BASE))                              \
         ? ((((DWORD)(code) >> 2) & 0xFFFu) - VIOCTL_FUNCTION_BASE)                           \
         : (DWORD)-1)

/* ---- Request numbers ----------------------------------------------------- */

#define VIOCTL_GETDEVICECOUNT 264    /* 0x108, tMouseIoDeviceCount */
#define VIOCTL_SETGLOBALPARAM 271    /* 0x10F, tMouseIoGlobalParam */
#define VIOCTL_GETLASTMOVED 274      /* 0x112, tMouseIoLastMoved */
#define VIOCTL_WMDENABLEMSG 279      /* 0x117, tMouseIoWmEnableMsg */
#define VIOCTL_DISABLENOTIF 280      /* 0x118, tMouseIoDisableNotif */
#define VIOCTL_GETMSGLIST 284        /* 0x11C, tMsgList */
#define VIOCTL_GETTIMESTAMP 288      /* 0x120, tMouseIoTimeStamp */
#define VIOCTL_GETCONNECTION 512     /* 0x200, tMouseIoConnection */
#define VIOCTL_GETDEVICEMODEL 513    /* 0x201, tMouseIoDeviceValue */
#define VIOCTL_GETACCELERATION 514   /* 0x202, tMouseIoDeviceValue2 */
#define VIOCTL_SETACCELERATION 515   /* 0x203, tMouseIoDeviceValue2 */
#define VIOCTL_GETSPEED 516          /* 0x204, tMouseIoSpeed */
#define VIOCTL_SETSPEED 517          /* 0x205, tMouseIoSpeed */
#define VIOCTL_SETBUTTONSWAP 524     /* 0x20C, tMouseIoDeviceValue2 */
#define VIOCTL_GETBUTTONMAPPING 526  /* 0x20E, tMouseIoButtonMapping */
#define VIOCTL_SETBUTTONMAPPING 527  /* 0x20F, tMouseIoButtonMapping */
#define VIOCTL_GETORIENTATION 532    /* 0x214, tMouseIoDeviceValue */
#define VIOCTL_SETORIENTATION 533    /* 0x215, tMouseIoDeviceValue */
#define VIOCTL_GETCHANNELSTATUS 534  /* 0x216, tMouseIoDeviceValue2 */
#define VIOCTL_GETCHORDINGDELAY 543  /* 0x21F, tMouseIoDeviceValue */
#define VIOCTL_SETCHORDINGDELAY 544  /* 0x220, tMouseIoDeviceValue */
#define VIOCTL_SETDEVICEVALUE 554    /* 0x22A, tMouseIoDeviceValue */
#define VIOCTL_ENABLENOTIF 558       /* 0x22E, tMouseIoEnableNotif */
#define VIOCTL_GETDEVICEPATH 561     /* 0x231, tMouseIoDevicePath */
#define VIOCTL_GETPARAM 584          /* 0x248, tMouseIoParam */
#define VIOCTL_SETPARAM 585          /* 0x249, tMouseIoParam */
#define VIOCTL_GETPLUGGEDMODEL 587   /* 0x24B, tMouseIoDeviceValue */
#define VIOCTL_SETINUSEEVENT 588     /* 0x24C, tMouseIoInUseEvent */

/* ---- Driver status values (lStatus) -------------------------------------- */

#define VSTATUS_SUCCESS 0
#define VSTATUS_DEVICE_REMOVED (-1)       /* the device number names no device (any more) */
#define VSTATUS_NOT_SUPPORTED (-2)        /* request or function not known by the driver */
#define VSTATUS_INVALID_PARAMETER (-3)    /* a record whose size does not fit its request, a bad value */
#define VSTATUS_INVALID_VALUE (-7)
#define VSTATUS_INVALID_RANGE (-10)
#define VSTATUS_NOT_CAPABLE (-12)         /* the device has no such feature */
#define VSTATUS_NOT_CAPABLE_NOW (-13)
#define VSTATUS_NOT_IMPLEMENTED (-22)
#define VSTATUS_INVALID_HANDLE (-37)      /* unknown notification handle */

/* ---- Parameter functions (requests 584 get and 585 set) ------------------ */

#define FN_RECEIVER_LOCK 2          /* set: 1 lock, 0 unlock */
#define FN_BATTERY_STATUS 6         /* get */
#define FN_UNIQUE_ID 8              /* get */
#define FN_GET_SENSOR_RESOLUTION 19 /* get: sensor resolution index */
#define FN_SET_SENSOR_RESOLUTION 20 /* set: sensor resolution index */
#define FN_SPECIAL_BUTTONS 24       /* set: smart-scroll and resolution-change buttons */
#define FN_DEVICE_OPTION 25         /* set: issued by no operation of the module */
#define FN_GET_PRESCALER 26         /* get: X low 16 bits, Y high 16 bits */
#define FN_SET_PRESCALER 27         /* set: same form as 26 */
#define FN_COMPENSATION 29          /* set: 4.12 fixed point */
#define FN_DISPLAY_ICONS 30         /* set: display icon controls */
#define FN_RIVIZODE_TABLESIZE 128
#define FN_RIVIZODE_INC_BTN 129
#define FN_RIVIZODE_DEC_BTN 130
#define FN_RIVIZODE_WRAP 131
#define FN_GET_RIVIZODE_INDEX 133
#define FN_SET_RIVIZODE_INDEX 134
#define FN_RIVIZODE_SCALE 135       /* get: current table scale pair */
#define FN_RIVIZODE_ENTRY_X 144     /* get: entry i is 144 + i */
#define FN_SET_RIVIZODE_ENTRY(i) (144 + (i)) /* set: entry i, 0 to 15 */
#define FN_RIVIZODE_ENTRY_COUNT 16
#define FN_WHEEL_ACCELERATION 160
#define FN_WHEEL_MIN_SPEED 161
#define FN_WHEEL_MAX_SPEED 162
#define FN_WHEEL_MAX_FACTOR 163
#define FN_SNAPSTOP_THRESHOLD 164
#define FN_SNAPSTOP_DELAY 165
#define FN_SCROLL_DROP_RATE 166
#define FN_SCROLL_DROP_THRESHOLD 167
#define FN_WHEEL_SPEED 168
#define FN_SNAPSTOP_FLAGS 169

/* Selector of request 271 for the pointer speed and acceleration switch. */
#define VGLOBAL_SPEED_ACCEL 0x401

/* ---- Notifications and messages ------------------------------------------ */

/* Notification types of the enable request. */
#define DEMT_BUTTON_MASK 0
#define DEMT_CORDLESS_MASK 3
#define DEMT_MOVEMENT 4

/* Mask bits the module adds to every enable request; sent unchanged. */
#define DEMT_MASK_EXTRA_BITS 0xC000u
/* ulNotifSize of the enable request. */
#define DEMT_NOTIF_SIZE 16

/* Cordless status bits in the lParam of a message of type DEMT_CORDLESS_MASK. */
#define DEMF_DEVICE_PLUGGED 0x001
#define DEMF_SUSPEND 0x002
#define DEMF_RESUME 0x004
#define DEMF_WAIT_FOR_LOCK 0x008
#define DEMF_DEVICE_LOCKED 0x010
#define DEMF_CLOSE_FOR_LOCK 0x020
#define DEMF_POWER_UP 0x040
#define DEMF_LOCK_REQUEST 0x080
#define DEMF_BATTERY_STATUS 0x100
#define DEMF_CHANNEL_CHANGED 0x200
#define DEMF_CORDLESS_ALL 0x3FF

/* The driver's device-change message to the hidden window, and its parameter. */
#define WM_USER_DEVICECHANGE 0x417
#define WM_USER_DEVICECHANGE_PARAM 0x8000
/* Event messages are 0x8000 + slot, slot 0 to 255. */
#define VMSG_EVENT_FIRST 0x8000
#define VMSG_EVENT_LAST 0x80FF

#define MAX_MSG_PER_IOCTL 4

/* Connection kinds of request 512. */
#define VCONNECTION_PS2 4
#define VCONNECTION_USB 10

/* Interface path of request 561: UTF-16 units, no terminator when all are used. */
#define VDEVICE_PATH_UNITS 260

/* ---- Records ------------------------------------------------------------- */

#ifdef __cplusplus
#define TESKPX_RECORD_CHECK(expr) static_assert(expr, #expr)
#else
#define TESKPX_RECORD_CHECK(expr) _Static_assert(expr, #expr)
#endif

/* 264: number of device numbers. */
typedef struct tMouseIoDeviceCount {
    LONG lStatus;
    ULONG ulReserved;          /* not set */
    ULONGLONG ullDeviceCount;  /* out */
} tMouseIoDeviceCount;
TESKPX_RECORD_CHECK(sizeof(tMouseIoDeviceCount) == 16);
TESKPX_RECORD_CHECK(offsetof(tMouseIoDeviceCount, ullDeviceCount) == 8);

/* 271: a global setting of the driver. */
typedef struct tMouseIoGlobalParam {
    LONG lStatus;
    ULONG ulSelector;  /* in */
    ULONG ulValue;     /* in */
} tMouseIoGlobalParam;
TESKPX_RECORD_CHECK(sizeof(tMouseIoGlobalParam) == 12);
TESKPX_RECORD_CHECK(offsetof(tMouseIoGlobalParam, ulSelector) == 4);
TESKPX_RECORD_CHECK(offsetof(tMouseIoGlobalParam, ulValue) == 8);

/* 274: device number of the mouse that moved last. */
typedef struct tMouseIoLastMoved {
    LONG lStatus;
    ULONG ulReserved;      /* not set */
    ULONG ulDeviceNumber;  /* out */
    ULONG ulUnused;
} tMouseIoLastMoved;
TESKPX_RECORD_CHECK(sizeof(tMouseIoLastMoved) == 16);
TESKPX_RECORD_CHECK(offsetof(tMouseIoLastMoved, ulDeviceNumber) == 8);

/* 279 (VIOCTL_WMDENABLEMSG): the hidden window, its device-change message and the
 * event the driver signals when messages wait. */
typedef struct tMouseIoWmEnableMsg {
    LONG lStatus;
    ULONG ulReserved;           /* not set */
    ULONGLONG ullWnd;           /* hMainWnd, its 32 significant bits zero-extended */
    UINT uMsg;                  /* WM_USER_DEVICECHANGE */
    ULONG ulReserved2;          /* 0 */
    ULONGLONG ullParam;         /* WM_USER_DEVICECHANGE_PARAM */
    HANDLE hNotificationEvent;  /* hPointixNotificationEvent */
} tMouseIoWmEnableMsg;
TESKPX_RECORD_CHECK(sizeof(tMouseIoWmEnableMsg) == 40);
TESKPX_RECORD_CHECK(offsetof(tMouseIoWmEnableMsg, ullWnd) == 8);
TESKPX_RECORD_CHECK(offsetof(tMouseIoWmEnableMsg, uMsg) == 16);
TESKPX_RECORD_CHECK(offsetof(tMouseIoWmEnableMsg, ulReserved2) == 20);
TESKPX_RECORD_CHECK(offsetof(tMouseIoWmEnableMsg, ullParam) == 24);
TESKPX_RECORD_CHECK(offsetof(tMouseIoWmEnableMsg, hNotificationEvent) == 32);

/* 280: withdraw a notification. */
typedef struct tMouseIoDisableNotif {
    LONG lStatus;
    ULONG ulReserved;  /* 0 */
    HANDLE hNotif;     /* in: the handle the enable request returned */
} tMouseIoDisableNotif;
TESKPX_RECORD_CHECK(sizeof(tMouseIoDisableNotif) == 16);
TESKPX_RECORD_CHECK(offsetof(tMouseIoDisableNotif, hNotif) == 8);

/* One queued driver message; the hidden window builds the same record from a window message. */
typedef struct tDriverMsg {
    HWND hWnd;      /* hMainWnd */
    UINT uMsg;      /* 0x8000 + slot, or WM_USER_DEVICECHANGE */
    ULONG ulReserved;
    WPARAM wParam;  /* driver-defined */
    LPARAM lParam;  /* button state, movement or cordless status bits */
} tDriverMsg;
TESKPX_RECORD_CHECK(sizeof(tDriverMsg) == 32);
TESKPX_RECORD_CHECK(offsetof(tDriverMsg, uMsg) == 8);
TESKPX_RECORD_CHECK(offsetof(tDriverMsg, wParam) == 16);
TESKPX_RECORD_CHECK(offsetof(tDriverMsg, lParam) == 24);

/* 284: a batch of queued messages. */
typedef struct tMsgList {
    LONG lStatus;
    ULONG ulReserved;         /* 0 */
    HWND hWnd;                /* in: hMainWnd */
    BOOL bMoreMsgs;           /* in 0; out: not 0 when more messages wait */
    UINT uNbMsgsAllocated;    /* in: MAX_MSG_PER_IOCTL, left so by the driver */
    UINT uNbMsgsRetrieved;    /* in 0; out: number of messages returned */
    ULONG ulReserved2;        /* 0 */
    tDriverMsg Msgs[MAX_MSG_PER_IOCTL];
} tMsgList;
TESKPX_RECORD_CHECK(sizeof(tMsgList) == 160);
TESKPX_RECORD_CHECK(offsetof(tMsgList, hWnd) == 8);
TESKPX_RECORD_CHECK(offsetof(tMsgList, bMoreMsgs) == 16);
TESKPX_RECORD_CHECK(offsetof(tMsgList, uNbMsgsAllocated) == 20);
TESKPX_RECORD_CHECK(offsetof(tMsgList, uNbMsgsRetrieved) == 24);
TESKPX_RECORD_CHECK(offsetof(tMsgList, Msgs) == 32);

/* 288: device number and time stamp of the last report. */
typedef struct tMouseIoTimeStamp {
    LONG lStatus;
    ULONG ulDeviceNumber;     /* out */
    ULONGLONG ullTimeStamp;   /* out */
} tMouseIoTimeStamp;
TESKPX_RECORD_CHECK(sizeof(tMouseIoTimeStamp) == 16);
TESKPX_RECORD_CHECK(offsetof(tMouseIoTimeStamp, ulDeviceNumber) == 4);
TESKPX_RECORD_CHECK(offsetof(tMouseIoTimeStamp, ullTimeStamp) == 8);

/* 512: how a device is connected. The node value is split around the vendor id:
 * node = (usNodeHigh << 16) | usNodeLow. */
typedef struct tMouseIoConnection {
    LONG lStatus;
    ULONG ulDeviceNumber;  /* in */
    USHORT usConnection;   /* out: VCONNECTION_PS2 or VCONNECTION_USB */
    USHORT usNodeLow;      /* out */
    USHORT usVendorId;     /* out */
    USHORT usNodeHigh;     /* out */
    USHORT usProductId;    /* out */
    USHORT usReserved;     /* not set */
} tMouseIoConnection;
TESKPX_RECORD_CHECK(sizeof(tMouseIoConnection) == 20);
TESKPX_RECORD_CHECK(offsetof(tMouseIoConnection, usConnection) == 8);
TESKPX_RECORD_CHECK(offsetof(tMouseIoConnection, usNodeLow) == 10);
TESKPX_RECORD_CHECK(offsetof(tMouseIoConnection, usVendorId) == 12);
TESKPX_RECORD_CHECK(offsetof(tMouseIoConnection, usNodeHigh) == 14);
TESKPX_RECORD_CHECK(offsetof(tMouseIoConnection, usProductId) == 16);

/* 513, 532, 533, 543, 544, 554, 587: one value of one device. */
typedef struct tMouseIoDeviceValue {
    LONG lStatus;
    ULONG ulDeviceNumber;  /* in */
    ULONG ulValue;         /* out or in by request */
} tMouseIoDeviceValue;
TESKPX_RECORD_CHECK(sizeof(tMouseIoDeviceValue) == 12);
TESKPX_RECORD_CHECK(offsetof(tMouseIoDeviceValue, ulDeviceNumber) == 4);
TESKPX_RECORD_CHECK(offsetof(tMouseIoDeviceValue, ulValue) == 8);

/* 514, 515, 524, 534: one value of one device in a 16-byte record. */
typedef struct tMouseIoDeviceValue2 {
    LONG lStatus;
    ULONG ulDeviceNumber;  /* in */
    ULONG ulValue;         /* out or in by request */
    ULONG ulExtra;         /* 524: 0; otherwise not used or not set */
} tMouseIoDeviceValue2;
TESKPX_RECORD_CHECK(sizeof(tMouseIoDeviceValue2) == 16);
TESKPX_RECORD_CHECK(offsetof(tMouseIoDeviceValue2, ulValue) == 8);
TESKPX_RECORD_CHECK(offsetof(tMouseIoDeviceValue2, ulExtra) == 12);

/* 516 (get) and 517 (set): the speed pair. */
typedef struct tMouseIoSpeed {
    LONG lStatus;
    ULONG ulDeviceNumber;
    ULONG ulSpeed1;
    ULONG ulSpeed2;
} tMouseIoSpeed;
TESKPX_RECORD_CHECK(sizeof(tMouseIoSpeed) == 16);
TESKPX_RECORD_CHECK(offsetof(tMouseIoSpeed, ulSpeed1) == 8);
TESKPX_RECORD_CHECK(offsetof(tMouseIoSpeed, ulSpeed2) == 12);

/* 526 (get: mapping out) and 527 (set: mapping in): the mapping of one button. */
typedef struct tMouseIoButtonMapping {
    LONG lStatus;
    ULONG ulDeviceNumber;
    ULONG ulButton;   /* in */
    ULONG ulMapping;
} tMouseIoButtonMapping;
TESKPX_RECORD_CHECK(sizeof(tMouseIoButtonMapping) == 16);
TESKPX_RECORD_CHECK(offsetof(tMouseIoButtonMapping, ulButton) == 8);
TESKPX_RECORD_CHECK(offsetof(tMouseIoButtonMapping, ulMapping) == 12);

/* 558: enable a notification for one device. */
typedef struct tMouseIoEnableNotif {
    LONG lStatus;
    ULONG ulDeviceNumber;   /* in */
    HWND hWnd;              /* in: hMainWnd */
    UINT uMsg;              /* in: 0x8000 + slot */
    ULONG ulNotifType;      /* in / out: the driver's answer becomes the event's type */
    ULONG ulNotifMask;      /* in: mask | 0xC000; out for type 0: the current button state */
    ULONG ulReserved;       /* 0 */
    HANDLE hNotif;          /* in: hPointixNotificationEvent; out: the notification handle */
    ULONGLONG ulNotifSize;  /* DEMT_NOTIF_SIZE */
    ULONGLONG ullReserved;  /* 0 */
} tMouseIoEnableNotif;
TESKPX_RECORD_CHECK(sizeof(tMouseIoEnableNotif) == 56);
TESKPX_RECORD_CHECK(offsetof(tMouseIoEnableNotif, hWnd) == 8);
TESKPX_RECORD_CHECK(offsetof(tMouseIoEnableNotif, uMsg) == 16);
TESKPX_RECORD_CHECK(offsetof(tMouseIoEnableNotif, ulNotifType) == 20);
TESKPX_RECORD_CHECK(offsetof(tMouseIoEnableNotif, ulNotifMask) == 24);
TESKPX_RECORD_CHECK(offsetof(tMouseIoEnableNotif, ulReserved) == 28);
TESKPX_RECORD_CHECK(offsetof(tMouseIoEnableNotif, hNotif) == 32);
TESKPX_RECORD_CHECK(offsetof(tMouseIoEnableNotif, ulNotifSize) == 40);
TESKPX_RECORD_CHECK(offsetof(tMouseIoEnableNotif, ullReserved) == 48);

/* 561: the path of a device's interface. */
typedef struct tMouseIoDevicePath {
    LONG lStatus;
    ULONG ulDeviceNumber;  /* in */
    ULONG ulReserved;      /* 0 */
    WCHAR wszPath[VDEVICE_PATH_UNITS]; /* out: ended by a zero unit when shorter */
} tMouseIoDevicePath;
TESKPX_RECORD_CHECK(sizeof(tMouseIoDevicePath) == 532);
TESKPX_RECORD_CHECK(offsetof(tMouseIoDevicePath, wszPath) == 12);

/* 584 (get) and 585 (set): a numbered function of one device. */
typedef struct tMouseIoParam {
    LONG lStatus;
    ULONG ulDeviceNumber;  /* in */
    ULONG ulFunction;      /* in: FN_* */
    ULONG ulValue;         /* out (584) / in (585) */
} tMouseIoParam;
TESKPX_RECORD_CHECK(sizeof(tMouseIoParam) == 16);
TESKPX_RECORD_CHECK(offsetof(tMouseIoParam, ulDeviceNumber) == 4);
TESKPX_RECORD_CHECK(offsetof(tMouseIoParam, ulFunction) == 8);
TESKPX_RECORD_CHECK(offsetof(tMouseIoParam, ulValue) == 12);

/* 588: the host's in-use event for one device (NULL withdraws it). */
typedef struct tMouseIoInUseEvent {
    LONG lStatus;
    ULONG ulDeviceNumber;  /* in */
    HANDLE hInUseEvent;    /* in */
} tMouseIoInUseEvent;
TESKPX_RECORD_CHECK(sizeof(tMouseIoInUseEvent) == 16);
TESKPX_RECORD_CHECK(offsetof(tMouseIoInUseEvent, hInUseEvent) == 8);

#undef TESKPX_RECORD_CHECK

#endif /* TESKPX_MOUSEIOCTL_H */
