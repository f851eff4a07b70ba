// Opening, creating, enumerating, deleting and closing registry keys.
#include <windows.h>

#include <cstring>

#include "advapi32/registry_call.h"
#include "advapi32/registry_path.h"

using namespace reg;

namespace {

constexpr DWORD kKnownCreateOptions = REG_OPTION_VOLATILE;

// Splits the 64-bit time into the two halves of a FILETIME: 0x019DB1DED53E8000 gives low
// 0xD53E8000 and high 0x019DB1DE. A null target is skipped, since callers pass on an optional
// output pointer unchecked.
void FillFileTime(PFILETIME target, int64_t written) {
    if (!target) return;
    target->dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(written) & 0xFFFFFFFFu);
    target->dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(written) >> 32);
}

// Copies `text` with its terminator into a buffer of `*count` characters; on success
// `*count` becomes the length without the terminator. ERROR_MORE_DATA when it does not fit.
LONG CopyName(const std::string& text, LPSTR buffer, LPDWORD count) {
    // The room includes the terminator: a three-character name needs *count of at least 4 and
    // leaves 3 there. On failure neither the buffer nor *count changes, so a caller that reports
    // the length must set it itself.
    if (text.size() + 1 > *count) return ERROR_MORE_DATA;
    memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    *count = static_cast<DWORD>(text.size());
    return ERROR_SUCCESS;
}

// Enters the key found by a call as a new HKEY of the handle table.
LONG OpenHandle(const KeyRecord& key, int machine, REGSAM samDesired, PHKEY phkResult) {
    // The mapped rights are fixed in the handle here, and WithKey tests later calls against them.
    // The machine number ties the key id to the database it came from.
    HKEY opened = InsertKey(KeyHandle{key.id, machine, MapKeyAccess(samDesired), false});
    if (!opened) return ERROR_TOO_MANY_OPEN_FILES;
    *phkResult = opened;
    return ERROR_SUCCESS;
}

}  // namespace

// Walks the path in a read transaction and makes the handle after it has ended. If the key is
// deleted in between, the open still succeeds, and the next call that goes through WithKey reports
// ERROR_KEY_DELETED.
LSTATUS WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult) {
    if (!phkResult) return Finish(ERROR_INVALID_PARAMETER);
    *phkResult = NULL;
    std::vector<std::string> parts;
    LONG status = SplitKeyPath(lpSubKey, parts);
    if (status != ERROR_SUCCESS) return Finish(status);
    KeyRecord found;
    int machine = 0;
    status = WithKey(hKey, 0, Access::Read, [&](Transaction& tx, const KeyRecord& key, const KeyHandle&) -> LONG {
        machine = tx.Machine();
        return WalkPath(tx, key, parts, found);
    });
    if (status != ERROR_SUCCESS) return Finish(status);
    return Finish(OpenHandle(found, machine, samDesired, phkResult));
}

LSTATUS WINAPI RegOpenKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
    if (!phkResult) return Finish(ERROR_INVALID_PARAMETER);
    if (!lpSubKey || !*lpSubKey) {
        // No subkey: the caller gets the very handle it passed, once checked.
        KeyHandle handle;
        // No new handle is made here, so closing the result also closes hKey unless that is
        // predefined.
        LONG status = ResolveKey(hKey, handle);
        if (status != ERROR_SUCCESS) return Finish(status);
        *phkResult = hKey;
        return ERROR_SUCCESS;
    }
    return RegOpenKeyExA(hKey, lpSubKey, 0, MAXIMUM_ALLOWED, phkResult);
}

// Works in up to two transactions: a read-only walk, then, only on ERROR_FILE_NOT_FOUND, a write
// that creates what is missing. Other processes may change keys between them, so the second pass
// starts again from hKey and looks up each part anew.
LSTATUS WINAPI RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions,
                               REGSAM samDesired, const LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                               PHKEY phkResult, LPDWORD lpdwDisposition) {
    if (!phkResult || !lpSubKey) return Finish(ERROR_INVALID_PARAMETER);
    *phkResult = NULL;
    if (dwOptions & ~kKnownCreateOptions) return Finish(ERROR_INVALID_PARAMETER);
    std::vector<std::string> parts;
    LONG status = SplitKeyPath(lpSubKey, parts);
    if (status != ERROR_SUCCESS) return Finish(status);
    std::string keyClass = lpClass ? lpClass : "";

    KeyRecord found;
    int machine = 0;
    DWORD disposition = REG_OPENED_EXISTING_KEY;
    // Most calls open a key that exists: try that under a read transaction first, so
    // they do not take the database's write lock.
    status = WithKey(hKey, 0, Access::Read, [&](Transaction& tx, const KeyRecord& key, const KeyHandle&) -> LONG {
        machine = tx.Machine();
        return WalkPath(tx, key, parts, found);
    });
    if (status == ERROR_FILE_NOT_FOUND) {
        status = WithKey(hKey, 0, Access::Write, [&](Transaction& tx, const KeyRecord& key, const KeyHandle& handle) -> LONG {
            machine = tx.Machine();
            // RunTransaction may run this body again after a busy database, so the captured
            // results are reset on each run; a created-new mark from a rolled-back attempt would
            // otherwise survive.
            disposition = REG_OPENED_EXISTING_KEY;
            found = key;
            // With three parts of which the first exists, two are created: the middle key gets an
            // empty class, the last gets lpClass. If another process has made the whole path
            // meanwhile, the disposition stays REG_OPENED_EXISTING_KEY.
            for (size_t i = 0; i < parts.size(); ++i) {
                auto child = FindChild(tx, found.id, parts[i]);
                if (child) {
                    found = std::move(*child);
                    continue;
                }
                // The create right is asked for only when a part is really missing, so a handle
                // without it can still open existing keys through this call.
                if (!(handle.access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
                // An error here rolls back the whole transaction, including parents created
                // earlier in the loop, so no half-made path stays behind.
                if (found.depth + 1 > kMaxDepth) return ERROR_INVALID_PARAMETER;
                found = CreateChild(tx, found, parts[i], i + 1 == parts.size() ? keyClass : std::string());
                disposition = REG_CREATED_NEW_KEY;
            }
            return ERROR_SUCCESS;
        });
    }
    if (status != ERROR_SUCCESS) return Finish(status);
    status = OpenHandle(found, machine, samDesired, phkResult);
    if (status == ERROR_SUCCESS && lpdwDisposition) *lpdwDisposition = disposition;
    return Finish(status);
}

LSTATUS WINAPI RegCreateKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
    // An empty path ends in RegOpenKeyA, which hands back hKey itself; RegCreateKeyExA would
    // refuse NULL.
    if (!lpSubKey || !*lpSubKey) return RegOpenKeyA(hKey, lpSubKey, phkResult);
    return RegCreateKeyExA(hKey, lpSubKey, 0, NULL, REG_OPTION_NON_VOLATILE, MAXIMUM_ALLOWED, NULL, phkResult, NULL);
}

LSTATUS WINAPI RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
    if (!lpSubKey) return Finish(ERROR_INVALID_PARAMETER);
    std::vector<std::string> parts;
    LONG status = SplitKeyPath(lpSubKey, parts);
    if (status != ERROR_SUCCESS) return Finish(status);
    // Lookup, subkey test and delete share one write transaction, so no other process can add a
    // subkey between the test and the delete.
    status = WithKey(hKey, 0, Access::Write, [&](Transaction& tx, const KeyRecord& key, const KeyHandle&) -> LONG {
        KeyRecord target;
        LONG walked = WalkPath(tx, key, parts, target);
        if (walked != ERROR_SUCCESS) return walked;
        // The predefined roots cannot go; a key with subkeys must be emptied first.
        if (target.parent == 0 || HasChildren(tx, target.id)) return ERROR_ACCESS_DENIED;
        DeleteKeyRow(tx, target.id);
        TouchKey(tx, target.parent);
        return ERROR_SUCCESS;
    });
    return Finish(status);
}

LSTATUS WINAPI RegDeleteTreeA(HKEY hKey, LPCSTR lpSubKey) {
    std::vector<std::string> parts;
    LONG status = SplitKeyPath(lpSubKey, parts);
    if (status != ERROR_SUCCESS) return Finish(status);
    // Rights are checked on hKey, not on the target. KEY_SET_VALUE is added only for an empty
    // path, where the values of hKey's own key are removed.
    REGSAM needed = KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | (parts.empty() ? KEY_SET_VALUE : 0);
    status = WithKey(hKey, needed, Access::Write, [&](Transaction& tx, const KeyRecord& key, const KeyHandle&) -> LONG {
        KeyRecord target;
        LONG walked = WalkPath(tx, key, parts, target);
        if (walked != ERROR_SUCCESS) return walked;
        if (parts.empty()) {
            // No subkey: empty this key of its subkeys and values, keep the key.
            for (const auto& child : Children(tx, target.id)) DeleteKeyRow(tx, child.id);
            for (const auto& value : Values(tx, target.id)) DeleteValue(tx, target.id, value.name);
            TouchKey(tx, target.id);
            return ERROR_SUCCESS;
        }
        DeleteKeyTree(tx, target.id);
        TouchKey(tx, target.parent);
        return ERROR_SUCCESS;
    });
    return Finish(status);
}

// Each call looks up the index in its own transaction, so positions may shift when subkeys are
// added or deleted between calls. The caller's buffers are filled after the transaction has ended.
LSTATUS WINAPI RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                             LPSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
    if (!lpName || !lpcchName || lpReserved) return Finish(ERROR_INVALID_PARAMETER);
    std::optional<KeyRecord> child;
    LONG status = WithKey(hKey, KEY_ENUMERATE_SUB_KEYS, Access::Read,
                          [&](Transaction& tx, const KeyRecord& key, const KeyHandle&) -> LONG {
                              child = ChildAt(tx, key.id, dwIndex);
                              return child ? ERROR_SUCCESS : ERROR_NO_MORE_ITEMS;
                          });
    if (status != ERROR_SUCCESS) return Finish(status);
    // lpcchName holds the room with terminator going in and the length without it coming out, so
    // an enumerating loop must set it again before each call.
    status = CopyName(child->name, lpName, lpcchName);
    if (status != ERROR_SUCCESS) return Finish(status);
    if (lpcchClass) {
        if (lpClass) {
            status = CopyName(child->keyClass, lpClass, lpcchClass);
            if (status != ERROR_SUCCESS) return Finish(status);
        } else {
            *lpcchClass = static_cast<DWORD>(child->keyClass.size());
        }
    }
    FillFileTime(lpftLastWriteTime, child->written);
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                                LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                                LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                                LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime) {
    if (lpReserved || (lpClass && !lpcchClass)) return Finish(ERROR_INVALID_PARAMETER);
    KeyRecord found;
    KeyCounts counts;
    LONG status = WithKey(hKey, KEY_QUERY_VALUE, Access::Read,
                          [&](Transaction& tx, const KeyRecord& key, const KeyHandle&) -> LONG {
                              found = key;
                              counts = CountKey(tx, key.id);
                              return ERROR_SUCCESS;
                          });
    if (status != ERROR_SUCCESS) return Finish(status);
    if (lpcSubKeys) *lpcSubKeys = counts.subKeys;
    if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = counts.maxSubKeyName;
    if (lpcbMaxClassLen) *lpcbMaxClassLen = counts.maxSubKeyClass;
    if (lpcValues) *lpcValues = counts.values;
    if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = counts.maxValueName;
    if (lpcbMaxValueLen) *lpcbMaxValueLen = counts.maxValueData;
    if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 0;
    FillFileTime(lpftLastWriteTime, found.written);
    // The class comes last, so on ERROR_MORE_DATA the counts have been delivered. A class of 4
    // characters with room for 4 fails, as the terminator needs a fifth: the buffer gets an empty
    // string and *lpcchClass becomes 4.
    if (lpcchClass) {
        if (lpClass) {
            DWORD room = *lpcchClass;
            status = CopyName(found.keyClass, lpClass, lpcchClass);
            if (status != ERROR_SUCCESS) {
                if (room > 0) lpClass[0] = '\0';
                *lpcchClass = static_cast<DWORD>(found.keyClass.size());
                return Finish(status);
            }
        } else {
            *lpcchClass = static_cast<DWORD>(found.keyClass.size());
        }
    }
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegFlushKey(HKEY hKey) {
    // Every change is committed and synced when it is made; this only checks the key.
    return Finish(WithKey(hKey, 0, Access::Read, [](Transaction&, const KeyRecord&, const KeyHandle&) -> LONG {
        return ERROR_SUCCESS;
    }));
}

// Works on the handle table alone, so the handle of a deleted key can still be closed. Closing a
// predefined key succeeds and changes nothing.
LSTATUS WINAPI RegCloseKey(HKEY hKey) {
    KeyHandle handle;
    LONG status = ResolveKey(hKey, handle);
    if (status != ERROR_SUCCESS) return Finish(status);
    if (handle.predefined) return ERROR_SUCCESS;
    // Another thread may have closed the handle since it was resolved; RemoveKey then reports
    // failure and this call returns ERROR_INVALID_HANDLE.
    return Finish(RemoveKey(hKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE);
}
