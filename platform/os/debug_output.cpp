// The machine's debugger-output sink: nothing by default, a capture function set by a
// test, or standard error when TESKPX_DEBUG_OUTPUT=stderr.
#include "os/debug_output.h"

#include <os/machine.h>
#include <os/termination.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace os {
namespace {

struct SinkState {
    std::mutex lock;
    std::shared_ptr<const DebugSink> sink;
};

SinkState& State() {
    static SinkState* state = new SinkState;  // never destroyed: output may come late
    return *state;
}

bool ToStandardError() {
    const char* target = std::getenv("TESKPX_DEBUG_OUTPUT");
    return target && std::strcmp(target, "stderr") == 0;
}

}  // namespace

void SetDebugSink(DebugSink sink) {
    auto& state = State();
    std::shared_ptr<const DebugSink> next;
    if (sink) next = std::make_shared<const DebugSink>(std::move(sink));
    os::KernelLock<std::mutex> guard(state.lock);
    state.sink = std::move(next);
}

bool HasDebugListener() {
    auto& state = State();
    {
        os::KernelLock<std::mutex> guard(state.lock);
        if (state.sink) return true;
    }
    return ToStandardError();
}

void DeliverDebugOutput(const char* text) {
    auto& state = State();
    std::shared_ptr<const DebugSink> sink;
    {
        os::KernelLock<std::mutex> guard(state.lock);
        sink = state.sink;
    }
    // The sink runs outside the lock so that it may itself write debugger output.
    if (sink) {
        (*sink)(text);
        return;
    }
    if (ToStandardError()) {
        std::fputs(text, stderr);
        std::fflush(stderr);
    }
}

}  // namespace os
