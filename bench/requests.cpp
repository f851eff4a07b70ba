// Device-control request costs, measured in one run on one simulated machine with the
// default trace settings: VD_GET_MOUSE_SPEED through the device manager, the module and
// the driver; beside it one enabled trace line and one bare driver request, the two
// costs the round trip is made of.
#include <MouseIoctl.h>
#include <SynchMgr.h>
#include <TeskpxShared.h>
#include <Trace.h>
#include <benchmark/benchmark.h>
#include <driver/Installation.h>
#include <host/DeviceManager.h>
#include <os/machine.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Machine {
    std::optional<driver::Installation> driver;
    std::unique_ptr<teskpx::host::DeviceManager> host;
    ULONGLONG duid = 0;
    std::string error;

    bool Start() {
        driver.emplace();
        driver->Driver().PlugCorded("usb-wheel-mouse");
        teskpx::host::HostOptions options;
        options.modules = {teskpx::host::ModuleEntry{POINTIX_MODULE_NAME, UMD_POINTIX}};
        host = std::make_unique<teskpx::host::DeviceManager>(std::move(options));
        if (!host->Start(&error)) return false;
        // The record the scan would make for device number 0.
        tDevMgrApi* api = host->Table();
        tDevice* device = api->DevMgrCreateDevice(LOCK_PointixScanDeviceMouse, VD_DEVICETYPE_MOUSE,
                                                  UMD_POINTIX, 0x100, 0, VD_USB, sizeof(tPointixDeviceInfo));
        if (!device) {
            error = "no device record";
            return false;
        }
        PXDEVINFO(device)->ulDeviceNumber = 0;
        duid = device->DUID;
        ReleaseRemoveLock(UMD_POINTIX, LOCK_PointixScanDeviceMouse, device);
        return true;
    }
    void Stop() {
        host.reset();
        driver.reset();
    }
};

Machine* g_machine = nullptr;

void BM_GetMouseSpeedThroughHost(benchmark::State& state) {
    std::vector<uint8_t> record(12, 0);
    record[0] = 12;
    for (auto _ : state) {
        auto result = g_machine->host->DeviceControl(g_machine->duid, VD_GET_MOUSE_SPEED, record);
        if (result.status != VD_SUCCESS) {
            state.SkipWithError("VD_GET_MOUSE_SPEED failed");
            break;
        }
        benchmark::DoNotOptimize(record.data());
    }
}
BENCHMARK(BM_GetMouseSpeedThroughHost);

void BM_EnabledTraceLine(benchmark::State& state) {
    int counter = 0;
    for (auto _ : state) {
        if (TraceSetFunction("MouseIoGetSpeed")) TracePrint(TRACE_LEVEL_MODULE, "MouseIoGetSpeed - Entry.\n");
        benchmark::DoNotOptimize(++counter);
    }
}
BENCHMARK(BM_EnabledTraceLine);

void BM_BareDriverRequest(benchmark::State& state) {
    HANDLE handle = CreateFileA("\\\\.\\VMOUKE", GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        state.SkipWithError("the driver cannot be opened");
        return;
    }
    for (auto _ : state) {
        tMouseIoSpeed speed{};
        speed.ulDeviceNumber = 0;
        DWORD returned = 0;
        BOOL ok = DeviceIoControl(handle, VIOCTL_CODE(VIOCTL_GETSPEED), &speed, sizeof(speed), &speed,
                                  sizeof(speed), &returned, nullptr);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(speed.ulSpeed1);
    }
    CloseHandle(handle);
}
BENCHMARK(BM_BareDriverRequest);

}  // namespace

int main(int argc, char** argv) {
    // A simulated machine of its own with no trace settings in its registry, removed at the end.
    std::string folder = (std::filesystem::temp_directory_path() / "teskpx-bench-requests-XXXXXX").string();
    if (!mkdtemp(folder.data())) return 1;
    os::SetPrefix(folder);
    TraceInit("BENCH", TRACE_LEVEL_INFO);

    benchmark::Initialize(&argc, argv);
    Machine machine;
    int rc = 0;
    if (machine.Start()) {
        g_machine = &machine;
        benchmark::RunSpecifiedBenchmarks();
        g_machine = nullptr;
    } else {
        fprintf(stderr, "bench_requests: %s\n", machine.error.c_str());
        rc = 1;
    }
    machine.Stop();
    benchmark::Shutdown();
    TraceExit();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return rc;
}
