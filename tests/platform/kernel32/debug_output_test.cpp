// The debugger output: captured by a sink, dropped without one.
#include <gtest/gtest.h>
#include <os/machine.h>
#include <windows.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Captures the machine's debugger output while it lives.
class DebugCapture {
public:
    DebugCapture() {
        os::SetDebugSink([this](const char* text) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_lines.emplace_back(text);
        });
    }
    ~DebugCapture() { os::SetDebugSink(nullptr); }

    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_lines;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

TEST(DebugOutput, SinkReceivesEachStringAsGiven) {
    DebugCapture capture;
    OutputDebugStringA("first line\n");
    OutputDebugStringA("");
    OutputDebugStringA(NULL);  // ignored
    OutputDebugStringA("second");
    EXPECT_EQ(capture.Lines(), (std::vector<std::string>{"first line\n", "", "second"}));
}

TEST(DebugOutput, NothingReachesARemovedSink) {
    std::vector<std::string> seen;
    os::SetDebugSink([&seen](const char* text) { seen.emplace_back(text); });
    OutputDebugStringA("kept");
    os::SetDebugSink(nullptr);
    OutputDebugStringA("dropped");
    EXPECT_EQ(seen, (std::vector<std::string>{"kept"}));
}

TEST(DebugOutput, ManyThreadsLoseNothing) {
    DebugCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 250; ++i) OutputDebugStringA("line");
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(capture.Lines().size(), 1000u);
}

}  // namespace
