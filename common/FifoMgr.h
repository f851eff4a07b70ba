/*
 * FifoMgr: a bounded ring of equal-size elements in a position-addressed area,
 * guarded by the caller's mutex. Elements are copied in and out by value; one
 * place always stays empty.
 */
#ifndef TESKPX_COMMON_FIFOMGR_H
#define TESKPX_COMMON_FIFOMGR_H

#include <windows.h>

#include "WorkList.h"

void FifoInit(PVOID pBase, tFifo* pFifo, PVOID pStorage, ULONG ulStorageSize, ULONG ulElementSize);

/* Returns the number of elements after the add, or -1 (full, or no mutex). */
LONG FifoAdd(PVOID pBase, tFifo* pFifo, const VOID* pElement, HANDLE hMutex);

/* Returns the number of elements before the get; 0 when empty (destination untouched). */
LONG FifoGet(PVOID pBase, tFifo* pFifo, PVOID pElement, HANDLE hMutex);

/* Number of elements, read without the mutex. */
LONG FifoGetCount(tFifo* pFifo);

#endif /* TESKPX_COMMON_FIFOMGR_H */
