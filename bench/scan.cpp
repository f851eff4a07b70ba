// Scan time against the number of plugged devices: one enumeration pass of the module
// (mark, rescan every device number through the driver, sweep) on a machine with 1, 4,
// 16 and 64 corded mice, the module loaded by the host, default trace settings and a
// running viewer. A pass should cost a fixed part plus a part per device.
//   bench_scan --benchmark_repetitions=5
// prints, after the table, the time per pass and per device for each count, and the
// per-device cost at 64 devices against that at 4 (1.0: linear).
#include <SynchMgr.h>
#include <TeskpxShared.h>
#include <benchmark/benchmark.h>
#include <driver/Installation.h>
#include <host/DeviceManager.h>
#include <os/machine.h>
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "bench_viewer.h"

namespace {

struct Machine {
    std::optional<driver::Installation> driver;
    std::unique_ptr<teskpx::host::DeviceManager> host;
    std::string error;

    bool Start(int devices) {
        driver.emplace();
        for (int i = 0; i < devices; ++i) driver->Driver().PlugCorded("usb-wheel-mouse");
        teskpx::host::HostOptions options;
        options.modules = {teskpx::host::ModuleEntry{POINTIX_MODULE_NAME, UMD_POINTIX}};
        host = std::make_unique<teskpx::host::DeviceManager>(std::move(options));
        if (!host->Start(&error)) return false;
        if (!Pass()) return false;  // the first pass makes the records
        int mice = 0;
        for (const auto& d : host->Devices()) mice += d.deviceType == VD_DEVICETYPE_MOUSE && !d.display;
        if (mice != devices) {
            error = "the scan found " + std::to_string(mice) + " of " + std::to_string(devices) + " mice";
            return false;
        }
        return true;
    }
    // One pass, queued as a device change queues it, waited for (bounded).
    bool Pass() {
        const uint64_t passes = host->EnumerationCount();
        host->Control(1);
        if (host->WaitEnumerationDone(passes, 30000)) return true;
        error = "the enumeration did not finish";
        return false;
    }
    void Stop() {
        host.reset();
        driver.reset();
    }
};

// A pass over records that exist: what every later device change costs.
void BM_ScanPass(benchmark::State& state) {
    Machine machine;
    if (!machine.Start(int(state.range(0)))) {
        state.SkipWithError(machine.error.c_str());
        machine.Stop();
        return;
    }
    for (auto _ : state) {
        if (!machine.Pass()) {
            state.SkipWithError(machine.error.c_str());
            break;
        }
    }
    state.counters["devices"] = double(state.range(0));
    machine.Stop();
}
BENCHMARK(BM_ScanPass)->Arg(1)->Arg(4)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    std::string folder = (std::filesystem::temp_directory_path() / "teskpx-bench-scan-XXXXXX").string();
    if (!mkdtemp(folder.data())) return 1;
    os::SetPrefix(folder);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bench::ViewerProcess viewer;
    viewer.Start("bench_scan");
    bench::Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);

    std::printf("\nScan pass (medians, same run):\n");
    const char* names[] = {"BM_ScanPass/1", "BM_ScanPass/4", "BM_ScanPass/16", "BM_ScanPass/64"};
    const int counts[] = {1, 4, 16, 64};
    double ms[4] = {};
    for (int i = 0; i < 4; ++i) {
        ms[i] = collector.OfRun(names[i]);  // the benchmark's unit: milliseconds
        std::printf("%3d devices: %9.3f ms a pass, %8.1f us a device\n", counts[i], ms[i], ms[i] * 1e3 / counts[i]);
    }
    if (ms[0] > 0 && ms[3] > 0) {
        const double slope = (ms[3] - ms[0]) / 63;
        std::printf("fixed part about %.3f ms, %.1f us a device\n", ms[0] - slope, slope * 1e3);
    }
    if (ms[1] > 0 && ms[2] > 0 && ms[3] > 0) {
        bench::PrintRatio("added cost a device, 16..64 devices (us)", (ms[3] - ms[2]) / 48 * 1e3,
                          "1..4 devices (us)", (ms[1] - ms[0]) / 3 * 1e3, 0);
    }
    viewer.Stop();
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
