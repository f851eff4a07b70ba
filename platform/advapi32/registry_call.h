// The shape every registry call shares: argument checks done by the caller, then the
// key resolved, its access checked and its row found inside one transaction, and the
// result turned into the Win32 status (and last error) in one place.
#pragma once

#include <windows.h>

#include <functional>

#include "advapi32/registry_database.h"
#include "advapi32/registry_handles.h"
#include "advapi32/registry_store.h"

namespace reg {

using KeyBody = std::function<LONG(Transaction& tx, const KeyRecord& key, const KeyHandle& handle)>;

// Resolves hKey, checks that it holds `needed` rights, then runs `body` with the key's
// row in a transaction. ERROR_INVALID_HANDLE for an unknown key or one of another
// machine, ERROR_ACCESS_DENIED for missing rights, ERROR_KEY_DELETED when the key is gone.
LONG WithKey(HKEY hKey, REGSAM needed, Access access, const KeyBody& body);

// The status a registry call returns; failures also become the thread's last error.
inline LSTATUS Finish(LONG status) {
    if (status != ERROR_SUCCESS) SetLastError(static_cast<DWORD>(status));
    return status;
}

}  // namespace reg
