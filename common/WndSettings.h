/*
 * WndMgr desktop settings utilities: a snapshot and restore of the system's cursor
 * settings in the current user's registry, the persisted driver type and
 * function-lock state, the data folders under the common application-data folder
 * with the battery log files, and the key code and scan code tables.
 */
#ifndef TESKPX_COMMON_WNDSETTINGS_H
#define TESKPX_COMMON_WNDSETTINGS_H

#include <windows.h>

#include <TeskpxLinkage.h>

#include "DeviceRecords.h"

TESKPX_BEGIN_C

/* ---- Cursor settings snapshot ------------------------------------------------ */

#define VD_REG_TESK_PATH "SOFTWARE\\Vantrel\\TESK"
#define VD_REG_LAST_MOUSE_CPL_PATH "SOFTWARE\\Vantrel\\TESK\\LastMouseCPLInteraction"
#define VD_REG_MOUSE_SETTINGS_CLEARED "MouseSettingsCleared"
#define VD_REG_MOUSE_BUTTON_SWAPPING "MouseButtonSwapping"
#define VD_REG_MOUSE_VERTICAL_SCROLL "MouseVerticalScroll"
#define VD_REG_MOUSE_HORIZONTAL_SCROLL "MouseHorizontalScroll"
#define VD_REG_MOUSE_SENSITIVITY "MouseSensitivity"
#define VD_REG_MOUSE_THRESHOLD1 "MouseThreshold1"
#define VD_REG_MOUSE_THRESHOLD2 "MouseThreshold2"
#define VD_REG_MOUSE_SPEED "MouseSpeed"

/* The neutral settings of WndClearCursorSettings and the fixed horizontal scroll. */
#define WND_NEUTRAL_MOUSE_SPEED 10
#define WND_NEUTRAL_SCROLL_LINES 3
#define WND_NEUTRAL_SCROLL_CHARS 3
#define WND_CURRENT_HORIZ_SCROLL 3

typedef struct _tCursorSettings {
    INT ButtonSwap;   /* GetSystemMetrics(SM_SWAPBUTTON) */
    INT VertScroll;   /* SPI_GETWHEELSCROLLLINES */
    INT HorizScroll;  /* not read from the system: always 3 */
    INT Sensitivity;  /* SPI_GETMOUSESPEED */
    INT Threshold1;   /* SPI_GETMOUSE, first value */
    INT Threshold2;   /* SPI_GETMOUSE, second value */
    INT Speed;        /* SPI_GETMOUSE, third value (acceleration) */
} tCursorSettings, *PCURSORSETTINGS;

static_assert(sizeof(tCursorSettings) == 28, "tCursorSettings layout");
static_assert(offsetof(tCursorSettings, ButtonSwap) == 0 && offsetof(tCursorSettings, VertScroll) == 4 &&
                  offsetof(tCursorSettings, HorizScroll) == 8 && offsetof(tCursorSettings, Sensitivity) == 12,
              "tCursorSettings fields");
static_assert(offsetof(tCursorSettings, Threshold1) == 16 && offsetof(tCursorSettings, Threshold2) == 20 &&
                  offsetof(tCursorSettings, Speed) == 24,
              "tCursorSettings acceleration");

BOOL WndGetCurrentCursorSettings(tCursorSettings *pSettings);
BOOL WndSaveCursorSettings(HKEY hKey, const tCursorSettings *pSettings);
BOOL WndRetrieveCursorSettings(HKEY hKey, tCursorSettings *pSettings);
/* TRUE when "MouseSettingsCleared" exists in the key and is not 0. */
BOOL WndIsCursorSettingsCleared(HKEY hKey);
/* The same for HKEY_CURRENT_USER "SOFTWARE\Vantrel\TESK" (created when missing). */
BOOL WndAreCursorSettingsCleared(void);

/* Neutral settings; the key is not used. */
BOOL WndClearMouseSpeedAndAccel(HKEY hKey);
BOOL WndClearVerticalScrolling(HKEY hKey);
BOOL WndClearHorizontalScrolling(HKEY hKey);
BOOL WndClearMouseButtonsSwitch(HKEY hKey);

/* Restores from the snapshot in the key. */
BOOL WndRestoreMouseSpeedAndAccel(HKEY hKey);
BOOL WndRestoreVerticalScrolling(HKEY hKey);
BOOL WndRestoreHorizontalScrolling(HKEY hKey);
BOOL WndRestoreMouseButtonsSwitch(HKEY hKey);

BOOL WndClearCursorSettings(BOOL bForceAndDontSave);
BOOL WndRestoreCursorSettings(BOOL bForce, BOOL bToLastMCPLSnapshot);
/* Differences between the current settings and the control-panel snapshot. */
BOOL WndGetCursorSettingsVariation(tCursorSettings *pVariation);
BOOL WndComputeCursorSettingsVariation(const tCursorSettings *pCurrent, const tCursorSettings *pSnapshot,
                                       tCursorSettings *pVariation);

/* ---- Persisted settings and data folders --------------------------------------- */

#define VD_REG_DRIVER_TYPE "DriverType"
#define VD_REG_FMODE "FMode"
#define WND_DRIVER_TYPE_MAX 3

#define WND_VANTREL_FOLDER "\\Vantrel"
#define WND_TESK_FOLDER "\\TESK"
#define WND_BATTERY_FOLDER "\\Battery"
#define WND_BATTERY_FOLDER_PATH "\\Vantrel\\TESK\\Battery\\"
#define WND_DEVICES_FOLDER_PATH "\\Vantrel\\TESK\\Devices"
#define WND_CACHE_FOLDER_PATH "\\Vantrel\\TESK\\Cache"

/* The device description of a battery log: only the model id (byte 76) and the
 * name text (byte 120) are read; the name need not be terminated inside its field. */
#define WND_BATTERY_DEVICE_NAME_SIZE 64
typedef struct _tBatteryLogDevice {
    BYTE Reserved1[76];
    ULONG ulModelId;
    BYTE Reserved2[40];
    CHAR szName[WND_BATTERY_DEVICE_NAME_SIZE];
} tBatteryLogDevice, *PBATTERYLOGDEVICE;

static_assert(sizeof(tBatteryLogDevice) == 184, "tBatteryLogDevice layout");
static_assert(offsetof(tBatteryLogDevice, ulModelId) == 76 && offsetof(tBatteryLogDevice, szName) == 120,
              "tBatteryLogDevice fields");

/* Driver type from HKEY_CURRENT_USER, else HKEY_LOCAL_MACHINE (first time: copied to
 * HKEY_CURRENT_USER when pbFirstTimeVantrel is given). Always TRUE. */
BOOL WndGetDriverType(INT *pDriverType, BOOL *pbFirstTimeVantrel);
/* Writes a driver type of 0 to 3 into HKEY_CURRENT_USER. */
BOOL WndSetDriverType(INT DriverType);
/* The function-lock state; TRUE when none is stored. */
BOOL WndLoadFLockState(void);
void WndSaveFLockState(BOOL bState);

/* Creates every missing folder of a path (at most MAX_PATH bytes with its terminator). */
BOOL WndCreateDirectoryPath(LPCSTR pszPath, LPSECURITY_ATTRIBUTES pSecurity);
/* TRUE only when this call created the battery folder. */
BOOL WndCreateBatteryLogFolder(LPSECURITY_ATTRIBUTES pSecurity);
/* "<common app data>\Vantrel\TESK\Battery\%08X-%s.log"; FALSE when it does not fit. */
BOOL WndGetBatteryLogFileName(const tBatteryLogDevice *pDevice, LPSTR pszPath, DWORD cbPath);
/* With security attributes: open for writing (created when missing, folder too);
 * without: open the existing file for reading. INVALID_HANDLE_VALUE on failure. */
HANDLE WndOpenBatteryLogFile(const tBatteryLogDevice *pDevice, LPSECURITY_ATTRIBUTES pSecurity, BOOL *pbNewFile);
BOOL WndGetDevicesFolder(LPSTR pszPath, DWORD cbPath, BOOL bCreate, LPSECURITY_ATTRIBUTES pSecurity);
BOOL WndGetCacheFolder(LPSTR pszPath, DWORD cbPath, BOOL bCreate, LPSECURITY_ATTRIBUTES pSecurity);

/* ---- Key code and scan code lookup ----------------------------------------------- */

/* Key code: bits 16-23 HID usage page, bits 0-15 usage. Scan value: bits 28-31 class,
 * bits 0-7 code. */
#define WND_KEY_CODE(page, usage) ((((ULONG)(page) & 0xFFu) << 16) | ((ULONG)(usage) & 0xFFFFu))
#define WND_SCAN_CODE(cls, code) ((((ULONG)(cls) & 0xFu) << 28) | ((ULONG)(code) & 0xFFu))
#define WND_KEY_CODE_MASK 0x00FFFFFFu

/* Table flags, key to scan and scan to key. */
#define WND_KEYTBL_T1 0x01u
#define WND_KEYTBL_T2 0x02u
#define WND_KEYTBL_T3 0x08u
#define WND_KEYTBL_T4 0x20u
#define WND_SCANTBL_T1 0x01u
#define WND_SCANTBL_T2 0x02u
#define WND_SCANTBL_T6 0x04u
#define WND_SCANTBL_T3 0x08u
#define WND_SCANTBL_T5 0x10u
#define WND_SCANTBL_T7 0x20u

typedef struct _tKeyScanPair {
    ULONG ulKeyCode;
    ULONG ulScanCode;
} tKeyScanPair;

static_assert(sizeof(tKeyScanPair) == 8, "tKeyScanPair layout");
static_assert(offsetof(tKeyScanPair, ulKeyCode) == 0 && offsetof(tKeyScanPair, ulScanCode) == 4,
              "tKeyScanPair fields");

/* The seven tables and their sizes in bytes. */
extern const tKeyScanPair g_aKeyScanT1[];
extern const tKeyScanPair g_aKeyScanT2[];
extern const tKeyScanPair g_aKeyScanT3[];
extern const tKeyScanPair g_aKeyScanT4[];
extern const tKeyScanPair g_aKeyScanT5[];
extern const tKeyScanPair g_aKeyScanT6[];
extern const tKeyScanPair g_aKeyScanT7[];
extern const ULONG g_cbKeyScanT1;
extern const ULONG g_cbKeyScanT2;
extern const ULONG g_cbKeyScanT3;
extern const ULONG g_cbKeyScanT4;
extern const ULONG g_cbKeyScanT5;
extern const ULONG g_cbKeyScanT6;
extern const ULONG g_cbKeyScanT7;

/* The scan value of the first pair with the key code, or 0. */
ULONG WndFindKeyCode(ULONG ulKeyCode, const tKeyScanPair *pTable, ULONG cbTable);
/* The key code of the first pair with the scan value, or 0. */
ULONG WndFindScanCode(ULONG ulScanCode, const tKeyScanPair *pTable, ULONG cbTable);
/* The device is not used. */
ULONG WndKeyCodeToScanCode(const tDevice *pDevice, ULONG ulKeyCode, ULONG ulTableFlags);
/* The device's DUID is traced (0 for none). */
ULONG WndScanCodeToKeyCode(const tDevice *pDevice, ULONG ulScanCode, ULONG ulTableFlags);

TESKPX_END_C

#endif /* TESKPX_COMMON_WNDSETTINGS_H */
