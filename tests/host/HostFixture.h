// A device manager running the stand-in module(s), with the module's recorded state.
#pragma once

#include <gtest/gtest.h>
#include <os/machine.h>

#include <SynchMgr.h>
#include <TeskpxShared.h>

#include <string>

#include "TestUmd.h"
#include "host/DeviceManager.h"

namespace teskpx::host::test {

inline TestUmdState* ModuleState(const char* name) {
    HMODULE library = GetModuleHandleA(name);
    if (!library) return nullptr;
    auto get = reinterpret_cast<PFN_TEST_UMD_STATE>(reinterpret_cast<void*>(GetProcAddress(library, TEST_UMD_STATE_EXPORT)));
    return get ? get() : nullptr;
}

// Skips the calling test when the build has no mouse module to load.
#define SKIP_WITHOUT_TESKPX()                                                   \
    do {                                                                        \
        HMODULE probe = LoadLibraryA(POINTIX_MODULE_NAME);                      \
        if (!probe) GTEST_SKIP() << "the mouse module is not built";            \
        FreeLibrary(probe);                                                     \
    } while (0)

// The capability lists the stand-in module declares for its devices.
inline const ULONG kRequests[] = {VD_GET_MOUSE_SPEED, VD_SET_MOUSE_SPEED, VD_GET_MOUSE_RESOLUTION_LIST,
                                  VD_SEND_INPUT, VD_LAST_FUNCTION};
inline const ULONG kEvents[] = {VD_EVENT_MOUSE_BUTTON, VD_EVENT_MOUSE_MOVE, VD_EVENT_MOUSE_WHEEL,
                                VD_EVENT_MOUSE_STATUS, VD_EVENT_RECEIVER_STATUS, VD_EVENT_LAST_EVENT};

class HostTest : public testing::Test {
public:
    static HostOptions DefaultOptions() {
        HostOptions options;
        options.modules = {ModuleEntry{"teskpx_test_umd", 1}};
        options.models = ModelDatabase::Load(TESKPX_SOURCE_MODELS);
        return options;
    }

protected:
    void SetUp() override { os::SetTimeScale(1, 100); }
    void TearDown() override {
        host.reset();
        os::SetTimeScale(1, 1);
    }

    // Starts a device manager; false (with the message in `error`) when it did not start.
    bool StartHost(HostOptions options = DefaultOptions()) {
        host = std::make_unique<DeviceManager>(std::move(options));
        error.clear();
        if (!host->Start(&error)) return false;
        api = host->Table();
        umd = ModuleState("teskpx_test_umd");
        return umd != nullptr;
    }

    // A record made as a module makes it: held under lock id 24 of `slot`, with its lists declared.
    tDevice* NewDevice(ULONG type = VD_DEVICETYPE_MOUSE, ULONG slot = 1, ULONG devInst = 0, ULONG bus = VD_USB) {
        tDevice* device = api->DevMgrCreateDevice(LOCK_PointixScanDeviceMouse, type, slot, devInst, 0, bus,
                                                  sizeof(tPointixDeviceInfo));
        if (device) api->DevMgrSetDeviceFunctions(device, 0x80000000u, slot, kRequests, kEvents);
        return device;
    }
    void Release(tDevice* device, ULONG slot = 1) { ReleaseRemoveLock(slot, LOCK_PointixScanDeviceMouse, device); }

    std::unique_ptr<DeviceManager> host;
    std::string error;
    tDevMgrApi* api = nullptr;
    TestUmdState* umd = nullptr;
};

}  // namespace teskpx::host::test
