/*
 * Work-item queue: WndInitWorkItemList, the work-item thread, queue, flush, clean-up.
 */
#include "WndWorkItem.h"

#include "FifoMgr.h"
#include "SynchInternal.h"
#include "SynchUtil.h"

namespace {

/* After a failed wait (for work, or for the FIFO's mutex) the thread pauses before
   it looks at bRun again. */
const DWORD kFailedWaitPauseMs = 100;

/* bRun is a plain flag shared between the clean-up, the queue and the thread. */
inline BOOL ReadRun(tWorkItemList* pWList) {
    return (BOOL)SynchReadLong((LONG volatile*)&pWList->bRun);
}

/* InFlight is cleared by the thread without the mutex and read by the flush. */
inline tWorkItem ReadInFlight(tWorkItemList* pWList) {
    tWorkItem Item;
    Item.WorkItemRoutine =
        (PWORKITEM_ROUTINE)SynchReadPointer((PVOID volatile*)&pWList->InFlight.WorkItemRoutine);
    Item.WorkItemContext = SynchReadPointer((PVOID volatile*)&pWList->InFlight.WorkItemContext);
    return Item;
}

inline void PublishInFlight(tWorkItemList* pWList, const tWorkItem& Item) {
    SynchWritePointer((PVOID volatile*)&pWList->InFlight.WorkItemRoutine, (PVOID)Item.WorkItemRoutine);
    SynchWritePointer((PVOID volatile*)&pWList->InFlight.WorkItemContext, Item.WorkItemContext);
}

inline void ClearInFlight(tWorkItemList* pWList) {
    tWorkItem None = {NULL, NULL};
    PublishInFlight(pWList, None);
}

inline BOOL SameItem(const tWorkItem& Item, PWORKITEM_ROUTINE Routine, PVOID Context) {
    return Item.WorkItemRoutine == Routine && Item.WorkItemContext == Context;
}

inline DWORD Ptr32(const void* p) {
    return (DWORD)(ULONG_PTR)p;
}

}  // namespace

BOOL WndInitWorkItemList(PVOID pBase, tWorkItemList* pWList) {
    SYNCH_PRINT(TRACE_LEVEL_WINDOW, "WndInitWorkItemList - Entry.\n");
    SYNCH_ASSERT(pBase);
    SYNCH_ASSERT(pWList);
    if (pBase == NULL || pWList == NULL) {
        return TRUE;
    }
    pWList->pBase = pBase;
    ZeroMemory(&pWList->InFlight, sizeof(pWList->InFlight));
    SynchWriteLong((LONG volatile*)&pWList->bRun, 1);
    FifoInit(pBase, &pWList->Fifo, pWList->FifoStorage, WORKITEM_FIFO_STORAGE_SIZE, sizeof(tWorkItem));
    pWList->hEvent = CreateEventA(NULL, FALSE, FALSE, NULL);
    SYNCH_ASSERT(pWList->hEvent);
    pWList->hMutex = CreateMutexA(NULL, FALSE, NULL);
    SYNCH_ASSERT(pWList->hMutex);
    pWList->dwThreadId = 0;
    pWList->hThread = CreateThread(NULL, 0, WndWorkItemThread, pWList, 0, &pWList->dwThreadId);
    SYNCH_PRINT(TRACE_LEVEL_WINDOW, "WndInitWorkItemList - Exit.\n");
    if (pWList->hThread == NULL) {
        SYNCH_ASSERT(pWList->hThread);
    }
    return TRUE;
}

DWORD WINAPI WndWorkItemThread(LPVOID pParameter) {
    tWorkItemList* pWList = (tWorkItemList*)pParameter;
    SYNCH_PRINT(TRACE_LEVEL_WINDOW, "WndWorkItemThread - Entry.\n");
    while (ReadRun(pWList)) {
        /* Waiting for work is the one wait without a time-out. */
        if (WaitForSingleObject(pWList->hEvent, INFINITE) != WAIT_OBJECT_0) {
            SYNCH_ASSERT(FALSE);
            /* A broken event would fail every wait at once: pause instead of spinning. */
            Sleep(kFailedWaitPauseMs);
            continue;
        }
        while (ReadRun(pWList)) {
            /* Without a mutex nothing can ever have been queued (FifoAdd refuses). */
            if (pWList->hMutex == NULL) {
                break;
            }
            /* The item moves from the FIFO to InFlight under the mutex, so a flush sees
               it in one place or the other. A region that cannot be entered is tried
               again: giving up would strand the queued items until the next wake-up. */
            if (!CriticalRegionEnter(pWList->hMutex, NULL)) {
                Sleep(kFailedWaitPauseMs);
                continue;
            }
            tWorkItem Item = {NULL, NULL};
            LONG lCount = FifoGet(pWList->pBase, &pWList->Fifo, &Item, pWList->hMutex);
            if (lCount > 0) {
                PublishInFlight(pWList, Item);
            }
            CriticalRegionLeave(pWList->hMutex);
            if (lCount == 0) {
                break;
            }
            SYNCH_ASSERT_TEXT(Item.WorkItemRoutine != NULL, "pWList->InFlight.WorkItemRoutine != NULL");
            SYNCH_PRINT(TRACE_LEVEL_WINDOW, "WndWorkItemThread - WorkItem @0x%08X (0x%08X) Started.\n",
                        (unsigned)Ptr32((const void*)Item.WorkItemRoutine),
                        (unsigned)Ptr32(Item.WorkItemContext));
            if (Item.WorkItemRoutine != NULL) {
                Item.WorkItemRoutine(Item.WorkItemContext);
                SYNCH_PRINT(TRACE_LEVEL_WINDOW, "WndWorkItemThread - WorkItem Completed - bRun:%d.\n",
                            ReadRun(pWList));
            }
            ClearInFlight(pWList);
        }
    }
    ClearInFlight(pWList);
    SYNCH_PRINT(TRACE_LEVEL_WINDOW, "WndWorkItemThread - Exit %X.\n", (unsigned)GetCurrentThreadId());
    return 0;
}

BOOL WndQueueWorkItem(tWorkItemList* pWList, PWORKITEM_ROUTINE WorkItemRoutine, PVOID WorkItemContext) {
    SYNCH_INFO("queueing a work item");
    if (WorkItemRoutine == NULL) {
        SYNCH_ASSERT(FALSE);
        return FALSE;
    }
    SYNCH_ASSERT(pWList);
    if (pWList == NULL) {
        return FALSE;
    }
    if (ReadRun(pWList) == 1) {
        tWorkItem Item;
        Item.WorkItemRoutine = WorkItemRoutine;
        Item.WorkItemContext = WorkItemContext;
        LONG lCount = FifoAdd(pWList->pBase, &pWList->Fifo, &Item, pWList->hMutex);
        SYNCH_INFO("There are now %d items in the fifo", (int)lCount);
        if (lCount == 1) {
            BOOL bStatus = SetEvent(pWList->hEvent);
            SYNCH_ASSERT(bStatus == TRUE);
        }
    }
    return TRUE;
}

ULONG WndFlushWorkItem(tWorkItemList* pWList, PWORKITEM_ROUTINE WorkItemRoutine, PVOID WorkItemContext,
                       HANDLE hStopEvent) {
    SYNCH_ASSERT(pWList);
    if (pWList == NULL) {
        return 0;
    }
    tWorkItem InFlight = ReadInFlight(pWList);
    SYNCH_INFO("Entry - WorkItem 0x%X(0x%X).", (unsigned)Ptr32((const void*)WorkItemRoutine),
               (unsigned)Ptr32(WorkItemContext));
    SYNCH_INFO("In flight : %X(%X).", (unsigned)Ptr32((const void*)InFlight.WorkItemRoutine),
               (unsigned)Ptr32(InFlight.WorkItemContext));
    if (pWList->hMutex == NULL) {
        SYNCH_WARNING("Can't do this without mutex protection.");
        return 0;
    }
    ULONG ulRemoved = 0;
    if (!CriticalRegionEnter(pWList->hMutex, NULL)) {
        SYNCH_ERROR("Failed to get FIFO mutex");
        SYNCH_INFO("Exit - Remove %d items.", (int)ulRemoved);
        return 0;
    }
    LONG lPending = FifoGetCount(&pWList->Fifo);
    SYNCH_INFO("%d items pending to be executed.", (int)lPending);
    for (LONG i = 0; i < lPending; i++) {
        tWorkItem Item;
        if (FifoGet(pWList->pBase, &pWList->Fifo, &Item, pWList->hMutex) == 0) {
            SYNCH_ERROR("Items were removed while we were holding the mutex!");
            break;
        }
        if (SameItem(Item, WorkItemRoutine, WorkItemContext)) {
            ulRemoved++;
        } else {
            FifoAdd(pWList->pBase, &pWList->Fifo, &Item, pWList->hMutex);
        }
    }
    /* The thread clears InFlight without the mutex, so the wait below ends while the
       mutex stays held and nothing new is taken meanwhile. */
    for (ULONG ulRound = 0;
         ulRound < WORKITEM_FLUSH_ROUNDS && SameItem(ReadInFlight(pWList), WorkItemRoutine, WorkItemContext);
         ulRound++) {
        SYNCH_INFO("Workitem to be flushed is in flight. Waiting for completion.");
        if (hStopEvent != NULL) {
            if (WaitForSingleObject(hStopEvent, WORKITEM_FLUSH_WAIT_MS) == WAIT_OBJECT_0) {
                SYNCH_WARNING("Stop Event signaled. Bailing out.");
                break;
            }
        } else {
            Sleep(WORKITEM_FLUSH_WAIT_MS);
        }
    }
    CriticalRegionLeave(pWList->hMutex);
    SYNCH_INFO("Exit - Remove %d items.", (int)ulRemoved);
    return ulRemoved;
}

BOOL WndCleanupWorkItemList(tWorkItemList* pWList) {
    SYNCH_INFO("Entry ( pWList=0x%X )", (unsigned)Ptr32(pWList));
    SYNCH_ASSERT(NULL != pWList);
    if (pWList == NULL) {
        return FALSE;
    }
    SYNCH_ASSERT(NULL != pWList->pBase);
    SynchWriteLong((LONG volatile*)&pWList->bRun, FALSE);
    SYNCH_INFO("Thread: h:0x%X - Id:0x%X.", (unsigned)Ptr32(pWList->hThread), (unsigned)pWList->dwThreadId);
    BOOL bStatus = StopNiceThread(pWList->hThread, pWList->hEvent);
    if (!bStatus) {
        SYNCH_ERROR("Failed to stop the workItem processing thread. Reason:%d.", (int)GetLastError());
    }
    CleanUpHandle(&pWList->hEvent);
    CleanUpHandle(&pWList->hMutex);
    CleanUpHandle(&pWList->hThread);
    SYNCH_INFO("Exit - bStatus:%d.", bStatus);
    return bStatus;
}
