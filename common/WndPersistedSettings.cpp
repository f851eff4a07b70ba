/*
 * WndMgr: the two settings kept in the registry, the mouse driver type and the
 * function-lock state. Both are read from the current user first and the machine
 * second, and written for the current user.
 */
#include <windows.h>

#include "Trace.h"
#include "WndSettings.h"

namespace {

// Reads and writes two DWORD values under one registry key, VD_REG_TESK_PATH. Both readers try the
// current user's branch, then the machine's, and fall back to a default: 0 for the driver type,
// TRUE for the lock state. The writers share one helper that opens or creates the key and use it
// for the current user only. The driver type reader also calls its own writer when the caller asks
// for the first-time flag, so a machine value or the default becomes the user's own. Registry
// failures are traced, and the functions carry on.
const char kWndMgrSource[] = ".\\WndMgr";
const DWORD kSettingsLevel = TRACE_LEVEL_WINDOW;

// Only reports: execution goes on after it, so each caller must still deal with the failure
// itself.
void WndAssertFailed(LPCSTR pszFunction, int iLine, LPCSTR pszExpression) {
    if (TraceSetFunction(pszFunction))
        TraceError("%s - %s line %d: assert %s\n", pszFunction, kWndMgrSource, iLine, pszExpression);
}

/* Registry roots are traced as their 32-bit values (80000001 for the current user). */
unsigned WndTraceValue(const void *pValue) {
    // In a 64-bit build the predefined roots are sign-extended, so the cast drops an upper half of
    // FFFFFFFF. An ordinary pointer loses real bits, which makes the result fit for traces only.
    return (unsigned)(UINT_PTR)pValue;
}

// Opens the key when it exists and creates it otherwise, so the first write needs no separate
// step. On ERROR_SUCCESS the caller owns *phKey and must close it.
LONG WndCreateTeskKey(HKEY hRoot, HKEY *phKey) {
    return RegCreateKeyExA(hRoot, VD_REG_TESK_PATH, 0, NULL, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, NULL, phKey,
                           NULL);
}

}  // namespace

BOOL WndGetDriverType(INT *pDriverType, BOOL *pbFirstTimeVantrel) {
    static const char kFn[] = "WndGetDriverType";
    TRACE_INFO(kFn, "Entry - (pDriverType:%x, pbFirstTimeVantrel:%x)", WndTraceValue(pDriverType),
               WndTraceValue(pbFirstTimeVantrel));
    DWORD dwDriverType = 0;
    BOOL bFirstTime = FALSE;
    const HKEY ahBranches[] = {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE};
    for (size_t i = 0; i < sizeof(ahBranches) / sizeof(ahBranches[0]); ++i) {
        // bFirstTime also steers the loop. It turns TRUE at the first miss and is not reset, so a
        // value found only for the machine still counts as a first time.
        if (i > 0 && !bFirstTime)
            break; /* found for the current user */
        HKEY hKey = NULL;
        if (RegOpenKeyExA(ahBranches[i], VD_REG_TESK_PATH, 0, KEY_READ, &hKey) != ERROR_SUCCESS) {
            bFirstTime = TRUE;
            dwDriverType = 0;
            continue;
        }
        DWORD dwValue = 0;
        DWORD cbValue = sizeof(dwValue);
        DWORD dwDataType = REG_NONE;
        LONG lStatus = RegQueryValueExA(hKey, VD_REG_DRIVER_TYPE, NULL, &dwDataType, (LPBYTE)&dwValue, &cbValue);
        // A value longer than four bytes gives ERROR_MORE_DATA and counts as missing here, whereas
        // in WndLoadFLockState it ends the search.
        if (lStatus != ERROR_SUCCESS) {
            bFirstTime = TRUE;
            dwDriverType = 0;
        } else {
            dwDriverType = dwValue;
            TRACE_LINE(kFn, kSettingsLevel, "SetupMouseCohabitation - GLOBAL DriverType:%d (0x%X).\n",
                       (int)dwDriverType, (unsigned)dwDriverType);
            if (dwDataType != REG_DWORD)
                WndAssertFailed(kFn, 1998, "dwDataType == REG_DWORD");
        }
        lStatus = RegCloseKey(hKey);
        if (lStatus != ERROR_SUCCESS)
            WndAssertFailed(kFn, 2002, "lStatus == ERROR_SUCCESS");
    }

    if (pbFirstTimeVantrel != NULL) {
        *pbFirstTimeVantrel = bFirstTime;
        // Once stored for the current user, the value is found by the next call, which then
        // reports no first time. A caller passing NULL for the flag leaves the registry untouched.
        if (bFirstTime)
            WndSetDriverType((INT)dwDriverType);
    }
    if (pDriverType != NULL)
        *pDriverType = (INT)dwDriverType;
    TRACE_INFO(kFn, "Exit( DriverTypeValue:%d, FirstTime:%d )", (int)dwDriverType, bFirstTime);
    return TRUE;
}

BOOL WndSetDriverType(INT DriverType) {
    static const char kFn[] = "WndSetDriverType";
    TRACE_INFO(kFn, "Entry ");
    BOOL bStatus = FALSE;
    HKEY hKey = NULL;
    if (WndCreateTeskKey(HKEY_CURRENT_USER, &hKey) != ERROR_SUCCESS) {
        WndAssertFailed(kFn, 2055, "FALSE");
    } else {
        // The range is tested after the key is opened, so a refused value such as 4 returns FALSE
        // and keeps the stored one, but the key may have been created.
        if (DriverType < 0 || DriverType > WND_DRIVER_TYPE_MAX) {
            WndAssertFailed(kFn, 2062, "FALSE");
        } else {
            DWORD dwValue = (DWORD)DriverType;
            bStatus = RegSetValueExA(hKey, VD_REG_DRIVER_TYPE, 0, REG_DWORD, (const BYTE *)&dwValue,
                                     sizeof(dwValue)) == ERROR_SUCCESS;
        }
        RegCloseKey(hKey);
    }
    TRACE_INFO(kFn, "Exit");
    return bStatus;
}

BOOL WndLoadFLockState(void) {
    static const char kFn[] = "WndLoadFLockState";
    TRACE_LINE(kFn, kSettingsLevel, "WndLoadFLockState - Entry\n");
    BOOL bState = TRUE;
    HKEY hBranch = HKEY_CURRENT_USER;
    while (hBranch != NULL) {
        TRACE_LINE(kFn, kSettingsLevel, "WndLoadFLockState - Opening Branch %X.\n", WndTraceValue(hBranch));
        // Chosen before anything can fail, so every miss below moves on: current user, machine,
        // then NULL, which ends the loop.
        HKEY hNextBranch = (hBranch == HKEY_CURRENT_USER) ? HKEY_LOCAL_MACHINE : NULL;
        HKEY hKey = NULL;
        if (RegOpenKeyExA(hBranch, VD_REG_TESK_PATH, 0, KEY_READ, &hKey) != ERROR_SUCCESS) {
            TRACE_LINE(kFn, kSettingsLevel, "WndLoadFLockState - Branch Not Found.\n");
            hBranch = hNextBranch;
            continue;
        }
        DWORD dwValue = 0;
        DWORD cbValue = sizeof(dwValue);
        DWORD dwType = REG_NONE;
        LONG lStatus = RegQueryValueExA(hKey, VD_REG_FMODE, NULL, &dwType, (LPBYTE)&dwValue, &cbValue);
        // ERROR_MORE_DATA means that a value exists but is too long. An 8-byte value for the
        // current user therefore gives the default TRUE, and the machine's branch is not read.
        if (lStatus != ERROR_SUCCESS && lStatus != ERROR_MORE_DATA) {
            TRACE_LINE(kFn, kSettingsLevel, "WndLoadFLockState - KEY Not Found.\n");
            hBranch = hNextBranch;
        } else {
            /* A stored value ends the search, whatever its type. */
            if (lStatus == ERROR_SUCCESS && dwType == REG_DWORD && cbValue == sizeof(dwValue))
                bState = dwValue != 0;
            else
                WndAssertFailed(kFn, 2169, "FALSE");
            hBranch = NULL;
        }
        lStatus = RegCloseKey(hKey);
        if (lStatus != ERROR_SUCCESS)
            WndAssertFailed(kFn, 2177, "lStatus == ERROR_SUCCESS");
    }
    TRACE_LINE(kFn, kSettingsLevel, "WndLoadFLockState - Exit %d\n", bState);
    return bState;
}

void WndSaveFLockState(BOOL bState) {
    static const char kFn[] = "WndSaveFLockState";
    TRACE_LINE(kFn, kSettingsLevel, "WndSaveFLockState - Entry %d\n", bState);
    HKEY hKey = NULL;
    if (WndCreateTeskKey(HKEY_CURRENT_USER, &hKey) != ERROR_SUCCESS) {
        WndAssertFailed(kFn, 2216, "FALSE");
    } else {
        // Stored as passed, not reduced to 0 or 1; the loader accepts any nonzero DWORD as TRUE.
        DWORD dwValue = (DWORD)bState;
        LONG lStatus = RegSetValueExA(hKey, VD_REG_FMODE, 0, REG_DWORD, (const BYTE *)&dwValue, sizeof(dwValue));
        if (lStatus != ERROR_SUCCESS)
            WndAssertFailed(kFn, 2232, "lStatus == ERROR_SUCCESS");
        lStatus = RegCloseKey(hKey);
        if (lStatus != ERROR_SUCCESS)
            WndAssertFailed(kFn, 2235, "lStatus == ERROR_SUCCESS");
    }
    TRACE_LINE(kFn, kSettingsLevel, "WndSaveFLockState - Exit.\n");
}
