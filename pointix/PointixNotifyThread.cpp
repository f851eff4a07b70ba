/*
 * PointixNotifyThread: the notification thread of the driver channel. One runs per
 * opening of the channel; when the driver signals that messages wait it fetches them in
 * batches, and it ends when the stop event is signalled.
 */
#include <windows.h>

#include <TeskpxShared.h>
#include <Trace.h>

#include <DevMgrApi.h>
#include <SynchMgr.h>

#include "MouseIo.h"
#include "Pointix.h"
#include "PointixDispatch.h"
#include "PointixAssert.h"
#include "PointixSharedFields.h"

/* One fetched driver message: an event message goes to its hardware event, found
   through its slot and pinned while it is dispatched; the device-change message queues
   an enumeration; anything else is dropped. */
static void PointixNotifyHandleMsg(tDriverMsg *pMsg)
{
    if (pMsg->uMsg >= POINTIX_SLOT_MESSAGE_BASE && pMsg->uMsg < POINTIX_SLOT_MESSAGE_BASE + POINTIX_EVENT_SLOT_COUNT) {
        PointixDispatchSlotMessage(pMsg, PXA_NOTIFY_SLOT_EVENT, PXA_NOTIFY_EVENT_UMD);
        return;
    }
    if (pMsg->uMsg == POINTIX_DRIVER_CHANGE_MESSAGE) {
        PointixQueueEnumerator();
        return;
    }
    PX_ASSERT(PXA_NOTIFY_MESSAGE, FALSE);
}

/* Fetches the waiting messages, repeated while the driver says that more wait. */
static void PointixNotifyFetch(void)
{
    tMsgList MsgList;
    tMsgList *pMsgList = &MsgList;
    BOOL bMore;
    UINT i;

    do {
        ZeroMemory(pMsgList, sizeof(*pMsgList));
        pMsgList->hWnd = g_pPXMain->hMainWnd;
        pMsgList->bMoreMsgs = FALSE;
        pMsgList->uNbMsgsAllocated = MAX_MSG_PER_IOCTL;
        pMsgList->uNbMsgsRetrieved = 0;
        if (!MouseIoDeviceControl(VIOCTL_GETMSGLIST, pMsgList, sizeof(*pMsgList)))
            return;

        PX_ASSERT(PXA_NOTIFY_ALLOCATED, pMsgList->uNbMsgsAllocated == MAX_MSG_PER_IOCTL);
        PX_ASSERT(PXA_NOTIFY_RETRIEVED, pMsgList->uNbMsgsRetrieved <= pMsgList->uNbMsgsAllocated);
        TRACE_LINE("PointixNotificationThread", TRACE_LEVEL_MODULE, "PointixNotificationThread - Got %d messages.\n",
                   (int)pMsgList->uNbMsgsRetrieved);
        bMore = pMsgList->bMoreMsgs != FALSE;
        for (i = 0; i < pMsgList->uNbMsgsRetrieved && i < MAX_MSG_PER_IOCTL; i++)
            PointixNotifyHandleMsg(&pMsgList->Msgs[i]);
    } while (bMore);
}

DWORD WINAPI PointixNotificationThread(LPVOID pParam)
{
    HANDLE hWait[2];
    DWORD dwWait;

    (void)pParam;
    TRACE_LINE("PointixNotificationThread", TRACE_LEVEL_MODULE, "PointixNotificationThread - Entry.\n");
    PX_ASSERT(PXA_NOTIFY_EVENT, g_pPXMain->hPointixNotificationEvent);
    PX_ASSERT(PXA_NOTIFY_STOP_EVENT, g_pPXMain->hStopMseNotifThreadEvent);

    hWait[0] = g_pPXMain->hPointixNotificationEvent;
    hWait[1] = g_pPXMain->hStopMseNotifThreadEvent;
    for (;;) {
        dwWait = WaitForMultipleObjects(2, hWait, FALSE, INFINITE);
        if (dwWait == WAIT_OBJECT_0) {
            PointixNotifyFetch();
            continue;
        }
        if (dwWait == WAIT_OBJECT_0 + 1) {
            TRACE_LINE("PointixNotificationThread", TRACE_LEVEL_NOTIFY_THREAD,
                       "PointixNotificationThread - Normal Thread Stop.\n");
        } else {
            TRACE_LINE("PointixNotificationThread", TRACE_LEVEL_NOTIFY_THREAD,
                       "PointixNotificationThread - Unexpected Wait return. %d.\n", (int)GetLastError());
        }
        break;
    }

    TRACE_LINE("PointixNotificationThread", TRACE_LEVEL_MODULE, "PointixNotificationThread - Exit.\n");
    return 0;
}
