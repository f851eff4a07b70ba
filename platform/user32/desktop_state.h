// Internal state of user32: window classes, windows, per-thread message queues and
// the sent-message machinery, shared by the user32 sources and the machine's
// broadcasts (platform/os/broadcast*.cpp).
//
// Locking: Desktop::lock guards the class and window tables and every mutable field
// of a Window; ThreadQueue::lock guards one queue. Desktop::lock may be taken before a
// queue's lock, never after. No lock is held while a window procedure runs or while a
// thread waits.
#pragma once

#include <windows.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include <os/termination.h>
#include <string>
#include <unordered_map>
#include <vector>

namespace u32 {

inline constexpr size_t kPostedMessageLimit = 10000;

struct WindowClass {
    std::string name;  // as registered
    std::string key;   // lower case, for lookups
    HINSTANCE instance = nullptr;
    WNDCLASSEXA info{};
    ATOM atom = 0;
    int windowCount = 0;
};

struct ThreadQueue;

struct Window {
    HWND hwnd = nullptr;
    std::shared_ptr<WindowClass> windowClass;
    DWORD threadId = 0;
    std::weak_ptr<ThreadQueue> queue;
    // Guarded by Desktop::lock.
    WNDPROC proc = nullptr;
    HWND parent = nullptr;
    bool messageOnly = false;
    DWORD style = 0;
    DWORD exStyle = 0;
    std::string title;
    HINSTANCE instance = nullptr;
    LONG_PTR userData = 0;
    LONG_PTR id = 0;
    bool visible = false;
    bool destroying = false;
    std::vector<unsigned char> extra;  // the class's cbWndExtra bytes
    // Readable without the lock: false once the handle no longer names a window.
    std::atomic<bool> alive{true};
};

enum SentState : int { kSentPending = 0, kSentRunning = 1, kSentDone = 2, kSentAbandoned = 3 };

// A message sent from one thread to a window of another. It owns a copy of any data
// lParam points at, so the data outlives a sender that stopped waiting.
struct SentMessage {
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    std::vector<unsigned char> payload;
    std::atomic<int> state{kSentPending};
    LRESULT result = 0;  // written before state becomes kSentDone
    std::shared_ptr<ThreadQueue> sender;
};

struct ThreadQueue {
    DWORD threadId = 0;
    HANDLE hWake = nullptr;   // auto-reset: something arrived in the queue
    HANDLE hReply = nullptr;  // auto-reset: a message this thread sent was answered
    std::mutex lock;
    std::deque<MSG> posted;
    std::deque<std::shared_ptr<SentMessage>> sent;
    bool quit = false;
    int quitCode = 0;
    bool dead = false;          // the owning thread has ended
    // Sent messages being handled (nested, innermost last): answered with 0 when the
    // thread is terminated inside the window procedure.
    std::vector<std::shared_ptr<SentMessage>> handling;
    // Only touched by the owning thread.
    int handlingSent = 0;       // depth of sent messages being handled
};

// A lock of the desktop's records. A thread holding one is not terminated until it lets
// go (the system's cleanup of a terminated thread takes these locks).
using DesktopLock = os::KernelLock<std::mutex>;

struct Desktop {
    std::mutex lock;
    std::map<uintptr_t, std::shared_ptr<Window>> windows;  // ordered by creation
    uintptr_t nextWindow = 0x10010;
    std::vector<std::shared_ptr<WindowClass>> classes;
    ATOM nextAtom = 0xC000;
    std::unordered_map<DWORD, std::shared_ptr<ThreadQueue>> queues;
    std::map<std::string, UINT> registeredMessages;
    UINT nextRegisteredMessage = 0xC000;
};

Desktop& GetDesktop();

// The calling thread's queue, created on first use (NULL when its events cannot be
// created). The queue lives until the thread ends; its windows die with it.
std::shared_ptr<ThreadQueue> CurrentQueue();
std::shared_ptr<ThreadQueue> FindQueue(DWORD threadId);

// Signals a queue's wake event when its thread is still there. Takes the queue's lock.
void WakeQueue(const std::shared_ptr<ThreadQueue>& queue);

std::shared_ptr<Window> FindWindowRecord(HWND hwnd);  // alive windows only
// Takes a window out of the table (caller holds Desktop::lock): the handle stops naming it.
void RetireWindowLocked(Desktop& desktop, const std::shared_ptr<Window>& window);
std::vector<std::shared_ptr<Window>> TopLevelWindows();

// Calls a window's procedure on the calling thread.
LRESULT CallProcedure(const std::shared_ptr<Window>& window, UINT message, WPARAM wParam, LPARAM lParam);

// Handles every message other threads have sent to the calling thread.
void HandleSentMessages(const std::shared_ptr<ThreadQueue>& queue);

// Answers 0 to every message still waiting to be sent to a window that is gone, so
// that no sender waits for it.
void AnswerSentToGoneWindow(const std::shared_ptr<Window>& window);

// Sends a message and waits for the answer (timeoutMs of scaled time, INFINITE for no
// limit; a window of an ended thread or a destroyed window answers 0). When `payload`
// is not empty, lParam is replaced by the address of the message's own copy of it.
// Returns false with the last error set on a time-out or failure.
bool SendAndWait(const std::shared_ptr<Window>& window, UINT message, WPARAM wParam, LPARAM lParam,
                 std::vector<unsigned char> payload, DWORD timeoutMs, UINT flags, LRESULT* result);

// Posts a message to a window's queue; false with the last error set on failure.
bool PostToWindow(const std::shared_ptr<Window>& window, UINT message, WPARAM wParam, LPARAM lParam);

// Lower-case copy of an ASCII text.
std::string LowerAscii(const std::string& text);

}  // namespace u32
