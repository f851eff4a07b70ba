// Trace log file: shared by every module and process that traces, serialised by
// the named mutex "TESK_LogFileMutex". The first user starts a new file (keeping
// the old one under a time-stamped name when asked); later users append.
#include <stdio.h>
#include <string.h>

#include "TraceInternal.h"

static HANDLE g_hTraceLogFile = INVALID_HANDLE_VALUE;
static HANDLE g_hTraceLogMutex = NULL;
/* Set after a mutex wait that did not succeed: the file is written without it. */
static BOOL g_bTraceLogMutexGivenUp = FALSE;
/* Guards the first open against two threads of this module doing it at once. */
static LONG g_lTraceLogOpening = 0;
/* Set once the failure note has been given: a log that cannot be used is told of once. */
static LONG g_lTraceLogFailureNoted = 0;

/* How long a thread waits for another thread of this module to finish opening
 * the file before it drops its line. */
#define TRACE_LOG_OPEN_WAIT_MS 1000

static HANDLE TraceLoadLogFile(void) { return AtomicLoad(&g_hTraceLogFile, std::memory_order_acquire); }

/* Tells the debugger's output, once per module, that the log file cannot be opened or
 * written; the lines are still dropped as before, and later lines still try. */
static void TraceNoteLogFailure(LPCSTR pszWhat, DWORD dwError)
{
    CHAR szNote[TRACE_LOG_BUFFER_SIZE];
    if (InterlockedCompareExchange(&g_lTraceLogFailureNoted, 1, 0) != 0)
        return;
    snprintf(szNote, sizeof(szNote), "%s: " TRACE_LOG_FAILURE_NOTE ": \"%s\" cannot be %s (error %lu); its lines are dropped\n",
             g_pszTraceModuleName, g_szTraceLogFile, pszWhat, (unsigned long)dwError);
    OutputDebugStringA(szNote);
}

static void TraceOpenLogFile(const SYSTEMTIME *pTime)
{
    BOOL bFirstUser = FALSE;
    BOOL bNewFile;
    HANDLE hFile;
    DWORD dwFlags = AtomicLoad(&g_dwDebugFlags, std::memory_order_relaxed);

    if (!g_hTraceLogMutex) {
        g_hTraceLogMutex = CreateMutexA(NULL, TRUE, TRACE_LOG_MUTEX_NAME);
        bFirstUser = g_hTraceLogMutex != NULL && GetLastError() != ERROR_ALREADY_EXISTS;
    }

    bNewFile = bFirstUser && !(dwFlags & TRACE_FLAG_APPEND);
    if (bNewFile && (dwFlags & TRACE_FLAG_SAVE_OLD)) {
        CHAR szSaved[TRACE_LOG_BUFFER_SIZE];
        snprintf(szSaved, sizeof(szSaved), "%s-%02d-%02d-%04d-%02d-%02d-%02d.txt", g_szTraceLogFile, pTime->wMonth,
                 pTime->wDay, pTime->wYear, pTime->wHour, pTime->wMinute, pTime->wSecond);
        MoveFileExA(g_szTraceLogFile, szSaved, MOVEFILE_REPLACE_EXISTING);
    }

    hFile = CreateFileA(g_szTraceLogFile, GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                        bNewFile ? CREATE_ALWAYS : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (hFile != INVALID_HANDLE_VALUE) {
        if (bNewFile) {
            CHAR szHeader[TRACE_LOG_BUFFER_SIZE];
            DWORD dwWritten = 0;
            int iLength = snprintf(szHeader, sizeof(szHeader),
                                   "\r\nLogFile started on %02d/%02d/%04d at %02d:%02d:%02d - g_dwDebugFlags:0x%X - "
                                   "g_dwDebugLevel:%X\r\n\r\n",
                                   pTime->wMonth, pTime->wDay, pTime->wYear, pTime->wHour, pTime->wMinute,
                                   pTime->wSecond, (unsigned)dwFlags, (unsigned)TraceHeaderDebugLevel());
            if (iLength > 0)
                WriteFile(hFile, szHeader, (DWORD)iLength, &dwWritten, NULL);
        } else {
            SetFilePointer(hFile, 0, NULL, FILE_END);
        }
        AtomicStore(&g_hTraceLogFile, hFile, std::memory_order_release);
    } else {
        TraceNoteLogFailure("opened", GetLastError());
    }

    /* Only has an effect when this module has just created the mutex and owns it. */
    if (bFirstUser)
        ReleaseMutex(g_hTraceLogMutex);
}

/* Opens the file once per module; a thread that finds another thread opening it
 * waits a bounded time. Returns the open file or INVALID_HANDLE_VALUE. */
static HANDLE TraceEnsureLogFile(const SYSTEMTIME *pTime)
{
    DWORD dwStart = GetTickCount();
    for (;;) {
        HANDLE hFile = TraceLoadLogFile();
        if (hFile != INVALID_HANDLE_VALUE)
            return hFile;
        if (InterlockedCompareExchange(&g_lTraceLogOpening, 1, 0) == 0) {
            if (TraceLoadLogFile() == INVALID_HANDLE_VALUE)
                TraceOpenLogFile(pTime);
            InterlockedExchange(&g_lTraceLogOpening, 0);
            return TraceLoadLogFile();
        }
        if (GetTickCount() - dwStart > TRACE_LOG_OPEN_WAIT_MS)
            return INVALID_HANDLE_VALUE;
        Sleep(1);
    }
}

/* Tries for the log mutex for up to 100 us before the bounded wait. The holder only
 * writes one line, so the mutex is usually free again within that time; a thread that
 * merely tries is no waiter, and the holder's release then has nobody to wake (a
 * system call it would make for every line while the other writer waits). The tries
 * back off: a holder that comes straight back with its next line often writes it too,
 * and lines that follow each other from one thread are written faster than lines
 * handed back and forth between processors (the file's state moves with them). */
#define TRACE_LOG_MUTEX_SPIN_TICKS 1000 /* performance-counter ticks of 100 ns: 100 us */
#define TRACE_LOG_MUTEX_FIRST_PAUSES 4
#define TRACE_LOG_MUTEX_MOST_PAUSES 256

static void TraceCpuPause(void)
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ volatile("yield");
#endif
}

static DWORD TraceWaitLogMutex(void)
{
    LARGE_INTEGER liStart, liNow;
    DWORD dwTry = WaitForSingleObject(g_hTraceLogMutex, 0);
    if (dwTry != WAIT_TIMEOUT || !QueryPerformanceCounter(&liStart))
        return dwTry != WAIT_TIMEOUT ? dwTry : WaitForSingleObject(g_hTraceLogMutex, TRACE_LOG_MUTEX_WAIT_MS);
    int iPauses = TRACE_LOG_MUTEX_FIRST_PAUSES;
    do {
        for (int iPause = 0; iPause < iPauses; iPause++)
            TraceCpuPause();
        if (iPauses < TRACE_LOG_MUTEX_MOST_PAUSES)
            iPauses *= 2;
        dwTry = WaitForSingleObject(g_hTraceLogMutex, 0);
        if (dwTry != WAIT_TIMEOUT)
            return dwTry;
        QueryPerformanceCounter(&liNow);
    } while (liNow.QuadPart - liStart.QuadPart < TRACE_LOG_MUTEX_SPIN_TICKS);
    return WaitForSingleObject(g_hTraceLogMutex, TRACE_LOG_MUTEX_WAIT_MS);
}

void TraceWriteLogFile(LPCSTR pszLine)
{
    SYSTEMTIME time;
    CHAR szText[TRACE_LOG_BUFFER_SIZE];
    HANDLE hFile;
    int iLength;
    size_t cchLine;
    BOOL bLocked = FALSE;
    BOOL bWritten;
    DWORD dwWritten = 0;
    DWORD dwError;

    GetLocalTime(&time);
    hFile = TraceEnsureLogFile(&time);
    if (hFile == INVALID_HANDLE_VALUE)
        return;

    iLength = snprintf(szText, sizeof(szText), "%02d:%02d:%02d.%03d [%d] ", time.wHour, time.wMinute, time.wSecond,
                       time.wMilliseconds, (int)GetCurrentProcessId());
    if (iLength < 0)
        return;
    cchLine = strlen(pszLine);
    if (cchLine > 0 && pszLine[cchLine - 1] == '\n')
        cchLine--;
    if (cchLine > sizeof(szText) - 3 - (size_t)iLength)
        cchLine = sizeof(szText) - 3 - (size_t)iLength;
    memcpy(szText + iLength, pszLine, cchLine);
    iLength += (int)cchLine;
    szText[iLength++] = '\r';
    szText[iLength++] = '\n';
    szText[iLength] = '\0';

    if (g_hTraceLogMutex && !AtomicLoad(&g_bTraceLogMutexGivenUp, std::memory_order_acquire)) {
        DWORD dwWait = TraceWaitLogMutex();
        if (dwWait == WAIT_OBJECT_0) {
            bLocked = TRUE;
        } else {
            /* An abandoned wait hands us the mutex: give it back before going on without it. */
            if (dwWait == WAIT_ABANDONED)
                ReleaseMutex(g_hTraceLogMutex);
            AtomicStore(&g_bTraceLogMutexGivenUp, TRUE, std::memory_order_release);
        }
    }
    /* Other modules and processes append through their own handles: write at the
     * file's end (both offset halves 0xFFFFFFFF), not at this handle's stale position,
     * so no line overwrites another; one call, no move of the file pointer first. */
    OVERLAPPED atEnd;
    memset(&atEnd, 0, sizeof(atEnd));
    atEnd.Offset = 0xFFFFFFFFu;
    atEnd.OffsetHigh = 0xFFFFFFFFu;
    bWritten = WriteFile(hFile, szText, (DWORD)iLength, &dwWritten, &atEnd);
    dwError = bWritten ? ERROR_SUCCESS : GetLastError();
    if (bLocked)
        ReleaseMutex(g_hTraceLogMutex);
    if (!bWritten || dwWritten != (DWORD)iLength)
        TraceNoteLogFailure("written", bWritten ? ERROR_DISK_FULL : dwError);
}

void TraceResetLogFileState(void)
{
    HANDLE hFile =
        (HANDLE)InterlockedExchangePointer((PVOID volatile *)&g_hTraceLogFile, INVALID_HANDLE_VALUE);
    if (hFile != INVALID_HANDLE_VALUE)
        CloseHandle(hFile);
    if (g_hTraceLogMutex)
        CloseHandle(g_hTraceLogMutex);
    g_hTraceLogMutex = NULL;
    AtomicStore(&g_bTraceLogMutexGivenUp, FALSE, std::memory_order_release);
    AtomicStore(&g_lTraceLogOpening, 0, std::memory_order_release);
    AtomicStore(&g_lTraceLogFailureNoted, 0, std::memory_order_release);
}
