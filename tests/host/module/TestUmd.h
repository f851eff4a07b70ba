// A small user-mode device module standing in for TESKPX in the host's tests: it
// exports the eight functions, records every call and answers as the test tells it.
#pragma once

#include <TeskpxShared.h>

#include <mutex>
#include <string>
#include <vector>

struct TestUmdCall {
    std::string what;         // "register", "unregister", "control", "devicecontrol", ...
    ULONGLONG duid = 0;
    ULONGLONG hEvent = 0;
    ULONG eventType = 0;
    ULONG eventUmdFlag = 0;
    ULONG softwareEvents = 0; // software events the module found on the hardware event
    ULONG code = 0;
    DWORD threadId = 0;
};

struct TestUmdState {
    // Set by the module.
    tDevMgrApi* api = nullptr;
    DWORD initThreadId = 0;
    HWND window = nullptr;
    int mainInit = 0;
    int mainExit = 0;
    bool windowDestroyed = false;
    bool windowExistedAtExit = false;
    // Set by the test.
    BOOL initResult = TRUE;
    ULONG refuseEventType = 0;   // RegisterEvent refuses a set holding this type
    ULONG forwardCode = 0;       // DeviceControl passes this request on
    std::mutex mutex;
    std::vector<TestUmdCall> calls;

    std::vector<TestUmdCall> Calls(const std::string& what) {
        std::lock_guard lock(mutex);
        std::vector<TestUmdCall> result;
        for (const TestUmdCall& c : calls)
            if (c.what == what) result.push_back(c);
        return result;
    }
    void Reset() {
        std::lock_guard lock(mutex);
        calls.clear();
    }
};

using PFN_TEST_UMD_STATE = TestUmdState* (*)();
#define TEST_UMD_STATE_EXPORT "TestUmdGetState"
