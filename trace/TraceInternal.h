/*
 * Internals of the trace layer shared by its source files (not for callers).
 */
#ifndef TESKPX_TRACE_TRACEINTERNAL_H
#define TESKPX_TRACE_TRACEINTERNAL_H

#include <string.h>

#include "Trace.h"

TESKPX_BEGIN_C

/* Copies the few bytes of a line's piece (a name, a run of a format, digits) in whole
 * words: a call into the C library's memcpy costs more than such a copy. (The empty
 * statement keeps the compiler from turning the loop back into that call.) */
static inline void TraceCopyShort(CHAR *pchTarget, const CHAR *pchSource, size_t cch)
{
    while (cch >= 8) {
#if defined(__GNUC__)
        __asm__("" : "+r"(pchTarget));
#endif
        memcpy(pchTarget, pchSource, 8);
        pchTarget += 8;
        pchSource += 8;
        cch -= 8;
    }
    if (cch & 4) {
        memcpy(pchTarget, pchSource, 4);
        pchTarget += 4;
        pchSource += 4;
    }
    if (cch & 2) {
        memcpy(pchTarget, pchSource, 2);
        pchTarget += 2;
        pchSource += 2;
    }
    if (cch & 1)
        *pchTarget = *pchSource;
}

/* Module name and log-file path (set by TraceInit). */
extern LPCSTR g_pszTraceModuleName;
extern CHAR g_szTraceLogFile[TRACE_LOG_PATH_SIZE];

/* Per-thread slots and their use counter. */
extern TraceThreadSlot g_TraceThreadSlots[TRACE_THREAD_SLOTS];
extern LONG g_lTraceUseCounter;

/* Looks up the slot of dwThreadId; claims the least recently used one when
 * bClaim and the thread has none. NULL when not found and not claiming. */
TraceThreadSlot *TraceGetThreadSlot(DWORD dwThreadId, BOOL bClaim);

/* Reads the routing mask from HKEY_CURRENT_USER once per module and derives
 * g_bDebugWarnings and g_bDebugInfo. */
void TraceReadRoutingOnce(void);

/* Writes one finished line (ending in a line feed) to the log file. */
void TraceWriteLogFile(LPCSTR pszLine);

/* Formats a line's body into pszBuffer (cchBuffer bytes, terminator included) as
 * vsnprintf does; answers the length written, cut to fit, or negative on a failure. */
int TraceFormatV(CHAR *pszBuffer, size_t cchBuffer, LPCSTR pszFormat, va_list args);

/* The core behind TracePrint and friends. */
BOOL TraceWriteLine(DWORD dwLevel, LPCSTR pszFormat, va_list args);

/* Debug level for the log-file header: the host's when known, else our own. */
DWORD TraceHeaderDebugLevel(void);

/* Puts every setting and state back to its value before TraceInit, closing the
 * log file and its mutex: lets tests start over inside one process. */
void TraceResetState(void);
void TraceResetLogFileState(void);

TESKPX_END_C

#endif /* TESKPX_TRACE_TRACEINTERNAL_H */
