// Trace layer costs: a masked-off line (the call site's TraceSetFunction and the
// level test only), an enabled line that reaches no sink, and an enabled line
// written to the log file.
#include <benchmark/benchmark.h>
#include <os/machine.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <string>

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

// Trace settings for one benchmark: flags, no routing (nothing to the debugger or viewer).
void Configure(DWORD flags) {
    TraceResetState();
    SetDword(HKEY_LOCAL_MACHINE, TRACE_SETTINGS_KEY, "DebugFlags", flags);
    SetString(HKEY_LOCAL_MACHINE, TRACE_SETTINGS_KEY, "DebugLogFile", "C:\\bench-trace.txt");
    SetDword(HKEY_CURRENT_USER, TRACE_ROUTING_KEY, TRACE_ROUTING_VALUE, 0);
    TraceInit("TESKPX", TRACE_LEVEL_INFO);
    TraceSetFunction("Bench");
    TracePrint(TRACE_LEVEL_MODULE, "Bench - first line reads the routing\n");
}

void BM_MaskedOffLine(benchmark::State& state) {
    Configure(0x1);
    int counter = 0;
    for (auto _ : state) {
        if (TraceSetFunction("ListGetAtMoveNext"))
            TracePrint(TRACE_LEVEL_LIST, "ListGetAtMoveNext( %p, %d ) - Entry.\n", static_cast<void*>(&counter),
                       counter);
        benchmark::DoNotOptimize(++counter);
    }
}
BENCHMARK(BM_MaskedOffLine);

void BM_EnabledLineWithoutSinks(benchmark::State& state) {
    Configure(0x1);
    int counter = 0;
    for (auto _ : state) {
        if (TraceSetFunction("PointixScanDeviceNumber"))
            TracePrint(TRACE_LEVEL_MODULE, "PointixScanDeviceNumber %d - Found EXISTING Mouse - Model:%d.\n", counter,
                       42);
        benchmark::DoNotOptimize(++counter);
    }
}
BENCHMARK(BM_EnabledLineWithoutSinks);

void BM_EnabledLineToLogFile(benchmark::State& state) {
    Configure(0x2);
    int counter = 0;
    for (auto _ : state) {
        if (TraceSetFunction("PointixScanDeviceNumber"))
            TracePrint(TRACE_LEVEL_MODULE, "PointixScanDeviceNumber %d - Found EXISTING Mouse - Model:%d.\n", counter,
                       42);
        benchmark::DoNotOptimize(++counter);
    }
    TraceResetState();
}
BENCHMARK(BM_EnabledLineToLogFile);

}  // namespace

int main(int argc, char** argv) {
    // A simulated machine of its own, removed at the end.
    std::string folder = (std::filesystem::temp_directory_path() / "teskpx-bench-trace-XXXXXX").string();
    if (!mkdtemp(folder.data())) return 1;
    os::SetPrefix(folder);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    TraceResetState();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
