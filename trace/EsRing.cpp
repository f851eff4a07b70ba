// Debug-viewer client: writing one line into the shared ring. Writers reserve space
// by compare-and-swap on the head and reclaim the oldest entries by compare-and-swap
// on the tail; an entry becomes visible when its length byte is written last.
#include <string.h>

#include "EsInternal.h"
#include "Trace.h"

#define ES_ATTEMPTS_BEFORE_YIELD 10u
#define ES_ATTEMPTS_BEFORE_DISABLE 100u
#define ES_STARTING_VIEWER_SLEEP_MS 10u
#define ES_BUSY_RETRY_SLEEP_MS 30u

/* The corrupt-area error is traced once per process. */
static LONG g_lEsCorruptReported = 0;

void EsResetCorruptReport(void) { InterlockedExchange(&g_lEsCorruptReported, 0); }

static BYTE EsClassOfLevel(DWORD dwLevel)
{
    if (dwLevel & TRACE_LEVEL_ERROR)
        return ES_CLASS_ERROR;
    if (dwLevel & TRACE_LEVEL_WARNING)
        return ES_CLASS_WARNING;
    return ES_CLASS_OTHER;
}

/* Free bytes between the head and a tail (scan) position, keeping the gap. */
static LONG EsFreeSpace(DWORD dwScan, DWORD dwHead)
{
    LONG lScan = (LONG)dwScan;
    if (dwScan <= dwHead)
        lScan += (LONG)ES_RING_SIZE;
    return lScan - (LONG)dwHead - (LONG)ES_RING_GAP;
}

/* Head and tail that no writer could have produced: stop writing to this area
 * rather than take the host down, and say so once through the other sinks. */
static void EsDisableCorruptArea(tEsSharedArea *pArea, DWORD dwHead, DWORD dwTail)
{
    EsStoreWord(&pArea->lWritingDisabled, 1);
    if (InterlockedCompareExchange(&g_lEsCorruptReported, 1, 0) == 0)
        TRACE_ERROR("EsWriteLine", "viewer shared memory is corrupt (head %u, tail %u): no longer writing to it",
                    (unsigned)dwHead, (unsigned)dwTail);
}

typedef enum { ES_SCAN_ROOM, ES_SCAN_BUSY, ES_SCAN_CORRUPT, ES_SCAN_BAD_AREA } ES_SCAN_RESULT;

/* Scans from the tail over the entries that must go to make room for cbNeeded
 * bytes; *pdwScan ends at the first entry that stays, adwDropped counts by class
 * (other, warning, error). */
static ES_SCAN_RESULT EsScanForRoom(const tEsSharedArea *pArea, DWORD dwHead, DWORD dwTail, DWORD cbNeeded,
                                    DWORD *pdwScan, LONG alDropped[3])
{
    DWORD dwScan = dwTail;
    /* Every step passes at least ES_ENTRY_OVERHEAD bytes; a scan that goes round the
     * ring more than once has met garbage. */
    for (DWORD dwSteps = 0; dwSteps <= ES_RING_SIZE / ES_ENTRY_OVERHEAD + 1; dwSteps++) {
        LONG lFree = EsFreeSpace(dwScan, dwHead);
        if (lFree < 0 || lFree > (LONG)ES_RING_SIZE)
            return ES_SCAN_BAD_AREA;
        if (lFree > (LONG)cbNeeded) {
            *pdwScan = dwScan;
            return ES_SCAN_ROOM;
        }
        BYTE bLength = EsRingLoadLength(pArea, dwScan);
        if (bLength == 0)
            return ES_SCAN_BUSY;
        /* Only a whole entry may go: its length must lead to its terminator and its
         * check byte, or the tail would land inside other bytes. */
        if (EsRingLoadByte(pArea, dwScan + ES_ENTRY_TEXT + bLength - 1) != 0 ||
            EsRingLoadByte(pArea, dwScan + ES_ENTRY_TEXT + bLength) != EsRingLoadByte(pArea, dwScan + ES_ENTRY_COUNTER))
            return ES_SCAN_CORRUPT;
        switch (EsRingLoadByte(pArea, dwScan + ES_ENTRY_CLASS)) {
        case ES_CLASS_OTHER:
            alDropped[0]++;
            break;
        case ES_CLASS_WARNING:
            alDropped[1]++;
            break;
        case ES_CLASS_ERROR:
            alDropped[2]++;
            break;
        default:
            return ES_SCAN_CORRUPT;
        }
        dwScan = EsRingWrap(dwScan + bLength + ES_ENTRY_OVERHEAD);
    }
    return ES_SCAN_BAD_AREA;
}

/* Reserves cbNeeded bytes; returns the entry's ring offset, or -1 when nothing is
 * to be written. */
static LONG EsReserve(tEsSharedArea *pArea, DWORD cbNeeded)
{
    DWORD dwAttempts = 0;
    for (;;) {
        if (EsLoadWord(&pArea->lWritingDisabled) != 0)
            return -1;
        if (dwAttempts++ > ES_ATTEMPTS_BEFORE_YIELD) {
            Sleep(0);
            if (dwAttempts++ > ES_ATTEMPTS_BEFORE_DISABLE)
                EsStoreWord(&pArea->lWritingDisabled, 1);
        }

        /* The tail first: read the other way round, a tail that moved on meanwhile
         * could seem to lie beyond the head. */
        DWORD dwTail = (DWORD)EsLoadWord(&pArea->lTail);
        DWORD dwHead = (DWORD)EsLoadWord(&pArea->lHead);
        DWORD dwScan = dwTail;
        LONG alDropped[3] = {0, 0, 0};
        ES_SCAN_RESULT eScan = ES_SCAN_BAD_AREA;
        if (dwHead < ES_RING_SIZE && dwTail < ES_RING_SIZE)
            eScan = EsScanForRoom(pArea, dwHead, dwTail, cbNeeded, &dwScan, alDropped);
        if (eScan == ES_SCAN_BAD_AREA) {
            /* Only a snapshot that stays put is corrupt; a moving one was just stale. */
            if ((DWORD)EsLoadWord(&pArea->lTail) == dwTail && (DWORD)EsLoadWord(&pArea->lHead) == dwHead) {
                EsDisableCorruptArea(pArea, dwHead, dwTail);
                return -1;
            }
            continue;
        }
        if (eScan == ES_SCAN_BUSY || eScan == ES_SCAN_CORRUPT) {
            Sleep(ES_BUSY_RETRY_SLEEP_MS);
            continue;
        }
        if (dwScan != dwTail) {
            if (InterlockedCompareExchange(&pArea->lTail, (LONG)dwScan, (LONG)dwTail) != (LONG)dwTail)
                continue;
            if (alDropped[0])
                InterlockedExchangeAdd(&pArea->lOtherDropped, alDropped[0]);
            if (alDropped[1])
                InterlockedExchangeAdd(&pArea->lWarningsDropped, alDropped[1]);
            if (alDropped[2])
                InterlockedExchangeAdd(&pArea->lErrorsDropped, alDropped[2]);
        }
        DWORD dwNewHead = EsRingWrap(dwHead + cbNeeded);
        if (InterlockedCompareExchange(&pArea->lHead, (LONG)dwNewHead, (LONG)dwHead) == (LONG)dwHead)
            return (LONG)dwHead;
    }
}

BOOL EsWriteLine(DWORD dwLevel, LPCSTR pszLine)
{
    tEsSharedArea *pArea = EsGetSharedArea();
    LARGE_INTEGER liCounter;
    if (!pArea || !pszLine)
        return FALSE;

    size_t cchLine = strlen(pszLine) + 1;
    DWORD cbText = cchLine > ES_MAX_TEXT ? ES_MAX_TEXT : (DWORD)cchLine;
    DWORD cbNeeded = cbText + ES_ENTRY_OVERHEAD;

    if (EsLoadWord(&pArea->lLaunchClaimed) != 0 && EsLoadWord(&pArea->lViewerRunning) == 0)
        Sleep(ES_STARTING_VIEWER_SLEEP_MS); /* the viewer is starting */

    LONG lEntry = EsReserve(pArea, cbNeeded);
    if (lEntry < 0)
        return FALSE;
    DWORD dwEntry = (DWORD)lEntry;

    /* The length byte first as 0: scanners see the entry as still being written. */
    EsRingPublishLength(pArea, dwEntry, 0);
    EsRingStoreByte(pArea, dwEntry + ES_ENTRY_CLASS, EsClassOfLevel(dwLevel));
    EsRingStoreField(pArea, dwEntry + ES_ENTRY_PID, GetCurrentProcessId(), 4);
    EsRingStoreField(pArea, dwEntry + ES_ENTRY_SEQUENCE, (DWORD)InterlockedIncrement(&pArea->lSequence), 4);
    liCounter.QuadPart = 0;
    QueryPerformanceCounter(&liCounter);
    EsRingStoreField(pArea, dwEntry + ES_ENTRY_COUNTER, (ULONGLONG)liCounter.QuadPart, 8);
    for (DWORD i = 0; i + 1 < cbText; i++)
        EsRingStoreByte(pArea, dwEntry + ES_ENTRY_TEXT + i, (BYTE)pszLine[i]);
    EsRingStoreByte(pArea, dwEntry + ES_ENTRY_TEXT + cbText - 1, 0); /* cuts a longer line to 249 characters */
    EsRingStoreByte(pArea, dwEntry + ES_ENTRY_TEXT + cbText, (BYTE)(liCounter.QuadPart & 0xFF));
    EsRingPublishLength(pArea, dwEntry, (BYTE)cbText);

    EsSignalEvent();
    return TRUE;
}
