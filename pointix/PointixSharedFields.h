/*
 * Fields that other threads read or write at any time without a lock of theirs:
 * - the device record's and the module part's fields that the device manager copies
 *   for its clients (model, number, unique id, display mark, bActive, the settings,
 *   battery and resolution fields; the contract is in host/README.md);
 * - the per-event notification record and the button state, changed by registration
 *   and read by dispatch; the device's status event; the message slots, read without
 *   their mutex.
 * Each access is a whole 32- or 64-bit value (relaxed order: no order with other
 * fields is implied, which is all their readers rely on).
 */
#ifndef TESKPX_POINTIX_POINTIXSHAREDFIELDS_H
#define TESKPX_POINTIX_POINTIXSHAREDFIELDS_H

#include <windows.h>

#include <AtomicAccess.h>

template <typename T>
inline T PxRead(const volatile T *pField)
{
    return AtomicLoad(pField, std::memory_order_relaxed);
}

template <typename T>
inline void PxWrite(volatile T *pField, std::type_identity_t<T> value)
{
    AtomicStore(pField, value, std::memory_order_relaxed);
}

/* Read-modify-write of a flags word. */
inline void PxSetBits(volatile ULONG *pField, ULONG ulBits)
{
    InterlockedOr((LONG volatile *)pField, (LONG)ulBits);
}

inline void PxClearBits(volatile ULONG *pField, ULONG ulBits)
{
    InterlockedAnd((LONG volatile *)pField, ~(LONG)ulBits);
}

#endif /* TESKPX_POINTIX_POINTIXSHAREDFIELDS_H */
