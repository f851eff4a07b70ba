// Fixture of the trace suites: trace state back to its defaults, clean trace keys in
// the registry, and the debugger's output captured line by line.
#pragma once

#include <gtest/gtest.h>
#include <os/machine.h>
#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

#include "Trace.h"
#include "TraceInternal.h"

namespace teskpx::test {

inline void DeleteKey(HKEY root, const char* path) { RegDeleteTreeA(root, path); }

inline void SetDwordValue(HKEY root, const char* path, const char* name, DWORD value, DWORD type = REG_DWORD) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(&value), sizeof(value)),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

inline void SetStringValue(HKEY root, const char* path, const char* name, const std::string& value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>(value.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// Collects what reaches the debugger's output.
class DebugCapture {
public:
    DebugCapture() {
        os::SetDebugSink([this](const char* text) {
            if (FromViewerClient(text)) return;
            std::lock_guard<std::mutex> guard(m_mutex);
            m_lines.emplace_back(text);
        });
    }
    ~DebugCapture() { os::SetDebugSink(nullptr); }
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;

    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_lines;
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_lines.clear();
    }

private:
    // The debug-viewer client traces its own set-up from inside the viewer steps; those
    // lines are not what the trace-core tests look at.
    static bool FromViewerClient(const char* text) {
        for (const char* own : {"EsEvent is ", "Setting EsPresent to ", "failed to open shared memory",
                                "could not create ErrScope event", "no empty slot for PID", "Launching VantEscp.exe",
                                "viewer shared memory is corrupt"}) {
            if (strstr(text, own)) return true;
        }
        return false;
    }

    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

class TraceTest : public ::testing::Test {
protected:
    void SetUp() override {
        TraceResetState();
        DeleteKey(HKEY_LOCAL_MACHINE, TRACE_SETTINGS_KEY);
        DeleteKey(HKEY_CURRENT_USER, TRACE_ROUTING_KEY);
    }
    void TearDown() override {
        TraceResetState();
        DeleteKey(HKEY_LOCAL_MACHINE, TRACE_SETTINGS_KEY);
        DeleteKey(HKEY_CURRENT_USER, TRACE_ROUTING_KEY);
    }

    // TraceInit as the module does it, then routing as given (the lazy registry
    // read at the first line finds no value and keeps it).
    void InitWithRouting(DWORD routing) {
        TraceInit("TESKPX", TRACE_LEVEL_INFO);
        TraceSetRouting(routing, 0xFFFFFFFFu);
    }

    static std::string Tid() { return std::to_string(GetCurrentThreadId()); }
    // The head of a line of this thread: "TESKPX <tid> ".
    static std::string Head() {
        char buffer[64];
        snprintf(buffer, sizeof(buffer), "TESKPX <%04u> ", static_cast<unsigned>(GetCurrentThreadId()));
        return buffer;
    }

    DebugCapture m_debug;
};

}  // namespace teskpx::test
