/*
 * Atomic loads and stores of plain words that other threads (or processes, through
 * a shared mapping) change at any time. Read-modify-write operations use the
 * Interlocked functions; these two cover what those lack: a load or a store with
 * the ordering the caller names, and no locked instruction for it.
 *
 * The words keep their plain types (and their volatile or const qualifiers at the
 * callers), so records and globals stay as they are; std::atomic_ref gives the
 * access. Every access to such a word goes through here or an Interlocked function.
 */
#ifndef TESKPX_TRACE_ATOMICACCESS_H
#define TESKPX_TRACE_ATOMICACCESS_H

#include <atomic>
#include <type_traits>

template <typename T>
inline T AtomicLoad(const volatile T *pValue, std::memory_order order)
{
    return std::atomic_ref<T>(*const_cast<T *>(pValue)).load(order);
}

template <typename T>
inline void AtomicStore(volatile T *pValue, std::type_identity_t<T> value, std::memory_order order)
{
    std::atomic_ref<T>(*const_cast<T *>(pValue)).store(value, order);
}

#endif /* TESKPX_TRACE_ATOMICACCESS_H */
