// Thread-local storage slots. A slot carries a generation, bumped by TlsAlloc, so that a
// newly allocated slot reads NULL in every thread, as Windows guarantees.
#include <windows.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace {

constexpr DWORD kSlotCount = 1088;  // 64 + 1024 expansion slots, as on Windows

struct SlotTable {
    std::mutex lock;
    bool used[kSlotCount] = {};
    std::atomic<uint32_t> generation[kSlotCount] = {};
};

SlotTable& Slots() {
    static SlotTable* table = new SlotTable;  // used from exit paths: never destroyed
    return *table;
}

struct ThreadValue {
    uint32_t generation = 0;
    LPVOID value = nullptr;
};

thread_local std::vector<ThreadValue> t_values;

bool InUse(DWORD index) {
    if (index >= kSlotCount) return false;
    SlotTable& slots = Slots();
    std::lock_guard<std::mutex> guard(slots.lock);
    return slots.used[index];
}

}  // namespace

extern "C" {

DWORD WINAPI TlsAlloc(void) {
    SlotTable& slots = Slots();
    std::lock_guard<std::mutex> guard(slots.lock);
    for (DWORD i = 0; i < kSlotCount; ++i) {
        if (!slots.used[i]) {
            slots.used[i] = true;
            slots.generation[i].fetch_add(1, std::memory_order_release);
            return i;
        }
    }
    SetLastError(ERROR_NO_MORE_ITEMS);
    return TLS_OUT_OF_INDEXES;
}

BOOL WINAPI TlsFree(DWORD dwTlsIndex) {
    SlotTable& slots = Slots();
    std::lock_guard<std::mutex> guard(slots.lock);
    if (dwTlsIndex >= kSlotCount || !slots.used[dwTlsIndex]) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    slots.used[dwTlsIndex] = false;
    return TRUE;
}

LPVOID WINAPI TlsGetValue(DWORD dwTlsIndex) {
    if (dwTlsIndex >= kSlotCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);  // documented: lets a caller tell a stored NULL from a failure
    if (dwTlsIndex >= t_values.size()) return nullptr;
    const ThreadValue& entry = t_values[dwTlsIndex];
    uint32_t generation = Slots().generation[dwTlsIndex].load(std::memory_order_acquire);
    return entry.generation == generation ? entry.value : nullptr;
}

BOOL WINAPI TlsSetValue(DWORD dwTlsIndex, LPVOID lpTlsValue) {
    if (!InUse(dwTlsIndex)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (dwTlsIndex >= t_values.size()) t_values.resize(dwTlsIndex + 1);
    t_values[dwTlsIndex] = {Slots().generation[dwTlsIndex].load(std::memory_order_acquire), lpTlsValue};
    return TRUE;
}

}  // extern "C"
