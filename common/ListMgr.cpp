/*
 * ListMgr: positions and doubly linked lists of fixed-size slots inside an area.
 */
#include "ListMgr.h"

#include "SynchInternal.h"

namespace {

/* Resolves a position to its item header. */
inline tListItem* ItemAt(PVOID pBase, POS Position) {
    return (tListItem*)PosToPtr(pBase, Position);
}

inline PVOID ItemData(tListItem* pItem) {
    return (PVOID)((BYTE*)pItem + LIST_ITEM_HEADER_SIZE);
}

inline DWORD Low32(POS Position) {
    return (DWORD)Position;
}

inline DWORD Addr32(const void* pAddress) {
    return (DWORD)(ULONG_PTR)pAddress;
}

}  // namespace

// Drops the generation bits and adds the offset to this process's base. Positions of different
// generations with the same offset give the same address, so telling a live position from an
// outdated one takes the comparison with the slot's This field.
PVOID PosToPtr(PVOID pBase, POS Position) {
    if (Position == VD_INVALID_POS || pBase == NULL) {
        return NULL;
    }
    return (PVOID)((BYTE*)pBase + (Position & POS_OFFSET_MASK));
}

// Combines the byte offset from the base, in the low bits, with a fresh generation number above
// it. Repeated calls for one address normally give different values, so an item's position is
// stored in This at creation and not recomputed for comparison.
POS PtrToPos(PVOID pBase, PVOID pAddress) {
    SYNCH_ASSERT(pBase);
    if (pBase == NULL || (BYTE*)pAddress < (BYTE*)pBase) {
        return VD_INVALID_POS;
    }
    tShareHeader* pHeader = (tShareHeader*)pBase;
    LONG* plSize = &pHeader->lSize;
    // The counter belongs to the area, not to a list, so the increment is atomic: callers working
    // on different lists get different numbers. Only the bits under POS_GENERATION_MASK are kept,
    // so generations repeat in time.
    ULONG ulCounter = (ULONG)InterlockedIncrement(&pHeader->lPosCounter);
    /* The distance is taken in full width: an address 4 GiB past the base must not
       wrap into a small offset. */
    ULONGLONG offset = (ULONGLONG)((BYTE*)pAddress - (BYTE*)pBase);
    SYNCH_ASSERT(offset <= POS_OFFSET_MASK);
    SYNCH_ASSERT_TEXT((LONGLONG)offset <= (LONGLONG)*plSize, "offset <= *plSize");
    /* An offset beyond the 20 bits of a position would alias another slot. */
    if ((LONGLONG)offset > (LONGLONG)*plSize || offset > POS_OFFSET_MASK) {
        return VD_INVALID_POS;
    }
    return (POS)(((ULONG)offset & POS_OFFSET_MASK) |
                 ((ulCounter << POS_GENERATION_SHIFT) & POS_GENERATION_MASK));
}

// Lays the storage out as an array of slots, each a header followed by ulDataSize bytes, and
// empties the list. A slot is free when its This field is VD_INVALID_POS; there is no separate
// free list.
void ListInit(PVOID pBase, tList* pList, PVOID pStorage, ULONG ulStorageSize, ULONG ulDataSize,
              BOOL bSharedStorage) {
    SYNCH_PRINT(TRACE_LEVEL_LIST, "ListInit - Entry.\n");
    SYNCH_ASSERT(pBase);
    SYNCH_ASSERT(pList);
    if (pBase == NULL || pList == NULL) {
        return;
    }
    pList->Storage = PtrToPos(pBase, pStorage);
    pList->ulStorageSize = ulStorageSize;
    pList->ulDataSize = ulDataSize;
    pList->bSharedStorage = bSharedStorage;
    pList->ulItemSize = ulDataSize + LIST_ITEM_HEADER_SIZE;
    pList->ulNextFree = 0;
    // Counts whole slots: an item size of 48 and 480 bytes of storage give 10.
    pList->ulListSize = ulStorageSize / pList->ulItemSize;
    SYNCH_ASSERT(ulStorageSize % pList->ulItemSize == 0);
    pList->First = VD_INVALID_POS;
    pList->Last = VD_INVALID_POS;
    pList->ulItemCount = 0;
    SYNCH_PRINT(TRACE_LEVEL_LIST, "ListInit - Item size %d. Max list size %d.\n", (int)pList->ulItemSize,
                (int)pList->ulListSize);
    // Shared storage is left as it stands, because its slots may already belong to another list
    // and clearing This would hand them out twice. The free marks must then have been set
    // beforehand, for instance by a ListInit of the same storage with bSharedStorage FALSE.
    if (!bSharedStorage && pStorage != NULL) {
        ZeroMemory(pStorage, ulStorageSize);
        for (ULONG i = 0; i < pList->ulListSize; i++) {
            tListItem* pItem = (tListItem*)((BYTE*)pStorage + (SIZE_T)i * pList->ulItemSize);
            pItem->Previous = VD_INVALID_POS;
            pItem->Next = VD_INVALID_POS;
            pItem->This = VD_INVALID_POS;
        }
    }
    SYNCH_PRINT(TRACE_LEVEL_LIST, "ListInit - Exit.\n");
}

// Takes a free slot, stamps it with a new position and appends it at the tail. The data bytes are
// not cleared, so a reused slot still holds what the previous item left there.
POS ListCreate(PVOID pBase, tList* pList) {
    SYNCH_ASSERT(pBase);
    SYNCH_ASSERT(pList);
    if (pBase == NULL || pList == NULL) {
        return VD_INVALID_POS;
    }
    // A private list can be refused by its own count. With shared storage the count covers only
    // this list's items, so a full store shows only when the scan finds no free slot.
    if (!pList->bSharedStorage && pList->ulItemCount >= pList->ulListSize) {
        return VD_INVALID_POS;
    }
    BYTE* pStorage = (BYTE*)PosToPtr(pBase, pList->Storage);
    tListItem* pNew = NULL;
    ULONG ulIndex = 0;
    for (ULONG k = 0; pStorage != NULL && k < pList->ulListSize; k++) {
        // The scan starts behind the slot handed out last and wraps: with ulListSize 4 and
        // ulNextFree 3 it tries slots 3, 0, 1, 2. A list size of 0 skips the loop, so the modulo
        // never divides by zero.
        ULONG i = (pList->ulNextFree + k) % pList->ulListSize;
        tListItem* pSlot = (tListItem*)(pStorage + (SIZE_T)i * pList->ulItemSize);
        if (pSlot->This == VD_INVALID_POS) {
            pNew = pSlot;
            ulIndex = i;
            break;
        }
    }
    if (pNew == NULL) {
        SYNCH_ASSERT(pList->bSharedStorage == TRUE);
        SYNCH_PRINT(TRACE_LEVEL_LIST, "ListCreate - List is FULL. ItemCount %d. ListSize %d. Shared %d.\n",
                    (int)pList->ulItemCount, (int)pList->ulListSize, pList->bSharedStorage);
        return VD_INVALID_POS;
    }
    // The position is made before any link is touched, so a failure returns with the list
    // unchanged and the slot still free.
    POS NewPos = PtrToPos(pBase, pNew);
    if (NewPos == VD_INVALID_POS) {
        /* The slot lies outside the area: the storage does not belong to this base. */
        SYNCH_ASSERT_TEXT(FALSE, "NewPos != VD_INVALID_POS");
        return VD_INVALID_POS;
    }
    SYNCH_PRINT(TRACE_LEVEL_LIST, "ListCreate - New Item Idx %d - POS %08X @ %08X.\n", (int)ulIndex,
                (unsigned)Low32(NewPos), (unsigned)Addr32(pNew));
    tListItem* pPrev = ItemAt(pBase, pList->Last);
    if (pPrev != NULL) {
        SYNCH_ASSERT(pPrev->This == pList->Last);
        SYNCH_ASSERT(pPrev->Next == VD_INVALID_POS);
        pPrev->Next = NewPos;
    }
    pNew->Previous = pList->Last;
    pNew->This = NewPos;
    pNew->Next = VD_INVALID_POS;
    if (pList->First == VD_INVALID_POS) {
        pList->First = NewPos;
    }
    pList->Last = NewPos;
    pList->ulItemCount++;
    // Just a starting point for the next scan. ListRemoveAt does not move it back, and an occupied
    // slot found there is passed over.
    pList->ulNextFree = (ulIndex + 1) % pList->ulListSize;
    SYNCH_PRINT(TRACE_LEVEL_LIST, "ListCreate - 0x%08X - Exit.\n", (unsigned)Low32(NewPos));
    return NewPos;
}

POS ListGetFirstPosition(tList* pList) {
    SYNCH_ASSERT(pList);
    if (pList == NULL) {
        return VD_INVALID_POS;
    }
    SYNCH_PRINT(TRACE_LEVEL_LIST, "ListGetFirstPosition - %08X.\n", (unsigned)Low32(pList->First));
    return pList->First;
}

ULONG ListGetCount(tList* pList) {
    SYNCH_ASSERT(pList);
    if (pList == NULL) {
        return 0;
    }
    SYNCH_PRINT(TRACE_LEVEL_LIST, "ListGetCount - %d.\n", (int)pList->ulItemCount);
    return pList->ulItemCount;
}

PVOID ListGetFirst(PVOID pBase, tList* pList, POS* pPosition) {
    SYNCH_ASSERT(pBase);
    SYNCH_ASSERT(pPosition);
    SYNCH_ASSERT(pList);
    if (pBase == NULL || pPosition == NULL || pList == NULL) {
        return NULL;
    }
    *pPosition = pList->First;
    if (*pPosition == VD_INVALID_POS) {
        SYNCH_PRINT(TRACE_LEVEL_LIST, "ListGetFirst - Invalid POS.\n");
        return NULL;
    }
    tListItem* pItem = ItemAt(pBase, *pPosition);
    SYNCH_ASSERT(pItem->This == *pPosition);
    SYNCH_PRINT(TRACE_LEVEL_LIST, "ListGetFirst - POS %08X -> @ %08X.\n", (unsigned)Low32(*pPosition),
                (unsigned)Addr32(pItem));
    return ItemData(pItem);
}

// Moves first and then returns the data of the item it reached, so *pPosition names the returned
// item, as after ListGetFirst. Behind the tail it sets VD_INVALID_POS and returns NULL.
PVOID ListGetNext(PVOID pBase, tList* pList, POS* pPosition) {
    UNREFERENCED_PARAMETER(pList);
    SYNCH_ASSERT(pBase);
    SYNCH_ASSERT(pPosition);
    if (pBase == NULL || pPosition == NULL) {
        return NULL;
    }
    tListItem* pItem = ItemAt(pBase, *pPosition);
    if (pItem == NULL) {
        return NULL;
    }
    SYNCH_ASSERT(pItem->This == *pPosition);
    *pPosition = pItem->Next;
    if (*pPosition == VD_INVALID_POS) {
        return NULL;
    }
    tListItem* pNext = ItemAt(pBase, *pPosition);
    SYNCH_ASSERT(pNext);
    if (pNext == NULL) {
        return NULL;
    }
    SYNCH_ASSERT(pNext->This == *pPosition);
    SYNCH_PRINT(TRACE_LEVEL_LIST, "ListGetNext - POS %08X -> @ %08X.\n", (unsigned)Low32(*pPosition),
                (unsigned)Addr32(pNext));
    return ItemData(pNext);
}

// Returns the item at *pPosition and leaves *pPosition on its successor, the opposite order to
// ListGetNext. The caller may therefore remove the returned item and go on walking. The tail's
// data comes back with VD_INVALID_POS, and the next call returns NULL.
PVOID ListGetAtMoveNext(PVOID pBase, tList* pList, POS* pPosition) {
    UNREFERENCED_PARAMETER(pList);
    SYNCH_ASSERT(pBase);
    SYNCH_ASSERT(pPosition);
    if (pBase == NULL || pPosition == NULL) {
        return NULL;
    }
    tListItem* pItem = ItemAt(pBase, *pPosition);
    if (pItem == NULL) {
        return NULL;
    }
    SYNCH_ASSERT(pItem->This == *pPosition);
    PVOID pData = ItemData(pItem);
    SYNCH_PRINT(TRACE_LEVEL_LIST,
                "ListGetAtMoveNext - POS:0x%08X (This:0x%08X) -> Ptr:0x%08X (Next:0x%08X).\n",
                (unsigned)Low32(*pPosition), (unsigned)Low32(pItem->This), (unsigned)Addr32(pData),
                (unsigned)Low32(pItem->Next));
    *pPosition = pItem->Next;
    return pData;
}

// The slot must still carry exactly this position. After a removal This is VD_INVALID_POS, and
// after reuse it normally holds another generation, so an old position gives NULL and not another
// item's data.
PVOID ListGetAt(PVOID pBase, tList* pList, POS Position) {
    UNREFERENCED_PARAMETER(pList);
    SYNCH_ASSERT(pBase);
    if (pBase == NULL) {
        return NULL;
    }
    if (Position == VD_INVALID_POS) {
        SYNCH_PRINT(TRACE_LEVEL_LIST, "ListGetAt - Invalid POS.\n");
        return NULL;
    }
    tListItem* pItem = ItemAt(pBase, Position);
    if (pItem->This == Position) {
        SYNCH_PRINT(TRACE_LEVEL_LIST, "ListGetAt - POS %08X -> @ %08X.\n", (unsigned)Low32(Position),
                    (unsigned)Addr32(pItem));
        return ItemData(pItem);
    }
    SYNCH_ASSERT(pItem->This == VD_INVALID_POS);
    SYNCH_PRINT(TRACE_LEVEL_ERROR, "ListGetAt - Position THIS mismatch %X - %X.\n",
                (unsigned)Low32(pItem->This), (unsigned)Low32(Position));
    return NULL;
}

// Leads from a data address back to the position stored at creation. pData must be the start of an
// item's data, since the header is found by stepping back a fixed distance.
POS ListGetPos(PVOID pBase, tList* pList, PVOID pData) {
    UNREFERENCED_PARAMETER(pList);
    SYNCH_ASSERT(pBase);
    SYNCH_ASSERT(pData >= pBase);
    if (pBase == NULL || pData == NULL) {
        return VD_INVALID_POS;
    }
    tShareHeader* pHeader = (tShareHeader*)pBase;
    BOOL bInside = (BYTE*)pData >= (BYTE*)pBase + LIST_ITEM_HEADER_SIZE &&
                   (LONGLONG)((BYTE*)pData - (BYTE*)pBase) < (LONGLONG)pHeader->lSize;
    SYNCH_ASSERT_TEXT(bInside, "pData inside the area");
    if (!bInside) {
        /* Reading the header in front of an address outside the area is not safe. */
        return VD_INVALID_POS;
    }
    tListItem* pItem = (tListItem*)((BYTE*)pData - LIST_ITEM_HEADER_SIZE);
    // Converted serves only the checks. Its generation is new, so just the offsets can be
    // compared, and the stored This is what gets returned; for a freed slot that is
    // VD_INVALID_POS.
    POS Converted = PtrToPos(pBase, pItem);
    SYNCH_ASSERT(Converted != VD_INVALID_POS);
    SYNCH_ASSERT(POS_OFFSET(Converted) == POS_OFFSET(pItem->This));
    SYNCH_PRINT(TRACE_LEVEL_LIST, "ListGetPos - @ %08X -> POS %08X.\n", (unsigned)Addr32(pData),
                (unsigned)Low32(pItem->This));
    return pItem->This;
}

BOOL ListAssertPosition(PVOID pBase, POS Position) {
    SYNCH_ASSERT(pBase);
    if (pBase == NULL || Position == VD_INVALID_POS) {
        SYNCH_PRINT(TRACE_LEVEL_ERROR, "ListAssertPosition - Base or Position is NULL.\n");
        return FALSE;
    }
    tShareHeader* pHeader = (tShareHeader*)pBase;
    if ((LONG)POS_OFFSET(Position) > pHeader->lSize) {
        SYNCH_PRINT(TRACE_LEVEL_ERROR, "ListAssertPosition - Position is TOO LARGE.\n");
        return FALSE;
    }
    tListItem* pItem = ItemAt(pBase, Position);
    if (pItem->This == Position) {
        return TRUE;
    }
    SYNCH_INFO("Position is OBSOLETE");
    return FALSE;
}

// Exchanges the places of two items by relinking. The data stays in its slots, so posA and posB go
// on naming the same data and pointers to it remain valid.
BOOL ListSwap(PVOID pBase, tList* pList, POS posA, POS posB) {
    SYNCH_ASSERT(pBase);
    SYNCH_ASSERT(posA != VD_INVALID_POS);
    SYNCH_ASSERT(posB != VD_INVALID_POS);
    if (pBase == NULL || pList == NULL || posA == VD_INVALID_POS || posB == VD_INVALID_POS) {
        return FALSE;
    }
    tListItem* pItemA = ItemAt(pBase, posA);
    tListItem* pItemB = ItemAt(pBase, posB);
    SYNCH_ASSERT(pItemA != NULL);
    SYNCH_ASSERT(pItemB != NULL);
    if (pItemA == NULL || pItemB == NULL) {
        return FALSE;
    }
    SYNCH_ASSERT(pItemA->This == posA);
    SYNCH_ASSERT(pItemB->This == posB);
    /* Relinking through a stale position would splice a freed or reused slot into the
       chain: refuse it and leave the list as it is. */
    if (pItemA->This != posA || pItemB->This != posB) {
        return FALSE;
    }
    // All four neighbours are read before the first write, because the writes below change the
    // links they come from.
    tListItem* pAPrev = ItemAt(pBase, pItemA->Previous);
    tListItem* pANext = ItemAt(pBase, pItemA->Next);
    tListItem* pBPrev = ItemAt(pBase, pItemB->Previous);
    tListItem* pBNext = ItemAt(pBase, pItemB->Next);
    if (pAPrev != NULL) {
        pAPrev->Next = posB;
    } else {
        pList->First = posB;
    }
    if (pANext != NULL) {
        pANext->Previous = posB;
    } else {
        pList->Last = posB;
    }
    if (pBPrev != NULL) {
        pBPrev->Next = posA;
    } else {
        pList->First = posA;
    }
    if (pBNext != NULL) {
        pBNext->Previous = posA;
    } else {
        pList->Last = posA;
    }
    // Exchanging the items' own links last also settles direct neighbours. With A just before B,
    // the writes above left B.Previous = posB and A.Next = posA; the exchange makes that
    // A.Previous = posB and B.Next = posA, so B now precedes A.
    POS Swap = pItemA->Previous;
    pItemA->Previous = pItemB->Previous;
    pItemB->Previous = Swap;
    Swap = pItemA->Next;
    pItemA->Next = pItemB->Next;
    pItemB->Next = Swap;
    SYNCH_PRINT(TRACE_LEVEL_LIST, "ListSwap - %08X(%08X) <-> %08X(%08X).\n", (unsigned)Low32(posA),
                (unsigned)Addr32(pItemA), (unsigned)Low32(posB), (unsigned)Addr32(pItemB));
    return TRUE;
}

// Unlinks the item and frees its slot by clearing This. The data and the item's own links stay in
// the slot until it is reused.
BOOL ListRemoveAt(PVOID pBase, tList* pList, POS Position) {
    SYNCH_PRINT(TRACE_LEVEL_LIST, "ListRemoveAt - 0x%08X - Entry.\n", (unsigned)Low32(Position));
    SYNCH_ASSERT(pBase);
    SYNCH_ASSERT(pList);
    if (pBase == NULL || pList == NULL) {
        return FALSE;
    }
    if (Position == VD_INVALID_POS) {
        SYNCH_PRINT(TRACE_LEVEL_LIST, "ListRemoveAt - Invalid Position (%08X).\n", (unsigned)Low32(Position));
        return FALSE;
    }
    tListItem* pItem = ItemAt(pBase, Position);
    SYNCH_ASSERT_TEXT(pItem->This == Position, "pItem->This == position");
    /* A freed or reused slot must not be unlinked again: its links are stale and the
       count would go wrong. */
    if (pItem->This != Position) {
        return FALSE;
    }
    // A missing neighbour means the item is an end of the list, so First or Last is changed in its
    // place. Removing the sole item sets both to VD_INVALID_POS.
    tListItem* pPrevious = ItemAt(pBase, pItem->Previous);
    if (pPrevious != NULL) {
        SYNCH_ASSERT(pPrevious->This == pItem->Previous);
        pPrevious->Next = pItem->Next;
    } else {
        pList->First = pItem->Next;
    }
    tListItem* pNext = ItemAt(pBase, pItem->Next);
    if (pNext != NULL) {
        SYNCH_ASSERT(pNext->This == pItem->Next);
        pNext->Previous = pItem->Previous;
    } else {
        pList->Last = pItem->Previous;
    }
    pList->ulItemCount--;
    // This is the mark by which ListCreate takes a slot, also for another list on the same
    // storage. Lists that share storage therefore need one common guard.
    pItem->This = VD_INVALID_POS;
    SYNCH_PRINT(TRACE_LEVEL_LIST, "ListRemoveAt - Exit.\n");
    return TRUE;
}
