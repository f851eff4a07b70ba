// Registry values: each type round-trips, size queries, short buffers, missing values,
// the default value, names without case, deletion and enumeration.
#include <cstring>

#include "registry_fixture.h"

namespace regtest {
namespace {

using ValuesTest = RegistryTest;

// One case: label names it in a failure, name is the value's name in the registry.
struct RoundTrip {
    const char* label;
    const char* name;
    DWORD type;
    std::vector<BYTE> data;
};

TEST_F(ValuesTest, EachTypeRoundTrips) {
    // The strings include their terminator, since one would be added otherwise and the bytes read
    // would differ. A value name may contain a backslash, unlike a key name, where it separates
    // levels.
    const RoundTrip cases[] = {
        {"sz", "Text", REG_SZ, Bytes("hello")},
        {"empty sz", "Empty", REG_SZ, Bytes("")},
        {"expand sz", "Expand", REG_EXPAND_SZ, Bytes("%SystemRoot%\\x")},
        {"multi sz", "Multi", REG_MULTI_SZ, {'a', 0, 'b', 'c', 0, 0}},
        {"dword", "Level", REG_DWORD, DwordBytes(0xA1B2C3D4u)},
        {"qword", "Big", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 0x80}},
        {"binary", "Blob", REG_BINARY, {0x00, 0xFF, 0x00, 0x7F, 0x80}},
        {"empty binary", "Nothing", REG_BINARY, {}},
        {"none", "None", REG_NONE, {9}},
        {"high bytes in a name", "Caf\xc3\xa9", REG_SZ, Bytes("\xe2\x82\xac")},
        {"backslash in a name", "a\\b", REG_DWORD, DwordBytes(7)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(ERROR_SUCCESS, Set(c.name, c.type, c.data));
        DWORD type = 0;
        std::vector<BYTE> data;
        ASSERT_EQ(ERROR_SUCCESS, Get(c.name, type, data));
        EXPECT_EQ(c.type, type);
        EXPECT_EQ(c.data, data);
    }
}

TEST_F(ValuesTest, SizeQueriesAndShortBuffers) {
    ASSERT_EQ(ERROR_SUCCESS, Set("Log", REG_SZ, Bytes("C:\\log.txt")));
    const DWORD stored = 11;  // ten characters and the terminator

    DWORD type = 0, size = 0;
    // A NULL buffer makes this a size query: it succeeds and reports the bytes needed.
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(Root(), "Log", NULL, &type, NULL, &size));
    EXPECT_EQ(REG_SZ, type);
    EXPECT_EQ(stored, size);

    // Size only, no type wanted.
    size = 0;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(Root(), "Log", NULL, NULL, NULL, &size));
    EXPECT_EQ(stored, size);

    // Type only.
    type = 0;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(Root(), "Log", NULL, &type, NULL, NULL));
    EXPECT_EQ(REG_SZ, type);

    // stored - 1 has room for the ten characters but not for the terminator, which counts as data.
    const DWORD shortSizes[] = {0, 1, stored - 1};
    for (DWORD room : shortSizes) {
        SCOPED_TRACE(room);
        // The real buffer is larger than the value; the short room is told to the call by size
        // alone.
        BYTE buffer[32];
        size = room;
        type = 0;
        // A room of 0 with a buffer given is a short buffer, not a size query, so it fails too.
        // The size and type still come back.
        EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExA(Root(), "Log", NULL, &type, buffer, &size));
        EXPECT_EQ(stored, size);
        EXPECT_EQ(REG_SZ, type);
    }

    char exact[11];
    size = sizeof(exact);
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(Root(), "Log", NULL, &type, reinterpret_cast<BYTE*>(exact), &size));
    EXPECT_EQ(stored, size);
    EXPECT_STREQ("C:\\log.txt", exact);

    // A larger buffer: the size reported is still the stored size.
    char larger[260];
    size = sizeof(larger);
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(Root(), "Log", NULL, &type, reinterpret_cast<BYTE*>(larger), &size));
    EXPECT_EQ(stored, size);
    EXPECT_STREQ("C:\\log.txt", larger);
}

// A string set with a byte count that leaves out its terminator is stored with one.
TEST_F(ValuesTest, StringSetWithoutTerminatorIsStoredWithOne) {
    for (DWORD type : {(DWORD)REG_SZ, (DWORD)REG_EXPAND_SZ}) {
        ASSERT_EQ(ERROR_SUCCESS, Set("Bare", type, Bytes("abc", false)));
        char buffer[8];
        // Filled with x so that the zero after abc must come from the read.
        memset(buffer, 'x', sizeof(buffer));
        // Room for the three bytes passed to the set is one too few to read the value back, since
        // four are stored.
        DWORD size = 3, got = 0;
        EXPECT_EQ(ERROR_MORE_DATA,
                  RegQueryValueExA(Root(), "Bare", NULL, &got, reinterpret_cast<BYTE*>(buffer), &size))
            << "type " << type;
        EXPECT_EQ(4u, size);
        size = sizeof(buffer);
        ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(Root(), "Bare", NULL, &got, reinterpret_cast<BYTE*>(buffer), &size));
        EXPECT_EQ(type, got);
        EXPECT_EQ(4u, size);
        EXPECT_EQ(0, memcmp(buffer, "abc", 4));
    }
    // A count that takes the terminator in stores the bytes as given; so does a binary value.
    ASSERT_EQ(ERROR_SUCCESS, Set("Whole", REG_SZ, Bytes("abc", true)));
    DWORD size = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(Root(), "Whole", NULL, NULL, NULL, &size));
    // Four bytes, not five: a terminator already there is not doubled.
    EXPECT_EQ(4u, size);
    ASSERT_EQ(ERROR_SUCCESS, Set("Raw", REG_BINARY, Bytes("abc", false)));
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(Root(), "Raw", NULL, NULL, NULL, &size));
    EXPECT_EQ(3u, size);
}

TEST_F(ValuesTest, MissingValuesAndBadArguments) {
    DWORD type = 0, size = 4;
    BYTE buffer[4];
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExA(Root(), "Missing", NULL, &type, buffer, &size));
    // With no output wanted at all, the call just tests whether the value exists.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExA(Root(), "Missing", NULL, NULL, NULL, NULL));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValueA(Root(), "Missing"));
    // The default value of a new key is not set.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExA(Root(), NULL, NULL, &type, NULL, &size));

    ASSERT_EQ(ERROR_SUCCESS, Set("Here", REG_DWORD, DwordBytes(1)));
    // A buffer without a size is refused; data without a buffer cannot be stored.
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegQueryValueExA(Root(), "Here", NULL, &type, buffer, NULL));
    // The size says four bytes but there is no buffer to take them from. NULL with a size of zero
    // is how Set stores empty data.
    EXPECT_EQ(ERROR_NOACCESS, RegSetValueExA(Root(), "Here", 0, REG_DWORD, NULL, 4));
}

TEST_F(ValuesTest, DefaultValueHasNullOrEmptyName) {
    // NULL and the empty string name the same value, so each write is read back through the other
    // form.
    ASSERT_EQ(ERROR_SUCCESS, Set(NULL, REG_SZ, Bytes("first")));
    DWORD type = 0;
    std::vector<BYTE> data;
    ASSERT_EQ(ERROR_SUCCESS, Get("", type, data));
    EXPECT_EQ(Bytes("first"), data);

    ASSERT_EQ(ERROR_SUCCESS, Set("", REG_SZ, Bytes("second")));
    ASSERT_EQ(ERROR_SUCCESS, Get(NULL, type, data));
    EXPECT_EQ(Bytes("second"), data);

    EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueA(Root(), NULL));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, Get("", type, data));
}

TEST_F(ValuesTest, NamesIgnoreCaseAndKeepTheirFirstSpelling) {
    ASSERT_EQ(ERROR_SUCCESS, Set("DebugLevel", REG_DWORD, DwordBytes(1)));
    // This must overwrite the value above, not add a second one; the enumeration below finds a
    // single entry, under its first spelling.
    ASSERT_EQ(ERROR_SUCCESS, Set("DEBUGLEVEL", REG_DWORD, DwordBytes(2)));
    DWORD type = 0;
    std::vector<BYTE> data;
    ASSERT_EQ(ERROR_SUCCESS, Get("debuglevel", type, data));
    EXPECT_EQ(DwordBytes(2), data);

    char name[32];
    DWORD chars = sizeof(name);
    ASSERT_EQ(ERROR_SUCCESS, RegEnumValueA(Root(), 0, name, &chars, NULL, NULL, NULL, NULL));
    EXPECT_STREQ("DebugLevel", name);
    // The call before left the length of the name in chars, so the room is set again.
    chars = sizeof(name);
    EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumValueA(Root(), 1, name, &chars, NULL, NULL, NULL, NULL));

    EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueA(Root(), "Debuglevel"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, Get("DebugLevel", type, data));
}

TEST_F(ValuesTest, OverwriteChangesTypeAndSize) {
    ASSERT_EQ(ERROR_SUCCESS, Set("V", REG_SZ, Bytes("a long string value")));
    // Twenty bytes shrink to four: the old type and the tail of the old data must both go.
    ASSERT_EQ(ERROR_SUCCESS, Set("V", REG_DWORD, DwordBytes(5)));
    DWORD type = 0;
    std::vector<BYTE> data;
    ASSERT_EQ(ERROR_SUCCESS, Get("V", type, data));
    EXPECT_EQ(REG_DWORD, type);
    EXPECT_EQ(DwordBytes(5), data);
}

TEST_F(ValuesTest, EnumerationReportsEachValueOnceWithItsData) {
    // The index of each name is also its data, so the number read in the enumeration tells which
    // name must come with it. The empty name is the default value, which is enumerated like the
    // others.
    const char* names[] = {"Zeta", "alpha", "Mid", ""};
    for (DWORD i = 0; i < 4; ++i) ASSERT_EQ(ERROR_SUCCESS, Set(names[i], REG_DWORD, DwordBytes(i)));
    // Overwriting neither adds a value nor loses one.
    ASSERT_EQ(ERROR_SUCCESS, Set("Zeta", REG_DWORD, DwordBytes(0)));

    // Windows keeps no promised order: each value comes once, with its own data.
    bool seen[4] = {};
    for (DWORD i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        char name[16];
        // 99 is outside the range checked below, so a call that did not fill value in would be
        // caught.
        DWORD chars = sizeof(name), type = 0, value = 99, size = sizeof(value);
        ASSERT_EQ(ERROR_SUCCESS,
                  RegEnumValueA(Root(), i, name, &chars, NULL, &type, reinterpret_cast<BYTE*>(&value), &size));
        // This has to stop the test on failure, as value indexes seen and names next.
        ASSERT_LT(value, 4u);
        // Four passes with no repeat mean that all four values were seen.
        EXPECT_FALSE(seen[value]);
        seen[value] = true;
        EXPECT_STREQ(names[value], name);
        // The length comes back without the terminator, though the room passed in includes it; for
        // the default value it is 0.
        EXPECT_EQ(strlen(names[value]), chars);
        EXPECT_EQ(REG_DWORD, type);
        EXPECT_EQ(4u, size);
    }
    char name[16];
    DWORD chars = sizeof(name);
    // An index equal to the count is already past the end.
    EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumValueA(Root(), 4, name, &chars, NULL, NULL, NULL, NULL));
    chars = sizeof(name);
    EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumValueA(Root(), 1000, name, &chars, NULL, NULL, NULL, NULL));
}

TEST_F(ValuesTest, EnumerationWithShortBuffers) {
    ASSERT_EQ(ERROR_SUCCESS, Set("LongerName", REG_SZ, Bytes("twelve bytes")));
    char name[32];
    BYTE data[4];

    // The name does not fit (room for the terminator is needed too).
    DWORD chars = 10, size = sizeof(data);
    EXPECT_EQ(ERROR_MORE_DATA, RegEnumValueA(Root(), 0, name, &chars, NULL, NULL, NULL, NULL));

    // The name fits, the data does not: the size needed comes back.
    chars = sizeof(name);
    size = sizeof(data);
    EXPECT_EQ(ERROR_MORE_DATA, RegEnumValueA(Root(), 0, name, &chars, NULL, NULL, data, &size));
    EXPECT_EQ(13u, size);

    // Size only.
    chars = sizeof(name);
    size = 0;
    DWORD type = 0;
    // With NULL for the data this is a size query and succeeds, unlike the call above with four
    // bytes of room.
    EXPECT_EQ(ERROR_SUCCESS, RegEnumValueA(Root(), 0, name, &chars, NULL, &type, NULL, &size));
    EXPECT_EQ(13u, size);
    EXPECT_EQ(REG_SZ, type);
    EXPECT_STREQ("LongerName", name);
}

TEST_F(ValuesTest, LargeValueRoundTrips) {
    std::vector<BYTE> big(1 << 20);
    // The cast keeps the low byte, for example 9 * 31 = 279 gives 23. As 31 is odd, the pattern
    // runs through all 256 byte values, zero included, before it repeats.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<BYTE>(i * 31);
    ASSERT_EQ(ERROR_SUCCESS, Set("Big", REG_BINARY, big));
    DWORD type = 0;
    std::vector<BYTE> data;
    ASSERT_EQ(ERROR_SUCCESS, Get("Big", type, data));
    EXPECT_EQ(big, data);
}

}  // namespace
}  // namespace regtest
