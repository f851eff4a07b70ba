/*
 * Private helpers of the synchronisation and container sources: the two-step trace
 * call of every line (function name, then the line), the assertion line, and
 * atomic reads of shared counters and flags.
 */
#ifndef TESKPX_COMMON_SYNCHINTERNAL_H
#define TESKPX_COMMON_SYNCHINTERNAL_H

#include <windows.h>

#include "AtomicAccess.h"
#include "Trace.h"

/* The trace convention's lines, named after the calling function. */
#define SYNCH_PRINT(level, ...) TRACE_LINE(__func__, (level), __VA_ARGS__)
#define SYNCH_ERROR(...) TRACE_ERROR(__func__, __VA_ARGS__)
#define SYNCH_WARNING(...) TRACE_WARNING(__func__, __VA_ARGS__)
#define SYNCH_INFO(...) TRACE_INFO(__func__, __VA_ARGS__)

/* A failed check is traced as an error and execution goes on. */
#define SYNCH_ASSERT_TEXT(expr, text) TRACE_ASSERT_LINE(__func__, __FILE__, __LINE__, text, expr)
#define SYNCH_ASSERT(expr) SYNCH_ASSERT_TEXT(expr, #expr)

/* Atomic reads and writes of values that other threads change with interlocked
   operations; sequentially consistent, as the interlocked operations are, so that a
   count raised before a flag is read is seen by whoever raised the flag first. */
inline LONG SynchReadLong(LONG volatile* plValue) {
    return AtomicLoad(plValue, std::memory_order_seq_cst);
}
inline PVOID SynchReadPointer(PVOID volatile* ppValue) {
    return AtomicLoad(ppValue, std::memory_order_seq_cst);
}
inline void SynchWriteLong(LONG volatile* plValue, LONG lValue) {
    AtomicStore(plValue, lValue, std::memory_order_seq_cst);
}
inline void SynchWritePointer(PVOID volatile* ppValue, PVOID pValue) {
    AtomicStore(ppValue, pValue, std::memory_order_seq_cst);
}

#endif /* TESKPX_COMMON_SYNCHINTERNAL_H */
