// The per-thread record: the thread's object, its system-wide id and the mutexes it owns.
// A thread_local sentinel ends with every thread, however it ends (a return from its
// start routine, ExitThread, TerminateThread, the end of a thread not made by
// CreateThread, the main thread at exit).
#include "kernel32/thread_record.h"

#include <sys/syscall.h>
#include <unistd.h>

#include "kernel32/futex.h"
#include "kernel32/thread_termination.h"

namespace k32 {

__thread DWORD t_threadId __attribute__((tls_model("initial-exec"))) = 0;
__thread ThreadObject* t_currentThread __attribute__((tls_model("initial-exec"))) = nullptr;
__thread OwnedMutex* t_ownedNewest __attribute__((tls_model("initial-exec"))) = nullptr;
__thread bool t_recordArmed __attribute__((tls_model("initial-exec"))) = false;
// Set once the record has ended, for platform calls made by later thread-exit handlers.
__thread bool t_recordEnded __attribute__((tls_model("initial-exec"))) = false;

namespace {

struct ThreadRecord {
    std::shared_ptr<ThreadObject> object;

    ~ThreadRecord();
};

// Initial-exec TLS: the platform library is loaded with the program, and the fast paths
// read these on every call. The record's destructor makes its first use go through the
// TLS wrapper; the fast paths read the plain pointers beside it.
__attribute__((tls_model("initial-exec"))) thread_local ThreadRecord t_record;

// Stands in for the thread object of a thread whose record has ended.
ThreadObject& EndedThreadStandIn() {
    static ThreadObject* standIn = new ThreadObject;  // never signalled, never terminated
    return *standIn;
}

ThreadRecord::~ThreadRecord() {
    // A termination that came first wins: the thread ends as terminated, here.
    if (object && !object->BeginEnding()) TerminateCurrentThread();
    // Abandon newest first; a mutex abandoned here may be waited on by other threads.
    while (OwnedMutex* mutex = t_ownedNewest) {
        UnlistOwnedMutex(mutex);
        mutex->AbandonByEndingOwner();
    }
    if (object) {
        if (object->ExitCode() == STILL_ACTIVE) object->SetExitCode(0);
        object->Signal();
    }
    t_currentThread = nullptr;
    t_recordEnded = true;
}

}  // namespace

void NotificationObject::Signal() {
    m_state.store(1, std::memory_order_seq_cst);
    WakeWaiters(Word());
}

void WakeWaiters(const WaitWord& word) {
    if (word.pWaiters->load(std::memory_order_seq_cst) != 0) FutexWakeAll(word.pWord, word.processShared);
}

void WakeOneWaiter(const WaitWord& word) {
    uint32_t waiters = word.pWaiters->load(std::memory_order_seq_cst);
    if (waiters == 0) return;
    if (waiters >= kMultiObjectWaiter) {
        FutexWakeAll(word.pWord, word.processShared);
    } else {
        FutexWakeOne(word.pWord, word.processShared);
    }
}

DWORD CurrentThreadIdSlow() {
    t_threadId = static_cast<DWORD>(syscall(SYS_gettid));
    return t_threadId;
}

void ThreadObject::RequestTermination(DWORD code) {
    m_terminateCode.store(code, std::memory_order_release);
    m_terminate.store(1, std::memory_order_seq_cst);
    FutexWakeAll(&m_terminate, false);
    if (std::atomic<uint32_t>* word = blockedOn.load(std::memory_order_acquire)) {
        FutexWakeAll(word, blockedShared.load(std::memory_order_acquire));
    }
}

std::shared_ptr<ThreadObject> CurrentThreadObject() {
    if (t_recordEnded) return std::shared_ptr<ThreadObject>(std::shared_ptr<ThreadObject>{}, &EndedThreadStandIn());
    ThreadRecord& record = t_record;
    t_recordArmed = true;
    if (!record.object) {
        record.object = std::make_shared<ThreadObject>();
        record.object->SetId(CurrentThreadId());
        t_currentThread = record.object.get();
    }
    return record.object;
}

ThreadObject& CurrentThreadSlow() {
    if (t_recordEnded) return EndedThreadStandIn();
    return *CurrentThreadObject();
}

void BindCurrentThread(std::shared_ptr<ThreadObject> object) {
    object->SetId(CurrentThreadId());
    t_recordArmed = true;
    t_record.object = std::move(object);
    t_currentThread = t_record.object.get();
}

void AbandonCurrentThreadMutexes() {
    if (t_recordEnded) return;
    // Newest first; unlinked without the termination deferral, since this runs inside
    // a termination (letting the deferral go would start the ending a second time).
    while (OwnedMutex* mutex = t_ownedNewest) {
        UnlistOwnedMutex(mutex);
        mutex->AbandonByEndingOwner();
    }
}

void EndCurrentRecordInPlace(DWORD exitCode) {
    if (t_recordEnded) return;
    AbandonCurrentThreadMutexes();
    ThreadRecord& record = t_record;
    if (record.object) {
        record.object->SetExitCode(exitCode);
        record.object->Signal();
    }
    t_recordEnded = true;
}

void NoteMutexOwnedSlow(OwnedMutex* mutex) {
    // A mutex taken by a thread-exit handler after the record ended cannot be abandoned.
    if (t_recordEnded) return;
    CurrentThreadObject();  // arms the record: its end abandons what is listed
    ListOwnedMutex(mutex);
}

void NoteMutexOwned(OwnedMutex* mutex) {
    DeferTermination();  // the list is read by a termination of this thread
    ListOwnedMutex(mutex);
    AllowTermination();
}

void NoteMutexReleased(OwnedMutex* mutex) {
    DeferTermination();
    UnlistOwnedMutex(mutex);
    AllowTermination();
}

}  // namespace k32
