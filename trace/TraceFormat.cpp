/*
 * The body of a trace line: the conversions trace formats use (%d %i %u %x %X %c %s
 * and %%, with the '0' and '-' flags, a field width and the l and ll sizes) written
 * directly, the same bytes the C library's vsnprintf writes; a format with anything
 * else (a precision, '*', %p, floating point, other flags or sizes) goes to vsnprintf
 * whole. Every line of the module passes here, so the common case skips the C
 * library's stream machinery.
 */
#include <windows.h>

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "TraceDigits.h"
#include "TraceInternal.h"

/* One conversion as read from the format. */
typedef struct TraceConversion {
    BOOL bLeft;     /* '-': pad on the right */
    BOOL bZero;     /* '0': pad numbers with zeros */
    int iWidth;     /* minimum field width, 0 for none */
    int iSize;      /* 0 int, 1 long, 2 long long */
    CHAR chType;    /* d i u x X c s % */
} TraceConversion;

/* The output is a cursor and the end of the room (the terminator's place), kept in
 * locals and handed along by value: every helper returns the cursor moved on. (Kept in
 * a structure in memory, they would be reloaded after every byte stored, since a byte
 * store may alias anything.) */

static CHAR *TracePut(CHAR *pch, CHAR *pchEnd, const CHAR *pchText, size_t cch)
{
    size_t cchFree = (size_t)(pchEnd - pch);
    if (cch > cchFree)
        cch = cchFree;
    TraceCopyShort(pch, pchText, cch);
    return pch + cch;
}

static CHAR *TracePad(CHAR *pch, CHAR *pchEnd, CHAR ch, int iCount)
{
    size_t cchFree = (size_t)(pchEnd - pch);
    size_t cch = iCount > 0 ? (size_t)iCount : 0;
    if (cch > cchFree)
        cch = cchFree;
    memset(pch, ch, cch);
    return pch + cch;
}

/* Whether ch ends a conversion this formatter writes itself. */
static BOOL TraceIsOurType(CHAR ch)
{
    return ch == 'd' || ch == 'u' || ch == 'x' || ch == 's' || ch == 'X' || ch == 'i' || ch == 'c' || ch == '%';
}

/* Reads the conversion at pszSpec (just after '%'); the position after it, or NULL
   when it is one this formatter leaves to vsnprintf. */
static LPCSTR TraceReadConversion(LPCSTR pszSpec, TraceConversion *pConv)
{
    memset(pConv, 0, sizeof(*pConv));
    if (TraceIsOurType(*pszSpec)) {
        /* No flags, width or size: the usual case. */
        pConv->chType = *pszSpec;
        return pszSpec + 1;
    }
    for (;; pszSpec++) {
        if (*pszSpec == '-')
            pConv->bLeft = TRUE;
        else if (*pszSpec == '0')
            pConv->bZero = TRUE;
        else
            break;
    }
    while (*pszSpec >= '0' && *pszSpec <= '9') {
        pConv->iWidth = pConv->iWidth * 10 + (*pszSpec - '0');
        if (pConv->iWidth > TRACE_LINE_BUFFER_SIZE)
            return NULL;
        pszSpec++;
    }
    if (*pszSpec == 'l') {
        pConv->iSize = 1;
        if (*++pszSpec == 'l') {
            pConv->iSize = 2;
            pszSpec++;
        }
    }
    if (!TraceIsOurType(*pszSpec))
        return NULL;
    if (*pszSpec == 'c' || *pszSpec == 's' || *pszSpec == '%') {
        /* No sizes (wide forms) and no zero padding: glibc's rules there are its own. */
        if (pConv->iSize != 0 || pConv->bZero)
            return NULL;
        if (*pszSpec == '%' && (pConv->bLeft || pConv->iWidth != 0))
            return NULL;
    }
    pConv->chType = *pszSpec;
    return pszSpec + 1;
}

static void TraceHexDigits(ULONGLONG ullValue, BOOL bUpper, CHAR *pchEnd)
{
    const char *pszSet = bUpper ? "0123456789ABCDEF" : "0123456789abcdef";
    do {
        *--pchEnd = pszSet[ullValue & 0xFu];
        ullValue >>= 4;
    } while (ullValue != 0);
}

/* The digits of ullValue for a conversion, ending at pchEnd. */
static void TraceNumberDigits(ULONGLONG ullValue, CHAR chType, CHAR *pchEnd)
{
    if (chType == 'x' || chType == 'X')
        TraceHexDigits(ullValue, chType == 'X', pchEnd);
    else
        TraceDecimalDigits(ullValue, pchEnd);
}

/* The number of digits TraceNumberDigits writes for ullValue (1 for 0); for hex from
 * the bit width. */
static int TraceDigitCount(ULONGLONG ullValue, BOOL bHex)
{
    if (bHex)
        return (64 - __builtin_clzll(ullValue | 1u) + 3) / 4;
    return TraceDecimalDigitCount(ullValue);
}

static CHAR *TracePutNumber(CHAR *pch, CHAR *pchEnd, const TraceConversion *pConv, va_list *pArgs)
{
    ULONGLONG ullValue;
    BOOL bNegative = FALSE;
    if (pConv->chType == 'd' || pConv->chType == 'i') {
        LONGLONG llValue = pConv->iSize == 2 ? va_arg(*pArgs, long long)
                           : pConv->iSize == 1 ? (LONGLONG)va_arg(*pArgs, long)
                                               : (LONGLONG)va_arg(*pArgs, int);
        bNegative = llValue < 0;
        /* The magnitude without overflow for the most negative value. */
        ullValue = bNegative ? (ULONGLONG)0 - (ULONGLONG)llValue : (ULONGLONG)llValue;
    } else {
        ullValue = pConv->iSize == 2 ? (ULONGLONG)va_arg(*pArgs, unsigned long long)
                   : pConv->iSize == 1 ? (ULONGLONG)va_arg(*pArgs, unsigned long)
                                       : (ULONGLONG)va_arg(*pArgs, unsigned int);
    }
    BOOL bHex = pConv->chType == 'x' || pConv->chType == 'X';
    int cchDigits = TraceDigitCount(ullValue, bHex);
    int cchNumber = cchDigits + (bNegative ? 1 : 0);
    int iPad = pConv->iWidth > cchNumber ? pConv->iWidth - cchNumber : 0;

    if (!pConv->bLeft && !pConv->bZero)
        pch = TracePad(pch, pchEnd, ' ', iPad);
    if (bNegative)
        pch = TracePut(pch, pchEnd, "-", 1);
    if (!pConv->bLeft && pConv->bZero)
        pch = TracePad(pch, pchEnd, '0', iPad);
    if (pchEnd - pch >= (ptrdiff_t)cchDigits) {
        /* The digits straight into the line, backwards from their end. */
        TraceNumberDigits(ullValue, pConv->chType, pch + cchDigits);
        pch += cchDigits;
    } else {
        /* Cut short: the leading digits that fit, byte by byte (a wider load of digits
         * just stored in pairs would wait for the stores to drain). */
        CHAR szDigits[24];
        CHAR *pchDigitsEnd = szDigits + sizeof(szDigits);
        TraceNumberDigits(ullValue, pConv->chType, pchDigitsEnd);
        for (const CHAR *pchDigit = pchDigitsEnd - cchDigits; pchDigit < pchDigitsEnd && pch < pchEnd; pchDigit++) {
#if defined(__GNUC__)
            __asm__("" : "+r"(pchDigit));
#endif
            *pch++ = *pchDigit;
        }
    }
    if (pConv->bLeft)
        pch = TracePad(pch, pchEnd, ' ', iPad);
    return pch;
}

static CHAR *TracePutText(CHAR *pch, CHAR *pchEnd, const TraceConversion *pConv, const CHAR *pchText, size_t cch)
{
    int iPad = pConv->iWidth > (int)cch ? pConv->iWidth - (int)cch : 0;
    if (!pConv->bLeft)
        pch = TracePad(pch, pchEnd, ' ', iPad);
    pch = TracePut(pch, pchEnd, pchText, cch);
    if (pConv->bLeft)
        pch = TracePad(pch, pchEnd, ' ', iPad);
    return pch;
}

/* TRUE when every conversion of pszFormat is one of ours. */
static BOOL TraceFormatIsOurs(LPCSTR pszFormat)
{
    TraceConversion Conv;
    for (LPCSTR p = strchr(pszFormat, '%'); p != NULL; p = strchr(p, '%')) {
        p = TraceReadConversion(p + 1, &Conv);
        if (p == NULL)
            return FALSE;
    }
    return TRUE;
}

/* The whole line by the C library, its length cut to what was written. */
static int TraceFormatByLibrary(CHAR *pszBuffer, size_t cchBuffer, LPCSTR pszFormat, va_list args)
{
    int cch = vsnprintf(pszBuffer, cchBuffer, pszFormat, args);
    if (cch < 0)
        return cch;
    return cch < (int)cchBuffer ? cch : (int)cchBuffer - 1;
}

int TraceFormatV(CHAR *pszBuffer, size_t cchBuffer, LPCSTR pszFormat, va_list args)
{
    if (cchBuffer == 0)
        return 0;
    /* One pass over the format with a copy of the arguments; a conversion that is not
       ours starts over with vsnprintf and the arguments untouched. The bytes before the
       end of the buffer are the same either way, so a format cut short is not read on. */
    CHAR *pch = pszBuffer;
    CHAR *const pchEnd = pszBuffer + cchBuffer - 1;
    va_list ap;
    va_copy(ap, args);
    LPCSTR p = pszFormat;
    LPCSTR pszEnd = pszFormat + strlen(pszFormat);
    while (p < pszEnd && pch < pchEnd) {
        if (*p != '%') {
            /* The plain run up to the next conversion: eight bytes a step while none of
               them is a '%' (and they lie within the format and fit), then byte by byte. */
            while (pszEnd - p >= 8 && pchEnd - pch >= 8) {
                ULONGLONG ullWord;
                memcpy(&ullWord, p, 8);
                ULONGLONG ullPercent = ullWord ^ 0x2525252525252525ull;
                if (((ullPercent - 0x0101010101010101ull) & ~ullPercent & 0x8080808080808080ull) != 0)
                    break;
                memcpy(pch, &ullWord, 8);
                pch += 8;
                p += 8;
            }
            while (p < pszEnd && *p != '%' && pch < pchEnd)
                *pch++ = *p++;
            continue;
        }
        TraceConversion Conv;
        p = TraceReadConversion(p + 1, &Conv);
        if (p == NULL) {
            va_end(ap);
            return TraceFormatByLibrary(pszBuffer, cchBuffer, pszFormat, args);
        }
        switch (Conv.chType) {
        case '%':
            pch = TracePut(pch, pchEnd, "%", 1);
            break;
        case 'c': {
            CHAR ch = (CHAR)va_arg(ap, int);
            pch = TracePutText(pch, pchEnd, &Conv, &ch, 1);
            break;
        }
        case 's': {
            LPCSTR psz = va_arg(ap, LPCSTR);
            if (psz == NULL)
                psz = "(null)";
            pch = TracePutText(pch, pchEnd, &Conv, psz, strlen(psz));
            break;
        }
        default:
            pch = TracePutNumber(pch, pchEnd, &Conv, &ap);
            break;
        }
    }
    va_end(ap);
    /* Cut short: the rest must still be a format of ours (vsnprintf refuses a bad one
       whole, however little of it fits). */
    if (p < pszEnd && !TraceFormatIsOurs(p))
        return TraceFormatByLibrary(pszBuffer, cchBuffer, pszFormat, args);
    *pch = '\0';
    return (int)(pch - pszBuffer);
}
