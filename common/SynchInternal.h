/*
 * Private helpers of the synchronisation and container sources: the two-step trace
 * call of every line (function name, then the line), the assertion line, and
 * atomic reads of shared counters and flags.
 */
#ifndef TESKPX_COMMON_SYNCHINTERNAL_H
#define TESKPX_COMMON_SYNCHINTERNAL_H

#include <windows.h>

#if __has_include("Trace.h")
#include "Trace.h"
#else
/* Until the trace layer lands: the same calls, doing nothing. */
static inline BOOL TraceSetFunction(LPCSTR) { return TRUE; }
static inline BOOL TracePrint(DWORD, LPCSTR, ...) { return TRUE; }
static inline BOOL TraceError(LPCSTR, ...) { return TRUE; }
static inline BOOL TraceWarning(LPCSTR, ...) { return TRUE; }
static inline BOOL TraceInfo(LPCSTR, ...) { return TRUE; }
static const BOOL g_bDebugWarnings = TRUE;
static const BOOL g_bDebugInfo = TRUE;
#endif

#define SYNCH_LEVEL_ERROR 0x08000000u

/* A line at a given level, with the calling function as its name. */
#define SYNCH_PRINT(level, ...) \
    ((void)(TraceSetFunction(__func__) && TracePrint((level), __VA_ARGS__)))
#define SYNCH_ERROR(...) ((void)(TraceSetFunction(__func__) && TraceError(__VA_ARGS__)))
#define SYNCH_WARNING(...) \
    ((void)(g_bDebugWarnings && TraceSetFunction(__func__) && TraceWarning(__VA_ARGS__)))
#define SYNCH_INFO(...) ((void)(g_bDebugInfo && TraceSetFunction(__func__) && TraceInfo(__VA_ARGS__)))

/* A failed check is traced as an error and execution goes on. */
#define SYNCH_ASSERT_TEXT(expr, text)                                                              \
    do {                                                                                           \
        if (!(expr)) {                                                                             \
            TraceSetFunction(__func__);                                                            \
            TraceError("%s - %s line %d: assert %s\n", __func__, __FILE__, (int)__LINE__, (text)); \
        }                                                                                          \
    } while (0)
#define SYNCH_ASSERT(expr) SYNCH_ASSERT_TEXT(expr, #expr)

/* Atomic reads of values that other threads change with interlocked operations. */
inline LONG SynchReadLong(LONG volatile *plValue)
{
    return __atomic_load_n(plValue, __ATOMIC_ACQUIRE);
}
inline PVOID SynchReadPointer(PVOID volatile *ppValue)
{
    return __atomic_load_n(ppValue, __ATOMIC_ACQUIRE);
}
inline void SynchWriteLong(LONG volatile *plValue, LONG lValue)
{
    __atomic_store_n(plValue, lValue, __ATOMIC_RELEASE);
}
inline void SynchWritePointer(PVOID volatile *ppValue, PVOID pValue)
{
    __atomic_store_n(ppValue, pValue, __ATOMIC_RELEASE);
}

#endif /* TESKPX_COMMON_SYNCHINTERNAL_H */
