// The per-thread record: the thread's object, its system-wide id and the mutexes it owns.
// A thread_local sentinel ends with every thread, however it ends (a return from its
// start routine, ExitThread, TerminateThread, the end of a thread not made by
// CreateThread, the main thread at exit).
#include "kernel32/thread_record.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

#include "kernel32/futex.h"
#include "kernel32/thread_termination.h"

namespace k32 {
namespace {

struct ThreadRecord {
    std::shared_ptr<ThreadObject> object;
    std::vector<std::shared_ptr<OwnedMutex>> owned;

    ~ThreadRecord();
};

// Initial-exec TLS: the platform library is loaded with the program, and the fast paths
// read these on every call.
__attribute__((tls_model("initial-exec"))) thread_local ThreadRecord t_record;
__attribute__((tls_model("initial-exec"))) thread_local DWORD t_threadId = 0;
// Set once the record has ended, for platform calls made by later thread-exit handlers.
__attribute__((tls_model("initial-exec"))) thread_local bool t_recordEnded = false;

// Stands in for the thread object of a thread whose record has ended.
ThreadObject& EndedThreadStandIn() {
    static ThreadObject* standIn = new ThreadObject;  // never signalled, never terminated
    return *standIn;
}

ThreadRecord::~ThreadRecord() {
    // A termination that came first wins: the thread ends as terminated, here.
    if (object && !object->BeginEnding()) TerminateCurrentThread();
    // Abandon newest first; a mutex abandoned here may be waited on by other threads.
    while (!owned.empty()) {
        std::shared_ptr<OwnedMutex> mutex = std::move(owned.back());
        owned.pop_back();
        mutex->AbandonByEndingOwner();
    }
    if (object) {
        if (object->ExitCode() == STILL_ACTIVE) object->SetExitCode(0);
        object->Signal();
    }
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

DWORD CurrentThreadId() {
    if (t_threadId == 0) t_threadId = static_cast<DWORD>(syscall(SYS_gettid));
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
    if (!record.object) {
        record.object = std::make_shared<ThreadObject>();
        record.object->SetId(CurrentThreadId());
    }
    return record.object;
}

ThreadObject& CurrentThread() {
    if (t_recordEnded) return EndedThreadStandIn();
    ThreadRecord& record = t_record;
    if (!record.object) CurrentThreadObject();
    return *record.object;
}

void BindCurrentThread(std::shared_ptr<ThreadObject> object) {
    object->SetId(CurrentThreadId());
    t_record.object = std::move(object);
}

void AbandonCurrentThreadMutexes() {
    if (t_recordEnded) return;
    ThreadRecord& record = t_record;
    for (auto it = record.owned.rbegin(); it != record.owned.rend(); ++it)
        if (*it) (*it)->AbandonByEndingOwner();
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

void NoteMutexOwned(std::shared_ptr<OwnedMutex> mutex) {
    // A mutex taken by a thread-exit handler after the record ended cannot be abandoned.
    if (t_recordEnded) return;
    DeferTermination();  // the list is read by a termination of this thread
    t_record.owned.push_back(std::move(mutex));
    AllowTermination();
}

void NoteMutexReleased(OwnedMutex* mutex) {
    if (t_recordEnded) return;
    DeferTermination();
    auto& owned = t_record.owned;
    for (auto it = owned.rbegin(); it != owned.rend(); ++it) {
        if (it->get() == mutex) {
            owned.erase(std::next(it).base());
            break;
        }
    }
    AllowTermination();
}

}  // namespace k32
