// The event path end to end, measured in one run on one simulated machine with the
// default trace settings and a running trace viewer: the driver raising movement reports
// for 8 (and 32) mice, the module fetching and dispatching them, the device manager
// handing them to client subscriptions. Peers in the same run: a bare hand-off through
// the platform's event paced at the path's own interval (the floor any signalled path
// stands on), an unpaced ping-pong, and the path itself with its per-event trace lines
// masked off (at saturation and at the target rate). Saturation runs in pairs, each side
// on a machine of its own started just before it, and the goal takes the median of the
// pairs' ratios.
//
// Counters: events/s delivered, latency from the driver's report to the client's
// callback (p50, p99, µs), CPU per event of the consumer side (the module's
// notification thread, the host's delivery, the trace writes; the producer's own CPU,
// which includes its pacing spin, is apart), trace lines per event, wake-ups per event
// (voluntary context switches of the process apart from the producer's), reports lost
// or out of order.
//   bench_events --benchmark_repetitions=7
// prints, after the table, the goals with their peers (medians of the repetitions).
#include <DeviceRecords.h>
#include <SynchMgr.h>
#include <TeskpxShared.h>
#include <Trace.h>
#include <VdEvents.h>
#include <benchmark/benchmark.h>
#include <driver/Installation.h>
#include <host/DeviceManager.h>
#include <os/machine.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>
#include <windows.h>

#include "bench_viewer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxMice = 32;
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

// Voluntary context switches: each is a thread blocking, so a later wake-up.
long VoluntarySwitches(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_nvcsw;
}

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
    int mice = 8;
    std::array<ULONGLONG, kMaxMice> duids{};
    std::array<MouseTrack, kMaxMice> tracks;
    std::atomic<bool> recording{false};
    std::string error;
    bench::ViewerProcess* viewer = nullptr;

    bool Start(int miceCount, std::optional<DWORD> level) {
        mice = miceCount;
        bench::SetTraceLevel(level);
        driver.emplace();
        for (int i = 0; i < mice; ++i) driver->Driver().PlugCorded("usb-gaming-mouse");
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
            if (d.deviceType == VD_DEVICETYPE_MOUSE && d.deviceNumber < ULONG(mice) && !d.display) {
                duids[d.deviceNumber] = d.duid;
                ++found;
            }
        if (found != mice) {
            error = "the scan found " + std::to_string(found) + " of " + std::to_string(mice) + " mice";
            return false;
        }
        for (int i = 0; i < mice; ++i) {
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
        long wakeUps = 0;               // voluntary switches of every thread but the reporting one
        long lines = 0;                 // trace lines written to the viewer's ring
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
        const long switches0 = VoluntarySwitches(RUSAGE_SELF);
        const long producerSwitches0 = VoluntarySwitches(RUSAGE_THREAD);
        const long lines0 = viewer ? viewer->LinesWritten() : 0;
        const int64_t start = NowNs();
        int64_t next = start;
        for (int k = 0; k < perMouse; ++k) {
            for (int m = 0; m < mice; ++m) {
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
        const uint64_t total = uint64_t(perMouse) * uint64_t(mice);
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
        o.wakeUps = (VoluntarySwitches(RUSAGE_SELF) - switches0) - (VoluntarySwitches(RUSAGE_THREAD) - producerSwitches0);
        o.lines = viewer ? viewer->LinesWritten() - lines0 : 0;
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
    state.counters["lines_per_event"] = o.received ? double(o.lines) / double(o.received) : 0;
    state.counters["wakeups_per_event"] = o.received ? double(o.wakeUps) / double(o.received) : 0;
    state.counters["lost"] = double(o.sent - o.received);
    state.counters["out_of_order"] = double(o.outOfOrder);
    if (o.received != o.sent) state.SkipWithError("reports were lost");
}

// As fast as the producer can report: the throughput ceiling of the path.
void BM_EventsAtSaturation(benchmark::State& state) {
    for (auto _ : state) Report(state, g_machine->Run(int(state.range(0)), 0));
}
// One run each time it is picked: main pairs each run at the default level with one of
// the masked peer on a machine started right after it (see RunSaturationPairs).
BENCHMARK(BM_EventsAtSaturation)
    ->Arg(4000)
    ->Iterations(1)
    ->Repetitions(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int64_t TargetIntervalNs(int mice) { return 1'000'000'000LL / (int64_t(mice) * kReportsPerMousePerSecond); }

// The target load: every mouse at 8000 reports/s for one second, paced.
void BM_EventsAtTargetRate(benchmark::State& state) {
    const int64_t intervalNs = TargetIntervalNs(g_machine->mice);
    for (auto _ : state) Report(state, g_machine->Run(kReportsPerMousePerSecond, intervalNs));
}
BENCHMARK(BM_EventsAtTargetRate)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor of the path at its own pace: a producer hands over one stamped item every
// interval of the 8-mice target load (spinning in between, as the path's producer does)
// and sets a platform event; a consumer blocks on it and takes every item handed over
// since it last looked, each with its own latency. Sets that fall on an event already
// set are one wake-up, as the path's are; no item is skipped, so a slow wake-up counts
// for every item that waited on it. Its CPU per item is the consumer's alone.
void BM_PacedBareHandoff(benchmark::State& state) {
    HANDLE go = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    const int64_t intervalNs = TargetIntervalNs(8);
    const int rounds = 8 * kReportsPerMousePerSecond;
    std::vector<int64_t> latencies;
    latencies.reserve(size_t(rounds));
    std::vector<std::atomic<int64_t>> stamps = std::vector<std::atomic<int64_t>>(size_t(rounds));
    for (auto _ : state) {
        latencies.clear();
        std::atomic<int> published{0};
        double consumerCpu = 0;
        long consumerSwitches = 0;
        std::atomic<bool> done{false};
        std::thread consumer([&] {
            const double cpu0 = ThreadCpuSeconds();
            const long switches0 = VoluntarySwitches(RUSAGE_THREAD);
            int taken = 0;
            auto take = [&] {
                const int upTo = published.load(std::memory_order_acquire);
                const int64_t now = NowNs();
                for (; taken < upTo; ++taken)
                    latencies.push_back(now - stamps[size_t(taken)].load(std::memory_order_relaxed));
            };
            while (!done.load(std::memory_order_acquire)) {
                if (WaitForSingleObject(go, 100) == WAIT_OBJECT_0) take();
            }
            take();
            consumerCpu = ThreadCpuSeconds() - cpu0;
            consumerSwitches = VoluntarySwitches(RUSAGE_THREAD) - switches0;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the consumer is waiting
        int64_t next = NowNs();
        for (int i = 0; i < rounds; ++i) {
            while (NowNs() < next) {
            }
            next += intervalNs;
            stamps[size_t(i)].store(NowNs(), std::memory_order_relaxed);
            published.store(i + 1, std::memory_order_release);
            SetEvent(go);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        done.store(true, std::memory_order_release);
        consumer.join();
        std::sort(latencies.begin(), latencies.end());
        state.counters["p50_us"] = PercentileUs(latencies, 0.50);
        state.counters["p99_us"] = PercentileUs(latencies, 0.99);
        state.counters["consumer_cpu_us_per_event"] = consumerCpu * 1e6 / double(rounds);
        state.counters["wakeups_per_event"] = double(consumerSwitches) / double(rounds);
        state.counters["handed_off"] = double(latencies.size());
        if (latencies.size() != size_t(rounds)) state.SkipWithError("items were not taken");
    }
    CloseHandle(go);
}
BENCHMARK(BM_PacedBareHandoff)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// An unpaced ping-pong: one thread sets a platform event, another wakes on it and
// answers; the waiter rarely sleeps.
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

// Runs the benchmarks matching `filter` on a machine of `mice` mice at trace level
// `level` (none: the defaults), naming the results `phase`. False when the machine could not start.
bool RunPhase(bench::Collector& collector, bench::ViewerProcess& viewer, const char* phase, int mice,
              std::optional<DWORD> level, const std::string& filter) {
    auto machine = std::make_unique<Machine>();
    machine->viewer = &viewer;
    bool started = machine->Start(mice, level);
    if (started) {
        g_machine = machine.get();
        collector.SetPhase(phase);
        benchmark::RunSpecifiedBenchmarks(&collector, filter);
        g_machine = nullptr;
    } else {
        std::fprintf(stderr, "bench_events: %s: %s\n", phase, machine->error.c_str());
    }
    machine->Stop();
    return started;
}

void PrintGoals(const bench::Collector& c, const std::vector<double>& paired) {
    std::printf("\nGoals (medians of the repetitions, peers from the same run):\n");
    const double lost = c.Sum("8 mice/BM_EventsAtTargetRate", "lost") + c.Sum("8 mice/BM_EventsAtSaturation", "lost") +
                        c.Sum("32 mice/BM_EventsAtTargetRate", "lost");
    std::printf("%-48s %.0f\n", "reports lost (every run)", lost);
    auto p99 = c.All("8 mice/BM_EventsAtTargetRate", "p99_us");
    size_t under = size_t(std::count_if(p99.begin(), p99.end(), [](double v) { return v < 125; }));
    std::printf("%-48s %zu of %zu runs (goal: every run)\n", "8 mice at 8000/s: p99 under 125 us", under, p99.size());
    // The floor's own tail: runs in which even the bare hand-off stays under the bound.
    auto peerP99 = c.All("8 mice/BM_PacedBareHandoff", "p99_us");
    size_t peerUnder = size_t(std::count_if(peerP99.begin(), peerP99.end(), [](double v) { return v < 125; }));
    std::printf("%-48s %zu of %zu runs\n", "paced bare hand-off: p99 under 125 us", peerUnder, peerP99.size());
    bench::PrintRatio("8 mice at 8000/s: p50 (us)", c.Of("8 mice/BM_EventsAtTargetRate", "p50_us"),
                      "paced bare hand-off p50", c.Of("8 mice/BM_PacedBareHandoff", "p50_us"), 3.0);
    bench::PrintRatio("8 mice at 8000/s: p50 (us)", c.Of("8 mice/BM_EventsAtTargetRate", "p50_us"),
                      "the same, per-event lines masked off", c.Of("8 mice masked/BM_EventsAtTargetRate", "p50_us"), 0);
    bench::PrintRatio("consumer CPU per event (us)", c.Of("8 mice/BM_EventsAtTargetRate", "consumer_cpu_us_per_event"),
                      "paced bare hand-off", c.Of("8 mice/BM_PacedBareHandoff", "consumer_cpu_us_per_event"), 0);
    bench::PrintRatio("wake-ups per event", c.Of("8 mice/BM_EventsAtTargetRate", "wakeups_per_event"),
                      "paced bare hand-off", c.Of("8 mice/BM_PacedBareHandoff", "wakeups_per_event"), 0);
    std::printf("%-48s %.2f at the target rate, %.2f at saturation\n", "trace lines per event",
                c.Of("8 mice/BM_EventsAtTargetRate", "lines_per_event"),
                c.Of("8 mice/BM_EventsAtSaturation", "lines_per_event"));
    auto p99of32 = c.All("32 mice/BM_EventsAtTargetRate", "p99_us");
    auto lostOf32 = c.All("32 mice/BM_EventsAtTargetRate", "lost");
    size_t kept = 0;
    for (size_t i = 0; i < p99of32.size(); ++i) kept += p99of32[i] < 1000 && (i >= lostOf32.size() || lostOf32[i] == 0);
    std::printf("%-48s %zu of %zu runs (goal: every run)\n", "32 mice at 8000/s kept up (p99 under 1 ms)", kept,
                p99of32.size());
    bench::PrintRatio("saturation events/s, default level",
                      c.Of("8 mice/BM_EventsAtSaturation", "events_per_s"), "per-event lines masked off",
                      c.Of("8 mice masked/BM_EventsAtSaturation", "events_per_s"), 0);
    // Each pair ran back to back on fresh machines: its ratio sees one state of the host.
    if (!paired.empty()) {
        const double median = bench::Median(paired);
        const auto [low, high] = std::minmax_element(paired.begin(), paired.end());
        std::printf("%-48s %6.2fx over %zu pairs (%.2f-%.2f)  (goal >= 0.5x: %s)\n",
                    "  median of the paired ratios", median, paired.size(), *low, *high,
                    median >= 0.5 ? "met" : "NOT met");
    }
}

// The --benchmark_repetitions of the command line (1 when it gives none).
int RepetitionsAsked(int argc, char** argv) {
    const std::string flag = "--benchmark_repetitions=";
    int repetitions = 1;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind(flag, 0) == 0) repetitions = std::max(1, std::atoi(argv[i] + flag.size()));
    return repetitions;
}

// Saturation at the default level and with the per-event lines masked, in pairs: a run of
// each on machines started one after the other, `pairs` times. The host's state drifts
// over seconds (its CPUs change speed as other guests come and go), so runs of one side
// all made before the other's would compare two states of the machine. Adds the ratio of
// each pair whose two runs both measured to `paired`.
bool RunSaturationPairs(bench::Collector& collector, bench::ViewerProcess& viewer, int pairs,
                        std::vector<double>* paired) {
    const char* ours = "8 mice/BM_EventsAtSaturation";
    const char* peer = "8 mice masked/BM_EventsAtSaturation";
    bool ok = true;
    for (int pair = 0; pair < pairs; ++pair) {
        const size_t oursBefore = collector.All(ours, "events_per_s").size();
        const size_t peerBefore = collector.All(peer, "events_per_s").size();
        ok = RunPhase(collector, viewer, "8 mice", 8, std::nullopt, "BM_EventsAtSaturation") && ok;
        ok = RunPhase(collector, viewer, "8 mice masked", 8, TRACE_DEFAULT_DEBUG_LEVEL & ~TRACE_LEVEL_MODULE,
                      "BM_EventsAtSaturation") &&
             ok;
        // A run that failed (a machine that did not start, reports lost) leaves no value.
        const auto ourValues = collector.All(ours, "events_per_s");
        const auto peerValues = collector.All(peer, "events_per_s");
        if (ourValues.size() == oursBefore + 1 && peerValues.size() == peerBefore + 1 && peerValues.back() > 0)
            paired->push_back(ourValues.back() / peerValues.back());
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    // A simulated machine of its own with no trace settings in its registry (the
    // defaults apply), removed at the end.
    std::string folder = (std::filesystem::temp_directory_path() / "teskpx-bench-events-XXXXXX").string();
    if (!mkdtemp(folder.data())) return 1;
    os::SetPrefix(folder);

    const int repetitions = RepetitionsAsked(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bench::ViewerProcess viewer;
    viewer.Start("bench_events");
    bench::Collector collector;
    // --benchmark_filter picks the benchmarks; the 32-mice and masked phases run when it
    // picks their benchmark.
    const std::string filter = benchmark::GetBenchmarkFilter();
    auto picked = [&](const char* name) {
        return filter.empty() || filter == "." || filter == "all" || std::regex_search(name, std::regex(filter));
    };
    // Everything picked but saturation, which runs in pairs below.
    std::string others;
    for (const char* name : {"BM_EventsAtTargetRate", "BM_PacedBareHandoff", "BM_BareEventHandoff"})
        if (picked(name)) others += (others.empty() ? "^(" : "|") + std::string(name);
    bool ok = others.empty() || RunPhase(collector, viewer, "8 mice", 8, std::nullopt, others + ")");
    std::vector<double> paired;
    if (picked("BM_EventsAtSaturation")) ok = RunSaturationPairs(collector, viewer, repetitions, &paired) && ok;
    if (picked("BM_EventsAtTargetRate")) {
        ok = RunPhase(collector, viewer, "32 mice", 32, std::nullopt, "BM_EventsAtTargetRate") && ok;
        // The per-event lines are module lines; everything else stays as by default.
        ok = RunPhase(collector, viewer, "8 mice masked", 8, TRACE_DEFAULT_DEBUG_LEVEL & ~TRACE_LEVEL_MODULE,
                      "BM_EventsAtTargetRate") &&
             ok;
    }
    PrintGoals(collector, paired);
    viewer.Stop();
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return ok ? 0 : 1;
}
