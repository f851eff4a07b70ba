/*
 * Internals of the debug-viewer client shared by its source files (not for callers).
 */
#ifndef TESKPX_TRACE_ESINTERNAL_H
#define TESKPX_TRACE_ESINTERNAL_H

#include "EsClient.h"

TESKPX_BEGIN_C

/* EsWriteLine for a line whose length (without its zero) the caller knows. */
BOOL EsWriteLineN(DWORD dwLevel, LPCSTR pszLine, size_t cchLine);
/* EsWriteLineN for a line that already lies where an entry holds its text: at
 * pbEntry + ES_ENTRY_TEXT, cchLine characters and a zero, with one byte more behind
 * them. The entry's head and end are filled in around the text, and the whole entry
 * goes into the ring in one copy; the buffer holds the same line afterwards. */
BOOL EsWriteEntry(DWORD dwLevel, BYTE *pbEntry, size_t cchLine);
/* Signals the viewer's event, when it is open. */
void EsSignalEvent(void);
/* Forgets the entries this thread found sound (the area they lie in goes away). */
void EsForgetTail(void);
/* Re-arms the one-time error about a corrupt area. */
void EsResetCorruptReport(void);

TESKPX_END_C

#endif /* TESKPX_TRACE_ESINTERNAL_H */
