/*
 * Internals of the debug-viewer client shared by its source files (not for callers).
 */
#ifndef TESKPX_TRACE_ESINTERNAL_H
#define TESKPX_TRACE_ESINTERNAL_H

#include "EsClient.h"

TESKPX_BEGIN_C

/* EsWriteLine for a line whose length (without its zero) the caller knows. */
BOOL EsWriteLineN(DWORD dwLevel, LPCSTR pszLine, size_t cchLine);
/* Signals the viewer's event, when it is open. */
void EsSignalEvent(void);
/* Forgets the entries this thread found sound (the area they lie in goes away). */
void EsForgetTail(void);
/* Re-arms the one-time error about a corrupt area. */
void EsResetCorruptReport(void);

TESKPX_END_C

#endif /* TESKPX_TRACE_ESINTERNAL_H */
