// WM_DEVICECHANGE broadcasts of the simulated machine, each delivered to a window as a
// sent message that carries its own copy of the broadcast header.
#include <dbt.h>
#include <os/broadcast.h>
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "user32/desktop_state.h"
#include "user32/device_notify.h"

namespace os {
namespace {

// Upper bound on the bytes BroadcastDeviceChange copies from a caller's header, whose length it
// learns only from the header itself.
constexpr DWORD kLargestHeader = 64 * 1024;

// Sends one message, waits for the answer and adds it to the shared result. The header comes by
// value, so each window gets its own bytes. A send that fails or times out changes nothing in the
// result: that window counts neither as reached nor as refusing.
void Deliver(const std::shared_ptr<u32::Window>& window, WPARAM event, std::vector<unsigned char> header,
             BroadcastResult* result) {
    LRESULT answer = 0;
    if (!u32::SendAndWait(window, WM_DEVICECHANGE, event, 0, std::move(header), kBroadcastTimeoutMs, SMTO_NORMAL,
                          &answer))
        return;
    result->delivered++;
    // One refusal is enough and no later answer clears it, yet the callers go on to the remaining
    // windows.
    if (answer == BROADCAST_QUERY_DENY) result->denied = true;
}

}  // namespace

BroadcastResult BroadcastInterfaceEvent(WPARAM event, const GUID& interfaceClass, const std::string& devicePath) {
    BroadcastResult result;
    // The name is a variable tail, so the size is its offset plus the path and its terminator:
    // with the name at offset 28, a 10-character path gives 28 + 10 + 1 = 39.
    size_t size = offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name) + devicePath.size() + 1;
    for (const auto& registration : u32::RegistrationsForInterface(interfaceClass)) {
        auto window = u32::FindWindowRecord(registration.window);
        if (!window) continue;
        // A very short path can give a size below that of the padded structure (29 against 32 for
        // an empty one). The buffer is never smaller than the structure, while dbcc_size still
        // reports the exact length.
        std::vector<unsigned char> header(std::max(size, sizeof(DEV_BROADCAST_DEVICEINTERFACE_A)), 0);
        auto* data = (DEV_BROADCAST_DEVICEINTERFACE_A*)header.data();
        data->dbcc_size = (DWORD)size;
        data->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        data->dbcc_classguid = interfaceClass;
        memcpy(data->dbcc_name, devicePath.c_str(), devicePath.size() + 1);
        Deliver(window, event, std::move(header), &result);
    }
    return result;
}

namespace {

void DeliverHandleEvent(WPARAM event, const std::vector<u32::DeviceRegistration>& registrations,
                        BroadcastResult* result) {
    for (const auto& registration : registrations) {
        auto window = u32::FindWindowRecord(registration.window);
        if (!window) continue;
        // Built anew for each registration, because the header names that registration's own file
        // handle and notification handle.
        std::vector<unsigned char> header(sizeof(DEV_BROADCAST_HANDLE), 0);
        auto* data = (DEV_BROADCAST_HANDLE*)header.data();
        data->dbch_size = (DWORD)sizeof(DEV_BROADCAST_HANDLE);
        data->dbch_devicetype = DBT_DEVTYP_HANDLE;
        data->dbch_handle = registration.fileHandle;
        data->dbch_hdevnotify = registration.handle;
        Deliver(window, event, std::move(header), result);
    }
}

}  // namespace

BroadcastResult BroadcastHandleEvent(WPARAM event, HANDLE handle) {
    BroadcastResult result;
    DeliverHandleEvent(event, u32::RegistrationsForHandle(handle), &result);
    return result;
}

BroadcastResult BroadcastHandleEventWhere(WPARAM event, const std::function<bool(HANDLE)>& matches) {
    BroadcastResult result;
    std::vector<u32::DeviceRegistration> picked;
    // All matches are picked before the first message goes out, so the predicate never runs
    // between deliveries. An empty function picks nothing.
    for (const auto& registration : u32::HandleRegistrations())
        if (matches && matches(registration.fileHandle)) picked.push_back(registration);
    DeliverHandleEvent(event, picked, &result);
    return result;
}

BroadcastResult BroadcastDeviceChange(WPARAM event, const void* header) {
    BroadcastResult result;
    std::vector<unsigned char> copy;
    if (header) {
        DWORD size = ((const DEV_BROADCAST_HDR*)header)->dbch_size;
        // The clamp means at least a full DEV_BROADCAST_HDR is read, even when dbch_size claims
        // less, so a non-null header must have that many readable bytes. A claim of 200000 is cut
        // to 65536.
        size = std::clamp<DWORD>(size, sizeof(DEV_BROADCAST_HDR), kLargestHeader);
        copy.assign((const unsigned char*)header, (const unsigned char*)header + size);
    }
    for (const auto& window : u32::TopLevelWindows()) {
        // Empty only when the caller passed no header, since the clamp above keeps any copy
        // non-empty. The message then goes out without data.
        if (copy.empty()) {
            LRESULT answer = 0;
            if (u32::SendAndWait(window, WM_DEVICECHANGE, event, 0, {}, kBroadcastTimeoutMs, SMTO_NORMAL, &answer)) {
                result.delivered++;
                if (answer == BROADCAST_QUERY_DENY) result.denied = true;
            }
        } else {
            Deliver(window, event, copy, &result);
        }
    }
    return result;
}

}  // namespace os
