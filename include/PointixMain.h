/*
 * The module's main state block (3240 bytes, process heap, private to the process).
 * Its first two fields make it a position base for the work list's FIFO.
 */
#ifndef TESKPX_INCLUDE_POINTIXMAIN_H
#define TESKPX_INCLUDE_POINTIXMAIN_H

#include <windows.h>

#include "WorkList.h"

#define POINTIX_EVENT_SLOT_COUNT 256
#define POINTIX_MAIN_SIZE 3240

/* Window message of message slot i: WM_APP + i. */
#define POINTIX_SLOT_MESSAGE_BASE 0x8000u
/* Device-change message the driver sends to the hidden window. */
#define POINTIX_DRIVER_CHANGE_MESSAGE 0x417u
#define POINTIX_MAIN_WINDOW_CLASS "TESKPointix_MainWindow"

typedef struct _tPointixMain {
    LONG lSize;                         /* 3240 */
    LONG lPosCounter;                   /* position generation, 0 at start */
    HANDLE hDriver;                     /* driver control device; all ones when closed */
    HANDLE hNotifyDevNode;              /* device-interface notification registration */
    HANDLE hStopMseNotifThreadEvent;    /* stops the notification thread */
    HANDLE hPointixNotificationEvent;   /* signalled by the driver when messages wait */
    HANDLE hNotifThread;                /* the notification thread */
    tWorkItemList WorkItemList;         /* the work-item list */
    HANDLE hEventSlotMutex;             /* guards hEventSlot */
    ULONGLONG hEventSlot[POINTIX_EVENT_SLOT_COUNT]; /* hEvent per message slot; all ones when free */
    HWND hMainWnd;                      /* the hidden window */
    ULONG lBTConnectMsg;                /* message answered with an enumeration; stays 0 */
} tPointixMain, *PPOINTIXMAIN;

static_assert(sizeof(tPointixMain) == POINTIX_MAIN_SIZE, "tPointixMain is 3240 bytes");
static_assert(offsetof(tPointixMain, lSize) == 0 && offsetof(tPointixMain, lPosCounter) == 4,
              "tPointixMain position base");
static_assert(offsetof(tPointixMain, hDriver) == 8 && offsetof(tPointixMain, hNotifyDevNode) == 16 &&
                  offsetof(tPointixMain, hStopMseNotifThreadEvent) == 24 &&
                  offsetof(tPointixMain, hPointixNotificationEvent) == 32 &&
                  offsetof(tPointixMain, hNotifThread) == 40,
              "tPointixMain handles");
static_assert(offsetof(tPointixMain, WorkItemList) == 48 && sizeof(tWorkItemList) == 1120,
              "tPointixMain work list");
static_assert(offsetof(tPointixMain, hEventSlotMutex) == 1168 && offsetof(tPointixMain, hEventSlot) == 1176,
              "tPointixMain slots");
static_assert(offsetof(tPointixMain, hMainWnd) == 3224 && offsetof(tPointixMain, lBTConnectMsg) == 3232,
              "tPointixMain window");

#endif /* TESKPX_INCLUDE_POINTIXMAIN_H */
