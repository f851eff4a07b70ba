/*
 * Device-change broadcasts: the wParam events of WM_DEVICECHANGE and the broadcast
 * headers that lParam points at. Layouts are those of 64-bit Windows.
 */
#ifndef TESKPX_DBT_H
#define TESKPX_DBT_H

#include <windows.h>

/* wParam of WM_DEVICECHANGE */
#define DBT_APPYBEGIN 0x0000u
#define DBT_APPYEND 0x0001u
/* Says only that the device tree changed; it carries no broadcast header, so a receiver has to
   look at the tree again. */
#define DBT_DEVNODES_CHANGED 0x0007u
#define DBT_QUERYCHANGECONFIG 0x0017u
#define DBT_CONFIGCHANGED 0x0018u
#define DBT_CONFIGCHANGECANCELED 0x0019u
#define DBT_MONITORCHANGE 0x001Bu
#define DBT_SHELLLOGGEDON 0x0020u
#define DBT_CONFIGMGAPI32 0x0022u
#define DBT_VXDINITCOMPLETE 0x0023u
/* For the device events from here on, lParam points at a structure that begins with
   DEV_BROADCAST_HDR. */
#define DBT_DEVICEARRIVAL 0x8000u
#define DBT_DEVICEQUERYREMOVE 0x8001u
#define DBT_DEVICEQUERYREMOVEFAILED 0x8002u
#define DBT_DEVICEREMOVEPENDING 0x8003u
#define DBT_DEVICEREMOVECOMPLETE 0x8004u
#define DBT_DEVICETYPESPECIFIC 0x8005u
#define DBT_CUSTOMEVENT 0x8006u
#define DBT_USERDEFINED 0xFFFFu

/* Answer of a window that refuses a query (DBT_DEVICEQUERYREMOVE). */
#define BROADCAST_QUERY_DENY 0x424D5144

/* Device types of the broadcast header */
#define DBT_DEVTYP_OEM 0x00000000u
#define DBT_DEVTYP_DEVNODE 0x00000001u
#define DBT_DEVTYP_VOLUME 0x00000002u
#define DBT_DEVTYP_PORT 0x00000003u
#define DBT_DEVTYP_NET 0x00000004u
#define DBT_DEVTYP_DEVICEINTERFACE 0x00000005u
#define DBT_DEVTYP_HANDLE 0x00000006u

/* Bits of dbcv_flags in the volume broadcast. */
#define DBTF_MEDIA 0x0001u
#define DBTF_NET 0x0002u

/* Common start of the broadcast structures below. A receiver reads dbch_devicetype through this
   type first and only then casts to the matching structure. */
typedef struct _DEV_BROADCAST_HDR {
    DWORD dbch_size;
    DWORD dbch_devicetype;
    DWORD dbch_reserved;
} DEV_BROADCAST_HDR, *PDEV_BROADCAST_HDR;

typedef struct _DEV_BROADCAST_OEM {
    DWORD dbco_size;
    DWORD dbco_devicetype;
    DWORD dbco_reserved;
    DWORD dbco_identifier;
    DWORD dbco_suppfunc;
} DEV_BROADCAST_OEM, *PDEV_BROADCAST_OEM;

typedef struct _DEV_BROADCAST_VOLUME {
    DWORD dbcv_size;
    DWORD dbcv_devicetype;
    DWORD dbcv_reserved;
    /* One bit per drive letter, with bit 0 for A: 0x5 means drives A and C. */
    DWORD dbcv_unitmask;
    WORD dbcv_flags;
} DEV_BROADCAST_VOLUME, *PDEV_BROADCAST_VOLUME;

typedef struct _DEV_BROADCAST_PORT_A {
    DWORD dbcp_size;
    DWORD dbcp_devicetype;
    DWORD dbcp_reserved;
    /* Start of a terminated string that runs past the declared array. The name begins at offset
       12, so "COM3" needs 12 + 5 = 17 bytes although sizeof is 16; allocate by name length, not by
       sizeof alone. */
    char dbcp_name[1];
} DEV_BROADCAST_PORT_A, *PDEV_BROADCAST_PORT_A;

typedef struct _DEV_BROADCAST_DEVICEINTERFACE_A {
    DWORD dbcc_size;
    DWORD dbcc_devicetype;
    DWORD dbcc_reserved;
    GUID dbcc_classguid;
    char dbcc_name[1];
} DEV_BROADCAST_DEVICEINTERFACE_A, *PDEV_BROADCAST_DEVICEINTERFACE_A;

typedef struct _DEV_BROADCAST_HANDLE {
    DWORD dbch_size;
    DWORD dbch_devicetype;
    DWORD dbch_reserved;
    /* The 8-byte handle is aligned to offset 16, which leaves 4 bytes of padding after
       dbch_reserved. */
    HANDLE dbch_handle;
    HDEVNOTIFY dbch_hdevnotify;
    /* This GUID and the two members after it have meaning only for DBT_CUSTOMEVENT. */
    GUID dbch_eventguid;
    LONG dbch_nameoffset;
    BYTE dbch_data[1];
} DEV_BROADCAST_HANDLE, *PDEV_BROADCAST_HANDLE;

#ifndef UNICODE
/* The unsuffixed names exist only in builds without UNICODE, since only the ANSI structures are
   declared here. */
typedef DEV_BROADCAST_PORT_A DEV_BROADCAST_PORT;
typedef PDEV_BROADCAST_PORT_A PDEV_BROADCAST_PORT;
typedef DEV_BROADCAST_DEVICEINTERFACE_A DEV_BROADCAST_DEVICEINTERFACE;
typedef PDEV_BROADCAST_DEVICEINTERFACE_A PDEV_BROADCAST_DEVICEINTERFACE;
#endif

#ifdef __cplusplus
static_assert(sizeof(DEV_BROADCAST_HDR) == 12, "DEV_BROADCAST_HDR layout");
static_assert(sizeof(DEV_BROADCAST_OEM) == 20, "DEV_BROADCAST_OEM layout");
/* The flags end at byte 18; the size is 20 because the DWORD members align the structure to 4. */
static_assert(sizeof(DEV_BROADCAST_VOLUME) == 20 && offsetof(DEV_BROADCAST_VOLUME, dbcv_flags) == 16,
              "DEV_BROADCAST_VOLUME layout");
static_assert(sizeof(DEV_BROADCAST_PORT_A) == 16 && offsetof(DEV_BROADCAST_PORT_A, dbcp_name) == 12,
              "DEV_BROADCAST_PORT_A layout");
static_assert(sizeof(DEV_BROADCAST_DEVICEINTERFACE_A) == 32 &&
                  offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_classguid) == 12 &&
                  offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name) == 28,
              "DEV_BROADCAST_DEVICEINTERFACE_A layout of 64-bit Windows");
/* The data starts at 52, and the 8-byte alignment of the handles rounds the size up to 56. */
static_assert(sizeof(DEV_BROADCAST_HANDLE) == 56 && offsetof(DEV_BROADCAST_HANDLE, dbch_handle) == 16 &&
                  offsetof(DEV_BROADCAST_HANDLE, dbch_hdevnotify) == 24 &&
                  offsetof(DEV_BROADCAST_HANDLE, dbch_eventguid) == 32 &&
                  offsetof(DEV_BROADCAST_HANDLE, dbch_nameoffset) == 48 &&
                  offsetof(DEV_BROADCAST_HANDLE, dbch_data) == 52,
              "DEV_BROADCAST_HANDLE layout of 64-bit Windows");
#endif

#endif /* TESKPX_DBT_H */
