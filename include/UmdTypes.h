/*
 * UMD slots, process types, device and bus types shared with the device manager.
 */
#ifndef TESKPX_INCLUDE_UMDTYPES_H
#define TESKPX_INCLUDE_UMDTYPES_H

#include <windows.h>

/* UMD slots. Slot 1 is this module; its bit in the UMD masks is 0x2. */
#ifndef UMD_DEVICE_MGR
#define UMD_DEVICE_MGR 0
#endif
#ifndef UMD_POINTIX
#define UMD_POINTIX 1
#endif
#ifndef UMD_MAX_INDEX
#define UMD_MAX_INDEX 13
#endif
#define UMD_BIT(umd) (1u << (umd))
#define UMD_POINTIX_BIT UMD_BIT(UMD_POINTIX)

/* tGlobal.ulProcessType of a client process; any other value is the main process. */
#define PROCESS_CLIENT 0u

/* Absence of a handle in handle-valued (64-bit) fields. */
#define VD_INVALID_HANDLE_VALUE ((ULONGLONG)0xFFFFFFFFFFFFFFFFull)

/* Device types (also the class byte of request codes and model ids). */
#define VD_DEVICETYPE_GLOBAL 0u
#define VD_DEVICETYPE_MOUSE 1u
#define VD_DEVICETYPE_KEYBOARD 2u
#define VD_DEVICETYPE_RECEIVER 3u
#define VD_DEVICETYPE_DISPLAY 4u
#define VD_DEVICETYPE_AUDIO 5u

/* Bus types. */
#define VD_BUS_UNKNOWN 0u
#define VD_PS2 1u
#define VD_USB 2u

/* dwSettingsFlags bits of a device record. */
#define VD_SETTINGS_SMART_SCROLL_VALID 0x00000010u
#define VD_SETTINGS_LAST_RESOLUTION_VALID 0x00000020u
#define VD_SETTINGS_RES_CHANGE_BTN_VALID 0x00000080u
#define VD_SETTINGS_LAST_PRESCALER_VALID 0x00000100u
#define VD_SETTINGS_RESOLUTION_LIST_SET 0x00000200u
#define VD_SETTINGS_RESOLUTION_BUTTONS_SET 0x00000400u

/* tDevMgrMain.ulSessionState bit: the user session is not connected. */
#define VD_SESSION_NOT_CONNECTED 0x00000002u

#endif /* TESKPX_INCLUDE_UMDTYPES_H */
