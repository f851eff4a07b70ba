/*
 * Client of the debug viewer's shared ring: the entry points the trace core calls
 * in its viewer steps, and the two the module never calls (shutdown, statistics).
 * The shared area "Local\VantErrScope" and its event "Local\VantErrScope_EVENT" are
 * named objects, so the separate viewer program sees what every client writes.
 */
#ifndef TESKPX_TRACE_ESCLIENT_H
#define TESKPX_TRACE_ESCLIENT_H

#include <windows.h>

#include <TeskpxLinkage.h>

#include "EsSharedArea.h"

TESKPX_BEGIN_C

/* Creates the event and opens the area until both exist; registers the process id. */
BOOL EsInitializeClient(void);
/* TRUE while the viewer's shared area is mapped. */
BOOL EsIsPresent(void);
/* Starts the viewer once, when no viewer runs and no other client is starting one. */
BOOL EsInitializeServer(void);
/* Writes one line of the given level into the ring. */
BOOL EsWriteLine(DWORD dwLevel, LPCSTR pszLine);
/* Creates or opens the auto-reset event "<area name>_EVENT". */
BOOL EsCreateEvent(LPCSTR pszAreaName);
/* Creates or opens and maps the area; an area with another size word is not used. */
BOOL EsOpenSharedMemory(LPCSTR pszAreaName);
/* Registers this process in the area's client slots. */
BOOL EsClientSavePid(void);
/* Starts "VantEscp.exe MEM:<area name>" from the "Path" folder or the module's own. */
BOOL EsLaunchViewer(LPCSTR pszAreaName);
/* Asks the viewer to end. */
BOOL EsShutdownServer(void);
/* The writing-disabled word, the viewer statistic and the dropped warnings plus
 * errors; FALSE when the area is not mapped. NULL outputs are skipped. */
BOOL EsGetStatistics(PDWORD pdwDisabled, PDWORD pdwViewerStatistic, PDWORD pdwDropped);
/* Closes the viewer's event handle and forgets it (part of TraceExit). */
void EsCloseEvent(void);

/* The mapped area, NULL when not mapped. */
tEsSharedArea *EsGetSharedArea(void);
/* Closes the event, unmaps the area and forgets both, and re-arms the one-time
 * corrupt-area error: lets tests start over inside one process. */
void EsResetClientState(void);

TESKPX_END_C

#endif /* TESKPX_TRACE_ESCLIENT_H */
