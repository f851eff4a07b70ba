/*
 * Layout of the debug viewer's shared area "Local\VantErrScope", shared by the
 * tracing clients and the viewer program. All 32-bit fields are little-endian;
 * the counters and offsets change only by interlocked operations.
 *
 * Ring entry at ring offset p (every byte at (offset modulo ES_RING_SIZE), so an
 * entry and its fields may wrap around the ring's end):
 *   p+0   1  text length L with its terminating zero (1..250); 0 while being written
 *   p+1   1  class: 'e' error, 'w' warning, 't' any other line
 *   p+2   4  process id
 *   p+6   4  sequence number of the line
 *   p+10  8  performance-counter value at the time of writing
 *   p+18  L  the text, zero-terminated
 *   p+18+L 1 check byte: the low byte of the performance-counter value
 */
#ifndef TESKPX_TRACE_ESSHAREDAREA_H
#define TESKPX_TRACE_ESSHAREDAREA_H

#include <windows.h>

#include <TeskpxLinkage.h>

#include "AtomicAccess.h"

TESKPX_BEGIN_C

#define ES_SHARED_AREA_NAME "Local\\VantErrScope"
#define ES_EVENT_SUFFIX "_EVENT"
#define ES_MAPPING_SIZE 0x1A000u      /* bytes mapped */
#define ES_SIZE_WORD 102504u          /* 0x19068: the area's size word */
#define ES_RING_OFFSET 100u
#define ES_RING_SIZE 102400u
#define ES_PID_SLOTS 10u
#define ES_MAX_TEXT 250u              /* L, with the terminating zero */
#define ES_ENTRY_OVERHEAD 19u         /* an entry occupies L + 19 bytes */
#define ES_RING_GAP 3u                /* bytes kept free between head and tail */

/* Byte offsets inside an entry. */
#define ES_ENTRY_LENGTH 0u
#define ES_ENTRY_CLASS 1u
#define ES_ENTRY_PID 2u
#define ES_ENTRY_SEQUENCE 6u
#define ES_ENTRY_COUNTER 10u
#define ES_ENTRY_TEXT 18u

#define ES_CLASS_ERROR 'e'
#define ES_CLASS_WARNING 'w'
#define ES_CLASS_OTHER 't'

#define ES_VIEWER_COMMAND "VantEscp.exe"
#define ES_VIEWER_AREA_PREFIX "MEM:"

#pragma pack(push, 4)
typedef struct tEsSharedArea {
    DWORD dwSizeWord;                 /* ES_SIZE_WORD; an area with another value is not used */
    LONG lLaunchClaimed;              /* 1 while a client has claimed the start of the viewer */
    LONG lViewerRunning;              /* non-zero (the viewer's process id) while the viewer runs */
    LONG alClientPids[ES_PID_SLOTS];  /* registered client processes, 0 = free */
    BYTE abReserved1[12];             /* not used by clients */
    LONG lSequence;                   /* number of the last line written */
    LONG lHead;                       /* ring offset at which the next entry starts */
    LONG lTail;                       /* ring offset of the oldest entry */
    LONG lOtherDropped;               /* class-t entries writers dropped to make room */
    LONG lWarningsDropped;            /* the same for class w */
    LONG lErrorsDropped;              /* the same for class e */
    LONG lWritingDisabled;            /* 1 stops every client from writing */
    LONG lShutdownRequested;          /* 1 asks the viewer to end */
    LONG lViewerStatistic;            /* written by the viewer: entries it has read */
    BYTE abRing[ES_RING_SIZE];        /* the entries */
    BYTE abReserved2[4];              /* up to the size word; not used */
} tEsSharedArea;
#pragma pack(pop)

static_assert(sizeof(tEsSharedArea) == ES_SIZE_WORD, "tEsSharedArea layout");
static_assert(sizeof(tEsSharedArea) <= ES_MAPPING_SIZE, "tEsSharedArea layout");
static_assert(offsetof(tEsSharedArea, lLaunchClaimed) == 4, "tEsSharedArea layout");
static_assert(offsetof(tEsSharedArea, lViewerRunning) == 8, "tEsSharedArea layout");
static_assert(offsetof(tEsSharedArea, alClientPids) == 12, "tEsSharedArea layout");
static_assert(offsetof(tEsSharedArea, abReserved1) == 52, "tEsSharedArea layout");
static_assert(offsetof(tEsSharedArea, lSequence) == 64, "tEsSharedArea layout");
static_assert(offsetof(tEsSharedArea, lHead) == 68, "tEsSharedArea layout");
static_assert(offsetof(tEsSharedArea, lTail) == 72, "tEsSharedArea layout");
static_assert(offsetof(tEsSharedArea, lOtherDropped) == 76, "tEsSharedArea layout");
static_assert(offsetof(tEsSharedArea, lWarningsDropped) == 80, "tEsSharedArea layout");
static_assert(offsetof(tEsSharedArea, lErrorsDropped) == 84, "tEsSharedArea layout");
static_assert(offsetof(tEsSharedArea, lWritingDisabled) == 88, "tEsSharedArea layout");
static_assert(offsetof(tEsSharedArea, lShutdownRequested) == 92, "tEsSharedArea layout");
static_assert(offsetof(tEsSharedArea, lViewerStatistic) == 96, "tEsSharedArea layout");
static_assert(offsetof(tEsSharedArea, abRing) == ES_RING_OFFSET, "tEsSharedArea layout");

/* The fixed part of an entry as it lies when it does not wrap (documentation and
 * layout check only: entries are read and written byte by byte). */
#pragma pack(push, 1)
typedef struct tEsEntryHead {
    BYTE bLength;
    BYTE bClass;
    DWORD dwProcessId;
    DWORD dwSequence;
    LONGLONG llCounter;
} tEsEntryHead;
#pragma pack(pop)
static_assert(sizeof(tEsEntryHead) == ES_ENTRY_TEXT, "tEsEntryHead layout");
static_assert(offsetof(tEsEntryHead, bClass) == ES_ENTRY_CLASS, "tEsEntryHead layout");
static_assert(offsetof(tEsEntryHead, dwProcessId) == ES_ENTRY_PID, "tEsEntryHead layout");
static_assert(offsetof(tEsEntryHead, dwSequence) == ES_ENTRY_SEQUENCE, "tEsEntryHead layout");
static_assert(offsetof(tEsEntryHead, llCounter) == ES_ENTRY_COUNTER, "tEsEntryHead layout");

/* Shared words and ring bytes are touched by other threads and processes at any
 * time: every access is atomic (relaxed for ring bytes, whose publication is the
 * length byte written last with release and read with acquire). */
static inline LONG EsLoadWord(const LONG volatile *plWord)
{
    return AtomicLoad(plWord, std::memory_order_seq_cst);
}
static inline void EsStoreWord(LONG volatile *plWord, LONG lValue)
{
    AtomicStore(plWord, lValue, std::memory_order_seq_cst);
}

static inline DWORD EsRingWrap(DWORD dwOffset) { return dwOffset % ES_RING_SIZE; }

static inline BYTE EsRingLoadByte(const tEsSharedArea *pArea, DWORD dwOffset)
{
    return AtomicLoad(&pArea->abRing[EsRingWrap(dwOffset)], std::memory_order_relaxed);
}
static inline void EsRingStoreByte(tEsSharedArea *pArea, DWORD dwOffset, BYTE bValue)
{
    AtomicStore(&pArea->abRing[EsRingWrap(dwOffset)], bValue, std::memory_order_relaxed);
}
/* The length byte of the entry at dwOffset: acquire, so a non-zero value makes the
 * rest of the entry visible. */
static inline BYTE EsRingLoadLength(const tEsSharedArea *pArea, DWORD dwOffset)
{
    return AtomicLoad(&pArea->abRing[EsRingWrap(dwOffset)], std::memory_order_acquire);
}
static inline void EsRingPublishLength(tEsSharedArea *pArea, DWORD dwOffset, BYTE bLength)
{
    AtomicStore(&pArea->abRing[EsRingWrap(dwOffset)], bLength, std::memory_order_release);
}
/* Little-endian fields of any width up to 8 bytes, wrapping at the ring's end. */
static inline ULONGLONG EsRingLoadField(const tEsSharedArea *pArea, DWORD dwOffset, DWORD cbField)
{
    ULONGLONG ullValue = 0;
    for (DWORD i = 0; i < cbField; i++)
        ullValue |= (ULONGLONG)EsRingLoadByte(pArea, dwOffset + i) << (8 * i);
    return ullValue;
}
static inline void EsRingStoreField(tEsSharedArea *pArea, DWORD dwOffset, ULONGLONG ullValue, DWORD cbField)
{
    for (DWORD i = 0; i < cbField; i++)
        EsRingStoreByte(pArea, dwOffset + i, (BYTE)(ullValue >> (8 * i)));
}

TESKPX_END_C

#endif /* TESKPX_TRACE_ESSHAREDAREA_H */
