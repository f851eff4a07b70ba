// Cost of the synchronisation and container primitives, measured beside a plain
// atomic increment, two read-modify-writes (what any acquire+release costs at least) and
// a std::mutex lock/unlock in the same run (bench_peers.h).
//   bench_sync --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
// prints, after the table, the acquire+release ratios to those peers (medians).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "FifoMgr.h"
#include "ListMgr.h"
#include "SynchMgr.h"
#include "SynchUtil.h"
#include "bench_peers.h"

// Heap allocations made through operator new, so that a benchmark can show that the
// measured operation makes none.
std::atomic<long> g_allocations{0};

__attribute__((noinline)) void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept {
    std::free(p);
}
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

// Reports the allocations per iteration made since `before`.
void ReportAllocations(benchmark::State& state, long before) {
    state.counters["allocs/iter"] = benchmark::Counter(static_cast<double>(g_allocations.load() - before) /
                                                       static_cast<double>(state.iterations()));
}

void BM_StdAtomicIncrement(benchmark::State& state) {
    std::atomic<long> counter{0};
    for (auto _ : state) {
        counter.fetch_add(1, std::memory_order_seq_cst);
        benchmark::DoNotOptimize(counter);
    }
}
BENCHMARK(BM_StdAtomicIncrement);

BENCHMARK(bench_peers::TwoReadModifyWrites)->Name("TwoReadModifyWrites");
BENCHMARK(bench_peers::StdMutexLockUnlock)->Name("StdMutexLockUnlock");

// Device form, this module's entry: the path of every event dispatch and scan.
void BM_RemoveLockAcquireRelease(benchmark::State& state) {
    static tDevice device;
    std::memset(&device, 0, sizeof(device));
    device.DeviceUMDFlag = UMD_POINTIX_BIT;
    long before = g_allocations.load();
    for (auto _ : state) {
        BOOL held = AcquireRemoveLock(UMD_POINTIX, LOCK_PointixDispatchEvent, &device);
        benchmark::DoNotOptimize(held);
        ReleaseRemoveLock(UMD_POINTIX, LOCK_PointixDispatchEvent, &device);
    }
    ReportAllocations(state, before);
}
BENCHMARK(BM_RemoveLockAcquireRelease);

// Single-lock form, as on a hardware event.
void BM_SingleRemoveLockAcquireRelease(benchmark::State& state) {
    tRemoveLock lock{};
    for (auto _ : state) {
        BOOL held = AcquireRemoveLock(&lock);
        benchmark::DoNotOptimize(held);
        ReleaseRemoveLock(&lock);
    }
}
BENCHMARK(BM_SingleRemoveLockAcquireRelease);

// Uncontended critical region: one wait and one release on a Win32 mutex.
void BM_CriticalRegionEnterLeave(benchmark::State& state) {
    HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
    for (auto _ : state) {
        BOOL entered = CriticalRegionEnter(mutex, nullptr);
        benchmark::DoNotOptimize(entered);
        CriticalRegionLeave(mutex);
    }
    CloseHandle(mutex);
}
BENCHMARK(BM_CriticalRegionEnterLeave);

// A walk of a list of N items, both ways; reported per item.
void BM_ListWalk(benchmark::State& state) {
    struct Record {
        ULONGLONG ullValue;
    };
    const ULONG items = static_cast<ULONG>(state.range(0));
    const ULONG itemSize = LIST_ITEM_HEADER_SIZE + sizeof(Record);
    std::vector<uint64_t> area((256 + items * itemSize) / 8 + 1, 0);
    auto* base = reinterpret_cast<BYTE*>(area.data());
    reinterpret_cast<tShareHeader*>(base)->lSize = static_cast<LONG>(area.size() * 8);
    auto* list = reinterpret_cast<tList*>(base + 64);
    ListInit(base, list, base + 128, items * itemSize, sizeof(Record), FALSE);
    for (ULONG i = 0; i < items; i++) {
        static_cast<Record*>(ListGetAt(base, list, ListCreate(base, list)))->ullValue = i;
    }
    long before = g_allocations.load();
    for (auto _ : state) {
        ULONGLONG sum = 0;
        POS pos = ListGetFirstPosition(list);
        while (auto* rec = static_cast<Record*>(ListGetAtMoveNext(base, list, &pos))) {
            sum += rec->ullValue;
        }
        benchmark::DoNotOptimize(sum);
    }
    ReportAllocations(state, before);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * items);
}
BENCHMARK(BM_ListWalk)->Arg(64)->Arg(1024);

// One add and one get of a 16-byte element through the caller's mutex.
void BM_FifoAddGet(benchmark::State& state) {
    std::vector<uint64_t> area(1024 / 8 + 16, 0);
    auto* base = reinterpret_cast<BYTE*>(area.data());
    reinterpret_cast<tShareHeader*>(base)->lSize = static_cast<LONG>(area.size() * 8);
    auto* fifo = reinterpret_cast<tFifo*>(base + 16);
    FifoInit(base, fifo, base + 64, 1024, sizeof(tWorkItem));
    HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
    tWorkItem in{nullptr, base};
    tWorkItem out{};
    long before = g_allocations.load();
    for (auto _ : state) {
        FifoAdd(base, fifo, &in, mutex);
        FifoGet(base, fifo, &out, mutex);
        benchmark::DoNotOptimize(out);
    }
    ReportAllocations(state, before);
    CloseHandle(mutex);
}
BENCHMARK(BM_FifoAddGet);

}  // namespace

int main(int argc, char** argv) {
    return bench_peers::RunWithRatios(argc, argv, [](const bench_peers::MedianCollector& c) {
        c.PrintRatio("remove lock acquire+release", "BM_SingleRemoveLockAcquireRelease", "TwoReadModifyWrites");
        c.PrintRatio("critical region enter+leave", "BM_CriticalRegionEnterLeave", "StdMutexLockUnlock");
        c.PrintRatio("critical region enter+leave", "BM_CriticalRegionEnterLeave", "TwoReadModifyWrites");
    });
}
