// The event path end to end, measured in one run on one simulated machine with the
// default trace settings and a running trace viewer: the driver raising movement reports
// for 8 mice, the module fetching and dispatching them, the device manager handing them
// to client subscriptions. Reported beside it: a bare hand-off between two threads
// through the platform's event, the floor any signalled path stands on.
//
// Counters: events/s delivered, latency from the driver's report (its signal) to the
// client's callback (median and 99th percentile, µs), process CPU time per event (µs;
// with and without the reporting thread, which also spins to pace the target run), and
// reports lost or out of order.
#include <DeviceRecords.h>
#include <SynchMgr.h>
#include <TeskpxShared.h>
#include <Trace.h>
#include <VdEvents.h>
#include <benchmark/benchmark.h>
#include <driver/Installation.h>
#include <host/DeviceManager.h>
#include <os/machine.h>
#include <windows.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMice = 8;
constexpr int kReportsPerMousePerSecond = 8000;
// Sequence numbers fit the movement pair: dx 1..127, dy -1..-127.
constexpr int kSequenceSpace = 127 * 127;

int64_t NowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

double CpuSeconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}
double ProcessCpuSeconds() { return CpuSeconds(CLOCK_PROCESS_CPUTIME_ID); }
double ThreadCpuSeconds() { return CpuSeconds(CLOCK_THREAD_CPUTIME_ID); }

void MoveFor(int sequence, int* dx, int* dy) {
    *dx = sequence % 127 + 1;
    *dy = -(sequence / 127 % 127 + 1);
}

int SequenceOf(uint32_t data) {
    int dx = int(int16_t(data & 0xFFFF));
    int dy = int(int16_t(data >> 16));
    return (dx - 1) + 127 * (-dy - 1);
}

// Per mouse: when each sequence number was reported, and what arrived. The callback runs
// on the module's notification thread only; the producer writes send times first.
struct MouseTrack {
    std::vector<std::atomic<int64_t>> sentNs = std::vector<std::atomic<int64_t>>(kSequenceSpace);
    std::vector<int64_t> latencyNs;
    std::atomic<uint64_t> received{0};
    std::atomic<uint64_t> outOfOrder{0};
    int expected = 0;
};

struct Machine {
    std::optional<driver::Installation> driver;
    std::unique_ptr<teskpx::host::DeviceManager> host;
    std::array<ULONGLONG, kMice> duids{};
    std::array<MouseTrack, kMice> tracks;
    std::atomic<bool> recording{false};
    std::string error;
    pid_t viewer = 0;

    void StartViewer() {
        // The viewer is a program of its own next to this one; its output is dropped.
        std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
        std::string path = (self.parent_path() / "VantEscp").string();
        if (access(path.c_str(), X_OK) != 0) {
            std::fprintf(stderr, "bench_events: no viewer at %s; running without one\n", path.c_str());
            return;
        }
        std::string area = std::string("MEM:") + "Local\\VantErrScope";
        char* argv[] = {path.data(), area.data(), const_cast<char*>("-o"), const_cast<char*>("/dev/null"), nullptr};
        if (posix_spawn(&viewer, path.c_str(), nullptr, nullptr, argv, environ) != 0) viewer = 0;
    }
    void StopViewer() {
        if (viewer <= 0) return;
        kill(viewer, SIGTERM);
        int status = 0;
        waitpid(viewer, &status, 0);
        viewer = 0;
    }

    // For comparisons only: TESKPX_BENCH_DEBUG_LEVEL=<n> stores that trace level in the
    // machine's registry before the module loads (unset: the defaults, as required).
    static void ApplyTraceLevelOverride() {
        const char* level = std::getenv("TESKPX_BENCH_DEBUG_LEVEL");
        if (!level || !*level) return;
        DWORD value = DWORD(std::strtoul(level, nullptr, 0));
        HKEY key = nullptr;
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vantrel\\TESK", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr) != ERROR_SUCCESS)
            return;
        RegSetValueExA(key, "DebugLevel", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
        RegCloseKey(key);
        std::fprintf(stderr, "bench_events: trace level 0x%08X instead of the default\n", unsigned(value));
    }

    bool Start() {
        ApplyTraceLevelOverride();
        StartViewer();
        driver.emplace();
        for (int i = 0; i < kMice; ++i) driver->Driver().PlugCorded("usb-gaming-mouse");
        teskpx::host::HostOptions options;
        options.modules = {teskpx::host::ModuleEntry{POINTIX_MODULE_NAME, UMD_POINTIX}};
        host = std::make_unique<teskpx::host::DeviceManager>(std::move(options));
        if (!host->Start(&error)) return false;
        // The module's own enumeration makes the records.
        const uint64_t passes = host->EnumerationCount();
        host->Control(1);
        if (!host->WaitEnumerationDone(passes, 10000)) {
            error = "the enumeration did not finish";
            return false;
        }
        int found = 0;
        for (const auto& d : host->Devices())
            if (d.deviceType == VD_DEVICETYPE_MOUSE && d.deviceNumber < kMice && !d.display) {
                duids[d.deviceNumber] = d.duid;
                ++found;
            }
        if (found != kMice) {
            error = "the scan found " + std::to_string(found) + " of " + std::to_string(kMice) + " mice";
            return false;
        }
        for (int i = 0; i < kMice; ++i) {
            auto sub = host->Subscribe(duids[i], VD_EVENT_MOUSE_MOVE, 0, 0,
                                       [this, i](const teskpx::host::EventValue& v) { OnValue(i, v.data); });
            if (sub.status != VD_SUCCESS) {
                error = "subscribing to the movement of mouse " + std::to_string(i) + " failed";
                return false;
            }
        }
        return true;
    }
    void Stop() {
        host.reset();
        driver.reset();
        StopViewer();
    }

    void OnValue(int mouse, uint32_t data) {
        const int64_t now = NowNs();
        MouseTrack& t = tracks[mouse];
        const int sequence = SequenceOf(data);
        if (sequence != t.expected % kSequenceSpace) t.outOfOrder.fetch_add(1, std::memory_order_relaxed);
        t.expected = sequence + 1;
        if (recording.load(std::memory_order_acquire)) {
            const int64_t sent = t.sentNs[size_t(sequence)].load(std::memory_order_acquire);
            if (sent) t.latencyNs.push_back(now - sent);
        }
        t.received.fetch_add(1, std::memory_order_release);
    }

    void Reset() {
        for (auto& t : tracks) {
            t.latencyNs.clear();
            t.latencyNs.reserve(200000);
            t.received.store(0);
            t.outOfOrder.store(0);
            t.expected = 0;
            for (auto& s : t.sentNs) s.store(0, std::memory_order_relaxed);
        }
    }

    // Sends `perMouse` reports to each mouse, round robin, one every `intervalNs`
    // (0: as fast as possible), and waits (bounded) for them to arrive.
    struct Outcome {
        double seconds = 0;
        double cpuSeconds = 0;
        double producerCpuSeconds = 0;  // the reporting thread: the driver's side and any pacing spin
        uint64_t sent = 0;
        uint64_t received = 0;
        uint64_t outOfOrder = 0;
        std::vector<int64_t> latencies;
    };
    Outcome Run(int perMouse, int64_t intervalNs) {
        Reset();
        recording.store(true, std::memory_order_release);
        const double cpu0 = ProcessCpuSeconds();
        const double producer0 = ThreadCpuSeconds();
        const int64_t start = NowNs();
        int64_t next = start;
        for (int k = 0; k < perMouse; ++k) {
            for (int m = 0; m < kMice; ++m) {
                if (intervalNs) {
                    while (NowNs() < next) {
                    }
                    next += intervalNs;
                }
                int dx = 0, dy = 0;
                MoveFor(k % kSequenceSpace, &dx, &dy);
                tracks[m].sentNs[size_t(k % kSequenceSpace)].store(NowNs(), std::memory_order_release);
                driver->Driver().Move(ULONG(m), dx, dy);
            }
        }
        const double producerCpu = ThreadCpuSeconds() - producer0;
        const uint64_t total = uint64_t(perMouse) * kMice;
        const int64_t deadline = NowNs() + 10'000'000'000LL;
        auto arrived = [&] {
            uint64_t n = 0;
            for (auto& t : tracks) n += t.received.load(std::memory_order_acquire);
            return n;
        };
        while (arrived() < total && NowNs() < deadline) std::this_thread::sleep_for(std::chrono::microseconds(200));
        Outcome o;
        o.seconds = double(NowNs() - start) * 1e-9;
        o.cpuSeconds = ProcessCpuSeconds() - cpu0;
        o.producerCpuSeconds = producerCpu;
        recording.store(false, std::memory_order_release);
        // Let a late delivery finish before the latencies are read.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        o.sent = total;
        o.received = arrived();
        for (auto& t : tracks) {
            o.outOfOrder += t.outOfOrder.load();
            o.latencies.insert(o.latencies.end(), t.latencyNs.begin(), t.latencyNs.end());
        }
        std::sort(o.latencies.begin(), o.latencies.end());
        return o;
    }
};

Machine* g_machine = nullptr;

double PercentileUs(const std::vector<int64_t>& sorted, double p) {
    if (sorted.empty()) return 0;
    size_t at = std::min(sorted.size() - 1, size_t(p * double(sorted.size() - 1) + 0.5));
    return double(sorted[at]) / 1000.0;
}

void Report(benchmark::State& state, const Machine::Outcome& o) {
    state.counters["events_per_s"] = double(o.received) / o.seconds;
    state.counters["p50_us"] = PercentileUs(o.latencies, 0.50);
    state.counters["p99_us"] = PercentileUs(o.latencies, 0.99);
    state.counters["cpu_us_per_event"] = o.received ? o.cpuSeconds * 1e6 / double(o.received) : 0;
    // Without the reporting thread: the module's notification thread, the host's
    // delivery and the viewer client's writes.
    state.counters["consumer_cpu_us_per_event"] =
        o.received ? (o.cpuSeconds - o.producerCpuSeconds) * 1e6 / double(o.received) : 0;
    state.counters["lost"] = double(o.sent - o.received);
    state.counters["out_of_order"] = double(o.outOfOrder);
    if (o.received != o.sent) state.SkipWithError("reports were lost");
}

// As fast as the producer can report: the throughput ceiling of the path.
void BM_EventsAtSaturation(benchmark::State& state) {
    for (auto _ : state) Report(state, g_machine->Run(int(state.range(0)), 0));
}
BENCHMARK(BM_EventsAtSaturation)->Arg(4000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The target load: 8 mice at 8000 reports/s each for one second, paced.
void BM_EventsAtTargetRate(benchmark::State& state) {
    const int64_t intervalNs = 1'000'000'000LL / (int64_t(kMice) * kReportsPerMousePerSecond);
    for (auto _ : state) Report(state, g_machine->Run(kReportsPerMousePerSecond, intervalNs));
}
BENCHMARK(BM_EventsAtTargetRate)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A bare hand-off: one thread sets a platform event, another wakes on it.
void BM_BareEventHandoff(benchmark::State& state) {
    HANDLE go = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE back = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    constexpr int kRounds = 20000;
    std::vector<int64_t> latencies;
    latencies.reserve(kRounds);
    std::atomic<int64_t> stamp{0};
    for (auto _ : state) {
        const double cpu0 = ProcessCpuSeconds();
        const int64_t start = NowNs();
        std::thread waiter([&] {
            for (int i = 0; i < kRounds; ++i) {
                if (WaitForSingleObject(go, 5000) != WAIT_OBJECT_0) break;
                latencies.push_back(NowNs() - stamp.load(std::memory_order_acquire));
                SetEvent(back);
            }
        });
        for (int i = 0; i < kRounds; ++i) {
            stamp.store(NowNs(), std::memory_order_release);
            SetEvent(go);
            if (WaitForSingleObject(back, 5000) != WAIT_OBJECT_0) break;
        }
        waiter.join();
        const double seconds = double(NowNs() - start) * 1e-9;
        std::sort(latencies.begin(), latencies.end());
        state.counters["handoffs_per_s"] = double(latencies.size()) / seconds;
        state.counters["p50_us"] = PercentileUs(latencies, 0.50);
        state.counters["p99_us"] = PercentileUs(latencies, 0.99);
        state.counters["cpu_us_per_handoff"] = (ProcessCpuSeconds() - cpu0) * 1e6 / double(kRounds);
    }
    CloseHandle(go);
    CloseHandle(back);
}
BENCHMARK(BM_BareEventHandoff)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // A simulated machine of its own with no trace settings in its registry (the
    // defaults apply), removed at the end.
    std::string folder = (std::filesystem::temp_directory_path() / "teskpx-bench-events-XXXXXX").string();
    if (!mkdtemp(folder.data())) return 1;
    os::SetPrefix(folder);

    benchmark::Initialize(&argc, argv);
    auto machine = std::make_unique<Machine>();
    int rc = 0;
    if (machine->Start()) {
        g_machine = machine.get();
        benchmark::RunSpecifiedBenchmarks();
        g_machine = nullptr;
    } else {
        std::fprintf(stderr, "bench_events: %s\n", machine->error.c_str());
        rc = 1;
    }
    machine->Stop();
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return rc;
}
