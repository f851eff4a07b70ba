// Mutexes: recursive ownership by thread id, abandonment when the owner ends, and the
// Win32 calls CreateMutexA, OpenMutexA and ReleaseMutex.
#include <fcntl.h>
#include <os/termination.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/syscall.h>

#include "kernel32/object_hold.h"
#include "kernel32/object_holds.h"
#include "kernel32/sync_objects.h"

namespace k32 {
namespace {

// True unless thread `tid` is known to have ended (gone, or a zombie not yet reaped).
// Reads /proc directly, not through the system-call table: this is the machine looking
// at itself, not a call a program made.
bool ThreadAlive(uint32_t tid) {
    if (kill(static_cast<pid_t>(tid), 0) != 0 && errno == ESRCH) return false;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%u/stat", tid);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno != ENOENT;
    char text[512];
    ssize_t size = read(fd, text, sizeof text - 1);
    close(fd);
    if (size <= 0) return true;
    text[size] = 0;
    const char* end = std::strrchr(text, ')');
    if (!end || end[1] != ' ') return true;
    return end[2] != 'Z' && end[2] != 'X';
}

}  // namespace

SyncWords::SyncWords(std::unique_ptr<NamedSegment> segment)
    : m_segment(std::move(segment)),
      m_pState(m_segment ? &m_segment->Record()->state : &m_localState),
      m_pWaiters(m_segment ? &m_segment->Record()->waiters : &m_localWaiters) {}

MutexObject::MutexObject(std::unique_ptr<NamedSegment> segment)
    : Waitable(ObjectType::Mutex), SyncWords(std::move(segment)) {}

bool MutexObject::IsSignalled() { return MutexObject::SignalledAt(State().load(std::memory_order_acquire)); }

void MutexObject::UndoAcquire() {
    if (m_recursion > 1) {
        --m_recursion;
        return;
    }
    // Off the owner's list before another thread can own it and list it, and free in
    // the same stretch.
    DeferTermination();
    UnlistOwnedMutex(this);
    Free(m_lastWasAbandoned ? kMutexAbandoned : 0);
    AllowTermination();
}

void MutexObject::AdoptCreatorOwnership() {
    if ((State().load(std::memory_order_acquire) & kMutexOwnerMask) != CurrentThreadId()) return;
    m_recursion = 1;
    m_lastWasAbandoned = false;
    NoteMutexOwned(this);
}

void MutexObject::AbandonByEndingOwner() {
    if ((State().load(std::memory_order_acquire) & kMutexOwnerMask) != CurrentThreadId()) return;
    // Owned, so pinned: alive now. Letting go unpins it, and its last handle may be gone;
    // the reference keeps it until the wake-up is done.
    std::shared_ptr<KernelObject> keep = weak_from_this().lock();
    Free(kMutexAbandoned);
    keep.reset();
    holds::ReclaimRetired();
}

bool MutexObject::BarrierBeforeBlocking() { return !Named() && holds::g_asymmetric; }

bool MutexObject::PinnedByOwner() {
    uint32_t owner = State().load(std::memory_order_seq_cst) & kMutexOwnerMask;
    if (owner == 0) return false;
    // A named mutex may be owned by a thread of another process, which never abandons
    // this object; an unnamed one only by threads of this process.
    return !Named() || syscall(SYS_tgkill, getpid(), owner, 0) == 0;
}

void MutexObject::Poll() {
    // A named mutex whose owner, in another process, ended without releasing it.
    uint32_t state = State().load(std::memory_order_acquire);
    uint32_t owner = state & kMutexOwnerMask;
    if (owner == 0 || ThreadAlive(owner)) return;
    if (State().compare_exchange_strong(state, kMutexAbandoned, std::memory_order_seq_cst)) WakeWaiters(Word());
}

}  // namespace k32

namespace {

std::shared_ptr<k32::KernelObject> MakeNamedMutex(std::unique_ptr<k32::NamedSegment> segment) {
    return std::make_shared<k32::MutexObject>(std::move(segment));
}

// ReleaseMutex the way that takes every case (no free hold slot, a value that names no
// mutex); out of line, so that the lean path keeps a small frame.
__attribute__((noinline)) BOOL ReleaseMutexHeld(HANDLE hMutex) {
    k32::ObjectHold hold;
    auto* mutex = hold.AcquireAs<k32::MutexObject>(hMutex, k32::ObjectType::Mutex);
    if (!mutex) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return mutex->Release();
}

}  // namespace

extern "C" {

HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCSTR lpName) {
    os::TerminationDeferred kernelCode;  // the object is made by kernel code, its memory too
    if (lpName && *lpName) {
        bool existed = false;
        k32::NamedInit init{bInitialOwner ? k32::CurrentThreadId() : 0u, 0u};
        HANDLE handle = k32::CreateOrOpenNamed(lpName, k32::NamedKind::Mutex, k32::ObjectType::Mutex, true, init,
                                               MakeNamedMutex, &existed);
        if (!handle) return nullptr;
        if (!existed && bInitialOwner) {
            k32::ReferenceHandleAs<k32::MutexObject>(handle, k32::ObjectType::Mutex)->AdoptCreatorOwnership();
        }
        SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
        return handle;
    }
    auto mutex = std::make_shared<k32::MutexObject>();
    if (bInitialOwner) mutex->TryAcquire();
    HANDLE handle = k32::InsertHandle(mutex);
    if (!handle) {
        if (bInitialOwner) mutex->Release();
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return handle;
}

HANDLE WINAPI OpenMutexA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName) {
    if (!lpName || !*lpName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    bool existed = false;
    return k32::CreateOrOpenNamed(lpName, k32::NamedKind::Mutex, k32::ObjectType::Mutex, false, {}, MakeNamedMutex,
                                  &existed);
}

BOOL WINAPI ReleaseMutex(HANDLE hMutex) {
    // A mutex through the lean hold, its release inline: no call and no frame beyond this
    // one. Everything else goes the general way.
    std::atomic<k32::KernelObject*>* slot;
    if (k32::KernelObject* object = k32::QuickHold(hMutex, &slot)) {
        if (object->Type() == k32::ObjectType::Mutex) {
            const BOOL released = static_cast<k32::MutexObject*>(object)->Release();
            k32::QuickRelease(slot);
            return released;
        }
        k32::QuickRelease(slot);
    }
    return ReleaseMutexHeld(hMutex);
}

}  // extern "C"
