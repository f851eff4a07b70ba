#include "viewer.h"

#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <chrono>
#include <cinttypes>
#include <optional>
#include <thread>

#include "client_watch.h"
#include "pacing.h"
#include "ring_reader.h"
#include "shared_area.h"

namespace vantescp {
namespace {

struct DropCounts {
    uint32_t other = 0;
    uint32_t warnings = 0;
    uint32_t errors = 0;

    static DropCounts Of(const tEsSharedArea* area) {
        return {static_cast<uint32_t>(EsLoadWord(&area->lOtherDropped)),
                static_cast<uint32_t>(EsLoadWord(&area->lWarningsDropped)),
                static_cast<uint32_t>(EsLoadWord(&area->lErrorsDropped))};
    }
    bool Any() const { return other || warnings || errors; }
    uint64_t Total() const { return static_cast<uint64_t>(other) + warnings + errors; }
    DropCounts Since(const DropCounts& earlier) const {
        return {other - earlier.other, warnings - earlier.warnings, errors - earlier.errors};
    }
    std::string Describe() const {
        return std::to_string(other) + " other lines, " + std::to_string(warnings) + " warnings and " +
               std::to_string(errors) + " errors";
    }
};

// The parent process, 0 when it has ended (the viewer was handed to init).
uint32_t StarterProcessId() {
    pid_t parent = ::getppid();
    return parent <= 1 ? 0 : static_cast<uint32_t>(parent);
}

bool ProcessAlive(DWORD pid) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!process) return false;
    DWORD code = 0;
    bool alive = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    return alive;
}

// The calling thread's timer slack, set for the viewer's run and given back after it:
// the pauses between its looks last microseconds, and the usual slack (50 us) would
// stretch each to several times its length.
class TimerSlack {
public:
    explicit TimerSlack(unsigned long nanos) {
#if defined(__linux__)
        const int previous = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
        if (previous > 0 && prctl(PR_SET_TIMERSLACK, nanos, 0, 0, 0) == 0)
            m_previous = static_cast<unsigned long>(previous);
#else
        (void)nanos;
#endif
    }
    ~TimerSlack() {
#if defined(__linux__)
        if (m_previous) prctl(PR_SET_TIMERSLACK, m_previous, 0, 0, 0);
#endif
    }
    TimerSlack(const TimerSlack&) = delete;
    TimerSlack& operator=(const TimerSlack&) = delete;

private:
    unsigned long m_previous = 0;
};

// A process watched for its end; one that cannot be opened has ended already.
class ProcessWatch {
public:
    explicit ProcessWatch(uint32_t pid)
        : m_process(pid ? OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid) : nullptr) {}
    ~ProcessWatch() {
        if (m_process) CloseHandle(m_process);
    }
    ProcessWatch(const ProcessWatch&) = delete;
    ProcessWatch& operator=(const ProcessWatch&) = delete;
    bool Ended() const {
        DWORD code = 0;
        return !m_process || !GetExitCodeProcess(m_process, &code) || code != STILL_ACTIVE;
    }

private:
    HANDLE m_process;
};

// Takes the viewer-running word: free, or left by a viewer that has ended.
bool ClaimViewerRunning(tEsSharedArea* area, LONG self, LONG* other) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        LONG current = EsLoadWord(&area->lViewerRunning);
        if (current == self) return true;
        if (current != 0 && ProcessAlive(static_cast<DWORD>(current))) {
            *other = current;
            return false;
        }
        if (InterlockedCompareExchange(&area->lViewerRunning, self, current) == current) return true;
    }
    *other = EsLoadWord(&area->lViewerRunning);
    return false;
}

class Run {
public:
    Run(const ViewerOptions& options, tEsSharedArea* area, LinePrinter& printer)
        : m_options(options), m_area(area), m_printer(printer), m_reader(area), m_dropped(DropCounts::Of(area)),
          m_droppedAtStart(m_dropped) {}

    // Reads until the ring gives nothing more for now; returns what stopped it. With
    // `batch`, also stops (answering Read) after a run that reached the entry the
    // writers are at: reading on would only wait at their heels, on the very cache lines
    // they are filling.
    ReadStatus Drain(bool batch = false) {
        for (;;) {
            std::string problem;
            ReadStatus status = m_reader.NextRun(&m_entries, &problem);
            if (status == ReadStatus::Lost) continue;
            if (status == ReadStatus::Read) {
                Show();
                if (batch && m_reader.CaughtUp()) {
                    AfterDrain();
                    return status;
                }
                continue;
            }
            if (status == ReadStatus::Busy || status == ReadStatus::Invalid) {
                Stuck(status, problem);
            } else if (status == ReadStatus::BadOffsets) {
                if (!m_badOffsetsNoted) m_printer.Note("the area is corrupt: " + problem);
                m_badOffsetsNoted = true;
            } else {
                m_stuckTail = kNotStuck;
            }
            AfterDrain();
            return status;
        }
    }

    // Looks for the next entry every `gapMicros` for up to `micros`, without touching
    // what the writers use but the tail; true when it read some or the ring must be read
    // in full. Each look takes the cache line a writer may be filling, so the looks are
    // spaced: busy writers then find a batch of their lines read at once instead of
    // every line pulled away behind them. Between looks the viewer sleeps: a viewer that
    // spins takes from the writers what their cores share on the host (bench_events at
    // saturation: 10-15% of the default level's events).
    bool Poll(uint32_t micros, uint32_t gapMicros) {
        LARGE_INTEGER start{}, now{}, frequency{};
        QueryPerformanceFrequency(&frequency);
        QueryPerformanceCounter(&start);
        const LONGLONG budget = frequency.QuadPart * micros / 1000000;
        for (;;) {
            std::this_thread::sleep_for(std::chrono::microseconds(gapMicros));
            std::string problem;
            ReadStatus status = m_reader.NextRun(&m_entries, &problem, true);
            if (status == ReadStatus::Read) {
                Show();
                return true;
            }
            if (status != ReadStatus::Empty) return true;  // to be read in full
            QueryPerformanceCounter(&now);
            if (now.QuadPart - start.QuadPart >= budget) return false;
        }
    }

    // The lines passed over that no writer counted as dropped.
    uint64_t LinesLost() const {
        uint64_t dropped = DropCounts::Of(m_area).Since(m_droppedAtStart).Total();
        uint64_t passed = m_reader.LinesPassed() + m_linesSkipped;
        return passed > dropped ? passed - dropped : 0;
    }

    ClientWatch& Clients() { return m_clients; }
    uint64_t LinesRead() const { return m_read; }
    uint64_t BytesSkipped() const { return m_bytesSkipped; }

private:
    static constexpr uint32_t kNotStuck = UINT32_MAX;

    void Show() {
        m_stuckTail = kNotStuck;
        for (const Entry& entry : m_entries) {
            m_clients.Saw(entry.pid);
            m_printer.Print(entry);
        }
        m_read += m_entries.size();
    }

    // An entry at the tail that does not complete: wait for it a while, then go on at
    // the next sound entry behind it, so that readers and writers go on and only what
    // cannot be read is lost.
    void Stuck(ReadStatus status, const std::string& problem) {
        uint32_t tail = m_reader.Tail();
        ULONGLONG now = GetTickCount64();
        if (tail != m_stuckTail) {
            m_stuckTail = tail;
            m_stuckSince = now;
            return;
        }
        if (now - m_stuckSince < m_options.graceMs) return;
        m_stuckTail = kNotStuck;
        std::optional<Skip> skip = m_reader.Resync();
        if (!skip || skip->bytes == 0) return;
        m_bytesSkipped += skip->bytes;
        std::string lost = "the lines lost are not known";
        if (skip->firstLost) {
            uint32_t count = *skip->lastLost - *skip->firstLost + 1;
            m_linesSkipped += count;
            lost = count == 1 ? "line " + std::to_string(*skip->firstLost) + " lost"
                              : std::to_string(count) + " lines lost (" + std::to_string(*skip->firstLost) + " to " +
                                    std::to_string(*skip->lastLost) + ")";
        }
        m_printer.Note("skipped " + std::to_string(skip->bytes) + " bytes at ring offset " +
                       std::to_string(skip->fromOffset) + ": " +
                       (status == ReadStatus::Busy ? "an entry was never finished" : problem) + "; " + lost);
    }

    // A client whose attempts kept colliding stops every client from writing; while
    // head and tail are sound the viewer lets them write again rather than lose every
    // later line. (A writer that finds the area truly corrupt disables it again.)
    void ReenableWriting() {
        if (EsLoadWord(&m_area->lWritingDisabled) == 0) return;
        auto tail = static_cast<uint32_t>(EsLoadWord(&m_area->lTail));
        auto head = static_cast<uint32_t>(EsLoadWord(&m_area->lHead));
        if (tail >= ES_RING_SIZE || head >= ES_RING_SIZE) return;
        if (tail > head && tail - head <= ES_RING_GAP) return;  // no free space: not a writer's state
        if (InterlockedCompareExchange(&m_area->lWritingDisabled, 0, 1) == 1) {
            m_printer.Note("a client had disabled writing (its writes kept colliding): writing enabled again");
        }
    }

    void AfterDrain() {
        ReenableWriting();
        DropCounts now = DropCounts::Of(m_area);
        DropCounts delta = now.Since(m_dropped);
        if (delta.Any()) m_printer.Note("writers dropped " + delta.Describe() + " to make room");
        m_dropped = now;
        // Stored only when it changed: the word shares its cache line with the words
        // every writer swaps, and a store takes that line away from them.
        const auto read = static_cast<LONG>(m_read);
        if (read != m_statisticStored) {
            EsStoreWord(&m_area->lViewerStatistic, read);
            m_statisticStored = read;
        }
    }

    const ViewerOptions& m_options;
    tEsSharedArea* m_area;
    LinePrinter& m_printer;
    RingReader m_reader;
    std::vector<Entry> m_entries;  // the run just read
    ClientWatch m_clients;
    DropCounts m_dropped;
    DropCounts m_droppedAtStart;
    uint64_t m_read = 0;
    LONG m_statisticStored = -1;  // what lViewerStatistic was last set to (-1: not yet)
    uint64_t m_bytesSkipped = 0;
    uint64_t m_linesSkipped = 0;
    uint32_t m_stuckTail = kNotStuck;
    ULONGLONG m_stuckSince = 0;
    bool m_badOffsetsNoted = false;
};

}  // namespace

int RunViewer(const ViewerOptions& options, std::FILE* out, std::FILE* err, const std::atomic<bool>& stop) {
    SharedArea shared;
    std::string error;
    if (!shared.Open(options.areaName, &error)) {
        std::fprintf(err, "VantEscp: %s\n", error.c_str());
        return kExitAreaUnusable;
    }
    tEsSharedArea* area = shared.Area();
    auto self = static_cast<LONG>(GetCurrentProcessId());
    LONG other = 0;
    if (!ClaimViewerRunning(area, self, &other)) {
        std::fprintf(err, "VantEscp: another viewer (process %ld) is reading %s\n", static_cast<long>(other),
                     options.areaName.c_str());
        return kExitOtherViewer;
    }
    // A viewer started for a client's launch claim gives the claim back at its end,
    // so that a later error starts a new viewer.
    bool launchedForClaim = EsLoadWord(&area->lLaunchClaimed) != 0;

    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    LinePrinter printer(out, options.print, frequency.QuadPart);
    DropCounts before = DropCounts::Of(area);
    if (before.Any()) printer.Note("before this viewer started, writers dropped " + before.Describe());

    Run run(options, area, printer);
    TimerSlack slack(1000);
    // Started for a client's launch claim, the viewer serves its clients and ends when
    // they (the starting one among them) have ended. Started by a user, it follows the
    // ring like a log follower: it waits for writers, shows every run's lines, and ends
    // when its starter (the shell, or the program that started it) ends.
    ProcessWatch starter(StarterProcessId());
    if (launchedForClaim) run.Clients().WatchStarter(StarterProcessId());
    const char* reason = "stopped";
    constexpr uint32_t kPollMicros = 200;
    // Between batches of a busy writer: short against the time writers take to fill
    // the ring (a line of 100 bytes every 100 ns fills it in 100 us).
    constexpr uint32_t kBatchGapMicros = 10;
    Pacing pacing;
    for (;;) {
        // While lines keep coming, in batches (see Drain); once (printing what the ring
        // holds) reads it right through.
        ReadStatus status = run.Drain(!options.once);
        if (!Pacing::AtWritersHeels(status) || !pacing.Yielding()) {
            printer.Flush();
            std::fflush(out);
        }
        if (stop.load()) break;
        if (options.once && (status == ReadStatus::Empty || status == ReadStatus::BadOffsets)) {
            reason = "the ring has been read";
            break;
        }
        if (EsLoadWord(&area->lShutdownRequested) != 0) {
            run.Drain();  // what was written before the request
            reason = "shutdown requested";
            break;
        }
        if (launchedForClaim) {
            run.Clients().Update(area);
            if (run.Clients().AllGone()) {
                run.Drain();  // a client's last lines, written just before it ended
                reason = "its clients have ended";
                break;
            }
        } else if (starter.Ended()) {
            run.Drain();
            reason = "its starter has ended";
            break;
        }
        // Writers that are busy write the next line within microseconds: look for it a
        // little while (without touching their words) before pausing.
        const bool found = Pacing::QuickLooksAfter(status) && run.Poll(kPollMicros, kBatchGapMicros);
        switch (pacing.After(status, found)) {
        case Pause::None:
            break;
        case Pause::Yield:
            Sleep(0);
            break;
        case Pause::Short:
            WaitForSingleObject(shared.Event(), Pacing::kShortWaitMs);
            break;
        case Pause::Long:
            WaitForSingleObject(shared.Event(), options.waitMs);
            break;
        }
    }
    uint64_t lost = run.LinesLost();
    printer.Note(std::string("VantEscp ends (") + reason + "): " + std::to_string(run.LinesRead()) + " lines read" +
                 (lost ? ", " + std::to_string(lost) + " lines lost" : "") +
                 (run.BytesSkipped() ? ", " + std::to_string(run.BytesSkipped()) + " bytes skipped" : ""));
    std::fflush(out);
    if (launchedForClaim) EsStoreWord(&area->lLaunchClaimed, 0);
    InterlockedCompareExchange(&area->lViewerRunning, 0, self);
    return kExitOk;
}

}  // namespace vantescp
