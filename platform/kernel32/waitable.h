// Waitable kernel objects and the hooks of the one wait dispatcher.
//
// Every waitable object exposes a 32-bit futex word and a waiter count. The word changes
// whenever the object may have become signalled; a signaller that sees waiters wakes
// every thread blocked on the word, and each woken waiter tries again. A waiter blocks
// on the words of all its objects at once (and on its own termination word), so a wait
// may mix objects of this process with objects shared between processes.
//
// The fast paths need no system call: trying an object is an atomic operation, and a
// signaller only wakes (a futex system call) when a waiter is registered.
#pragma once

#include <atomic>
#include <cstdint>

#include "kernel32/object.h"

namespace k32 {

// The word a waiter blocks on, and the count of threads blocked (or about to block) on it.
// `processShared` is true when the word lives in memory shared between processes.
struct WaitWord {
    std::atomic<uint32_t>* pWord = nullptr;
    std::atomic<uint32_t>* pWaiters = nullptr;
    bool processShared = false;
};

// What trying an object gave.
enum class AcquireResult {
    Busy,       // not signalled for the calling thread: keep waiting
    Acquired,   // signalled: the wait is satisfied (and the signal consumed where it is)
    Abandoned,  // a mutex whose owner ended without releasing it: now owned by the caller
};

// Every object of type Mutex, Event, Thread or Process derives from Waitable (the wait
// calls rely on it); objects of type Other may.
class Waitable : public KernelObject {
public:
    explicit Waitable(ObjectType type) : KernelObject(type) {}

    // The word and waiter count of this object (stable for the object's lifetime).
    virtual WaitWord Word() = 0;

    // Tries to satisfy a wait of the calling thread without blocking. Consumes what a
    // satisfied wait consumes: the signal of an auto-reset event, the ownership of a mutex.
    virtual AcquireResult TryAcquire() = 0;

    // True when TryAcquire would succeed now; consumes nothing (the wait-all check).
    virtual bool IsSignalled() = 0;

    // True when the object would be signalled for the calling thread with `word` as its
    // word. The dispatcher does not block on words that it read as satisfying the wait (see
    // WaitOnObjectsOrWord), so objects whose signal a wait consumes answer it, and so do
    // those that stay signalled (a wait-all mixes both). The default, false, lets a wait
    // block on whatever word it read.
    virtual bool SignalledAt(uint32_t /*word*/) { return false; }

    // Gives back what a successful TryAcquire took, when a wait-all could not take all
    // of its objects. Objects whose waits consume nothing keep the default.
    virtual void UndoAcquire() {}

    // True when the object's signallers store without a fence before checking for
    // waiters: a waiter then runs a process-wide barrier before it first blocks.
    virtual bool BarrierBeforeBlocking() { return false; }

    // Objects that can only be observed by looking (another process's thread ending, a
    // child process ending) ask the dispatcher to call Poll() at least this often while a
    // thread waits on them, in real milliseconds (the time scale does not apply); 0 means
    // never.
    virtual uint32_t PollIntervalMs() { return 0; }
    // Checks the outside state and signals (with WakeWaiters) when it changed.
    virtual void Poll() {}
};

// Wakes every thread blocked on `word` when any is registered. Call after changing the
// object's state (with a sequentially consistent store or read-modify-write) and after
// changing the word itself.
void WakeWaiters(const WaitWord& word);

// For a signal that one waiter consumes (a mutex released, an auto-reset event set):
// wakes one thread when only single-object waits are registered, every thread otherwise.
// A single-object waiter that leaves without taking the signal passes the wake on.
void WakeOneWaiter(const WaitWord& word);

// How waits count themselves in a waiter count: a wait on one object adds 1, a wait on
// several adds kMultiObjectWaiter (signallers must then wake all).
constexpr uint32_t kMultiObjectWaiter = 0x10000;

// An object that becomes signalled once and stays so: a thread or a process that ended.
// Waits on it consume nothing. Signal() is safe to call from any thread, more than once.
class NotificationObject : public Waitable {
public:
    explicit NotificationObject(ObjectType type) : Waitable(type) {}

    WaitWord Word() override { return {&m_state, &m_waiters, false}; }
    AcquireResult TryAcquire() override { return IsSignalled() ? AcquireResult::Acquired : AcquireResult::Busy; }
    bool IsSignalled() override { return NotificationObject::SignalledAt(m_state.load(std::memory_order_acquire)); }
    bool SignalledAt(uint32_t word) override { return word != 0; }

    // Marks the object signalled and wakes its waiters.
    void Signal();

private:
    std::atomic<uint32_t> m_state{0};
    std::atomic<uint32_t> m_waiters{0};
};

// The dispatcher: waits until one (waitAll false) or all (waitAll true) of `objects` are
// signalled, at most `milliseconds` nominal milliseconds (INFINITE: no bound), and
// returns WAIT_OBJECT_0 + i, WAIT_ABANDONED_0 + i, WAIT_TIMEOUT or WAIT_FAILED (last
// error set). Wait-any takes the lowest signalled index. Honours TerminateThread: a
// thread asked to end leaves through the thread exit path from inside the wait.
// `count` is 1..MAXIMUM_WAIT_OBJECTS; the caller holds references to the objects.
DWORD WaitOnObjects(Waitable* const* objects, DWORD count, bool waitAll, DWORD milliseconds);

// The same, also returning WAIT_OBJECT_0 + count when `extra` (a word of the caller's
// own, e.g. a message queue's) changes from `extraValue`. `extra` may be null.
DWORD WaitOnObjectsOrWord(Waitable* const* objects, DWORD count, bool waitAll, DWORD milliseconds,
                          const WaitWord* extra, uint32_t extraValue);

// For blocking calls outside the dispatcher: ends the calling thread through the thread
// exit path when TerminateThread asked for it. Returns otherwise.
void HonourTermination();

// The calling thread's system-wide id (what GetCurrentThreadId returns).
extern __thread DWORD t_threadId __attribute__((tls_model("initial-exec")));
DWORD CurrentThreadIdSlow();
inline DWORD CurrentThreadId() {
    const DWORD id = t_threadId;
    return id ? id : CurrentThreadIdSlow();
}

}  // namespace k32
