/*
 * Comparison callbacks with which the device manager's model database is searched.
 */
#include <windows.h>

#include <string.h>

#include "WndDevice.h"

// The class is packed into the model id itself, so it is extracted from there and not read from a
// field of its own.
#define WND_MODEL_CLASS(pIdent) MODEL_ID_TYPE((pIdent)->ulModelId)

// Id and qualifier must both match. Only the low 32 bits of ullExtra count: 0x100000005 is
// compared as 5.
BOOL WndCompareDeviceModel(const tModelIdent *pIdent, ULONG ulKey, ULONG64 ullExtra)
{
    if (pIdent == NULL) {
        TRACE_ASSERT_AT("WndCompareDeviceModel", WND_SOURCE, 1072, NULL != pIdent);
        return FALSE;
    }
    return pIdent->ulModelId == ulKey && pIdent->ulModelQualifier == (ULONG)ullExtra;
}

// The model class is not checked, so records of different classes with the same PXID all match.
// ullExtra is there only to fit the common callback signature.
BOOL WndCompareModelPXID(const tModelIdent *pIdent, ULONG ulKey, ULONG64 ullExtra)
{
    UNREFERENCED_PARAMETER(ullExtra);
    if (pIdent == NULL) {
        TRACE_ASSERT_AT("WndCompareModelPXID", WND_SOURCE, 1095, NULL != pIdent);
        return FALSE;
    }
    return pIdent->PXID == ulKey;
}

BOOL WndCompareModelPID(const tModelIdent *pIdent, ULONG ulKey, ULONG64 ullExtra)
{
    UNREFERENCED_PARAMETER(ullExtra);
    if (pIdent == NULL) {
        TRACE_ASSERT_AT("WndCompareModelPID", WND_SOURCE, 1089, NULL != pIdent);
        return FALSE;
    }
    // The key is compared whole, without masking, so stray high bits in it prevent a match.
    return (ULONG)pIdent->PID == ulKey;
}

BOOL WndCompareModelID(const tModelIdent *pIdent, ULONG ulKey, ULONG64 ullExtra)
{
    UNREFERENCED_PARAMETER(ullExtra);
    if (pIdent == NULL) {
        TRACE_ASSERT_AT("WndCompareModelID", WND_SOURCE, 1107, NULL != pIdent);
        return FALSE;
    }
    return pIdent->ID == ulKey;
}

BOOL WndCompareModelSubID(const tModelIdent *pIdent, ULONG ulKey, ULONG64 ullExtra)
{
    UNREFERENCED_PARAMETER(ullExtra);
    if (pIdent == NULL) {
        TRACE_ASSERT_AT("WndCompareModelSubID", WND_SOURCE, 1101, NULL != pIdent);
        return FALSE;
    }
    return pIdent->SubID == ulKey;
}

// The id must match first; the name can only narrow the result. If either side has no name
// pointer, or the key's name is empty, the id alone decides. Names are compared case-sensitively.
BOOL WndCompareQuadID(const tModelIdent *pIdent, ULONG ulKey, ULONG64 ullExtra)
{
    const CHAR *pszName = (const CHAR *)(ULONG_PTR)ullExtra;

    if (pIdent == NULL) {
        TRACE_ASSERT_AT("WndCompareQuadID", WND_SOURCE, 1114, NULL != pIdent);
        return FALSE;
    }
    if ((ULONG)pIdent->QuadID != ulKey)
        return FALSE;
    if (pszName == NULL || pszName[0] == '\0' || pIdent->pszName == NULL)
        return TRUE;
    return strcmp(pszName, pIdent->pszName) == 0;
}

// The key packs two values: 0x00050012 gives id 0x12 and sub code 5. A receiver matches on the id
// alone, while a keyboard also needs SubID 5 + 256 = 261.
BOOL WndCompareModelPS2(const tModelIdent *pIdent, ULONG ulKey, ULONG64 ullExtra)
{
    ULONG ulId = ulKey & 0xFFFFu;
    ULONG ulSubCode = ulKey >> 16;

    UNREFERENCED_PARAMETER(ullExtra);
    if (pIdent == NULL) {
        TRACE_ASSERT_AT("WndCompareModelPS2", WND_SOURCE, 1131, NULL != pIdent);
        return FALSE;
    }
    // Without the test for 0, a key with id 0 would match every receiver that has no ID.
    if (pIdent->ID != 0 && pIdent->ID == ulId && WND_MODEL_CLASS(pIdent) == VD_DEVICETYPE_RECEIVER)
        return TRUE;
    return pIdent->ID == ulId && pIdent->SubID == ulSubCode + 256u && WND_MODEL_CLASS(pIdent) == VD_DEVICETYPE_KEYBOARD;
}

/* Vendor, product and revision of a USB key record against a model record. */
static BOOL WndUsbKeyMatches(const tModelIdent *pIdent, const tWndUsbKey *pKey)
{
    if (pIdent == NULL || pKey == NULL)
        return FALSE;
    if (pKey->VID != pIdent->VID || pKey->PID != pIdent->PID)
        return FALSE;
    // A record with revision 0 accepts every revision of the product.
    if (pIdent->Revision == 0)
        return TRUE;
    // Only the bits in the record's mask count: with mask 0xFF00, key 0x1234 matches record
    // 0x1200.
    return (pKey->Revision & pIdent->RevisionMask) == (pIdent->Revision & pIdent->RevisionMask);
}

BOOL WndCompareModelUsbId(const tModelIdent *pIdent, ULONG ulKey, ULONG64 ullExtra)
{
    // The size tells which record type ullExtra points to, so it is checked before the pointer is
    // used.
    if (ulKey != sizeof(tWndUsbKey))
        return FALSE;
    return WndUsbKeyMatches(pIdent, (const tWndUsbKey *)(ULONG_PTR)ullExtra);
}

BOOL WndCompareModelUsbIdName(const tModelIdent *pIdent, ULONG ulKey, ULONG64 ullExtra)
{
    const tWndUsbKeyName *pKey = (const tWndUsbKeyName *)(ULONG_PTR)ullExtra;

    // Once this test is passed, both pointers are known to be non-null, which the name checks
    // below rely on.
    if (ulKey != sizeof(tWndUsbKeyName) || !WndUsbKeyMatches(pIdent, pKey ? &pKey->Key : NULL))
        return FALSE;
    if (pKey->szName[0] == '\0' || pIdent->pszName == NULL || pIdent->pszName[0] == '\0')
        return TRUE;
    /* The key's text may fill its field without a terminator: compare at most its size. */
    return strncmp(pKey->szName, pIdent->pszName, WND_USB_NAME_SIZE) == 0;
}

// The caller puts a model id of the wanted class behind ullExtra and reads the result there after
// the search. Starting at number 1, records numbered 1, 4 and 2 raise it to 2, then 5, then leave
// it at 5. Returning FALSE keeps a search that stops at a match going through all records.
BOOL WndFindNextModelNumber(const tModelIdent *pIdent, ULONG ulKey, ULONG64 ullExtra)
{
    ULONG *pulModelId = (ULONG *)(ULONG_PTR)ullExtra;

    UNREFERENCED_PARAMETER(ulKey);
    if (pIdent == NULL || pulModelId == NULL)
        return FALSE;
    if (WND_MODEL_CLASS(pIdent) == MODEL_ID_TYPE(*pulModelId) &&
        MODEL_ID_NUMBER(pIdent->ulModelId) >= MODEL_ID_NUMBER(*pulModelId))
        *pulModelId = MAKE_MODEL_ID(MODEL_ID_TYPE(*pulModelId), MODEL_ID_NUMBER(pIdent->ulModelId) + 1u);
    return FALSE;
}
