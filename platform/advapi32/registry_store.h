// Keys and values as rows of the registry database. Every function runs inside a
// Transaction and may throw DatabaseError, which the transaction runner handles.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "advapi32/registry_database.h"

namespace reg {

struct KeyRecord {
    int64_t id = 0;
    int64_t parent = 0;
    std::string name;
    std::string keyClass;
    int64_t written = 0;
    int64_t depth = 0;
};

struct ValueRecord {
    std::string name;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

struct KeyCounts {
    DWORD subKeys = 0;
    DWORD maxSubKeyName = 0;
    DWORD maxSubKeyClass = 0;
    DWORD values = 0;
    DWORD maxValueName = 0;
    DWORD maxValueData = 0;
};

std::optional<KeyRecord> FindKey(Transaction& tx, int64_t id);
std::optional<KeyRecord> FindChild(Transaction& tx, int64_t parent, std::string_view name);
// Creates `name` under `parent` (which must exist and have no such child).
KeyRecord CreateChild(Transaction& tx, const KeyRecord& parent, std::string_view name, std::string_view keyClass);
// Walks `parts` down from `from`; ERROR_FILE_NOT_FOUND at the first missing key.
LONG WalkPath(Transaction& tx, const KeyRecord& from, const std::vector<std::string>& parts, KeyRecord& found);
std::optional<KeyRecord> ChildAt(Transaction& tx, int64_t parent, DWORD index);
bool HasChildren(Transaction& tx, int64_t id);
// The keys directly below `id`, in name order.
std::vector<KeyRecord> DirectChildren(Transaction& tx, int64_t id);
// All keys below `id` (not `id` itself), children before their own children.
std::vector<KeyRecord> Children(Transaction& tx, int64_t id);
// Deletes one key and its values (its children must be gone).
void DeleteKeyRow(Transaction& tx, int64_t id);
// Deletes a key, everything below it and their values.
void DeleteKeyTree(Transaction& tx, int64_t id);
void TouchKey(Transaction& tx, int64_t id);

std::optional<ValueRecord> FindValue(Transaction& tx, int64_t key, std::string_view name);
// Sets a value; an existing one keeps its name and place in the enumeration order.
void SetValue(Transaction& tx, int64_t key, std::string_view name, DWORD type, const void* data, size_t size);
bool DeleteValue(Transaction& tx, int64_t key, std::string_view name);
std::optional<ValueRecord> ValueAt(Transaction& tx, int64_t key, DWORD index);
std::vector<ValueRecord> Values(Transaction& tx, int64_t key);

KeyCounts CountKey(Transaction& tx, int64_t id);

}  // namespace reg
