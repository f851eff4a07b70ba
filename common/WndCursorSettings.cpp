/*
 * WndMgr: snapshot of the system's cursor settings in the current user's registry,
 * the neutral settings and their restore, and the variation against the snapshot
 * that the mouse control panel's companion keeps.
 */
#include <windows.h>

#include "Trace.h"
#include "WndSettings.h"

namespace {

/* The source name that the assertion lines of these utilities carry. */
const char kWndMgrSource[] = ".\\WndMgr";

/* A failed check: an error line, then execution goes on. */
void WndAssertFailed(LPCSTR pszFunction, int iLine, LPCSTR pszExpression) {
    // TraceSetFunction gates the line: when it returns zero nothing is written. The line number is
    // a literal chosen by the caller, so moving code does not change what the trace shows.
    if (TraceSetFunction(pszFunction))
        TraceError("%s - %s line %d: assert %s\n", pszFunction, kWndMgrSource, iLine, pszExpression);
}

/* System settings are written to the user's profile, without a change broadcast. */
const UINT kSpiUpdate = SPIF_UPDATEINIFILE;

/* Reads a value of 4 bytes; *pdwType gets its type. */
LONG WndReadValue(HKEY hKey, LPCSTR pszName, DWORD *pdwValue, DWORD *pdwType) {
    // Both outputs start from defined values and are written on every path, so a caller may look
    // at them after a failed read, but they mean something only together with the status and type.
    DWORD dwValue = 0;
    DWORD cbValue = sizeof(dwValue);
    DWORD dwType = REG_NONE;
    LONG lStatus = RegQueryValueExA(hKey, pszName, NULL, &dwType, (LPBYTE)&dwValue, &cbValue);
    // On input cbValue is the room available, on output the size found. A REG_DWORD of 2 bytes
    // reads with success, so its type is turned into REG_NONE and the callers' type check rejects
    // it. A value longer than 4 bytes already fails in the query with ERROR_MORE_DATA.
    if (lStatus == ERROR_SUCCESS && cbValue != sizeof(dwValue) && dwType == REG_DWORD)
        dwType = REG_NONE; /* a short value is no usable DWORD */
    *pdwValue = dwValue;
    *pdwType = dwType;
    return lStatus;
}

/* Reads a REG_DWORD of 4 bytes; any other value counts as a failed read. */
BOOL WndReadDword(HKEY hKey, LPCSTR pszName, DWORD *pdwValue) {
    DWORD dwType = REG_NONE;
    // *pdwValue is overwritten even when the result is FALSE, so a default placed there by the
    // caller does not survive a failed read.
    if (WndReadValue(hKey, pszName, pdwValue, &dwType) != ERROR_SUCCESS)
        return FALSE;
    return dwType == REG_DWORD;
}

LONG WndWriteDword(HKEY hKey, LPCSTR pszName, DWORD dwValue) {
    return RegSetValueExA(hKey, pszName, 0, REG_DWORD, (const BYTE *)&dwValue, sizeof(dwValue));
}

/* Reads one restore value: a failed read and a value of another type each assert
 * with their own line. */
BOOL WndReadRestoreValue(LPCSTR pszFunction, HKEY hKey, LPCSTR pszName, int iReadLine, int iTypeLine,
                         DWORD *pdwValue) {
    // The two failures stay apart in the trace: iReadLine for a value that is missing or does not
    // fit, iTypeLine for one that was read but is no usable DWORD.
    DWORD dwType = REG_NONE;
    if (WndReadValue(hKey, pszName, pdwValue, &dwType) != ERROR_SUCCESS) {
        WndAssertFailed(pszFunction, iReadLine, "FALSE");
        return FALSE;
    }
    if (dwType != REG_DWORD) {
        WndAssertFailed(pszFunction, iTypeLine, "FALSE");
        return FALSE;
    }
    return TRUE;
}

LONG WndOpenTeskKey(HKEY *phKey) {
    // Creates the key when it is missing and opens it otherwise, so the first use in a new profile
    // succeeds. The caller owns *phKey and closes it with RegCloseKey.
    return RegCreateKeyExA(HKEY_CURRENT_USER, VD_REG_TESK_PATH, 0, NULL, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                           NULL, phKey, NULL);
}

/* Differences wrap like the 32-bit registers they model (no signed overflow). */
INT WndDifference(INT iCurrent, INT iSnapshot) {
    // The subtraction is done unsigned and cast back: a current 3 against a snapshot 10 gives
    // 0xFFFFFFF9, which is -7 as INT.
    return (INT)(UINT)((UINT)iCurrent - (UINT)iSnapshot);
}

}  // namespace

// Queries the live system, not the registry. A failed query does not stop the others: the
// structure is filled anyway, with zeros where nothing was read, and FALSE tells the caller not to
// rely on it as a whole. Only a NULL pointer returns early.
BOOL WndGetCurrentCursorSettings(tCursorSettings *pSettings) {
    static const char kFn[] = "WndGetCurrentCursorSettings";
    if (pSettings == NULL) {
        WndAssertFailed(kFn, 1773, "FALSE");
        return FALSE;
    }
    INT iSensitivity = 0;
    BOOL bStatus = SystemParametersInfoA(SPI_GETMOUSESPEED, 0, &iSensitivity, 0);
    if (!bStatus)
        WndAssertFailed(kFn, 1783, "bStatus");

    INT aMouse[3] = {0, 0, 0};
    BOOL bMouse = SystemParametersInfoA(SPI_GETMOUSE, 0, aMouse, 0);
    // bStatus accumulates, so a later success cannot hide an earlier failure. As a result, a
    // failed sensitivity query asserts at this check and the next one too.
    bStatus = bStatus && bMouse;
    if (!bStatus)
        WndAssertFailed(kFn, 1787, "bStatus");

    // This call has no failure result to fold into bStatus; zero simply means that the buttons are
    // not swapped.
    INT iButtonSwap = GetSystemMetrics(SM_SWAPBUTTON);
    UINT uScrollLines = 0;
    BOOL bLines = SystemParametersInfoA(SPI_GETWHEELSCROLLLINES, 0, &uScrollLines, 0);
    bStatus = bStatus && bLines;
    if (!bStatus)
        WndAssertFailed(kFn, 1794, "bStatus");

    pSettings->Sensitivity = iSensitivity;
    // SPI_GETMOUSE delivers the two thresholds first and the acceleration last.
    // WndRestoreMouseSpeedAndAccel has to build its array in the same order.
    pSettings->Threshold1 = aMouse[0];
    pSettings->Threshold2 = aMouse[1];
    pSettings->Speed = aMouse[2];
    pSettings->ButtonSwap = iButtonSwap;
    // The setting for scrolling a page at a time is 0xFFFFFFFF and becomes -1 here. The casts to
    // DWORD on saving and to UINT on restoring bring the same bits back.
    pSettings->VertScroll = (INT)uScrollLines;
    // The horizontal value is a constant and not asked from the system, so a snapshot records this
    // constant and not what the user has set.
    pSettings->HorizScroll = WND_CURRENT_HORIZ_SCROLL;
    if (bStatus)
        TRACE_INFO(kFn, "CURRENT: Sensitivity: %d, ButtonSwap %d, VertScroll %d, HorizScroll %d, Speed %d",
                   pSettings->Sensitivity, pSettings->ButtonSwap, pSettings->VertScroll, pSettings->HorizScroll,
                   pSettings->Speed);
    TRACE_INFO(kFn, "exit - bStatus:%d.", bStatus);
    return bStatus;
}

// Writes every value even after one has failed, so FALSE can leave a mixture of new and older
// values under the key. NULL settings give FALSE without an assertion. The key must be open for
// writing and stays open.
BOOL WndSaveCursorSettings(HKEY hKey, const tCursorSettings *pSettings) {
    static const char kFn[] = "WndSaveCursorSettings";
    TRACE_INFO(kFn, "entry");
    BOOL bStatus = FALSE;
    if (pSettings != NULL) {
        struct {
            LPCSTR pszName;
            INT iValue;
            int iLine;
        } const aValues[] = {
            {VD_REG_MOUSE_SENSITIVITY, pSettings->Sensitivity, 1678},
            {VD_REG_MOUSE_SPEED, pSettings->Speed, 1693},
            {VD_REG_MOUSE_THRESHOLD1, pSettings->Threshold1, 1706},
            {VD_REG_MOUSE_THRESHOLD2, pSettings->Threshold2, 1719},
            {VD_REG_MOUSE_VERTICAL_SCROLL, pSettings->VertScroll, 1733},
            {VD_REG_MOUSE_HORIZONTAL_SCROLL, pSettings->HorizScroll, 1747},
            {VD_REG_MOUSE_BUTTON_SWAPPING, pSettings->ButtonSwap, 1761},
        };
        bStatus = TRUE;
        for (const auto &value : aValues) {
            // Negative fields are stored as their bit pattern, -1 as 0xFFFFFFFF;
            // WndRetrieveCursorSettings casts them back.
            if (WndWriteDword(hKey, value.pszName, (DWORD)value.iValue) != ERROR_SUCCESS) {
                WndAssertFailed(kFn, value.iLine, "FALSE");
                bStatus = FALSE;
            }
        }
    }
    TRACE_INFO(kFn, "exit - bStatus:%d.", bStatus);
    return bStatus;
}

// The counterpart of WndSaveCursorSettings: both tables must pair the same value names with the
// same fields. A field whose value cannot be read keeps what the caller had in it, so the
// structure should be initialized before the call and used only on TRUE.
BOOL WndRetrieveCursorSettings(HKEY hKey, tCursorSettings *pSettings) {
    static const char kFn[] = "WndRetrieveCursorSettings";
    TRACE_INFO(kFn, "entry");
    BOOL bStatus = FALSE;
    if (pSettings == NULL) {
        WndAssertFailed(kFn, 1826, "FALSE");
    } else {
        struct {
            LPCSTR pszName;
            INT *piField;
            int iLine;
        } const aValues[] = {
            {VD_REG_MOUSE_SENSITIVITY, &pSettings->Sensitivity, 1841},
            {VD_REG_MOUSE_SPEED, &pSettings->Speed, 1857},
            {VD_REG_MOUSE_THRESHOLD1, &pSettings->Threshold1, 1865},
            {VD_REG_MOUSE_THRESHOLD2, &pSettings->Threshold2, 1873},
            {VD_REG_MOUSE_VERTICAL_SCROLL, &pSettings->VertScroll, 1887},
            {VD_REG_MOUSE_HORIZONTAL_SCROLL, &pSettings->HorizScroll, 1901},
            {VD_REG_MOUSE_BUTTON_SWAPPING, &pSettings->ButtonSwap, 1915},
        };
        bStatus = TRUE;
        for (const auto &value : aValues) {
            DWORD dwValue = 0;
            // Unlike the restore functions, a missing value and one of the wrong type share a
            // single assertion line here.
            if (WndReadDword(hKey, value.pszName, &dwValue)) {
                *value.piField = (INT)dwValue;
            } else {
                WndAssertFailed(kFn, value.iLine, "FALSE");
                bStatus = FALSE;
            }
        }
    }
    TRACE_INFO(kFn, "exit - bStatus:%d.", bStatus);
    return bStatus;
}

// A missing or unusable flag counts as not cleared, which is the state of a profile where no clear
// has run yet.
BOOL WndIsCursorSettingsCleared(HKEY hKey) {
    DWORD dwCleared = 0;
    return WndReadDword(hKey, VD_REG_MOUSE_SETTINGS_CLEARED, &dwCleared) && dwCleared != 0;
}

BOOL WndAreCursorSettingsCleared(void) {
    HKEY hKey = NULL;
    // Asking creates the key when it does not exist. A key that cannot be opened is reported as
    // not cleared, so FALSE does not prove that the flag was read.
    if (WndOpenTeskKey(&hKey) != ERROR_SUCCESS)
        return FALSE;
    BOOL bCleared = WndIsCursorSettingsCleared(hKey);
    RegCloseKey(hKey);
    return bCleared;
}

BOOL WndClearMouseSpeedAndAccel(HKEY /*hKey*/) {
    // SPI_SETMOUSESPEED takes the speed itself in the pointer parameter, not the address of a
    // variable; hence the cast through INT_PTR.
    BOOL bSpeed = SystemParametersInfoA(SPI_SETMOUSESPEED, 0, (PVOID)(INT_PTR)WND_NEUTRAL_MOUSE_SPEED, kSpiUpdate);
    // Zero thresholds and zero acceleration switch pointer acceleration off. The call has its own
    // result variable so that it runs even when the speed could not be set.
    INT aMouse[3] = {0, 0, 0};
    BOOL bMouse = SystemParametersInfoA(SPI_SETMOUSE, 0, aMouse, kSpiUpdate);
    return bSpeed && bMouse;
}

BOOL WndClearVerticalScrolling(HKEY /*hKey*/) {
    // The line count travels in the second parameter. WndClearCursorSettings does not touch the
    // wheel, so neutral scrolling needs a call of its own.
    return SystemParametersInfoA(SPI_SETWHEELSCROLLLINES, WND_NEUTRAL_SCROLL_LINES, NULL, kSpiUpdate);
}

BOOL WndClearHorizontalScrolling(HKEY /*hKey*/) {
    /* Systems without horizontal wheel settings refuse the call: not a failure. */
    SystemParametersInfoA(SPI_SETWHEELSCROLLCHARS, WND_NEUTRAL_SCROLL_CHARS, NULL, kSpiUpdate);
    return TRUE;
}

BOOL WndClearMouseButtonsSwitch(HKEY /*hKey*/) {
    // FALSE in the second parameter makes the left button the primary one again.
    return SystemParametersInfoA(SPI_SETMOUSEBUTTONSWAP, FALSE, NULL, kSpiUpdate);
}

// Restores in two independent parts. Without a readable sensitivity the acceleration values are
// still applied, but the result stays FALSE because bStatus is set only by the sensitivity call.
BOOL WndRestoreMouseSpeedAndAccel(HKEY hKey) {
    static const char kFn[] = "WndRestoreMouseSpeedAndAccel";
    BOOL bStatus = FALSE;
    DWORD dwSensitivity = 0;
    if (WndReadRestoreValue(kFn, hKey, VD_REG_MOUSE_SENSITIVITY, 1268, 1287, &dwSensitivity)) {
        TRACE_INFO(kFn, "restoring SPI_SETMOUSESPEED = %d.", (INT)dwSensitivity);
        bStatus = SystemParametersInfoA(SPI_SETMOUSESPEED, 0, (PVOID)(INT_PTR)(INT)dwSensitivity, kSpiUpdate);
    }

    struct {
        LPCSTR pszName;
        int iLine;
        DWORD dwValue;
    } aMouse[] = {
        {VD_REG_MOUSE_SPEED, 1300, 0},
        {VD_REG_MOUSE_THRESHOLD1, 1309, 0},
        {VD_REG_MOUSE_THRESHOLD2, 1318, 0},
    };
    // SPI_SETMOUSE replaces all three values at once, so one unreadable value gives up this part
    // entirely; otherwise a made-up zero would reach the user's profile. The sensitivity may
    // already have been restored by then.
    for (auto &value : aMouse) {
        if (!WndReadDword(hKey, value.pszName, &value.dwValue)) {
            WndAssertFailed(kFn, value.iLine, "FALSE");
            return FALSE;
        }
    }
    // The table is in registry order and the system wants thresholds first: a stored speed 1 with
    // thresholds 6 and 10 becomes {6, 10, 1}.
    INT aValues[3] = {(INT)aMouse[1].dwValue, (INT)aMouse[2].dwValue, (INT)aMouse[0].dwValue};
    TRACE_INFO(kFn, "restoring SPI_SETMOUSE = (%d,%d,%d).", aValues[0], aValues[1], aValues[2]);
    BOOL bMouse = SystemParametersInfoA(SPI_SETMOUSE, 0, aValues, kSpiUpdate);
    bStatus = bStatus && bMouse;
    // This check covers both parts, so an unreadable sensitivity asserts in WndReadRestoreValue
    // and again here.
    if (!bStatus)
        WndAssertFailed(kFn, 1327, "bStatus != FALSE");
    return bStatus;
}

BOOL WndRestoreVerticalScrolling(HKEY hKey) {
    static const char kFn[] = "WndRestoreVerticalScrolling";
    DWORD dwLines = 0;
    if (!WndReadRestoreValue(kFn, hKey, VD_REG_MOUSE_VERTICAL_SCROLL, 1351, 1363, &dwLines))
        return FALSE;
    TRACE_INFO(kFn, "Restoring SPI_SETWHEELSCROLLLINES = %d", (INT)dwLines);
    // The UINT cast hands a stored 0xFFFFFFFF back unchanged as the page-scrolling setting,
    // although the trace above shows it as -1.
    return SystemParametersInfoA(SPI_SETWHEELSCROLLLINES, (UINT)dwLines, NULL, kSpiUpdate);
}

BOOL WndRestoreHorizontalScrolling(HKEY hKey) {
    static const char kFn[] = "WndRestoreHorizontalScrolling";
    DWORD dwChars = 0;
    // Only the system call may fail quietly; a snapshot without a usable value is still a failure.
    if (!WndReadRestoreValue(kFn, hKey, VD_REG_MOUSE_HORIZONTAL_SCROLL, 1386, 1399, &dwChars))
        return FALSE;
    TRACE_INFO(kFn, "restoring SPI_SETWHEELSCROLLCHARS = %d ", (INT)dwChars);
    /* As for the clear: a system without the setting is not a failure. */
    SystemParametersInfoA(SPI_SETWHEELSCROLLCHARS, (UINT)dwChars, NULL, kSpiUpdate);
    return TRUE;
}

BOOL WndRestoreMouseButtonsSwitch(HKEY hKey) {
    static const char kFn[] = "WndRestoreMouseButtonsSwitch";
    DWORD dwSwap = 0;
    if (!WndReadRestoreValue(kFn, hKey, VD_REG_MOUSE_BUTTON_SWAPPING, 1423, 1435, &dwSwap))
        return FALSE;
    TRACE_INFO(kFn, "Restoring SPI_SETMOUSEBUTTONSWAP = %d", (INT)dwSwap);
    return SystemParametersInfoA(SPI_SETMOUSEBUTTONSWAP, (UINT)dwSwap, NULL, kSpiUpdate);
}

// Without force, a clear happens once: the flag in the key makes a second call return TRUE and
// change nothing. With force, the neutral settings are applied whatever the flag says, and no
// snapshot is written.
BOOL WndClearCursorSettings(BOOL bForceAndDontSave) {
    static const char kFn[] = "WndClearCursorSettings";
    TRACE_INFO(kFn, "entry - bForceAndDontSave:%d", bForceAndDontSave);
    BOOL bStatus = TRUE;
    HKEY hKey = NULL;
    LONG lStatus = WndOpenTeskKey(&hKey);
    if (lStatus != ERROR_SUCCESS) {
        TRACE_ERROR(kFn, "RegCreateKeyEx( VD_REG_TESK_PATH ) failed. Reason:%d", (int)lStatus);
        bStatus = FALSE;
    } else {
        // The flag protects the snapshot. If it were ignored, a second clear would read the
        // neutral settings and save them over the user's own.
        BOOL bCleared = WndIsCursorSettingsCleared(hKey);
        if (!bCleared || bForceAndDontSave) {
            // Not cleared and not forced: snapshot, then neutral settings. Forced, cleared or not:
            // neutral settings only. The snapshot has to come first because it reads the live
            // settings that the calls below overwrite.
            if (!bCleared && !bForceAndDontSave) {
                /* A snapshot that could not be taken whole is not written over the
                   one the key may still hold. */
                tCursorSettings current = {};
                if (!WndGetCurrentCursorSettings(&current))
                    bStatus = FALSE;
                else if (!WndSaveCursorSettings(hKey, &current))
                    bStatus = FALSE;
            }
            if (!WndClearMouseSpeedAndAccel(hKey))
                bStatus = FALSE;
            if (!WndClearMouseButtonsSwitch(hKey))
                bStatus = FALSE;
            // WndRestoreCursorSettings looks for this flag before it restores without force, and
            // the next unforced clear looks for it to leave the snapshot alone.
            lStatus = WndWriteDword(hKey, VD_REG_MOUSE_SETTINGS_CLEARED, 1);
            if (lStatus != ERROR_SUCCESS) {
                TRACE_ERROR(kFn, "RegSetValueEx( VD_REG_MOUSE_SETTINGS_CLEARED ) failed. Reason:%d", (int)lStatus);
                bStatus = FALSE;
            }
        }
        RegCloseKey(hKey);
    }
    TRACE_INFO(kFn, "exit (bStatus:%d)", bStatus);
    return bStatus;
}

// Puts back speed, acceleration and button swap from one of two snapshots; the wheel settings have
// their own restore functions. When the flag is not set and bForce is FALSE, nothing is changed
// and the result is TRUE.
BOOL WndRestoreCursorSettings(BOOL bForce, BOOL bToLastMCPLSnapshot) {
    static const char kFn[] = "WndRestoreCursorSettings";
    TRACE_INFO(kFn, "entry (bForce:%d,bToLastMCPLSnapshot:%d)", bForce, bToLastMCPLSnapshot);
    LPCSTR pszPath = bToLastMCPLSnapshot ? VD_REG_LAST_MOUSE_CPL_PATH : VD_REG_TESK_PATH;
    HKEY hKey = NULL;
    // Opens without creating: a missing key means there is no snapshot, and creating an empty one
    // would only lead to failed reads.
    if (RegOpenKeyExA(HKEY_CURRENT_USER, pszPath, 0, KEY_ALL_ACCESS, &hKey) != ERROR_SUCCESS)
        return FALSE;

    BOOL bStatus = TRUE;
    if (WndIsCursorSettingsCleared(hKey) || bForce) {
        if (!WndRestoreMouseSpeedAndAccel(hKey))
            bStatus = FALSE;
        if (!WndRestoreMouseButtonsSwitch(hKey))
            bStatus = FALSE;
        // Resetting the flag lets the next unforced clear take a fresh snapshot. It is reset in
        // the key that was restored from, which is why the other key needs the step below.
        if (WndWriteDword(hKey, VD_REG_MOUSE_SETTINGS_CLEARED, 0) != ERROR_SUCCESS) {
            WndAssertFailed(kFn, 1613, "FALSE");
            bStatus = FALSE;
        }
        if (bToLastMCPLSnapshot) {
            /* The system no longer runs on the neutral settings: the module's own flag
               must say so too, or the next clear would believe it already done. */
            HKEY hTeskKey = NULL;
            // A missing key is no failure here, since then there is no flag to correct. The flag
            // is written only when it is set.
            if (RegOpenKeyExA(HKEY_CURRENT_USER, VD_REG_TESK_PATH, 0, KEY_ALL_ACCESS, &hTeskKey) == ERROR_SUCCESS) {
                if (WndIsCursorSettingsCleared(hTeskKey)) {
                    LONG lStatus = WndWriteDword(hTeskKey, VD_REG_MOUSE_SETTINGS_CLEARED, 0);
                    if (lStatus != ERROR_SUCCESS) {
                        TRACE_ERROR(kFn, "RegSetValueEx( VD_REG_MOUSE_SETTINGS_CLEARED ) failed. Reason:%d",
                                    (int)lStatus);
                        bStatus = FALSE;
                    }
                }
                RegCloseKey(hTeskKey);
            }
        }
    }
    RegCloseKey(hKey);
    TRACE_INFO(kFn, "exit");
    return bStatus;
}

// Reads the live settings, then the panel snapshot, and hands both to
// WndComputeCursorSettingsVariation. Failed live queries do not stop the calculation, so
// *pVariation may have been filled although the result is FALSE.
BOOL WndGetCursorSettingsVariation(tCursorSettings *pVariation) {
    static const char kFn[] = "WndGetCursorSettingsVariation";
    tCursorSettings current = {};
    BOOL bCurrent = WndGetCurrentCursorSettings(&current);

    HKEY hKey = NULL;
    // Read access is enough, as the snapshot is only compared and never changed here.
    if (RegOpenKeyExA(HKEY_CURRENT_USER, VD_REG_LAST_MOUSE_CPL_PATH, 0, KEY_READ, &hKey) != ERROR_SUCCESS) {
        WndAssertFailed(kFn, 1640, "FALSE");
        return FALSE;
    }
    BOOL bComputed = FALSE;
    tCursorSettings snapshot = {};
    if (!WndRetrieveCursorSettings(hKey, &snapshot)) {
        /* Without a whole snapshot there are no differences to report. */
        WndAssertFailed(kFn, 1651, "FALSE");
    } else {
        bComputed = WndComputeCursorSettingsVariation(&current, &snapshot, pVariation);
    }
    RegCloseKey(hKey);
    return bCurrent && bComputed;
}

BOOL WndComputeCursorSettingsVariation(const tCursorSettings *pCurrent, const tCursorSettings *pSnapshot,
                                       tCursorSettings *pVariation) {
    // This check also covers a NULL pVariation passed through WndGetCursorSettingsVariation.
    if (pCurrent == NULL || pSnapshot == NULL || pVariation == NULL)
        return FALSE;
    // Swap values are compared as truth values: 1 against 2 is no change, 0 against 1 is. The
    // result tells only that the setting changed, not in which direction.
    pVariation->ButtonSwap = ((pCurrent->ButtonSwap != 0) != (pSnapshot->ButtonSwap != 0)) ? 1 : 0;
    // Differences are current minus snapshot: 14 now against 10 then gives 4. The two thresholds
    // are not compared, and their fields in *pVariation keep the caller's values.
    pVariation->Sensitivity = WndDifference(pCurrent->Sensitivity, pSnapshot->Sensitivity);
    pVariation->VertScroll = WndDifference(pCurrent->VertScroll, pSnapshot->VertScroll);
    pVariation->HorizScroll = WndDifference(pCurrent->HorizScroll, pSnapshot->HorizScroll);
    pVariation->Speed = WndDifference(pCurrent->Speed, pSnapshot->Speed);
    return TRUE;
}
