// Threads: CreateThread, the thread exit path, termination, suspension, ids and priority.
#include <windows.h>

#include <os/syscalls.h>
#include <pthread.h>
#include <limits.h>

#include <memory>

#include "kernel32/futex.h"
#include "kernel32/thread_exit.h"
#include "kernel32/thread_record.h"
#include "kernel32/thread_termination.h"
#include "kernel32/time_scale.h"

namespace k32 {
namespace {

// Shared by the creator and the new thread, each through its own shared_ptr, so it lasts until
// both are done with it. The creator may stop waiting at its time bound while the thread still has
// to write started.
struct StartBlock {
    std::shared_ptr<ThreadObject> object;
    LPTHREAD_START_ROUTINE routine;
    LPVOID parameter;
    std::atomic<uint32_t> started{0};  // 1 once the thread has published its id
};

// Waits while the suspend count is above 0 (or until termination is asked for).
void WaitWhileSuspended(ThreadObject& self) {
    // Termination is checked before the count, so a thread terminated while suspended ends without
    // running its start routine. Each futex wait carries the value expected in its word: a resume
    // that slips in between the load and the wait changes the count, and the wait does not sleep
    // on a stale one.
    for (;;) {
        HonourTermination();
        uint32_t count = self.SuspendWord().load(std::memory_order_seq_cst);
        if (count == 0) return;
        FutexWait waits[2] = {{&self.SuspendWord(), count, false}, {&self.TerminateWord(), 0, false}};
        FutexWaitAny(waits, 2, -1);
    }
}

void* ThreadTrampoline(void* argument) {
    // Takes over the heap-allocated pointer that CreateThread passed and frees it at once.
    // References in this frame are dropped before the routine runs, because a terminated thread is
    // parked without unwinding and would never release them.
    std::shared_ptr<StartBlock> block = std::move(*static_cast<std::shared_ptr<StartBlock>*>(argument));
    delete static_cast<std::shared_ptr<StartBlock>*>(argument);
    std::shared_ptr<ThreadObject> object = block->object;
    LPTHREAD_START_ROUTINE routine = block->routine;
    LPVOID parameter = block->parameter;
    // Must come before started is set: CreateThread reads the object's id as soon as it sees 1.
    BindCurrentThread(object);
    block->started.store(1, std::memory_order_seq_cst);
    FutexWakeAll(&block->started, false);
    block.reset();
    ThreadObject& self = *object;
    object.reset();  // the record holds it now
    // Suspension starts only after the id is published, so creating a suspended thread does not
    // hold up its creator.
    WaitWhileSuspended(self);
    EndCurrentThread(routine(parameter));
}

// On failure the last error is already set, so callers only return their own failure value.
std::shared_ptr<ThreadObject> ThreadOf(HANDLE handle) {
    auto object = ReferenceHandleAs<ThreadObject>(handle, ObjectType::Thread);
    if (!object) SetLastError(ERROR_INVALID_HANDLE);
    return object;
}

}  // namespace

// BeginEnding decides between a normal exit and a TerminateThread call racing with it. If the
// termination won, the thread parks with the termination's code and exitCode is dropped.
void EndCurrentThread(DWORD exitCode) {
    ThreadObject& self = CurrentThread();
    if (!self.BeginEnding()) TerminateCurrentThread();  // a termination came first
    self.SetExitCode(exitCode);
    pthread_exit(nullptr);  // unwinds the stack; the thread record finishes the job
}

}  // namespace k32

extern "C" {

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                           LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter, DWORD dwCreationFlags,
                           LPDWORD lpThreadId) {
    if (!lpStartAddress || (dwCreationFlags & ~(CREATE_SUSPENDED | 0x00010000u /* STACK_SIZE_PARAM_IS_A_RESERVATION */))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto object = std::make_shared<k32::ThreadObject>();
    // Set before the thread exists, so it cannot slip past the suspend check.
    if (dwCreationFlags & CREATE_SUSPENDED) object->SuspendWord().store(1, std::memory_order_relaxed);
    // The handle comes first because it can be withdrawn if thread creation fails, whereas a
    // thread already running could not be taken back.
    HANDLE handle = k32::InsertHandle(object);
    if (!handle) return nullptr;

    auto block = std::make_shared<k32::StartBlock>();
    block->object = object;
    block->routine = lpStartAddress;
    block->parameter = lpParameter;

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    if (dwStackSize != 0) {
        // Raised to the pthread minimum, then rounded up: 70000 bytes become 131072, two units of
        // 65536. A size of 0 skips this and keeps the pthread default.
        const SIZE_T minimum = static_cast<SIZE_T>(PTHREAD_STACK_MIN);
        SIZE_T size = dwStackSize < minimum ? minimum : dwStackSize;
        size = (size + 0xFFFF) & ~SIZE_T{0xFFFF};  // the 64 KiB granularity of Windows stacks
        pthread_attr_setstacksize(&attributes, size);
    }
    pthread_t thread;
    // The new thread owns this pointer once creation succeeds; only the error path deletes it
    // here.
    auto* argument = new std::shared_ptr<k32::StartBlock>(block);
    int error = os::sys::ThreadCreate(&thread, &attributes, k32::ThreadTrampoline, argument);
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        delete argument;
        k32::RemoveHandle(handle);
        SetLastError(error == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : ERROR_OUTOFMEMORY);
        return nullptr;
    }
    // Wait for the thread to publish its id (it does so first thing, without blocking);
    // bounded, in case a replaced thread-creation call never runs it.
    constexpr int64_t kStartBoundNs = 10000000000;
    // Measured on the real clock, so the time scale does not stretch the bound. Each sleep lasts
    // at most 100 ms before both conditions are checked again.
    int64_t giveUp = k32::RealMonotonicNanos() + kStartBoundNs;
    while (block->started.load(std::memory_order_seq_cst) == 0 && k32::RealMonotonicNanos() < giveUp) {
        k32::FutexWait wait{&block->started, 0, false};
        k32::FutexWaitAny(&wait, 1, k32::RealMonotonicNanos() + 100000000);
    }
    if (lpThreadId) *lpThreadId = object->Id();
    return handle;
}

void WINAPI ExitThread(DWORD dwExitCode) { k32::EndCurrentThread(dwExitCode); }

BOOL WINAPI TerminateThread(HANDLE hThread, DWORD dwExitCode) {
    auto object = k32::ThreadOf(hThread);
    if (!object) return FALSE;
    // Ended wherever it is, never unwound; a thread that is already ending or being
    // terminated is left to that.
    if (object->IsSignalled() || !object->BeginTermination()) return TRUE;
    // The exit code has to be recorded before either path below, since the ending thread reads it
    // back through TerminateCode.
    object->RequestTermination(dwExitCode);  // also wakes it from a platform wait
    if (object.get() == &k32::CurrentThread()) k32::TerminateCurrentThread();
    // TRUE means the termination was requested, not finished: a target in a deferred stretch ends
    // only when that stretch does. Callers that need the end wait on the handle.
    k32::SendTermination(*object);
    return TRUE;
}

BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
    auto object = k32::ThreadOf(hThread);
    if (!object) return FALSE;
    if (!lpExitCode) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *lpExitCode = object->IsSignalled() ? object->ExitCode() : STILL_ACTIVE;
    return TRUE;
}

DWORD WINAPI ResumeThread(HANDLE hThread) {
    auto object = k32::ThreadOf(hThread);
    if (!object) return static_cast<DWORD>(-1);
    std::atomic<uint32_t>& word = object->SuspendWord();
    uint32_t previous = word.load(std::memory_order_seq_cst);
    // A failed exchange reloads previous, so concurrent resumes each take one off and the count
    // never drops below 0.
    while (previous != 0 && !word.compare_exchange_weak(previous, previous - 1, std::memory_order_seq_cst)) {
    }
    // Only the step from 1 to 0 releases the thread. From 2, the count becomes 1, 2 is returned
    // and nobody is woken.
    if (previous == 1) k32::FutexWakeAll(&word, false);
    return previous;
}

HANDLE WINAPI GetCurrentThread(void) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2)); }

DWORD WINAPI GetCurrentThreadId(void) { return k32::CurrentThreadId(); }

DWORD WINAPI GetThreadId(HANDLE Thread) {
    auto object = k32::ThreadOf(Thread);
    return object ? object->Id() : 0;
}

BOOL WINAPI SetThreadPriority(HANDLE hThread, int nPriority) {
    auto object = k32::ThreadOf(hThread);
    if (!object) return FALSE;
    // Accepts -2 to 2 plus the two outliers -15 and 15; a value such as 3 is refused.
    bool valid = (nPriority >= THREAD_PRIORITY_LOWEST && nPriority <= THREAD_PRIORITY_HIGHEST) ||
                 nPriority == THREAD_PRIORITY_IDLE || nPriority == THREAD_PRIORITY_TIME_CRITICAL;
    if (!valid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Recorded only: the simulated machine schedules every thread alike.
    object->Priority().store(nPriority, std::memory_order_relaxed);
    return TRUE;
}

int WINAPI GetThreadPriority(HANDLE hThread) {
    auto object = k32::ThreadOf(hThread);
    if (!object) return 0x7FFFFFFF;  // THREAD_PRIORITY_ERROR_RETURN
    return object->Priority().load(std::memory_order_relaxed);
}

}  // extern "C"
