// The session's mouse settings: read from the current user's registry on first use
// (Windows' defaults where a value is missing) and written back on request.
#include <os/machine.h>
#include <os/mouse_settings.h>
#include <os/termination.h>
#include <windows.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "os/mouse_settings_store.h"

namespace os {
namespace {

constexpr const char* kMouseKey = "Control Panel\\Mouse";
constexpr const char* kDesktopKey = "Control Panel\\Desktop";

// The lock guards the three fields after it. Settings and prefix mean something only while loaded
// is true, so code goes through Current() instead of reading them directly.
struct Store {
    std::mutex lock;
    bool loaded = false;
    std::string prefix;  // the machine the settings were read from
    MouseSettings settings;
};

// Created on first call and deliberately not deleted, so the mutex is still usable by code that
// runs while static objects are being destroyed at exit.
Store& GetStore() {
    static Store* store = new Store;
    return *store;
}

// Windows keeps these values as decimal texts; a DWORD is accepted too.
bool ReadNumber(HKEY key, const char* name, long long* value) {
    char buffer[64] = {};
    // One byte less than the buffer is offered. The last byte stays zero, so strtoll finds an end
    // even when the stored text has no terminator.
    DWORD type = 0, size = sizeof(buffer) - 1;
    if (RegQueryValueExA(key, name, nullptr, &type, (LPBYTE)buffer, &size) != ERROR_SUCCESS) return false;
    if (type == REG_DWORD && size == sizeof(DWORD)) {
        DWORD number;
        // The DWORD is widened as unsigned: 0xFFFFFFFF becomes 4294967295, not -1.
        memcpy(&number, buffer, sizeof(number));
        *value = number;
        return true;
    }
    if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
    char* end = nullptr;
    long long number = strtoll(buffer, &end, 10);
    // Only a text with no leading number at all is refused; "10 lines" still reads as 10.
    if (end == buffer) return false;
    *value = number;
    return true;
}

// Starts from the defaults and replaces a field only when its value can be read and passes its
// check, so one bad value does not affect the others.
void LoadFromRegistry(MouseSettings* settings) {
    *settings = MouseSettings{};
    long long value;
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kMouseKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        if (ReadNumber(key, "MouseSensitivity", &value) && value >= 1 && value <= 20) settings->speed = (int)value;
        if (ReadNumber(key, "MouseThreshold1", &value) && value >= 0) settings->threshold1 = (int)value;
        if (ReadNumber(key, "MouseThreshold2", &value) && value >= 0) settings->threshold2 = (int)value;
        if (ReadNumber(key, "MouseSpeed", &value) && value >= 0 && value <= 2) settings->acceleration = (int)value;
        if (ReadNumber(key, "SwapMouseButtons", &value)) settings->buttonsSwapped = value != 0;
        RegCloseKey(key);
    }
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kDesktopKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        // No range check here: a huge count can be meant, as 4294967295 is WHEEL_PAGESCROLL in
        // Windows, and the cast to UINT keeps it.
        if (ReadNumber(key, "WheelScrollLines", &value)) settings->wheelScrollLines = (UINT)value;
        if (ReadNumber(key, "WheelScrollChars", &value)) settings->wheelScrollChars = (UINT)value;
        RegCloseKey(key);
    }
}

// Creates the key when it is missing and tries every value even after one fails; the first error
// is the one returned.
DWORD WriteNumbers(const char* keyName, std::initializer_list<std::pair<const char*, long long>> values) {
    HKEY key;
    LSTATUS status = RegCreateKeyExA(HKEY_CURRENT_USER, keyName, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                                     nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return (DWORD)status;
    DWORD result = ERROR_SUCCESS;
    for (const auto& [name, number] : values) {
        std::string text = std::to_string(number);
        // The size counts the terminating NUL, as REG_SZ data should: 10 is stored as three bytes.
        status = RegSetValueExA(key, name, 0, REG_SZ, (const BYTE*)text.c_str(), (DWORD)text.size() + 1);
        if (status != ERROR_SUCCESS && result == ERROR_SUCCESS) result = (DWORD)status;
    }
    RegCloseKey(key);
    return result;
}

// `parts` is a bit mask: 5 (1 + 4) writes the sensitivity and the button swap only. A failing part
// does not stop the later ones, and the first error is returned.
DWORD Persist(const MouseSettings& s, unsigned parts) {
    DWORD result = ERROR_SUCCESS;
    auto keep = [&](DWORD status) {
        if (status != ERROR_SUCCESS && result == ERROR_SUCCESS) result = status;
    };
    if (parts & detail::kMousePartSpeed) keep(WriteNumbers(kMouseKey, {{"MouseSensitivity", s.speed}}));
    if (parts & detail::kMousePartAcceleration)
        keep(WriteNumbers(kMouseKey, {{"MouseThreshold1", s.threshold1},
                                      {"MouseThreshold2", s.threshold2},
                                      {"MouseSpeed", s.acceleration}}));
    if (parts & detail::kMousePartSwap) keep(WriteNumbers(kMouseKey, {{"SwapMouseButtons", s.buttonsSwapped ? 1 : 0}}));
    if (parts & detail::kMousePartWheelLines) keep(WriteNumbers(kDesktopKey, {{"WheelScrollLines", s.wheelScrollLines}}));
    if (parts & detail::kMousePartWheelChars) keep(WriteNumbers(kDesktopKey, {{"WheelScrollChars", s.wheelScrollChars}}));
    return result;
}

// Caller holds the store's lock. A new machine (prefix) starts from its own registry.
MouseSettings& Current(Store& store) {
    std::string prefix = Prefix();
    if (!store.loaded || store.prefix != prefix) {
        // A change of prefix replaces the whole struct, so changes that were not persisted are
        // dropped with the old machine.
        LoadFromRegistry(&store.settings);
        store.prefix = prefix;
        store.loaded = true;
    }
    return store.settings;
}

}  // namespace

// The copy is made while the guard is still held, so a caller cannot see a half-made change.
MouseSettings GetMouseSettings() {
    Store& store = GetStore();
    os::KernelLock<std::mutex> guard(store.lock);
    return Current(store);
}

// Replaces the whole struct without checking ranges. A mask of 0 leaves the registry alone.
void SetMouseSettings(const MouseSettings& settings, bool persist) {
    detail::UpdateMouseSettings([&](MouseSettings& s) { s = settings; }, persist ? (unsigned)detail::kMousePartAll : 0u);
}

// Only marks the copy as stale; the next access reads the registry again, and changes that were
// not persisted are lost then.
void ReloadMouseSettings() {
    Store& store = GetStore();
    os::KernelLock<std::mutex> guard(store.lock);
    store.loaded = false;
}

namespace detail {

// `change` runs with the store's lock held. It must not call the other functions of this store,
// because std::mutex cannot be locked twice by one thread.
DWORD UpdateMouseSettings(const std::function<void(MouseSettings&)>& change, unsigned persistParts) {
    Store& store = GetStore();
    os::KernelLock<std::mutex> guard(store.lock);
    MouseSettings& settings = Current(store);
    // The settings are loaded before this call, so a callback that sets one field keeps the rest,
    // and Persist afterwards writes the new values.
    change(settings);
    return persistParts ? Persist(settings, persistParts) : ERROR_SUCCESS;
}

}  // namespace detail
}  // namespace os
