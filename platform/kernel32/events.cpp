// Events: manual- and auto-reset, unnamed or named, and their Win32 calls.
#include "kernel32/object_hold.h"
#include "kernel32/sync_objects.h"

#include <os/termination.h>

#include <thread>

#include "kernel32/time_scale.h"

namespace k32 {

EventObject::EventObject(bool manualReset, bool initialState)
    : Waitable(ObjectType::Event), SyncWords(nullptr), m_manualReset(manualReset) {
    State().store(initialState ? 1 : 0, std::memory_order_relaxed);
}

EventObject::EventObject(std::unique_ptr<NamedSegment> segment)
    : Waitable(ObjectType::Event), SyncWords(std::move(segment)), m_manualReset(Record()->dwManualReset != 0) {}

void EventObject::UndoAcquire() {
    if (!m_manualReset) Set();
}

void EventObject::Reset() { State().store(0, std::memory_order_seq_cst); }

void EventObject::Pulse() {
    // Releases the threads waiting now (a manual-reset event) or one of them (auto-reset),
    // then resets. The event stays set until those waiters have run (a manual-reset event:
    // no waiter is left; auto-reset: the signal was consumed), for at most 100 real
    // milliseconds, so that a waiter a loaded machine is slow to schedule still gets it;
    // as on Windows, a thread that is not waiting at that moment may miss the pulse or,
    // arriving meanwhile, see it.
    if (Waiters().load(std::memory_order_seq_cst) != 0) {
        Set();
        constexpr int64_t kPulseBoundNs = 100000000;
        int64_t giveUp = RealMonotonicNanos() + kPulseBoundNs;
        while (RealMonotonicNanos() < giveUp) {
            if (m_manualReset ? Waiters().load(std::memory_order_seq_cst) == 0
                              : State().load(std::memory_order_seq_cst) == 0) {
                break;
            }
            std::this_thread::yield();
        }
    }
    Reset();
}

}  // namespace k32

namespace {

std::shared_ptr<k32::KernelObject> MakeNamedEvent(std::unique_ptr<k32::NamedSegment> segment) {
    return std::make_shared<k32::EventObject>(std::move(segment));
}

k32::EventObject* EventOf(k32::ObjectHold& hold, HANDLE handle) {
    auto* event = hold.AcquireAs<k32::EventObject>(handle, k32::ObjectType::Event);
    if (!event) SetLastError(ERROR_INVALID_HANDLE);
    return event;
}

}  // namespace

extern "C" {

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                           LPCSTR lpName) {
    os::TerminationDeferred kernelCode;  // the object is made by kernel code, its memory too
    if (lpName && *lpName) {
        bool existed = false;
        k32::NamedInit init{bInitialState ? 1u : 0u, bManualReset ? 1u : 0u};
        HANDLE handle = k32::CreateOrOpenNamed(lpName, k32::NamedKind::Event, k32::ObjectType::Event, true, init,
                                               MakeNamedEvent, &existed);
        if (!handle) return nullptr;
        SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
        return handle;
    }
    HANDLE handle = k32::InsertHandle(std::make_shared<k32::EventObject>(bManualReset != FALSE, bInitialState != FALSE));
    if (handle) SetLastError(ERROR_SUCCESS);
    return handle;
}

HANDLE WINAPI OpenEventA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName) {
    if (!lpName || !*lpName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    bool existed = false;
    return k32::CreateOrOpenNamed(lpName, k32::NamedKind::Event, k32::ObjectType::Event, false, {}, MakeNamedEvent,
                                  &existed);
}

BOOL WINAPI SetEvent(HANDLE hEvent) {
    std::atomic<k32::KernelObject*>* slot;
    if (k32::KernelObject* object = k32::QuickHold(hEvent, &slot)) {
        const bool isEvent = object->Type() == k32::ObjectType::Event;
        if (isEvent) static_cast<k32::EventObject*>(object)->Set();
        k32::QuickRelease(slot);
        if (isEvent) return TRUE;
    }
    k32::ObjectHold hold;
    k32::EventObject* event = EventOf(hold, hEvent);
    if (!event) return FALSE;
    event->Set();
    return TRUE;
}

BOOL WINAPI ResetEvent(HANDLE hEvent) {
    k32::ObjectHold hold;
    k32::EventObject* event = EventOf(hold, hEvent);
    if (!event) return FALSE;
    event->Reset();
    return TRUE;
}

BOOL WINAPI PulseEvent(HANDLE hEvent) {
    k32::ObjectHold hold;
    k32::EventObject* event = EventOf(hold, hEvent);
    if (!event) return FALSE;
    event->Pulse();
    return TRUE;
}

}  // extern "C"
