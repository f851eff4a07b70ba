/*
 * Private helpers of the synchronisation and container sources: the two-step trace
 * call of every line (function name, then the line), the assertion line, and
 * atomic reads of shared counters and flags.
 */
#ifndef TESKPX_COMMON_SYNCHINTERNAL_H
#define TESKPX_COMMON_SYNCHINTERNAL_H

#include <windows.h>

#include "Trace.h"

/* The trace settings may be derived by another thread's first line at any time. */
template <typename T>
inline T SynchTraceSetting(const T* pSetting) {
    return __atomic_load_n(pSetting, __ATOMIC_RELAXED);
}

/* A line at a given level, with the calling function as its name. A level that is
   switched off is tested first, so that the hot paths (remove locks, list walks)
   do not pay for the thread-slot lookup of a line that is never produced. */
#define SYNCH_PRINT(level, ...)                                                                  \
    ((void)((SynchTraceSetting(&g_dwDebugLevel) & (level)) != 0 && TraceSetFunction(__func__) && \
            TracePrint((level), __VA_ARGS__)))
#define SYNCH_ERROR(...) ((void)(TraceSetFunction(__func__) && TraceError(__VA_ARGS__)))
#define SYNCH_WARNING(...) \
    ((void)(SynchTraceSetting(&g_bDebugWarnings) && TraceSetFunction(__func__) && TraceWarning(__VA_ARGS__)))
#define SYNCH_INFO(...) \
    ((void)(SynchTraceSetting(&g_bDebugInfo) && TraceSetFunction(__func__) && TraceInfo(__VA_ARGS__)))

/* A failed check is traced as an error and execution goes on. */
#define SYNCH_ASSERT_TEXT(expr, text)                                                              \
    do {                                                                                           \
        if (!(expr)) {                                                                             \
            TraceSetFunction(__func__);                                                            \
            TraceError("%s - %s line %d: assert %s\n", __func__, __FILE__, (int)__LINE__, (text)); \
        }                                                                                          \
    } while (0)
#define SYNCH_ASSERT(expr) SYNCH_ASSERT_TEXT(expr, #expr)

/* Atomic reads and writes of values that other threads change with interlocked
   operations; sequentially consistent, as the interlocked operations are, so that a
   count raised before a flag is read is seen by whoever raised the flag first. */
inline LONG SynchReadLong(LONG volatile* plValue) {
    return __atomic_load_n(plValue, __ATOMIC_SEQ_CST);
}
inline PVOID SynchReadPointer(PVOID volatile* ppValue) {
    return __atomic_load_n(ppValue, __ATOMIC_SEQ_CST);
}
inline void SynchWriteLong(LONG volatile* plValue, LONG lValue) {
    __atomic_store_n(plValue, lValue, __ATOMIC_SEQ_CST);
}
inline void SynchWritePointer(PVOID volatile* ppValue, PVOID pValue) {
    __atomic_store_n(ppValue, pValue, __ATOMIC_SEQ_CST);
}

#endif /* TESKPX_COMMON_SYNCHINTERNAL_H */
