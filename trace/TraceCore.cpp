// Trace core: per-thread slots, the line head, the level test and the routing of
// a finished line to the debugger's output, the viewer and the log file.
#include <stdio.h>
#include <string.h>

#include "EsClient.h"
#include "EsInternal.h"
#include "TraceInternal.h"

TraceThreadSlot g_TraceThreadSlots[TRACE_THREAD_SLOTS];
LONG g_lTraceUseCounter = 0;

/* Slot fields are read and written by several threads without a lock, as the
 * layer is meant to work; relaxed atomics keep those accesses well defined. */
#define SLOT_LOAD(field) AtomicLoad(&(field), std::memory_order_relaxed)
#define SLOT_STORE(field, value) AtomicStore(&(field), (value), std::memory_order_relaxed)

#define TRACE_HEAD_CACHE_SIZE 64

/* What the calling thread keeps for itself: its slot (checked before each use, since
 * an eleventh thread may take it over), its id, the function name it last set, the
 * nesting of its viewer steps, and the start of its lines ("MODULE <tid> "), which
 * only changes with the module name. */
typedef struct TraceThreadState {
    TraceThreadSlot *pSlot;
    DWORD dwThreadId;
    LPCSTR pszFunction;
    DWORD dwNesting;
    LPCSTR pszHeadModule;
    int cchHead;
    CHAR szHead[TRACE_HEAD_CACHE_SIZE];
} TraceThreadState;

/* On ELF systems the state sits in the static TLS block (as the platform's own
 * per-thread words do): each line then reaches it with one load from the thread
 * pointer instead of a call into the loader, which a shared library's usual model costs.
 * It is small enough for the room the loader keeps for libraries loaded later. */
#if defined(__ELF__)
#define TRACE_STATIC_TLS __attribute__((tls_model("initial-exec")))
#else
#define TRACE_STATIC_TLS
#endif

static thread_local TraceThreadState t_TraceState TRACE_STATIC_TLS;

static void TraceInitSlot(TraceThreadSlot *pSlot, DWORD dwUse)
{
    SLOT_STORE(pSlot->dwLastUse, dwUse);
    SLOT_STORE(pSlot->pszFunction, (LPCSTR)NULL);
    SLOT_STORE(pSlot->dwNesting, 0u);
}

/* Claims a slot for dwThreadId: a free one if there is any, else the least recently
 * used. A candidate's last use is marked before its thread id is swapped, and other
 * claimers read the thread id before the last use: so a slot just claimed never looks
 * like the least recently used one, and two new threads never share a slot. The swap
 * expects the thread id read in the choice; if another claimer was first, choose again. */
static TraceThreadSlot *TraceClaimSlot(DWORD dwThreadId, DWORD dwUse)
{
    for (;;) {
        TraceThreadSlot *pChosen = NULL;
        DWORD dwExpected = 0;
        DWORD dwOldestUse = 0;
        for (DWORD i = 0; i < TRACE_THREAD_SLOTS; i++) {
            TraceThreadSlot *pSlot = &g_TraceThreadSlots[i];
            DWORD dwOwner = AtomicLoad(&pSlot->dwThreadId, std::memory_order_seq_cst);
            if (dwOwner == 0) {
                pChosen = pSlot;
                dwExpected = 0;
                break;
            }
            DWORD dwLastUse = AtomicLoad(&pSlot->dwLastUse, std::memory_order_seq_cst);
            if (!pChosen || dwLastUse < dwOldestUse) {
                pChosen = pSlot;
                dwExpected = dwOwner;
                dwOldestUse = dwLastUse;
            }
        }
        AtomicStore(&pChosen->dwLastUse, dwUse, std::memory_order_seq_cst);
        if ((DWORD)InterlockedCompareExchange((LONG volatile *)&pChosen->dwThreadId, (LONG)dwThreadId,
                                              (LONG)dwExpected) == dwExpected) {
            TraceInitSlot(pChosen, dwUse);
            return pChosen;
        }
    }
}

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
    return TraceClaimSlot(dwThreadId, dwUse);
}

static TraceThreadState *TraceCurrentState(void)
{
    TraceThreadState *pState = &t_TraceState;
#if defined(__GNUC__)
    /* Taken once a line: in a shared library each address of a thread-local variable is
     * a call into the loader, which the compiler would otherwise repeat after every call
     * rather than keep the pointer. */
    __asm__("" : "+r"(pState));
#endif
    if (pState->dwThreadId == 0)
        pState->dwThreadId = GetCurrentThreadId();
    return pState;
}

/* The thread's slot when it still holds it. */
static TraceThreadSlot *TraceOwnSlot(const TraceThreadState *pState)
{
    TraceThreadSlot *pSlot = pState->pSlot;
    if (pSlot && SLOT_LOAD(pSlot->dwThreadId) == pState->dwThreadId)
        return pSlot;
    return NULL;
}

/* A use of the thread's own slot for the least-recently-used choice, stamped with the
 * use counter as it stands. The counter moves on with every lookup that searches the
 * table (and every claim); a use stamps it without a locked instruction, which on this
 * path (every line) would wait for the previous line's stores into the ring. */
static void TraceStampUse(TraceThreadSlot *pSlot)
{
    DWORD dwNow = (DWORD)AtomicLoad(&g_lTraceUseCounter, std::memory_order_relaxed);
    if (SLOT_LOAD(pSlot->dwLastUse) != dwNow)
        SLOT_STORE(pSlot->dwLastUse, dwNow);
}

BOOL TraceSetFunction(LPCSTR pszFunction)
{
    TraceThreadState *pState = TraceCurrentState();
    TraceThreadSlot *pSlot = TraceOwnSlot(pState);
    if (pSlot) {
        TraceStampUse(pSlot);
    } else {
        pSlot = TraceGetThreadSlot(pState->dwThreadId, TRUE);
        pState->pSlot = pSlot;
    }
    pState->pszFunction = pszFunction;
    /* Stored only when it changes: slots of other threads share the cache line. */
    if (SLOT_LOAD(pSlot->pszFunction) != pszFunction)
        SLOT_STORE(pSlot->pszFunction, pszFunction);
    return TRUE;
}

/* The slot for a line, looked up as a use; a thread that lost its slot to another
 * since its last TraceSetFunction lost its function name with it. */
static void TraceLineSlot(TraceThreadState *pState)
{
    TraceThreadSlot *pSlot = TraceOwnSlot(pState);
    if (pSlot) {
        TraceStampUse(pSlot);
        return;
    }
    if (pState->pSlot)
        pState->pszFunction = NULL;
    pSlot = TraceGetThreadSlot(pState->dwThreadId, TRUE);
    pState->pSlot = pSlot;
    SLOT_STORE(pSlot->pszFunction, pState->pszFunction);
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

/* The viewer steps of a line. The nesting stops the lines the viewer client traces
 * itself from coming back here; it is the thread's own, kept in its thread state only
 * (its slot shares cache lines with other threads' slots). The line lies in an entry
 * buffer (see TraceWriteLine). */
static void TraceViewerSteps(TraceThreadState *pState, DWORD dwLevel, BYTE *pbEntry, size_t cchLine)
{
    if (pState->dwNesting != 0)
        return;
    pState->dwNesting = 1u;
    /* The viewer client traces its own lines and names its own functions: give the
     * caller its function name back afterwards. */
    LPCSTR pszCallerFunction = pState->pszFunction;
    TraceReadRoutingOnce();
    EsInitializeClient();
    if (EsIsPresent()) {
        DWORD dwRouting = AtomicLoad(&g_dwDebugRouting, std::memory_order_relaxed);
        DWORD dwStart = TraceRouteBit(dwLevel, TRACE_ROUTE_START_VIEWER_ERROR, TRACE_ROUTE_START_VIEWER_WARNING, 0);
        if (dwRouting & dwStart)
            EsInitializeServer();
        if (dwRouting & TraceRouteBit(dwLevel, TRACE_ROUTE_VIEWER_ERROR, TRACE_ROUTE_VIEWER_WARNING,
                                      TRACE_ROUTE_VIEWER_OTHER))
            EsWriteEntry(dwLevel, pbEntry, cchLine);
    }
    if (pState->pszFunction != pszCallerFunction) {
        pState->pszFunction = pszCallerFunction;
        TraceThreadSlot *pSlot = TraceOwnSlot(pState);
        if (pSlot)
            SLOT_STORE(pSlot->pszFunction, pszCallerFunction);
    }
    pState->dwNesting = 0u;
}

/* Appends cchText characters, cut to the room left before the buffer's last byte. */
static void TraceAppend(CHAR *pszLine, int *piLength, int cchBuffer, LPCSTR pszText, size_t cchText)
{
    size_t cchRoom = (size_t)(cchBuffer - 1 - *piLength);
    if (cchText > cchRoom)
        cchText = cchRoom;
    TraceCopyShort(pszLine + *piLength, pszText, cchText);
    *piLength += (int)cchText;
}

/* The length of pszFunction when the format does not start with it (then the line
 * names the function), else -1. */
static LONG_PTR TraceFunctionToName(LPCSTR pszFunction, LPCSTR pszFormat)
{
    size_t cchFunction = strlen(pszFunction);
    return strncmp(pszFormat, pszFunction, cchFunction) == 0 ? -1 : (LONG_PTR)cchFunction;
}

/* "MODULE <tid> " of this thread, made once per module name. */
static void TraceThreadHead(TraceThreadState *pState)
{
    LPCSTR pszModule = g_pszTraceModuleName;
    if (pState->pszHeadModule == pszModule && pState->cchHead > 0)
        return;
    int cch = snprintf(pState->szHead, sizeof(pState->szHead), "%s <%04d> ", pszModule, (int)pState->dwThreadId);
    if (cch < 0)
        cch = 0;
    if (cch >= (int)sizeof(pState->szHead))
        cch = (int)sizeof(pState->szHead) - 1;
    pState->cchHead = cch;
    pState->pszHeadModule = pszModule;
}

BOOL TraceWriteLine(DWORD dwLevel, LPCSTR pszFormat, va_list args)
{
    /* The line is made where the viewer's entry wants its text: behind room for the
     * entry's head and with a byte spare for its check byte, so that the copy into the
     * ring is the line's only copy. */
    BYTE abEntry[ES_ENTRY_TEXT + TRACE_LINE_BUFFER_SIZE + 1];
    CHAR *szLine = (CHAR *)&abEntry[ES_ENTRY_TEXT];
    const int cchLineBuffer = TRACE_LINE_BUFFER_SIZE;
    int iLength = 0;

    if ((dwLevel & AtomicLoad(&g_dwDebugLevel, std::memory_order_relaxed)) == 0)
        return TRUE;
    if (!pszFormat)
        return TRUE;

    TraceThreadState *pState = TraceCurrentState();
    TraceLineSlot(pState);
    LPCSTR pszFunction = pState->pszFunction;

    /* The head by hand, the body by one formatting pass behind it. */
    TraceThreadHead(pState);
    TraceCopyShort(szLine, pState->szHead, (size_t)pState->cchHead);
    iLength = pState->cchHead;
    if (dwLevel & TRACE_LEVEL_ERROR)
        TraceAppend(szLine, &iLength, cchLineBuffer - 1, "<error> ", sizeof("<error> ") - 1);
    else if (dwLevel & TRACE_LEVEL_WARNING)
        TraceAppend(szLine, &iLength, cchLineBuffer - 1, "<warning> ", sizeof("<warning> ") - 1);
    LONG_PTR cchFunction = pszFunction ? TraceFunctionToName(pszFunction, pszFormat) : -1;
    if (cchFunction >= 0) {
        TraceAppend(szLine, &iLength, cchLineBuffer - 1, pszFunction, (size_t)cchFunction);
        TraceAppend(szLine, &iLength, cchLineBuffer - 1, " - ", 3);
    }

    /* Keep one byte spare so a truncated line still gets its line feed. */
    int iRoom = cchLineBuffer - 1 - iLength;
    int iBody = iRoom > 1 ? TraceFormatV(szLine + iLength, (size_t)iRoom, pszFormat, args) : 0;
    if (iBody < 0) {
        iBody = 0;
    } else if (iBody > iRoom - 1) {
        iBody = iRoom - 1;
    }
    iLength += iBody;
    if (iLength == 0 || szLine[iLength - 1] != '\n')
        szLine[iLength++] = '\n';
    szLine[iLength] = '\0';

    if (AtomicLoad(&g_dwDebugRouting, std::memory_order_relaxed) &
        TraceRouteBit(dwLevel, TRACE_ROUTE_DEBUGGER_ERROR, TRACE_ROUTE_DEBUGGER_WARNING, TRACE_ROUTE_DEBUGGER_OTHER))
        OutputDebugStringA(szLine);

    TraceViewerSteps(pState, dwLevel, abEntry, (size_t)iLength);

    if (AtomicLoad(&g_dwDebugFlags, std::memory_order_relaxed) & TRACE_FLAG_LOG_FILE)
        TraceWriteLogFile(szLine);
    return TRUE;
}

BOOL TracePrintV(DWORD dwLevel, LPCSTR pszFormat, va_list args) { return TraceWriteLine(dwLevel, pszFormat, args); }

BOOL(TracePrint)(DWORD dwLevel, LPCSTR pszFormat, ...)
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
