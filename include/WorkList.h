/*
 * The bounded FIFO header and the work-item list kept inside the module's state
 * block (1120 bytes). The FIFO's storage position is relative to the area base
 * the list was set up with.
 */
#ifndef TESKPX_INCLUDE_WORKLIST_H
#define TESKPX_INCLUDE_WORKLIST_H

#include <windows.h>

#include "PosList.h"

/* Fixed-capacity ring of equal-size elements; one place always stays empty. */
typedef struct _tFifo {
    POS Storage;         /* storage block in the area */
    ULONG ulIn;          /* index the next add writes */
    ULONG ulOut;         /* index the next get reads */
    ULONG ulElementSize; /* bytes per element */
    ULONG ulStorageSize; /* bytes of storage */
    ULONG ulFifoSize;    /* element places: ulStorageSize / ulElementSize */
} tFifo, *PFIFO;

/* Routine of a work item: one pointer-sized argument, result ignored. */
typedef DWORD(WINAPI* PWORKITEM_ROUTINE)(PVOID pContext);

/* One work item, copied by value into and out of the FIFO. */
typedef struct _tWorkItem {
    PWORKITEM_ROUTINE WorkItemRoutine;
    PVOID WorkItemContext;
} tWorkItem, *PWORKITEM;

#define WORKITEM_FIFO_STORAGE_SIZE 1024u
#define WORKITEM_FIFO_PLACES (WORKITEM_FIFO_STORAGE_SIZE / sizeof(tWorkItem))

/* The work-item list: a FIFO of work items guarded by hMutex, run by hThread. */
typedef struct _tWorkItemList {
    PVOID pBase;                                  /* area base of the FIFO's positions */
    HANDLE hThread;                               /* the work-item thread */
    DWORD dwThreadId;                             /* its id */
    HANDLE hEvent;                                /* auto-reset: work waits, or stop */
    HANDLE hMutex;                                /* guards the FIFO and InFlight */
    BOOL bRun;                                    /* 1 while the list accepts and runs work */
    tWorkItem InFlight;                           /* the item being run, zero when none */
    tFifo Fifo;                                   /* the queue */
    BYTE FifoStorage[WORKITEM_FIFO_STORAGE_SIZE]; /* 64 places of 16 bytes */
} tWorkItemList, *PWORKITEMLIST;

#ifdef __cplusplus
static_assert(sizeof(tFifo) == 32, "tFifo layout");
static_assert(offsetof(tFifo, Storage) == 0 && offsetof(tFifo, ulIn) == 8 && offsetof(tFifo, ulOut) == 12 &&
                  offsetof(tFifo, ulElementSize) == 16 && offsetof(tFifo, ulStorageSize) == 20 &&
                  offsetof(tFifo, ulFifoSize) == 24,
              "tFifo fields");
static_assert(sizeof(tWorkItem) == 16, "work item is 16 bytes");
static_assert(offsetof(tWorkItem, WorkItemRoutine) == 0 && offsetof(tWorkItem, WorkItemContext) == 8,
              "work item fields");
static_assert(sizeof(tWorkItemList) == 1120, "tWorkItemList layout");
static_assert(offsetof(tWorkItemList, pBase) == 0 && offsetof(tWorkItemList, hThread) == 8 &&
                  offsetof(tWorkItemList, dwThreadId) == 16 && offsetof(tWorkItemList, hEvent) == 24 &&
                  offsetof(tWorkItemList, hMutex) == 32 && offsetof(tWorkItemList, bRun) == 40 &&
                  offsetof(tWorkItemList, InFlight) == 48 && offsetof(tWorkItemList, Fifo) == 64 &&
                  offsetof(tWorkItemList, FifoStorage) == 96,
              "tWorkItemList fields");
#endif

#endif /* TESKPX_INCLUDE_WORKLIST_H */
