// The .reg text format: parsing a file into operations and formatting keys and values.
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Vantrel\TESK]
//   @="default value"
//   "DebugLevel"=dword:00000004
//   "Path"="C:\\Program Files\\Vantrel"
//   "Blob"=hex:01,02,ff
//   "Text"=hex(7):61,00,00,00,00,00      (types by number; string types as UTF-16LE)
//   "Old"=-
//   [-HKEY_CURRENT_USER\SOFTWARE\Gone]
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace regtext {

// A full key path split into its root (a root key id of the database) and components.
struct KeyPath {
    int64_t root = 0;
    std::vector<std::string> parts;
};

// Parses "HKEY_LOCAL_MACHINE\A\B" (or HKLM, HKCU, HKCR, HKU, HKCC). False with a message
// for an unknown root or a malformed path.
bool ParseKeyPath(std::string_view text, KeyPath& path, std::string& error);
std::string FormatKeyPath(int64_t root, const std::vector<std::string>& parts);
const char* RootName(int64_t root);

struct Operation {
    enum class Kind { CreateKey, DeleteKey, SetValue, DeleteValue };
    Kind kind = Kind::CreateKey;
    KeyPath key;
    std::string valueName;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    int line = 0;
};

// Parses a whole file; on failure nothing is returned and `error` names the line
// ("line 7: ...").
bool Parse(std::string_view text, std::vector<Operation>& operations, std::string& error);

std::string FormatHeader();
std::string FormatSection(const std::string& keyPath);
std::string FormatValue(const std::string& name, DWORD type, const std::vector<BYTE>& data);

}  // namespace regtext
