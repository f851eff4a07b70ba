// Captures the trace lines of the code under test through the debugger-output sink,
// with every level switched on.
#pragma once

#include <os/machine.h>
#include <windows.h>

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Trace.h"

namespace teskpx::test {

// Traces one line on the calling thread, so that the trace layer's lazy first-line
// set-up (routing read, viewer client) is done before a test starts its threads.
inline void SettleTraceSetUp() {
    TraceSetFunction("SettleTraceSetUp");
    TraceInfo("trace set up");
}

class TraceCapture {
public:
    TraceCapture() {
        savedLevel_ = g_dwDebugLevel;
        savedRouting_ = TraceSetRouting(
            TRACE_ROUTE_DEBUGGER_ERROR | TRACE_ROUTE_DEBUGGER_WARNING | TRACE_ROUTE_DEBUGGER_OTHER,
            0xFFFFFFFFu);
        __atomic_store_n(&g_dwDebugLevel, 0xFFFFFFFFu, __ATOMIC_RELAXED);
        os::SetDebugSink([this](const char* text) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.emplace_back(text);
        });
        // The first line settles the lazily read routing on this thread, before any
        // thread of the test starts tracing.
        SettleTraceSetUp();
        __atomic_store_n(&g_bDebugWarnings, TRUE, __ATOMIC_RELAXED);
        __atomic_store_n(&g_bDebugInfo, TRUE, __ATOMIC_RELAXED);
        Clear();
    }
    ~TraceCapture() {
        os::SetDebugSink(nullptr);
        TraceSetRouting(savedRouting_, 0xFFFFFFFFu);
        __atomic_store_n(&g_dwDebugLevel, savedLevel_, __ATOMIC_RELAXED);
    }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }
    std::vector<std::string> Lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    size_t Count(std::string_view text) const {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t n = 0;
        for (const auto& line : lines_) {
            if (line.find(text) != std::string::npos) {
                ++n;
            }
        }
        return n;
    }
    bool Has(std::string_view text) const { return Count(text) > 0; }
    // All lines, for failure messages.
    std::string Dump() const {
        std::string all;
        for (const auto& line : Lines()) {
            all += line;
        }
        return all;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    DWORD savedLevel_ = 0;
    DWORD savedRouting_ = 0;
};

// Fast simulated time for the duration of a test: 10 s waits last 10 ms.
class FastTime {
public:
    FastTime() { os::SetTimeScale(1, 1000); }
    ~FastTime() { os::SetTimeScale(1, 1); }
    FastTime(const FastTime&) = delete;
    FastTime& operator=(const FastTime&) = delete;
};

}  // namespace teskpx::test
