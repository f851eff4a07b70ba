// Routing: lines by class to the debugger's output, the one lazy read of the
// routing mask from the registry and the flags it sets for warnings and info.
#include "trace_test_util.h"

namespace teskpx::test {
namespace {

using TraceRoutingTest = TraceTest;

// One mask and level pair, with whether the line must reach the debugger's output.
struct RouteCase {
    DWORD routing;
    DWORD level;
    bool toDebugger;
};

TEST_F(TraceRoutingTest, LinesReachTheDebuggerByTheirClass) {
    // Bit 0x001 sends errors (0x08000000), 0x002 warnings (0x04000000) and 0x004 all other levels.
    // 0x710 has none of these three bits, so even an error stays away from the debugger.
    const RouteCase cases[] = {
        {0x001, 0x08000000, true},  {0x001, 0x04000000, false}, {0x001, 0x20000000, false},
        {0x002, 0x04000000, true},  {0x002, 0x08000000, false}, {0x002, 0x00000001, false},
        {0x004, 0x20000000, true},  {0x004, 0x00000001, true},  {0x004, 0x08000000, false},
        {0x004, 0x04000000, false},
        // Only the exact level makes an error or a warning; mixed levels are other lines.
        {0x001, 0x08000001, false}, {0x004, 0x08000001, true}, {0x002, 0x04000010, false},
        {0x710, 0x08000000, false}, {0x000, 0x08000000, false},
    };
    for (const RouteCase& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "routing " << c.routing << " level " << c.level);
        // The mask is read once and then kept, so each row has to start from a reset state to get
        // its own.
        TraceResetState();
        InitWithRouting(c.routing);
        // Drops anything put out while the routing was set up, leaving just the line under test to
        // be counted.
        m_debug.Clear();
        TraceSetFunction("Route");
        TracePrint(c.level, "Route - line\n");
        EXPECT_EQ(m_debug.Lines().size(), c.toDebugger ? 1u : 0u);
    }
}

// The first fields describe the registry value, the last three the state expected after the first
// line. When present is false, type and value go unused.
struct RegistryRoutingCase {
    const char* name;
    bool present;
    DWORD type;
    DWORD value;
    DWORD routing;
    BOOL warnings;
    BOOL info;
};

TEST_F(TraceRoutingTest, RoutingIsReadFromTheRegistryAtTheFirstLine) {
    // Warnings stay on if the mask has a bit that uses them, such as 0x200 or 0x020, and info
    // likewise with 0x004. A value of the wrong type leaves the default 0x710, which keeps both
    // on.
    const RegistryRoutingCase cases[] = {
        {"missing", false, REG_DWORD, 0, 0x710, TRUE, TRUE},
        {"zero", true, REG_DWORD, 0, 0x000, FALSE, FALSE},
        {"debugger errors", true, REG_DWORD, 0x001, 0x001, FALSE, FALSE},
        {"warnings only", true, REG_DWORD, 0x200, 0x200, TRUE, FALSE},
        {"other only", true, REG_DWORD, 0x004, 0x004, FALSE, TRUE},
        {"viewer start on warning", true, REG_DWORD, 0x020, 0x020, TRUE, FALSE},
        {"binary ignored", true, REG_BINARY, 0, 0x710, TRUE, TRUE},
        {"big endian ignored", true, REG_DWORD_BIG_ENDIAN, 0, 0x710, TRUE, TRUE},
    };
    for (const RegistryRoutingCase& c : cases) {
        SCOPED_TRACE(c.name);
        TraceResetState();
        // Removes the previous row's value; otherwise the row without a value would read a stale
        // one.
        DeleteKey(HKEY_CURRENT_USER, TRACE_ROUTING_KEY);
        if (c.present) SetDwordValue(HKEY_CURRENT_USER, TRACE_ROUTING_KEY, TRACE_ROUTING_VALUE, c.value, c.type);
        TraceInit("TESKPX", TRACE_LEVEL_INFO);
        // TraceInit leaves the default mask in place; the registry value takes effect only with
        // the first traced line.
        EXPECT_EQ(g_dwDebugRouting, 0x710u) << "read before the first line";
        TraceSetFunction("Route");
        TracePrint(0x1, "Route - first\n");
        EXPECT_EQ(g_dwDebugRouting, c.routing);
        EXPECT_EQ(g_bDebugWarnings, c.warnings);
        EXPECT_EQ(g_bDebugInfo, c.info);
    }
}

TEST_F(TraceRoutingTest, StringRoutingValueIsIgnored) {
    // The text "0" would switch everything off if it were converted to a number, so the unchanged
    // default proves that it is not.
    SetStringValue(HKEY_CURRENT_USER, TRACE_ROUTING_KEY, TRACE_ROUTING_VALUE, "0");
    TraceInit("TESKPX", TRACE_LEVEL_INFO);
    TraceSetFunction("Route");
    TracePrint(0x1, "Route - first\n");
    EXPECT_EQ(g_dwDebugRouting, 0x710u);
    EXPECT_TRUE(g_bDebugWarnings);
    EXPECT_TRUE(g_bDebugInfo);
}

TEST_F(TraceRoutingTest, FirstLineMissesTheDebuggerBecauseTheMaskIsReadAfterIt) {
    // 0x005 sends errors and other lines to the debugger. The first error still goes out under the
    // default 0x710, which sends neither.
    SetDwordValue(HKEY_CURRENT_USER, TRACE_ROUTING_KEY, TRACE_ROUTING_VALUE, 0x005);
    TraceInit("TESKPX", TRACE_LEVEL_INFO);
    TraceSetFunction("Route");
    TraceError("Route - first error\n");
    EXPECT_TRUE(m_debug.Lines().empty());
    TraceError("Route - second error\n");
    TracePrint(0x1, "Route - other line\n");
    // The two lines after the first one arrive; the first is not sent again once the mask is
    // known.
    ASSERT_EQ(m_debug.Lines().size(), 2u);
    EXPECT_EQ(m_debug.Lines()[0], Head() + "<error> Route - second error\n");
}

TEST_F(TraceRoutingTest, RoutingIsReadOnlyOnce) {
    SetDwordValue(HKEY_CURRENT_USER, TRACE_ROUTING_KEY, TRACE_ROUTING_VALUE, 0x004);
    TraceInit("TESKPX", TRACE_LEVEL_INFO);
    TraceSetFunction("Route");
    TracePrint(0x1, "Route - first\n");
    // Were this value read, the mask would become 0x001 and the second line, which is not an
    // error, would no longer reach the debugger.
    SetDwordValue(HKEY_CURRENT_USER, TRACE_ROUTING_KEY, TRACE_ROUTING_VALUE, 0x001);
    TracePrint(0x1, "Route - second\n");
    EXPECT_EQ(g_dwDebugRouting, 0x004u);
    // The one line is the second; the first was routed before the mask was read.
    EXPECT_EQ(m_debug.Lines().size(), 1u);
}

TEST_F(TraceRoutingTest, RoutingZeroSilencesWarningAndInfoAtTheCallSite) {
    SetDwordValue(HKEY_CURRENT_USER, TRACE_ROUTING_KEY, TRACE_ROUTING_VALUE, 0);
    // Log file lines show what the call sites still trace, whatever the routing.
    std::string path = os::ToPosixPath("C:\\routing-zero.txt");
    SetDwordValue(HKEY_LOCAL_MACHINE, TRACE_SETTINGS_KEY, "DebugFlags", 0x2);
    SetStringValue(HKEY_LOCAL_MACHINE, TRACE_SETTINGS_KEY, "DebugLogFile", "C:\\routing-zero.txt");
    TraceInit("TESKPX", TRACE_LEVEL_INFO);
    // This line must come first: it triggers the read that clears the warning and info flags.
    // Before it both are on, and the warning below would still be written.
    TRACE_LINE("Route", 0x1, "Route - first line\n");
    TRACE_WARNING("Route", "Route - a warning\n");
    TRACE_INFO("Route", "Route - an info\n");
    // Errors do not depend on those two flags, so this line reaches the file even with a mask of
    // 0.
    TRACE_ERROR("Route", "Route - an error\n");
    TraceResetLogFileState();  // closes the file so it can be read back
    FILE* file = fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    std::string text;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof(buffer), file)) > 0) text.append(buffer, got);
    fclose(file);
    EXPECT_NE(text.find("Route - first line"), std::string::npos);
    EXPECT_NE(text.find("Route - an error"), std::string::npos);
    EXPECT_EQ(text.find("a warning"), std::string::npos);
    EXPECT_EQ(text.find("an info"), std::string::npos);
}

TEST_F(TraceRoutingTest, SetRoutingReplacesTheMaskedBitsAndReturnsThePreviousMask) {
    const struct {
        // The expected result is (before & ~mask) | (value & mask). With 0x710, 0xFFF and 0x00F,
        // only the low four bits are replaced, giving 0x71F; a mask of 0 changes nothing.
        DWORD before, value, mask, after;
    } cases[] = {
        {0x710, 0x001, 0x001, 0x711},
        {0x710, 0x000, 0x700, 0x010},
        {0x710, 0xFFF, 0x00F, 0x71F},
        {0x710, 0x123, 0x000, 0x710},
        {0x000, 0x444, 0xFFFFFFFF, 0x444},
    };
    for (const auto& c : cases) {
        // A full mask replaces all bits, which sets the starting point whatever the previous row
        // left behind.
        TraceSetRouting(c.before, 0xFFFFFFFFu);
        EXPECT_EQ(TraceSetRouting(c.value, c.mask), c.before);
        EXPECT_EQ(g_dwDebugRouting, c.after);
    }
    EXPECT_TRUE(TraceDisableRouting());
    EXPECT_EQ(g_dwDebugRouting, 0u);
}

TEST_F(TraceRoutingTest, SettingsAreReadFromTheMachineKey) {
    SetDwordValue(HKEY_LOCAL_MACHINE, TRACE_SETTINGS_KEY, "DebugLevel", 0x1234);
    SetDwordValue(HKEY_LOCAL_MACHINE, TRACE_SETTINGS_KEY, "DebugFlags", 0x8);
    SetStringValue(HKEY_LOCAL_MACHINE, TRACE_SETTINGS_KEY, "DebugLogFile", "C:\\logs\\x.txt");
    TraceInit("TESKPX", TRACE_LEVEL_INFO);
    // Checked without tracing a line: these settings are read by TraceInit itself, unlike the
    // routing mask, which waits for the first line and lives under the user's key.
    EXPECT_EQ(g_dwDebugLevel, 0x1234u);
    EXPECT_EQ(g_dwDebugFlags, 0x8u);
    EXPECT_STREQ(g_szTraceLogFile, "C:\\logs\\x.txt");

    // A missing key leaves every default, flags included.
    TraceResetState();
    // Deleting the key also removes the three values set above, so the second TraceInit finds
    // nothing to read.
    DeleteKey(HKEY_LOCAL_MACHINE, TRACE_SETTINGS_KEY);
    TraceInit("TESKPX", TRACE_LEVEL_INFO);
    EXPECT_EQ(g_dwDebugLevel, 0xFFFDECFFu);
    EXPECT_EQ(g_dwDebugFlags, 0x1u);
    EXPECT_STREQ(g_szTraceLogFile, "trace.txt");
}

TEST_F(TraceRoutingTest, OverlongLogFilePathKeepsTheDefault) {
    // 303 characters in all. A path that is too long is refused as a whole; a shortened one would
    // send the log to a file nobody asked for.
    SetStringValue(HKEY_LOCAL_MACHINE, TRACE_SETTINGS_KEY, "DebugLogFile", "C:\\" + std::string(300, 'p'));
    TraceInit("TESKPX", TRACE_LEVEL_INFO);
    EXPECT_STREQ(g_szTraceLogFile, "trace.txt");
}

}  // namespace
}  // namespace teskpx::test
