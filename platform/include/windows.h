/*
 * windows.h of the Win32 subset. Module sources include <windows.h> as on Windows;
 * on POSIX this header and its neighbours stand in for the SDK.
 */
#ifndef TESKPX_WINDOWS_H
#define TESKPX_WINDOWS_H

#include "win32/types.h"
#include "win32/errors.h"
#include "win32/kernel32.h"
#include "win32/advapi32.h"
#if __has_include("win32/user32.h")
#include "win32/user32.h"
#endif

#endif /* TESKPX_WINDOWS_H */
