// A module state block, the host blocks the channel reads, the simulated driver on the
// machine and a capture of the trace lines.
#pragma once

#include <driver/Installation.h>

#include <MouseEnum.h>
#include <MouseIo.h>
#include <Trace.h>
#include <os/machine.h>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "support/trace_lines.h"

namespace teskpx::test {

class ChannelTest : public testing::Test, protected TraceLines {
protected:
    void SetUp() override {
        std::memset(&main_, 0, sizeof(main_));
        main_.lSize = sizeof(main_);
        main_.hDriver = INVALID_HANDLE_VALUE;
        main_.hMainWnd = reinterpret_cast<HWND>(uintptr_t(0x100000A4));
        std::memset(&global_, 0, sizeof(global_));
        global_.ulProcessType = 1;
        std::memset(&host_, 0, sizeof(host_));
        g_hHeap = GetProcessHeap();
        g_pPXMain = &main_;
        g_pGbl = &global_;
        g_pMain = &host_;
        StartCapture();
        TraceSetRouting(TRACE_ROUTE_DEBUGGER_ERROR | TRACE_ROUTE_DEBUGGER_WARNING | TRACE_ROUTE_DEBUGGER_OTHER,
                        TRACE_ROUTE_DEBUGGER_ERROR | TRACE_ROUTE_DEBUGGER_WARNING | TRACE_ROUTE_DEBUGGER_OTHER);
        g_bDebugWarnings = TRUE;
    }

    void TearDown() override {
        MouseIoCloseDriver();
        installed.reset();
        StopCapture();
        os::SetTimeScale(1, 1);
    }

    driver::MouseDriver& Install() {
        if (!installed) installed.emplace();
        return installed->Driver();
    }
    driver::MouseDriver& Driver() { return installed->Driver(); }

    std::optional<driver::Installation> installed;
    // Static, so that a terminated notification thread never reads freed memory.
    static inline tPointixMain main_;
    static inline tGlobal global_;
    static inline tDevMgrMain host_;
};

}  // namespace teskpx::test
