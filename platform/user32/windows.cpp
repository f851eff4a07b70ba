// Windows: creation on the calling thread, destruction by the owning thread, their
// attributes, and the default window procedure.
#include <windows.h>

#include <algorithm>

#include "user32/desktop_state.h"
#include "user32/window_lookup.h"

#ifndef ERROR_TLW_WITH_WSCHILD
// Creates, shows, queries and destroys the windows recorded in Desktop::windows under their handle
// values. Creation enters the record under desktop.lock, then sends the creation messages with the
// lock released, because a window procedure may call back into these functions. Destruction marks
// the record, runs WM_DESTROY, takes down the children, runs WM_NCDESTROY and only then retires
// the record. Changeable state such as title, style and visibility is read and written under
// desktop.lock. DefWindowProcA supplies the answers that let creation go on and turns WM_CLOSE
// into DestroyWindow.
#define ERROR_TLW_WITH_WSCHILD 1406L
#endif

using namespace u32;

namespace {

// The window holds its queue weakly; when the queue is gone there is nothing to drop. Messages for
// other windows of the same thread stay queued.
void DropPostedMessages(const std::shared_ptr<Window>& window) {
    auto queue = window->queue.lock();
    if (!queue) return;
    DesktopLock guard(queue->lock);
    std::erase_if(queue->posted, [&](const MSG& msg) { return msg.hwnd == window->hwnd; });
}

// Ends a window whose procedure must not run any more (creation refused, or a child
// of another thread).
void RetireSilently(const std::shared_ptr<Window>& window) {
    {
        // The inner scope gives up the desktop lock before DropPostedMessages takes the queue's
        // lock, so this function does not hold both at once.
        Desktop& desktop = GetDesktop();
        DesktopLock guard(desktop.lock);
        RetireWindowLocked(desktop, window);
    }
    DropPostedMessages(window);
    AnswerSentToGoneWindow(window);
}

bool SameText(const std::string& a, LPCSTR b) { return LowerAscii(a) == LowerAscii(b); }

// The style as the window reports it: its WS_VISIBLE bit says whether it is shown.
DWORD StyleOf(const Window& window) { return (window.style & ~WS_VISIBLE) | (window.visible ? WS_VISIBLE : 0); }

}  // namespace

extern "C" {

// The window belongs to the calling thread and its queue. Null comes back when the arguments are
// refused, when WM_NCCREATE answers 0 or WM_CREATE answers -1, and also when the procedure
// destroys the window during the creation messages.
HWND WINAPI CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle, int X, int Y,
                            int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance,
                            LPVOID lpParam) {
    auto queue = CurrentQueue();
    if (!queue) return nullptr;
    // HWND_MESSAGE is a marker, not a window, so it is kept as a flag and the stored parent is
    // null; otherwise the parent lookup below would look for it.
    bool messageOnly = hWndParent == HWND_MESSAGE;
    HWND parent = messageOnly ? nullptr : hWndParent;
    if ((dwStyle & WS_CHILD) && !parent && !messageOnly) {
        SetLastError(ERROR_TLW_WITH_WSCHILD);
        return nullptr;
    }
    auto window = std::make_shared<Window>();
    {
        Desktop& desktop = GetDesktop();
        DesktopLock guard(desktop.lock);
        auto windowClass = FindClassLocked(desktop, lpClassName, hInstance, false);
        if (!windowClass) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        // Checked under the same lock that enters the new window, so the parent cannot leave the
        // map between the two steps.
        if (parent && desktop.windows.find((uintptr_t)parent) == desktop.windows.end()) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        // Handles are counter values 4 apart: if this window gets N, the next gets N + 4.
        window->hwnd = (HWND)desktop.nextWindow;
        desktop.nextWindow += 4;
        window->windowClass = windowClass;
        window->threadId = queue->threadId;
        window->queue = queue;
        window->proc = windowClass->info.lpfnWndProc;
        window->parent = parent;
        window->messageOnly = messageOnly;
        window->style = dwStyle;
        window->exStyle = dwExStyle;
        window->title = lpWindowName ? lpWindowName : "";
        window->instance = hInstance;
        // For a child, hMenu carries the control id. For other windows the id is 0, though
        // WM_NCCREATE and WM_CREATE still see hMenu in the create structure.
        window->id = (dwStyle & WS_CHILD) ? (LONG_PTR)hMenu : 0;
        window->visible = false;  // WS_VISIBLE shows it once created, as ShowWindow does
        // The size is fixed here and bounds later offset access. RegisterClassExA refuses a
        // negative cbWndExtra, so the cast cannot turn one into a huge size.
        window->extra.assign((size_t)windowClass->info.cbWndExtra, 0);
        windowClass->windowCount++;
        // The record must be in the map before the first message, since the procedure may already
        // use the handle, for example to store its user data.
        desktop.windows[(uintptr_t)window->hwnd] = window;
    }

    CREATESTRUCTA create{};
    create.lpCreateParams = lpParam;
    create.hInstance = hInstance;
    create.hMenu = hMenu;
    create.hwndParent = hWndParent;
    create.cy = nHeight;
    create.cx = nWidth;
    create.y = Y;
    create.x = X;
    create.style = (LONG)dwStyle;
    create.lpszName = lpWindowName;
    create.lpszClass = lpClassName;
    create.dwExStyle = dwExStyle;
    // A refusal here ends with WM_NCDESTROY alone; WM_DESTROY is not sent, because WM_CREATE never
    // ran.
    if (!CallProcedure(window, WM_NCCREATE, 0, (LPARAM)&create)) {
        CallProcedure(window, WM_NCDESTROY, 0, 0);
        RetireSilently(window);
        return nullptr;
    }
    // As on Windows: the frame is worked out before WM_CREATE, and the window learns
    // its size and place after it. Windows of ours have no frame: the client area is
    // the whole window.
    RECT bounds{X, Y, X + nWidth, Y + nHeight};
    CallProcedure(window, WM_NCCALCSIZE, FALSE, (LPARAM)&bounds);
    // Here the window is far enough along for the full teardown, so DestroyWindow sends both
    // WM_DESTROY and WM_NCDESTROY.
    if (CallProcedure(window, WM_CREATE, 0, (LPARAM)&create) == -1) {
        DestroyWindow(window->hwnd);
        return nullptr;
    }
    // The alive flag is tested again before each step, because the procedure may destroy the
    // window in any of these messages. Width goes in the low word and height in the high one: 640
    // by 480 gives 0x01E00280.
    if (window->alive.load()) CallProcedure(window, WM_SIZE, SIZE_RESTORED, MAKELPARAM(nWidth, nHeight));
    if (window->alive.load()) CallProcedure(window, WM_MOVE, 0, MAKELPARAM(X, Y));
    if (window->alive.load() && (dwStyle & WS_VISIBLE)) ShowWindow(window->hwnd, SW_SHOW);
    return window->alive.load() ? window->hwnd : nullptr;
}

// Only the owning thread may destroy a window. The parent hears WM_DESTROY before its children go
// and WM_NCDESTROY after them.
BOOL WINAPI DestroyWindow(HWND hWnd) {
    auto window = FindWindowRecord(hWnd);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (window->threadId != GetCurrentThreadId()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    Desktop& desktop = GetDesktop();
    {
        DesktopLock guard(desktop.lock);
        // Test and set happen under one lock, so a nested call returns at once and WM_DESTROY is
        // sent only once.
        if (window->destroying) return TRUE;  // DestroyWindow from inside WM_DESTROY
        window->destroying = true;
    }
    CallProcedure(window, WM_DESTROY, 0, 0);
    // Collected after WM_DESTROY, so children the procedure has already removed are not visited.
    // The list holds its own references because the map may change once the lock is released and
    // child procedures run.
    std::vector<std::shared_ptr<Window>> children;
    {
        DesktopLock guard(desktop.lock);
        for (auto& [value, other] : desktop.windows)
            if (other->parent == hWnd) children.push_back(other);
    }
    for (auto& child : children) {
        // DestroyWindow would refuse a child of another thread with ERROR_ACCESS_DENIED, so such a
        // child is retired without its procedure being called.
        if (child->threadId == window->threadId)
            DestroyWindow(child->hwnd);
        else
            RetireSilently(child);
    }
    CallProcedure(window, WM_NCDESTROY, 0, 0);
    // Comes last, so the procedure can still look up its own window while it handles WM_NCDESTROY.
    RetireSilently(window);
    return TRUE;
}

BOOL WINAPI IsWindow(HWND hWnd) { return FindWindowRecord(hWnd) ? TRUE : FALSE; }

BOOL WINAPI IsWindowVisible(HWND hWnd) {
    auto window = FindWindowRecord(hWnd);
    if (!window) return FALSE;
    DesktopLock guard(GetDesktop().lock);
    return window->visible ? TRUE : FALSE;
}

// Returns whether the window was visible before, not whether the call succeeded. Any command other
// than SW_HIDE counts as showing.
BOOL WINAPI ShowWindow(HWND hWnd, int nCmdShow) {
    auto window = FindWindowRecord(hWnd);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    bool show = nCmdShow != SW_HIDE;
    bool wasVisible;
    {
        DesktopLock guard(GetDesktop().lock);
        wasVisible = window->visible;
    }
    // The window is told before it is shown or hidden; nothing is sent when it stays as it is.
    if (show != wasVisible) {
        // Sent with the lock released, as the procedure may call functions that take it. For a
        // window of another thread this waits until that thread has answered.
        SendMessageA(hWnd, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
        DesktopLock guard(GetDesktop().lock);
        window->visible = show;
    }
    return wasVisible ? TRUE : FALSE;
}

// Null can mean no parent or a bad handle; only the latter sets the last error.
HWND WINAPI GetParent(HWND hWnd) {
    auto window = FindWindowRecord(hWnd);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    DesktopLock guard(GetDesktop().lock);
    return window->parent;
}

// A null class or title matches anything, and the first hit in map order wins. Titles are compared
// whole, without regard to case.
HWND WINAPI FindWindowA(LPCSTR lpClassName, LPCSTR lpWindowName) {
    Desktop& desktop = GetDesktop();
    DesktopLock guard(desktop.lock);
    for (auto& [value, window] : desktop.windows) {
        // Top-level windows only: a child is left out, an owned pop-up is not.
        bool child = window->parent && (window->style & WS_CHILD);
        if (child || window->messageOnly || window->destroying) continue;
        if (lpClassName) {
            bool match = IsAtomName(lpClassName) ? window->windowClass->atom == (ATOM)(ULONG_PTR)lpClassName
                                                 : SameText(window->windowClass->name, lpClassName);
            if (!match) continue;
        }
        if (lpWindowName && !SameText(window->title, lpWindowName)) continue;
        return window->hwnd;
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
}

DWORD WINAPI GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId) {
    auto window = FindWindowRecord(hWnd);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (lpdwProcessId) *lpdwProcessId = GetCurrentProcessId();
    return window->threadId;
}

int WINAPI GetClassNameA(HWND hWnd, LPSTR lpClassName, int nMaxCount) {
    auto window = FindWindowRecord(hWnd);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (!lpClassName || nMaxCount <= 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // Copies at most nMaxCount - 1 characters plus the terminator: "Button" with a count of 4
    // gives "But" and returns 3.
    lstrcpynA(lpClassName, window->windowClass->name.c_str(), nMaxCount);
    return (int)strlen(lpClassName);
}

int WINAPI GetWindowTextA(HWND hWnd, LPSTR lpString, int nMaxCount) {
    auto window = FindWindowRecord(hWnd);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (!lpString || nMaxCount <= 0) return 0;
    std::string title;
    {
        DesktopLock guard(GetDesktop().lock);
        // Copied under the lock so that a WM_SETTEXT on another thread cannot change the text
        // while it goes to the caller's buffer. The title comes from the record; no message is
        // sent.
        title = window->title;
    }
    lstrcpynA(lpString, title.c_str(), nMaxCount);
    return (int)strlen(lpString);
}

// The named indices are negative and pick a field; an index from 0 up is a byte offset into the
// extra bytes.
LONG_PTR WINAPI GetWindowLongPtrA(HWND hWnd, int nIndex) {
    auto window = FindWindowRecord(hWnd);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    DesktopLock guard(GetDesktop().lock);
    switch (nIndex) {
        case GWLP_WNDPROC: return (LONG_PTR)window->proc;
        case GWLP_HINSTANCE: return (LONG_PTR)window->instance;
        case GWLP_HWNDPARENT: return (LONG_PTR)window->parent;
        case GWLP_ID: return window->id;
        case GWLP_USERDATA: return window->userData;
        // The step through LONG sign-extends on 64-bit: a style of 0x80000000 comes back as
        // 0xFFFFFFFF80000000.
        case GWL_STYLE: return (LONG_PTR)(LONG)StyleOf(*window);
        case GWL_EXSTYLE: return (LONG_PTR)(LONG)window->exStyle;
        default: break;
    }
    // The whole value must fit: with 16 extra bytes and 8-byte values, offset 8 is the last one
    // accepted, since 9 + 8 is 17.
    if (nIndex >= 0 && (size_t)nIndex + sizeof(LONG_PTR) <= window->extra.size()) {
        LONG_PTR value;
        // memcpy, because the offset need not be aligned for a LONG_PTR.
        memcpy(&value, window->extra.data() + nIndex, sizeof(value));
        return value;
    }
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
}

// Returns the former value. That may itself be 0, and success does not reset the last error, so a
// caller who must tell 0 from failure has to clear it first.
LONG_PTR WINAPI SetWindowLongPtrA(HWND hWnd, int nIndex, LONG_PTR dwNewLong) {
    auto window = FindWindowRecord(hWnd);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    DesktopLock guard(GetDesktop().lock);
    LONG_PTR previous = 0;
    switch (nIndex) {
        case GWLP_WNDPROC:
            if (!dwNewLong) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return 0;
            }
            previous = (LONG_PTR)window->proc;
            window->proc = (WNDPROC)dwNewLong;
            return previous;
        case GWLP_HINSTANCE:
            previous = (LONG_PTR)window->instance;
            window->instance = (HINSTANCE)dwNewLong;
            return previous;
        case GWLP_ID:
            previous = window->id;
            window->id = dwNewLong;
            return previous;
        case GWLP_USERDATA:
            previous = window->userData;
            window->userData = dwNewLong;
            return previous;
        case GWL_STYLE:
            // Taken before the two writes below, since StyleOf combines the stored style with the
            // visible flag.
            previous = (LONG_PTR)(LONG)StyleOf(*window);
            window->style = (DWORD)dwNewLong;
            // Keeps the flag in step with the new WS_VISIBLE bit. Unlike ShowWindow, no
            // WM_SHOWWINDOW is sent.
            window->visible = (window->style & WS_VISIBLE) != 0;
            return previous;
        case GWL_EXSTYLE:
            previous = (LONG_PTR)(LONG)window->exStyle;
            window->exStyle = (DWORD)dwNewLong;
            return previous;
        default: break;
    }
    if (nIndex >= 0 && (size_t)nIndex + sizeof(LONG_PTR) <= window->extra.size()) {
        // The old bytes are saved before the next line overwrites them.
        memcpy(&previous, window->extra.data() + nIndex, sizeof(previous));
        memcpy(window->extra.data() + nIndex, &dwNewLong, sizeof(dwNewLong));
        return previous;
    }
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
}

LRESULT WINAPI DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    switch (Msg) {
        // CreateWindowExA takes 0 from WM_NCCREATE as a refusal, so a procedure that passes it on
        // here needs TRUE for the window to come into being.
        case WM_NCCREATE:
        case WM_QUERYENDSESSION:
            return TRUE;
        case WM_CLOSE:
            DestroyWindow(hWnd);
            return 0;
        case WM_SETTEXT: {
            auto window = FindWindowRecord(hWnd);
            if (!window) return FALSE;
            DesktopLock guard(GetDesktop().lock);
            // A null text clears the title. The string is copied into the record, so the caller's
            // buffer may go afterwards.
            window->title = lParam ? (LPCSTR)lParam : "";
            return TRUE;
        }
        default:
            // For WM_CREATE, 0 means go on; only -1 stops the creation.
            return 0;
    }
}

LRESULT WINAPI CallWindowProcA(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    return lpPrevWndFunc ? lpPrevWndFunc(hWnd, Msg, wParam, lParam) : 0;
}

}  // extern "C"
