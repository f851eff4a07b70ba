// Device-control request costs, measured in one run on one simulated machine with the
// default trace settings and a running trace viewer (the production setting): the
// module's scan makes the device record, then VD_GET_MOUSE_SPEED goes through the device
// manager, the module and the driver. Peers in the same run: one bare driver request and
// one enabled trace line; the goal compares the round trip with a bare request plus the
// request's own enabled lines (lines per request counted on the viewer's ring).
//   bench_requests --benchmark_repetitions=5
// prints the ratio after the table.
#include <MouseIoctl.h>
#include <SynchMgr.h>
#include <TeskpxShared.h>
#include <Trace.h>
#include <benchmark/benchmark.h>
#include <driver/Installation.h>
#include <host/DeviceManager.h>
#include <os/machine.h>
#include <windows.h>

#include "bench_viewer.h"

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
        // The module's own enumeration makes the record, as in production.
        const uint64_t passes = host->EnumerationCount();
        host->Control(1);
        if (!host->WaitEnumerationDone(passes, 10000)) {
            error = "the enumeration did not finish";
            return false;
        }
        for (const auto& d : host->Devices())
            if (d.deviceType == VD_DEVICETYPE_MOUSE && d.deviceNumber == 0 && !d.display) duid = d.duid;
        if (!duid) {
            error = "the scan made no record for the mouse";
            return false;
        }
        return true;
    }
    void Stop() {
        host.reset();
        driver.reset();
    }
};

Machine* g_machine = nullptr;
bench::ViewerProcess* g_viewer = nullptr;

void ReportLines(benchmark::State& state, long lines0) {
    if (g_viewer && state.iterations() > 0)
        state.counters["lines_per_op"] = double(g_viewer->LinesWritten() - lines0) / double(state.iterations());
}

void BM_GetMouseSpeedThroughHost(benchmark::State& state) {
    std::vector<uint8_t> record(12, 0);
    record[0] = 12;
    const long lines0 = g_viewer ? g_viewer->LinesWritten() : 0;
    for (auto _ : state) {
        auto result = g_machine->host->DeviceControl(g_machine->duid, VD_GET_MOUSE_SPEED, record);
        if (result.status != VD_SUCCESS) {
            state.SkipWithError("VD_GET_MOUSE_SPEED failed");
            break;
        }
        benchmark::DoNotOptimize(record.data());
    }
    ReportLines(state, lines0);
}
BENCHMARK(BM_GetMouseSpeedThroughHost);

void BM_EnabledTraceLine(benchmark::State& state) {
    int counter = 0;
    const long lines0 = g_viewer ? g_viewer->LinesWritten() : 0;
    for (auto _ : state) {
        if (TraceSetFunction("MouseIoGetSpeed")) TracePrint(TRACE_LEVEL_MODULE, "MouseIoGetSpeed - Entry.\n");
        benchmark::DoNotOptimize(++counter);
    }
    ReportLines(state, lines0);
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

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bench::ViewerProcess viewer;
    if (viewer.Start("bench_requests")) g_viewer = &viewer;
    TraceInit("BENCH", TRACE_LEVEL_INFO);
    Machine machine;
    int rc = 0;
    bench::Collector collector;
    if (machine.Start()) {
        g_machine = &machine;
        benchmark::RunSpecifiedBenchmarks(&collector);
        g_machine = nullptr;
        const double request = collector.Of("BM_GetMouseSpeedThroughHost", "time_ns");
        const double lines = collector.Of("BM_GetMouseSpeedThroughHost", "lines_per_op");
        const double line = collector.Of("BM_EnabledTraceLine", "time_ns");
        const double bare = collector.Of("BM_BareDriverRequest", "time_ns");
        std::printf("\nVD_GET_MOUSE_SPEED (medians, same run; %s):\n", g_viewer ? "viewer running" : "NO viewer");
        std::printf("%-48s %.2f\n", "trace lines per request", lines);
        bench::PrintRatio("through host, module, driver (ns)", request, "bare request + its enabled lines",
                          bare + lines * line, 1.2);
        bench::PrintRatio("through host, module, driver (ns)", request, "one bare driver request", bare, 0);
    } else {
        fprintf(stderr, "bench_requests: %s\n", machine.error.c_str());
        rc = 1;
    }
    machine.Stop();
    benchmark::Shutdown();
    TraceExit();
    viewer.Stop();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return rc;
}
