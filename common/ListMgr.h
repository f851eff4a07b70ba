/*
 * ListMgr: positions and position-addressed lists in shared areas.
 *
 * Every operation takes the area base first; positions are relative to it, so
 * two processes that map one area at different addresses walk the same lists.
 * No operation allocates or locks: callers hold the list's guard mutex.
 */
#ifndef TESKPX_COMMON_LISTMGR_H
#define TESKPX_COMMON_LISTMGR_H

#include <windows.h>

#include "PosList.h"

/* Address of the slot a position names (not its data); NULL for VD_INVALID_POS. */
PVOID PosToPtr(PVOID pBase, POS Position);

/* Position of an address inside the area; uses up one generation number. */
POS PtrToPos(PVOID pBase, PVOID pAddress);

void ListInit(PVOID pBase, tList* pList, PVOID pStorage, ULONG ulStorageSize, ULONG ulDataSize,
              BOOL bSharedStorage);
POS ListCreate(PVOID pBase, tList* pList);
POS ListGetFirstPosition(tList* pList);
ULONG ListGetCount(tList* pList);
PVOID ListGetFirst(PVOID pBase, tList* pList, POS* pPosition);
PVOID ListGetNext(PVOID pBase, tList* pList, POS* pPosition);
PVOID ListGetAtMoveNext(PVOID pBase, tList* pList, POS* pPosition);
PVOID ListGetAt(PVOID pBase, tList* pList, POS Position);
POS ListGetPos(PVOID pBase, tList* pList, PVOID pData);
BOOL ListAssertPosition(PVOID pBase, POS Position);
BOOL ListSwap(PVOID pBase, tList* pList, POS posA, POS posB);
BOOL ListRemoveAt(PVOID pBase, tList* pList, POS Position);

#endif /* TESKPX_COMMON_LISTMGR_H */
