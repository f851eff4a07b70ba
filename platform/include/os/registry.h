// The registry face of the simulated machine, for the command-line tool and tests:
// .reg text import and export, and values by full key path
// ("HKEY_LOCAL_MACHINE\SOFTWARE\Vantrel\TESK"; HKLM, HKCU, HKCR, HKU and HKCC also do).
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace os {

struct RegistryValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

// The outcome of a registry face call: a Win32 status and, on failure, a message that
// says what went wrong (for .reg text, "line N: ...").
struct RegistryStatus {
    LONG code = ERROR_SUCCESS;
    std::string message;
    explicit operator bool() const { return code == ERROR_SUCCESS; }
};

// Exports the tree under `keyPath` (every root when empty) as .reg text: the version 5
// header, one [key] section per key, parents first and subkeys in name order, values in
// their order. String types other than plain REG_SZ text go out as hex(N) in UTF-16LE.
RegistryStatus ExportRegistry(const std::string& keyPath, std::string& text);
// The same into a file (POSIX path), written whole or not at all.
RegistryStatus ExportRegistryFile(const std::string& keyPath, const std::string& file);

// Imports .reg text (version 5 or REGEDIT4; UTF-8, or UTF-16LE with its mark) in one
// transaction: a malformed file changes nothing and its error names the line.
RegistryStatus ImportRegistry(const std::string& text);
RegistryStatus ImportRegistryFile(const std::string& file);

// Values by full key path; an empty value name is the default value.
std::optional<RegistryValue> GetRegistryValue(const std::string& keyPath, const std::string& valueName);
// A REG_DWORD of four bytes.
std::optional<DWORD> GetRegistryDword(const std::string& keyPath, const std::string& valueName);
// A REG_SZ or REG_EXPAND_SZ, without its terminator.
std::optional<std::string> GetRegistryString(const std::string& keyPath, const std::string& valueName);

// Setters create the key (and its parents) when missing.
RegistryStatus SetRegistryValue(const std::string& keyPath, const std::string& valueName, const RegistryValue& value);
RegistryStatus SetRegistryDword(const std::string& keyPath, const std::string& valueName, DWORD value);
// Stored as REG_SZ with its terminator, as Windows programs write strings.
RegistryStatus SetRegistryString(const std::string& keyPath, const std::string& valueName, const std::string& value);

RegistryStatus DeleteRegistryValue(const std::string& keyPath, const std::string& valueName);
// Deletes the key with everything below it; a root key is emptied instead.
RegistryStatus DeleteRegistryKey(const std::string& keyPath);

}  // namespace os
