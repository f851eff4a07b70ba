// The process-wide handle table, CloseHandle and DuplicateHandle.
//
// Slots live in fixed chunks that are allocated on demand and never move, so a lookup
// reads the chunk pointer and locks only its own slot (a spin lock held for a reference
// copy): lookups of different handles never meet and no global lock is taken. Inserting
// and removing take the allocation lock, which keeps the lowest free value first.
#include <windows.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "kernel32/object.h"
#include "kernel32/thread_record.h"

namespace k32 {
namespace {

constexpr uint32_t kChunkBits = 12;
constexpr uint32_t kChunkSize = 1u << kChunkBits;
constexpr uint32_t kChunkCount = 256;  // up to 1 048 576 handles
constexpr uintptr_t kPseudoProcess = static_cast<uintptr_t>(-1);
constexpr uintptr_t kPseudoThread = static_cast<uintptr_t>(-2);

class Slot {
public:
    std::shared_ptr<KernelObject> Get() {
        Lock();
        std::shared_ptr<KernelObject> copy = m_object;
        Unlock();
        return copy;
    }
    void Set(std::shared_ptr<KernelObject> object) {
        Lock();
        m_object.swap(object);
        Unlock();
    }
    std::shared_ptr<KernelObject> Take() {
        Lock();
        std::shared_ptr<KernelObject> taken = std::move(m_object);
        m_object.reset();
        Unlock();
        return taken;
    }

private:
    void Lock() {
        while (m_busy.exchange(true, std::memory_order_acquire)) {
            while (m_busy.load(std::memory_order_relaxed)) std::this_thread::yield();
        }
    }
    void Unlock() { m_busy.store(false, std::memory_order_release); }

    std::atomic<bool> m_busy{false};
    std::shared_ptr<KernelObject> m_object;
};

struct Chunk {
    std::array<Slot, kChunkSize> slots;
};

struct HandleTable {
    std::array<std::atomic<Chunk*>, kChunkCount> chunks{};
    std::mutex allocation;
    std::set<uint32_t> freeIndices;  // freed below nextIndex
    uint32_t nextIndex = 0;
};

HandleTable& Table() {
    static HandleTable* table = new HandleTable;  // lives to the end: handles are used from exit paths
    return *table;
}

// The slot index of a handle value, or false when the value cannot name a slot.
bool IndexOf(HANDLE handle, uint32_t* index) {
    auto value = reinterpret_cast<uintptr_t>(handle);
    if (value == 0 || (value & 3) != 0) return false;
    uintptr_t slot = value / 4 - 1;
    if (slot >= uintptr_t{kChunkSize} * kChunkCount) return false;
    *index = static_cast<uint32_t>(slot);
    return true;
}

Slot* SlotOf(uint32_t index) {
    Chunk* chunk = Table().chunks[index >> kChunkBits].load(std::memory_order_acquire);
    return chunk ? &chunk->slots[index & (kChunkSize - 1)] : nullptr;
}

}  // namespace

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
    if (!object) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HandleTable& table = Table();
    std::lock_guard<std::mutex> guard(table.allocation);
    uint32_t index;
    if (!table.freeIndices.empty()) {
        index = *table.freeIndices.begin();
        table.freeIndices.erase(table.freeIndices.begin());
    } else if (table.nextIndex < kChunkSize * kChunkCount) {
        index = table.nextIndex++;
    } else {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    std::atomic<Chunk*>& chunk = table.chunks[index >> kChunkBits];
    if (!chunk.load(std::memory_order_relaxed)) {
        Chunk* fresh = new (std::nothrow) Chunk;
        if (!fresh) {
            table.freeIndices.insert(index);
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        chunk.store(fresh, std::memory_order_release);
    }
    SlotOf(index)->Set(std::move(object));
    return reinterpret_cast<HANDLE>((uintptr_t{index} + 1) * 4);
}

std::shared_ptr<KernelObject> ReferenceHandle(HANDLE handle) {
    if (reinterpret_cast<uintptr_t>(handle) == kPseudoThread) return CurrentThreadObject();
    uint32_t index;
    if (!IndexOf(handle, &index)) return nullptr;
    Slot* slot = SlotOf(index);
    return slot ? slot->Get() : nullptr;
}

bool RemoveHandle(HANDLE handle) {
    uint32_t index;
    if (!IndexOf(handle, &index)) return false;
    Slot* slot = SlotOf(index);
    if (!slot) return false;
    std::shared_ptr<KernelObject> object;
    {
        HandleTable& table = Table();
        std::lock_guard<std::mutex> guard(table.allocation);
        object = slot->Take();
        if (!object) return false;
        table.freeIndices.insert(index);
    }
    object->OnHandleClosed();
    object.reset();  // may run the object's destructor, outside every lock
    return true;
}

}  // namespace k32

extern "C" {

BOOL WINAPI CloseHandle(HANDLE hObject) {
    auto value = reinterpret_cast<uintptr_t>(hObject);
    if (value == k32::kPseudoProcess || value == k32::kPseudoThread) return TRUE;  // pseudo handles
    if (!k32::RemoveHandle(hObject)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI DuplicateHandle(HANDLE hSourceProcessHandle, HANDLE hSourceHandle, HANDLE hTargetProcessHandle,
                            LPHANDLE lpTargetHandle, DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwOptions) {
    // Only this process's handles: the source and target process must be this process.
    if (hSourceProcessHandle != GetCurrentProcess() || hTargetProcessHandle != GetCurrentProcess()) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    std::shared_ptr<k32::KernelObject> object = k32::ReferenceHandle(hSourceHandle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    HANDLE duplicate = nullptr;
    if (lpTargetHandle) {
        duplicate = k32::InsertHandle(object);
        if (!duplicate) return FALSE;
        *lpTargetHandle = duplicate;
    }
    if (dwOptions & DUPLICATE_CLOSE_SOURCE) CloseHandle(hSourceHandle);
    return TRUE;
}

}  // extern "C"
