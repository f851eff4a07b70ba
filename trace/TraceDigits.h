/*
 * Decimal digits of an unsigned number, as the trace layer writes them and the viewer
 * prints them: the count of digits from the bit width, and the digits written backwards
 * two at a time (no call to copy them, and no wide load of digits just stored in pairs).
 */
#ifndef TESKPX_TRACE_TRACEDIGITS_H
#define TESKPX_TRACE_TRACEDIGITS_H

#include <windows.h>

#include <string.h>

/* The number of decimal digits of ullValue (1 for 0): log10 from the bit width
 * (1233/4096 is just above log10 2), then one comparison with the power of ten it may
 * reach. */
static inline int TraceDecimalDigitCount(ULONGLONG ullValue)
{
    static const ULONGLONG s_aullPowers[] = {1ull, 10ull, 100ull, 1000ull, 10000ull, 100000ull, 1000000ull,
                                             10000000ull, 100000000ull, 1000000000ull, 10000000000ull,
                                             100000000000ull, 1000000000000ull, 10000000000000ull,
                                             100000000000000ull, 1000000000000000ull, 10000000000000000ull,
                                             100000000000000000ull, 1000000000000000000ull,
                                             10000000000000000000ull};
    ULONGLONG ullOdd = ullValue | 1u; /* the same count of digits; keeps 0 at one */
    int iEstimate = ((64 - __builtin_clzll(ullOdd)) * 1233) >> 12;
    return iEstimate + (ullOdd >= s_aullPowers[iEstimate] ? 1 : 0);
}

/* The digits of ullValue, written backwards so that they end at pchEnd. */
static inline void TraceDecimalDigits(ULONGLONG ullValue, CHAR *pchEnd)
{
    static const char s_szPairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                                    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                                    "8081828384858687888990919293949596979899";
    CHAR *pch = pchEnd;
    while (ullValue >= 100u) {
        pch -= 2;
        memcpy(pch, &s_szPairs[2u * (ullValue % 100u)], 2);
        ullValue /= 100u;
    }
    if (ullValue >= 10u) {
        pch -= 2;
        memcpy(pch, &s_szPairs[2u * ullValue], 2);
    } else {
        *--pch = (CHAR)('0' + (int)ullValue);
    }
}

#endif
