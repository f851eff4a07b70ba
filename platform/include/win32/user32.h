/*
 * user32 of the Win32 subset: window classes and windows, per-thread message queues,
 * sent and posted messages, device-change notifications, the system's mouse settings
 * and metrics. <windows.h> includes this header.
 */
#ifndef TESKPX_WIN32_USER32_H
#define TESKPX_WIN32_USER32_H

#include "win32/types.h"
#include "win32/errors.h"
#include "guiddef.h"

/* Errors of the windowing calls that the base list does not carry. */
#ifndef ERROR_CANNOT_FIND_WND_CLASS
#define ERROR_CANNOT_FIND_WND_CLASS 1407L
#endif
#ifndef ERROR_NOT_ENOUGH_QUOTA
#define ERROR_NOT_ENOUGH_QUOTA 1816L
#endif

TESKPX_BEGIN_C

typedef LRESULT(CALLBACK *WNDPROC)(HWND, UINT, WPARAM, LPARAM);

/* ---- Messages ------------------------------------------------------------ */
#define WM_NULL 0x0000u
#define WM_CREATE 0x0001u
#define WM_DESTROY 0x0002u
#define WM_MOVE 0x0003u
#define WM_SIZE 0x0005u
#define WM_ACTIVATE 0x0006u
#define WM_SETFOCUS 0x0007u
#define WM_KILLFOCUS 0x0008u
#define WM_ENABLE 0x000Au
#define WM_SETTEXT 0x000Cu
#define WM_GETTEXT 0x000Du
#define WM_PAINT 0x000Fu
#define WM_CLOSE 0x0010u
#define WM_QUERYENDSESSION 0x0011u
#define WM_QUIT 0x0012u
#define WM_ENDSESSION 0x0016u
#define WM_SHOWWINDOW 0x0018u
#define WM_SETTINGCHANGE 0x001Au
/* Same value as WM_SETTINGCHANGE, so a switch cannot have a case for both. */
#define WM_WININICHANGE 0x001Au
#define WM_NCCREATE 0x0081u
#define WM_NCDESTROY 0x0082u
#define WM_NCCALCSIZE 0x0083u
#define WM_KEYDOWN 0x0100u
#define WM_KEYUP 0x0101u
#define WM_CHAR 0x0102u
#define WM_SYSKEYDOWN 0x0104u
#define WM_SYSKEYUP 0x0105u
#define WM_TIMER 0x0113u
#define WM_MOUSEMOVE 0x0200u
#define WM_LBUTTONDOWN 0x0201u
#define WM_LBUTTONUP 0x0202u
#define WM_RBUTTONDOWN 0x0204u
#define WM_RBUTTONUP 0x0205u
#define WM_MBUTTONDOWN 0x0207u
#define WM_MBUTTONUP 0x0208u
#define WM_MOUSEWHEEL 0x020Au
#define WM_MOUSEHWHEEL 0x020Eu
#define WM_DEVICECHANGE 0x0219u
/* By Win32 convention, values from here to 0x7FFF are private to a window class, while WM_APP
   starts the range private to an application. */
#define WM_USER 0x0400u
#define WM_APP 0x8000u

/* WM_SIZE's kind of change, and the packing of two 16-bit values in a message's lParam. */
#define SIZE_RESTORED 0u
/* The step through DWORD stops sign extension: for (0, 0x8000) MAKELONG is negative, yet the
   LPARAM becomes 0x80000000 with its upper 32 bits clear. */
#define MAKELPARAM(low, high) ((LPARAM)(DWORD)MAKELONG(low, high))

/* ---- Window classes ------------------------------------------------------ */
#define CS_VREDRAW 0x0001u
#define CS_HREDRAW 0x0002u
#define CS_DBLCLKS 0x0008u
#define CS_OWNDC 0x0020u
#define CS_NOCLOSE 0x0200u
#define CS_GLOBALCLASS 0x4000u

/* The 4-byte style is followed by 4 bytes of padding, so lpfnWndProc starts at offset 8. Zero the
   struct before filling it, so that unused handles and counts do not hold stack garbage. */
typedef struct tagWNDCLASSA {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
} WNDCLASSA, *PWNDCLASSA, *LPWNDCLASSA;

/* cbSize takes the place of the padding in WNDCLASSA, so the shared fields after style keep their
   offsets and only hIconSm is added at the end. Callers set cbSize to sizeof(WNDCLASSEXA), which
   is 80. */
typedef struct tagWNDCLASSEXA {
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
    HICON hIconSm;
} WNDCLASSEXA, *PWNDCLASSEXA, *LPWNDCLASSEXA;

/* Carries an atom in the low 16 bits of a string pointer, so it can be passed where a class name
   is expected. The result must not be dereferenced or given to string functions. */
#define MAKEINTATOM(i) ((LPCSTR)((ULONG_PTR)((WORD)(i))))

ATOM WINAPI RegisterClassA(const WNDCLASSA *lpWndClass);
ATOM WINAPI RegisterClassExA(const WNDCLASSEXA *lpWndClass);
BOOL WINAPI UnregisterClassA(LPCSTR lpClassName, HINSTANCE hInstance);
BOOL WINAPI GetClassInfoA(HINSTANCE hInstance, LPCSTR lpClassName, LPWNDCLASSA lpWndClass);

/* ---- Windows ------------------------------------------------------------- */
#define WS_OVERLAPPED 0x00000000u
#define WS_POPUP 0x80000000u
#define WS_CHILD 0x40000000u
#define WS_VISIBLE 0x10000000u
#define WS_DISABLED 0x08000000u
#define WS_CAPTION 0x00C00000u
#define WS_SYSMENU 0x00080000u
/* Contains both bits of WS_CAPTION and the WS_SYSMENU bit. Since WS_CAPTION is two bits, test it
   with (style & WS_CAPTION) == WS_CAPTION; a plain nonzero test also matches a single one of them. */
#define WS_OVERLAPPEDWINDOW 0x00CF0000u
#define WS_EX_TOPMOST 0x00000008u
#define WS_EX_TOOLWINDOW 0x00000080u
#define WS_EX_APPWINDOW 0x00040000u
#define WS_EX_NOACTIVATE 0x08000000u
/* The cast turns the bit pattern into the smallest int, -2147483648, so it cannot be confused with
   a realistic coordinate. */
#define CW_USEDEFAULT ((int)0x80000000)

/* A sentinel for the parent argument, which in Win32 asks for a message-only window. The signed
   cast fills the upper bits, whereas HWND_BROADCAST goes through an unsigned type and stays
   0xFFFF. */
#define HWND_MESSAGE ((HWND)(LONG_PTR)-3)
#define HWND_BROADCAST ((HWND)(ULONG_PTR)0xFFFF)

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_MAXIMIZE 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWMINNOACTIVE 7
#define SW_SHOWNA 8
#define SW_RESTORE 9
#define SW_SHOWDEFAULT 10

/* The fields run in exactly the reverse order of CreateWindowExA's parameters, so height precedes
   width and y precedes x. Win32 passes a pointer to this struct in the lParam of WM_NCCREATE and
   WM_CREATE, where lpCreateParams hands the creator's lpParam to the window procedure. */
typedef struct tagCREATESTRUCTA {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCSTR lpszName;
    LPCSTR lpszClass;
    DWORD dwExStyle;
} CREATESTRUCTA, *LPCREATESTRUCTA;

HWND WINAPI CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle, int X, int Y,
                            int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance,
                            LPVOID lpParam);
/* A macro rather than a function: it supplies 0 as the extended style, and its address cannot be
   taken. */
#define CreateWindowA(className, windowName, style, x, y, w, h, parent, menu, instance, param) \
    CreateWindowExA(0, className, windowName, style, x, y, w, h, parent, menu, instance, param)
BOOL WINAPI DestroyWindow(HWND hWnd);
BOOL WINAPI IsWindow(HWND hWnd);
BOOL WINAPI IsWindowVisible(HWND hWnd);
BOOL WINAPI ShowWindow(HWND hWnd, int nCmdShow);
HWND WINAPI GetParent(HWND hWnd);
HWND WINAPI FindWindowA(LPCSTR lpClassName, LPCSTR lpWindowName);
DWORD WINAPI GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId);
int WINAPI GetClassNameA(HWND hWnd, LPSTR lpClassName, int nMaxCount);
int WINAPI GetWindowTextA(HWND hWnd, LPSTR lpString, int nMaxCount);

#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
/* The predefined slots are negative because Win32 uses indexes from zero upward as byte offsets
   into the cbWndExtra memory of the window. */
#define GWLP_WNDPROC (-4)
#define GWLP_HINSTANCE (-6)
#define GWLP_HWNDPARENT (-8)
#define GWLP_ID (-12)
#define GWLP_USERDATA (-21)
LONG_PTR WINAPI GetWindowLongPtrA(HWND hWnd, int nIndex);
/* Returns the previous value, which may itself be zero. By the Win32 contract, callers tell that
   from failure by clearing the last error first and checking it afterwards. */
LONG_PTR WINAPI SetWindowLongPtrA(HWND hWnd, int nIndex, LONG_PTR dwNewLong);

/* ---- Message queues ------------------------------------------------------ */
typedef struct tagMSG {
    /* NULL for messages posted to a thread with PostThreadMessageA. DispatchMessageA has no window
       procedure to call for those, so the loop has to handle them itself. */
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
} MSG, *PMSG, *LPMSG;

/* Zero is the absence of PM_REMOVE, so it cannot be tested with a bitwise and. */
#define PM_NOREMOVE 0x0000u
#define PM_REMOVE 0x0001u
#define PM_NOYIELD 0x0002u

#define QS_KEY 0x0001u
#define QS_MOUSEMOVE 0x0002u
#define QS_MOUSEBUTTON 0x0004u
#define QS_POSTMESSAGE 0x0008u
#define QS_TIMER 0x0010u
#define QS_PAINT 0x0020u
#define QS_SENDMESSAGE 0x0040u
#define QS_HOTKEY 0x0080u
/* Not part of QS_ALLEVENTS or QS_ALLINPUT below, despite their names. */
#define QS_ALLPOSTMESSAGE 0x0100u
#define QS_RAWINPUT 0x0400u
#define QS_MOUSE (QS_MOUSEMOVE | QS_MOUSEBUTTON)
#define QS_INPUT (QS_MOUSE | QS_KEY | QS_RAWINPUT)
#define QS_ALLEVENTS (QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_HOTKEY)
/* Differs from QS_ALLEVENTS only by QS_SENDMESSAGE: the masks work out to 0x4FF and 0x4BF. A wait
   with the smaller one does not ask to be woken for messages sent from other threads. */
#define QS_ALLINPUT (QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_HOTKEY | QS_SENDMESSAGE)

BOOL WINAPI PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
BOOL WINAPI PostThreadMessageA(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam);
void WINAPI PostQuitMessage(int nExitCode);
/* Three-valued in Win32 despite the BOOL: positive for a message, 0 for WM_QUIT and -1 for an
   error. A loop that tests only for nonzero treats the error as a message, so compare with > 0. */
BOOL WINAPI GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);
BOOL WINAPI PeekMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg);
/* Belongs before DispatchMessageA in the loop, since in Win32 this call posts the WM_CHAR that
   goes with a key press. It leaves the MSG itself unchanged. */
BOOL WINAPI TranslateMessage(const MSG *lpMsg);
LRESULT WINAPI DispatchMessageA(const MSG *lpMsg);
LRESULT WINAPI DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
/* Lets a subclassing procedure hand a message on to the one it replaced, namely the value
   SetWindowLongPtrA returned for GWLP_WNDPROC. */
LRESULT WINAPI CallWindowProcA(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
LRESULT WINAPI SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);

#define SMTO_NORMAL 0x0000u
#define SMTO_BLOCK 0x0001u
#define SMTO_ABORTIFHUNG 0x0002u
#define SMTO_NOTIMEOUTIFNOTHUNG 0x0008u
#define SMTO_ERRORONEXIT 0x0020u
/* The return value reports only whether the send completed, zero meaning failure or timeout. The
   window procedure's own answer arrives through lpdwResult, so an answer of zero is not mistaken
   for a timeout. */
LRESULT WINAPI SendMessageTimeoutA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, UINT fuFlags, UINT uTimeout,
                                   PDWORD_PTR lpdwResult);
DWORD WINAPI GetQueueStatus(UINT flags);
BOOL WINAPI InSendMessage(void);
/* In Win32 the same string yields the same number in every process of the session, from 0xC000 to
   0xFFFF, and zero means failure. The value is known only at run time, so compare with if, not a
   case label. */
UINT WINAPI RegisterWindowMessageA(LPCSTR lpString);

#define MWMO_WAITALL 0x0001u
#define MWMO_ALERTABLE 0x0002u
/* Without this flag a Win32 wait ignores input that an earlier peek has seen but left queued, and
   may block although the queue is not empty. */
#define MWMO_INPUTAVAILABLE 0x0004u
/* Takes fWaitAll before the timeout, whereas the Ex form expresses it as MWMO_WAITALL in its last
   argument. A result of WAIT_OBJECT_0 + nCount means queue input rather than a handle: with two
   handles, 0 and 1 are the handles and 2 is a message. */
DWORD WINAPI MsgWaitForMultipleObjects(DWORD nCount, const HANDLE *pHandles, BOOL fWaitAll, DWORD dwMilliseconds,
                                       DWORD dwWakeMask);
DWORD WINAPI MsgWaitForMultipleObjectsEx(DWORD nCount, const HANDLE *pHandles, DWORD dwMilliseconds,
                                         DWORD dwWakeMask, DWORD dwFlags);

/* ---- Device-change notifications ----------------------------------------- */
#define DEVICE_NOTIFY_WINDOW_HANDLE 0x00000000u
#define DEVICE_NOTIFY_SERVICE_HANDLE 0x00000001u
/* A modifier to be combined with one of the two recipient kinds above. The window kind is zero, so
   it is recognised by the service bit being clear. */
#define DEVICE_NOTIFY_ALL_INTERFACE_CLASSES 0x00000004u

/* hRecipient is a plain HANDLE because Flags decides whether it is a window or a service status
   handle; the compiler cannot check that the two agree. Keep the returned value, as
   UnregisterDeviceNotification needs it. */
HDEVNOTIFY WINAPI RegisterDeviceNotificationA(HANDLE hRecipient, LPVOID NotificationFilter, DWORD Flags);
BOOL WINAPI UnregisterDeviceNotification(HDEVNOTIFY Handle);

/* ---- System settings and metrics ----------------------------------------- */
#define SPI_GETMOUSE 0x0003u
#define SPI_SETMOUSE 0x0004u
#define SPI_SETMOUSEBUTTONSWAP 0x0021u
#define SPI_GETWHEELSCROLLLINES 0x0068u
#define SPI_SETWHEELSCROLLLINES 0x0069u
#define SPI_GETWHEELSCROLLCHARS 0x006Cu
#define SPI_SETWHEELSCROLLCHARS 0x006Du
#define SPI_GETMOUSESPEED 0x0070u
/* In Win32 the new speed is passed as the pvParam value itself, not through a pointer, while the
   matching get writes through pvParam. The setters for button swap and wheel scrolling take their
   value in uiParam instead. */
#define SPI_SETMOUSESPEED 0x0071u
#define SPIF_UPDATEINIFILE 0x0001u
#define SPIF_SENDWININICHANGE 0x0002u
#define SPIF_SENDCHANGE SPIF_SENDWININICHANGE
/* A marker for scrolling by a page, not a line count. Check for it before multiplying the setting
   by wheel movement. */
#define WHEEL_PAGESCROLL 0xFFFFFFFFu

BOOL WINAPI SystemParametersInfoA(UINT uiAction, UINT uiParam, PVOID pvParam, UINT fWinIni);
/* Returns the earlier swap state in Win32, not success, so FALSE is no sign of failure. */
BOOL WINAPI SwapMouseButton(BOOL fSwap);

#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_MOUSEPRESENT 19
#define SM_SWAPBUTTON 23
#define SM_CMOUSEBUTTONS 43
#define SM_MOUSEWHEELPRESENT 75
#define SM_MOUSEHORIZONTALWHEELPRESENT 91
int WINAPI GetSystemMetrics(int nIndex);

/* ANSI forms under their plain names, as the SDK maps them without UNICODE. */
#ifndef UNICODE
#define WNDCLASS WNDCLASSA
/* These are plain text substitutions that reach every later use of the word, so a class method
   called GetMessage or SendMessage is renamed too. Its declaration and its callers must all see
   this header, or none of them. */
#define WNDCLASSEX WNDCLASSEXA
#define CREATESTRUCT CREATESTRUCTA
#define RegisterClass RegisterClassA
#define RegisterClassEx RegisterClassExA
#define UnregisterClass UnregisterClassA
#define GetClassInfo GetClassInfoA
#define CreateWindowEx CreateWindowExA
#define CreateWindow CreateWindowA
#define FindWindow FindWindowA
#define GetClassName GetClassNameA
#define GetWindowText GetWindowTextA
#define GetWindowLongPtr GetWindowLongPtrA
#define SetWindowLongPtr SetWindowLongPtrA
#define PostMessage PostMessageA
#define PostThreadMessage PostThreadMessageA
#define GetMessage GetMessageA
#define PeekMessage PeekMessageA
#define DispatchMessage DispatchMessageA
#define DefWindowProc DefWindowProcA
#define CallWindowProc CallWindowProcA
#define SendMessage SendMessageA
#define SendMessageTimeout SendMessageTimeoutA
#define RegisterWindowMessage RegisterWindowMessageA
#define RegisterDeviceNotification RegisterDeviceNotificationA
#define SystemParametersInfo SystemParametersInfoA
#endif

TESKPX_END_C

#ifdef __cplusplus
static_assert(sizeof(MSG) == 48 && offsetof(MSG, message) == 8 && offsetof(MSG, wParam) == 16 &&
                  offsetof(MSG, lParam) == 24 && offsetof(MSG, time) == 32 && offsetof(MSG, pt) == 36,
              "MSG layout of 64-bit Windows");
static_assert(sizeof(WNDCLASSA) == 72 && offsetof(WNDCLASSA, lpfnWndProc) == 8 &&
                  offsetof(WNDCLASSA, hInstance) == 24 && offsetof(WNDCLASSA, lpszClassName) == 64,
              "WNDCLASSA layout of 64-bit Windows");
static_assert(sizeof(WNDCLASSEXA) == 80 && offsetof(WNDCLASSEXA, lpfnWndProc) == 8 &&
                  offsetof(WNDCLASSEXA, hIconSm) == 72,
              "WNDCLASSEXA layout of 64-bit Windows");
/* Four bytes of padding follow style, moving lpszName from 52 to 56, and four more follow
   dwExStyle at 72, giving 80. Reordering or resizing a field breaks the build here instead of
   corrupting data at run time. */
static_assert(sizeof(CREATESTRUCTA) == 80 && offsetof(CREATESTRUCTA, cy) == 32 &&
                  offsetof(CREATESTRUCTA, style) == 48 && offsetof(CREATESTRUCTA, lpszName) == 56 &&
                  offsetof(CREATESTRUCTA, dwExStyle) == 72,
              "CREATESTRUCTA layout of 64-bit Windows");
#endif

#endif /* TESKPX_WIN32_USER32_H */
