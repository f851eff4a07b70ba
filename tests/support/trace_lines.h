// The trace lines that reach the simulated machine's debugger-output sink, kept for a
// test to look at. Where the lines come from (the module's own trace layer, or the
// module's copy loaded by the device manager) is the user's to arrange.
#pragma once

#include <os/machine.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace teskpx::test {

class TraceLines {
public:
    // Takes over the sink; every line from here on is kept.
    void StartCapture() {
        os::SetDebugSink([this](const char* text) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(text);
        });
    }
    void StopCapture() { os::SetDebugSink(nullptr); }

    std::vector<std::string> Lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    void ClearLines() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }
    // Lines that hold `text` (and `also`, when given).
    size_t CountLines(const std::string& text, const std::string& also = {}) {
        std::lock_guard lock(mutex_);
        return size_t(std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) {
            return l.find(text) != std::string::npos && (also.empty() || l.find(also) != std::string::npos);
        }));
    }
    bool Traced(const std::string& text) { return CountLines(text) != 0; }
    // Waits (bounded) until `count` lines hold `text`.
    bool WaitTraced(const std::string& text, size_t count = 1, DWORD timeoutMs = 5000) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (CountLines(text) < count) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace teskpx::test
