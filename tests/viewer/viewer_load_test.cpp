// Many writer processes and threads against the ring at once, with and without a
// running viewer: every line is either read or counted as dropped by its class, no
// entry is corrupt, and writing is never disabled on a sound ring.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "EsClient.h"
#include "Trace.h"
#include "TraceInternal.h"
#include "support/child_process.h"
#include "support/temp_prefix.h"
#include "viewer_run_util.h"

namespace teskpx::test {
namespace {

constexpr const char* kGoEvent = "Local\\ViewerLoadTestGo";
constexpr int kLinesPerLoad = 64000;  // some forty times what the ring holds

struct Load {
    int processes;
    int threads;
};
constexpr Load kLoads[] = {{2, 2}, {8, 4}, {16, 4}};

// Lines per class: error, warning, other (the writer's pattern: n % 5 == 0, 1, else).
using ClassCounts = std::array<uint64_t, 3>;

int ClassIndex(char kind) { return kind == 'e' ? 0 : kind == 'w' ? 1 : 2; }

ClassCounts Dropped(const tEsSharedArea* area) {
    return {static_cast<uint32_t>(EsLoadWord(&area->lErrorsDropped)),
            static_cast<uint32_t>(EsLoadWord(&area->lWarningsDropped)),
            static_cast<uint32_t>(EsLoadWord(&area->lOtherDropped))};
}

ClassCounts WrittenPerClass(int threads, int lines) {
    ClassCounts counts{};
    for (int n = 0; n < lines; ++n) counts[ClassIndex(KindOfLine(n))] += static_cast<uint64_t>(threads);
    return counts;
}

class ViewerLoadTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        TraceResetState();
        TraceDisableRouting();  // this process's own lines stay out of the ring
        EsResetClientState();
        m_folder = MakeTempFolder("viewer-load");
        ASSERT_FALSE(m_folder.empty());
    }
    void TearDown() override {
        EsResetClientState();
        TraceResetState();
    }

    // Starts every writer, then lets them all go at once.
    void RunWriters(const Load& load, int lines) {
        HANDLE go = CreateEventA(NULL, TRUE, FALSE, kGoEvent);
        ASSERT_NE(go, nullptr);
        std::vector<HANDLE> children;
        for (int p = 0; p < load.processes; ++p) {
            HANDLE child = StartChild("es_writer", {std::to_string(p), std::to_string(load.threads),
                                                    std::to_string(lines), "700", kGoEvent});
            ASSERT_NE(child, nullptr);
            children.push_back(child);
        }
        SetEvent(go);
        for (HANDLE child : children) EXPECT_EQ(WaitChild(child, 120000), 0);
        CloseHandle(go);
    }

    std::string m_folder;
};

TEST_P(ViewerLoadTest, EveryLineIsReadOrCountedDroppedByClass) {
    const bool viewerRunning = GetParam();
    int round = 0;
    for (const Load& load : kLoads) {
        SCOPED_TRACE(testing::Message() << load.processes << " processes of " << load.threads << " threads");
        EsResetClientState();
        ASSERT_TRUE(EsCreateEvent(ES_SHARED_AREA_NAME));
        ASSERT_TRUE(EsOpenSharedMemory(ES_SHARED_AREA_NAME));
        tEsSharedArea* area = EsGetSharedArea();
        ASSERT_NE(area, nullptr);
        EsClientSavePid();  // keeps the area, and a running viewer, alive between rounds
        AtomicStore(&area->lTail, EsLoadWord(&area->lHead), std::memory_order_seq_cst);  // lines of earlier users

        const int lines = kLinesPerLoad / (load.processes * load.threads);
        std::string outputPath = m_folder + "/load" + std::to_string(round++) + ".txt";
        HANDLE viewer = NULL;
        if (viewerRunning) {
            viewer = StartViewer({"MEM:Local\\VantErrScope", "-o", outputPath});
            ASSERT_NE(viewer, nullptr);
            ASSERT_TRUE(WaitFor([&] { return EsLoadWord(&area->lViewerRunning) != 0; }));
        }
        // Whatever an earlier user of this machine left in the area does not count.
        const auto sequenceBefore = static_cast<uint32_t>(EsLoadWord(&area->lSequence));
        const ClassCounts droppedBefore = Dropped(area);
        RunWriters(load, lines);
        EXPECT_EQ(EsLoadWord(&area->lWritingDisabled), 0) << "writing disabled on a sound ring";
        EXPECT_EQ(static_cast<uint32_t>(EsLoadWord(&area->lSequence)) - sequenceBefore,
                  static_cast<uint32_t>(load.processes * load.threads * lines));
        if (viewerRunning) {
            ASSERT_TRUE(EsShutdownServer());
            EXPECT_EQ(WaitChild(viewer, 60000), 0);
        } else {
            viewer = StartViewer({"MEM:Local\\VantErrScope", "--once", "-o", outputPath});
            ASSERT_NE(viewer, nullptr);
            EXPECT_EQ(WaitChild(viewer, 60000), 0);
        }

        ViewerOutput output = ParseOutput(outputPath);
        std::string notes;
        for (const auto& note : output.notes) notes += note + "\n";
        SCOPED_TRACE(notes);
        CheckOnceAndInOrder(output);
        for (const char* trouble : {"skipped", "lost", "corrupt", "disabled", "fails", "unknown class"}) {
            EXPECT_FALSE(HasNote(output, trouble)) << trouble;
        }

        ClassCounts read{};
        for (const ReadLine& line : output.lines) ++read[ClassIndex(line.kind)];
        ClassCounts dropped = Dropped(area);
        for (int c = 0; c < 3; ++c) dropped[c] -= droppedBefore[c];
        const ClassCounts written = WrittenPerClass(load.processes * load.threads, lines);
        for (int c = 0; c < 3; ++c) {
            SCOPED_TRACE("class " + std::string(1, "ewt"[c]));
            EXPECT_EQ(read[c] + dropped[c], written[c]) << "read " << read[c] << ", dropped " << dropped[c];
        }
        if (!viewerRunning) {
            EXPECT_GT(dropped[2], 0u);  // the ring overflowed: the test means something
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Viewer, ViewerLoadTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("Running") : std::string("Absent");
                         });

}  // namespace
}  // namespace teskpx::test
