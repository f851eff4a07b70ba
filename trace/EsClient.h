/*
 * Client of the debug viewer's shared ring: the entry points the trace core calls
 * in its viewer steps. Until the viewer client is built they do nothing and the
 * shared area is never open.
 */
#ifndef TESKPX_TRACE_ESCLIENT_H
#define TESKPX_TRACE_ESCLIENT_H

#include <windows.h>

TESKPX_BEGIN_C

#define ES_SHARED_AREA_NAME "Local\\VantErrScope"

/* Creates the event and opens the area until both exist; registers the process id. */
BOOL EsInitializeClient(void);
/* TRUE while the viewer's shared area is mapped. */
BOOL EsIsPresent(void);
/* Starts the viewer once, when no viewer runs. */
BOOL EsInitializeServer(void);
/* Writes one line of the given level into the ring. */
BOOL EsWriteLine(DWORD dwLevel, LPCSTR pszLine);
BOOL EsCreateEvent(LPCSTR pszAreaName);
BOOL EsOpenSharedMemory(LPCSTR pszAreaName);
BOOL EsClientSavePid(void);
BOOL EsLaunchViewer(LPCSTR pszAreaName);
BOOL EsShutdownServer(void);
BOOL EsGetStatistics(PDWORD pdwDisabled, PDWORD pdwViewerStatistic, PDWORD pdwDropped);
/* Closes the viewer's event handle and forgets it (part of TraceExit). */
void EsCloseEvent(void);

TESKPX_END_C

#endif /* TESKPX_TRACE_ESCLIENT_H */
