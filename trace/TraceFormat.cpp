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

#include "TraceInternal.h"

/* One conversion as read from the format. */
typedef struct TraceConversion {
    BOOL bLeft;     /* '-': pad on the right */
    BOOL bZero;     /* '0': pad numbers with zeros */
    int iWidth;     /* minimum field width, 0 for none */
    int iSize;      /* 0 int, 1 long, 2 long long */
    CHAR chType;    /* d i u x X c s % */
} TraceConversion;

/* An output buffer that stops at its end (one byte kept for the terminator). */
typedef struct TraceOutput {
    CHAR *pch;
    size_t cchUsed;
    size_t cchRoom; /* bytes before the terminator's place */
} TraceOutput;

static void TracePut(TraceOutput *pOut, const CHAR *pch, size_t cch)
{
    size_t cchFree = pOut->cchRoom - pOut->cchUsed;
    if (cch > cchFree)
        cch = cchFree;
    TraceCopyShort(pOut->pch + pOut->cchUsed, pch, cch);
    pOut->cchUsed += cch;
}

static void TracePad(TraceOutput *pOut, CHAR ch, int iCount)
{
    while (iCount-- > 0 && pOut->cchUsed < pOut->cchRoom)
        pOut->pch[pOut->cchUsed++] = ch;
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

/* Digits of ullValue, written backwards so that they end at pchEnd. Two digits a
 * division. */
static void TraceDecimalDigits(ULONGLONG ullValue, CHAR *pchEnd)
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

/* The number of digits TraceNumberDigits writes for ullValue. */
static int TraceDigitCount(ULONGLONG ullValue, BOOL bHex)
{
    int cch = 1;
    if (bHex) {
        while (ullValue > 0xFu) {
            ullValue >>= 4;
            cch++;
        }
        return cch;
    }
    while (ullValue >= 100u) {
        ullValue /= 100u;
        cch += 2;
    }
    return ullValue >= 10u ? cch + 1 : cch;
}

static void TracePutNumber(TraceOutput *pOut, const TraceConversion *pConv, va_list *pArgs)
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
        TracePad(pOut, ' ', iPad);
    if (bNegative)
        TracePut(pOut, "-", 1);
    if (!pConv->bLeft && pConv->bZero)
        TracePad(pOut, '0', iPad);
    if (pOut->cchRoom - pOut->cchUsed >= (size_t)cchDigits) {
        /* The digits straight into the line, backwards from their end. */
        TraceNumberDigits(ullValue, pConv->chType, pOut->pch + pOut->cchUsed + cchDigits);
        pOut->cchUsed += (size_t)cchDigits;
    } else {
        /* Cut short: the leading digits that fit, byte by byte (a wider load of digits
         * just stored in pairs would wait for the stores to drain). */
        CHAR szDigits[24];
        CHAR *pchEnd = szDigits + sizeof(szDigits);
        TraceNumberDigits(ullValue, pConv->chType, pchEnd);
        for (const CHAR *pchDigit = pchEnd - cchDigits; pchDigit < pchEnd && pOut->cchUsed < pOut->cchRoom;
             pchDigit++) {
#if defined(__GNUC__)
            __asm__("" : "+r"(pchDigit));
#endif
            pOut->pch[pOut->cchUsed++] = *pchDigit;
        }
    }
    if (pConv->bLeft)
        TracePad(pOut, ' ', iPad);
}

static void TracePutText(TraceOutput *pOut, const TraceConversion *pConv, const CHAR *pch, size_t cch)
{
    int iPad = pConv->iWidth > (int)cch ? pConv->iWidth - (int)cch : 0;
    if (!pConv->bLeft)
        TracePad(pOut, ' ', iPad);
    TracePut(pOut, pch, cch);
    if (pConv->bLeft)
        TracePad(pOut, ' ', iPad);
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
    TraceOutput Out = {pszBuffer, 0, cchBuffer - 1};
    va_list ap;
    va_copy(ap, args);
    LPCSTR p = pszFormat;
    LPCSTR pszEnd = pszFormat + strlen(pszFormat);
    while (p < pszEnd && Out.cchUsed < Out.cchRoom) {
        if (*p != '%') {
            /* The plain run up to the next conversion: eight bytes a step while none of
               them is a '%' (and they lie within the format and fit), then byte by byte. */
            while (pszEnd - p >= 8 && Out.cchRoom - Out.cchUsed >= 8) {
                ULONGLONG ullWord;
                memcpy(&ullWord, p, 8);
                ULONGLONG ullPercent = ullWord ^ 0x2525252525252525ull;
                if (((ullPercent - 0x0101010101010101ull) & ~ullPercent & 0x8080808080808080ull) != 0)
                    break;
                memcpy(Out.pch + Out.cchUsed, &ullWord, 8);
                Out.cchUsed += 8;
                p += 8;
            }
            while (p < pszEnd && *p != '%' && Out.cchUsed < Out.cchRoom)
                Out.pch[Out.cchUsed++] = *p++;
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
            TracePut(&Out, "%", 1);
            break;
        case 'c': {
            CHAR ch = (CHAR)va_arg(ap, int);
            TracePutText(&Out, &Conv, &ch, 1);
            break;
        }
        case 's': {
            LPCSTR psz = va_arg(ap, LPCSTR);
            if (psz == NULL)
                psz = "(null)";
            TracePutText(&Out, &Conv, psz, strlen(psz));
            break;
        }
        default:
            TracePutNumber(&Out, &Conv, &ap);
            break;
        }
    }
    va_end(ap);
    /* Cut short: the rest must still be a format of ours (vsnprintf refuses a bad one
       whole, however little of it fits). */
    if (p < pszEnd && !TraceFormatIsOurs(p))
        return TraceFormatByLibrary(pszBuffer, cchBuffer, pszFormat, args);
    pszBuffer[Out.cchUsed] = '\0';
    return (int)Out.cchUsed;
}
