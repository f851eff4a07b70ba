// Trace lines: level masking, short and long heads, the line feed, truncation and
// bad formats.
#include "trace_test_util.h"

namespace teskpx::test {
namespace {

using TraceLineTest = TraceTest;

// Checks which trace lines are written and how each one is put together. A test sets up the trace
// with InitWithRouting, names the current function, writes lines and compares those caught in
// m_debug with Head() plus the expected rest. The level decides first whether a line is written at
// all; then come the severity tag, the function name where the text does not already start with
// it, and the closing line feed. The tables hold one situation per row.
struct LevelCase {
    bool registryMask;  // false: the default mask
    DWORD mask;
    DWORD level;
    bool produced;
};

TEST_F(TraceLineTest, LineIsProducedOnlyWhenLevelMeetsTheMask) {
    // One bit shared with the mask is enough: 0x101 passes the default mask through its lowest bit
    // although 0x100 alone does not. The mask 0 in the last row drops even an error.
    const LevelCase cases[] = {
        {false, 0, 0x00000001, true},  {false, 0, 0x00000002, true},  {false, 0, 0x00000010, true},
        {false, 0, 0x00002000, true},  {false, 0, 0x00000100, false}, {false, 0, 0x00000200, false},
        {false, 0, 0x00001000, false}, {false, 0, 0x00020000, false}, {false, 0, 0x08000000, true},
        {false, 0, 0x04000000, true},  {false, 0, 0x20000000, true},  {false, 0, 0x00000101, true},
        {true, 0x00000100, 0x00000100, true}, {true, 0x00000100, 0x00000001, false},
        {true, 0x00000000, 0x08000000, false},
    };
    for (const LevelCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "mask " << std::hex << c.mask << " level " << c.level);
        // Each case needs its own mask, so the old state is reset and the registry value written
        // before the trace is set up again.
        TraceResetState();
        if (c.registryMask) SetDwordValue(HKEY_LOCAL_MACHINE, TRACE_SETTINGS_KEY, "DebugLevel", c.mask);
        InitWithRouting(0x7);
        m_debug.Clear();
        TraceSetFunction("LevelTest");
        TracePrint(c.level, "LevelTest - line\n");
        EXPECT_EQ(m_debug.Lines().size(), c.produced ? 1u : 0u);
        // Removed so that a later case expecting the default mask does not find this value.
        DeleteKey(HKEY_LOCAL_MACHINE, TRACE_SETTINGS_KEY);
    }
}

TEST_F(TraceLineTest, DefaultMaskAndRoutingSendAModuleLineNowhereButTheViewer) {
    TraceInit("TESKPX", TRACE_LEVEL_INFO);
    // The bits missing from this default are 0x100, 0x200, 0x1000 and 0x20000, the same levels the
    // table above expects to be dropped.
    EXPECT_EQ(g_dwDebugLevel, 0xFFFDECFFu);
    EXPECT_EQ(g_dwDebugFlags, 0x1u);
    EXPECT_EQ(g_dwDebugRouting, 0x710u);
    TraceSetFunction("PointixScan");
    // This level passes the mask, so it is the routing that keeps the line out of m_debug. The
    // next one, 0x100, is masked off as well.
    TracePrint(0x1, "PointixScan - Entry.\n");
    TracePrint(0x100, "PointixScan - list line.\n");
    EXPECT_TRUE(m_debug.Lines().empty());
}

struct HeadCase {
    const char* function;  // nullptr: no TraceSetFunction in a fresh thread
    DWORD level;
    const char* format;
    const char* expectedTail;  // the line after "TESKPX <tid> "
};

TEST_F(TraceLineTest, HeadIsShortWhenTheFormatStartsWithTheFunctionName) {
    // Only a match at the very start of the format counts, so "Rescan of Scan" still gets the name
    // in front, and so does a format shorter than the name. When both severity bits are set, error
    // wins over warning. An empty name adds nothing, not even the dash.
    const HeadCase cases[] = {
        {"CriticalRegionEnter", 0x1, "CriticalRegionEnter( %08X, %08X ) - Entry.\n",
         "CriticalRegionEnter( 00000A2C, 00000000 ) - Entry.\n"},
        {"WndFlushWorkItem", 0x08000000, "Failed to get FIFO mutex", "<error> WndFlushWorkItem - Failed to get FIFO mutex\n"},
        {"WndFlushWorkItem", 0x08000000, "WndFlushWorkItem failed\n", "<error> WndFlushWorkItem failed\n"},
        {"Scan", 0x04000000, "odd device\n", "<warning> Scan - odd device\n"},
        {"Scan", 0x0C000000, "both bits\n", "<error> Scan - both bits\n"},
        {"Scan", 0x20000000, "info line\n", "Scan - info line\n"},
        {"Scan", 0x1, "Rescan of Scan\n", "Scan - Rescan of Scan\n"},
        {"PointixScanDeviceNumber", 0x1, "PointixScan - shorter than the name\n",
         "PointixScanDeviceNumber - PointixScan - shorter than the name\n"},
        {"", 0x1, "empty name\n", "empty name\n"},
    };
    for (const HeadCase& c : cases) {
        SCOPED_TRACE(c.format);
        m_debug.Clear();
        InitWithRouting(0x7);
        TraceSetFunction(c.function);
        // All rows get the same two arguments. Only the first format uses them, printing 0xA2C as
        // 00000A2C; the others ignore them.
        TracePrint(c.level, c.format, 0xA2Cu, 0u);
        ASSERT_EQ(m_debug.Lines().size(), 1u);
        EXPECT_EQ(m_debug.Lines()[0], Head() + c.expectedTail);
    }
}

TEST_F(TraceLineTest, ThreadWithoutFunctionNameGetsTheShortHead) {
    InitWithRouting(0x7);
    std::string head;
    // The function name is kept per thread, so a new thread starts without one. It calls Head()
    // itself because the head contains the id of the calling thread.
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID context) -> DWORD {
            *static_cast<std::string*>(context) = Head();
            TraceInfo("no function here\n");
            return 0;
        },
        &head, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // The thread writes to the local `head`, so it must have ended before that string and the
    // lines are read.
    ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    CloseHandle(thread);
    ASSERT_EQ(m_debug.Lines().size(), 1u);
    EXPECT_EQ(m_debug.Lines()[0], head + "no function here\n");
}

TEST_F(TraceLineTest, FunctionNameHoldsForEveryLineUntilTheNextSetFunction) {
    // The first line also sets up the viewer client, which traces under its own names.
    InitWithRouting(0x7);
    TraceSetFunction("Keep");
    // The three calls use different levels and none repeats the name, so each line must get it
    // from the single TraceSetFunction above.
    TracePrint(0x1, "first\n");
    TraceError("second\n");
    TraceInfo("third\n");
    ASSERT_EQ(m_debug.Lines().size(), 3u);
    EXPECT_EQ(m_debug.Lines()[0], Head() + "Keep - first\n");
    EXPECT_EQ(m_debug.Lines()[1], Head() + "<error> Keep - second\n");
    EXPECT_EQ(m_debug.Lines()[2], Head() + "Keep - third\n");
}

TEST_F(TraceLineTest, AssertionAlwaysGetsTheLongHeadAndGoesOn) {
    InitWithRouting(0x7);
    int after = 0;
    // Must stay directly above the assertion, with nothing in between, because the expected text
    // contains that line's number.
    const int assertLine = __LINE__ + 1;
    TRACE_ASSERT("PointixDisconnect", 1 == 2);
    after = 1;
    // This assertion holds and must write nothing, which is why one line is expected in total. It
    // also depends on the assignment before it having run.
    TRACE_ASSERT("PointixDisconnect", after == 1);
    ASSERT_EQ(m_debug.Lines().size(), 1u);
    // The name appears twice: once from the long head, once from the assertion's own text. An
    // ordinary line starting with the name would get the short head.
    std::string expected = Head() + "<error> PointixDisconnect - PointixDisconnect - " + __FILE__ + " line " +
                           std::to_string(assertLine) + ": assert 1 == 2\n";
    EXPECT_EQ(m_debug.Lines()[0], expected);
    EXPECT_EQ(after, 1);
}

TEST_F(TraceLineTest, LineFeedIsAppendedOnlyWhenMissing) {
    const struct {
        const char* format;
        const char* tail;
    } cases[] = {
        {"no feed", "no feed\n"},
        {"one feed\n", "one feed\n"},
        {"two feeds\n\n", "two feeds\n\n"},
        {"", "\n"},
    };
    InitWithRouting(0x7);
    for (const auto& c : cases) {
        m_debug.Clear();
        TraceSetFunction("Fn");
        // The text goes in through %s, so the line feed has to be judged on the formatted result;
        // the format itself never ends in one.
        TracePrint(0x1, "%s", c.format);
        ASSERT_EQ(m_debug.Lines().size(), 1u);
        EXPECT_EQ(m_debug.Lines()[0], Head() + "Fn - " + c.tail) << c.format;
    }
}

TEST_F(TraceLineTest, OverlongLineIsTruncatedToTheBufferAndEndsWithLineFeed) {
    InitWithRouting(0x7);
    // The lengths run from 400 to 2000, so that lines of different sizes, up to far too long, all
    // meet the same checks.
    for (size_t length : {400u, 480u, 511u, 2000u}) {
        m_debug.Clear();
        std::string body(length, 'x');
        TraceSetFunction("Long");
        TracePrint(0x1, "Long - %s\n", body.c_str());
        ASSERT_EQ(m_debug.Lines().size(), 1u);
        const std::string line = m_debug.Lines()[0];
        // One byte of the buffer is needed for the terminator.
        EXPECT_LE(line.size(), TRACE_LINE_BUFFER_SIZE - 1u) << length;
        EXPECT_EQ(line.back(), '\n');
        // The first line feed is also the last character. When the text is cut, its own feed is
        // lost with the tail, so one has to be put back at the end.
        EXPECT_EQ(line.find("\n"), line.size() - 1);
        EXPECT_EQ(line.rfind(Head() + "Long - xxx", 0), 0u);
    }
}

TEST_F(TraceLineTest, NullFormatTracesNothing) {
    InitWithRouting(0x7);
    TraceSetFunction("Null");
    // A null format counts as nothing to do, not as a failure: each call answers true and writes
    // no line.
    EXPECT_TRUE(TracePrint(0x1, nullptr));
    EXPECT_TRUE(TraceError(nullptr));
    EXPECT_TRUE(TraceWarning(nullptr));
    EXPECT_TRUE(TraceInfo(nullptr));
    EXPECT_TRUE(m_debug.Lines().empty());
}

TEST_F(TraceLineTest, MaskedOffLineDoesNotFormatItsArguments) {
    InitWithRouting(0x7);
    TraceSetFunction("Masked");
    // Formatting would read through the bogus pointer; a masked-off line must not.
    const char* bogus = reinterpret_cast<const char*>(static_cast<uintptr_t>(0x10));
    // Level 0x100 is not in the default mask, so the call must return before it looks at the
    // arguments.
    EXPECT_TRUE(TracePrint(0x100, "Masked - %s\n", bogus));
    EXPECT_TRUE(m_debug.Lines().empty());
}

TEST_F(TraceLineTest, EveryOperationAnswersTrue) {
    InitWithRouting(0x7);
    // True comes back whether or not a line was written, as the null-format and masked-off tests
    // also show, so a caller cannot use it to tell the two apart.
    EXPECT_TRUE(TraceSetFunction("Fn"));
    EXPECT_TRUE(TracePrint(0x1, "a\n"));
    EXPECT_TRUE(TraceError("b\n"));
    EXPECT_TRUE(TraceWarning("c\n"));
    EXPECT_TRUE(TraceInfo("d\n"));
    EXPECT_TRUE(TraceHexDump("e", "x", 1));
    EXPECT_TRUE(TraceExit());
}

TEST_F(TraceLineTest, ModuleNameBeforeInitIsModule) {
    // The routing is set directly here, because InitWithRouting would already give the module its
    // name.
    TraceSetRouting(0x7, 0xFFFFFFFFu);
    TraceSetFunction("Early");
    TraceError("Early - before init\n");
    ASSERT_EQ(m_debug.Lines().size(), 1u);
    // Only the start is compared: the fallback name followed by the opening bracket of the thread
    // id.
    EXPECT_EQ(m_debug.Lines()[0].rfind("MODULE <", 0), 0u);
}

}  // namespace
}  // namespace teskpx::test
