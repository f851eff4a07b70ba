// Per-thread message queues: creation on first use, the end of a thread, posting,
// retrieval (GetMessageA, PeekMessageA), dispatch and the combined wait for messages
// and handles.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "kernel32/thread_termination.h"
#include "user32/desktop_state.h"

namespace u32 {
namespace {

// Hands a sent message's answer to its sender and wakes it.
void FinishSent(const std::shared_ptr<SentMessage>& message, LRESULT result) {
    // The result is written before the release store, so a sender that reads kSentDone with
    // acquire order sees it. The reply event comes last: a sender woken by it finds the answer in
    // place.
    message->result = result;
    message->state.store(kSentDone, std::memory_order_release);
    if (message->sender) {
        DesktopLock guard(message->sender->lock);
        if (!message->sender->dead) SetEvent(message->sender->hReply);
    }
}

// Ends a queue when its thread ends (normally, through ExitThread or TerminateThread):
// the thread's windows stop being windows, waiting senders get 0, posted messages go.
void RetireQueue(const std::shared_ptr<ThreadQueue>& queue) {
    Desktop& desktop = GetDesktop();
    {
        DesktopLock guard(desktop.lock);
        auto it = desktop.queues.find(queue->threadId);
        // The system can reuse a thread id, so the entry is erased only if it still holds this
        // queue and not a newer thread's.
        if (it != desktop.queues.end() && it->second == queue) desktop.queues.erase(it);
        std::vector<std::shared_ptr<Window>> owned;
        for (auto& [value, window] : desktop.windows)
            if (window->threadId == queue->threadId) owned.push_back(window);
        for (auto& window : owned) RetireWindowLocked(desktop, window);
    }
    // Answering takes the lock of each sender's queue, so the messages are moved out here and
    // finished once this queue's lock is released. That way two queue locks are not held together.
    std::deque<std::shared_ptr<SentMessage>> pending;
    {
        DesktopLock guard(queue->lock);
        // PostToQueue, WakeQueue and FinishSent test dead under this lock before they signal, so
        // they leave the events closed below alone.
        queue->dead = true;
        pending.swap(queue->sent);
        // A thread terminated inside its window procedure never answers what it handles.
        pending.insert(pending.end(), queue->handling.begin(), queue->handling.end());
        queue->handling.clear();
        queue->posted.clear();
        if (queue->hWake) CloseHandle(queue->hWake);
        if (queue->hReply) CloseHandle(queue->hReply);
        queue->hWake = queue->hReply = nullptr;
    }
    for (auto& message : pending) FinishSent(message, 0);
}

// The thread_local instance of this type ties the queue to its thread: CurrentQueue fills it, and
// its destructor retires the queue when the thread exits normally. A thread that never asked for a
// queue has nothing to retire.
struct QueueOwner {
    std::shared_ptr<ThreadQueue> queue;
    ~QueueOwner() {
        if (queue) RetireQueue(queue);
    }
};
thread_local QueueOwner t_queueOwner;

// A terminated thread never reaches its thread-exit handlers: the system retires its
// queue and windows by its id.
void RetireQueueOfThread(DWORD threadId) {
    // The pointer is copied out and the desktop lock released first, since RetireQueue takes that
    // lock itself and a std::mutex cannot be taken twice by one thread.
    std::shared_ptr<ThreadQueue> queue;
    {
        Desktop& desktop = GetDesktop();
        DesktopLock guard(desktop.lock);
        auto it = desktop.queues.find(threadId);
        if (it != desktop.queues.end()) queue = it->second;
    }
    if (queue) RetireQueue(queue);
}
[[maybe_unused]] const bool g_cleanupRegistered = (k32::AddThreadTerminationCleanup(RetireQueueOfThread), true);

// Both bounds are inclusive, and 0 with 0 means no limit: 0x100 to 0x108 admits 0x104 and refuses
// 0x113.
bool InRange(UINT message, UINT low, UINT high) {
    if (low == 0 && high == 0) return true;
    return message >= low && message <= high;
}

// The windows a retrieval filter admits: the filter window and its descendants.
struct RetrievalFilter {
    bool any = true;          // hWnd NULL: every message of the thread
    bool threadOnly = false;  // hWnd -1: only messages without a window
    std::set<HWND> windows;
    UINT low = 0, high = 0;

    bool Admits(const MSG& msg) const {
        if (!InRange(msg.message, low, high)) return false;
        if (any) return true;
        if (threadOnly) return msg.hwnd == nullptr;
        return windows.count(msg.hwnd) != 0;
    }
};

// Builds the filter; false when hWnd names no window of the calling thread.
bool MakeFilter(HWND hWnd, UINT low, UINT high, RetrievalFilter* filter) {
    filter->low = low;
    filter->high = high;
    if (hWnd == nullptr) return true;
    filter->any = false;
    if (hWnd == (HWND)(LONG_PTR)-1) {
        filter->threadOnly = true;
        return true;
    }
    Desktop& desktop = GetDesktop();
    DesktopLock guard(desktop.lock);
    auto it = desktop.windows.find((uintptr_t)hWnd);
    if (it == desktop.windows.end() || it->second->threadId != GetCurrentThreadId()) return false;
    filter->windows.insert(hWnd);
    // One pass is not enough when a child comes before its parent in the map. Say the filter
    // window is 0x10030, its child 0x10020, and that one's child 0x10010: the first pass adds
    // 0x10020, the second 0x10010, and the third adds nothing and ends the loop.
    bool grew = true;
    while (grew) {
        grew = false;
        for (auto& [value, window] : desktop.windows)
            if (filter->windows.count(window->parent) && filter->windows.insert(window->hwnd).second) grew = true;
    }
    return true;
}

// Takes (or copies) the first admitted posted message; the quit request comes after
// every posted message.
bool TakePosted(const std::shared_ptr<ThreadQueue>& queue, const RetrievalFilter& filter, bool remove, MSG* out) {
    DesktopLock guard(queue->lock);
    for (auto it = queue->posted.begin(); it != queue->posted.end(); ++it) {
        if (!filter.Admits(*it)) continue;
        *out = *it;
        if (remove) queue->posted.erase(it);
        return true;
    }
    // Reached when no posted message is admitted, so a filtered retrieval can report the quit
    // while refused messages are still queued. The quit itself is not filtered, and when it is
    // only peeked at the flag stays set for the next retrieval.
    if (queue->quit) {
        MSG quit{};
        quit.message = WM_QUIT;
        quit.wParam = (WPARAM)(INT_PTR)queue->quitCode;
        quit.time = GetTickCount();
        *out = quit;
        if (remove) queue->quit = false;
        return true;
    }
    return false;
}

// Stamps and appends a message, then signals the queue's thread. The caller chooses deadError
// because the same ended thread is reported as a bad window handle by PostToWindow and as a bad
// thread id by PostThreadMessageA.
bool PostToQueue(const std::shared_ptr<ThreadQueue>& queue, HWND hwnd, UINT message, WPARAM wParam,
                 LPARAM lParam, DWORD deadError) {
    DesktopLock guard(queue->lock);
    if (queue->dead) {
        SetLastError(deadError);
        return false;
    }
    if (queue->posted.size() >= kPostedMessageLimit) {
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return false;
    }
    MSG msg{};
    msg.hwnd = hwnd;
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    msg.time = GetTickCount();
    queue->posted.push_back(msg);
    SetEvent(queue->hWake);
    return true;
}

// Looks only at the sent and posted bits of the mask; a mask with just other bits, such as
// QS_TIMER alone, finds no input. A pending quit counts as posted input.
bool HasInput(const std::shared_ptr<ThreadQueue>& queue, DWORD wakeMask) {
    DesktopLock guard(queue->lock);
    if ((wakeMask & QS_SENDMESSAGE) && !queue->sent.empty()) return true;
    if ((wakeMask & (QS_POSTMESSAGE | QS_ALLPOSTMESSAGE)) && (!queue->posted.empty() || queue->quit)) return true;
    return false;
}

}  // namespace

Desktop& GetDesktop() {
    // Never destroyed: threads may end (and retire their queues) during process exit.
    static Desktop* desktop = new Desktop;
    return *desktop;
}

std::string LowerAscii(const std::string& text) {
    std::string lower = text;
    // The cast matters for bytes above 0x7F: where char is signed, 0xC4 would reach tolower as
    // -60, which is outside the range it is defined for.
    for (char& c : lower) c = (char)std::tolower((unsigned char)c);
    return lower;
}

std::shared_ptr<ThreadQueue> CurrentQueue() {
    if (t_queueOwner.queue) return t_queueOwner.queue;
    auto queue = std::make_shared<ThreadQueue>();
    queue->threadId = GetCurrentThreadId();
    queue->hWake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    queue->hReply = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!queue->hWake || !queue->hReply) {
        // Read before the handles are closed, as CloseHandle may change the last error.
        DWORD error = GetLastError();
        if (queue->hWake) CloseHandle(queue->hWake);
        if (queue->hReply) CloseHandle(queue->hReply);
        SetLastError(error ? error : ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    {
        Desktop& desktop = GetDesktop();
        DesktopLock guard(desktop.lock);
        // From here on other threads can find the queue and signal it, so both events have to
        // exist by now.
        desktop.queues[queue->threadId] = queue;
    }
    t_queueOwner.queue = queue;
    return queue;
}

std::shared_ptr<ThreadQueue> FindQueue(DWORD threadId) {
    Desktop& desktop = GetDesktop();
    DesktopLock guard(desktop.lock);
    auto it = desktop.queues.find(threadId);
    return it == desktop.queues.end() ? nullptr : it->second;
}

void WakeQueue(const std::shared_ptr<ThreadQueue>& queue) {
    DesktopLock guard(queue->lock);
    if (!queue->dead) SetEvent(queue->hWake);
}

// The table drops a window when it is retired, so finding one means it was alive at that moment.
// The returned pointer keeps the record, not the window, which may be retired as soon as the lock
// is released.
std::shared_ptr<Window> FindWindowRecord(HWND hwnd) {
    Desktop& desktop = GetDesktop();
    DesktopLock guard(desktop.lock);
    auto it = desktop.windows.find((uintptr_t)hwnd);
    if (it == desktop.windows.end()) return nullptr;
    return it->second;
}

void RetireWindowLocked(Desktop& desktop, const std::shared_ptr<Window>& window) {
    // The exchange lets one call through, so a window passed here twice lowers its class's
    // windowCount once.
    if (!window->alive.exchange(false)) return;
    desktop.windows.erase((uintptr_t)window->hwnd);
    if (window->windowClass) window->windowClass->windowCount--;
}

std::vector<std::shared_ptr<Window>> TopLevelWindows() {
    Desktop& desktop = GetDesktop();
    DesktopLock guard(desktop.lock);
    std::vector<std::shared_ptr<Window>> result;
    for (auto& [value, window] : desktop.windows)
        if (window->parent == nullptr && !window->messageOnly && !window->destroying) result.push_back(window);
    return result;
}

// The procedure is read under the lock but called after it is released, because it may call back
// into functions that take the same lock. A window without a procedure answers 0.
LRESULT CallProcedure(const std::shared_ptr<Window>& window, UINT message, WPARAM wParam, LPARAM lParam) {
    WNDPROC proc;
    {
        DesktopLock guard(GetDesktop().lock);
        proc = window->proc;
    }
    return proc ? proc(window->hwnd, message, wParam, lParam) : 0;
}

namespace {

// Answers a message being handled even when its thread leaves from inside the window
// procedure (TerminateThread), so that the sender does not wait for ever.
struct HandlingSent {
    std::shared_ptr<ThreadQueue> queue;
    std::shared_ptr<SentMessage> message;
    bool finished = false;
    HandlingSent(std::shared_ptr<ThreadQueue> q, std::shared_ptr<SentMessage> m)
        : queue(std::move(q)), message(std::move(m)) {
        // The depth needs no lock, being used by the owning thread alone. The handling list does,
        // since RetireQueue reads it and may run for this thread after it was terminated.
        queue->handlingSent++;
        DesktopLock guard(queue->lock);
        queue->handling.push_back(message);
    }
    ~HandlingSent() {
        queue->handlingSent--;
        {
            DesktopLock guard(queue->lock);
            // Nested handlers end innermost first, so the last entry is this one. The list is
            // empty if RetireQueue has already cleared it.
            if (!queue->handling.empty()) queue->handling.pop_back();
        }
        if (!finished) FinishSent(message, 0);
    }
};

}  // namespace

// Takes one message per pass and releases the lock before the procedure runs. A procedure that
// calls GetMessageA or PeekMessageA comes back in here and handles the messages still queued, so
// the loop looks at the queue afresh each time instead of walking it.
void HandleSentMessages(const std::shared_ptr<ThreadQueue>& queue) {
    for (;;) {
        std::shared_ptr<SentMessage> message;
        {
            DesktopLock guard(queue->lock);
            if (queue->sent.empty()) return;
            message = queue->sent.front();
            queue->sent.pop_front();
        }
        int expected = kSentPending;
        if (!message->state.compare_exchange_strong(expected, kSentRunning)) continue;  // sender gave up
        HandlingSent handling(queue, message);
        LRESULT result = 0;
        auto window = FindWindowRecord(message->hwnd);
        if (window && window->threadId == queue->threadId)
            result = CallProcedure(window, message->message, message->wParam, message->lParam);
        // Set before answering, so the destructor at the end of this pass does not answer a second
        // time with 0.
        handling.finished = true;
        FinishSent(message, result);
    }
}

namespace {

void AnswerWithZero(const std::shared_ptr<SentMessage>& message) {
    int expected = kSentPending;
    if (message->state.compare_exchange_strong(expected, kSentRunning)) FinishSent(message, 0);
}

}  // namespace

// Removes the window's messages under the queue's lock, keeping the others in order, and answers
// them after it is released because FinishSent takes the sender's lock.
void AnswerSentToGoneWindow(const std::shared_ptr<Window>& window) {
    auto queue = window->queue.lock();
    if (!queue) return;
    std::vector<std::shared_ptr<SentMessage>> gone;
    {
        DesktopLock guard(queue->lock);
        for (auto it = queue->sent.begin(); it != queue->sent.end();) {
            if ((*it)->hwnd == window->hwnd) {
                gone.push_back(*it);
                it = queue->sent.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& message : gone) AnswerWithZero(message);
}

bool PostToWindow(const std::shared_ptr<Window>& window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto queue = window->queue.lock();
    if (!queue || !window->alive.load()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    return PostToQueue(queue, window->hwnd, message, wParam, lParam, ERROR_INVALID_WINDOW_HANDLE);
}

}  // namespace u32

using namespace u32;

extern "C" {

BOOL WINAPI PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    if (hWnd == nullptr) return PostThreadMessageA(GetCurrentThreadId(), Msg, wParam, lParam);
    if (hWnd == HWND_BROADCAST) {
        // TopLevelWindows gives a snapshot, so the desktop lock is not held while posting. A
        // window whose queue is full or gone is passed over and the broadcast still succeeds.
        for (auto& window : TopLevelWindows()) PostToWindow(window, Msg, wParam, lParam);
        return TRUE;
    }
    auto window = FindWindowRecord(hWnd);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return PostToWindow(window, Msg, wParam, lParam) ? TRUE : FALSE;
}

BOOL WINAPI PostThreadMessageA(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam) {
    // A thread may post to itself before it has a queue, which is then created here; another
    // thread must already have one.
    auto queue = idThread == GetCurrentThreadId() ? CurrentQueue() : FindQueue(idThread);
    if (!queue) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    return PostToQueue(queue, nullptr, Msg, wParam, lParam, ERROR_INVALID_THREAD_ID) ? TRUE : FALSE;
}

void WINAPI PostQuitMessage(int nExitCode) {
    auto queue = CurrentQueue();
    if (!queue) return;
    DesktopLock guard(queue->lock);
    queue->quit = true;
    queue->quitCode = nExitCode;
    SetEvent(queue->hWake);
}

BOOL WINAPI GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
    if (!lpMsg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    RetrievalFilter filter;
    if (!MakeFilter(hWnd, wMsgFilterMin, wMsgFilterMax, &filter)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return -1;
    }
    auto queue = CurrentQueue();
    if (!queue) return -1;
    // Sent messages go first on each pass, and anything their procedures post is seen by
    // TakePosted right after. A wake caused by a message the filter refuses leads to one more look
    // and another wait; the refused message stays queued.
    for (;;) {
        HandleSentMessages(queue);
        if (TakePosted(queue, filter, true, lpMsg)) return lpMsg->message == WM_QUIT ? FALSE : TRUE;
        // The thread's message loop: waits without limit, as a message loop does; an
        // ended thread (TerminateThread) leaves from inside the wait.
        if (WaitForSingleObject(queue->hWake, INFINITE) == WAIT_FAILED) return -1;
    }
}

BOOL WINAPI PeekMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg) {
    if (!lpMsg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    RetrievalFilter filter;
    if (!MakeFilter(hWnd, wMsgFilterMin, wMsgFilterMax, &filter)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    auto queue = CurrentQueue();
    if (!queue) return FALSE;
    HandleSentMessages(queue);
    // Without PM_REMOVE the posted message stays queued, but sent messages have been handled all
    // the same.
    return TakePosted(queue, filter, (wRemoveMsg & PM_REMOVE) != 0, lpMsg) ? TRUE : FALSE;
}

BOOL WINAPI TranslateMessage(const MSG* lpMsg) {
    // There is no keyboard layout to make characters from; key messages still count
    // as translated, as documented.
    if (!lpMsg) return FALSE;
    switch (lpMsg->message) {
        case WM_KEYDOWN:
        case WM_KEYUP:
        case WM_SYSKEYDOWN:
        case WM_SYSKEYUP:
            return TRUE;
        default:
            return FALSE;
    }
}

LRESULT WINAPI DispatchMessageA(const MSG* lpMsg) {
    if (!lpMsg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (lpMsg->hwnd == nullptr) return 0;
    auto window = FindWindowRecord(lpMsg->hwnd);
    // The window may have been destroyed between retrieval and dispatch.
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (window->threadId != GetCurrentThreadId()) {
        SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
        return 0;
    }
    return CallProcedure(window, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

DWORD WINAPI MsgWaitForMultipleObjectsEx(DWORD nCount, const HANDLE* pHandles, DWORD dwMilliseconds,
                                         DWORD dwWakeMask, DWORD dwFlags) {
    // One slot of the 64 that WaitForMultipleObjects accepts is kept for the wake event, so a
    // caller may pass at most 63 handles.
    if (nCount > MAXIMUM_WAIT_OBJECTS - 1 || (nCount > 0 && !pHandles) ||
        (dwFlags & ~(MWMO_WAITALL | MWMO_ALERTABLE | MWMO_INPUTAVAILABLE))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    if (dwFlags & MWMO_WAITALL) {
        // Waiting for all handles together with input is not offered by this subset.
        SetLastError(ERROR_NOT_SUPPORTED);
        return WAIT_FAILED;
    }
    auto queue = CurrentQueue();
    if (!queue) return WAIT_FAILED;
    std::vector<HANDLE> handles(pHandles, pHandles + nCount);
    // The wake event goes last so that the caller's handles keep their indexes: with two handles,
    // results 0 and 1 are theirs and 2 means input.
    handles.push_back(queue->hWake);
    ULONGLONG start = GetTickCount64();
    for (;;) {
        // Input already in the queue counts, whether or not it was looked at before.
        if (HasInput(queue, dwWakeMask)) return WAIT_OBJECT_0 + nCount;
        DWORD wait = INFINITE;
        if (dwMilliseconds != INFINITE) {
            // The time left is worked out afresh because a wake for input outside the mask does
            // not end the wait: of 500 ms with 200 gone, 300 remain.
            ULONGLONG elapsed = GetTickCount64() - start;
            if (elapsed >= dwMilliseconds) return WAIT_TIMEOUT;
            wait = (DWORD)(dwMilliseconds - elapsed);
        }
        DWORD result = WaitForMultipleObjects(nCount + 1, handles.data(), FALSE, wait);
        if (result == WAIT_OBJECT_0 + nCount) continue;  // the queue woke: look again
        // Input can arrive just as the time runs out, and it is preferred to a time-out.
        if (result == WAIT_TIMEOUT && HasInput(queue, dwWakeMask)) return WAIT_OBJECT_0 + nCount;
        return result;
    }
}

DWORD WINAPI MsgWaitForMultipleObjects(DWORD nCount, const HANDLE* pHandles, BOOL fWaitAll, DWORD dwMilliseconds,
                                       DWORD dwWakeMask) {
    return MsgWaitForMultipleObjectsEx(nCount, pHandles, dwMilliseconds, dwWakeMask, fWaitAll ? MWMO_WAITALL : 0);
}

DWORD WINAPI GetQueueStatus(UINT flags) {
    auto queue = CurrentQueue();
    if (!queue) return 0;
    DWORD status = 0;
    {
        DesktopLock guard(queue->lock);
        if (!queue->sent.empty()) status |= QS_SENDMESSAGE;
        if (!queue->posted.empty() || queue->quit) status |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
    }
    // Both halves carry the same bits, the state at this moment. With one posted message the
    // status is 0x108; asked for QS_POSTMESSAGE (0x8) alone, the function returns 0x00080008.
    status &= flags;
    return (status << 16) | status;
}

UINT WINAPI RegisterWindowMessageA(LPCSTR lpString) {
    if (!lpString || !*lpString) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Desktop& desktop = GetDesktop();
    DesktopLock guard(desktop.lock);
    std::string key = LowerAscii(lpString);
    auto it = desktop.registeredMessages.find(key);
    if (it != desktop.registeredMessages.end()) return it->second;
    // Numbers run from 0xC000 to 0xFFFE, enough for 16383 names. Names already registered are
    // still answered after that, since the lookup comes first.
    if (desktop.nextRegisteredMessage == 0xFFFF) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    UINT id = desktop.nextRegisteredMessage++;
    desktop.registeredMessages[key] = id;
    return id;
}

}  // extern "C"
