/*
 * WndMgr: operating-system utilities of the module, by concern.
 */
#ifndef TESKPX_COMMON_WNDMGR_H
#define TESKPX_COMMON_WNDMGR_H

#if __has_include("WndWorkItem.h")
#include "WndWorkItem.h"
#endif
#if __has_include("WndDevice.h")
#include "WndDevice.h"
#endif
#if __has_include("WndSettings.h")
#include "WndSettings.h"
#endif

#endif /* TESKPX_COMMON_WNDMGR_H */
