// The viewer's reading of the ring as untrusted input, its resynchronisation after
// what it cannot read, and how it shows entries (safe for a terminal, any counter).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "line_printer.h"
#include "ring_reader.h"

namespace teskpx::test {
namespace {

using vantescp::Entry;
using vantescp::ReadStatus;

// An area in ordinary memory with entries laid down byte by byte, as writers leave
// them: numbers in ring order, the sequence word holding the last one.
struct FakeArea {
    std::unique_ptr<tEsSharedArea> area = std::make_unique<tEsSharedArea>();
    vantescp::RingReader reader{area.get()};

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
        area->lSequence = static_cast<LONG>(sequence);
        return at;
    }
    ReadStatus Read(Entry* entry, std::string* problem = nullptr) {
        std::string ignored;
        return reader.Next(entry, problem ? problem : &ignored);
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
    EXPECT_EQ(fake.reader.LinesPassed(), 0u);
}

TEST(ViewerReaderTest, EntryStillBeingWrittenIsLeftInPlace) {
    FakeArea fake;
    uint32_t at = fake.Add('t', "pending", 1);
    fake.Put(at, 0);
    Entry entry;
    EXPECT_EQ(fake.Read(&entry), ReadStatus::Busy);
    EXPECT_EQ(fake.area->lTail, 0);
}

// After a line has been read, the number of the next one is known: space a writer has
// reserved but not yet begun holds an older entry (a number behind it) and is waited
// for; a number beyond the last line written is no entry; numbers passed over (lines
// writers dropped) are counted.
TEST(ViewerReaderTest, NextEntryIsJudgedByItsNumber) {
    struct Case {
        const char* name;
        uint32_t second;        // number of the entry after the first (number 100)
        uint32_t sequenceWord;  // the last number reserved
        ReadStatus expected;
        uint64_t passed;
    } const cases[] = {
        {"the next one", 101, 101, ReadStatus::Read, 0},
        {"after dropped lines", 140, 150, ReadStatus::Read, 39},
        {"last lap's", 60, 150, ReadStatus::Busy, 0},
        {"behind across the wrap of the numbers", 0xFFFFFFF0u, 150, ReadStatus::Busy, 0},
        {"beyond the last line written", 151, 150, ReadStatus::Invalid, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeArea fake;
        fake.Add('t', "first", 100);
        Entry entry;
        ASSERT_EQ(fake.Read(&entry), ReadStatus::Read);
        fake.Add('t', "second", c.second);
        fake.area->lSequence = static_cast<LONG>(c.sequenceWord);
        EXPECT_EQ(fake.Read(&entry), c.expected);
        EXPECT_EQ(fake.reader.LinesPassed(), c.passed);
    }
}

// With nothing read yet, the entry at the tail is trusted only when the chain from it
// holds: consecutive numbers that end at the sequence word.
TEST(ViewerReaderTest, FirstEntryNeedsASoundChain) {
    struct Case {
        const char* name;
        std::vector<uint32_t> numbers;
        uint32_t sequenceWord;
        ReadStatus expected;
    } const cases[] = {
        {"one entry, the last written", {9}, 9, ReadStatus::Read},
        {"a chain to the head", {9, 10, 11}, 11, ReadStatus::Read},
        {"one entry of an older lap", {9}, 500, ReadStatus::Invalid},
        {"a break in the chain", {9, 10, 12}, 12, ReadStatus::Invalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeArea fake;
        for (uint32_t n : c.numbers) fake.Add('t', "line", n);
        fake.area->lSequence = static_cast<LONG>(c.sequenceWord);
        Entry entry;
        EXPECT_EQ(fake.Read(&entry), c.expected);
    }
}

// What lies at or past the head is not reserved yet, whatever its bytes say: a whole
// entry there with the next number (left by a writer that died, or a spoilt ring) is
// not read, and the tail never passes the head, read one entry or a run at a time.
TEST(ViewerReaderTest, NothingAtOrPastTheHeadIsRead) {
    struct Case {
        const char* name;
        bool inRuns;
        bool sequenceWordAhead;  // the word numbers the entry, but its head is not moved
    } const cases[] = {
        {"one at a time", false, false},
        {"in runs", true, false},
        {"one at a time, the number reserved", false, true},
        {"in runs, the number reserved", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeArea fake;
        fake.Add('t', "first", 1);
        std::vector<Entry> entries;
        std::string problem;
        Entry entry;
        ASSERT_EQ(c.inRuns ? fake.reader.NextRun(&entries, &problem) : fake.Read(&entry), ReadStatus::Read);
        const LONG head = fake.area->lHead;
        fake.Add('t', "past the head", 2);
        fake.area->lHead = head;
        fake.area->lSequence = c.sequenceWordAhead ? 2 : 1;
        EXPECT_EQ(c.inRuns ? fake.reader.NextRun(&entries, &problem) : fake.Read(&entry), ReadStatus::Empty);
        EXPECT_EQ(fake.area->lTail, head);
    }
}

// Bytes no writer produces: the reader refuses them without moving the tail and
// without touching anything outside the ring.
TEST(ViewerReaderTest, MalformedEntriesAreRefused) {
    struct Case {
        const char* name;
        int byte;  // offset in the entry to spoil, or -1 for the head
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

// An entry that cannot be read costs only itself: the reader goes on at the next sound
// entry and says which lines were lost when it knows their numbers.
// A run is read from where this reader left the tail; writers that drop the oldest
// entries meanwhile (the ring is full) move the tail on. The entries from the tail
// they left are still this lap's and are kept; only the dropped ones are passed over.
TEST(ViewerReaderTest, RunKeepsWhatWritersLeftOfIt) {
    struct Case {
        const char* what;
        int dropped;             // of entries 4 to 10, the oldest dropped by writers
        bool overwritten;        // the entry at the new tail holds another number
        ReadStatus status;
        std::vector<uint32_t> read;
    } const cases[] = {
        {"none dropped", 0, false, ReadStatus::Read, {4, 5, 6, 7, 8, 9, 10}},
        {"the oldest three dropped", 3, false, ReadStatus::Read, {7, 8, 9, 10}},
        {"all but the last dropped", 6, false, ReadStatus::Read, {10}},
        {"the entry at the new tail is no longer the one read", 3, true, ReadStatus::Lost, {}},
    };
    for (const Case& c : cases) {
        FakeArea fake;
        for (uint32_t n = 1; n <= 3; ++n) fake.Add('t', "line " + std::to_string(n), n);
        std::vector<Entry> entries;
        std::string problem;
        size_t first = 0;
        while (fake.reader.NextRun(&entries, &problem) == ReadStatus::Read) first += entries.size();
        ASSERT_EQ(first, 3u) << c.what;
        std::vector<uint32_t> offsets;
        for (uint32_t n = 4; n <= 10; ++n) offsets.push_back(fake.Add('t', "line " + std::to_string(n), n));
        fake.area->lTail = static_cast<LONG>(offsets[static_cast<size_t>(c.dropped)]);
        fake.area->lOtherDropped = c.dropped;
        if (c.overwritten) fake.PutField(offsets[static_cast<size_t>(c.dropped)] + ES_ENTRY_SEQUENCE, 99, 4);

        EXPECT_EQ(fake.reader.NextRun(&entries, &problem), c.status) << c.what;
        std::vector<uint32_t> read;
        for (const Entry& entry : entries) read.push_back(entry.sequence);
        EXPECT_EQ(read, c.read) << c.what;
        if (c.status == ReadStatus::Read) {
            EXPECT_EQ(fake.area->lTail, fake.area->lHead) << c.what;
            EXPECT_EQ(fake.reader.LinesPassed(), static_cast<uint64_t>(c.dropped)) << c.what;
        } else {
            EXPECT_EQ(fake.area->lTail, static_cast<LONG>(offsets[static_cast<size_t>(c.dropped)])) << c.what;
        }
    }
}

TEST(ViewerReaderTest, ResyncGoesOnAtTheNextSoundEntry) {
    struct Case {
        const char* name;
        bool spoiltFirst;                // spoilt before the first read (else after those read first)
        int readFirst;                   // entries read before the broken one
        int broken;                      // index of the spoilt entry (of 6, numbers 11 to 16)
        bool spoilTheRest;               // every entry from the broken one on is spoilt
        std::vector<std::string> after;  // what is read after the resync
        std::optional<uint32_t> firstLost, lastLost;
    } const cases[] = {
        {"in the middle", true, 2, 2, false, {"line 3", "line 4", "line 5"}, 13, 13},
        {"in the middle, once lines were read", false, 2, 2, false, {"line 3", "line 4", "line 5"}, 13, 13},
        {"at the start, nothing read yet", true, 0, 0, false, {"line 1", "line 2", "line 3", "line 4", "line 5"},
         std::nullopt, std::nullopt},
        {"nothing sound behind it", false, 2, 2, true, {}, 13, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeArea fake;
        std::vector<uint32_t> offsets;
        for (int n = 0; n < 6; ++n) offsets.push_back(fake.Add('t', "line " + std::to_string(n), 11 + n));
        auto spoil = [&] {
            for (int n = c.broken; n < (c.spoilTheRest ? 6 : c.broken + 1); ++n) fake.Put(offsets[n] + 1, '?');
        };
        if (c.spoiltFirst) spoil();
        Entry entry;
        for (int n = 0; n < c.readFirst; ++n) ASSERT_EQ(fake.Read(&entry), ReadStatus::Read);
        if (!c.spoiltFirst) spoil();
        ASSERT_EQ(fake.Read(&entry), ReadStatus::Invalid);
        std::optional<vantescp::Skip> skip = fake.reader.Resync();
        ASSERT_TRUE(skip.has_value());
        EXPECT_EQ(skip->fromOffset, offsets[c.broken]);
        EXPECT_EQ(skip->firstLost, c.firstLost);
        EXPECT_EQ(skip->lastLost, c.lastLost);
        std::vector<std::string> after;
        while (fake.Read(&entry) == ReadStatus::Read) after.emplace_back(entry.text);
        EXPECT_EQ(after, c.after);
        EXPECT_EQ(fake.area->lTail, fake.area->lHead);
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
        {"a longer plain line, then\x01 a control", "a longer plain line, then\\x01 a control"},
        {"sixteen bytes ok\x7f", "sixteen bytes ok\\x7F"},
        {"utf-8 text: caf\xc3\xa9, stays as it is", "utf-8 text: caf\xc3\xa9, stays as it is"},
        {"eight ok\r\n", "eight ok"},
    };
    for (const Case& c : cases) EXPECT_EQ(vantescp::LinePrinter::Clean(c.text), c.shown) << c.text;
}

// What a printer with `options` writes for `entries`, one after the other; *shown gets
// whether each got through the filters.
std::string Printed(const vantescp::PrintOptions& options, const std::vector<Entry>& entries,
                    std::vector<bool>* shown = nullptr) {
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    if (!out) return "(no memory stream)";
    {
        vantescp::LinePrinter printer(out, options, 10000000);
        for (const Entry& entry : entries) {
            const bool printed = printer.Print(entry);
            if (shown) shown->push_back(printed);
        }
    }
    std::fclose(out);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

TEST(LinePrinterTest, FiltersByClassAndProcess) {
    vantescp::PrintOptions options;
    options.errorsOnly = true;
    options.pid = 42u;
    Entry error{0, 'e', 42, 1, 10000000, "an error"};
    Entry warning{0, 'w', 42, 2, 25000000, "a warning"};
    Entry other{0, 't', 42, 3, 0, "other"};
    Entry stranger{0, 'e', 43, 4, 0, "not ours"};
    std::vector<bool> shown;
    const std::string text = Printed(options, {error, warning, other, stranger}, &shown);
    EXPECT_EQ(shown, (std::vector<bool>{true, true, false, false}));
    EXPECT_EQ(text, "     0.000000     42        1 e an error\n     1.500000     42        2 w a warning\n");
}

// Process ids and numbers fill their columns, and take the room they need beyond them,
// at every count of digits; one printer prints them all, one line after the other.
TEST(LinePrinterTest, NumbersFillTheirColumnsOrWiden) {
    struct Case {
        uint32_t pid, sequence;
        const char* shown;
    } const cases[] = {
        {0, 0, "     0        0"},
        {9, 10, "     9       10"},
        {99, 100, "    99      100"},
        {99, 101, "    99      101"},
        {100000, 9999999, "100000  9999999"},
        {999999, 10000000, "999999 10000000"},
        {1000000, 99999999, "1000000 99999999"},
        {4294967295u, 100000000, "4294967295 100000000"},
        {12345, 4294967295u, " 12345 4294967295"},
    };
    std::vector<Entry> entries;
    std::string expected;
    for (const Case& c : cases) {
        entries.push_back(Entry{0, 't', c.pid, c.sequence, 0, "x"});
        expected += std::string("     0.000000 ") + c.shown + " t x\n";
    }
    EXPECT_EQ(Printed({}, entries), expected);
}

// Counters come from the ring and may hold anything: the time shown is their distance
// from the first one, in either direction, without overflow.
TEST(LinePrinterTest, AnyCountersGiveATime) {
    constexpr int64_t kMin = INT64_MIN, kMax = INT64_MAX;
    struct Case {
        int64_t first, counter;
        const char* time;
    } const cases[] = {
        {0, 15000000, "     1.500000"},
        {15000000, 0, "-    1.500000"},
        {kMin, kMax, " 1844674407370.955161"},
        {kMax, kMin, "-1844674407370.955161"},
        {kMin, kMin, "     0.000000"},
        {-1, kMax, " 922337203685.477580"},
    };
    for (const Case& c : cases) {
        const std::string text =
            Printed({}, {Entry{0, 't', 1, 1, c.first, "first"}, Entry{0, 't', 1, 2, c.counter, "second"}});
        std::string second = text.substr(text.find('\n') + 1);
        EXPECT_EQ(second.substr(0, std::strlen(c.time)), c.time) << c.first << " " << c.counter;
    }
}

}  // namespace
}  // namespace teskpx::test
