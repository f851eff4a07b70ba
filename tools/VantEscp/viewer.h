// The viewer's run: claims the viewer-running word, prints every complete entry in
// ring order from the tail, waits on the event between bursts, and ends on a
// shutdown request, on a stop request, (once) when the ring has been read empty,
// when its starter ends, or (started for a client's launch claim) when its clients
// are gone.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "line_printer.h"

namespace vantescp {

struct ViewerOptions {
    std::string areaName = ES_SHARED_AREA_NAME;
    PrintOptions print;
    bool once = false;            // print what is there and exit
    DWORD waitMs = 100;           // longest wait on the event before looking around
    // An entry at the tail that is still being written, or not yet a valid entry
    // (space a writer has just reserved holds last lap's bytes), is skipped after this.
    DWORD graceMs = 2000;
};

// Exit codes of the viewer.
constexpr int kExitOk = 0;
constexpr int kExitAreaUnusable = 1;
constexpr int kExitOtherViewer = 3;

// Runs the viewer; `stop` ends it from outside (Ctrl-C). Notes and entries go to
// `out`, failures to start to `err`.
int RunViewer(const ViewerOptions& options, std::FILE* out, std::FILE* err, const std::atomic<bool>& stop);

}  // namespace vantescp
