// Hex dump: groups of 20 bytes, the first line with the size, continuation lines.
#include "trace_test_util.h"

namespace teskpx::test {
namespace {

using TraceHexDumpTest = TraceTest;

// Checks how TraceHexDump splits a buffer into lines and what it does with null arguments. Hex
// builds the expected bytes for a range of values, and the tests compare them with the lines
// collected in m_debug after InitWithRouting has set up the trace.
std::string Hex(int from, int to) {
    std::string text;
    char buffer[8];
    for (int i = from; i < to; ++i) {
        snprintf(buffer, sizeof(buffer), " %02x", i);
        text += buffer;
    }
    return text;
}

TEST_F(TraceHexDumpTest, BytesAreDumpedTwentyPerInfoLine) {
    struct Case {
        DWORD size;
        std::vector<std::string> tails;  // after "TESKPX <tid> Dumper - "
    };
    // The size is padded to three places, which keeps the bytes aligned with those of the
    // continuation lines. The empty list for 200 marks a case that is checked by its line count
    // instead.
    const Case cases[] = {
        {0, {"buf data size 0\n"}},
        {1, {"buf data size   1 is " + Hex(0, 1) + "\n"}},
        {20, {"buf data size  20 is " + Hex(0, 20) + "\n"}},
        {21, {"buf data size  21 is " + Hex(0, 20) + "\n", "buf data (cont)      " + Hex(20, 21) + "\n"}},
        {45,
         {"buf data size  45 is " + Hex(0, 20) + "\n", "buf data (cont)      " + Hex(20, 40) + "\n",
          "buf data (cont)      " + Hex(40, 45) + "\n"}},
        {200, {}},
    };
    unsigned char data[256];
    // Each byte equals its index, so Hex(20, 40) is exactly what bytes 20 to 39 print.
    for (int i = 0; i < 256; ++i) data[i] = static_cast<unsigned char>(i);
    InitWithRouting(0x4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // Drops the lines of the case before, so the counts below belong to this dump alone.
        m_debug.Clear();
        TraceSetFunction("Dumper");
        EXPECT_TRUE(TraceHexDump("buf", data, c.size));
        std::vector<std::string> lines = m_debug.Lines();
        if (c.tails.empty()) {
            // 200 bytes at 20 a line make 10 lines.
            ASSERT_EQ(lines.size(), 10u);
            EXPECT_EQ(lines[0], Head() + "Dumper - buf data size 200 is " + Hex(0, 20) + "\n");
            continue;
        }
        ASSERT_EQ(lines.size(), c.tails.size());
        for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], Head() + "Dumper - " + c.tails[i]);
    }
}

TEST_F(TraceHexDumpTest, BytesArePrintedInLowerCase) {
    InitWithRouting(0x4);
    const unsigned char data[] = {0xAB, 0xCD, 0x0F};
    TraceSetFunction("Dumper");
    TraceHexDump("x", data, sizeof(data));
    ASSERT_EQ(m_debug.Lines().size(), 1u);
    EXPECT_EQ(m_debug.Lines()[0], Head() + "Dumper - x data size   3 is  ab cd 0f\n");
}

TEST_F(TraceHexDumpTest, NullDataOrLabelDoesNotCrash) {
    InitWithRouting(0x4);
    TraceSetFunction("Dumper");
    // Null data gives no line even with a size of 10, yet the call still answers true.
    EXPECT_TRUE(TraceHexDump("x", nullptr, 10));
    EXPECT_TRUE(m_debug.Lines().empty());
    const unsigned char data[] = {1};
    // A null label does not suppress the dump; the text "(null)" takes its place.
    EXPECT_TRUE(TraceHexDump(nullptr, data, 1));
    ASSERT_EQ(m_debug.Lines().size(), 1u);
    EXPECT_EQ(m_debug.Lines()[0], Head() + "Dumper - (null) data size   1 is  01\n");
}

}  // namespace
}  // namespace teskpx::test
