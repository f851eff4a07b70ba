/*
 * WndMgr: key code and scan value lookups through constant tables of pairs,
 * chosen by a mask of table flags and searched in a fixed order.
 */
#include <windows.h>

#include "Trace.h"
#include "WndSettings.h"

/* Key code page:usage and scan value class:code of each pair. */
const tKeyScanPair g_aKeyScanT1[] = {
    {WND_KEY_CODE(0xC, 0xB5), WND_SCAN_CODE(0xC, 0x19)},
    {WND_KEY_CODE(0xC, 0xB6), WND_SCAN_CODE(0xC, 0x10)},
    {WND_KEY_CODE(0xC, 0xB7), WND_SCAN_CODE(0xC, 0x24)},
    {WND_KEY_CODE(0xC, 0xCD), WND_SCAN_CODE(0xC, 0x22)},
    {WND_KEY_CODE(0xC, 0xE2), WND_SCAN_CODE(0xC, 0x20)},
    {WND_KEY_CODE(0xC, 0xE9), WND_SCAN_CODE(0xC, 0x30)},
    {WND_KEY_CODE(0xC, 0xEA), WND_SCAN_CODE(0xC, 0x2E)},
    {WND_KEY_CODE(0xC, 0x183), WND_SCAN_CODE(0xC, 0x6D)},
    {WND_KEY_CODE(0xC, 0x18A), WND_SCAN_CODE(0xC, 0x6C)},
    {WND_KEY_CODE(0xC, 0x192), WND_SCAN_CODE(0xC, 0x21)},
    {WND_KEY_CODE(0xC, 0x194), WND_SCAN_CODE(0xC, 0x6B)},
    {WND_KEY_CODE(0xC, 0x221), WND_SCAN_CODE(0xC, 0x65)},
    {WND_KEY_CODE(0xC, 0x223), WND_SCAN_CODE(0xC, 0x32)},
    {WND_KEY_CODE(0xC, 0x224), WND_SCAN_CODE(0xC, 0x6A)},
    {WND_KEY_CODE(0xC, 0x225), WND_SCAN_CODE(0xC, 0x69)},
    {WND_KEY_CODE(0xC, 0x226), WND_SCAN_CODE(0xC, 0x68)},
    {WND_KEY_CODE(0xC, 0x227), WND_SCAN_CODE(0xC, 0x67)},
    {WND_KEY_CODE(0xC, 0x22A), WND_SCAN_CODE(0xC, 0x66)},
    {WND_KEY_CODE(0x1, 0x82), WND_SCAN_CODE(0xC, 0x5F)},
};
// This is a size in bytes, not a number of pairs; the lookups divide it by the pair size. It is
// computed beside the array, so added rows are counted without further change.
const ULONG g_cbKeyScanT1 = sizeof(g_aKeyScanT1);

// These key codes also appear in T6 with other scan values. Only T2 is searched from key to scan,
// so that direction yields the values listed here.
const tKeyScanPair g_aKeyScanT2[] = {
    {WND_KEY_CODE(0x9, 0x10), WND_SCAN_CODE(0x0, 0x6F)},
    {WND_KEY_CODE(0x9, 0x11), WND_SCAN_CODE(0x0, 0x6A)},
    {WND_KEY_CODE(0x9, 0x12), WND_SCAN_CODE(0x0, 0x6D)},
    {WND_KEY_CODE(0x9, 0x13), WND_SCAN_CODE(0x0, 0x6B)},
    {WND_KEY_CODE(0x9, 0x14), WND_SCAN_CODE(0x0, 0x6E)},
    {WND_KEY_CODE(0x9, 0x15), WND_SCAN_CODE(0x0, 0x00)},
    {WND_KEY_CODE(0x9, 0x16), WND_SCAN_CODE(0x0, 0x60)},
};
const ULONG g_cbKeyScanT2 = sizeof(g_aKeyScanT2);

// Searched in both directions. Its scan values are the only ones of class 2, so no other table
// competes for them.
const tKeyScanPair g_aKeyScanT3[] = {
    {WND_KEY_CODE(0x9, 0x70), WND_SCAN_CODE(0x2, 0x60)},
    {WND_KEY_CODE(0x9, 0x71), WND_SCAN_CODE(0x2, 0x61)},
    {WND_KEY_CODE(0x9, 0x72), WND_SCAN_CODE(0x2, 0x62)},
    {WND_KEY_CODE(0x9, 0x73), WND_SCAN_CODE(0x2, 0x63)},
    {WND_KEY_CODE(0x9, 0x74), WND_SCAN_CODE(0x2, 0x64)},
    {WND_KEY_CODE(0x9, 0x75), WND_SCAN_CODE(0x2, 0x65)},
    {WND_KEY_CODE(0x9, 0x76), WND_SCAN_CODE(0x2, 0x66)},
    {WND_KEY_CODE(0x9, 0x77), WND_SCAN_CODE(0x2, 0x67)},
    {WND_KEY_CODE(0x9, 0x78), WND_SCAN_CODE(0x2, 0x68)},
    {WND_KEY_CODE(0x9, 0x79), WND_SCAN_CODE(0x2, 0x69)},
    {WND_KEY_CODE(0x9, 0x7A), WND_SCAN_CODE(0x2, 0x6E)},
    {WND_KEY_CODE(0x9, 0x6C), WND_SCAN_CODE(0x2, 0x6F)},
    {WND_KEY_CODE(0x9, 0x6D), WND_SCAN_CODE(0x2, 0x6A)},
    {WND_KEY_CODE(0x9, 0x6E), WND_SCAN_CODE(0x2, 0x6D)},
    {WND_KEY_CODE(0x9, 0x6F), WND_SCAN_CODE(0x2, 0x6B)},
};
const ULONG g_cbKeyScanT3 = sizeof(g_aKeyScanT3);

// Holds the same three key codes as T7 with different scan values. T4 serves only the way from key
// to scan, T7 only the way back.
const tKeyScanPair g_aKeyScanT4[] = {
    {WND_KEY_CODE(0x7, 0xB6), WND_SCAN_CODE(0x1, 0x28)},
    {WND_KEY_CODE(0x7, 0xB7), WND_SCAN_CODE(0x1, 0x29)},
    {WND_KEY_CODE(0x7, 0x67), WND_SCAN_CODE(0x1, 0x3D)},
};
const ULONG g_cbKeyScanT4 = sizeof(g_aKeyScanT4);

// Each scan value here also occurs in T6, where it stands for a page 9 key code. Which of the two
// a caller gets depends on the flags and on T5 being searched first.
const tKeyScanPair g_aKeyScanT5[] = {
    {WND_KEY_CODE(0xC, 0x95), WND_SCAN_CODE(0xC, 0x3B)},
    {WND_KEY_CODE(0xC, 0x184), WND_SCAN_CODE(0xC, 0x3C)},
    {WND_KEY_CODE(0xC, 0x186), WND_SCAN_CODE(0xC, 0x3D)},
    {WND_KEY_CODE(0xC, 0x188), WND_SCAN_CODE(0xC, 0x3E)},
    {WND_KEY_CODE(0xC, 0x21A), WND_SCAN_CODE(0xC, 0x3F)},
    {WND_KEY_CODE(0xC, 0x279), WND_SCAN_CODE(0xC, 0x40)},
    {WND_KEY_CODE(0xC, 0x208), WND_SCAN_CODE(0xC, 0x41)},
    {WND_KEY_CODE(0xC, 0x207), WND_SCAN_CODE(0xC, 0x42)},
    {WND_KEY_CODE(0xC, 0x1BC), WND_SCAN_CODE(0xC, 0x11)},
    {WND_KEY_CODE(0xC, 0x22F), WND_SCAN_CODE(0x8, 0x6B)},
    {WND_KEY_CODE(0xC, 0x22E), WND_SCAN_CODE(0xC, 0x04)},
    {WND_KEY_CODE(0xC, 0x22D), WND_SCAN_CODE(0x8, 0x6A)},
};
const ULONG g_cbKeyScanT5 = sizeof(g_aKeyScanT5);

// Searched only from scan to key. No scan value occurs twice within the table, so the order of its
// rows does not affect the result. Key code 9:0x09 has no row and cannot come out of this table.
const tKeyScanPair g_aKeyScanT6[] = {
    {WND_KEY_CODE(0x9, 0x01), WND_SCAN_CODE(0xC, 0x11)},
    {WND_KEY_CODE(0x9, 0x02), WND_SCAN_CODE(0xC, 0x12)},
    {WND_KEY_CODE(0x9, 0x03), WND_SCAN_CODE(0xC, 0x13)},
    {WND_KEY_CODE(0x9, 0x04), WND_SCAN_CODE(0xC, 0x14)},
    {WND_KEY_CODE(0x9, 0x05), WND_SCAN_CODE(0xC, 0x15)},
    {WND_KEY_CODE(0x9, 0x06), WND_SCAN_CODE(0xC, 0x16)},
    {WND_KEY_CODE(0x9, 0x07), WND_SCAN_CODE(0xC, 0x17)},
    {WND_KEY_CODE(0x9, 0x08), WND_SCAN_CODE(0xC, 0x18)},
    {WND_KEY_CODE(0x9, 0x0A), WND_SCAN_CODE(0xC, 0x55)},
    {WND_KEY_CODE(0x9, 0x0B), WND_SCAN_CODE(0xC, 0x77)},
    {WND_KEY_CODE(0x9, 0x0C), WND_SCAN_CODE(0xC, 0x56)},
    {WND_KEY_CODE(0x9, 0x0D), WND_SCAN_CODE(0xC, 0x6E)},
    {WND_KEY_CODE(0x9, 0x0E), WND_SCAN_CODE(0xC, 0x6F)},
    {WND_KEY_CODE(0x9, 0x0F), WND_SCAN_CODE(0xC, 0x70)},
    {WND_KEY_CODE(0x9, 0x10), WND_SCAN_CODE(0xC, 0x71)},
    {WND_KEY_CODE(0x9, 0x11), WND_SCAN_CODE(0xC, 0x72)},
    {WND_KEY_CODE(0x9, 0x12), WND_SCAN_CODE(0xC, 0x73)},
    {WND_KEY_CODE(0x9, 0x13), WND_SCAN_CODE(0xC, 0x74)},
    {WND_KEY_CODE(0x9, 0x14), WND_SCAN_CODE(0xC, 0x75)},
    {WND_KEY_CODE(0x9, 0x15), WND_SCAN_CODE(0xC, 0x78)},
    {WND_KEY_CODE(0x9, 0x16), WND_SCAN_CODE(0xC, 0x31)},
    {WND_KEY_CODE(0x9, 0x17), WND_SCAN_CODE(0xC, 0x2F)},
    {WND_KEY_CODE(0x9, 0x18), WND_SCAN_CODE(0xC, 0x2D)},
    {WND_KEY_CODE(0x9, 0x19), WND_SCAN_CODE(0xC, 0x2C)},
    {WND_KEY_CODE(0x9, 0x1A), WND_SCAN_CODE(0xC, 0x25)},
    {WND_KEY_CODE(0x9, 0x1B), WND_SCAN_CODE(0xC, 0x26)},
    {WND_KEY_CODE(0x9, 0x1C), WND_SCAN_CODE(0xC, 0x01)},
    {WND_KEY_CODE(0x9, 0x1D), WND_SCAN_CODE(0xC, 0x02)},
    {WND_KEY_CODE(0x9, 0x1E), WND_SCAN_CODE(0xC, 0x03)},
    {WND_KEY_CODE(0x9, 0x1F), WND_SCAN_CODE(0xC, 0x04)},
    {WND_KEY_CODE(0x9, 0x20), WND_SCAN_CODE(0x8, 0x6A)},
    {WND_KEY_CODE(0x9, 0x21), WND_SCAN_CODE(0x8, 0x6B)},
    {WND_KEY_CODE(0x9, 0x22), WND_SCAN_CODE(0x8, 0x6C)},
    {WND_KEY_CODE(0x9, 0x23), WND_SCAN_CODE(0x8, 0x6D)},
    {WND_KEY_CODE(0x9, 0x24), WND_SCAN_CODE(0x8, 0x6E)},
    {WND_KEY_CODE(0x9, 0x25), WND_SCAN_CODE(0x8, 0x6F)},
    {WND_KEY_CODE(0x9, 0x26), WND_SCAN_CODE(0x8, 0x55)},
    {WND_KEY_CODE(0x9, 0x27), WND_SCAN_CODE(0x8, 0x5A)},
    {WND_KEY_CODE(0x9, 0x28), WND_SCAN_CODE(0x8, 0x71)},
    {WND_KEY_CODE(0x9, 0x29), WND_SCAN_CODE(0x8, 0x72)},
    {WND_KEY_CODE(0x9, 0x40), WND_SCAN_CODE(0xC, 0x5A)},
    {WND_KEY_CODE(0x9, 0x41), WND_SCAN_CODE(0xC, 0x3B)},
    {WND_KEY_CODE(0x9, 0x42), WND_SCAN_CODE(0xC, 0x3C)},
    {WND_KEY_CODE(0x9, 0x43), WND_SCAN_CODE(0xC, 0x3D)},
    {WND_KEY_CODE(0x9, 0x44), WND_SCAN_CODE(0xC, 0x3E)},
    {WND_KEY_CODE(0x9, 0x45), WND_SCAN_CODE(0xC, 0x3F)},
    {WND_KEY_CODE(0x9, 0x46), WND_SCAN_CODE(0xC, 0x40)},
    {WND_KEY_CODE(0x9, 0x47), WND_SCAN_CODE(0xC, 0x41)},
    {WND_KEY_CODE(0x9, 0x48), WND_SCAN_CODE(0xC, 0x42)},
    {WND_KEY_CODE(0x9, 0x49), WND_SCAN_CODE(0xC, 0x43)},
    {WND_KEY_CODE(0x9, 0x4A), WND_SCAN_CODE(0xC, 0x44)},
    {WND_KEY_CODE(0x9, 0x4B), WND_SCAN_CODE(0xC, 0x57)},
    {WND_KEY_CODE(0x9, 0x4C), WND_SCAN_CODE(0xC, 0x58)},
};
const ULONG g_cbKeyScanT6 = sizeof(g_aKeyScanT6);

// The counterpart of T4 for the way from scan to key. A scan value taken from T4 is not found
// here: key 7:0xB6 is 1:0x28 there but C:0x4C here.
const tKeyScanPair g_aKeyScanT7[] = {
    {WND_KEY_CODE(0x7, 0xB6), WND_SCAN_CODE(0xC, 0x4C)},
    {WND_KEY_CODE(0x7, 0xB7), WND_SCAN_CODE(0xC, 0x64)},
    {WND_KEY_CODE(0x7, 0x67), WND_SCAN_CODE(0x8, 0x59)},
};
const ULONG g_cbKeyScanT7 = sizeof(g_aKeyScanT7);
namespace {

// Shared by the traces of both conversions, so they are switched on and off together.
const DWORD kKeyCodeLevel = TRACE_LEVEL_WINDOW;

// One step of a search order: the table is searched only if the caller's mask contains ulFlag. The
// flag belongs to the direction and not to the table, so the same table can have a different flag
// in the other order.
struct tTableChoice {
    ULONG ulFlag;
    const tKeyScanPair *pTable;
    // Points to the size in bytes of the table named beside it. The two must belong together, or a
    // search would stop early or read past the array.
    const ULONG *pcbTable;
};

/* The search orders of the two directions; flag 0x20 names another table in each. */
const tTableChoice kKeyToScanOrder[] = {
    {WND_KEYTBL_T1, g_aKeyScanT1, &g_cbKeyScanT1},
    {WND_KEYTBL_T2, g_aKeyScanT2, &g_cbKeyScanT2},
    {WND_KEYTBL_T3, g_aKeyScanT3, &g_cbKeyScanT3},
    {WND_KEYTBL_T4, g_aKeyScanT4, &g_cbKeyScanT4},
};
// T5 must stay ahead of T6, because they share scan values. With both flags set, C:0x3B gives key
// C:0x95; with T6 alone it gives 9:0x41. The other tables share no scan value, so their positions
// do not change a result.
const tTableChoice kScanToKeyOrder[] = {
    {WND_SCANTBL_T1, g_aKeyScanT1, &g_cbKeyScanT1},
    {WND_SCANTBL_T2, g_aKeyScanT2, &g_cbKeyScanT2},
    {WND_SCANTBL_T5, g_aKeyScanT5, &g_cbKeyScanT5},
    {WND_SCANTBL_T6, g_aKeyScanT6, &g_cbKeyScanT6},
    {WND_SCANTBL_T3, g_aKeyScanT3, &g_cbKeyScanT3},
    {WND_SCANTBL_T7, g_aKeyScanT7, &g_cbKeyScanT7},
};

}  // namespace

// Searches the pairs from the start and returns the scan value of the first match. 0 stands for a
// missing table as well as for a key that is not listed, so a pair whose stored value is 0 looks
// like no match to the caller.
ULONG WndFindKeyCode(ULONG ulKeyCode, const tKeyScanPair *pTable, ULONG cbTable) {
    if (pTable == NULL)
        return 0;
    // The division rounds down, so an incomplete pair at the end is not read and a size of 0 gives
    // no search at all.
    ULONG cPairs = cbTable / (ULONG)sizeof(tKeyScanPair);
    for (ULONG i = 0; i < cPairs; ++i) {
        if (pTable[i].ulKeyCode == ulKeyCode)
            return pTable[i].ulScanCode;
    }
    return 0;
}

// The reverse of WndFindKeyCode on the same pairs. If a scan value were listed twice, the earlier
// row would win, so row order matters when adding duplicates.
ULONG WndFindScanCode(ULONG ulScanCode, const tKeyScanPair *pTable, ULONG cbTable) {
    if (pTable == NULL)
        return 0;
    ULONG cPairs = cbTable / (ULONG)sizeof(tKeyScanPair);
    for (ULONG i = 0; i < cPairs; ++i) {
        if (pTable[i].ulScanCode == ulScanCode)
            return pTable[i].ulKeyCode;
    }
    return 0;
}

// Tries the tables selected by ulTableFlags in the order of kKeyToScanOrder until one gives a
// value other than 0. With no known flag set the result is 0. The device has no influence on the
// result.
ULONG WndKeyCodeToScanCode(const tDevice * /*pDevice*/, ULONG ulKeyCode, ULONG ulTableFlags) {
    static const char kFn[] = "WndKeyCodeToScanCode";
    TRACE_LINE(kFn, kKeyCodeLevel, "WndKeyCodeToScanCode - KeyCode:0x%08X - TBL:0x%08X.\n", (unsigned)ulKeyCode,
               (unsigned)ulTableFlags);
    // Bits outside the mask would make every comparison fail, so they are dropped before the
    // search. The first trace shows the code as passed, the last one the masked code.
    ulKeyCode &= WND_KEY_CODE_MASK;
    ULONG ulScanCode = 0;
    // No key code is listed in two of these four tables, so here the order affects only the amount
    // of searching. A new table that repeats a key code would make it matter.
    for (const auto &choice : kKeyToScanOrder) {
        if (ulScanCode != 0)
            break;
        if (ulTableFlags & choice.ulFlag)
            ulScanCode = WndFindKeyCode(ulKeyCode, choice.pTable, *choice.pcbTable);
    }
    TRACE_LINE(kFn, kKeyCodeLevel, "WndKeyCodeToScanCode - 0x%08X -> 0x%08X.\n", (unsigned)ulKeyCode,
               (unsigned)ulScanCode);
    return ulScanCode;
}

// Not an exact inverse of WndKeyCodeToScanCode: it uses a different set of tables, and its flags
// have their own meaning, so a mask for one direction must not be reused for the other. The scan
// value is compared unmasked, so extra bits in it lead to 0.
ULONG WndScanCodeToKeyCode(const tDevice *pDevice, ULONG ulScanCode, ULONG ulTableFlags) {
    static const char kFn[] = "WndScanCodeToKeyCode";
    // The device is used only for the trace, so NULL is allowed and shown as 0.
    unsigned uDuid = pDevice != NULL ? (unsigned)pDevice->DUID : 0u;
    TRACE_LINE(kFn, kKeyCodeLevel, "WndScanCodeToKeyCode - DUID:0x%08X - Scan:0x%08X - TBL:0x%08X.\n", uDuid,
               (unsigned)ulScanCode, (unsigned)ulTableFlags);
    ULONG ulKeyCode = 0;
    for (const auto &choice : kScanToKeyOrder) {
        // Once a table has given a key code the later ones are not consulted, which is how T5
        // takes precedence over T6.
        if (ulKeyCode != 0)
            break;
        if (ulTableFlags & choice.ulFlag)
            ulKeyCode = WndFindScanCode(ulScanCode, choice.pTable, *choice.pcbTable);
    }
    TRACE_LINE(kFn, kKeyCodeLevel, "WndScanCodeToKeyCode - 0x%08X -> 0x%08X.\n", (unsigned)ulScanCode,
               (unsigned)ulKeyCode);
    // 0 means that no selected table lists the scan value; the caller gets no other sign of
    // failure.
    return ulKeyCode;
}
