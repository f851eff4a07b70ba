// Kernel objects and the process-wide handle table of the Win32 subset.
//
// Every handle value names one entry of one table: values are multiples of 4, a freed
// value is reused (lowest free first), and an entry holds a reference to its object, so
// an object lives while a handle, an internal reference or a call holding it (ObjectHold)
// keeps it (object_hold.h). A stale or closed value finds nothing and the caller answers
// ERROR_INVALID_HANDLE.
#pragma once

#include <windows.h>

#include <memory>

namespace k32 {

enum class ObjectType {
    Mutex,
    Event,
    Thread,
    Process,
    File,
    Mapping,
    Device,
    Other,
};

class KernelObject : public std::enable_shared_from_this<KernelObject> {
public:
    explicit KernelObject(ObjectType type) : m_type(type) {}
    virtual ~KernelObject() = default;
    KernelObject(const KernelObject&) = delete;
    KernelObject& operator=(const KernelObject&) = delete;

    ObjectType Type() const { return m_type; }

    // Called when the handle table drops a handle to this object (before the reference
    // goes), for objects that act on close (a file's sharing, a device's Close).
    virtual void OnHandleClosed() {}

    // True while the object must outlive its last handle and every hold: a mutex owned by
    // a thread of this process, which abandons it when it ends.
    virtual bool PinnedByOwner() { return false; }

private:
    ObjectType m_type;
};

// Enters `object` in the table and returns its new handle, or NULL with the last error
// set when the table is full.
HANDLE InsertHandle(std::shared_ptr<KernelObject> object);

// Returns the object named by `handle`, or nullptr (the last error is not touched).
// GetCurrentThread()'s pseudo handle names the calling thread's object.
std::shared_ptr<KernelObject> ReferenceHandle(HANDLE handle);

// The same, when the object has the given type; nullptr otherwise.
template <typename T>
std::shared_ptr<T> ReferenceHandleAs(HANDLE handle, ObjectType type) {
    auto object = ReferenceHandle(handle);
    if (!object || object->Type() != type) return nullptr;
    return std::static_pointer_cast<T>(std::move(object));
}

// Removes the handle from the table. Returns false when the value names nothing.
bool RemoveHandle(HANDLE handle);

}  // namespace k32
