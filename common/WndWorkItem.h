/*
 * Work-item queue: a bounded FIFO of (routine, context) pairs run one at a time,
 * in order, by a dedicated thread. The list lives inside an area that serves as
 * the FIFO's position base (the module's state block).
 */
#ifndef TESKPX_COMMON_WNDWORKITEM_H
#define TESKPX_COMMON_WNDWORKITEM_H

#include <windows.h>

#include "WorkList.h"

/* A flush waits at most this many rounds of 100 ms for an item in flight. */
#define WORKITEM_FLUSH_ROUNDS 100u
#define WORKITEM_FLUSH_WAIT_MS 100u

BOOL WndInitWorkItemList(PVOID pBase, tWorkItemList* pWList);
BOOL WndQueueWorkItem(tWorkItemList* pWList, PWORKITEM_ROUTINE WorkItemRoutine, PVOID WorkItemContext);
ULONG WndFlushWorkItem(tWorkItemList* pWList, PWORKITEM_ROUTINE WorkItemRoutine, PVOID WorkItemContext,
                       HANDLE hStopEvent);
BOOL WndCleanupWorkItemList(tWorkItemList* pWList);
DWORD WINAPI WndWorkItemThread(LPVOID pParameter);

#endif /* TESKPX_COMMON_WNDWORKITEM_H */
