/*
 * The device manager's model identity record (one per known model, 104 bytes) and
 * the comparison callback with which the module searches the model database.
 */
#ifndef TESKPX_INCLUDE_MODELIDENT_H
#define TESKPX_INCLUDE_MODELIDENT_H

#include <windows.h>

typedef struct _tModelIdent {
    ULONG ulModelId;        /* bits 24-31 device type, bits 0-23 model number within it */
    ULONG ulModelQualifier; /* compared with the extra argument of the device-model compare */
    BYTE HostData1[56];     /* the device manager's own fields */
    USHORT VID;             /* USB vendor id */
    USHORT PID;             /* USB product id */
    USHORT RevisionMask;    /* mask of the revision test */
    USHORT Revision;        /* revision value; 0 is any */
    BYTE HostData2[4];
    ULONG PXID;             /* model number reported by the kernel mouse driver */
    ULONG ID;               /* model id for PS/2 matching */
    ULONG SubID;
    USHORT QuadID;
    BYTE HostData3[6];
    const CHAR *pszName;    /* model name, or NULL */
} tModelIdent, *PMODELIDENT;

static_assert(sizeof(tModelIdent) == 104, "tModelIdent is 104 bytes");
static_assert(offsetof(tModelIdent, ulModelId) == 0 && offsetof(tModelIdent, ulModelQualifier) == 4,
              "tModelIdent ids");
static_assert(offsetof(tModelIdent, VID) == 64 && offsetof(tModelIdent, PID) == 66 &&
                  offsetof(tModelIdent, RevisionMask) == 68 && offsetof(tModelIdent, Revision) == 70,
              "tModelIdent USB ids");
static_assert(offsetof(tModelIdent, PXID) == 76 && offsetof(tModelIdent, ID) == 80 &&
                  offsetof(tModelIdent, SubID) == 84 && offsetof(tModelIdent, QuadID) == 88,
              "tModelIdent driver ids");
static_assert(offsetof(tModelIdent, pszName) == 96, "tModelIdent name");

#define MODEL_ID_TYPE(id) (((ULONG)(id) >> 24) & 0xFFu)
#define MODEL_ID_NUMBER(id) ((ULONG)(id) & 0x00FFFFFFu)
#define MAKE_MODEL_ID(type, number) ((((ULONG)(type) & 0xFFu) << 24) | ((ULONG)(number) & 0x00FFFFFFu))

/* Comparison callback: TRUE when the record matches (key, extra). */
typedef BOOL (*PFN_MODEL_COMPARE)(const tModelIdent *pIdent, ULONG ulKey, ULONG64 ullExtra);

#endif /* TESKPX_INCLUDE_MODELIDENT_H */
