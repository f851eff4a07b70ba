/*
 * Diagnostic name tables: a code's name for trace lines, or its printed value when
 * the table does not know it. A printed value lives in the table's shared 50-byte
 * result buffer until the next miss in the same table, so use the text at once.
 */
#ifndef TESKPX_TRACE_TRACENAMES_H
#define TESKPX_TRACE_TRACENAMES_H

#include <windows.h>

#include <TeskpxLinkage.h>

TESKPX_BEGIN_C

#define TRACE_NAME_BUFFER_SIZE 50

/* An id table ends with an entry whose name is NULL. */
typedef struct tIdName {
    ULONG ulId;
    LPCSTR pszName;
} tIdName;

typedef struct tGuidName {
    GUID Guid;
    LPCSTR pszName;
} tGuidName;

/* First entry whose value matches gives the name; else the value printed as "%d"
 * up to 100000 and as "0x%08X" above, into pszBuffer. */
LPCSTR LookupIdName(const tIdName *pTable, ULONG ulId, CHAR *pszBuffer);
/* First entry whose 16 bytes match; else the GUID in its braced upper-case form. */
LPCSTR LookupGuidName(const tGuidName *pTable, const GUID *pGuid, CHAR *pszBuffer);

LPCSTR GetFunctionCodeName(ULONG ulCode);
LPCSTR GetEventName(ULONG ulEventId);
LPCSTR GetUmdName(ULONG ulUmd);
LPCSTR GetLockIdName(ULONG ulLockId);
LPCSTR GetStatusName(ULONG ulStatus);
LPCSTR GetDbtName(ULONG ulDbtCode);
LPCSTR GetGuidName(const GUID *pGuid);

/* The tables, for tests and tools that list them. */
extern const tIdName g_FunctionCodeNames[];
extern const tIdName g_EventNames[];
extern const tIdName g_UmdNames[];
extern const tIdName g_LockIdNames[];
extern const tIdName g_StatusNames[];
extern const tIdName g_DbtNames[];
extern const tGuidName g_GuidNames[];

TESKPX_END_C

#endif /* TESKPX_TRACE_TRACENAMES_H */
