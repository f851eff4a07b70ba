// The layout of the process-wide handle table, for the inline lookup of ObjectHold.
// handles.cpp owns the table and its changes.
#pragma once

#include <windows.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "kernel32/object.h"

namespace k32::table {

constexpr uint32_t kChunkBits = 12;
constexpr uint32_t kChunkSize = 1u << kChunkBits;
constexpr uint32_t kChunkCount = 256;  // up to 1 048 576 handles
constexpr uintptr_t kPseudoProcess = static_cast<uintptr_t>(-1);
constexpr uintptr_t kPseudoThread = static_cast<uintptr_t>(-2);

struct Slot {
    std::atomic<KernelObject*> object{nullptr};  // read without the lock
    std::shared_ptr<KernelObject> reference;     // under the allocation lock
};

struct Chunk {
    std::array<Slot, kChunkSize> slots;
};

// Chunks are allocated on demand and never move or go.
extern std::array<std::atomic<Chunk*>, kChunkCount> g_chunks __attribute__((visibility("hidden")));

// The slot a handle value names, or nullptr when the value cannot name one.
inline Slot* SlotOf(HANDLE handle) {
    auto value = reinterpret_cast<uintptr_t>(handle);
    if (value == 0 || (value & 3) != 0) return nullptr;
    uintptr_t index = value / 4 - 1;
    if (index >= uintptr_t{kChunkSize} * kChunkCount) return nullptr;
    Chunk* chunk = g_chunks[index >> kChunkBits].load(std::memory_order_acquire);
    return chunk ? &chunk->slots[index & (kChunkSize - 1)] : nullptr;
}

// The table's reference, copied under the allocation lock: the way for a thread whose
// hold slots are all in use (or gone, late in its exit).
std::shared_ptr<KernelObject> LockedReference(Slot* slot);

}  // namespace k32::table
