/*
 * Client request records that the device records keep copies of. Every request
 * record starts with ulSize, the size the client filled in.
 */
#ifndef TESKPX_INCLUDE_VDREQUESTRECORDS_H
#define TESKPX_INCLUDE_VDREQUESTRECORDS_H

#include <windows.h>

#define VD_RESOLUTION_LIST_ENTRIES 16

/* VD_GET/SET_MOUSE_RESOLUTION_LIST (140 bytes). 0xFFFFFFFF as index: the driver's current one. */
typedef struct _tMouseResolutionList {
    ULONG ulSize;
    ULONG ulResolutionX[VD_RESOLUTION_LIST_ENTRIES];
    ULONG ulResolutionY[VD_RESOLUTION_LIST_ENTRIES];
    ULONG ulResolutionCount;
    ULONG ulCurrentIndex;
} tMouseResolutionList, *PMOUSERESOLUTIONLIST;

static_assert(sizeof(tMouseResolutionList) == 140, "resolution list record is 140 bytes");
static_assert(offsetof(tMouseResolutionList, ulResolutionX) == 4 &&
                  offsetof(tMouseResolutionList, ulResolutionY) == 68 &&
                  offsetof(tMouseResolutionList, ulResolutionCount) == 132 &&
                  offsetof(tMouseResolutionList, ulCurrentIndex) == 136,
              "resolution list fields");

/* VD_GET/SET_MOUSE_RESOLUTION_BUTTONS: 12 bytes, or 16 with ulFlags. */
typedef struct _tMouseResolutionButtons {
    ULONG ulSize;
    ULONG ulButtonIncrease; /* numbered from 1; 0 = none */
    ULONG ulButtonDecrease;
    ULONG ulFlags;          /* 0x1 increase wraps, 0x2 decrease wraps (16-byte form) */
} tMouseResolutionButtons, *PMOUSERESOLUTIONBUTTONS;

#define VD_RESOLUTION_BUTTONS_SHORT_SIZE 12u
#define VD_RESOLUTION_BUTTONS_WRAP_INCREASE 0x1u
#define VD_RESOLUTION_BUTTONS_WRAP_DECREASE 0x2u

static_assert(sizeof(tMouseResolutionButtons) == 16, "resolution buttons record is 16 bytes");
static_assert(offsetof(tMouseResolutionButtons, ulButtonIncrease) == 4 &&
                  offsetof(tMouseResolutionButtons, ulButtonDecrease) == 8 &&
                  offsetof(tMouseResolutionButtons, ulFlags) == 12,
              "resolution buttons fields");

#endif /* TESKPX_INCLUDE_VDREQUESTRECORDS_H */
