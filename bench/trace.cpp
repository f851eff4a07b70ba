// Trace layer costs against peers measured in the same run:
//   - a masked-off line, in the TRACE_LINE form and in the two-step form
//     (TraceSetFunction, then the line), against a bare if and spdlog's call at a
//     disabled level;
//   - an enabled line into the viewer's ring while VantEscp runs, against a bare
//     vsnprintf of the same bytes (and spdlog into a null sink);
//   - a log-file line from two threads, against spdlog's multi-threaded file sink
//     that flushes every line (ours reach the file one by one, in order, across
//     processes).
// Runs each benchmark several times and prints the ratios of the medians at the end.
#include <benchmark/benchmark.h>
#include <os/machine.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "EsClient.h"
#include "Trace.h"
#include "TraceInternal.h"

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

// The same bytes as the traced line below: head and body in one vsnprintf.
void BM_VsnprintfSameBytes(benchmark::State& state) {
    char line[TRACE_LINE_BUFFER_SIZE];
    int tid = static_cast<int>(GetCurrentThreadId());
    int counter = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(FormatV(line, sizeof(line), "%s <%04d> " SCAN_FORMAT, "TESKPX", tid, counter, 42));
        benchmark::ClobberMemory();
        ++counter;
    }
}
BENCHMARK(BM_VsnprintfSameBytes);

// VantEscp reading the ring (into /dev/null) for the whole run.
class RunningViewer {
public:
    bool Start() {
        std::string commandLine = "VantEscp MEM:Local\\VantErrScope -o /dev/null";
        std::vector<char> buffer(commandLine.begin(), commandLine.end());
        buffer.push_back('\0');
        STARTUPINFOA startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info{};
        std::string program = os::ToWindowsPath(VANTESCP_PATH);
        if (!CreateProcessA(program.c_str(), buffer.data(), NULL, NULL, FALSE, 0, NULL, NULL, &startup, &info))
            return false;
        CloseHandle(info.hThread);
        m_process = info.hProcess;
        for (int waited = 0; waited < 5000; waited += 10) {
            HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, ES_SHARED_AREA_NAME);
            if (mapping) {
                auto* area = static_cast<const tEsSharedArea*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
                bool running = area && EsLoadWord(&area->lViewerRunning) != 0;
                if (area) UnmapViewOfFile(area);
                CloseHandle(mapping);
                if (running) return true;
            }
            Sleep(10);
        }
        return false;
    }
    ~RunningViewer() {
        if (!m_process) return;
        TerminateProcess(m_process, 0);
        WaitForSingleObject(m_process, 5000);
        CloseHandle(m_process);
    }

private:
    HANDLE m_process = nullptr;
};

void BM_RingLineViewerRunning(benchmark::State& state) {
    RunningViewer viewer;
    if (!viewer.Start()) {
        state.SkipWithError("VantEscp did not start");
        return;
    }
    Configure(0x1, TRACE_ROUTE_VIEWER_OTHER);
    if (!EsIsPresent()) {
        state.SkipWithError("the ring is not open");
        return;
    }
    int counter = 0;
    for (auto _ : state) {
        if (TraceSetFunction("PointixScanDeviceNumber")) TracePrint(TRACE_LEVEL_MODULE, SCAN_FORMAT, counter, 42);
        ++counter;
    }
    tEsSharedArea* area = EsGetSharedArea();
    state.counters["dropped"] = static_cast<double>(EsLoadWord(&area->lOtherDropped));
    state.counters["disabled"] = static_cast<double>(EsLoadWord(&area->lWritingDisabled));
    TraceResetState();
    EsResetClientState();
}
BENCHMARK(BM_RingLineViewerRunning);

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
BENCHMARK(BM_LogFileLine)->Threads(2)->UseRealTime();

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
BENCHMARK(BM_SpdlogFileSinkFlushEveryLine)->Threads(2)->UseRealTime();

// ---- ratios --------------------------------------------------------------------------

// Keeps the median of every benchmark's repetitions (or its single run).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            bool single = run.run_type == Run::RT_Iteration && !m_medians.count(run.run_name.function_name);
            if (!median && !single) continue;
            double perItem = run.GetAdjustedRealTime();
            m_medians[run.run_name.function_name] = perItem;
        }
    }

    void PrintRatios() const {
        std::printf("\nRatios of medians (time per line; for the file, throughput of two threads):\n");
        Ratio("masked-off TRACE_LINE / spdlog disabled level", "BM_MaskedOffMacro", "BM_SpdlogDisabledLevel",
              "at most 1");
        Ratio("masked-off two-step / spdlog disabled level", "BM_MaskedOffTwoStep", "BM_SpdlogDisabledLevel",
              "at most 1");
        Ratio("masked-off TRACE_LINE / bare if", "BM_MaskedOffMacro", "BM_BareIf", "");
        Ratio("ring line, viewer running / vsnprintf same bytes", "BM_RingLineViewerRunning",
              "BM_VsnprintfSameBytes", "at most 1.5");
        Ratio("ring line, viewer running / spdlog null sink", "BM_RingLineViewerRunning", "BM_SpdlogNullSink", "");
        // Throughput ours / theirs is their time per line over ours.
        Ratio("log-file throughput, 2 threads: ours / spdlog file sink flushing every line",
              "BM_SpdlogFileSinkFlushEveryLine", "BM_LogFileLine", "at least 1");
    }

private:
    double Find(const std::string& prefix) const {
        for (const auto& [name, value] : m_medians)
            if (name.rfind(prefix, 0) == 0) return value;
        return 0;
    }
    void Ratio(const char* what, const char* numerator, const char* denominator, const char* goal) const {
        double top = Find(numerator), bottom = Find(denominator);
        if (top <= 0 || bottom <= 0) {
            std::printf("  %-78s  (not measured)\n", what);
            return;
        }
        std::printf("  %-78s %6.2f%s%s\n", what, top / bottom, *goal ? "   goal: " : "", goal);
    }

    std::map<std::string, double> m_medians;
};

}  // namespace

int main(int argc, char** argv) {
    // A simulated machine of its own, removed at the end.
    std::string folder = (std::filesystem::temp_directory_path() / "teskpx-bench-trace-XXXXXX").string();
    if (!mkdtemp(folder.data())) return 1;
    g_folder = folder;
    os::SetPrefix(folder);
    // Repetitions unless the command line asks otherwise: the ratios use the medians.
    std::vector<char*> args(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=5";
    bool given = false;
    for (int i = 1; i < argc; ++i) given = given || std::string(argv[i]).rfind("--benchmark_repetitions", 0) == 0;
    if (!given) args.push_back(repetitions.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    TraceResetState();
    EsResetClientState();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
