#include "advapi32/registry_handles.h"

#include <os/termination.h>

#include <mutex>
#include <unordered_map>

#include "advapi32/registry_database.h"

namespace reg {
namespace {

// Our HKEY values: multiples of 4 in [kFirstValue, kEndValue), far from kernel handles
// and below the predefined keys (which sign-extend to the top of the address space).
constexpr uintptr_t kFirstValue = 0x00400000u;
constexpr uintptr_t kEndValue = 0x7FFFFFFCu;

struct Table {
    std::mutex lock;
    std::unordered_map<uintptr_t, KeyHandle> open;
    uintptr_t next = kFirstValue;
};

Table& TheTable() {
    static Table* table = new Table();  // outlives static destructors of other units
    return *table;
}

constexpr REGSAM kGenericRead = 0x80000000u;
constexpr REGSAM kGenericWrite = 0x40000000u;
constexpr REGSAM kGenericExecute = 0x20000000u;
constexpr REGSAM kGenericAll = 0x10000000u;

}  // namespace

REGSAM MapKeyAccess(REGSAM sam) {
    REGSAM access = sam & (KEY_ALL_ACCESS | KEY_WOW64_64KEY | KEY_WOW64_32KEY);
    if (sam & kGenericRead) access |= KEY_READ;
    if (sam & kGenericWrite) access |= KEY_WRITE;
    if (sam & kGenericExecute) access |= KEY_EXECUTE;
    if (sam & (kGenericAll | MAXIMUM_ALLOWED)) access |= KEY_ALL_ACCESS;
    return access & ~(KEY_WOW64_64KEY | KEY_WOW64_32KEY);
}

LONG ResolveKey(HKEY hKey, KeyHandle& key) {
    auto value = reinterpret_cast<uintptr_t>(hKey);
    auto low = static_cast<uint32_t>(value);
    // The predefined keys sign-extend from 32 bits; the zero-extended form is accepted too.
    if (value >= 0xFFFFFFFF80000000ull || (value >= 0x80000000u && value <= 0x8000000Fu)) {
        int64_t root = 0;
        switch (low) {
            case 0x80000000u: root = kRootClassesRoot; break;
            case 0x80000001u: root = kRootCurrentUser; break;
            case 0x80000002u: root = kRootLocalMachine; break;
            case 0x80000003u: root = kRootUsers; break;
            case 0x80000005u: root = kRootCurrentConfig; break;
            default: return ERROR_INVALID_HANDLE;
        }
        key = KeyHandle{root, 0, KEY_ALL_ACCESS, true};
        return ERROR_SUCCESS;
    }
    Table& table = TheTable();
    os::KernelLock<std::mutex> guard(table.lock);
    auto found = table.open.find(value);
    if (found == table.open.end()) return ERROR_INVALID_HANDLE;
    key = found->second;
    return ERROR_SUCCESS;
}

HKEY InsertKey(const KeyHandle& key) {
    Table& table = TheTable();
    os::KernelLock<std::mutex> guard(table.lock);
    constexpr size_t kCapacity = (kEndValue - kFirstValue) / 4;
    if (table.open.size() >= kCapacity) return NULL;
    // Hand out values in turn, wrapping at the end, so a closed value is not reused
    // until every other value has been.
    while (table.open.count(table.next)) {
        table.next = table.next + 4 >= kEndValue ? kFirstValue : table.next + 4;
    }
    uintptr_t value = table.next;
    table.next = table.next + 4 >= kEndValue ? kFirstValue : table.next + 4;
    table.open.emplace(value, key);
    return reinterpret_cast<HKEY>(value);
}

bool RemoveKey(HKEY hKey) {
    Table& table = TheTable();
    os::KernelLock<std::mutex> guard(table.lock);
    return table.open.erase(reinterpret_cast<uintptr_t>(hKey)) != 0;
}

}  // namespace reg
