// Sent messages: a window of the calling thread gets the call directly; a window of
// another thread gets it when its thread next looks at its queue, while the sender
// waits and meanwhile handles what other threads send to it.
#include <windows.h>

#include "user32/desktop_state.h"

namespace u32 {

bool SendAndWait(const std::shared_ptr<Window>& window, UINT message, WPARAM wParam, LPARAM lParam,
                 std::vector<unsigned char> payload, DWORD timeoutMs, UINT flags, LRESULT* result) {
    *result = 0;
    auto self = CurrentQueue();
    if (!self) return false;
    auto target = window->queue.lock();
    if (!target || !window->alive.load()) return true;  // the window's thread is gone: 0

    if (target == self) {
        std::vector<unsigned char> copy = std::move(payload);
        if (!copy.empty()) lParam = (LPARAM)copy.data();
        *result = CallProcedure(window, message, wParam, lParam);
        return true;
    }

    auto sent = std::make_shared<SentMessage>();
    sent->hwnd = window->hwnd;
    sent->message = message;
    sent->wParam = wParam;
    sent->payload = std::move(payload);
    sent->lParam = sent->payload.empty() ? lParam : (LPARAM)sent->payload.data();
    sent->sender = self;
    {
        DesktopLock guard(target->lock);
        if (target->dead) return true;
        target->sent.push_back(sent);
        SetEvent(target->hWake);
    }

    ULONGLONG start = GetTickCount64();
    for (;;) {
        if (sent->state.load(std::memory_order_acquire) == kSentDone) {
            *result = sent->result;
            return true;
        }
        // Handling what others send meanwhile keeps two threads that send to each
        // other from waiting for ever.
        if (!(flags & SMTO_BLOCK)) HandleSentMessages(self);
        if (sent->state.load(std::memory_order_acquire) == kSentDone) continue;

        DWORD wait = INFINITE;
        if (timeoutMs != INFINITE) {
            ULONGLONG elapsed = GetTickCount64() - start;
            wait = elapsed >= timeoutMs ? 0 : (DWORD)(timeoutMs - elapsed);
        }
        DWORD status;
        if (wait != 0) {
            HANDLE handles[2] = {self->hReply, self->hWake};
            status = WaitForMultipleObjects((flags & SMTO_BLOCK) ? 1 : 2, handles, FALSE, wait);
        } else {
            status = WAIT_TIMEOUT;
        }
        if (status == WAIT_FAILED) {
            int expected = kSentPending;
            sent->state.compare_exchange_strong(expected, kSentAbandoned);
            return false;
        }
        if (status == WAIT_TIMEOUT) {
            if (sent->state.load(std::memory_order_acquire) == kSentDone) continue;
            // Give up: a message the owner has not started is dropped; one it is
            // handling keeps its own copy of the data until it is done.
            int expected = kSentPending;
            sent->state.compare_exchange_strong(expected, kSentAbandoned);
            SetLastError(ERROR_TIMEOUT);
            return false;
        }
    }
}

}  // namespace u32

using namespace u32;

extern "C" {

LRESULT WINAPI SendMessageTimeoutA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, UINT fuFlags, UINT uTimeout,
                                   PDWORD_PTR lpdwResult) {
    if (lpdwResult) *lpdwResult = 0;
    if (hWnd == HWND_BROADCAST) {
        for (auto& window : TopLevelWindows()) {
            LRESULT ignored;
            SendAndWait(window, Msg, wParam, lParam, {}, uTimeout, fuFlags, &ignored);
        }
        return TRUE;
    }
    auto window = FindWindowRecord(hWnd);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    LRESULT result = 0;
    if (!SendAndWait(window, Msg, wParam, lParam, {}, uTimeout, fuFlags, &result)) return 0;
    if (lpdwResult) *lpdwResult = (DWORD_PTR)result;
    return TRUE;
}

LRESULT WINAPI SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    if (hWnd == HWND_BROADCAST) {
        for (auto& window : TopLevelWindows()) {
            LRESULT ignored;
            SendAndWait(window, Msg, wParam, lParam, {}, INFINITE, SMTO_NORMAL, &ignored);
        }
        return 0;
    }
    auto window = FindWindowRecord(hWnd);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    LRESULT result = 0;
    SendAndWait(window, Msg, wParam, lParam, {}, INFINITE, SMTO_NORMAL, &result);
    return result;
}

BOOL WINAPI InSendMessage(void) {
    auto queue = CurrentQueue();
    return queue && queue->handlingSent > 0 ? TRUE : FALSE;
}

}  // extern "C"
