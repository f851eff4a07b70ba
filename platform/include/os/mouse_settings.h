// The simulated machine's mouse settings, as SystemParametersInfoA and
// GetSystemMetrics(SM_SWAPBUTTON) serve them. They start from the current user's
// registry ("Control Panel\Mouse", "Control Panel\Desktop") or Windows' defaults.
#pragma once

#include <windows.h>

namespace os {

struct MouseSettings {
    int speed = 10;         // pointer speed, 1 to 20
    int threshold1 = 6;     // acceleration thresholds and factor (SPI_GETMOUSE)
    int threshold2 = 10;
    int acceleration = 1;   // 0, 1 or 2
    UINT wheelScrollLines = 3;
    UINT wheelScrollChars = 3;
    bool buttonsSwapped = false;
};

MouseSettings GetMouseSettings();
// Sets the settings of this session; `persist` also writes them into the registry.
void SetMouseSettings(const MouseSettings& settings, bool persist = false);
// Forgets the session's settings: the next use reads them from the registry again.
void ReloadMouseSettings();

}  // namespace os
