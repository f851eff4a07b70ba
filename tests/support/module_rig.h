// The module's own objects on one simulated machine: the suite links the module's
// objects and plays its start-up itself (the globals, and on request the work-item
// thread, the slot mutex and the driver channel) in front of the simulated device
// manager with no module loaded, so that it reaches the internal functions directly.
// Every trace line of the module goes to the debugger sink; none to a log file or the
// viewer, which is never started.
#pragma once

#include <MouseIo.h>
#include <Pointix.h>
#include <PointixEvents.h>
#include <Trace.h>
#include <WndWorkItem.h>

#include <cstring>
#include <utility>

#include "support/machine_rig.h"

namespace teskpx::test {

class ModuleRig : public MachineRig {
protected:
    void SetUp() override {
        MachineRig::SetUp();
        TraceSetRouting(
            TRACE_ROUTE_DEBUGGER_ERROR | TRACE_ROUTE_DEBUGGER_WARNING | TRACE_ROUTE_DEBUGGER_OTHER,
            0xFFFFFFFFu);
        g_dwDebugLevel = 0xFFFFFFFF;
    }

    void TearDown() override {
        if (workItemsStarted_) WndCleanupWorkItemList(&main_.WorkItemList);
        workItemsStarted_ = false;
        MouseIoCloseDriver();
        MachineRig::TearDown();
        if (main_.hEventSlotMutex != nullptr) CloseHandle(main_.hEventSlotMutex);
        main_.hEventSlotMutex = nullptr;
        // g_pPXMain keeps pointing at main_, which outlives every test.
        g_pDevMgrApi = nullptr;
        g_pMainShare = nullptr;
        g_pGbl = nullptr;
        g_pMain = nullptr;
    }

    // Starts the device manager with no module loaded and gives the module the
    // globals its start-up would: the state block and the host's table.
    void StartModule(host::HostOptions options = {}) {
        options.modules = {};
        StartHost(std::move(options));
        if (HasFatalFailure()) return;
        std::memset(&main_, 0, sizeof(main_));
        main_.lSize = sizeof(main_);
        main_.hDriver = INVALID_HANDLE_VALUE;
        main_.hMainWnd = reinterpret_cast<HWND>(uintptr_t(0x100000A4));
        for (auto& slot : main_.hEventSlot) slot = POINTIX_SLOT_FREE;
        g_hHeap = GetProcessHeap();
        g_pPXMain = &main_;
        g_pDevMgrApi = api;
        g_pMainShare = api->pMainShare;
        g_pGbl = api->pGbl;
        g_pMain = api->pMain;
    }
    // The work-item thread, as the start-up runs it.
    void StartWorkItems() {
        ASSERT_TRUE(WndInitWorkItemList(&main_, &main_.WorkItemList));
        workItemsStarted_ = true;
    }
    // The mutex of the message slots.
    void CreateSlotMutex() {
        main_.hEventSlotMutex = CreateMutexA(nullptr, FALSE, nullptr);
        ASSERT_NE(main_.hEventSlotMutex, nullptr);
    }
    // Opens the channel: the notification thread runs from here on.
    void OpenChannel() { ASSERT_TRUE(MouseIoOpenDriver()); }

    // Static, so that a thread stopped late never reads freed memory.
    static inline tPointixMain main_;

private:
    bool workItemsStarted_ = false;
};

}  // namespace teskpx::test
