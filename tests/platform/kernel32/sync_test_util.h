// Helpers of the kernel32 synchronisation tests, built from Win32 calls only.
#pragma once

#include <windows.h>

#include <functional>

namespace k32test {

// Owns a handle for the length of a test.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : m_handle(handle) {}
    ~Handle() { Reset(); }
    Handle(Handle&& other) noexcept : m_handle(other.Release()) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            Reset();
            m_handle = other.Release();
        }
        return *this;
    }
    HANDLE Get() const { return m_handle; }
    HANDLE Release() {
        HANDLE handle = m_handle;
        m_handle = nullptr;
        return handle;
    }
    void Reset() {
        if (m_handle) CloseHandle(m_handle);
        m_handle = nullptr;
    }
    explicit operator bool() const { return m_handle != nullptr; }

private:
    HANDLE m_handle = nullptr;
};

// Runs `body` on a new CreateThread thread; the thread's exit code is what body returns.
inline HANDLE StartThread(std::function<DWORD()> body, DWORD flags = 0, DWORD* id = nullptr) {
    auto* heapBody = new std::function<DWORD()>(std::move(body));
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID parameter) -> DWORD {
            auto* own = static_cast<std::function<DWORD()>*>(parameter);
            std::function<DWORD()> run = std::move(*own);
            delete own;
            return run();
        },
        heapBody, flags, id);
    if (!thread) delete heapBody;
    return thread;
}

// A mutex left abandoned: a thread takes it and ends without releasing it.
inline HANDLE MakeAbandonedMutex() {
    HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
    HANDLE thread = StartThread([mutex] { return WaitForSingleObject(mutex, INFINITE); });
    WaitForSingleObject(thread, 5000);
    CloseHandle(thread);
    return mutex;
}

// Polls `condition` every millisecond for at most `realMs` milliseconds.
inline bool Eventually(const std::function<bool()>& condition, int realMs = 5000) {
    for (int i = 0; i < realMs; ++i) {
        if (condition()) return true;
        SwitchToThread();
        struct timespec pause = {0, 1000000};
        nanosleep(&pause, nullptr);
    }
    return condition();
}

}  // namespace k32test
