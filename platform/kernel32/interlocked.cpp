// The Interlocked family: sequentially consistent read-modify-write operations that act
// as full barriers, on 32-bit, 64-bit and pointer-sized values. Each returns what the
// documented call returns (the new value for Increment/Decrement, the old one otherwise).
#include <windows.h>

namespace {
// Wraps the compiler's atomic builtins as exported calls that keep no state of their own.
// Exchanges and compare-exchanges of all three widths go through two shared templates, while
// arithmetic and bitwise calls use the builtins directly.
template <typename T>
T Exchange(T volatile* target, T value) {
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
template <typename T>
T CompareExchange(T volatile* destination, T exchange, T comparand) {
    // On a mismatch the builtin writes the value it found into the local comparand; on a match the
    // two are already equal. With 5 stored, comparand 5 and exchange 9, 9 is stored and 5
    // returned; with 7 stored, nothing changes and 7 is returned. The false asks for the strong
    // form: a spurious failure would return the comparand and look like success.
    __atomic_compare_exchange_n(destination, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;  // the value seen, whether the exchange happened or not
}
}  // namespace

extern "C" {

// Wraps on overflow without undefined behaviour, as atomic builtins do.
LONG WINAPI InterlockedIncrement(LONG volatile* Addend) { return __atomic_add_fetch(Addend, 1, __ATOMIC_SEQ_CST); }
LONG WINAPI InterlockedDecrement(LONG volatile* Addend) { return __atomic_sub_fetch(Addend, 1, __ATOMIC_SEQ_CST); }
LONG WINAPI InterlockedExchange(LONG volatile* Target, LONG Value) { return Exchange(Target, Value); }
// Adding 5 to 10 stores 15 and returns 10; a negative Value subtracts.
LONG WINAPI InterlockedExchangeAdd(LONG volatile* Addend, LONG Value) {
    return __atomic_fetch_add(Addend, Value, __ATOMIC_SEQ_CST);
}
LONG WINAPI InterlockedCompareExchange(LONG volatile* Destination, LONG Exchange, LONG Comparand) {
    return CompareExchange(Destination, Exchange, Comparand);
}
// With 12 stored, a mask of 10 leaves 8 and returns 12.
LONG WINAPI InterlockedAnd(LONG volatile* Destination, LONG Value) {
    return __atomic_fetch_and(Destination, Value, __ATOMIC_SEQ_CST);
}
LONG WINAPI InterlockedOr(LONG volatile* Destination, LONG Value) {
    return __atomic_fetch_or(Destination, Value, __ATOMIC_SEQ_CST);
}

LONG64 WINAPI InterlockedIncrement64(LONG64 volatile* Addend) { return __atomic_add_fetch(Addend, 1, __ATOMIC_SEQ_CST); }
LONG64 WINAPI InterlockedDecrement64(LONG64 volatile* Addend) { return __atomic_sub_fetch(Addend, 1, __ATOMIC_SEQ_CST); }
LONG64 WINAPI InterlockedExchange64(LONG64 volatile* Target, LONG64 Value) { return Exchange(Target, Value); }
LONG64 WINAPI InterlockedExchangeAdd64(LONG64 volatile* Addend, LONG64 Value) {
    return __atomic_fetch_add(Addend, Value, __ATOMIC_SEQ_CST);
}
LONG64 WINAPI InterlockedCompareExchange64(LONG64 volatile* Destination, LONG64 Exchange, LONG64 Comparand) {
    return CompareExchange(Destination, Exchange, Comparand);
}

PVOID WINAPI InterlockedExchangePointer(PVOID volatile* Target, PVOID Value) { return Exchange(Target, Value); }
// Compares and swaps the pointer itself, not what it points to.
PVOID WINAPI InterlockedCompareExchangePointer(PVOID volatile* Destination, PVOID Exchange, PVOID Comparand) {
    return CompareExchange(Destination, Exchange, Comparand);
}

}  // extern "C"
