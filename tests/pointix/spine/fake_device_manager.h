// A minimal device manager for the export tests: its blocks, its table and the
// module loaded by name as the real one loads it.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <TeskpxShared.h>

#include <atomic>

namespace teskpx::test {

// Stands in for the device manager: it owns the data blocks, links them into the table handed to
// the module and records driver-gone notifications. The callback and its record are static because
// the table holds a plain function pointer, so all instances share them.
struct DriverGoneCall {
    ULONG args[5];
};

class FakeDeviceManager {
public:
    explicit FakeDeviceManager(ULONG processType) {
        m_gbl.ulProcessType = processType;
        m_gbl.hDeviceListMutex = CreateMutexA(nullptr, FALSE, nullptr);
        m_share.Header.lSize = sizeof(m_share);
        m_share.dwDebugLevel = 0xFFFDECFF;
        m_main.hInstance = reinterpret_cast<HINSTANCE>(GetModuleHandleA(nullptr));
        m_main.hHWEventListMutex = CreateMutexA(nullptr, FALSE, nullptr);
        m_api.pMainShare = &m_share;
        m_api.pGbl = &m_gbl;
        m_api.pMain = &m_main;
        m_api.DevMgrNotifyDriverGone = &FakeDeviceManager::NotifyDriverGone;
        s_driverGoneCalls = 0;
    }
    ~FakeDeviceManager() {
        CloseHandle(m_gbl.hDeviceListMutex);
        CloseHandle(m_main.hHWEventListMutex);
    }
    // A copy would carry a table pointing into the original's blocks and would close the same
    // mutex handles twice.
    FakeDeviceManager(const FakeDeviceManager&) = delete;
    FakeDeviceManager& operator=(const FakeDeviceManager&) = delete;

    tDevMgrApi* Api() { return &m_api; }
    void SetProcessType(ULONG processType) {
        m_gbl.ulProcessType = processType;
        s_driverGoneCalls = 0;
    }

    static ULONG NotifyDriverGone(ULONG a0, ULONG a1, ULONG a2, ULONG a3, ULONG a4) {
        // The arguments are stored before the count rises, so a reader who sees the new count
        // finds them in place.
        s_lastDriverGone = {{a0, a1, a2, a3, a4}};
        ++s_driverGoneCalls;
        return 0;
    }

    static inline std::atomic<int> s_driverGoneCalls{0};
    static inline DriverGoneCall s_lastDriverGone{};

private:
    tGlobal m_gbl{};
    tMainShare m_share{};
    tDevMgrMain m_main{};
    tDevMgrApi m_api{};
};

}  // namespace teskpx::test
