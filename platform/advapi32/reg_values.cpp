// Reading, writing, enumerating and deleting registry values.
#include <windows.h>

#include <cstring>
#include <string>

#include "advapi32/registry_call.h"
#include "advapi32/registry_path.h"

using namespace reg;

namespace {

bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// Hands a value's data to the caller the way RegQueryValueExA does: the size alone when
// there is no buffer, ERROR_MORE_DATA with the size needed when it is too small. A string
// stored without its terminator gets one after the data when the buffer has room for
// it (not counted in the size), so callers never read past the text.
LONG CopyData(const ValueRecord& value, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    if (lpType) *lpType = value.type;
    DWORD size = static_cast<DWORD>(value.data.size());
    if (!lpcbData) return ERROR_SUCCESS;
    DWORD room = *lpcbData;
    *lpcbData = size;
    if (!lpData) return ERROR_SUCCESS;
    if (room < size) return ERROR_MORE_DATA;
    if (size) memcpy(lpData, value.data.data(), size);
    if (IsStringType(value.type) && room > size && (size == 0 || value.data.back() != 0)) lpData[size] = 0;
    return ERROR_SUCCESS;
}

}  // namespace

LSTATUS WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                                LPDWORD lpcbData) {
    if (lpReserved || (lpData && !lpcbData)) return Finish(ERROR_INVALID_PARAMETER);
    std::optional<ValueRecord> value;
    LONG status = WithKey(hKey, KEY_QUERY_VALUE, Access::Read,
                          [&](Transaction& tx, const KeyRecord& key, const KeyHandle&) -> LONG {
                              value = FindValue(tx, key.id, ValueName(lpValueName));
                              return value ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
                          });
    if (status != ERROR_SUCCESS) return Finish(status);
    return Finish(CopyData(*value, lpType, lpData, lpcbData));
}

LSTATUS WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE *lpData,
                              DWORD cbData) {
    if (!lpData && cbData) return Finish(ERROR_NOACCESS);
    std::string_view name = ValueName(lpValueName);
    if (name.size() > kMaxValueName) return Finish(ERROR_INVALID_PARAMETER);
    // A string whose byte count leaves out the terminator is stored with one, as the
    // system's conversion of the text to its own form appends it.
    std::string terminated;
    const BYTE* data = lpData;
    DWORD size = cbData;
    if ((dwType == REG_SZ || dwType == REG_EXPAND_SZ) && cbData > 0 && lpData[cbData - 1] != 0) {
        terminated.assign(reinterpret_cast<const char*>(lpData), cbData);
        terminated.push_back('\0');
        data = reinterpret_cast<const BYTE*>(terminated.data());
        size = cbData + 1;
    }
    return Finish(WithKey(hKey, KEY_SET_VALUE, Access::Write,
                          [&](Transaction& tx, const KeyRecord& key, const KeyHandle&) -> LONG {
                              SetValue(tx, key.id, name, dwType, data, size);
                              return ERROR_SUCCESS;
                          }));
}

LSTATUS WINAPI RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
    std::string_view name = ValueName(lpValueName);
    return Finish(WithKey(hKey, KEY_SET_VALUE, Access::Write,
                          [&](Transaction& tx, const KeyRecord& key, const KeyHandle&) -> LONG {
                              return DeleteValue(tx, key.id, name) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
                          }));
}

LSTATUS WINAPI RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName,
                             LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    if (!lpValueName || !lpcchValueName || lpReserved || (lpData && !lpcbData)) {
        return Finish(ERROR_INVALID_PARAMETER);
    }
    std::optional<ValueRecord> value;
    LONG status = WithKey(hKey, KEY_QUERY_VALUE, Access::Read,
                          [&](Transaction& tx, const KeyRecord& key, const KeyHandle&) -> LONG {
                              value = ValueAt(tx, key.id, dwIndex);
                              return value ? ERROR_SUCCESS : ERROR_NO_MORE_ITEMS;
                          });
    if (status != ERROR_SUCCESS) return Finish(status);
    if (value->name.size() + 1 > *lpcchValueName) return Finish(ERROR_MORE_DATA);
    memcpy(lpValueName, value->name.data(), value->name.size());
    lpValueName[value->name.size()] = '\0';
    *lpcchValueName = static_cast<DWORD>(value->name.size());
    return Finish(CopyData(*value, lpType, lpData, lpcbData));
}
