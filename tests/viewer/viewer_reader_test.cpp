// The viewer's reading of the ring as untrusted input, its bookkeeping of sequence
// gaps, and how it makes entry text safe for a terminal.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "line_printer.h"
#include "ring_reader.h"
#include "sequence_gaps.h"

namespace teskpx::test {
namespace {

using vantescp::Entry;
using vantescp::ReadStatus;

// An area in ordinary memory with entries laid down byte by byte.
struct FakeArea {
    std::unique_ptr<tEsSharedArea> area = std::make_unique<tEsSharedArea>();

    FakeArea() { std::memset(area.get(), 0, sizeof(tEsSharedArea)); }

    void Put(uint64_t offset, uint8_t byte) { area->abRing[offset % ES_RING_SIZE] = byte; }
    void PutField(uint64_t offset, uint64_t value, int width) {
        for (int i = 0; i < width; ++i) Put(offset + i, static_cast<uint8_t>(value >> (8 * i)));
    }
    // Appends a well-formed entry at the head.
    uint32_t Add(char kind, const std::string& text, uint32_t sequence, uint32_t pid = 77) {
        auto at = static_cast<uint32_t>(area->lHead);
        auto length = static_cast<uint8_t>(text.size() + 1);
        uint64_t counter = 0x1122334455667700ull + sequence;
        Put(at + 1, static_cast<uint8_t>(kind));
        PutField(at + 2, pid, 4);
        PutField(at + 6, sequence, 4);
        PutField(at + 10, counter, 8);
        for (size_t i = 0; i < text.size(); ++i) Put(at + 18 + i, static_cast<uint8_t>(text[i]));
        Put(at + 18 + text.size(), 0);
        Put(at + 18 + length, static_cast<uint8_t>(counter & 0xFF));
        Put(at, length);
        area->lHead = static_cast<LONG>((at + length + 19) % ES_RING_SIZE);
        return at;
    }
    ReadStatus Read(Entry* entry, std::string* problem = nullptr) {
        std::string ignored;
        return vantescp::ReadNext(area.get(), entry, problem ? problem : &ignored);
    }
};

TEST(ViewerReaderTest, ReadsEntriesInRingOrderAcrossTheEnd) {
    FakeArea fake;
    fake.area->lHead = fake.area->lTail = static_cast<LONG>(ES_RING_SIZE - 7);
    fake.Add('e', "first\n", 5);
    fake.Add('w', "second", 6, 1234);
    fake.Add('t', "", 7);
    Entry entry;
    ASSERT_EQ(fake.Read(&entry), ReadStatus::Read);
    EXPECT_EQ(entry.kind, 'e');
    EXPECT_EQ(entry.text, "first\n");
    EXPECT_EQ(entry.sequence, 5u);
    EXPECT_EQ(entry.pid, 77u);
    EXPECT_EQ(entry.counter, static_cast<int64_t>(0x1122334455667705ull));
    ASSERT_EQ(fake.Read(&entry), ReadStatus::Read);
    EXPECT_EQ(entry.text, "second");
    EXPECT_EQ(entry.pid, 1234u);
    ASSERT_EQ(fake.Read(&entry), ReadStatus::Read);
    EXPECT_EQ(entry.text, "");
    EXPECT_EQ(fake.Read(&entry), ReadStatus::Empty);
    EXPECT_EQ(fake.area->lTail, fake.area->lHead);
}

TEST(ViewerReaderTest, EntryStillBeingWrittenIsLeftInPlace) {
    FakeArea fake;
    uint32_t at = fake.Add('t', "pending", 1);
    fake.Put(at, 0);
    Entry entry;
    EXPECT_EQ(fake.Read(&entry), ReadStatus::Busy);
    EXPECT_EQ(fake.area->lTail, 0);
}

// Space a writer has reserved but not yet marked holds last lap's entry: its number
// lies far behind what was read last, and it is left for the writer.
TEST(ViewerReaderTest, EntryLeftFromTheLastLapIsNotRead) {
    struct Case {
        uint32_t newest;
        ReadStatus expected;
    } const cases[] = {
        {743 + vantescp::kStaleSequenceDistance + 1, ReadStatus::Busy},
        {743 + vantescp::kStaleSequenceDistance, ReadStatus::Read},
        {600, ReadStatus::Read},  // newer than anything read: fine
        {5, ReadStatus::Busy},    // across the wrap of the numbers
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.newest);
        FakeArea fake;
        fake.Add('t', "old", c.newest == 5 ? 0xFFFFFF00u : 743u);
        Entry entry;
        std::string problem;
        EXPECT_EQ(vantescp::ReadNext(fake.area.get(), &entry, &problem, c.newest), c.expected);
        EXPECT_EQ(fake.area->lTail == 0, c.expected == ReadStatus::Busy);
    }
}

// Bytes no writer produces: the reader refuses them without moving the tail and
// without touching anything outside the ring.
TEST(ViewerReaderTest, MalformedEntriesAreRefused) {
    struct Case {
        const char* name;
        int byte;      // offset in the entry to spoil, or -1 for the head
        int value;
        ReadStatus expected;
    } const cases[] = {
        {"length above 250", 0, 251, ReadStatus::Invalid},
        {"length runs past the head", 0, 200, ReadStatus::Invalid},
        {"unknown class", 1, 'x', ReadStatus::Invalid},
        {"class zero", 1, 0, ReadStatus::Invalid},
        {"no terminator", 18 + 4, 'z', ReadStatus::Invalid},
        {"wrong check byte", 18 + 5, 0x5A, ReadStatus::Invalid},
        {"head beyond the ring", -1, static_cast<int>(ES_RING_SIZE + 1), ReadStatus::BadOffsets},
        {"negative head", -1, -4, ReadStatus::BadOffsets},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeArea fake;
        uint32_t at = fake.Add('t', "text", 1);  // L = 5, check byte at 18 + 5
        if (c.byte >= 0) {
            fake.Put(at + c.byte, static_cast<uint8_t>(c.value));
        } else {
            fake.area->lHead = c.value;
        }
        Entry entry;
        std::string problem;
        EXPECT_EQ(fake.Read(&entry, &problem), c.expected);
        EXPECT_FALSE(problem.empty());
        EXPECT_EQ(fake.area->lTail, 0);
    }
}

TEST(ViewerReaderTest, TailOutsideTheRingIsRefused) {
    FakeArea fake;
    fake.area->lTail = static_cast<LONG>(ES_RING_SIZE);
    Entry entry;
    EXPECT_EQ(fake.Read(&entry), ReadStatus::BadOffsets);
}

TEST(ViewerReaderTest, EarlyZeroEndsTheText) {
    FakeArea fake;
    uint32_t at = fake.Add('t', "abcdef", 1);
    fake.Put(at + 18 + 3, 0);
    Entry entry;
    ASSERT_EQ(fake.Read(&entry), ReadStatus::Read);
    EXPECT_EQ(entry.text, "abc");
}

TEST(ViewerReaderTest, SkipMovesTheTailToTheHead) {
    FakeArea fake;
    fake.Add('t', "one", 1);
    fake.Add('t', "two", 2);
    EXPECT_EQ(vantescp::SkipToHead(fake.area.get(), 5), 0u);  // not the tail: nothing happens
    EXPECT_EQ(fake.area->lTail, 0);
    EXPECT_EQ(vantescp::SkipToHead(fake.area.get(), 0), static_cast<uint32_t>(fake.area->lHead));
    EXPECT_EQ(fake.area->lTail, fake.area->lHead);
}

TEST(SequenceGapsTest, ReportsOnlyNumbersThatNeverCame) {
    struct Case {
        const char* name;
        std::vector<uint32_t> seen;
        std::vector<std::pair<uint32_t, uint32_t>> lost;
    } const cases[] = {
        {"in order", {1, 2, 3, 4}, {}},
        {"first number is the start", {100, 101}, {}},
        {"neighbours swapped", {1, 3, 2, 4}, {}},
        {"one range missing", {1, 2, 6, 7}, {{3, 5}}},
        {"late one splits a range", {1, 6, 3}, {{2, 2}, {4, 5}}},
        {"late ones at both ends", {1, 5, 2, 4}, {{3, 3}}},
        {"across the wrap", {0xFFFFFFFEu, 0xFFFFFFFFu, 2}, {{0, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vantescp::SequenceGaps gaps;
        for (uint32_t s : c.seen) gaps.Seen(s);
        EXPECT_EQ(gaps.Settle(), c.lost);
        EXPECT_TRUE(gaps.Settle().empty());
    }
}

TEST(LinePrinterTest, TextIsMadeSafeForATerminal) {
    struct Case {
        const char* text;
        const char* shown;
    } const cases[] = {
        {"plain line\n", "plain line"},
        {"windows line\r\n", "windows line"},
        {"tab\tkept", "tab\tkept"},
        {"bell\a and escape\033[31m", "bell\\x07 and escape\\x1B[31m"},
        {"inner\nline", "inner\\x0Aline"},
        {"del\x7f", "del\\x7F"},
    };
    for (const Case& c : cases) EXPECT_EQ(vantescp::LinePrinter::Clean(c.text), c.shown) << c.text;
}

TEST(LinePrinterTest, FiltersByClassAndProcess) {
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    ASSERT_NE(out, nullptr);
    vantescp::PrintOptions options;
    options.errorsOnly = true;
    options.pid = 42u;
    vantescp::LinePrinter printer(out, options, 10000000);
    Entry error{0, 'e', 42, 1, 10000000, "an error"};
    Entry warning{0, 'w', 42, 2, 25000000, "a warning"};
    Entry other{0, 't', 42, 3, 0, "other"};
    Entry stranger{0, 'e', 43, 4, 0, "not ours"};
    EXPECT_TRUE(printer.Print(error));
    EXPECT_TRUE(printer.Print(warning));
    EXPECT_FALSE(printer.Print(other));
    EXPECT_FALSE(printer.Print(stranger));
    std::fclose(out);
    std::string text(buffer, size);
    std::free(buffer);
    EXPECT_EQ(text, "     0.000000     42        1 e an error\n     1.500000     42        2 w a warning\n");
}

}  // namespace
}  // namespace teskpx::test
