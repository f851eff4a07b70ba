// Helpers of the desktop conformance tests: a window that records what it is sent,
// a thread started through CreateThread, and a thread that owns a window and pumps
// its messages.
#pragma once

#include <windows.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace desktop_test {

struct SeenMessage {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD threadId;
};

// What a test window saw. `hook`, when set, answers a message instead of
// DefWindowProcA (return true from it with *result set).
struct Recorder {
    std::mutex lock;
    std::vector<SeenMessage> seen;
    bool quitOnDestroy = false;
    size_t created = 0;
    std::function<bool(HWND, UINT, WPARAM, LPARAM, LRESULT*)> hook;

    void SetHook(std::function<bool(HWND, UINT, WPARAM, LPARAM, LRESULT*)> newHook) {
        std::lock_guard<std::mutex> guard(lock);
        hook = std::move(newHook);
    }
    std::vector<SeenMessage> Seen() {
        std::lock_guard<std::mutex> guard(lock);
        return seen;
    }
    // The messages seen after the window's creation returned, in order, leaving out
    // WM_NCDESTROY; given `only`, every message of that kind.
    std::vector<UINT> Messages(UINT only = 0) {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<UINT> result;
        for (size_t i = 0; i < seen.size(); ++i) {
            UINT m = seen[i].message;
            if (only ? m != only : (i < created || m == WM_NCDESTROY)) continue;
            result.push_back(m);
        }
        return result;
    }
    // Marks the end of the creation's messages.
    void MarkCreated() {
        std::lock_guard<std::mutex> guard(lock);
        created = seen.size();
    }
    std::vector<SeenMessage> Of(UINT message) {
        std::vector<SeenMessage> result;
        for (auto& m : Seen())
            if (m.message == message) result.push_back(m);
        return result;
    }
};

inline constexpr const char* kClassName = "DeskTestWindow";

inline LRESULT CALLBACK RecordingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE)
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, (LONG_PTR)((CREATESTRUCTA*)lParam)->lpCreateParams);
    auto* recorder = (Recorder*)GetWindowLongPtrA(hwnd, GWLP_USERDATA);
    if (recorder) {
        std::function<bool(HWND, UINT, WPARAM, LPARAM, LRESULT*)> hook;
        {
            std::lock_guard<std::mutex> guard(recorder->lock);
            recorder->seen.push_back({message, wParam, lParam, GetCurrentThreadId()});
            hook = recorder->hook;
        }
        LRESULT result = 0;
        if (hook && hook(hwnd, message, wParam, lParam, &result)) return result;
        if (message == WM_DESTROY && recorder->quitOnDestroy) PostQuitMessage(7);
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

inline void EnsureTestClass() {
    WNDCLASSA wc{};
    wc.lpfnWndProc = RecordingProc;
    wc.lpszClassName = kClassName;
    RegisterClassA(&wc);  // ERROR_CLASS_ALREADY_EXISTS after the first time
}

// A hidden pop-up, or given a parent, a hidden child of it (WS_POPUP with a parent
// makes an owned top-level window instead).
inline HWND CreateTestWindow(Recorder* recorder, HWND parent = nullptr, DWORD style = 0) {
    EnsureTestClass();
    if (!style) style = parent ? WS_CHILD : WS_POPUP;
    HWND hwnd = CreateWindowExA(WS_EX_TOOLWINDOW, kClassName, "test", style, 0, 0, 0, 0, parent, nullptr, nullptr,
                                recorder);
    if (recorder) recorder->MarkCreated();
    return hwnd;
}

// A window of the calling thread, destroyed at the end of the scope.
struct ScopedWindow {
    Recorder recorder;
    HWND hwnd;
    explicit ScopedWindow(HWND parent = nullptr, DWORD style = 0) : hwnd(CreateTestWindow(&recorder, parent, style)) {}
    ~ScopedWindow() {
        if (IsWindow(hwnd)) DestroyWindow(hwnd);
    }
};

// A thread made by CreateThread, joined (bounded) at the end of the scope.
class Win32Thread {
public:
    explicit Win32Thread(std::function<void()> body) : m_body(std::move(body)) {
        m_handle = CreateThread(nullptr, 0, &Win32Thread::Start, this, 0, &m_id);
    }
    ~Win32Thread() {
        Join();
        if (m_handle) CloseHandle(m_handle);
    }
    Win32Thread(const Win32Thread&) = delete;
    Win32Thread& operator=(const Win32Thread&) = delete;

    bool Join(DWORD ms = 10000) { return m_handle && WaitForSingleObject(m_handle, ms) == WAIT_OBJECT_0; }
    HANDLE Handle() const { return m_handle; }
    DWORD Id() const { return m_id; }

private:
    static DWORD WINAPI Start(LPVOID self) {
        ((Win32Thread*)self)->m_body();
        return 0;
    }
    std::function<void()> m_body;
    HANDLE m_handle = nullptr;
    DWORD m_id = 0;
};

// A thread that creates a test window and runs a message loop until WM_QUIT (the
// window posts it when destroyed). The destructor closes the window and joins.
class PumpThread {
public:
    PumpThread() : m_ready(CreateEventA(nullptr, TRUE, FALSE, nullptr)), m_thread([this] { Run(); }) {
        WaitForSingleObject(m_ready, 10000);
    }
    ~PumpThread() {
        if (IsWindow(hwnd)) PostMessageA(hwnd, WM_CLOSE, 0, 0);
        m_thread.Join();
        CloseHandle(m_ready);
    }
    DWORD ThreadId() const { return m_thread.Id(); }
    HANDLE ThreadHandle() const { return m_thread.Handle(); }
    bool Join(DWORD ms = 10000) { return m_thread.Join(ms); }

    Recorder recorder;
    HWND hwnd = nullptr;
    int loopResult = -100;

private:
    void Run() {
        recorder.quitOnDestroy = true;
        hwnd = CreateTestWindow(&recorder);
        SetEvent(m_ready);
        MSG msg;
        int result;
        while ((result = GetMessageA(&msg, nullptr, 0, 0)) > 0) DispatchMessageA(&msg);
        loopResult = result == 0 ? (int)msg.wParam : -1;
    }
    HANDLE m_ready;
    Win32Thread m_thread;
};

}  // namespace desktop_test
