/*
 * Device discovery inside the module: the lookup and initialisation of the module's
 * device records, the scan of one driver device number, the enumeration passes that
 * follow device changes, and the capability lists declared with each record.
 */
#ifndef TESKPX_POINTIX_POINTIXDISCOVERY_H
#define TESKPX_POINTIX_POINTIXDISCOVERY_H

#include <windows.h>

#include <PointixCapabilities.h>
#include <TeskpxLinkage.h>
#include <TeskpxShared.h>
#include <Trace.h>

TESKPX_BEGIN_C

/* ---- Capability lists (each ended by its end mark 0x06000000) ---------- */
extern const ULONG g_PointixFunctionList[POINTIX_FULL_FUNCTION_COUNT];
extern const ULONG g_PointixSlaveFunctionList[POINTIX_SLAVE_FUNCTION_COUNT];
extern const ULONG g_PointixEventList[POINTIX_FULL_EVENT_COUNT];
extern const ULONG g_PointixSlaveEventList[POINTIX_SLAVE_EVENT_COUNT];

/* Claim flags declared with the lists. */
#define POINTIX_CLAIM_PRIMARY 0x80000000u
#define POINTIX_CLAIM_SECONDARY 0x40000000u

/* ---- Lookup and initialisation ------------------------------------------ */
/* The module's mouse record for (number, model, unique id); a model or unique id of 0
 * matches any. No lock is held on the result: pin it before use. */
tDevice *PointixFindMouse(ULONG ulDeviceNumber, ULONG ulDeviceModel, ULONG ulDeviceUniqueId);
/* The module's receiver record for exactly (number, model). */
tDevice *PointixFindReceiver(ULONG ulDeviceNumber, ULONG ulDeviceModel);
/* Resets the module's part of a freshly created record. */
void PointixDeviceInit(tDevice *pDevice);
/* Creates and links the display record of a mouse; ulDisplayModel: low 24 bits used. */
void PointixDisplayCreate(tDevice *pMouse, ULONG ulDisplayModel);
/* Model id of a driver model number, 0xFFFFFFFF when the database lacks it. */
ULONG PointixConvertDeviceModel(ULONG ulDriverModel);

/* ---- Device scan ------------------------------------------------------------ */
/* Brings the records of one driver device number into line with the driver. */
void PointixScanDeviceNumber(ULONG ulDeviceNumber);

/* ---- Device-change handling -------------------------------------------------- */
LRESULT CALLBACK PointixWindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
/* Queues one enumeration pass on the work-item thread. */
BOOL PointixQueueEnumerator(void);
/* The work-item routine of an enumeration pass; always 0. */
DWORD WINAPI PointixEnumeratorThread(LPVOID pContext);
/* One enumeration pass: mark, rescan, sweep. */
void PointixOnDeviceChange(void);
/* Forwards extra-button data to the button event whose hEvent is pContext. */
ULONG PointixExtraButtonsCallback(ULONG_PTR pContext, tPostedEvent *pPosted);

/* The driver's device-change message to the hidden window. */
#define WM_USER_DEVICECHANGE 0x417
/* Records removed by one pass at most. */
#define POINTIX_SWEEP_MAX 64

TESKPX_END_C

#endif /* TESKPX_POINTIX_POINTIXDISCOVERY_H */
