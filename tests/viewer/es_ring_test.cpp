// Writing into the ring: the bytes of an entry (also across the ring's end), the
// cut of long lines, head and tail movement, dropping of the oldest entries by class,
// and the cases where nothing may be written.
#include <string>

#include "es_test_util.h"
#include "ring_reader.h"

namespace teskpx::test {
namespace {

using EsRingTest = EsClientTest;

TEST_F(EsRingTest, NewAreaIsZeroedWithItsSizeWord) {
    tEsSharedArea* area = OpenArea();
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->dwSizeWord, ES_SIZE_WORD);
    const BYTE* bytes = reinterpret_cast<const BYTE*>(area);
    for (uint32_t i = 4; i < ES_SIZE_WORD; ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
}

TEST_F(EsRingTest, EntryBytesWrapAroundTheRingEnd) {
    tEsSharedArea* area = OpenArea();
    const uint64_t start = ES_RING_SIZE - 5;  // the process id straddles the end
    area->lHead = area->lTail = static_cast<LONG>(start);
    area->lSequence = 41;
    ASSERT_TRUE(EsWriteLine(TRACE_LEVEL_ERROR, "hello\n"));

    const uint8_t length = 7;  // "hello\n" and its zero
    EXPECT_EQ(RingByte(area, start), length);
    EXPECT_EQ(RingByte(area, start + 1), 'e');
    EXPECT_EQ(RingField(area, start + 2, 4), GetCurrentProcessId());
    EXPECT_EQ(RingField(area, start + 6, 4), 42u);
    uint64_t counter = RingField(area, start + 10, 8);
    EXPECT_NE(counter, 0u);
    std::string text;
    for (int i = 0; i < length; ++i) text.push_back(static_cast<char>(RingByte(area, start + 18 + i)));
    EXPECT_EQ(text, std::string("hello\n\0", 7));
    EXPECT_EQ(RingByte(area, start + 18 + length), counter & 0xFF);
    EXPECT_EQ(area->lHead, static_cast<LONG>((start + length + 19) % ES_RING_SIZE));
    EXPECT_EQ(area->lTail, static_cast<LONG>(start));
    EXPECT_EQ(area->lSequence, 42);
}

TEST_F(EsRingTest, ClassComesFromTheLevelBits) {
    struct Case {
        DWORD level;
        char kind;
    } const cases[] = {
        {TRACE_LEVEL_ERROR, 'e'}, {TRACE_LEVEL_WARNING, 'w'}, {TRACE_LEVEL_INFO, 't'},
        {TRACE_LEVEL_MODULE, 't'}, {TRACE_LEVEL_ERROR | TRACE_LEVEL_WARNING, 'e'}, {TRACE_LEVEL_WARNING | 0x1, 'w'},
    };
    tEsSharedArea* area = OpenArea();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.level);
        auto at = static_cast<uint64_t>(area->lHead);
        ASSERT_TRUE(EsWriteLine(c.level, "x"));
        EXPECT_EQ(RingByte(area, at + 1), c.kind);
    }
}

TEST_F(EsRingTest, LongLineIsStoredAs249CharactersAndTheZero) {
    tEsSharedArea* area = OpenArea();
    std::string line(300, 'a');
    ASSERT_TRUE(EsWriteLine(TRACE_LEVEL_INFO, line.c_str()));
    EXPECT_EQ(RingByte(area, 0), 250);
    EXPECT_EQ(RingByte(area, 18 + 248), 'a');
    EXPECT_EQ(RingByte(area, 18 + 249), 0);
    EXPECT_EQ(area->lHead, 250 + 19);
}

TEST_F(EsRingTest, LinesMoveTheHeadAndLeaveTheTail) {
    tEsSharedArea* area = OpenArea();
    const char* lines[] = {"", "a", "line of text\n"};
    LONG head = 0;
    for (const char* line : lines) {
        ASSERT_TRUE(EsWriteLine(TRACE_LEVEL_MODULE, line));
        head += static_cast<LONG>(strlen(line) + 1 + 19);
        EXPECT_EQ(area->lHead, head);
        EXPECT_EQ(area->lTail, 0);
    }
    EXPECT_EQ(area->lSequence, 3);
    EXPECT_EQ(area->lOtherDropped + area->lWarningsDropped + area->lErrorsDropped, 0);
}

// Lines of 100 bytes each (text of 80 characters and the zero, 19 bytes of entry).
std::string HundredByteLine(int n) {
    std::string line = "line " + std::to_string(n) + " ";
    line.resize(80, '.');
    return line;
}

DWORD LevelOf(int n) {
    static const DWORD levels[] = {TRACE_LEVEL_MODULE, TRACE_LEVEL_WARNING, TRACE_LEVEL_ERROR};
    return levels[n % 3];
}

TEST_F(EsRingTest, FullRingDropsTheOldestEntriesByClass) {
    tEsSharedArea* area = OpenArea();
    // 1023 entries of 100 bytes fit (3 bytes stay free between head and tail).
    const int fitting = 1023;
    for (int n = 0; n < fitting; ++n) ASSERT_TRUE(EsWriteLine(LevelOf(n), HundredByteLine(n).c_str()));
    EXPECT_EQ(area->lTail, 0);
    EXPECT_EQ(area->lOtherDropped + area->lWarningsDropped + area->lErrorsDropped, 0);

    // Each further line drops exactly the oldest one: 7 lines drop entries 0 to 6.
    const int extra = 7;
    for (int n = fitting; n < fitting + extra; ++n) ASSERT_TRUE(EsWriteLine(LevelOf(n), HundredByteLine(n).c_str()));
    EXPECT_EQ(area->lTail, extra * 100);
    EXPECT_EQ(area->lOtherDropped, 3);     // entries 0, 3, 6
    EXPECT_EQ(area->lWarningsDropped, 2);  // 1, 4
    EXPECT_EQ(area->lErrorsDropped, 2);    // 2, 5

    // What is left reads back in order, from entry 7 on.
    vantescp::RingReader reader(area);
    vantescp::Entry entry;
    std::string problem;
    for (int n = extra; n < fitting + extra; ++n) {
        ASSERT_EQ(reader.Next(&entry, &problem), vantescp::ReadStatus::Read) << n << problem;
        ASSERT_EQ(entry.text, HundredByteLine(n)) << n;
        ASSERT_EQ(entry.sequence, static_cast<uint32_t>(n + 1));
    }
    EXPECT_EQ(reader.Next(&entry, &problem), vantescp::ReadStatus::Empty);
}

// A full ring whose oldest entry cannot be dropped: the writer waits, retries, and
// after its attempts run out disables writing instead of overwriting the entry.
TEST_F(EsRingTest, UndroppableOldestEntryEndsInWritingDisabled) {
    struct Case {
        const char* name;
        void (*spoil)(tEsSharedArea* area);  // the oldest entry, of 100 bytes at offset 0
    } const cases[] = {
        {"still being written", [](tEsSharedArea* area) { area->abRing[0] = 0; }},
        {"unknown class", [](tEsSharedArea* area) { area->abRing[1] = 'x'; }},
        {"length not matching its check byte", [](tEsSharedArea* area) { area->abRing[0] = 60; }},
        {"check byte spoilt", [](tEsSharedArea* area) { area->abRing[99] ^= 0xFF; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EsResetClientState();
        tEsSharedArea* area = OpenArea();
        for (int n = 0; n < 1023; ++n) ASSERT_TRUE(EsWriteLine(TRACE_LEVEL_MODULE, HundredByteLine(n).c_str()));
        c.spoil(area);
        LONG head = area->lHead;
        EXPECT_FALSE(EsWriteLine(TRACE_LEVEL_MODULE, HundredByteLine(9999).c_str()));
        EXPECT_EQ(area->lWritingDisabled, 1);
        EXPECT_EQ(area->lHead, head);
        EXPECT_EQ(area->lTail, 0);
        EXPECT_FALSE(EsWriteLine(TRACE_LEVEL_MODULE, "short"));
    }
}

// A line signals the viewer's event only when the viewer waits for it (the tail is where
// the line goes); a viewer still reading finds it without being woken.
TEST_F(EsRingTest, LineWakesTheViewerOnlyWhenItWaitsForIt) {
    struct Case {
        const char* name;
        bool viewerAtTheLine;
        DWORD signalled;
    } const cases[] = {
        {"viewer has read everything", true, WAIT_OBJECT_0},
        {"viewer still reading", false, static_cast<DWORD>(WAIT_TIMEOUT)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EsResetClientState();
        ASSERT_TRUE(EsCreateEvent(ES_SHARED_AREA_NAME));
        tEsSharedArea* area = OpenArea();
        ASSERT_TRUE(EsWriteLine(TRACE_LEVEL_MODULE, "already there"));
        if (c.viewerAtTheLine) area->lTail = area->lHead;
        HANDLE watcher = OpenEventA(SYNCHRONIZE, FALSE, ES_SHARED_AREA_NAME ES_EVENT_SUFFIX);
        ASSERT_NE(watcher, nullptr);
        WaitForSingleObject(watcher, 0);  // whatever the first line did
        ASSERT_TRUE(EsWriteLine(TRACE_LEVEL_MODULE, "new line"));
        EXPECT_EQ(WaitForSingleObject(watcher, 0), c.signalled);
        CloseHandle(watcher);
    }
}

TEST_F(EsRingTest, WritingDisabledWordStopsEveryLine) {
    tEsSharedArea* area = OpenArea();
    area->lWritingDisabled = 1;
    EXPECT_FALSE(EsWriteLine(TRACE_LEVEL_ERROR, "nothing"));
    EXPECT_EQ(area->lHead, 0);
    EXPECT_EQ(area->lSequence, 0);
}

TEST_F(EsRingTest, NothingIsWrittenWithoutAnArea) {
    EXPECT_FALSE(EsWriteLine(TRACE_LEVEL_ERROR, "no area"));
    OpenArea();
    EXPECT_FALSE(EsWriteLine(TRACE_LEVEL_ERROR, nullptr));
}

// Head and tail that no writer can produce: the writer stops using the area, says so
// once through the debugger's output and never touches the ring.
TEST_F(EsRingTest, CorruptHeadOrTailDisablesWritingWithOneError) {
    struct Case {
        const char* name;
        LONG head;
        LONG tail;
    } const cases[] = {
        {"head beyond the ring", 200000, 0},
        {"tail beyond the ring", 10, static_cast<LONG>(ES_RING_SIZE)},
        {"negative head", -8, 0},
        {"free space below zero", 100, 102},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EsResetClientState();
        TraceResetState();
        InitWithRouting(0x001);  // errors to the debugger only
        tEsSharedArea* area = OpenArea();
        area->lHead = c.head;
        area->lTail = c.tail;
        ClearDebugLines();
        EXPECT_FALSE(EsWriteLine(TRACE_LEVEL_ERROR, "first"));
        EXPECT_FALSE(EsWriteLine(TRACE_LEVEL_ERROR, "second"));
        EXPECT_EQ(area->lWritingDisabled, 1);
        EXPECT_EQ(area->lHead, c.head);
        EXPECT_EQ(area->lTail, c.tail);
        EXPECT_EQ(area->lSequence, 0);
        auto lines = DebugLines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("<error> EsWriteLine - viewer shared memory is corrupt"), std::string::npos)
            << lines[0];
    }
}

TEST_F(EsRingTest, StatisticsReadTheAreaWords) {
    DWORD disabled = 7, statistic = 7, dropped = 7;
    EXPECT_FALSE(EsGetStatistics(&disabled, &statistic, &dropped));
    tEsSharedArea* area = OpenArea();
    area->lWritingDisabled = 1;
    area->lViewerStatistic = 1234;
    area->lOtherDropped = 100;  // not part of the sum
    area->lWarningsDropped = 5;
    area->lErrorsDropped = 6;
    ASSERT_TRUE(EsGetStatistics(&disabled, &statistic, &dropped));
    EXPECT_EQ(disabled, 1u);
    EXPECT_EQ(statistic, 1234u);
    EXPECT_EQ(dropped, 11u);
    EXPECT_TRUE(EsGetStatistics(nullptr, nullptr, nullptr));
}

}  // namespace
}  // namespace teskpx::test
