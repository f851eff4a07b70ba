// The session's mouse settings behind os::GetMouseSettings and SystemParametersInfoA.
#pragma once

#include <os/mouse_settings.h>

#include <functional>

namespace os::detail {

// Parts of the settings, as they are kept in the registry.
enum MouseSettingsPart : unsigned {
    kMousePartSpeed = 1,         // "Control Panel\Mouse" MouseSensitivity
    kMousePartAcceleration = 2,  // MouseThreshold1, MouseThreshold2, MouseSpeed
    kMousePartSwap = 4,          // SwapMouseButtons
    kMousePartWheelLines = 8,    // "Control Panel\Desktop" WheelScrollLines
    kMousePartWheelChars = 16,   // WheelScrollChars
    kMousePartAll = 31,
};

// Changes the session's settings under the store's lock and writes the parts named in
// `persistParts` into the current user's registry. Returns ERROR_SUCCESS or the
// registry's error (the session keeps the change either way).
DWORD UpdateMouseSettings(const std::function<void(MouseSettings&)>& change, unsigned persistParts);

}  // namespace os::detail
