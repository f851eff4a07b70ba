// ObjectHold: what a call uses to reach the object behind a handle.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <new>

#include "kernel32/handle_table.h"
#include "kernel32/object.h"
#include "kernel32/object_holds.h"

namespace k32 {

// A call's hold on the object a handle names: the object stays alive while the hold lasts,
// without reference-count traffic (see object_holds.h). Holds are for the span of one
// call on the calling thread; keep a std::shared_ptr (ReferenceHandle) beyond that.
class ObjectHold {
public:
    ObjectHold() = default;
    ~ObjectHold() { Release(); }
    ObjectHold(const ObjectHold&) = delete;
    ObjectHold& operator=(const ObjectHold&) = delete;

    // Holds the object `handle` names (GetCurrentThread()'s pseudo handle: the calling
    // thread's). Returns it, or nullptr when the value names nothing (the last error is
    // not touched). Releases what the hold held before.
    inline KernelObject* Acquire(HANDLE handle);

    // The same, when the object has the given type; nullptr (and nothing held) otherwise.
    template <typename T>
    T* AcquireAs(HANDLE handle, ObjectType type) {
        KernelObject* object = Acquire(handle);
        if (object && object->Type() == type) return static_cast<T*>(object);
        Release();
        return nullptr;
    }

    KernelObject* Get() const { return m_object; }
    // A reference that outlives the hold (nullptr when nothing is held).
    std::shared_ptr<KernelObject> Share() const;
    inline void Release();

private:
    KernelObject* AcquireSlow(HANDLE handle);
    void DropReference();

    using Reference = std::shared_ptr<KernelObject>;
    Reference& ReferenceStorage() { return *std::launder(reinterpret_cast<Reference*>(m_reference)); }
    const Reference& ReferenceStorage() const {
        return *std::launder(reinterpret_cast<const Reference*>(m_reference));
    }

    KernelObject* m_object = nullptr;
    std::atomic<KernelObject*>* m_slot = nullptr;  // the hold slot publishing m_object, if any
    // Else, when m_referenced, the reference keeping it, built in place by the slow path
    // only: the fast path neither builds nor destroys a shared pointer.
    bool m_referenced = false;
    alignas(Reference) unsigned char m_reference[sizeof(Reference)];
};

// The lean form of a hold, for the fast paths of the wait, release and set calls: the same
// publication as ObjectHold's, kept in registers. Returns the object with *slot set, or
// nullptr with nothing held when the handle names nothing or cannot be held this way (no
// free hold slot, a pseudo handle): the caller then goes the ObjectHold way.
inline KernelObject* QuickHold(HANDLE handle, std::atomic<KernelObject*>** slot) {
    table::Slot* entry = table::SlotOf(handle);
    KernelObject* object = nullptr;
    if (entry && holds::Protect(entry->object, &object, slot)) return object;
    return nullptr;
}

// Lets go of what QuickHold held.
inline void QuickRelease(std::atomic<KernelObject*>* slot) { holds::Unprotect(slot); }

KernelObject* ObjectHold::Acquire(HANDLE handle) {
    if (m_object) Release();
    table::Slot* slot = table::SlotOf(handle);
    if (slot && holds::Protect(slot->object, &m_object, &m_slot)) return m_object;
    return AcquireSlow(handle);
}

void ObjectHold::Release() {
    if (m_slot) {
        holds::Unprotect(m_slot);
        m_slot = nullptr;
    } else if (m_referenced) {
        DropReference();
    }
    m_object = nullptr;
}

}  // namespace k32
