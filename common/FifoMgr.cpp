/*
 * FifoMgr: bounded FIFO on positions, every add and get inside a critical region.
 */
#include "FifoMgr.h"

#include "ListMgr.h"
#include "SynchInternal.h"
#include "SynchUtil.h"

namespace {

// Storage is kept as a position relative to pBase, so the address is worked out anew on each call.
// The index is widened to SIZE_T before multiplying, which keeps a large offset from wrapping at
// 32 bits where SIZE_T is wider.
inline BYTE* ElementAt(PVOID pBase, tFifo* pFifo, ULONG ulIndex) {
    BYTE* pStorage = (BYTE*)PosToPtr(pBase, pFifo->Storage);
    return pStorage == NULL ? NULL : pStorage + (SIZE_T)ulIndex * pFifo->ulElementSize;
}

}  // namespace

// Takes no mutex, so no other thread may be using the FIFO yet. The division rounds down and one
// place stays empty: 100 bytes of 12-byte elements give 8 places, which hold at most 7 elements.
void FifoInit(PVOID pBase, tFifo* pFifo, PVOID pStorage, ULONG ulStorageSize, ULONG ulElementSize) {
    SYNCH_ASSERT(pFifo);
    if (pFifo == NULL) {
        return;
    }
    SYNCH_ASSERT(ulElementSize != 0);
    pFifo->Storage = PtrToPos(pBase, pStorage);
    pFifo->ulStorageSize = ulStorageSize;
    pFifo->ulElementSize = ulElementSize;
    /* Zero-size elements would divide by zero; such a FIFO has no places. */
    pFifo->ulFifoSize = ulElementSize == 0 ? 0 : ulStorageSize / ulElementSize;
    pFifo->ulIn = 0;
    pFifo->ulOut = 0;
    SYNCH_PRINT(TRACE_LEVEL_FIFO, "FifoInit - Storage %d. Elements %d -> FifoSize %d Elements.\n",
                (int)ulStorageSize, (int)ulElementSize, (int)pFifo->ulFifoSize);
}

// Equal indexes mean empty. A negative difference means ulIn has wrapped past the end: with 8
// places, ulIn 1 and ulOut 6 give -5, then 3. It takes no lock itself; FifoAdd calls it inside the
// critical region.
LONG FifoGetCount(tFifo* pFifo) {
    if (pFifo == NULL) {
        return 0;
    }
    LONG fifoCount = (LONG)(pFifo->ulIn - pFifo->ulOut);
    if (fifoCount < 0) {
        fifoCount += (LONG)pFifo->ulFifoSize;
    }
    return fifoCount;
}

// Copies the element in and returns the count including it, so success is at least 1. Returns -1
// when the FIFO is full, an argument is NULL or the mutex can't be entered.
LONG FifoAdd(PVOID pBase, tFifo* pFifo, const VOID* pElement, HANDLE hMutex) {
    if (hMutex == NULL) {
        SYNCH_PRINT(TRACE_LEVEL_FIFO, "FifoAdd - NULL mutex handle!\n");
        SYNCH_ASSERT(FALSE);
        return -1;
    }
    SYNCH_ASSERT(pFifo);
    SYNCH_ASSERT(pElement);
    if (pFifo == NULL || pElement == NULL) {
        return -1;
    }
    if (!CriticalRegionEnter(hMutex, NULL)) {
        // Saved first because the trace and assert below may change the last error before the
        // caller reads it.
        DWORD dwError = GetLastError();
        SYNCH_PRINT(TRACE_LEVEL_FIFO, "FifoAdd - Couldn't acquire mutex!\n");
        SYNCH_ASSERT(FALSE);
        SetLastError(dwError);
        return -1;
    }
    LONG fifoCount = FifoGetCount(pFifo);
    SYNCH_ASSERT(fifoCount >= 0);
    SYNCH_PRINT(TRACE_LEVEL_FIFO, "FifoAdd - Entry - Fifo %08X - In:%d / Fifo Out:%d ( Count:%d, Max:%d ).\n",
                (unsigned)pFifo->Storage, (int)pFifo->ulIn, (int)pFifo->ulOut, (int)fifoCount,
                (int)pFifo->ulFifoSize);
    LONG lResult = -1;
    /* count + 1 < size keeps one place empty and never wraps for a FIFO without places. */
    BYTE* pPlace = ElementAt(pBase, pFifo, pFifo->ulIn);
    // With 8 places and 7 elements, 8 < 8 fails and the add is refused; filling the last place
    // would make the indexes equal, which reads as empty. This test also keeps the modulo below
    // from dividing by zero.
    if ((ULONG)fifoCount + 1 < pFifo->ulFifoSize && pPlace != NULL) {
        SYNCH_PRINT(TRACE_LEVEL_FIFO, "FifoAdd - About to copy %d bytes from @%08X to @%08X.\n",
                    (int)pFifo->ulElementSize, (unsigned)(ULONG_PTR)pElement, (unsigned)(ULONG_PTR)pPlace);
        CopyMemory(pPlace, pElement, pFifo->ulElementSize);
        pFifo->ulIn = (pFifo->ulIn + 1) % pFifo->ulFifoSize;
        lResult = fifoCount + 1;
    } else {
        SYNCH_PRINT(TRACE_LEVEL_FIFO, "FifoAdd - Fifo is FULL.\n");
    }
    SYNCH_PRINT(TRACE_LEVEL_FIFO, "FifoAdd - Exit. New Fifo Count:%d.\n", (int)lResult);
    CriticalRegionLeave(hMutex);
    return lResult;
}

// Returns the count before the removal, so 1 means the last element was taken and 0 means nothing
// was copied. Unlike FifoAdd, it accepts a NULL hMutex; the caller must then keep other threads
// out.
LONG FifoGet(PVOID pBase, tFifo* pFifo, PVOID pElement, HANDLE hMutex) {
    SYNCH_ASSERT(pFifo);
    SYNCH_ASSERT(pElement);
    if (pFifo == NULL || pElement == NULL) {
        return 0;
    }
    BOOL bGotMutex = FALSE;
    if (hMutex != NULL) {
        bGotMutex = CriticalRegionEnter(hMutex, NULL);
        SYNCH_ASSERT(bGotMutex);
        /* Without the caller's mutex the ring may be changing under us: report it as
           empty rather than read it unprotected. */
        if (!bGotMutex) {
            return 0;
        }
    } else {
        SYNCH_PRINT(TRACE_LEVEL_FIFO, "FifoGet - WARNING : NO MUTEX protection.\n");
    }
    LONG fifoCount = FifoGetCount(pFifo);
    SYNCH_ASSERT(fifoCount >= 0);
    SYNCH_PRINT(TRACE_LEVEL_FIFO, "FifoGet - Fifo %08X - In:%d / Fifo Out:%d ( Count:%d, Max:%d ).\n",
                (unsigned)pFifo->Storage, (int)pFifo->ulIn, (int)pFifo->ulOut, (int)fifoCount,
                (int)pFifo->ulFifoSize);
    BYTE* pPlace = fifoCount > 0 ? ElementAt(pBase, pFifo, pFifo->ulOut) : NULL;
    if (pPlace != NULL) {
        SYNCH_PRINT(TRACE_LEVEL_FIFO, "FifoGet - About to copy %d bytes from @%08X to @%08X.\n",
                    (int)pFifo->ulElementSize, (unsigned)(ULONG_PTR)pPlace, (unsigned)(ULONG_PTR)pElement);
        CopyMemory(pElement, pPlace, pFifo->ulElementSize);
        pFifo->ulOut = (pFifo->ulOut + 1) % pFifo->ulFifoSize;
    } else {
        // Elements are counted but their storage has no address: return 0, so the caller doesn't
        // use a pElement that was never filled.
        fifoCount = fifoCount > 0 ? 0 : fifoCount;
    }
    // Stays FALSE when no mutex was passed, so only a region entered here is left.
    if (bGotMutex) {
        CriticalRegionLeave(hMutex);
    }
    SYNCH_PRINT(TRACE_LEVEL_FIFO, "FifoGet - Exit. %d.\n", (int)fifoCount);
    return fifoCount;
}
