// Trace core: per-thread slots, the line head, the level test and the routing of
// a finished line to the debugger's output, the viewer and the log file.
#include <stdio.h>

#include "EsClient.h"
#include "TraceInternal.h"

TraceThreadSlot g_TraceThreadSlots[TRACE_THREAD_SLOTS];
LONG g_lTraceUseCounter = 0;

/* Slot fields are read and written by several threads without a lock, as the
 * layer is meant to work; relaxed atomics keep those accesses well defined. */
#define SLOT_LOAD(field) AtomicLoad(&(field), std::memory_order_relaxed)
#define SLOT_STORE(field, value) AtomicStore(&(field), (value), std::memory_order_relaxed)

TraceThreadSlot *TraceGetThreadSlot(DWORD dwThreadId, BOOL bClaim)
{
    DWORD dwUse = (DWORD)InterlockedIncrement(&g_lTraceUseCounter);

    for (DWORD i = 0; i < TRACE_THREAD_SLOTS; i++) {
        TraceThreadSlot *pSlot = &g_TraceThreadSlots[i];
        if (SLOT_LOAD(pSlot->dwThreadId) == dwThreadId) {
            SLOT_STORE(pSlot->dwLastUse, dwUse);
            return pSlot;
        }
    }
    if (!bClaim)
        return NULL;

    for (;;) {
        TraceThreadSlot *pOldest = &g_TraceThreadSlots[0];
        DWORD dwOldestUse = SLOT_LOAD(pOldest->dwLastUse);
        for (DWORD i = 1; i < TRACE_THREAD_SLOTS; i++) {
            DWORD dwLastUse = SLOT_LOAD(g_TraceThreadSlots[i].dwLastUse);
            if (dwLastUse < dwOldestUse) {
                pOldest = &g_TraceThreadSlots[i];
                dwOldestUse = dwLastUse;
            }
        }
        DWORD dwExpected = SLOT_LOAD(pOldest->dwThreadId);
        if ((DWORD)InterlockedCompareExchange((LONG volatile *)&pOldest->dwThreadId, (LONG)dwThreadId,
                                              (LONG)dwExpected) == dwExpected) {
            SLOT_STORE(pOldest->dwLastUse, dwUse);
            SLOT_STORE(pOldest->pszFunction, (LPCSTR)NULL);
            SLOT_STORE(pOldest->dwNesting, 0u);
            return pOldest;
        }
    }
}

BOOL TraceSetFunction(LPCSTR pszFunction)
{
    TraceThreadSlot *pSlot = TraceGetThreadSlot(GetCurrentThreadId(), TRUE);
    if (pSlot)
        SLOT_STORE(pSlot->pszFunction, pszFunction);
    return TRUE;
}

/* Class of a line for routing: error, warning or other (exact level values). */
static DWORD TraceRouteBit(DWORD dwLevel, DWORD dwErrorBit, DWORD dwWarningBit, DWORD dwOtherBit)
{
    if (dwLevel == TRACE_LEVEL_ERROR)
        return dwErrorBit;
    if (dwLevel == TRACE_LEVEL_WARNING)
        return dwWarningBit;
    return dwOtherBit;
}

static void TraceViewerSteps(TraceThreadSlot *pSlot, DWORD dwLevel, LPCSTR pszLine)
{
    if (!pSlot || SLOT_LOAD(pSlot->dwNesting) != 0)
        return;
    SLOT_STORE(pSlot->dwNesting, 1u);
    /* The viewer client traces its own lines and names its own functions: give the
     * caller its function name back afterwards. */
    LPCSTR pszCallerFunction = SLOT_LOAD(pSlot->pszFunction);
    TraceReadRoutingOnce();
    EsInitializeClient();
    if (EsIsPresent()) {
        DWORD dwRouting = AtomicLoad(&g_dwDebugRouting, std::memory_order_relaxed);
        DWORD dwStart = TraceRouteBit(dwLevel, TRACE_ROUTE_START_VIEWER_ERROR, TRACE_ROUTE_START_VIEWER_WARNING, 0);
        if (dwRouting & dwStart)
            EsInitializeServer();
        if (dwRouting & TraceRouteBit(dwLevel, TRACE_ROUTE_VIEWER_ERROR, TRACE_ROUTE_VIEWER_WARNING,
                                      TRACE_ROUTE_VIEWER_OTHER))
            EsWriteLine(dwLevel, pszLine);
    }
    if (SLOT_LOAD(pSlot->dwThreadId) == GetCurrentThreadId())
        SLOT_STORE(pSlot->pszFunction, pszCallerFunction);
    SLOT_STORE(pSlot->dwNesting, 0u);
}

BOOL TraceWriteLine(DWORD dwLevel, LPCSTR pszFormat, va_list args)
{
    CHAR szLine[TRACE_LINE_BUFFER_SIZE];
    int iHead;
    int iLength;

    if ((dwLevel & AtomicLoad(&g_dwDebugLevel, std::memory_order_relaxed)) == 0)
        return TRUE;
    if (!pszFormat)
        return TRUE;

    DWORD dwThreadId = GetCurrentThreadId();
    TraceThreadSlot *pSlot = TraceGetThreadSlot(dwThreadId, TRUE);
    LPCSTR pszFunction = pSlot ? SLOT_LOAD(pSlot->pszFunction) : NULL;
    LPCSTR pszClass = (dwLevel & TRACE_LEVEL_ERROR) ? "<error> " : (dwLevel & TRACE_LEVEL_WARNING) ? "<warning> " : "";

    if (pszFunction && strncmp(pszFormat, pszFunction, strlen(pszFunction)) != 0)
        iHead = snprintf(szLine, sizeof(szLine), "%s <%04d> %s%s - ", g_pszTraceModuleName, (int)dwThreadId, pszClass,
                         pszFunction);
    else
        iHead = snprintf(szLine, sizeof(szLine), "%s <%04d> %s", g_pszTraceModuleName, (int)dwThreadId, pszClass);
    if (iHead < 0)
        iHead = 0;
    if (iHead > (int)sizeof(szLine) - 2)
        iHead = (int)sizeof(szLine) - 2;
    szLine[iHead] = '\0';

    /* Keep one byte spare so a truncated line still gets its line feed. */
    int iRoom = (int)sizeof(szLine) - 1 - iHead;
    if (iRoom > 1) {
        int iBody = vsnprintf(szLine + iHead, (size_t)iRoom, pszFormat, args);
        if (iBody < 0)
            szLine[iHead] = '\0';
    }
    iLength = (int)strlen(szLine);
    if (iLength == 0 || szLine[iLength - 1] != '\n') {
        szLine[iLength++] = '\n';
        szLine[iLength] = '\0';
    }

    if (AtomicLoad(&g_dwDebugRouting, std::memory_order_relaxed) &
        TraceRouteBit(dwLevel, TRACE_ROUTE_DEBUGGER_ERROR, TRACE_ROUTE_DEBUGGER_WARNING, TRACE_ROUTE_DEBUGGER_OTHER))
        OutputDebugStringA(szLine);

    TraceViewerSteps(pSlot, dwLevel, szLine);

    if (AtomicLoad(&g_dwDebugFlags, std::memory_order_relaxed) & TRACE_FLAG_LOG_FILE)
        TraceWriteLogFile(szLine);
    return TRUE;
}

BOOL TracePrintV(DWORD dwLevel, LPCSTR pszFormat, va_list args) { return TraceWriteLine(dwLevel, pszFormat, args); }

BOOL TracePrint(DWORD dwLevel, LPCSTR pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    TraceWriteLine(dwLevel, pszFormat, args);
    va_end(args);
    return TRUE;
}

BOOL TraceError(LPCSTR pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    TraceWriteLine(TRACE_LEVEL_ERROR, pszFormat, args);
    va_end(args);
    return TRUE;
}

BOOL TraceWarning(LPCSTR pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    TraceWriteLine(TRACE_LEVEL_WARNING, pszFormat, args);
    va_end(args);
    return TRUE;
}

BOOL TraceInfo(LPCSTR pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    TraceWriteLine(TRACE_LEVEL_INFO, pszFormat, args);
    va_end(args);
    return TRUE;
}
