// Debug-viewer client: writing one line into the shared ring, without a lock.
//
// Reservation. A writer reads the sequence-and-head word (one aligned 64-bit word),
// then the tail, and reserves by one compare-and-swap of that word: the head moves on
// by the entry's size and the sequence by one. The pair (tail, head) it decides on is
// consistent: when the swap succeeds, no reservation happened since the word was read
// (a head that went once round the ring to the same offset still carries another
// sequence number), so the tail read after the word is a tail of that very head; and
// since then the tail can only have moved on towards the head, which leaves at least
// the free space the writer counted.
//
// Room. When the free space is too small, the writer drops the oldest entries: it
// walks the chain of entries from the tail (consecutive numbers, each entry whole) and
// moves the tail past the fewest that make room, by compare-and-swap from the tail it
// read, after checking that the sequence-and-head word is still the one it read (the
// tail cannot have gone round the ring while the head stood still). An entry still
// being written, or space reserved and not yet begun, stops the walk: the writer waits
// for it rather than drop bytes that may be last lap's.
#include <string.h>

#include "EsEntry.h"
#include "EsInternal.h"
#include "Trace.h"

#define ES_ATTEMPTS_BEFORE_YIELD 10u
#define ES_ATTEMPTS_BEFORE_GIVING_UP 1000u
#define ES_WAITS_BEFORE_DISABLE 100u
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

static LONG volatile *EsDroppedCounter(tEsSharedArea *pArea, BYTE bClass)
{
    if (bClass == ES_CLASS_ERROR)
        return &pArea->lErrorsDropped;
    if (bClass == ES_CLASS_WARNING)
        return &pArea->lWarningsDropped;
    return &pArea->lOtherDropped;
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

static BOOL EsSoundOffsets(DWORD dwHead, DWORD dwTail)
{
    if (dwHead >= ES_RING_SIZE || dwTail >= ES_RING_SIZE)
        return FALSE;
    LONG lFree = EsFreeSpace(dwTail, dwHead);
    return lFree >= 0 && lFree <= (LONG)ES_RING_SIZE;
}

#define ES_LARGEST_ENTRY (ES_MAX_TEXT + ES_ENTRY_OVERHEAD)

/* Entries this thread found sound in a walk from the tail (their offsets, numbers from
 * dwFirstSequence on) and the sequence word of that walk. While this thread is
 * dropping, the ring is full; for the tail to have gone round to one of those offsets
 * again, the head must have gone round nearly a whole ring since, which takes more
 * than ES_LAP_RESERVATIONS reservations. Before that, an entry still found at its
 * offset with its number is the one that was walked, and is trusted without a walk. */
#define ES_TRUSTED_ENTRIES 64u
#define ES_LAP_RESERVATIONS ((ES_RING_SIZE - ES_RING_GAP - ES_LARGEST_ENTRY) / ES_LARGEST_ENTRY)

typedef struct tEsTrustedEntries {
    const tEsSharedArea *pArea;
    DWORD dwStamp;
    DWORD dwFirstSequence;
    DWORD cEntries;
    DWORD adwOffsets[ES_TRUSTED_ENTRIES];
} tEsTrustedEntries;

static thread_local tEsTrustedEntries t_EsTrusted;

void EsForgetTail(void) { t_EsTrusted.pArea = NULL; }

/* When trusted, *pInfo is the entry at the tail as read. */
static BOOL EsTailIsTrusted(const tEsSharedArea *pArea, ULONGLONG ullSequenceHead, DWORD dwTail,
                            tEsEntryInfo *pInfo)
{
    const tEsTrustedEntries *pTrusted = &t_EsTrusted;
    if (pTrusted->pArea != pArea || EsSequenceOf(ullSequenceHead) - pTrusted->dwStamp > ES_LAP_RESERVATIONS)
        return FALSE;
    for (DWORD i = 0; i < pTrusted->cEntries; i++) {
        if (pTrusted->adwOffsets[i] != dwTail)
            continue;
        DWORD cbUsed = (EsHeadOf(ullSequenceHead) + ES_RING_SIZE - dwTail) % ES_RING_SIZE;
        return EsReadEntry(pArea, dwTail, cbUsed, pInfo) == ES_ENTRY_SOUND &&
               pInfo->dwSequence == pTrusted->dwFirstSequence + i;
    }
    return FALSE;
}

/* The cache lines the writer asks for ahead of time: two (an entry of a usual line
 * spans one or two), some entries ahead of the one just written, so that the round
 * trip to the viewer's core is over before the writer gets there. */
#define ES_PREFETCH_AHEAD 512u
#define ES_PREFETCH_SPAN 128u
#define ES_CACHE_LINE 64u

/* Asks for the cache lines the next entries will be written to, for writing. The
 * viewer read them last lap and still holds them: taking them back costs a round trip
 * to its core, which otherwise falls on the next line's stores (and on whatever
 * waits for those). A hint only: the bytes stay untouched. */
static void EsPrefetchNextEntries(tEsSharedArea *pArea, DWORD dwFrom)
{
#if defined(__x86_64__) || defined(__i386__)
    for (DWORD cb = 0; cb < ES_PREFETCH_SPAN; cb += ES_CACHE_LINE)
        __asm__ volatile("prefetchw %0" : : "m"(pArea->abRing[EsRingWrap(dwFrom + cb)]));
#else
    (void)pArea;
    (void)dwFrom;
#endif
}

typedef enum { ES_RESERVED, ES_NOT_WRITTEN, ES_GAVE_UP } ES_RESERVE_RESULT;

/* Reserves cbNeeded bytes: *pdwEntry is the entry's ring offset, *pdwSequence its
 * number, *pbWasEmpty whether the viewer had read everything before it. */
static ES_RESERVE_RESULT EsReserve(tEsSharedArea *pArea, DWORD cbNeeded, DWORD *pdwEntry, DWORD *pdwSequence,
                                   BOOL *pbWasEmpty)
{
    DWORD dwAttempts = 0;
    DWORD dwWaits = 0;
    for (;;) {
        if (EsLoadWord(&pArea->lWritingDisabled) != 0)
            return ES_NOT_WRITTEN;
        if (++dwAttempts > ES_ATTEMPTS_BEFORE_YIELD) {
            /* Other writers keep winning: let them finish. The ring itself is sound,
             * so this writer gives up only its own line, and counts it. */
            if (dwAttempts > ES_ATTEMPTS_BEFORE_GIVING_UP)
                return ES_GAVE_UP;
            Sleep(0);
        }

        ULONGLONG ullSequenceHead = EsLoadSequenceHead(pArea);
        DWORD dwHead = EsHeadOf(ullSequenceHead);
        DWORD dwTail = (DWORD)EsLoadWord(&pArea->lTail);
        if (!EsSoundOffsets(dwHead, dwTail)) {
            /* Only a snapshot that stays put is corrupt; a moving one was just stale. */
            if (EsLoadSequenceHead(pArea) == ullSequenceHead && (DWORD)EsLoadWord(&pArea->lTail) == dwTail) {
                EsDisableCorruptArea(pArea, dwHead, dwTail);
                return ES_NOT_WRITTEN;
            }
            continue;
        }

        if (EsFreeSpace(dwTail, dwHead) > (LONG)cbNeeded) {
            DWORD dwSequence = EsSequenceOf(ullSequenceHead) + 1;
            ULONGLONG ullNew = EsMakeSequenceHead(dwSequence, EsRingWrap(dwHead + cbNeeded));
            if ((ULONGLONG)InterlockedCompareExchange64(EsSequenceHeadWord(pArea), (LONG64)ullNew,
                                                        (LONG64)ullSequenceHead) == ullSequenceHead) {
                *pdwEntry = dwHead;
                *pdwSequence = dwSequence;
                *pbWasEmpty = dwTail == dwHead;
                return ES_RESERVED;
            }
            continue;
        }

        DWORD adwOffsets[ES_TRUSTED_ENTRIES];
        tEsChainWalk walk;
        walk.dwStart = dwTail;
        walk.ullSequenceHead = ullSequenceHead;
        walk.cbFreeWanted = cbNeeded;
        /* A trusted tail entry is walked from what was read of it: no entry is written
         * over before the tail has moved past it, which the swap below would see. */
        tEsEntryInfo tailInfo;
        walk.pTrustedStart = EsTailIsTrusted(pArea, ullSequenceHead, dwTail, &tailInfo) ? &tailInfo : NULL;
        walk.pdwOffsets = adwOffsets;
        walk.cMaxOffsets = ES_TRUSTED_ENTRIES;
        ES_CHAIN_STATE eChain = EsWalkChain(pArea, &walk);
        if (eChain == ES_CHAIN_TRUSTED && !walk.pTrustedStart) {
            t_EsTrusted.pArea = pArea;
            t_EsTrusted.dwStamp = EsSequenceOf(ullSequenceHead);
            t_EsTrusted.dwFirstSequence = walk.dwFirstSequence;
            t_EsTrusted.cEntries = walk.cOffsets;
            memcpy(t_EsTrusted.adwOffsets, adwOffsets, walk.cOffsets * sizeof(DWORD));
        }
        if (eChain != ES_CHAIN_TRUSTED) {
            /* The oldest entries are being written, or their space is reserved and not
             * yet begun (or they are no entries at all): wait for their writers. After
             * long enough the ring is given up as broken. */
            if (EsLoadSequenceHead(pArea) != ullSequenceHead || (DWORD)EsLoadWord(&pArea->lTail) != dwTail)
                continue; /* it moved meanwhile: look again */
            if (++dwWaits > ES_WAITS_BEFORE_DISABLE) {
                EsStoreWord(&pArea->lWritingDisabled, 1);
                return ES_NOT_WRITTEN;
            }
            Sleep(ES_BUSY_RETRY_SLEEP_MS);
            continue;
        }
        if (EsLoadSequenceHead(pArea) != ullSequenceHead)
            continue;
        if (InterlockedCompareExchange(&pArea->lTail, (LONG)walk.dwDropEnd, (LONG)dwTail) != (LONG)dwTail)
            continue;
        if (walk.alDropped[ES_DROP_OTHER])
            InterlockedExchangeAdd(&pArea->lOtherDropped, walk.alDropped[ES_DROP_OTHER]);
        if (walk.alDropped[ES_DROP_WARNING])
            InterlockedExchangeAdd(&pArea->lWarningsDropped, walk.alDropped[ES_DROP_WARNING]);
        if (walk.alDropped[ES_DROP_ERROR])
            InterlockedExchangeAdd(&pArea->lErrorsDropped, walk.alDropped[ES_DROP_ERROR]);
    }
}

BOOL EsWriteEntry(DWORD dwLevel, BYTE *pbEntry, size_t cchLine)
{
    tEsSharedArea *pArea = EsGetSharedArea();
    LARGE_INTEGER liCounter;
    DWORD dwEntry = 0;
    DWORD dwSequence = 0;
    if (!pArea || !pbEntry)
        return FALSE;

    DWORD cbText = cchLine + 1 > ES_MAX_TEXT ? ES_MAX_TEXT : (DWORD)cchLine + 1;
    DWORD cbNeeded = cbText + ES_ENTRY_OVERHEAD;
    BYTE bClass = EsClassOfLevel(dwLevel);

    if (EsLoadWord(&pArea->lLaunchClaimed) != 0 && EsLoadWord(&pArea->lViewerRunning) == 0)
        Sleep(ES_STARTING_VIEWER_SLEEP_MS); /* the viewer is starting */

    BOOL bWasEmpty = FALSE;
    ES_RESERVE_RESULT eReserve = EsReserve(pArea, cbNeeded, &dwEntry, &dwSequence, &bWasEmpty);
    if (eReserve == ES_GAVE_UP)
        InterlockedIncrement(EsDroppedCounter(pArea, bClass));
    if (eReserve != ES_RESERVED)
        return FALSE;

    /* The length byte first, as 0: the other bytes follow by release stores, so a
     * reader that sees any of them sees the entry as being written, not as whatever
     * last lap left there. */
    EsRingStoreByte(pArea, dwEntry, 0);

    liCounter.QuadPart = 0;
    QueryPerformanceCounter(&liCounter);
    DWORD dwPid = GetCurrentProcessId();
    BYTE *pbText = &pbEntry[ES_ENTRY_TEXT];
    /* The two bytes the entry's end takes: the line's zero (or, for a longer line, its
     * 250th and 251st characters) and the one behind it. Given back afterwards. */
    BYTE bSavedEnd = pbText[cbText - 1];
    BYTE bSavedBehind = pbText[cbText];
    pbEntry[ES_ENTRY_LENGTH] = 0;
    pbEntry[ES_ENTRY_CLASS] = bClass;
    memcpy(&pbEntry[ES_ENTRY_PID], &dwPid, 4);
    memcpy(&pbEntry[ES_ENTRY_SEQUENCE], &dwSequence, 4);
    memcpy(&pbEntry[ES_ENTRY_COUNTER], &liCounter.QuadPart, 8);
    pbText[cbText - 1] = 0; /* cuts a longer line to 249 characters */
    pbText[cbText] = (BYTE)(liCounter.QuadPart & 0xFF);
    EsRingCopyIn(pArea, dwEntry + 1, &pbEntry[1], cbNeeded - 1);
    pbText[cbText - 1] = bSavedEnd;
    pbText[cbText] = bSavedBehind;
    EsRingPublishLength(pArea, dwEntry, (BYTE)cbText);
    EsPrefetchNextEntries(pArea, dwEntry + cbNeeded + ES_PREFETCH_AHEAD);

    /* Wake the viewer only when it had read everything: then it waits on the event.
     * One still reading finds this entry by itself (and one that reaches it while it is
     * being written looks again shortly). */
    if (bWasEmpty)
        EsSignalEvent();
    return TRUE;
}

BOOL EsWriteLineN(DWORD dwLevel, LPCSTR pszLine, size_t cchLine)
{
    BYTE abEntry[ES_ENTRY_TEXT + ES_MAX_TEXT + 1];
    if (!EsGetSharedArea() || !pszLine)
        return FALSE;
    /* Only what the entry can hold: it cuts the line to ES_MAX_TEXT - 1 characters. */
    size_t cchCopy = cchLine < ES_MAX_TEXT - 1 ? cchLine : ES_MAX_TEXT - 1;
    memcpy(&abEntry[ES_ENTRY_TEXT], pszLine, cchCopy);
    abEntry[ES_ENTRY_TEXT + cchCopy] = 0;
    return EsWriteEntry(dwLevel, abEntry, cchCopy);
}

BOOL EsWriteLine(DWORD dwLevel, LPCSTR pszLine)
{
    if (!pszLine)
        return FALSE;
    return EsWriteLineN(dwLevel, pszLine, strlen(pszLine));
}
