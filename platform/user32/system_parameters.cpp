// SystemParametersInfoA for the mouse settings, SwapMouseButton and GetSystemMetrics.
#include <os/mouse_settings.h>
#include <windows.h>

#include "os/mouse_settings_store.h"
#include "user32/desktop_state.h"

using os::MouseSettings;
namespace detail = os::detail;

namespace {

// Reads and changes the mouse settings and answers a few fixed or mouse-related system metrics. A
// setter checks its argument and hands Change a small lambda that touches just its own fields;
// Change passes it to UpdateMouseSettings and can then notify the top-level windows. Getters copy
// from os::GetMouseSettings, so they see what the store holds at that moment. Errors go through
// Fail, which sets the last error and yields FALSE, so a caller can refuse in one return
// statement.
BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// The part mask goes along only with SPIF_UPDATEINIFILE; otherwise the update gets 0 in its place.
BOOL Change(UINT action, UINT fWinIni, unsigned part, const std::function<void(MouseSettings&)>& change) {
    DWORD status = detail::UpdateMouseSettings(change, (fWinIni & SPIF_UPDATEINIFILE) ? part : 0);
    if (fWinIni & SPIF_SENDWININICHANGE) {
        for (auto& window : u32::TopLevelWindows()) u32::PostToWindow(window, WM_SETTINGCHANGE, action, 0);
    }
    return status == ERROR_SUCCESS ? TRUE : Fail(status);
}

}  // namespace

extern "C" {

BOOL WINAPI SystemParametersInfoA(UINT uiAction, UINT uiParam, PVOID pvParam, UINT fWinIni) {
    // Any other flag bit refuses the call before the action is looked at, so nothing is changed or
    // posted.
    if (fWinIni & ~(SPIF_UPDATEINIFILE | SPIF_SENDWININICHANGE)) return Fail(ERROR_INVALID_FLAGS);
    switch (uiAction) {
        case SPI_GETMOUSESPEED: {
            if (!pvParam) return Fail(ERROR_INVALID_PARAMETER);
            *(int*)pvParam = os::GetMouseSettings().speed;
            return TRUE;
        }
        case SPI_SETMOUSESPEED: {
            // The speed travels in pvParam itself, not behind it.
            INT_PTR speed = (INT_PTR)pvParam;
            // Checked at full pointer width before the cast to int: on 64-bit, 0x100000005 is
            // refused here instead of being cut down to 5.
            if (speed < 1 || speed > 20) return Fail(ERROR_INVALID_PARAMETER);
            return Change(uiAction, fWinIni, detail::kMousePartSpeed, [&](MouseSettings& s) { s.speed = (int)speed; });
        }
        case SPI_GETMOUSE: {
            if (!pvParam) return Fail(ERROR_INVALID_PARAMETER);
            MouseSettings s = os::GetMouseSettings();
            int* values = (int*)pvParam;
            // The caller's buffer must hold three ints, in this order; SPI_SETMOUSE reads them
            // back in the same order.
            values[0] = s.threshold1;
            values[1] = s.threshold2;
            values[2] = s.acceleration;
            return TRUE;
        }
        case SPI_SETMOUSE: {
            if (!pvParam) return Fail(ERROR_INVALID_PARAMETER);
            int values[3];
            memcpy(values, pvParam, sizeof(values));
            // The check runs on the local copy that is also stored. For example {6, 10, 1} passes,
            // and {6, 10, 3} is refused with no field changed.
            if (values[0] < 0 || values[1] < 0 || values[2] < 0 || values[2] > 2) return Fail(ERROR_INVALID_PARAMETER);
            return Change(uiAction, fWinIni, detail::kMousePartAcceleration, [&](MouseSettings& s) {
                s.threshold1 = values[0];
                s.threshold2 = values[1];
                s.acceleration = values[2];
            });
        }
        case SPI_GETWHEELSCROLLLINES: {
            if (!pvParam) return Fail(ERROR_INVALID_PARAMETER);
            *(UINT*)pvParam = os::GetMouseSettings().wheelScrollLines;
            return TRUE;
        }
        case SPI_SETWHEELSCROLLLINES:
            // The count travels in uiParam; pvParam is not read.
            return Change(uiAction, fWinIni, detail::kMousePartWheelLines,
                          [&](MouseSettings& s) { s.wheelScrollLines = uiParam; });
        case SPI_GETWHEELSCROLLCHARS: {
            if (!pvParam) return Fail(ERROR_INVALID_PARAMETER);
            *(UINT*)pvParam = os::GetMouseSettings().wheelScrollChars;
            return TRUE;
        }
        case SPI_SETWHEELSCROLLCHARS:
            return Change(uiAction, fWinIni, detail::kMousePartWheelChars,
                          [&](MouseSettings& s) { s.wheelScrollChars = uiParam; });
        case SPI_SETMOUSEBUTTONSWAP:
            return Change(uiAction, fWinIni, detail::kMousePartSwap,
                          [&](MouseSettings& s) { s.buttonsSwapped = uiParam != 0; });
        default:
            return Fail(ERROR_INVALID_PARAMETER);
    }
}

BOOL WINAPI SwapMouseButton(BOOL fSwap) {
    bool previous = false;
    // The old value is read and the new one set within one callback. The lambda writes to a local
    // by reference, so it has to run before UpdateMouseSettings returns.
    detail::UpdateMouseSettings(
        [&](MouseSettings& s) {
            previous = s.buttonsSwapped;
            s.buttonsSwapped = fSwap != FALSE;
        },
        0);
    // The result is the former swap state, not success or failure.
    return previous ? TRUE : FALSE;
}

int WINAPI GetSystemMetrics(int nIndex) {
    switch (nIndex) {
        case SM_CXSCREEN: return 1920;
        case SM_CYSCREEN: return 1080;
        case SM_MOUSEPRESENT: return 1;
        case SM_SWAPBUTTON: return os::GetMouseSettings().buttonsSwapped ? 1 : 0;
        case SM_CMOUSEBUTTONS: return 5;
        case SM_MOUSEWHEELPRESENT: return 1;
        case SM_MOUSEHORIZONTALWHEELPRESENT: return 1;
        // An index not listed gives 0 and leaves the last error alone.
        default: return 0;
    }
}

}  // extern "C"
