/*
 * WndMgr: the module's folders under the common application-data folder (battery
 * logs, device files, cached files) and the battery log files themselves.
 */
#include <shlobj.h>
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "Trace.h"
#include "WndSettings.h"

namespace {

const char kWndMgrSource[] = ".\\WndMgr";
const DWORD kBatteryLevel = 0x00002000u;
/* Two opens at most: the second after the battery folder was created. */
const int kBatteryOpenAttempts = 2;

void WndAssertFailed(LPCSTR pszFunction, int iLine, LPCSTR pszExpression) {
    if (TraceSetFunction(pszFunction))
        TraceError("%s - %s line %d: assert %s\n", pszFunction, kWndMgrSource, iLine, pszExpression);
}

/* Appends to a terminated text in a buffer of cbBuffer bytes; FALSE, and the text
   unchanged, when the result would not fit (a cut path names another folder). */
BOOL WndAppendPath(LPSTR pszBuffer, size_t cbBuffer, LPCSTR pszTail) {
    // The bounded length guards against a buffer without a terminator: the count then equals
    // cbBuffer and the append is refused.
    size_t cchHave = strnlen(pszBuffer, cbBuffer);
    size_t cchTail = strlen(pszTail);
    // The first test keeps the subtraction from wrapping, and >= leaves room for the terminator.
    // With 10 bytes and 4 characters present, a tail of 5 fits exactly and a tail of 6 is refused.
    if (cchHave >= cbBuffer || cchTail >= cbBuffer - cchHave)
        return FALSE;
    memcpy(pszBuffer + cchHave, pszTail, cchTail + 1);
    return TRUE;
}

/* Copies the common application-data folder (made by the system when missing) and
   a tail into the caller's buffer; the lookup uses a full-size buffer of its own,
   whatever the caller's size. */
BOOL WndGetAppDataPath(LPSTR pszPath, DWORD cbPath, LPCSTR pszTail, BOOL *pbFolderFound) {
    // *pbFolderFound separates a failed system lookup from a path that is too long for the caller.
    // After a failed lookup, GetLastError still belongs to that lookup, and callers must read it
    // before doing anything else.
    CHAR szFolder[MAX_PATH] = {0};
    *pbFolderFound = SHGetSpecialFolderPathA(NULL, szFolder, CSIDL_COMMON_APPDATA, TRUE);
    pszPath[0] = '\0';
    if (!*pbFolderFound)
        return FALSE;
    // When only the tail does not fit, the buffer is left holding the bare application-data
    // folder; the callers empty it so that nobody uses that as the result.
    return WndAppendPath(pszPath, cbPath, szFolder) && WndAppendPath(pszPath, cbPath, pszTail);
}

BOOL WndIsFolder(LPCSTR pszPath) {
    DWORD dwAttributes = GetFileAttributesA(pszPath);
    // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit included, so without the first
    // test a missing path would pass for a folder.
    return dwAttributes != INVALID_FILE_ATTRIBUTES && (dwAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

/* One level of a path: done when created or when a folder of that name exists. */
BOOL WndCreateLevel(LPCSTR pszLevel, LPSECURITY_ATTRIBUTES pSecurity) {
    // Creating first and then judging the error leaves no gap between a check and the creation in
    // which another process could make the folder.
    if (CreateDirectoryA(pszLevel, pSecurity))
        return TRUE;
    if (GetLastError() != ERROR_ALREADY_EXISTS)
        return FALSE;
    if (WndIsFolder(pszLevel)) {
        // The attribute query may have changed the last error, so it is set again for the caller.
        SetLastError(ERROR_ALREADY_EXISTS);
        return TRUE;
    }
    SetLastError(ERROR_ALREADY_EXISTS); /* a file stands in the folder's place */
    return FALSE;
}

// Shared body of WndGetDevicesFolder and WndGetCacheFolder. pszFunction only names the caller in
// the trace. On failure of the lookup or the append, the path comes back empty; when creating the
// folder fails, the path stays in the buffer.
BOOL WndGetDataFolder(LPCSTR pszFunction, LPCSTR pszTail, LPSTR pszPath, DWORD cbPath, BOOL bCreate,
                      LPSECURITY_ATTRIBUTES pSecurity) {
    if (pszPath == NULL || cbPath == 0)
        return FALSE;
    BOOL bFolderFound = FALSE;
    BOOL bStatus = WndGetAppDataPath(pszPath, cbPath, pszTail, &bFolderFound);
    if (!bFolderFound) {
        DWORD dwLastError = GetLastError();
        TRACE_ERROR(pszFunction, "SHGetSpecialFolderPath failed. Reason:%d", (int)dwLastError);
        return FALSE;
    }
    if (!bStatus) {
        pszPath[0] = '\0';
        return FALSE;
    }
    // Folders are made only when security attributes are given as well; bCreate without them just
    // returns the path.
    if (bCreate && pSecurity != NULL)
        return WndCreateDirectoryPath(pszPath, pSecurity);
    return TRUE;
}

/* Characters that cannot stand in a file name. */
BOOL WndIsForbiddenNameChar(CHAR ch) {
    // strchr also finds the terminator of its own string, so the zero character has to be excluded
    // explicitly.
    return strchr("\"*/:<>?\\|", ch) != NULL && ch != '\0';
}

}  // namespace

// Creates each missing level from the top down. "C:\A\B" makes "C:\A" and then "C:\A\B"; "A\B"
// makes "A" first. Levels that already exist are accepted, and levels made before a failure are
// not removed.
BOOL WndCreateDirectoryPath(LPCSTR pszPath, LPSECURITY_ATTRIBUTES pSecurity) {
    if (pszPath == NULL)
        return FALSE;
    size_t cchPath = strnlen(pszPath, MAX_PATH);
    // At most MAX_PATH - 1 characters are accepted, so the copy below always includes the
    // terminator and fits szPath.
    if (cchPath == 0 || cchPath >= MAX_PATH)
        return FALSE;
    CHAR szPath[MAX_PATH];
    memcpy(szPath, pszPath, cchPath + 1);

    CHAR *pFirst = strchr(szPath, '\\');
    if (pFirst == NULL)
        return WndCreateLevel(szPath, pSecurity);
    /* What stands before the first backslash is a drive or the root; a relative
       path's first folder is a level of its own. */
    size_t cchHead = (size_t)(pFirst - szPath);
    if (cchHead > 0 && !(cchHead == 2 && szPath[1] == ':')) {
        *pFirst = '\0';
        BOOL bDone = WndCreateLevel(szPath, pSecurity);
        *pFirst = '\\';
        if (!bDone)
            return FALSE;
    }
    // Each backslash is replaced for a moment by a terminator, so that the local copy names just
    // the levels so far, and is put back before the result is looked at.
    for (CHAR *pLevelEnd = strchr(pFirst + 1, '\\'); pLevelEnd != NULL; pLevelEnd = strchr(pLevelEnd + 1, '\\')) {
        if (pLevelEnd[-1] == '\\')
            continue; /* an empty name between two backslashes */
        *pLevelEnd = '\0';
        BOOL bDone = WndCreateLevel(szPath, pSecurity);
        *pLevelEnd = '\\';
        if (!bDone)
            return FALSE;
    }
    if (szPath[cchPath - 1] == '\\')
        return TRUE; /* the last level was the path without its final backslash */
    return WndCreateLevel(szPath, pSecurity);
}

// TRUE means that the battery folder itself was newly made. If it was already there the result is
// FALSE with ERROR_ALREADY_EXISTS, and WndOpenBatteryLogFile uses that difference to decide
// whether a second open makes sense.
BOOL WndCreateBatteryLogFolder(LPSECURITY_ATTRIBUTES pSecurity) {
    static const char kFn[] = "WndCreateBatteryLogFolder";
    CHAR szPath[MAX_PATH] = {0};
    if (!SHGetSpecialFolderPathA(NULL, szPath, CSIDL_COMMON_APPDATA, TRUE)) {
        /* Without the folder the levels below would land in the drive's root. */
        WndAssertFailed(kFn, 2284, "bStatus");
        return FALSE;
    }
    static const LPCSTR apszLevels[] = {WND_VANTREL_FOLDER, WND_TESK_FOLDER, WND_BATTERY_FOLDER};
    const size_t cLevels = sizeof(apszLevels) / sizeof(apszLevels[0]);
    DWORD dwLastError = ERROR_SUCCESS;
    for (size_t i = 0; i < cLevels; ++i) {
        // szPath grows by one level per round, so every parent is in place before its child is
        // created.
        if (!WndAppendPath(szPath, sizeof(szPath), apszLevels[i])) {
            dwLastError = ERROR_FILENAME_EXCED_RANGE;
            break;
        }
        if (CreateDirectoryA(szPath, pSecurity)) {
            dwLastError = ERROR_SUCCESS;
            if (i + 1 == cLevels) {
                TRACE_LINE(kFn, kBatteryLevel, "WndCreateBatteryLogFolder - Directory '%s' was created.\n", szPath);
                return TRUE;
            }
            continue;
        }
        dwLastError = GetLastError();
        // An existing level is no obstacle and the loop goes on to the next one; any other error
        // ends it, because the deeper levels could not be created either.
        if (dwLastError != ERROR_ALREADY_EXISTS)
            break;
    }
    if (dwLastError != ERROR_ALREADY_EXISTS)
        WndAssertFailed(kFn, 2307, "dwLastError == ERROR_ALREADY_EXISTS");
    TRACE_LINE(kFn, kBatteryLevel, "WndCreateBatteryLogFolder - CreateDirectory '%s' Failed or Exists.\n", szPath);
    // The trace calls may change the last error, so the saved one is set again as the last step.
    SetLastError(dwLastError);
    return FALSE;
}

BOOL WndGetBatteryLogFileName(const tBatteryLogDevice *pDevice, LPSTR pszPath, DWORD cbPath) {
    static const char kFn[] = "WndGetBatteryLogFileName";
    if (pDevice == NULL || pszPath == NULL || cbPath == 0)
        return FALSE;
    BOOL bFolderFound = FALSE;
    BOOL bStatus = WndGetAppDataPath(pszPath, cbPath, WND_BATTERY_FOLDER_PATH, &bFolderFound);
    if (!bFolderFound) {
        WndAssertFailed(kFn, 2329, "bStatus");
        return FALSE;
    }
    CHAR szFileName[MAX_PATH];
    // The device name may fill its array without a terminator. The bounded length and the
    // precision in the format keep the read inside the array.
    int cchName = (int)strnlen(pDevice->szName, sizeof(pDevice->szName));
    int cchFile = snprintf(szFileName, sizeof(szFileName), "%08X-%.*s.log", (unsigned)pDevice->ulModelId, cchName,
                           pDevice->szName);
    if (cchFile < 0 || (size_t)cchFile >= sizeof(szFileName))
        bStatus = FALSE;
    // Runs on the file name alone, before it is appended, so the separators of the folder path
    // stay intact. Model 0x1A2B with the name "Pad:1" becomes "00001A2B-Pad#1.log".
    for (CHAR *p = szFileName; bStatus && *p != '\0'; ++p) {
        if (WndIsForbiddenNameChar(*p))
            *p = '#';
    }
    if (bStatus)
        bStatus = WndAppendPath(pszPath, cbPath, szFileName);
    if (!bStatus)
        pszPath[0] = '\0';
    return bStatus;
}

// pSecurity selects the mode: with it the log is opened for writing and created when needed,
// without it an existing log is opened for reading. The caller closes the handle; failure is
// INVALID_HANDLE_VALUE, not NULL.
HANDLE WndOpenBatteryLogFile(const tBatteryLogDevice *pDevice, LPSECURITY_ATTRIBUTES pSecurity, BOOL *pbNewFile) {
    static const char kFn[] = "WndOpenBatteryLogFile";
    if (pbNewFile != NULL)
        *pbNewFile = FALSE;
    HANDLE hFile = INVALID_HANDLE_VALUE;
    DWORD dwLastError = ERROR_INVALID_PARAMETER;
    if (pDevice != NULL) {
        CHAR szName[WND_BATTERY_DEVICE_NAME_SIZE + 1];
        size_t cchName = strnlen(pDevice->szName, sizeof(pDevice->szName));
        memcpy(szName, pDevice->szName, cchName);
        szName[cchName] = '\0';
        TRACE_LINE(kFn, kBatteryLevel, "WndOpenBatteryLogFile - Model:0x%08X - sName:'%s'.\n",
                   (unsigned)pDevice->ulModelId, szName);
        CHAR szPath[MAX_PATH];
        if (!WndGetBatteryLogFileName(pDevice, szPath, sizeof(szPath))) {
            dwLastError = ERROR_PATH_NOT_FOUND;
        } else {
            TRACE_LINE(kFn, kBatteryLevel, "WndOpenBatteryLogFile - FilePath:'%s'.\n", szPath);
            if (pSecurity != NULL) {
                for (int iAttempt = 0; iAttempt < kBatteryOpenAttempts; ++iAttempt) {
                    hFile = CreateFileA(szPath, GENERIC_WRITE, FILE_SHARE_READ, pSecurity, OPEN_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, NULL);
                    // Must be read directly after the open. OPEN_ALWAYS succeeds for old and new
                    // files alike, and only ERROR_ALREADY_EXISTS tells them apart.
                    dwLastError = GetLastError();
                    if (pbNewFile != NULL) {
                        *pbNewFile = hFile != INVALID_HANDLE_VALUE && dwLastError != ERROR_ALREADY_EXISTS;
                        TRACE_LINE(kFn, kBatteryLevel, "WndOpenBatteryLogFile - pbNewFile:%d.\n", *pbNewFile);
                    }
                    // A second open follows only when the folder has just been made. If the folder
                    // existed, the open failed for another reason, and dwLastError still holds
                    // that reason.
                    if (hFile != INVALID_HANDLE_VALUE || !WndCreateBatteryLogFolder(pSecurity))
                        break;
                }
            } else {
                // Reading creates neither file nor folder, and *pbNewFile keeps the FALSE set at
                // the start.
                hFile = CreateFileA(szPath, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                    NULL);
                dwLastError = GetLastError();
            }
        }
    }
    TRACE_LINE(kFn, kBatteryLevel, "WndOpenBatteryLogFile - hFile:%08X (GetLastError:%d).\n",
               (unsigned)(UINT_PTR)hFile, (int)dwLastError);
    SetLastError(dwLastError);
    return hFile;
}

BOOL WndGetDevicesFolder(LPSTR pszPath, DWORD cbPath, BOOL bCreate, LPSECURITY_ATTRIBUTES pSecurity) {
    return WndGetDataFolder("WndGetDevicesFolder", WND_DEVICES_FOLDER_PATH, pszPath, cbPath, bCreate, pSecurity);
}

BOOL WndGetCacheFolder(LPSTR pszPath, DWORD cbPath, BOOL bCreate, LPSECURITY_ATTRIBUTES pSecurity) {
    return WndGetDataFolder("WndGetCacheFolder", WND_CACHE_FOLDER_PATH, pszPath, cbPath, bCreate, pSecurity);
}
