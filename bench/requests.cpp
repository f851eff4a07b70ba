// Device-control request costs, measured in one run on one simulated machine with the
// default trace settings and a running trace viewer (the production setting): the
// module's scan makes the device record, then VD_GET_MOUSE_SPEED goes through the device
// manager, the module and the driver. Peers in the same run: one bare driver request, the
// request's enabled lines alone (the same functions, formats and argument values through
// the same trace calls), and the goal's peer, a bare request with those lines around it;
// lines per request are counted on the viewer's ring for the request and the peer.
//   bench_requests
// runs 10 repetitions in random interleaved order and prints the ratios after the table.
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

    // At trace level `level` (none: the defaults).
    bool Start(std::optional<DWORD> level) {
        bench::SetTraceLevel(level);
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

// The viewer's ring at the start of a benchmark: lines written and lines dropped so far.
struct RingMarks {
    long written = 0;
    long dropped = 0;
};

RingMarks Marks() { return g_viewer ? RingMarks{g_viewer->LinesWritten(), g_viewer->LinesDropped()} : RingMarks{}; }

// Lines written per request, and the share of them that writers dropped because the
// viewer fell behind (a dropping writer does other work than a writer the viewer keeps
// up with, so the arms are only comparable when their shares are alike).
void ReportLines(benchmark::State& state, const RingMarks& start) {
    if (!g_viewer || state.iterations() <= 0) return;
    const RingMarks now = Marks();
    state.counters["lines_per_op"] = double(now.written - start.written) / double(state.iterations());
    if (now.written > start.written)
        state.counters["dropped"] = double(now.dropped - start.dropped) / double(now.written - start.written);
}

void BM_GetMouseSpeedThroughHost(benchmark::State& state) {
    std::vector<uint8_t> record(12, 0);
    record[0] = 12;
    const RingMarks lines0 = Marks();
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

// The request's enabled lines, as the module emits them for one VD_GET_MOUSE_SPEED: the
// same functions, formats and argument values, in the same order, through the same calls.
// `stage` 0 gives the handler's entry line and the channel's entry lines, 1 the channel's
// status line after the driver answered `returned` bytes.
void RequestLines(int stage, DWORD returned) {
    if (stage == 0) {
        if (TraceSetFunction("MouseIoGetSpeed")) TracePrint(TRACE_LEVEL_MODULE, "MouseIoGetSpeed - Entry.\n");
        if (TraceSetFunction("MouseIoDeviceControl"))
            TracePrint(TRACE_LEVEL_MODULE, "MouseIoDeviceControl - Entry - IOCTL:%X. Size:%d.\n",
                       unsigned(VIOCTL_GETSPEED), int(sizeof(tMouseIoSpeed)));
        if (TraceSetFunction("MouseIoOpenDriver")) TracePrint(TRACE_LEVEL_MODULE, "MouseIoOpenDriver - Entry.\n");
        if (TraceSetFunction("MouseIoOpenDriver")) TracePrint(TRACE_LEVEL_MODULE, "MouseIoOpenDriver - Exit.\n");
    } else if (TraceSetFunction("MouseIoDeviceControl")) {
        TracePrint(TRACE_LEVEL_MODULE, "MouseIoDeviceControl - Status %d. BytesRet %d.\n", 1, int(returned));
    }
}

// One bare driver request for device 0; FALSE when the driver refused it.
BOOL BareRequest(HANDLE handle, DWORD* returned) {
    tMouseIoSpeed speed{};
    speed.ulDeviceNumber = 0;
    *returned = 0;
    BOOL ok = DeviceIoControl(handle, VIOCTL_CODE(VIOCTL_GETSPEED), &speed, sizeof(speed), &speed, sizeof(speed),
                              returned, nullptr);
    benchmark::DoNotOptimize(speed.ulSpeed1);
    return ok && speed.lStatus == 0;
}

HANDLE OpenDriver(benchmark::State& state) {
    HANDLE handle = CreateFileA("\\\\.\\VMOUKE", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) state.SkipWithError("the driver cannot be opened");
    return handle;
}

void BM_RequestLines(benchmark::State& state) {
    const RingMarks lines0 = Marks();
    for (auto _ : state) {
        RequestLines(0, 0);
        RequestLines(1, sizeof(tMouseIoSpeed));
    }
    ReportLines(state, lines0);
}
BENCHMARK(BM_RequestLines);

void BM_BareDriverRequest(benchmark::State& state) {
    HANDLE handle = OpenDriver(state);
    if (handle == INVALID_HANDLE_VALUE) return;
    for (auto _ : state) {
        DWORD returned = 0;
        if (!BareRequest(handle, &returned)) {
            state.SkipWithError("the bare request failed");
            break;
        }
    }
    CloseHandle(handle);
}
BENCHMARK(BM_BareDriverRequest);

// The goal's peer: the bare request with the request's lines around it, as the path
// orders them, so that the ratio is what the host's and the module's dispatch add.
void BM_BareRequestWithItsLines(benchmark::State& state) {
    HANDLE handle = OpenDriver(state);
    if (handle == INVALID_HANDLE_VALUE) return;
    const RingMarks lines0 = Marks();
    for (auto _ : state) {
        DWORD returned = 0;
        RequestLines(0, 0);
        if (!BareRequest(handle, &returned)) {
            state.SkipWithError("the bare request failed");
            break;
        }
        RequestLines(1, returned);
    }
    ReportLines(state, lines0);
    CloseHandle(handle);
}
BENCHMARK(BM_BareRequestWithItsLines);

}  // namespace

int main(int argc, char** argv) {
    // A simulated machine of its own, removed at the end.
    std::string folder = (std::filesystem::temp_directory_path() / "teskpx-bench-requests-XXXXXX").string();
    if (!mkdtemp(folder.data())) return 1;
    os::SetPrefix(folder);

    // The line cost drifts over seconds with the viewer's reading: the request and its
    // peers run in random interleaved order, so that every repetition of each meets the
    // same drift, and the ratios use the medians.
    std::vector<std::string> defaults = {"--benchmark_repetitions=10", "--benchmark_enable_random_interleaving=true"};
    std::vector<char*> args = bench::WithDefaults(argc, argv, defaults);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    bench::ViewerProcess viewer;
    if (viewer.Start("bench_requests")) g_viewer = &viewer;
    // The module's own name, so that the peer's lines are as long as the module's.
    TraceInit(POINTIX_MODULE_NAME, TRACE_LEVEL_INFO);
    bench::Collector collector;
    // Runs the benchmarks matching `filter` on a fresh machine at trace level `level`,
    // naming the results `phase`.
    auto runPhase = [&](const char* phase, std::optional<DWORD> level, const std::string& filter) {
        Machine machine;
        const bool started = machine.Start(level);
        if (started) {
            g_machine = &machine;
            collector.SetPhase(phase);
            benchmark::RunSpecifiedBenchmarks(&collector, filter);
            g_machine = nullptr;
        } else {
            std::fprintf(stderr, "bench_requests: %s: %s\n", phase, machine.error.c_str());
        }
        machine.Stop();
        return started;
    };
    const std::string filter = benchmark::GetBenchmarkFilter();
    int rc = runPhase("default", std::nullopt, filter.empty() ? "." : filter) ? 0 : 1;
    // The dispatch alone: the module's lines masked off (they are all module lines), the
    // request beside the bare request on that machine.
    rc |= runPhase("masked", TRACE_DEFAULT_DEBUG_LEVEL & ~TRACE_LEVEL_MODULE,
                   "BM_GetMouseSpeedThroughHost|BM_BareDriverRequest") ? 0 : 1;
    if (rc == 0) {
        const double request = collector.Of("default/BM_GetMouseSpeedThroughHost", "time_ns");
        const double lines = collector.Of("default/BM_GetMouseSpeedThroughHost", "lines_per_op");
        const double peer = collector.Of("default/BM_BareRequestWithItsLines", "time_ns");
        const double peerLines = collector.Of("default/BM_BareRequestWithItsLines", "lines_per_op");
        const double linesAlone = collector.Of("default/BM_RequestLines", "time_ns");
        const double bare = collector.Of("default/BM_BareDriverRequest", "time_ns");
        const double maskedRequest = collector.Of("masked/BM_GetMouseSpeedThroughHost", "time_ns");
        const double maskedLines = collector.Of("masked/BM_GetMouseSpeedThroughHost", "lines_per_op");
        const double maskedBare = collector.Of("masked/BM_BareDriverRequest", "time_ns");
        std::printf("\nVD_GET_MOUSE_SPEED (medians, same run; %s):\n", g_viewer ? "viewer running" : "NO viewer");
        std::printf("%-48s %.2f\n", "trace lines per request", lines);
        std::printf("%-48s %.2f\n", "trace lines per peer request", peerLines);
        std::printf("%-48s %.4f / %.4f\n", "share of lines dropped (request / peer)",
                    collector.Of("default/BM_GetMouseSpeedThroughHost", "dropped"),
                    collector.Of("default/BM_BareRequestWithItsLines", "dropped"));
        if (g_viewer && lines != peerLines)
            std::printf("the peer does not emit the request's lines: its figure is not comparable\n");
        bench::PrintRatio("through host, module, driver (ns)", request, "bare request + its enabled lines", peer,
                          1.2);
        bench::PrintRatio("through host, module, driver (ns)", request, "one bare driver request", bare, 0);
        std::printf("%-48s %.1f\n", "the request's lines alone (ns)", linesAlone);
        std::printf("\nModule lines masked off (%.2f lines per request):\n", maskedLines);
        bench::PrintRatio("through host, module, driver (ns)", maskedRequest, "one bare driver request", maskedBare,
                          0);
        std::printf("%-48s %.1f\n", "host and module dispatch (ns)", maskedRequest - maskedBare);
    }
    benchmark::Shutdown();
    TraceExit();
    viewer.Stop();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return rc;
}
