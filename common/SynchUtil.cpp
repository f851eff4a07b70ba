/*
 * SynchUtil: critical regions, the dead-handle table and StopNiceThread.
 */
#include "SynchUtil.h"

#include "SynchInternal.h"

#ifndef ERROR_CANCELLED
#define ERROR_CANCELLED 1223L
#endif

namespace {

/* Closed handles whose stale copies must not be closed again; 0 = free. Every
   change of a slot is a compare-and-swap. */
HANDLE volatile g_DeadHandles[DEAD_HANDLE_SLOTS];
/* Slots ever used (a high-water mark, never lowered). */
LONG volatile g_lDeadHandlesUsed;

inline DWORD Handle32(HANDLE h) {
    return (DWORD)(ULONG_PTR)h;
}

ULONG DeadHandlesInUse() {
    ULONG ulUsed = (ULONG)SynchReadLong(&g_lDeadHandlesUsed);
    return ulUsed < DEAD_HANDLE_SLOTS ? ulUsed : DEAD_HANDLE_SLOTS;
}

/* Raises the high-water mark to at least ulCount. A plain store could lower it when
   two threads raise it at once and hide a remembered handle from the searches. */
void RaiseDeadHandlesInUse(ULONG ulCount) {
    LONG lSeen = SynchReadLong(&g_lDeadHandlesUsed);
    while ((ULONG)lSeen < ulCount) {
        LONG lPrevious = InterlockedCompareExchange(&g_lDeadHandlesUsed, (LONG)ulCount, lSeen);
        if (lPrevious == lSeen) {
            break;
        }
        lSeen = lPrevious;
    }
}

}  // namespace

BOOL CriticalRegionEnter(HANDLE hMutex, HANDLE hCancelEvent) {
    SYNCH_PRINT(TRACE_LEVEL_SYNCH, "CriticalRegionEnter( %08X, %08X ) - Entry.\n", (unsigned)Handle32(hMutex),
                (unsigned)Handle32(hCancelEvent));
    if (hMutex == NULL) {
        SYNCH_PRINT(TRACE_LEVEL_WINDOW, "CriticalRegionEnter - hMutex is NULL.");
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }

    /* One numbering of results for both forms: the mutex is entry 1 (0x1 taken,
       0x81 abandoned), the cancel event entry 0. */
    DWORD dwStatus;
    if (hCancelEvent != NULL) {
        HANDLE ahWait[2] = {hCancelEvent, hMutex};
        dwStatus = WaitForMultipleObjects(2, ahWait, FALSE, CRITICAL_REGION_TIMEOUT_MS);
    } else {
        dwStatus = WaitForSingleObject(hMutex, CRITICAL_REGION_TIMEOUT_MS);
        if (dwStatus == WAIT_OBJECT_0 || dwStatus == WAIT_ABANDONED_0) {
            dwStatus += 1;
        }
    }
    DWORD dwError = GetLastError();
    BOOL bStatus = dwStatus == WAIT_OBJECT_0 + 1 || dwStatus == WAIT_ABANDONED_0 + 1;

    if (dwStatus == WAIT_FAILED) {
        SYNCH_PRINT(TRACE_LEVEL_SYNCH, "CriticalRegionEnter - WaitForSingleObject failed last error: 0x%X.\n",
                    (unsigned)dwError);
    }
    if (!bStatus) {
        if (hCancelEvent != NULL && dwStatus == WAIT_OBJECT_0) {
            dwError = ERROR_CANCELLED;
            SYNCH_INFO("Cancel event fired. Mutex not held.");
        } else {
            SYNCH_WARNING("Failed to enter critical region 0x%X, dwStatus=0x%x", (unsigned)Handle32(hMutex),
                          (unsigned)dwStatus);
        }
    }
    SYNCH_PRINT(TRACE_LEVEL_SYNCH, "CriticalRegionEnter - Exit - bStatus:%d - dwStatus:0x%X.\n", bStatus,
                (unsigned)dwStatus);
    SetLastError(dwError);
    return bStatus;
}

BOOL CriticalRegionLeave(HANDLE hMutex) {
    SYNCH_ASSERT(hMutex != NULL);
    SYNCH_PRINT(TRACE_LEVEL_SYNCH, "CriticalRegionLeave( %08X ) - Entry.\n", (unsigned)Handle32(hMutex));
    BOOL bStatus = ReleaseMutex(hMutex);
    DWORD dwError = GetLastError();
    SYNCH_PRINT(TRACE_LEVEL_SYNCH, "CriticalRegionLeave - Exit Status %d (%d).\n", bStatus, (int)dwError);
    if (!bStatus) {
        SYNCH_ASSERT(bStatus);
    }
    SetLastError(dwError);
    return bStatus;
}

BOOL CloseHandleCleanupLater(HANDLE hHandle) {
    SYNCH_INFO("entry, handle=%08X", (unsigned)Handle32(hHandle));
    ULONG ulUsed = DeadHandlesInUse();
    for (ULONG i = 0; hHandle != NULL && i < ulUsed; i++) {
        /* Swapping the value with itself finds it without changing the slot. */
        if (InterlockedCompareExchangePointer((PVOID volatile*)&g_DeadHandles[i], hHandle, hHandle) ==
            hHandle) {
            SYNCH_INFO("found handle 0x%08X is already in DeadHandles list at slot %d",
                       (unsigned)Handle32(hHandle), (int)i);
            return FALSE;
        }
    }

    BOOL bStatus = CloseHandle(hHandle);
    DWORD dwLastError = bStatus ? ERROR_SUCCESS : GetLastError();
    SYNCH_INFO("Closed handle 0x%X, status=%d, err=%d", (unsigned)Handle32(hHandle), bStatus,
               (int)dwLastError);
    SYNCH_ASSERT(bStatus || dwLastError == ERROR_INVALID_HANDLE);

    if (bStatus) {
        ULONG i;
        for (i = 0; i < DEAD_HANDLE_SLOTS; i++) {
            RaiseDeadHandlesInUse(i + 1);
            if (InterlockedCompareExchangePointer((PVOID volatile*)&g_DeadHandles[i], hHandle, NULL) ==
                NULL) {
                SYNCH_INFO("added handle %08X to DeadHandles list at slot %d", (unsigned)Handle32(hHandle),
                           (int)i);
                break;
            }
        }
        SYNCH_ASSERT_TEXT(i != DEAD_HANDLE_SLOTS, "i != MAX_DEVICES");
    }
    SYNCH_INFO("exit");
    if (!bStatus) {
        SetLastError(dwLastError);
    }
    return bStatus;
}

BOOL CleanUpHandle(HANDLE* phHandle) {
    if (phHandle == NULL) {
        SYNCH_ERROR("Got NULL pointer.n");
        return FALSE;
    }
    HANDLE hHandle = *phHandle;
    SYNCH_INFO("Handle is 0x%X.\n", (unsigned)Handle32(hHandle));
    if (hHandle == NULL || hHandle == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_SUCCESS);
        return FALSE;
    }

    BOOL bFound = FALSE;
    ULONG ulUsed = DeadHandlesInUse();
    for (ULONG i = 0; i < ulUsed; i++) {
        /* Finding and freeing are one atomic step, so two threads cleaning up copies
           of one value cannot both skip it or both close it. */
        if (InterlockedCompareExchangePointer((PVOID volatile*)&g_DeadHandles[i], NULL, hHandle) == hHandle) {
            SYNCH_INFO("found handle 0x%X in DeadHandles list at slot %d", (unsigned)Handle32(hHandle),
                       (int)i);
            bFound = TRUE;
            break;
        }
    }

    BOOL bStatus = FALSE;
    DWORD dwLastError = ERROR_SUCCESS;
    if (!bFound) {
        bStatus = CloseHandle(hHandle);
        dwLastError = bStatus ? ERROR_SUCCESS : GetLastError();
        SYNCH_INFO("Closed handle %08X, status=%d, err=%d", (unsigned)Handle32(hHandle), bStatus,
                   (int)dwLastError);
        SYNCH_ASSERT(bStatus);
    }
    *phHandle = NULL;
    if (bStatus) {
        return TRUE;
    }
    SetLastError(dwLastError);
    return FALSE;
}

BOOL IsDeadHandle(HANDLE hHandle) {
    if (hHandle == NULL) {
        return FALSE; /* free slots hold 0; NULL is never a remembered handle */
    }
    ULONG ulUsed = DeadHandlesInUse();
    for (ULONG i = 0; i < ulUsed; i++) {
        if (SynchReadPointer((PVOID volatile*)&g_DeadHandles[i]) == hHandle) {
            return TRUE;
        }
    }
    return FALSE;
}

BOOL StopNiceThread(HANDLE hThread, HANDLE hStopEvent) {
    SYNCH_ASSERT(NULL != hThread);
    SYNCH_ASSERT(NULL != hStopEvent);
    SYNCH_INFO("Entry.\n");

    BOOL bStatus = SetEvent(hStopEvent);
    SYNCH_ASSERT(TRUE == bStatus);
    BOOL bStopped = FALSE;
    if (bStatus) {
        SYNCH_INFO("StopNiceThread - Waiting for Thread %X to end.\n", (unsigned)Handle32(hThread));
        bStatus = WaitForSingleObject(hThread, STOP_THREAD_TIMEOUT_MS) == WAIT_OBJECT_0;
        bStopped = bStatus;
        if (!bStopped) {
            SYNCH_ASSERT(TRUE == bStatus);
        }
    }
    if (!bStopped) {
        SYNCH_WARNING("StopNiceThread called TerminateThread");
        SYNCH_INFO("StopNiceThread - Thread %X did not stop. Forcing Termination.\n",
                   (unsigned)Handle32(hThread));
        bStatus = TerminateThread(hThread, 0);
        if (!bStatus) {
            SYNCH_ASSERT(TRUE == bStatus);
        } else {
            /* Termination takes effect at the target's next blocking call: give it a
               bounded time to leave, so the caller does not free what it still uses. */
            WaitForSingleObject(hThread, STOP_THREAD_TERMINATE_WAIT_MS);
        }
    }
    SYNCH_INFO("StopNiceThread - Exit - %d.\n", bStatus);
    return bStatus;
}
