// Open registry keys: a process-wide table of HKEY values of our own, apart from the
// predefined keys. A value stays unused after its key is closed for as long as the
// table can avoid it, so a stale HKEY answers ERROR_INVALID_HANDLE.
#pragma once

#include <windows.h>

#include <cstdint>

namespace reg {

// What an HKEY names: a key row of one machine's database and the access it was opened with.
struct KeyHandle {
    int64_t keyId = 0;
    int machine = 0;
    REGSAM access = 0;
    bool predefined = false;
};

// Resolves `hKey` (a predefined key or one of ours). Answers ERROR_INVALID_HANDLE for
// a closed, unknown or unsupported value.
LONG ResolveKey(HKEY hKey, KeyHandle& key);

// Enters an open key and returns its HKEY, or NULL when the table is full.
HKEY InsertKey(const KeyHandle& key);

// Removes an open key; false when the value names none.
bool RemoveKey(HKEY hKey);

// Access rights an open key holds for what was asked: generic rights mapped onto the
// key rights, MAXIMUM_ALLOWED onto all of them.
REGSAM MapKeyAccess(REGSAM samDesired);

}  // namespace reg
