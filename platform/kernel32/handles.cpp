// The process-wide handle table, CloseHandle and DuplicateHandle.
//
// Slots live in fixed chunks that are allocated on demand and never move. A slot keeps
// the table's reference to its object and the object's address; a lookup reads the
// address and holds the object through the calling thread's hold slots (object_holds.h),
// so it takes no lock and touches no reference count. Inserting and removing take the
// allocation lock, which keeps the lowest free value first; a removed object's reference
// is retired and dropped once no call holds it.
#include <os/termination.h>
#include <windows.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <set>

#include "kernel32/handle_table.h"
#include "kernel32/object_hold.h"
#include "kernel32/thread_record.h"

namespace k32 {
namespace table {

std::array<std::atomic<Chunk*>, kChunkCount> g_chunks{};

}  // namespace table

using table::Chunk;
using table::kChunkBits;
using table::kChunkCount;
using table::kChunkSize;
using table::kPseudoProcess;
using table::kPseudoThread;
using table::Slot;

namespace {

struct HandleTable {
    std::mutex allocation;
    std::set<uint32_t> freeIndices;  // freed below nextIndex
    uint32_t nextIndex = 0;
};

HandleTable& Table() {
    static HandleTable* table = new HandleTable;  // lives to the end: handles are used from exit paths
    return *table;
}

Slot* SlotOf(uint32_t index) {
    Chunk* chunk = table::g_chunks[index >> kChunkBits].load(std::memory_order_acquire);
    return chunk ? &chunk->slots[index & (kChunkSize - 1)] : nullptr;
}

}  // namespace

// The table is kernel state: its lock is held as kernel code (os::KernelLock), so no
// thread that a termination ended keeps it.
std::shared_ptr<KernelObject> table::LockedReference(Slot* slot) {
    os::KernelLock<std::mutex> guard(Table().allocation);
    return slot->reference;
}

KernelObject* ObjectHold::AcquireSlow(HANDLE handle) {
    if (reinterpret_cast<uintptr_t>(handle) == kPseudoThread) {
        m_object = &CurrentThread();  // lives while the calling thread does
        return m_object;
    }
    Slot* slot = table::SlotOf(handle);
    if (!slot) return nullptr;
    Reference reference = table::LockedReference(slot);
    if (!reference) return nullptr;
    m_object = reference.get();
    new (m_reference) Reference(std::move(reference));
    m_referenced = true;
    return m_object;
}

void ObjectHold::DropReference() {
    ReferenceStorage().~Reference();
    m_referenced = false;
}

std::shared_ptr<KernelObject> ObjectHold::Share() const {
    if (!m_object) return nullptr;
    if (m_referenced) return ReferenceStorage();
    if (m_object == &CurrentThread()) return CurrentThreadObject();
    // Held, so its owner cannot have dropped it; objects the table was given without an
    // owning pointer have none to share.
    return m_object->weak_from_this().lock();
}

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
    if (!object) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HandleTable& table = Table();
    os::KernelLock<std::mutex> guard(table.allocation);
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
    std::atomic<Chunk*>& chunk = table::g_chunks[index >> kChunkBits];
    if (!chunk.load(std::memory_order_relaxed)) {
        Chunk* fresh = new (std::nothrow) Chunk;
        if (!fresh) {
            table.freeIndices.insert(index);
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        chunk.store(fresh, std::memory_order_release);
    }
    Slot* slot = SlotOf(index);
    slot->object.store(object.get(), std::memory_order_release);
    slot->reference = std::move(object);
    return reinterpret_cast<HANDLE>((uintptr_t{index} + 1) * 4);
}

std::shared_ptr<KernelObject> ReferenceHandle(HANDLE handle) {
    if (reinterpret_cast<uintptr_t>(handle) == kPseudoThread) return CurrentThreadObject();
    ObjectHold hold;
    if (!hold.Acquire(handle)) return nullptr;
    if (std::shared_ptr<KernelObject> shared = hold.Share()) return shared;
    return table::LockedReference(table::SlotOf(handle));
}

bool RemoveHandle(HANDLE handle) {
    Slot* slot = table::SlotOf(handle);
    if (!slot) return false;
    const auto index = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle) / 4 - 1);
    os::TerminationDeferred kernelCode;  // to the end: closing the object is kernel work too
    std::shared_ptr<KernelObject> object;
    {
        HandleTable& table = Table();
        std::lock_guard<std::mutex> guard(table.allocation);
        if (!slot->object.load(std::memory_order_relaxed)) return false;
        slot->object.store(nullptr, std::memory_order_seq_cst);
        object = std::move(slot->reference);
        slot->reference.reset();
        table.freeIndices.insert(index);
    }
    object->OnHandleClosed();
    holds::Retire(std::move(object));  // may run the object's destructor, outside every lock
    return true;
}

}  // namespace k32

extern "C" {

BOOL WINAPI CloseHandle(HANDLE hObject) {
    auto value = reinterpret_cast<uintptr_t>(hObject);
    if (value == k32::table::kPseudoProcess || value == k32::table::kPseudoThread) return TRUE;  // pseudo handles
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
