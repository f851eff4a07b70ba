// Fixture of the viewer-client suites: trace and client state back to their
// defaults, a fresh shared area, raw access to its bytes, and a recording stand-in
// for process creation.
#pragma once

#include <os/syscalls.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "EsClient.h"
#include "support/temp_prefix.h"
#include "trace/trace_test_util.h"

namespace teskpx::test {

// Ring byte at an unwrapped offset, read without the client's helpers.
inline BYTE RingByte(const tEsSharedArea* area, uint64_t offset) { return area->abRing[offset % ES_RING_SIZE]; }

inline uint64_t RingField(const tEsSharedArea* area, uint64_t offset, int width) {
    uint64_t value = 0;
    for (int i = 0; i < width; ++i) value |= static_cast<uint64_t>(RingByte(area, offset + i)) << (8 * i);
    return value;
}

// Records what process creation was asked to start and starts /bin/true instead
// (or fails with `failWith`).
struct SpawnRecorder {
    struct Call {
        std::string path;
        std::vector<std::string> argv;
    };
    static std::vector<Call>& Calls() {
        static std::vector<Call> calls;
        return calls;
    }
    static int& FailWith() {
        static int error = 0;
        return error;
    }
    static int Spawn(pid_t* pid, const char* path, char* const argv[], char* const envp[], const char* folder,
                     const int* stdFds) {
        Call call{path, {}};
        for (char* const* at = argv; at && *at; ++at) call.argv.emplace_back(*at);
        Calls().push_back(call);
        if (FailWith() != 0) return FailWith();
        char truePath[] = "/bin/true";
        char* trueArgv[] = {truePath, nullptr};
        return os::RealSysCalls().spawn(pid, truePath, trueArgv, envp, folder, stdFds);
    }
};

// Everything that reaches the debugger's output, the client's own lines included.
class DebuggerLines {
public:
    DebuggerLines() {
        os::SetDebugSink([this](const char* text) {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_lines.emplace_back(text);
        });
    }
    ~DebuggerLines() { os::SetDebugSink(nullptr); }
    DebuggerLines(const DebuggerLines&) = delete;
    DebuggerLines& operator=(const DebuggerLines&) = delete;

    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_lines;
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_lines.clear();
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

class EsClientTest : public TraceTest {
protected:
    void SetUp() override {
        TraceTest::SetUp();
        m_client.emplace();  // after the trace fixture's capture, which leaves out client lines
        EsResetClientState();
        m_savedSysCalls = os::SysCalls();
        os::SysCalls().spawn = &SpawnRecorder::Spawn;
        SpawnRecorder::Calls().clear();
        SpawnRecorder::FailWith() = 0;
        os::SetTimeScale(1, 1000);
    }
    void TearDown() override {
        os::SetTimeScale(1, 1);
        os::SysCalls() = m_savedSysCalls;
        EsResetClientState();
        m_client.reset();
        TraceTest::TearDown();
    }

    // A fresh area mapped by the client (no event, no trace lines).
    tEsSharedArea* OpenArea() {
        EXPECT_TRUE(EsOpenSharedMemory(ES_SHARED_AREA_NAME));
        return EsGetSharedArea();
    }

    std::vector<std::string> DebugLines() { return m_client->Lines(); }
    void ClearDebugLines() { m_client->Clear(); }

    os::SysCallTable m_savedSysCalls{};
    std::optional<DebuggerLines> m_client;
};

}  // namespace teskpx::test
