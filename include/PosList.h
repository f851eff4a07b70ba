/*
 * Positions and position lists of the shared areas.
 *
 * Records in an area that several processes map at different addresses refer to
 * each other by position: an offset from the area's start plus a generation, so a
 * position names the same slot in every process and a stale one can be told apart.
 * The layouts are shared with the device manager bit for bit.
 */
#ifndef TESKPX_INCLUDE_POSLIST_H
#define TESKPX_INCLUDE_POSLIST_H

#include <windows.h>

/* Position: bits 0-19 offset from the area's start, bits 20-31 generation, 32-63 zero. */
typedef ULONGLONG POS;
typedef POS* PPOS;

#define VD_INVALID_POS ((POS)0xFFFFFFFFFFFFFFFFull)
#define POS_OFFSET_MASK 0x000FFFFFu
#define POS_GENERATION_MASK 0xFFF00000u
#define POS_GENERATION_SHIFT 20
#define POS_OFFSET(pos) ((ULONG)((pos)&POS_OFFSET_MASK))

/* Header at offset 0 of every area that serves as a base for positions. */
typedef struct _shareHeader {
    LONG lSize;       /* size of the area in bytes */
    LONG lPosCounter; /* generation counter, raised atomically by every PtrToPos */
} tShareHeader, shareHeader, *PSHAREHEADER;

/* List item header at the start of every slot; the caller's data follows it. */
typedef struct _tListItem {
    POS Previous; /* previous item, VD_INVALID_POS for the first */
    POS Next;     /* next item, VD_INVALID_POS for the last */
    POS This;     /* the slot's own position while used, VD_INVALID_POS while free */
} tListItem, *PLISTITEM;

#define LIST_ITEM_HEADER_SIZE 24u

/* List header (52 bytes, 4-byte packed as the device manager lays it out). */
#pragma pack(push, 4)
typedef struct _tList {
    POS Storage;         /* first slot of the storage block */
    POS First;           /* first item, VD_INVALID_POS when empty */
    POS Last;            /* last item, VD_INVALID_POS when empty */
    ULONG ulItemSize;    /* slot size: item header plus data */
    ULONG ulDataSize;    /* data part of a slot */
    ULONG ulItemCount;   /* items in the list */
    ULONG ulStorageSize; /* storage block size in bytes */
    BOOL bSharedStorage; /* other lists draw slots from the same block */
    ULONG ulListSize;    /* slots in the block */
    ULONG ulNextFree;    /* slot index where the free-slot search starts */
} tList, *PLIST;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(POS) == 8, "POS is 64 bits");
static_assert(sizeof(tShareHeader) == 8, "shareHeader layout");
static_assert(offsetof(tShareHeader, lSize) == 0 && offsetof(tShareHeader, lPosCounter) == 4,
              "shareHeader fields");
static_assert(sizeof(tListItem) == LIST_ITEM_HEADER_SIZE, "tListItem layout");
static_assert(offsetof(tListItem, Previous) == 0 && offsetof(tListItem, Next) == 8 &&
                  offsetof(tListItem, This) == 16,
              "tListItem fields");
static_assert(sizeof(tList) == 52, "tList layout");
static_assert(offsetof(tList, Storage) == 0 && offsetof(tList, First) == 8 && offsetof(tList, Last) == 16,
              "tList positions");
static_assert(offsetof(tList, ulItemSize) == 24 && offsetof(tList, ulDataSize) == 28 &&
                  offsetof(tList, ulItemCount) == 32 && offsetof(tList, ulStorageSize) == 36,
              "tList sizes");
static_assert(offsetof(tList, bSharedStorage) == 40 && offsetof(tList, ulListSize) == 44 &&
                  offsetof(tList, ulNextFree) == 48,
              "tList slot fields");
#endif

#endif /* TESKPX_INCLUDE_POSLIST_H */
