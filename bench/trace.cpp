// Trace layer costs against peers measured in the same run:
//   - a masked-off line, in the TRACE_LINE form and in the two-step form
//     (TraceSetFunction, then the line), against a bare if and spdlog's call at a
//     disabled level;
//   - an enabled line into the viewer's ring while VantEscp runs, against a bare
//     vsnprintf of the same bytes (and spdlog into a null sink), also paired with it
//     block by block inside the run; what the viewer spends on a line, against the
//     line alone;
//   - a log-file line from two threads (and from one, for reference), against
//     spdlog's multi-threaded file sink that flushes every line (ours reach the file
//     one by one, in order, across processes).
// Runs each benchmark several times, interleaved, and prints each goal at the end as a
// ratio of medians with its peer.
#include <benchmark/benchmark.h>
#include <os/machine.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "EsClient.h"
#include "EsEntry.h"
#include "EsInternal.h"
#include "Trace.h"
#include "TraceInternal.h"
#include "bench_viewer.h"
#include "line_printer.h"
#include "ring_reader.h"

namespace {

void SetDword(HKEY root, const char* path, const char* name, DWORD value) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS) return;
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
    RegCloseKey(key);
}

void SetString(HKEY root, const char* path, const char* name, const std::string& value) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS) return;
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>(value.size() + 1));
    RegCloseKey(key);
}

std::string g_folder;

// Trace settings for one benchmark: flags and routing, read as the module reads them.
void Configure(DWORD flags, DWORD routing) {
    TraceResetState();
    EsResetClientState();
    SetDword(HKEY_LOCAL_MACHINE, TRACE_SETTINGS_KEY, "DebugFlags", flags);
    SetString(HKEY_LOCAL_MACHINE, TRACE_SETTINGS_KEY, "DebugLogFile", os::ToWindowsPath(g_folder + "/trace.txt"));
    SetDword(HKEY_CURRENT_USER, TRACE_ROUTING_KEY, TRACE_ROUTING_VALUE, routing);
    TraceInit("TESKPX", TRACE_LEVEL_INFO);
    if (TraceSetFunction("Bench")) TracePrint(TRACE_LEVEL_MODULE, "Bench - first line reads the routing\n");
}

// ---- masked-off lines ----------------------------------------------------------------

DWORD g_bareMask = 0;  // a level mask with the line's bit off, read like g_dwDebugLevel

void BM_BareIf(benchmark::State& state) {
    g_bareMask = TRACE_DEFAULT_DEBUG_LEVEL;
    int counter = 0;
    for (auto _ : state) {
        if (AtomicLoad(&g_bareMask, std::memory_order_relaxed) & TRACE_LEVEL_LIST) std::printf("%d\n", counter);
        benchmark::DoNotOptimize(++counter);
    }
}
BENCHMARK(BM_BareIf);

void BM_MaskedOffMacro(benchmark::State& state) {
    Configure(0x1, 0);
    int counter = 0;
    for (auto _ : state) {
        TRACE_LINE("ListGetAtMoveNext", TRACE_LEVEL_LIST, "ListGetAtMoveNext( %p, %d ) - Entry.\n",
                   static_cast<void*>(&counter), counter);
        benchmark::DoNotOptimize(++counter);
    }
}
BENCHMARK(BM_MaskedOffMacro);

void BM_MaskedOffTwoStep(benchmark::State& state) {
    Configure(0x1, 0);
    int counter = 0;
    for (auto _ : state) {
        if (TraceSetFunction("ListGetAtMoveNext"))
            TracePrint(TRACE_LEVEL_LIST, "ListGetAtMoveNext( %p, %d ) - Entry.\n", static_cast<void*>(&counter),
                       counter);
        benchmark::DoNotOptimize(++counter);
    }
}
BENCHMARK(BM_MaskedOffTwoStep);

void BM_SpdlogDisabledLevel(benchmark::State& state) {
    auto logger = std::make_shared<spdlog::logger>("disabled", std::make_shared<spdlog::sinks::null_sink_mt>());
    logger->set_level(spdlog::level::info);
    int counter = 0;
    for (auto _ : state) {
        logger->debug("ListGetAtMoveNext( {}, {} ) - Entry.", static_cast<void*>(&counter), counter);
        benchmark::DoNotOptimize(++counter);
    }
}
BENCHMARK(BM_SpdlogDisabledLevel);

// ---- an enabled line into the ring, viewer running ------------------------------------

#define SCAN_FORMAT "PointixScanDeviceNumber %d - Found EXISTING Mouse - Model:%d.\n"

int FormatV(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(buffer, size, format, args);
    va_end(args);
    return length;
}

// The same bytes as the traced line below (thread `tid`, its `counter`): head and body
// in one vsnprintf.
int FormatSameBytes(char* buffer, size_t size, int tid, int counter) {
    return FormatV(buffer, size, "%s <%04d> " SCAN_FORMAT, "TESKPX", tid, counter, 42);
}

void BM_VsnprintfSameBytes(benchmark::State& state) {
    char line[TRACE_LINE_BUFFER_SIZE];
    int tid = static_cast<int>(GetCurrentThreadId());
    int counter = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(FormatSameBytes(line, sizeof(line), tid, counter));
        benchmark::ClobberMemory();
        ++counter;
    }
}
BENCHMARK(BM_VsnprintfSameBytes);

// The host's speed changes by up to 2x from one benchmark to the next, so a ratio of
// two benchmarks' medians may set two states of it against each other. Every
// kPairedBlock lines a burst of kPeerBurst vsnprintf calls of the same bytes runs with
// the timing paused (a writer's pause of about 1%): each block and its burst see the
// same state, and the median of their ratios is the benchmark's counter "x_vsnprintf".
constexpr int kPairedBlock = 32768;
constexpr int kPeerBurst = 512;

// Traced lines into the ring, one an iteration: `prepare` runs before timing, `after`
// behind each line (given the lines written so far). Counts the share of the timed
// lines that writers dropped from the ring, and pairs blocks of lines with vsnprintf
// (see kPairedBlock).
template <typename Prepare, typename After>
void RunRingLines(benchmark::State& state, Prepare prepare, After after) {
    Configure(0x1, TRACE_ROUTE_VIEWER_OTHER);
    if (!EsIsPresent()) {
        state.SkipWithError("the ring is not open");
        return;
    }
    tEsSharedArea* area = EsGetSharedArea();
    int counter = 0;
    auto line = [&counter] {
        if (TraceSetFunction("PointixScanDeviceNumber")) TracePrint(TRACE_LEVEL_MODULE, SCAN_FORMAT, counter, 42);
        ++counter;
    };
    prepare(line);
    const LONG droppedBefore = EsLoadWord(&area->lOtherDropped);
    using Clock = std::chrono::steady_clock;
    const int tid = static_cast<int>(GetCurrentThreadId());
    std::vector<double> paired;
    int inBlock = 0;
    Clock::time_point blockStart = Clock::now();
    for (auto _ : state) {
        line();
        after(area, counter);
        if (++inBlock < kPairedBlock) continue;
        state.PauseTiming();
        const Clock::time_point blockEnd = Clock::now();
        char text[TRACE_LINE_BUFFER_SIZE];
        for (int n = 0; n < kPeerBurst; ++n) {
            benchmark::DoNotOptimize(FormatSameBytes(text, sizeof(text), tid, counter + n));
            benchmark::ClobberMemory();
        }
        const Clock::time_point burstEnd = Clock::now();
        const double lineNs = std::chrono::duration<double, std::nano>(blockEnd - blockStart).count() / kPairedBlock;
        const double peerNs = std::chrono::duration<double, std::nano>(burstEnd - blockEnd).count() / kPeerBurst;
        if (peerNs > 0) paired.push_back(lineNs / peerNs);
        inBlock = 0;
        state.ResumeTiming();
        blockStart = Clock::now();
    }
    if (!paired.empty()) state.counters["x_vsnprintf"] = bench::Median(paired);
    state.counters["dropped"] = static_cast<double>(static_cast<DWORD>(EsLoadWord(&area->lOtherDropped) - droppedBefore)) /
                                static_cast<double>(state.iterations());
    state.counters["disabled"] = static_cast<double>(EsLoadWord(&area->lWritingDisabled));
    TraceResetState();
    EsResetClientState();
}

constexpr auto kNothingBefore = [](auto&) {};
constexpr auto kNothingAfter = [](tEsSharedArea*, int) {};

void BM_RingLineViewerRunning(benchmark::State& state) {
    // VantEscp reading the ring (into /dev/null) for the whole run.
    bench::ViewerProcess viewer;
    if (!viewer.Start("bench_trace")) {
        state.SkipWithError("VantEscp did not start");
        return;
    }
    RunRingLines(state, kNothingBefore, kNothingAfter);
}
BENCHMARK(BM_RingLineViewerRunning);

// How fast VantEscp empties the ring when it is behind: a batch of the traced line's
// entries (made with the timing paused, as writers lay them out) appears in the ring at
// once, by one move of the sequence word; the time until the viewer has read them all
// is what they cost it, reading on another core what this one wrote.
void BM_ViewerDrainsABatch(benchmark::State& state) {
    bench::ViewerProcess viewer;
    if (!viewer.Start("bench_trace")) {
        state.SkipWithError("VantEscp did not start");
        return;
    }
    Configure(0x1, TRACE_ROUTE_VIEWER_OTHER);
    if (!EsIsPresent()) {
        state.SkipWithError("the ring is not open");
        return;
    }
    tEsSharedArea* area = EsGetSharedArea();
    constexpr int kBatch = 700;
    const DWORD pid = GetCurrentProcessId();
    const int tid = static_cast<int>(GetCurrentThreadId());
    auto drained = [area] { return EsLoadWord(&area->lTail) == EsLoadWord(&area->lHead); };
    // A viewer reads a batch within milliseconds; one that takes a second has stopped.
    auto spinUntil = [](auto done) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (!done())
            if (std::chrono::steady_clock::now() > giveUp) return false;
        return true;
    };
    int counter = 0;
    double waking = 0, reading = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!spinUntil(drained)) {
            state.ResumeTiming();
            state.SkipWithError("the viewer stopped reading");
            break;
        }
        const ULONGLONG word = EsLoadSequenceHead(area);
        DWORD sequence = EsSequenceOf(word);
        DWORD at = EsHeadOf(word);
        for (int n = 0; n < kBatch; ++n, ++counter) {
            char text[ES_MAX_TEXT];
            const int printed = FormatSameBytes(text, sizeof(text), tid, counter);
            const int length = std::min(std::max(printed, 0), static_cast<int>(ES_MAX_TEXT) - 1) + 1;
            LARGE_INTEGER now{};
            QueryPerformanceCounter(&now);
            BYTE entry[ES_ENTRY_TEXT + ES_MAX_TEXT + 1];
            ++sequence;
            entry[ES_ENTRY_LENGTH] = 0;
            entry[ES_ENTRY_CLASS] = ES_CLASS_OTHER;
            std::memcpy(&entry[ES_ENTRY_PID], &pid, 4);
            std::memcpy(&entry[ES_ENTRY_SEQUENCE], &sequence, 4);
            std::memcpy(&entry[ES_ENTRY_COUNTER], &now.QuadPart, 8);
            std::memcpy(&entry[ES_ENTRY_TEXT], text, static_cast<size_t>(length));
            entry[ES_ENTRY_TEXT + length] = static_cast<BYTE>(now.QuadPart & 0xFF);
            EsRingCopyIn(area, at + 1, &entry[1], static_cast<DWORD>(length) + ES_ENTRY_OVERHEAD - 1);
            EsRingPublishLength(area, at, static_cast<BYTE>(length));
            at = EsRingWrap(at + static_cast<DWORD>(length) + ES_ENTRY_OVERHEAD);
        }
        const ULONGLONG next = (static_cast<ULONGLONG>(at) << 32) | sequence;
        InterlockedCompareExchange64(EsSequenceHeadWord(area), static_cast<LONG64>(next), static_cast<LONG64>(word));
        EsSignalEvent();  // as a writer does when the ring was empty: the viewer may be waiting
        state.ResumeTiming();
        const auto published = std::chrono::steady_clock::now();
        // Drained before the batch: the tail stood at the batch's first entry.
        const auto tailBefore = static_cast<LONG>(EsHeadOf(word));
        const bool began = spinUntil([&] { return EsLoadWord(&area->lTail) != tailBefore; });
        const auto firstRun = std::chrono::steady_clock::now();
        const bool read = began && spinUntil(drained);
        const auto done = std::chrono::steady_clock::now();
        if (!read) {
            state.SkipWithError("the viewer stopped reading");
            break;
        }
        waking += std::chrono::duration<double, std::nano>(firstRun - published).count();
        reading += std::chrono::duration<double, std::nano>(done - firstRun).count();
    }
    // Until the viewer's first run was taken (its wake-up or look), and per line after it.
    state.counters["wake_us"] = waking / 1000.0 / static_cast<double>(state.iterations());
    state.counters["ns_per_line_after"] = reading / static_cast<double>(state.iterations() * (kBatch - 1));
    state.SetItemsProcessed(state.iterations() * kBatch);
    TraceResetState();
    EsResetClientState();
}
BENCHMARK(BM_ViewerDrainsABatch);

// The same line with no viewer reading: once the ring is full, every line first drops
// the oldest entry (walks it, moves the tail, counts it). What a line costs when the
// viewer falls behind.
void BM_RingLineDropPath(benchmark::State& state) {
    // Full before timing: each line of the loop then takes the drop path.
    auto fill = [](auto& line) {
        for (int n = 0; n < 2000; ++n) line();
    };
    RunRingLines(state, fill, kNothingAfter);
}
BENCHMARK(BM_RingLineDropPath);

// The line's own cost: no viewer, and the writing thread itself empties the ring (moves
// the tail to the head) every 256 lines, so no line drops one and no other core takes
// the ring's cache lines. The gap to the line with a viewer running is what reading
// behind the writers costs them.
void BM_RingLineAlone(benchmark::State& state) {
    auto empty = [](tEsSharedArea* area, int written) {
        if ((written & 255) != 0) return;
        LONG tail = EsLoadWord(&area->lTail);
        InterlockedCompareExchange(&area->lTail, EsLoadWord(&area->lHead), tail);
    };
    RunRingLines(state, kNothingBefore, empty);
}
BENCHMARK(BM_RingLineAlone);

// The viewer's side of a line: VantEscp's reader and printer (into /dev/null) take one
// entry an iteration from a ring this thread filled with the traced line above, in
// batches that fit in the ring (written with the timing paused). For a viewer to
// follow a writer that writes flat out, this must cost less than the line itself.
void BM_ViewerReadsAndPrints(benchmark::State& state) {
    Configure(0x1, TRACE_ROUTE_VIEWER_OTHER);
    if (!EsIsPresent()) {
        state.SkipWithError("the ring is not open");
        return;
    }
    tEsSharedArea* area = EsGetSharedArea();
    InterlockedCompareExchange(&area->lTail, EsLoadWord(&area->lHead), EsLoadWord(&area->lTail));
    std::FILE* sink = std::fopen("/dev/null", "w");
    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    {
        vantescp::LinePrinter printer(sink, {}, frequency.QuadPart);
        vantescp::RingReader reader(area);
        std::vector<vantescp::Entry> entries;
        std::string problem;
        size_t next = 0;
        int counter = 0;
        for (auto _ : state) {
            bool refilled = false;  // a batch was written since the last entry read
            while (next == entries.size()) {
                next = 0;
                if (reader.NextRun(&entries, &problem) == vantescp::ReadStatus::Read) break;
                if (refilled) break;  // written, yet nothing to read
                state.PauseTiming();
                for (int n = 0; n < 700; ++n, ++counter)
                    if (TraceSetFunction("PointixScanDeviceNumber")) TracePrint(TRACE_LEVEL_MODULE, SCAN_FORMAT, counter, 42);
                refilled = true;
                state.ResumeTiming();
            }
            if (next == entries.size()) {
                state.SkipWithError("the lines written did not reach the ring");
                break;
            }
            printer.Print(entries[next++]);
        }
    }
    std::fclose(sink);
    TraceResetState();
    EsResetClientState();
}
BENCHMARK(BM_ViewerReadsAndPrints);

void BM_SpdlogNullSink(benchmark::State& state) {
    auto logger = std::make_shared<spdlog::logger>("null", std::make_shared<spdlog::sinks::null_sink_mt>());
    logger->set_pattern("TESKPX <%t> %v");
    int counter = 0;
    for (auto _ : state) {
        logger->info("PointixScanDeviceNumber {} - Found EXISTING Mouse - Model:{}.", counter, 42);
        ++counter;
    }
}
BENCHMARK(BM_SpdlogNullSink);

// ---- a log-file line from two threads ------------------------------------------------

void BM_LogFileLine(benchmark::State& state) {
    if (state.thread_index() == 0) Configure(0x2, 0);
    int counter = 0;
    for (auto _ : state) {
        if (TraceSetFunction("PointixScanDeviceNumber")) TracePrint(TRACE_LEVEL_MODULE, SCAN_FORMAT, counter, 42);
        ++counter;
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) TraceResetState();
}
BENCHMARK(BM_LogFileLine)->Threads(1)->Threads(2)->UseRealTime();

std::shared_ptr<spdlog::logger> g_fileLogger;

void BM_SpdlogFileSinkFlushEveryLine(benchmark::State& state) {
    if (state.thread_index() == 0) {
        auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(g_folder + "/spdlog.txt", true);
        g_fileLogger = std::make_shared<spdlog::logger>("file", sink);
        g_fileLogger->set_pattern("%H:%M:%S.%e [%P] TESKPX <%t> %v");
        g_fileLogger->flush_on(spdlog::level::trace);
    }
    int counter = 0;
    for (auto _ : state) {
        g_fileLogger->info("PointixScanDeviceNumber {} - Found EXISTING Mouse - Model:{}.", counter, 42);
        ++counter;
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) g_fileLogger.reset();
}
BENCHMARK(BM_SpdlogFileSinkFlushEveryLine)->Threads(1)->Threads(2)->UseRealTime();

// ---- ratios --------------------------------------------------------------------------

// Each goal as a ratio of medians over the repetitions, with its peer.
void PrintGoals(const bench::Collector& c) {
    auto ns = [&](const char* name) { return c.Of(name, "time_ns"); };
    std::printf("\nMedians of the repetitions, ns per line (the file: per line of two threads), and ratios:\n");
    bench::PrintRatio("masked-off TRACE_LINE", ns("BM_MaskedOffMacro"), "spdlog disabled level",
                      ns("BM_SpdlogDisabledLevel"), 1.0);
    bench::PrintRatio("masked-off two-step", ns("BM_MaskedOffTwoStep"), "spdlog disabled level",
                      ns("BM_SpdlogDisabledLevel"), 1.0);
    bench::PrintRatio("masked-off TRACE_LINE", ns("BM_MaskedOffMacro"), "bare if", ns("BM_BareIf"), 0);
    bench::PrintRatio("ring line, viewer running", ns("BM_RingLineViewerRunning"), "vsnprintf same bytes",
                      ns("BM_VsnprintfSameBytes"), 1.5);
    bench::PrintRatio("ring line, viewer running", ns("BM_RingLineViewerRunning"), "spdlog null sink",
                      ns("BM_SpdlogNullSink"), 0);
    const double paired = c.Of("BM_RingLineViewerRunning", "x_vsnprintf");
    if (paired > 0) {
        std::printf("%-48s %6.2fx (median over the repetitions of each one's median of paired blocks)"
                    "  (goal <= 1.5x: %s)\n",
                    "  paired with vsnprintf in the same run", paired, paired <= 1.5 ? "met" : "NOT met");
    }
    std::printf("%-48s %10.4f (median share of the ring lines writers dropped)\n", "  viewer fell behind",
                c.Of("BM_RingLineViewerRunning", "dropped"));
    bench::PrintRatio("ring line alone (no viewer, no drops)", ns("BM_RingLineAlone"), "vsnprintf same bytes",
                      ns("BM_VsnprintfSameBytes"), 0);
    std::printf("%-48s %6.2fx\n", "  paired with vsnprintf in the same run", c.Of("BM_RingLineAlone", "x_vsnprintf"));
    bench::PrintRatio("ring line, viewer running", ns("BM_RingLineViewerRunning"), "ring line alone",
                      ns("BM_RingLineAlone"), 0);
    bench::PrintRatio("viewer, a line read and printed", ns("BM_ViewerReadsAndPrints"), "ring line alone",
                      ns("BM_RingLineAlone"), 0);
    bench::PrintRatio("VantEscp draining a batch, a line", c.Of("BM_ViewerDrainsABatch", "ns_per_line_after"),
                      "ring line alone", ns("BM_RingLineAlone"), 0);
    bench::PrintRatio("ring line, no viewer (drops one a line)", ns("BM_RingLineDropPath"), "ring line alone",
                      ns("BM_RingLineAlone"), 0);
    bench::PrintRatio("ring line, no viewer (drops one a line)", ns("BM_RingLineDropPath"), "vsnprintf same bytes",
                      ns("BM_VsnprintfSameBytes"), 0);
    std::printf("%-48s %6.2fx\n", "  paired with vsnprintf in the same run", c.Of("BM_RingLineDropPath", "x_vsnprintf"));
    // Time per line of ours over theirs at most 1: throughput at least theirs.
    bench::PrintRatio("log-file line, 2 threads", c.OfRun("BM_LogFileLine/real_time/threads:2"),
                      "spdlog mt file sink, flush each", c.OfRun("BM_SpdlogFileSinkFlushEveryLine/real_time/threads:2"),
                      1.0);
    bench::PrintRatio("log-file line, 1 thread", c.OfRun("BM_LogFileLine/real_time/threads:1"),
                      "spdlog mt file sink, flush each", c.OfRun("BM_SpdlogFileSinkFlushEveryLine/real_time/threads:1"),
                      0);
}

}  // namespace

int main(int argc, char** argv) {
    // A simulated machine of its own, removed at the end.
    std::string folder = (std::filesystem::temp_directory_path() / "teskpx-bench-trace-XXXXXX").string();
    if (!mkdtemp(folder.data())) return 1;
    g_folder = folder;
    os::SetPrefix(folder);
    // Repetitions, interleaved in random order, unless the command line asks otherwise:
    // the ratios use the medians, and a peer and ours then meet the machine's moods alike.
    std::vector<char*> args(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=9";
    std::string interleaving = "--benchmark_enable_random_interleaving=true";
    auto given = [&](const std::string& flag) {
        for (int i = 1; i < argc; ++i)
            if (std::string(argv[i]).rfind(flag, 0) == 0) return true;
        return false;
    };
    if (!given("--benchmark_repetitions")) args.push_back(repetitions.data());
    if (!given("--benchmark_enable_random_interleaving")) args.push_back(interleaving.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    bench::Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    PrintGoals(collector);
    benchmark::Shutdown();
    TraceResetState();
    EsResetClientState();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
