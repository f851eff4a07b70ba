// Key code and scan value lookups through the tables chosen by their flags.
#include <gtest/gtest.h>

#include "desktop_fixture.h"

namespace teskpx::test {
namespace {

// Checks the seven key/scan tables, the two linear finders that search one table, and the two
// conversions that pick tables by flag bits. The conversions are not mirror images: flag 0x20
// selects T4 when going from key code to scan value but T7 on the way back, and flag 0x10 counts
// only for scan values. A result of 0 stands for "not found", though one T2 pair really holds the
// scan value 0.
class KeyCodesTest : public DesktopTest {};

TEST_F(KeyCodesTest, TablesHoldTheirPairs) {
    const struct {
        const tKeyScanPair* table;
        ULONG bytes;
        size_t pairs;
        tKeyScanPair first;
        tKeyScanPair last;
    } tables[] = {
        {g_aKeyScanT1, g_cbKeyScanT1, 19, {0x000C00B5, 0xC0000019}, {0x00010082, 0xC000005F}},
        {g_aKeyScanT2, g_cbKeyScanT2, 7, {0x00090010, 0x0000006F}, {0x00090016, 0x00000060}},
        {g_aKeyScanT3, g_cbKeyScanT3, 15, {0x00090070, 0x20000060}, {0x0009006F, 0x2000006B}},
        {g_aKeyScanT4, g_cbKeyScanT4, 3, {0x000700B6, 0x10000028}, {0x00070067, 0x1000003D}},
        {g_aKeyScanT5, g_cbKeyScanT5, 12, {0x000C0095, 0xC000003B}, {0x000C022D, 0x8000006A}},
        {g_aKeyScanT6, g_cbKeyScanT6, 53, {0x00090001, 0xC0000011}, {0x0009004C, 0xC0000058}},
        {g_aKeyScanT7, g_cbKeyScanT7, 3, {0x000700B6, 0xC000004C}, {0x00070067, 0x80000059}},
    };
    for (const auto& t : tables) {
        // Sizes are in bytes, 8 per pair, so 19 pairs make 152. This is an ASSERT because the
        // last-pair checks below would index outside a shorter table.
        ASSERT_EQ(t.bytes, t.pairs * 8);
        EXPECT_EQ(t.table[0].ulKeyCode, t.first.ulKeyCode);
        EXPECT_EQ(t.table[0].ulScanCode, t.first.ulScanCode);
        EXPECT_EQ(t.table[t.pairs - 1].ulKeyCode, t.last.ulKeyCode);
        EXPECT_EQ(t.table[t.pairs - 1].ulScanCode, t.last.ulScanCode);
    }
}

TEST_F(KeyCodesTest, FindersStopAtTheFirstMatchWithinTheTableSize) {
    // Key 1 and scan value 0x20 both occur twice, so the results 0x10 and 2 show that the earlier
    // pair wins.
    const tKeyScanPair table[] = {{1, 0x10}, {2, 0x20}, {1, 0x30}, {3, 0x20}};
    EXPECT_EQ(WndFindKeyCode(1, table, sizeof(table)), 0x10u);
    EXPECT_EQ(WndFindScanCode(0x20, table, sizeof(table)), 2u);
    EXPECT_EQ(WndFindKeyCode(3, table, sizeof(table)), 0x20u);
    // 3 * 8 + 7 = 31 bytes hold three whole pairs, and key 3 is in the fourth.
    EXPECT_EQ(WndFindKeyCode(3, table, 3 * 8 + 7), 0u) << "a partial pair is not searched";
    EXPECT_EQ(WndFindKeyCode(9, table, sizeof(table)), 0u);
    EXPECT_EQ(WndFindKeyCode(1, nullptr, 8), 0u);
    EXPECT_EQ(WndFindScanCode(0x10, table, 0), 0u);
}

// The top byte of the key is dropped before the search: 0xFF0C00B5 is looked up as 0x000C00B5.
// Flags combine, so 0x03 still finds a T2 key, and unknown bits in 0xFFFFFFFF do no harm. For
// 0x00090015 the 0 is the stored value, which the caller can't tell from a miss.
TEST_F(KeyCodesTest, KeyCodeToScanCode) {
    struct Case {
        ULONG key;
        ULONG flags;
        ULONG expected;
    } cases[] = {
        {0xFF0C00B5, 0x01, 0xC0000019},  // only the low 24 bits count
        {0x000C00B5, 0x02, 0},           // T1 not chosen
        {0x00010082, 0x01, 0xC000005F},
        {0x00090010, 0x02, 0x0000006F},
        {0x00090015, 0x02, 0},           // the pair that maps to 0
        {0x00090016, 0x03, 0x00000060},
        {0x0009007A, 0x08, 0x2000006E},
        {0x000700B7, 0x20, 0x10000029},  // T4 in this direction
        {0x000700B7, 0x10, 0},           // scan-only flags choose nothing here
        {0x000C01BC, 0x14, 0},
        {0x000C00B5, 0x00, 0},
        {0x000C00B5, 0xFFFFFFFF, 0xC0000019},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.key << " flags " << c.flags);
        EXPECT_EQ(WndKeyCodeToScanCode(nullptr, c.key, c.flags), c.expected);
    }
    Trace().Clear();
    // The first trace line shows the key as passed in, the second the masked key that was
    // searched.
    WndKeyCodeToScanCode(nullptr, 0xFF0C00B5, 0x01);
    EXPECT_TRUE(Trace().Has("WndKeyCodeToScanCode - KeyCode:0xFF0C00B5 - TBL:0x00000001."));
    EXPECT_TRUE(Trace().Has("WndKeyCodeToScanCode - 0x000C00B5 -> 0xC0000019."));
}

// Flags 0x14 combine 0x10 for T5 and 0x04 for T6. Scan value 0xC0000011 is in both tables, so T5
// answers with 0x000C01BC, and only with 0x04 alone does T6 give 0x00090001. Swapping the search
// order would change the key reported for such shared values.
TEST_F(KeyCodesTest, ScanCodeToKeyCodeSearchesInItsOrder) {
    struct Case {
        ULONG scan;
        ULONG flags;
        ULONG expected;
    } cases[] = {
        {0xC0000011, 0x14, 0x000C01BC},  // T5 before T6
        {0xC0000011, 0x04, 0x00090001},
        {0x8000006A, 0x14, 0x000C022D},
        {0x8000006A, 0x04, 0x00090020},
        {0xC0000019, 0x01, 0x000C00B5},
        {0x0000006F, 0x02, 0x00090010},
        {0x2000006E, 0x08, 0x0009007A},
        {0xC000004C, 0x20, 0x000700B6},  // T7 in this direction
        {0x10000028, 0x20, 0},           // T4 is not searched by scan values
        {0xC0000058, 0x3F, 0x0009004C},
        {0x00000000, 0x02, 0x00090015},  // the scan value 0 of T2 has a key code
        {0xC0000019, 0x00, 0},
        {0xC0000019, 0x02, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.scan << " flags " << c.flags);
        EXPECT_EQ(WndScanCodeToKeyCode(nullptr, c.scan, c.flags), c.expected);
    }
    // The rows above pass no device. Here one is given to check the DUID in the trace, and the
    // result matches the row with the same scan value and flags.
    tDevice device = {};
    device.DUID = 0x1234ABCDull;
    Trace().Clear();
    EXPECT_EQ(WndScanCodeToKeyCode(&device, 0x8000006A, 0x14), 0x000C022Du);
    EXPECT_TRUE(Trace().Has("WndScanCodeToKeyCode - DUID:0x1234ABCD - Scan:0x8000006A - TBL:0x00000014."))
        << Trace().Dump();
    EXPECT_TRUE(Trace().Has("WndScanCodeToKeyCode - 0x8000006A -> 0x000C022D."));
}

}  // namespace
}  // namespace teskpx::test
