/*
 * Reading and checking ring entries, shared by the writers (which drop the oldest
 * entries to make room) and the viewer (which reads them). The ring is untrusted:
 * every length, class and offset is checked before it is used.
 *
 * Sequence numbers follow the entries' order in the ring (a writer takes its number
 * in the same compare-and-swap that reserves its entry), so the entries from the
 * tail to the head carry consecutive numbers ending at the sequence word. Space that
 * a writer has reserved but not yet begun to write still holds the bytes of an older
 * entry; those bytes may look like a whole entry, but never like the next one in the
 * chain. An entry at the tail, whose predecessor is gone, is trusted when the chain
 * from it is sound up to the head, or over more bytes than any few reserved-but-
 * unwritten entries can hold.
 */
#ifndef TESKPX_TRACE_ESENTRY_H
#define TESKPX_TRACE_ESENTRY_H

#include <windows.h>

#include <TeskpxLinkage.h>

#include "EsSharedArea.h"

TESKPX_BEGIN_C

/* Bytes of consecutive sound entries that make the first of them trustworthy without
 * reaching the head: more than three entries of the largest size. */
#define ES_TRUSTED_SPAN (3u * (ES_MAX_TEXT + ES_ENTRY_OVERHEAD) + 1u)

typedef struct tEsEntryInfo {
    DWORD dwOffset;      /* ring offset of the entry */
    BYTE bLength;        /* text length with its zero */
    BYTE bClass;         /* 'e', 'w' or 't' */
    DWORD dwProcessId;
    DWORD dwSequence;
    ULONGLONG ullCounter;
    DWORD cbEntry;       /* bLength + ES_ENTRY_OVERHEAD */
} tEsEntryInfo;

typedef enum {
    ES_ENTRY_SOUND,   /* a whole entry: length, class, terminator and check byte agree */
    ES_ENTRY_BUSY,    /* its length byte is 0: being written */
    ES_ENTRY_BROKEN,  /* bytes no writer leaves in a finished entry (or last lap's) */
} ES_ENTRY_STATE;

/* The entry at dwOffset, which must end within cbAvailable bytes (those up to the
 * head). The length byte is read again after the other bytes, so an entry whose
 * writer began meanwhile is not mistaken for a whole one. */
ES_ENTRY_STATE EsReadEntry(const tEsSharedArea *pArea, DWORD dwOffset, DWORD cbAvailable, tEsEntryInfo *pInfo);

/* Drops counted by class while walking: other, warning, error. */
#define ES_DROP_OTHER 0
#define ES_DROP_WARNING 1
#define ES_DROP_ERROR 2

typedef struct tEsChainWalk {
    /* In: where to start (the tail), the head and sequence word read together, and
     * how much free space the walk should make (0: none, only check). */
    DWORD dwStart;
    ULONGLONG ullSequenceHead;
    DWORD cbFreeWanted;
    /* In: the first entry as the caller read it, when the caller already knows it to be
     * this lap's (then the walk ends once the entries to go are known); NULL: the walk
     * reads it and trusts nothing beforehand. */
    const tEsEntryInfo *pTrustedStart;
    /* In/out: room for the offsets of the sound entries walked (may be NULL). */
    DWORD *pdwOffsets;
    DWORD cMaxOffsets;
    DWORD cOffsets;
    /* Out: the first entry's number; with cbFreeWanted, the offset up to which entries
     * go and their count by class. */
    DWORD dwFirstSequence;
    DWORD dwDropEnd;
    LONG alDropped[3];
    DWORD cbWalked;       /* bytes of sound entries walked */
    DWORD dwStopOffset;   /* where the walk stopped when it was not trusted */
    DWORD dwLastSequence; /* number of the last sound entry walked (when cbWalked > 0) */
} tEsChainWalk;

typedef enum {
    ES_CHAIN_TRUSTED,  /* sound and consecutive up to the head, or over ES_TRUSTED_SPAN */
    ES_CHAIN_BUSY,     /* an entry being written (or not yet begun) came first */
    ES_CHAIN_BROKEN,   /* bytes that are no entry of this chain came first */
} ES_CHAIN_STATE;

/* Free bytes between the head and a tail (or walk) position, keeping the gap; below 0
 * or above the ring for positions no writer produces. */
LONG EsFreeSpace(DWORD dwTail, DWORD dwHead);

/* Walks the chain from pWalk->dwStart. With cbFreeWanted, also works out which
 * entries must go (the fewest from the start) to leave more than that free. */
ES_CHAIN_STATE EsWalkChain(const tEsSharedArea *pArea, tEsChainWalk *pWalk);

BOOL EsIsKnownClass(BYTE bClass);

TESKPX_END_C

#endif /* TESKPX_TRACE_ESENTRY_H */
