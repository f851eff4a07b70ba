// Ring entries: copying bytes in and out, checking one entry, walking the chain of
// entries from the tail.
#include "EsEntry.h"

#include <string.h>

BOOL EsIsKnownClass(BYTE bClass)
{
    return bClass == ES_CLASS_ERROR || bClass == ES_CLASS_WARNING || bClass == ES_CLASS_OTHER;
}

// Signed, because the gap may be larger than what is left and the result then falls below zero.
// Equal offsets count as an empty ring, so a writer must not let the head catch up with the tail.
// Were the ring 1000 bytes and the gap 16, tail 100 and head 900 would give 1100 - 900 - 16 = 184.
LONG EsFreeSpace(DWORD dwTail, DWORD dwHead)
{
    LONG lTail = (LONG)dwTail;
    if (dwTail <= dwHead)
        lTail += (LONG)ES_RING_SIZE;
    return lTail - (LONG)dwHead - (LONG)ES_RING_GAP;
}

/* One contiguous stretch of the ring: bytes up to an 8-byte boundary, then whole words,
 * then the rest. */
/* Release stores: a reader that sees one of these bytes also sees the entry's length
 * byte set to 0 before them (EsReadEntry reads it again to tell). */
static void EsCopyInStretch(BYTE *pbTarget, const BYTE *pbSource, DWORD cb)
{
    // std::atomic_ref needs an aligned object, so single bytes go first until the ring address is
    // a multiple of 8; three of them when it is 5 past one.
    while (cb > 0 && ((ULONG_PTR)pbTarget & 7u) != 0) {
        AtomicStore(pbTarget++, *pbSource++, std::memory_order_release);
        cb--;
    }
    while (cb >= 8) {
        ULONGLONG ullWord;
        // Only the ring side is aligned by now; the source may not be, hence memcpy.
        memcpy(&ullWord, pbSource, 8);
        AtomicStore((ULONGLONG *)(void *)pbTarget, ullWord, std::memory_order_release);
        pbTarget += 8;
        pbSource += 8;
        cb -= 8;
    }
    while (cb > 0) {
        AtomicStore(pbTarget++, *pbSource++, std::memory_order_release);
        cb--;
    }
}

/* Acquire loads, the counterpart of the release stores above. */
static void EsCopyOutStretch(BYTE *pbTarget, const BYTE *pbSource, DWORD cb)
{
    while (cb > 0 && ((ULONG_PTR)pbSource & 7u) != 0) {
        *pbTarget++ = AtomicLoad(pbSource++, std::memory_order_acquire);
        cb--;
    }
    while (cb >= 8) {
        ULONGLONG ullWord = AtomicLoad((const ULONGLONG *)(const void *)pbSource, std::memory_order_acquire);
        memcpy(pbTarget, &ullWord, 8);
        pbTarget += 8;
        pbSource += 8;
        cb -= 8;
    }
    while (cb > 0) {
        *pbTarget++ = AtomicLoad(pbSource++, std::memory_order_acquire);
        cb--;
    }
}

// Splits a range that crosses the end of the ring: 30 bytes starting 10 before the end become 10
// there and 20 at the start. There is no second wrap, so cb must not exceed the ring size.
void EsRingCopyIn(tEsSharedArea *pArea, DWORD dwOffset, const BYTE *pbSource, DWORD cb)
{
    DWORD dwStart = EsRingWrap(dwOffset);
    DWORD cbFirst = ES_RING_SIZE - dwStart;
    if (cbFirst > cb)
        cbFirst = cb;
    EsCopyInStretch(&pArea->abRing[dwStart], pbSource, cbFirst);
    if (cb > cbFirst)
        EsCopyInStretch(&pArea->abRing[0], pbSource + cbFirst, cb - cbFirst);
}

void EsRingCopyOut(const tEsSharedArea *pArea, DWORD dwOffset, BYTE *pbTarget, DWORD cb)
{
    DWORD dwStart = EsRingWrap(dwOffset);
    DWORD cbFirst = ES_RING_SIZE - dwStart;
    if (cbFirst > cb)
        cbFirst = cb;
    EsCopyOutStretch(pbTarget, &pArea->abRing[dwStart], cbFirst);
    if (cb > cbFirst)
        EsCopyOutStretch(pbTarget + cbFirst, &pArea->abRing[0], cb - cbFirst);
}

// Busy means a writer is at work on the entry, broken that its bytes contradict each other or the
// space available. pInfo is untouched on the early returns but filled before the last check, so
// use its fields only when the result is sound.
ES_ENTRY_STATE EsReadEntry(const tEsSharedArea *pArea, DWORD dwOffset, DWORD cbAvailable, tEsEntryInfo *pInfo)
{
    BYTE abHead[ES_ENTRY_TEXT];
    BYTE bLength = EsRingLoadLength(pArea, dwOffset);
    if (bLength == 0)
        return ES_ENTRY_BUSY;
    if (bLength > ES_MAX_TEXT || bLength + ES_ENTRY_OVERHEAD > cbAvailable)
        return ES_ENTRY_BROKEN;
    EsRingCopyOut(pArea, dwOffset, abHead, sizeof(abHead));
    // The length includes the text's closing zero, and the check byte follows it: "abc" has length
    // 4, its zero at text offset 3 and the check byte at 4.
    BYTE bTerminator = EsRingLoadLength(pArea, dwOffset + ES_ENTRY_TEXT + bLength - 1);
    BYTE bCheck = EsRingLoadLength(pArea, dwOffset + ES_ENTRY_TEXT + bLength);
    /* A writer that has just reserved this space sets the length byte to 0 before its
     * other bytes: read it again, after them (acquire loads all), to be sure they
     * belong together. */
    if (EsRingLoadLength(pArea, dwOffset) != bLength)
        return ES_ENTRY_BUSY;

    pInfo->dwOffset = EsRingWrap(dwOffset);
    pInfo->bLength = bLength;
    pInfo->bClass = abHead[ES_ENTRY_CLASS];
    memcpy(&pInfo->dwProcessId, &abHead[ES_ENTRY_PID], 4);
    memcpy(&pInfo->dwSequence, &abHead[ES_ENTRY_SEQUENCE], 4);
    memcpy(&pInfo->ullCounter, &abHead[ES_ENTRY_COUNTER], 8);
    pInfo->cbEntry = bLength + ES_ENTRY_OVERHEAD;
    // The check byte repeats the low byte of the counter: 0x34 for a counter of 0x1234.
    if (!EsIsKnownClass(pInfo->bClass) || bTerminator != 0 || bCheck != (BYTE)(pInfo->ullCounter & 0xFF))
        return ES_ENTRY_BROKEN;
    return ES_ENTRY_SOUND;
}

static int EsDropIndex(BYTE bClass)
{
    return bClass == ES_CLASS_ERROR ? ES_DROP_ERROR : bClass == ES_CLASS_WARNING ? ES_DROP_WARNING : ES_DROP_OTHER;
}

// Steps from entry to entry by their lengths and demands sequence numbers that rise by one. With
// cbFreeWanted set it also counts which of the oldest entries must go to make room. It writes only
// to pWalk and its offset list; the ring and its tail stay as they are.
ES_CHAIN_STATE EsWalkChain(const tEsSharedArea *pArea, tEsChainWalk *pWalk)
{
    DWORD dwHead = EsHeadOf(pWalk->ullSequenceHead);
    DWORD dwLastSequence = EsSequenceOf(pWalk->ullSequenceHead);
    DWORD dwStart = pWalk->dwStart;
    DWORD cbUsed = (dwHead + ES_RING_SIZE - dwStart) % ES_RING_SIZE;
    DWORD dwPosition = dwStart;
    DWORD cbWalked = 0;
    DWORD dwExpected = 0;
    BOOL bDropping = pWalk->cbFreeWanted != 0;

    pWalk->dwFirstSequence = 0;
    pWalk->dwLastSequence = 0;
    pWalk->dwDropEnd = dwStart;
    pWalk->alDropped[0] = pWalk->alDropped[1] = pWalk->alDropped[2] = 0;
    pWalk->cOffsets = 0;
    if (bDropping && EsFreeSpace(dwStart, dwHead) > (LONG)pWalk->cbFreeWanted)
        bDropping = FALSE;
    for (;;) {
        pWalk->cbWalked = cbWalked;
        pWalk->dwStopOffset = dwPosition;
        // A start entry supplied by the caller is taken as proof enough, so the walk ends after it
        // unless space is still wanted.
        if (pWalk->pTrustedStart && cbWalked > 0 && !bDropping)
            return ES_CHAIN_TRUSTED;
        // The sum meets cbUsed exactly because EsReadEntry refuses an entry longer than the rest;
        // a start entry supplied by the caller gets no such test and has to fit. Still dropping
        // here means that even an emptied ring lacks the wanted space.
        if (cbWalked == cbUsed) {
            /* At the head: the chain must end with the number of the last reservation. */
            if (cbWalked == 0 || dwExpected - 1 == dwLastSequence)
                return bDropping ? ES_CHAIN_BROKEN : ES_CHAIN_TRUSTED;
            return ES_CHAIN_BROKEN;
        }
        if (cbWalked >= ES_TRUSTED_SPAN && !bDropping)
            return ES_CHAIN_TRUSTED;
        tEsEntryInfo info;
        ES_ENTRY_STATE eState = ES_ENTRY_SOUND;
        if (cbWalked == 0 && pWalk->pTrustedStart)
            info = *pWalk->pTrustedStart;
        else
            eState = EsReadEntry(pArea, dwPosition, cbUsed - cbWalked, &info);
        if (eState == ES_ENTRY_BUSY)
            return ES_CHAIN_BUSY;
        if (eState == ES_ENTRY_BROKEN)
            return ES_CHAIN_BROKEN;
        if (cbWalked == 0)
            pWalk->dwFirstSequence = info.dwSequence;
        else if (info.dwSequence != dwExpected)
            return ES_CHAIN_BROKEN;
        // Unsigned, so the number after 0xFFFFFFFF is 0 and the chain goes on.
        dwExpected = info.dwSequence + 1;
        pWalk->dwLastSequence = info.dwSequence;
        if (pWalk->pdwOffsets && pWalk->cOffsets < pWalk->cMaxOffsets)
            pWalk->pdwOffsets[pWalk->cOffsets++] = dwPosition;
        cbWalked += info.cbEntry;
        dwPosition = EsRingWrap(dwPosition + info.cbEntry);
        if (bDropping) {
            pWalk->alDropped[EsDropIndex(info.bClass)]++;
            pWalk->dwDropEnd = dwPosition;
            // Say the ring is 1000 bytes, the gap 16, the head 80 and 50 bytes are wanted: tail
            // 100 leaves 4, and dropping a 60-byte entry moves it to 160, which leaves 64 and ends
            // the dropping.
            if (EsFreeSpace(dwPosition, dwHead) > (LONG)pWalk->cbFreeWanted)
                bDropping = FALSE;
        }
    }
}
