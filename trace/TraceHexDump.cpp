// Hex dump of a byte buffer as info lines, 20 bytes per line.
#include <stdio.h>

#include "TraceInternal.h"

#define TRACE_HEX_GROUP 20

BOOL TraceHexDump(LPCSTR pszLabel, const void *pData, DWORD dwSize)
{
    const BYTE *pbData = (const BYTE *)pData;
    LPCSTR pszName = pszLabel ? pszLabel : "(null)";
    // Each byte takes three characters, a space and two hex digits, so a full row of 20 needs 60
    // plus the terminator.
    CHAR szHex[TRACE_HEX_GROUP * 3 + 1];

    if (dwSize == 0) {
        TraceInfo("%s data size 0\n", pszName);
        return TRUE;
    }
    // Tested after the size, so a null buffer of size 0 still gets its line; with any other size
    // nothing is written.
    if (!pbData)
        return TRUE;

    for (DWORD dwStart = 0; dwStart < dwSize; dwStart += TRACE_HEX_GROUP) {
        // The last row takes what is left: 45 bytes give rows 0-19, 20-39 and 40-44.
        DWORD dwEnd = dwSize - dwStart > TRACE_HEX_GROUP ? dwStart + TRACE_HEX_GROUP : dwSize;
        int iPos = 0;
        for (DWORD i = dwStart; i < dwEnd; i++)
            iPos += snprintf(szHex + iPos, sizeof(szHex) - (size_t)iPos, " %02x", pbData[i]);
        szHex[iPos] = '\0';
        if (dwStart == 0)
            TraceInfo("%s data size %3d is %s\n", pszName, (int)dwSize, szHex);
        else
            TraceInfo("%s data (cont)      %s\n", pszName, szHex);
    }
    return TRUE;
}
