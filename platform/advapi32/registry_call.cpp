/*
 * Checks a handle and its rights before touching the database, then looks up the key's row in the
 * same transaction its body runs in.
 */
#include "advapi32/registry_call.h"

namespace reg {

LONG WithKey(HKEY hKey, REGSAM needed, Access access, const KeyBody& body) {
    KeyHandle handle;
    LONG status = ResolveKey(hKey, handle);
    if (status != ERROR_SUCCESS) return status;
    if ((handle.access & needed) != needed) return ERROR_ACCESS_DENIED;
    return RunTransaction(access, [&](Transaction& tx) -> LONG {
        // Key ids are per database, so another machine's id could match a wrong row.
        if (!handle.predefined && tx.Machine() != handle.machine) return ERROR_INVALID_HANDLE;
        auto key = FindKey(tx, handle.keyId);
        if (!key) return handle.predefined ? ERROR_REGISTRY_CORRUPT : ERROR_KEY_DELETED;
        return body(tx, *key, handle);
    });
}

}  // namespace reg
