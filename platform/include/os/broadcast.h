// Broadcasts of the simulated machine: WM_DEVICECHANGE to the windows that registered
// for a device interface class or a handle (RegisterDeviceNotificationA), and to all
// top-level windows for events without a filter. Each window gets the message as a
// sent message: the broadcaster waits (at most kBroadcastTimeoutMs of scaled time per
// window) and the broadcast header stays valid while the window procedure runs.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace os {

inline constexpr DWORD kBroadcastTimeoutMs = 30000;

struct BroadcastResult {
    unsigned delivered = 0;  // windows whose procedure answered
    bool denied = false;     // a window answered BROADCAST_QUERY_DENY
};

// A device interface event (DBT_DEVICEARRIVAL, DBT_DEVICEREMOVECOMPLETE, ...) with a
// DEV_BROADCAST_DEVICEINTERFACE_A header, to the windows registered for the class (or
// for all interface classes).
BroadcastResult BroadcastInterfaceEvent(WPARAM event, const GUID& interfaceClass, const std::string& devicePath);

// A handle event (DBT_DEVICEQUERYREMOVE, DBT_DEVICEQUERYREMOVEFAILED,
// DBT_DEVICEREMOVEPENDING, DBT_DEVICEREMOVECOMPLETE, ...) with a DEV_BROADCAST_HANDLE
// header, to the windows registered for that handle. Each window's header carries its
// own registration in dbch_hdevnotify.
BroadcastResult BroadcastHandleEvent(WPARAM event, HANDLE handle);

// The same for every registered handle that `matches` picks (for example every handle
// opened on one device object), each window getting the header of its own handle.
BroadcastResult BroadcastHandleEventWhere(WPARAM event, const std::function<bool(HANDLE)>& matches);

// Any event to every top-level window (message-only windows excluded), with a copy of
// `header` (NULL for none, as DBT_DEVNODES_CHANGED has); `header->dbch_size` bytes are
// copied, so OEM, volume and port headers can be sent by value.
BroadcastResult BroadcastDeviceChange(WPARAM event, const void* header);

}  // namespace os
