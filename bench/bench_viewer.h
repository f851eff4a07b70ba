// Helpers of the end-to-end benchmarks: the trace viewer as a process of its own (the
// production setting: without one every trace line takes the drop path), the count of
// trace lines written to its ring, and medians of repetitions with ratios to peers.
#pragma once

#include <EsSharedArea.h>
#include <benchmark/benchmark.h>
#include <windows.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace bench {

// VantEscp next to the benchmark, reading the ring into /dev/null.
class ViewerProcess {
public:
    ViewerProcess() = default;
    ~ViewerProcess() { Stop(); }
    ViewerProcess(const ViewerProcess&) = delete;
    ViewerProcess& operator=(const ViewerProcess&) = delete;

    // Starts the viewer and waits (at most 5 s) until it says it runs. False when there is
    // no viewer program or it did not come up.
    bool Start(const char* who) {
        std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
        std::string path = (self.parent_path() / "VantEscp").string();
        if (access(path.c_str(), X_OK) != 0) {
            std::fprintf(stderr, "%s: no viewer at %s; running without one\n", who, path.c_str());
            return false;
        }
        std::string area = std::string(ES_VIEWER_AREA_PREFIX) + ES_SHARED_AREA_NAME;
        char* argv[] = {path.data(), area.data(), const_cast<char*>("-o"), const_cast<char*>("/dev/null"), nullptr};
        if (posix_spawn(&m_pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) {
            m_pid = 0;
            return false;
        }
        for (int i = 0; i < 500; ++i) {
            if (Area() && Area()->lViewerRunning != 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::fprintf(stderr, "%s: the viewer did not come up\n", who);
        return false;
    }
    void Stop() {
        if (m_view) UnmapViewOfFile(m_view);
        if (m_mapping) CloseHandle(m_mapping);
        m_view = nullptr;
        m_mapping = nullptr;
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = 0;
    }

    // Lines written to the ring so far (by every writer of the machine).
    long LinesWritten() {
        const tEsSharedArea* area = Area();
        return area ? std::atomic_ref<const LONG>(area->lSequence).load() : 0;
    }

    // Lines writers dropped from the ring to make room, because the viewer had not read them.
    long LinesDropped() {
        const tEsSharedArea* area = Area();
        if (!area) return 0;
        return long(std::atomic_ref<const LONG>(area->lOtherDropped).load()) +
               std::atomic_ref<const LONG>(area->lWarningsDropped).load() +
               std::atomic_ref<const LONG>(area->lErrorsDropped).load();
    }

private:
    const tEsSharedArea* Area() {
        if (!m_view) {
            m_mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, ES_SHARED_AREA_NAME);
            if (!m_mapping) return nullptr;
            m_view = MapViewOfFile(m_mapping, FILE_MAP_READ, 0, 0, ES_MAPPING_SIZE);
            if (!m_view) return nullptr;
        }
        return static_cast<const tEsSharedArea*>(m_view);
    }

    pid_t m_pid = 0;
    HANDLE m_mapping = nullptr;
    void* m_view = nullptr;
};

inline double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Keeps the per-repetition values of chosen counters (and the real time per iteration)
// of every benchmark, to print medians and ratios after the run.
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            // With --benchmark_report_aggregates_only only the medians come here.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type != Run::RT_Iteration && !median) continue;
            const std::string prefix = m_phase.empty() ? "" : m_phase + "/";
            if (median && m_runTimes.count(prefix + run.run_name.str())) continue;  // the repetitions came too
            const std::string name = prefix + run.run_name.function_name;
            m_values[name]["time_ns"].push_back(run.GetAdjustedRealTime());
            m_runTimes[prefix + run.run_name.str()].push_back(run.GetAdjustedRealTime());
            for (const auto& [counter, value] : run.counters) m_values[name][counter].push_back(value);
        }
    }
    // Names the results of the following runs "<phase>/<benchmark>".
    void SetPhase(std::string phase) { m_phase = std::move(phase); }

    double Sum(const std::string& benchmark, const std::string& counter) const {
        double sum = 0;
        for (double v : All(benchmark, counter)) sum += v;
        return sum;
    }
    // The median of `counter` over the repetitions of `benchmark` (0 when not run).
    double Of(const std::string& benchmark, const std::string& counter) const {
        auto b = m_values.find(benchmark);
        if (b == m_values.end()) return 0;
        auto c = b->second.find(counter);
        return c == b->second.end() ? 0 : Median(c->second);
    }
    // The median time per iteration of the run named `name` ("BM_X/16", after a phase
    // "phase/BM_X/16"), arguments and all, in the benchmark's time unit.
    double OfRun(const std::string& name) const {
        for (const auto& [run, values] : m_runTimes)
            if (run == name || run.rfind(name + "/", 0) == 0) return Median(values);
        return 0;
    }
    std::vector<double> All(const std::string& benchmark, const std::string& counter) const {
        auto b = m_values.find(benchmark);
        if (b == m_values.end()) return {};
        auto c = b->second.find(counter);
        return c == b->second.end() ? std::vector<double>{} : c->second;
    }

private:
    std::string m_phase;
    std::map<std::string, std::map<std::string, std::vector<double>>> m_values;
    std::map<std::string, std::vector<double>> m_runTimes;
};

// Stores trace level `level` in the machine's registry, for the module to read when it
// loads, or removes the value (the defaults apply) when there is none.
inline void SetTraceLevel(std::optional<DWORD> level) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vantrel\\TESK", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return;
    if (level) {
        DWORD value = *level;
        RegSetValueExA(key, "DebugLevel", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
    } else {
        RegDeleteValueA(key, "DebugLevel");
    }
    RegCloseKey(key);
}

// The command line with `defaults` ("--benchmark_x=v") added for each flag it does not
// name itself; the strings live as long as the returned vector's source strings.
inline std::vector<char*> WithDefaults(int argc, char** argv, std::vector<std::string>& defaults) {
    std::vector<char*> args(argv, argv + argc);
    for (std::string& flag : defaults) {
        const std::string name = flag.substr(0, flag.find('=') + 1);
        bool given = false;
        for (int i = 1; i < argc; ++i) given = given || std::string(argv[i]).rfind(name, 0) == 0;
        if (!given) args.push_back(flag.data());
    }
    return args;
}

// Prints "what: a / b = r x (goal <= g: met)".
inline void PrintRatio(const char* what, double value, const char* peer, double peerValue, double goal) {
    if (value <= 0 || peerValue <= 0) {
        std::printf("%-48s not measured\n", what);
        return;
    }
    const double ratio = value / peerValue;
    std::printf("%-48s %10.3f / %-34s %10.3f = %6.2fx", what, value, peer, peerValue, ratio);
    if (goal > 0) std::printf("  (goal <= %.1fx: %s)", goal, ratio <= goal ? "met" : "NOT met");
    std::printf("\n");
}

}  // namespace bench
