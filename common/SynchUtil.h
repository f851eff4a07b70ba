/*
 * SynchUtil: critical regions (bounded mutex waits), deferred handle close and
 * polite thread stop.
 */
#ifndef TESKPX_COMMON_SYNCHUTIL_H
#define TESKPX_COMMON_SYNCHUTIL_H

#include <windows.h>

/* A critical region waits at most this long for its mutex. */
#define CRITICAL_REGION_TIMEOUT_MS 10000u
/* StopNiceThread waits at most this long before it terminates the thread. */
#define STOP_THREAD_TIMEOUT_MS 60000u
/* After a forced termination, how long StopNiceThread lets the thread leave. */
#define STOP_THREAD_TERMINATE_WAIT_MS 5000u
/* Slots of the dead-handle table. */
#define DEAD_HANDLE_SLOTS 64u

/* TRUE when the calling thread now holds hMutex; on FALSE GetLastError says why
   (ERROR_INVALID_HANDLE for a NULL mutex, ERROR_CANCELLED when hCancelEvent fired,
   the wait's own code on time-out or failure). An abandoned mutex counts as taken. */
BOOL CriticalRegionEnter(HANDLE hMutex, HANDLE hCancelEvent);
BOOL CriticalRegionLeave(HANDLE hMutex);

/* Closes hHandle now and remembers its value, so that stale copies passed to
   CleanUpHandle are not closed again. FALSE when the value is already remembered. */
BOOL CloseHandleCleanupLater(HANDLE hHandle);
/* Closes the handle a variable holds and sets the variable to NULL; a remembered
   dead value is struck from the table instead of being closed. */
BOOL CleanUpHandle(HANDLE* phHandle);
BOOL IsDeadHandle(HANDLE hHandle);

/* Signals hStopEvent, waits up to 60 s for hThread and terminates it if it does not
   end. Closes neither handle. */
BOOL StopNiceThread(HANDLE hThread, HANDLE hStopEvent);

#endif /* TESKPX_COMMON_SYNCHUTIL_H */
