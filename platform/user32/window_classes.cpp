// Window classes: registered per (name, instance), names compared without regard to
// case; a class with CS_GLOBALCLASS is found for any instance.
#include <windows.h>

#include "user32/desktop_state.h"
#include "user32/window_lookup.h"

namespace u32 {

// Keeps the registered window classes in Desktop::classes and finds them by name or atom.
// Registering, unregistering and querying all take desktop.lock first and then go through
// FindClassLocked; the first two ask for an exact match, the query accepts a lone class of another
// instance. RegisterClassA only refills its structure and leaves the checks to RegisterClassExA. A
// name value below 0x10000 is an atom and must not be read as a pointer; null counts as neither.
bool IsAtomName(LPCSTR name) { return name && (ULONG_PTR)name < 0x10000; }

// Example: with "Edit1" registered for instance A alone, a lookup for C finds it unless exact is
// set. Once B registers the name too, C gets nullptr either way.
std::shared_ptr<WindowClass> FindClassLocked(Desktop& desktop, LPCSTR name, HINSTANCE instance, bool exact) {
    if (!name) return nullptr;
    auto matches = [&](const std::shared_ptr<WindowClass>& c) {
        if (IsAtomName(name)) return c->atom == (ATOM)(ULONG_PTR)name;
        // The key was lowered at registration, so only the name asked for needs folding here.
        return c->key == LowerAscii(name);
    };
    std::shared_ptr<WindowClass> sameName;
    int sameNameCount = 0;
    for (auto& c : desktop.classes) {
        if (!matches(c)) continue;
        if (c->instance == instance) return c;
        // A global class matches even when exact is set, so it also blocks a second registration
        // of its name by another instance.
        if (c->info.style & CS_GLOBALCLASS) return c;
        sameName = c;
        sameNameCount++;
    }
    // A lone class of that name serves any instance (a caller passing NULL or its
    // module's other handle still finds it); with several, the instance must match.
    if (!exact && sameNameCount == 1) return sameName;
    return nullptr;
}

}  // namespace u32

using namespace u32;

extern "C" {

ATOM WINAPI RegisterClassExA(const WNDCLASSEXA* lpWndClass) {
    // The order matters: the atom test comes before the first read through lpszClassName. A name
    // of 255 characters passes, one of 256 does not.
    if (!lpWndClass || lpWndClass->cbSize != sizeof(WNDCLASSEXA) || !lpWndClass->lpfnWndProc ||
        !lpWndClass->lpszClassName || IsAtomName(lpWndClass->lpszClassName) || !*lpWndClass->lpszClassName ||
        strlen(lpWndClass->lpszClassName) > 255 || lpWndClass->cbWndExtra < 0 || lpWndClass->cbClsExtra < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Desktop& desktop = GetDesktop();
    DesktopLock guard(desktop.lock);
    // The lookup and the push_back below share one lock, so two threads cannot both register the
    // same class.
    if (FindClassLocked(desktop, lpWndClass->lpszClassName, lpWndClass->hInstance, true)) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    // 0xFFFE is the last atom given out. Stopping here keeps the counter from wrapping to 0, which
    // callers read as failure.
    if (desktop.nextAtom == 0xFFFF) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    auto windowClass = std::make_shared<WindowClass>();
    windowClass->name = lpWndClass->lpszClassName;
    windowClass->key = LowerAscii(windowClass->name);
    windowClass->instance = lpWndClass->hInstance;
    windowClass->info = *lpWndClass;
    windowClass->info.lpszClassName = nullptr;  // the caller's text may go; we keep our copy
    windowClass->info.lpszMenuName = nullptr;
    windowClass->atom = desktop.nextAtom++;
    desktop.classes.push_back(windowClass);
    return windowClass->atom;
}

// ex starts zeroed, so hIconSm, which WNDCLASSA lacks, stays null.
ATOM WINAPI RegisterClassA(const WNDCLASSA* lpWndClass) {
    if (!lpWndClass) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    WNDCLASSEXA ex{};
    ex.cbSize = sizeof(ex);
    ex.style = lpWndClass->style;
    ex.lpfnWndProc = lpWndClass->lpfnWndProc;
    ex.cbClsExtra = lpWndClass->cbClsExtra;
    ex.cbWndExtra = lpWndClass->cbWndExtra;
    ex.hInstance = lpWndClass->hInstance;
    ex.hIcon = lpWndClass->hIcon;
    ex.hCursor = lpWndClass->hCursor;
    ex.hbrBackground = lpWndClass->hbrBackground;
    ex.lpszMenuName = lpWndClass->lpszMenuName;
    ex.lpszClassName = lpWndClass->lpszClassName;
    return RegisterClassExA(&ex);
}

BOOL WINAPI UnregisterClassA(LPCSTR lpClassName, HINSTANCE hInstance) {
    Desktop& desktop = GetDesktop();
    DesktopLock guard(desktop.lock);
    auto windowClass = FindClassLocked(desktop, lpClassName, hInstance, true);
    if (!windowClass) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    // CreateWindowExA raises this count under the same lock, so no window can slip in between the
    // check and the erase.
    if (windowClass->windowCount > 0) {
        SetLastError(ERROR_CLASS_HAS_WINDOWS);
        return FALSE;
    }
    std::erase(desktop.classes, windowClass);
    return TRUE;
}

BOOL WINAPI GetClassInfoA(HINSTANCE hInstance, LPCSTR lpClassName, LPWNDCLASSA lpWndClass) {
    if (!lpWndClass) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Desktop& desktop = GetDesktop();
    DesktopLock guard(desktop.lock);
    auto windowClass = FindClassLocked(desktop, lpClassName, hInstance, false);
    if (!windowClass) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    const WNDCLASSEXA& info = windowClass->info;
    *lpWndClass = WNDCLASSA{info.style, info.lpfnWndProc, info.cbClsExtra, info.cbWndExtra, info.hInstance,
                            info.hIcon, info.hCursor, info.hbrBackground, nullptr,
                            IsAtomName(lpClassName) ? nullptr : lpClassName};
    // The atom serves as the TRUE result, since registered atoms are not 0.
    return windowClass->atom;
}

}  // extern "C"
