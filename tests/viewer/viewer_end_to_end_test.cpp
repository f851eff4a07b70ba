// Writer processes and threads against the built VantEscp: every line read once and
// in order per writer while the viewer keeps up, drop counters that account for
// every line it did not read, and a viewer that ends when its clients have.
#include <gtest/gtest.h>
#include <os/machine.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "EsClient.h"
#include "Trace.h"
#include "TraceInternal.h"
#include "support/child_process.h"
#include "support/temp_prefix.h"
#include "viewer_run_util.h"

namespace teskpx::test {
namespace {

constexpr DWORD kViewerRouting = 0x700;  // every line to the ring, no viewer start

// Child: writer W with T threads, each tracing N lines of mixed classes; with a fifth
// argument, the threads start together once that (manual-reset) event is set.
TESKPX_CHILD(es_writer) {
    if (argc < 4) return 2;
    int writer = std::atoi(argv[0]);
    int threads = std::atoi(argv[1]);
    int lines = std::atoi(argv[2]);
    DWORD routing = static_cast<DWORD>(std::strtoul(argv[3], nullptr, 16));
    HANDLE go = argc > 4 ? CreateEventA(NULL, TRUE, FALSE, argv[4]) : NULL;
    TraceInit("TESKPX", TRACE_LEVEL_INFO);
    TraceSetRouting(routing, 0xFFFFFFFFu);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([=] {
            if (go) WaitForSingleObject(go, 30000);
            for (int n = 0; n < lines; ++n) {
                if (n % 5 == 0) {
                    TRACE_ERROR("Writer", "writer %d thread %d line %d", writer, t, n);
                } else if (n % 5 == 1) {
                    TRACE_WARNING("Writer", "writer %d thread %d line %d", writer, t, n);
                } else {
                    TRACE_LINE("Writer", TRACE_LEVEL_MODULE, "writer %d thread %d line %d", writer, t, n);
                }
            }
        });
    }
    for (auto& worker : workers) worker.join();
    TraceExit();
    if (go) CloseHandle(go);
    return 0;
}

class ViewerEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        // This process's own trace lines stay out of the ring.
        TraceResetState();
        TraceDisableRouting();
        EsResetClientState();
        m_folder = MakeTempFolder("viewer-out");
        ASSERT_FALSE(m_folder.empty());
    }
    void TearDown() override {
        EsResetClientState();
        TraceResetState();
    }

    // This process as a client of the area: it keeps the area alive and the viewer
    // running until it asks for shutdown.
    tEsSharedArea* JoinAsClient() {
        EXPECT_TRUE(EsCreateEvent(ES_SHARED_AREA_NAME));
        EXPECT_TRUE(EsOpenSharedMemory(ES_SHARED_AREA_NAME));
        EsClientSavePid();
        return EsGetSharedArea();
    }

    void RunWriters(int writers, int threads, int lines, int firstWriter = 0) {
        std::vector<HANDLE> children;
        for (int w = firstWriter; w < firstWriter + writers; ++w) {
            char routing[16];
            std::snprintf(routing, sizeof(routing), "%x", kViewerRouting);
            HANDLE child = StartChild("es_writer", {std::to_string(w), std::to_string(threads),
                                                    std::to_string(lines), routing});
            ASSERT_NE(child, nullptr);
            children.push_back(child);
        }
        for (HANDLE child : children) EXPECT_EQ(WaitChild(child, 60000), 0);
    }

    static uint64_t Dropped(const tEsSharedArea* area) {
        return static_cast<uint64_t>(area->lOtherDropped) + area->lWarningsDropped + area->lErrorsDropped;
    }

    std::string m_folder;
};

TEST_F(ViewerEndToEndTest, RunningViewerReadsWhatWritersWrite) {
    struct Case {
        const char* name;
        int writers, threads, lines;
        bool fitsTheRing;  // then nothing can be dropped, whatever the viewer's pace
    } const cases[] = {
        {"fits the ring", 3, 3, 60, true},
        {"many times the ring", 4, 2, 2000, false},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EsResetClientState();
        tEsSharedArea* area = JoinAsClient();
        ASSERT_NE(area, nullptr);
        std::string outputPath = m_folder + "/live" + std::to_string(round++) + ".txt";
        HANDLE viewer = StartViewer({"MEM:Local\\VantErrScope", "-o", outputPath});
        ASSERT_NE(viewer, nullptr);
        ASSERT_TRUE(WaitFor([&] { return area->lViewerRunning != 0; }));

        RunWriters(c.writers, c.threads, c.lines);

        // A second viewer is refused while this one reads.
        HANDLE second = StartViewer({"MEM:Local\\VantErrScope", "--once"});
        EXPECT_EQ(WaitChild(second, 30000), 3);

        ASSERT_TRUE(EsShutdownServer());
        EXPECT_EQ(WaitChild(viewer, 30000), 0);
        EXPECT_EQ(area->lViewerRunning, 0);

        const size_t total = static_cast<size_t>(c.writers) * c.threads * c.lines;
        ViewerOutput output = ParseOutput(outputPath);
        size_t read = CheckOnceAndInOrder(output);
        std::string notes;
        for (const auto& note : output.notes) notes += note + "\n";
        SCOPED_TRACE(notes);
        EXPECT_EQ(static_cast<size_t>(area->lViewerStatistic), read);
        if (HasNote(output, "disabled writing") || HasNote(output, "skipped")) {
            // Writers that kept colliding (a heavily loaded machine) gave up some lines,
            // which no counter holds.
            EXPECT_LE(read + Dropped(area), total);
        } else {
            EXPECT_EQ(read + Dropped(area), total);
            if (c.fitsTheRing) {
                EXPECT_EQ(read, total);
            }
        }
    }
}

TEST_F(ViewerEndToEndTest, DropCountersAccountForLinesOfAnAbsentViewer) {
    tEsSharedArea* area = JoinAsClient();
    ASSERT_NE(area, nullptr);
    const int writers = 2, threads = 2, lines = 1500;  // about four times the ring
    RunWriters(writers, threads, lines);
    ASSERT_GT(Dropped(area), 0u);
    bool writersGaveUp = area->lWritingDisabled != 0;
    area->lWritingDisabled = 1;  // as a client whose writes kept colliding leaves it

    std::string outputPath = m_folder + "/once.txt";
    HANDLE viewer = StartViewer({"MEM:Local\\VantErrScope", "--once", "--output", outputPath});
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(WaitChild(viewer, 30000), 0);

    ViewerOutput output = ParseOutput(outputPath);
    size_t read = CheckOnceAndInOrder(output);
    std::string notes;
    for (const auto& note : output.notes) notes += note + "\n";
    SCOPED_TRACE(notes);
    if (writersGaveUp || HasNote(output, "skipped")) {
        // A writer stalled for a whole lap of the ring (a heavily loaded machine):
        // lines were given up or skipped, which no counter holds.
        EXPECT_LE(read + Dropped(area), static_cast<size_t>(writers * threads * lines));
    } else {
        EXPECT_GT(read, 0u);
        EXPECT_EQ(read + Dropped(area), static_cast<size_t>(writers * threads * lines));
        // Only the oldest lines were dropped: of each writer thread, what is left is its
        // newest lines without a hole.
        std::map<std::pair<int, int>, std::vector<int>> byThread;
        for (const ReadLine& line : output.lines) byThread[{line.writer, line.thread}].push_back(line.line);
        for (const auto& [key, numbers] : byThread) {
            EXPECT_EQ(numbers.back(), lines - 1);
            EXPECT_EQ(numbers.size(), static_cast<size_t>(numbers.back() - numbers.front() + 1));
        }
    }
    EXPECT_TRUE(HasNote(output, "writers dropped"));
    EXPECT_TRUE(HasNote(output, "writing enabled again"));
    EXPECT_EQ(area->lWritingDisabled, 0);
    EXPECT_EQ(area->lTail, area->lHead);
}

// Areas no writer leaves behind: the viewer says what it found, goes on at the next
// sound entry where it can (a broken entry costs only itself), and never crashes.
TEST_F(ViewerEndToEndTest, ViewerSurvivesBrokenAreas) {
    struct Case {
        const char* name;
        void (*spoil)(tEsSharedArea* area);
        const char* note;
        bool tailAtHead;  // and the second line read
    } const cases[] = {
        {"head outside the ring", [](tEsSharedArea* area) { area->lHead = 500000; }, "the area is corrupt", false},
        {"unknown class at the tail", [](tEsSharedArea* area) { area->abRing[1] = '?'; }, "unknown class", true},
        {"length beyond 250", [](tEsSharedArea* area) { area->abRing[0] = 0xFF; }, "too long", true},
        {"entry never finished", [](tEsSharedArea* area) { area->abRing[0] = 0; }, "never finished", true},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EsResetClientState();
        tEsSharedArea* area = JoinAsClient();
        ASSERT_NE(area, nullptr);
        ASSERT_TRUE(EsWriteLine(TRACE_LEVEL_ERROR, "writer 0 thread 0 line 0"));
        ASSERT_TRUE(EsWriteLine(TRACE_LEVEL_ERROR, "writer 0 thread 0 line 5"));
        area->lWritingDisabled = 1;
        c.spoil(area);
        std::string outputPath = m_folder + "/broken" + std::to_string(round++) + ".txt";
        HANDLE viewer = StartViewer({"MEM:Local\\VantErrScope", "--once", "--grace", "200", "-o", outputPath});
        ASSERT_NE(viewer, nullptr);
        EXPECT_EQ(WaitChild(viewer, 30000), 0);
        ViewerOutput output = ParseOutput(outputPath);
        EXPECT_TRUE(HasNote(output, c.note));
        if (c.tailAtHead) {
            ASSERT_EQ(output.lines.size(), 1u);
            EXPECT_EQ(output.lines[0].line, 5);
            EXPECT_TRUE(HasNote(output, "skipped 44 bytes at ring offset 0"));
            EXPECT_EQ(area->lTail, area->lHead);
            EXPECT_EQ(area->lWritingDisabled, 0);
        } else {
            EXPECT_TRUE(output.lines.empty());
            EXPECT_EQ(area->lWritingDisabled, 1);  // left to the writers' own judgement
        }
    }
}

// A viewer started by a user before anything writes follows the ring like a log
// follower: it waits for writers and shows run after run, on a fresh machine and on
// one used before (an area left with the process ids of clients long gone and their
// lines), until it is asked to end.
TEST_F(ViewerEndToEndTest, ViewerStartedFirstFollowsEveryRun) {
    for (bool usedBefore : {false, true}) {
        SCOPED_TRACE(usedBefore ? "machine used before" : "fresh machine");
        HANDLE mapping = NULL;
        tEsSharedArea* area = nullptr;
        if (usedBefore) {
            mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, ES_MAPPING_SIZE,
                                         ES_SHARED_AREA_NAME);
            ASSERT_NE(mapping, nullptr);
            area = static_cast<tEsSharedArea*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, ES_MAPPING_SIZE));
            ASSERT_NE(area, nullptr);
            std::memset(area, 0, ES_SIZE_WORD);
            area->dwSizeWord = ES_SIZE_WORD;
            RunWriters(1, 1, 10, 0);  // an earlier run: its lines and its slot stay behind
            ASSERT_NE(EsLoadWord(&area->alClientPids[0]), 0);
        }
        std::string outputPath = m_folder + (usedBefore ? "/follow-used.txt" : "/follow-fresh.txt");
        HANDLE viewer = StartViewer({"MEM:Local\\VantErrScope", "-o", outputPath});
        ASSERT_NE(viewer, nullptr);
        if (!usedBefore) {
            ASSERT_TRUE(WaitFor([&] { return (mapping = OpenFileMappingA(FILE_MAP_WRITE, FALSE, ES_SHARED_AREA_NAME)); }));
            area = static_cast<tEsSharedArea*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, ES_MAPPING_SIZE));
            ASSERT_NE(area, nullptr);
        }
        ASSERT_TRUE(WaitFor([&] { return EsLoadWord(&area->lViewerRunning) != 0; }));
        Sleep(200);  // long enough for a viewer that would end at once
        EXPECT_EQ(WaitForSingleObject(viewer, 0), static_cast<DWORD>(WAIT_TIMEOUT));

        RunWriters(1, 1, 10, 1);
        RunWriters(1, 1, 10, 2);
        const LONG expected = usedBefore ? 30 : 20;
        EXPECT_TRUE(WaitFor([&] { return EsLoadWord(&area->lViewerStatistic) >= expected; }));
        EXPECT_EQ(WaitForSingleObject(viewer, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the viewer ended with its writers";
        area->lShutdownRequested = 1;
        HANDLE event = OpenEventA(EVENT_MODIFY_STATE, FALSE, ES_SHARED_AREA_NAME ES_EVENT_SUFFIX);
        if (event) {
            SetEvent(event);
            CloseHandle(event);
        }
        EXPECT_EQ(WaitChild(viewer, 30000), 0);

        ViewerOutput output = ParseOutput(outputPath);
        std::map<int, int> perRun;
        for (const ReadLine& line : output.lines) ++perRun[line.writer];
        EXPECT_EQ(perRun[1], 10);
        EXPECT_EQ(perRun[2], 10);
        EXPECT_EQ(perRun[0], usedBefore ? 10 : 0);
        ASSERT_FALSE(output.notes.empty());
        EXPECT_NE(output.notes.back().find("shutdown requested"), std::string::npos) << output.notes.back();
        UnmapViewOfFile(area);
        CloseHandle(mapping);
    }
}

// Child: starts the viewer, leaves its process id in the file argv[0], and ends at
// once, before the viewer can find any area of a client.
TESKPX_CHILD(es_starter) {
    if (argc < 1) return 2;
    HANDLE viewer = StartViewer({"MEM:Local\\VantErrScope", "--output", std::string(argv[0]) + ".out"});
    if (!viewer) return 3;
    std::ofstream(argv[0]) << GetProcessId(viewer) << "\n";
    CloseHandle(viewer);
    return 0;
}

// A viewer that makes the area itself counts the process that started it as a
// client: it stays while that one lives and ends with it.
TEST_F(ViewerEndToEndTest, ViewerEndsWithTheProcessThatStartedIt) {
    std::string pidFile = m_folder + "/viewer.pid";
    HANDLE starter = StartChild("es_starter", {pidFile});
    ASSERT_NE(starter, nullptr);
    ASSERT_EQ(WaitChild(starter), 0);
    DWORD pid = 0;
    std::ifstream(pidFile) >> pid;
    ASSERT_NE(pid, 0u);
    HANDLE viewer = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (viewer) {  // else it has ended already
        EXPECT_EQ(WaitForSingleObject(viewer, 20000), WAIT_OBJECT_0);
        CloseHandle(viewer);
    }

    // Started by this living process instead, it stays until asked to end.
    HANDLE own = StartViewer({"MEM:Local\\VantErrScope", "-o", m_folder + "/own.txt"});
    ASSERT_NE(own, nullptr);
    HANDLE mapping = NULL;
    ASSERT_TRUE(WaitFor([&] { return (mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, ES_SHARED_AREA_NAME)); }));
    auto* area = static_cast<const tEsSharedArea*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, ES_MAPPING_SIZE));
    ASSERT_NE(area, nullptr);
    ASSERT_TRUE(WaitFor([&] { return EsLoadWord(&area->lViewerRunning) != 0; }));
    Sleep(300);
    EXPECT_EQ(WaitForSingleObject(own, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    ASSERT_TRUE(EsOpenSharedMemory(ES_SHARED_AREA_NAME));
    ASSERT_TRUE(EsShutdownServer());
    EXPECT_EQ(WaitChild(own, 30000), 0);
    UnmapViewOfFile(area);
    CloseHandle(mapping);
}

TEST_F(ViewerEndToEndTest, ErrorOfAClientStartsTheViewerThatThenEndsWithIt) {
    // The client's module folder is this program's, where the built viewer lies.
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, ES_MAPPING_SIZE,
                                        ES_SHARED_AREA_NAME);
    ASSERT_NE(mapping, nullptr);
    auto* area = static_cast<tEsSharedArea*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, ES_MAPPING_SIZE));
    ASSERT_NE(area, nullptr);
    area->dwSizeWord = ES_SIZE_WORD;  // fresh and zeroed, as a client makes it

    HANDLE child = StartChild("es_writer", {"0", "1", "20", "710"});
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(WaitChild(child, 60000), 0);
    EXPECT_EQ(area->lSequence, 20);
    // The viewer it started reads the lines, sees its client gone, and gives back
    // both the running word and the launch claim.
    EXPECT_TRUE(WaitFor([&] {
        return EsLoadWord(&area->lLaunchClaimed) == 0 && EsLoadWord(&area->lViewerRunning) == 0 &&
               EsLoadWord(&area->lViewerStatistic) != 0;
    }));
    EXPECT_EQ(area->lViewerStatistic, 20);
    EXPECT_EQ(area->lTail, area->lHead);
    UnmapViewOfFile(area);
    CloseHandle(mapping);
}

}  // namespace
}  // namespace teskpx::test
