/*
 * Trace layer: levelled trace lines routed to the debugger's output, the debug
 * viewer's shared ring and the log file. Every operation returns TRUE and never
 * fails its caller. One set of settings per loaded module (module globals).
 *
 * Call-site convention: TraceSetFunction with the calling function's name, then
 * the line call; warnings only while g_bDebugWarnings, info lines only while
 * g_bDebugInfo. The TRACE_* macros below follow it.
 */
#ifndef TESKPX_TRACE_H
#define TESKPX_TRACE_H

#include <windows.h>

#include <TeskpxLinkage.h>

#include "AtomicAccess.h"

TESKPX_BEGIN_C

/* Levels used by the module; a line is produced when its level and
 * g_dwDebugLevel have a bit in common. */
#define TRACE_LEVEL_MODULE 0x00000001u      /* driver channel, lifecycle, scan, events, dispatch */
#define TRACE_LEVEL_NOTIFY_THREAD 0x00000002u /* notification thread stop and odd wait results */
#define TRACE_LEVEL_REMOVAL 0x00000004u     /* RequestRemoval entry and exit */
#define TRACE_LEVEL_WINDOW 0x00000010u      /* window procedure, OS device utilities, work items */
#define TRACE_LEVEL_SETTINGS 0x00000020u    /* mouse settings flags */
#define TRACE_LEVEL_LIST 0x00000100u        /* position lists */
#define TRACE_LEVEL_FIFO 0x00000200u        /* bounded FIFO */
#define TRACE_LEVEL_SYNCH 0x00001000u       /* critical regions and remove locks */
#define TRACE_LEVEL_DISPLAY 0x00002000u     /* display-device lines */
#define TRACE_LEVEL_WARNING 0x04000000u
#define TRACE_LEVEL_ERROR 0x08000000u
#define TRACE_LEVEL_INFO 0x20000000u

/* Defaults of the settings. */
#define TRACE_DEFAULT_DEBUG_LEVEL 0xFFFDECFFu
#define TRACE_DEFAULT_DEBUG_FLAGS 0x00000001u
#define TRACE_DEFAULT_ROUTING 0x00000710u
#define TRACE_DEFAULT_LOG_FILE "trace.txt"
#define TRACE_DEFAULT_MODULE_NAME "MODULE"

/* g_dwDebugFlags bits. */
#define TRACE_FLAG_LOG_FILE 0x00000002u   /* lines are written to the log file */
#define TRACE_FLAG_APPEND 0x00000004u     /* the log file is always appended to */
#define TRACE_FLAG_SAVE_OLD 0x00000008u   /* the old log file is kept under a time-stamped name */

/* g_dwDebugRouting bits. */
#define TRACE_ROUTE_DEBUGGER_ERROR 0x001u
#define TRACE_ROUTE_DEBUGGER_WARNING 0x002u
#define TRACE_ROUTE_DEBUGGER_OTHER 0x004u
#define TRACE_ROUTE_START_VIEWER_ERROR 0x010u
#define TRACE_ROUTE_START_VIEWER_WARNING 0x020u
#define TRACE_ROUTE_VIEWER_ERROR 0x100u
#define TRACE_ROUTE_VIEWER_WARNING 0x200u
#define TRACE_ROUTE_VIEWER_OTHER 0x400u
#define TRACE_ROUTE_ANY_WARNING 0x222u
#define TRACE_ROUTE_ANY_OTHER 0x444u

/* Where the settings live. */
#define TRACE_SETTINGS_KEY "SOFTWARE\\Vantrel\\TESK"
#define TRACE_ROUTING_KEY "SOFTWARE\\Vantrel"
#define TRACE_ROUTING_VALUE "EsTesk"
#define TRACE_LOG_MUTEX_NAME "TESK_LogFileMutex"
/* The one note a module gives on the debugger's output when its log file cannot be
 * opened or written (its lines are then dropped); tools look for this text. */
#define TRACE_LOG_FAILURE_NOTE "trace log file cannot be used"

#define TRACE_LINE_BUFFER_SIZE 512
#define TRACE_LOG_BUFFER_SIZE 1024
#define TRACE_LOG_PATH_SIZE 260
#define TRACE_THREAD_SLOTS 10
#define TRACE_LOG_MUTEX_WAIT_MS 1000

/* One per-thread slot: the function that is tracing in that thread. */
typedef struct TraceThreadSlot {
    DWORD dwThreadId;        /* 0 in a slot never used */
    LPCSTR pszFunction;      /* current function name, NULL when none */
    DWORD dwNesting;         /* 0: the nesting of viewer steps is kept by the thread itself */
    DWORD dwLastUse;         /* use counter when last looked up */
} TraceThreadSlot;
static_assert(sizeof(TraceThreadSlot) == 24, "TraceThreadSlot layout");
static_assert(offsetof(TraceThreadSlot, pszFunction) == 8, "TraceThreadSlot layout");
static_assert(offsetof(TraceThreadSlot, dwNesting) == 16, "TraceThreadSlot layout");
static_assert(offsetof(TraceThreadSlot, dwLastUse) == 20, "TraceThreadSlot layout");

/* Settings (module globals). */
extern DWORD g_dwDebugLevel;
extern DWORD g_dwDebugFlags;
extern DWORD g_dwDebugRouting;
extern BOOL g_bDebugWarnings;
extern BOOL g_bDebugInfo;

#if defined(__GNUC__)
#define TRACE_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define TRACE_PRINTF_FORMAT(fmt, args)
#endif

/* Called once when the module is loaded: records the module name, sets the
 * defaults and reads "DebugLevel", "DebugFlags" and "DebugLogFile".
 * The module passes 0x20000000 as dwReserved; the value is not read. */
BOOL TraceInit(LPCSTR pszModuleName, DWORD dwReserved);
/* Called when the module is unloaded: closes the viewer's event handle. */
BOOL TraceExit(void);
/* Stores the calling thread's current function name (claiming a slot). */
BOOL TraceSetFunction(LPCSTR pszFunction);
BOOL TracePrint(DWORD dwLevel, LPCSTR pszFormat, ...) TRACE_PRINTF_FORMAT(2, 3);
BOOL TracePrintV(DWORD dwLevel, LPCSTR pszFormat, va_list args);
BOOL TraceError(LPCSTR pszFormat, ...) TRACE_PRINTF_FORMAT(1, 2);
BOOL TraceWarning(LPCSTR pszFormat, ...) TRACE_PRINTF_FORMAT(1, 2);
BOOL TraceInfo(LPCSTR pszFormat, ...) TRACE_PRINTF_FORMAT(1, 2);
/* Dumps a byte buffer as info lines, 20 bytes per line. */
BOOL TraceHexDump(LPCSTR pszLabel, const void *pData, DWORD dwSize);
/* Replaces the bits of dwMask in the routing mask by those of dwValue;
 * returns the previous mask. */
DWORD TraceSetRouting(DWORD dwValue, DWORD dwMask);
BOOL TraceDisableRouting(void);

/* The module name given to TraceInit ("MODULE" before). */
LPCSTR TraceGetModuleName(void);

/* Where the log-file header finds the device manager's debug level, once the
 * module has its main shared area; NULL means g_dwDebugLevel. */
void TraceSetSharedDebugLevel(const volatile DWORD *pdwDebugLevel);

/* The call-site tests of the convention; the flags change once, at the routing read,
 * possibly while other threads trace. */
#define TRACE_LOAD_FLAG(flag) AtomicLoad(&(flag), std::memory_order_relaxed)
#define TRACE_WARNINGS_ON() (TRACE_LOAD_FLAG(g_bDebugWarnings) != FALSE)
#define TRACE_INFO_ON() (TRACE_LOAD_FLAG(g_bDebugInfo) != FALSE)

/* A line's level is tested where it is called, before the call: a masked-off line of
 * the two-step form then costs its TraceSetFunction and one load, as a TRACE_LINE does,
 * and its arguments are not evaluated. TracePrint returns TRUE either way. dwLevel is
 * evaluated twice (call sites pass constants); (TracePrint)(...) calls the function. */
#define TracePrint(dwLevel, ...) \
    ((TRACE_LOAD_FLAG(g_dwDebugLevel) & (dwLevel)) ? TracePrint((dwLevel), __VA_ARGS__) : TRUE)

/* Convenience forms of the call-site convention. */
/* A level that is switched off is tested first, so that a line that is never produced
 * costs no thread-slot lookup on the hot paths. */
#define TRACE_LINE(pszFunction, dwLevel, ...)                                         \
    do {                                                                              \
        if ((TRACE_LOAD_FLAG(g_dwDebugLevel) & (dwLevel)) && TraceSetFunction(pszFunction)) \
            (TracePrint)((dwLevel), __VA_ARGS__); /* its level is tested already */   \
    } while (0)
#define TRACE_ERROR(pszFunction, ...)                         \
    do {                                                      \
        if (TraceSetFunction(pszFunction))                    \
            TraceError(__VA_ARGS__);                          \
    } while (0)
#define TRACE_WARNING(pszFunction, ...)                       \
    do {                                                      \
        if (TRACE_WARNINGS_ON() && TraceSetFunction(pszFunction)) \
            TraceWarning(__VA_ARGS__);                        \
    } while (0)
#define TRACE_INFO(pszFunction, ...)                          \
    do {                                                      \
        if (TRACE_INFO_ON() && TraceSetFunction(pszFunction))  \
            TraceInfo(__VA_ARGS__);                           \
    } while (0)

/* A failed check is traced as an error and execution goes on with the next
 * statement. TRACE_ASSERT_LINE is the one form of the line: function, source, line and
 * expression text as the caller wants them shown. TRACE_ASSERT names the function as
 * its messages spell it; ASSERT uses the compiler's function name. */
#define TRACE_ASSERT_LINE(pszFunction, pszSource, nLine, pszText, expr)                          \
    do {                                                                                         \
        if (!(expr)) {                                                                           \
            if (TraceSetFunction(pszFunction))                                                   \
                TraceError("%s - %s line %d: assert %s\n", (pszFunction), (pszSource), (int)(nLine), \
                           (pszText));                                                           \
        }                                                                                        \
    } while (0)
#define TRACE_ASSERT(pszFunction, expr) TRACE_ASSERT_LINE(pszFunction, __FILE__, __LINE__, #expr, expr)
#ifndef ASSERT
#define ASSERT(expr) TRACE_ASSERT(__func__, expr)
#endif

TESKPX_END_C

#endif /* TESKPX_TRACE_H */
