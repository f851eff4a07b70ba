// The hidden window that receives device-change messages.
#include <windows.h>

#include "Pointix.h"

HWND WndCreateMainWindow(HINSTANCE hInstance, WNDPROC pfnWndProc, LPCSTR pszClassName)
{
    WNDCLASSA wc;
    ZeroMemory(&wc, sizeof(wc));
    wc.style = 0;
    wc.lpfnWndProc = pfnWndProc;
    wc.cbClsExtra = 0;
    wc.cbWndExtra = 0;
    wc.hInstance = hInstance;
    wc.hIcon = NULL;
    wc.hCursor = NULL;
    wc.hbrBackground = NULL;
    wc.lpszMenuName = NULL;
    wc.lpszClassName = pszClassName;
    /* A class left over from an earlier start does no harm. */
    RegisterClassA(&wc);

    HWND hWnd = CreateWindowExA(WS_EX_TOOLWINDOW, pszClassName, pszClassName, WS_POPUP, 0, 0, 0, 0, NULL, NULL,
                                hInstance, NULL);
    if (hWnd != NULL)
        ShowWindow(hWnd, SW_HIDE);
    return hWnd;
}
