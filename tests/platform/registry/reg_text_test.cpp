// The .reg text face of the simulated machine: export, import, their round trip with
// escapes and every value type, deletions, and malformed files named by line.
#include <os/registry.h>

#include <filesystem>
#include <fstream>

#include "registry_fixture.h"
#include "support/temp_prefix.h"

namespace regtest {
namespace {

class RegTextTest : public RegistryTest {
protected:
    // Adds the root name that the os:: functions need in a path; Path() alone is relative to
    // HKEY_CURRENT_USER, as the Win32 calls take it.
    std::string Full() const { return "HKEY_CURRENT_USER\\" + Path(); }
};

TEST_F(RegTextTest, ExportWritesTheFormat) {
    Key sub;
    ASSERT_EQ(ERROR_SUCCESS, Create(Root(), "Sub", sub));
    ASSERT_EQ(ERROR_SUCCESS, Set(NULL, REG_SZ, Bytes("default")));
    ASSERT_EQ(ERROR_SUCCESS, Set("Quote\"And\\Slash", REG_SZ, Bytes("C:\\dir \"x\"")));
    ASSERT_EQ(ERROR_SUCCESS, Set("Level", REG_DWORD, DwordBytes(10)));
    ASSERT_EQ(ERROR_SUCCESS, Set("Blob", REG_BINARY, {0x01, 0xab, 0xff}));
    ASSERT_EQ(ERROR_SUCCESS, Set("Multi", REG_MULTI_SZ, {'a', 0, 0}));
    ASSERT_EQ(ERROR_SUCCESS, Set(sub.Get(), "Q", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}));

    std::string text;
    ASSERT_TRUE(os::ExportRegistry(Full(), text));
    // Quotes and backslashes are escaped in names and in data. A dword is written as a number, so
    // 10 gives 0000000a, while the qword keeps its stored order, low byte first. The three bytes
    // of Multi become three UTF-16LE units, hence six hex bytes. Sub was created before the values
    // were set, yet its block comes after them.
    EXPECT_EQ("Windows Registry Editor Version 5.00\n"
              "\n"
              "[" + Full() + "]\n"
              "@=\"default\"\n"
              "\"Quote\\\"And\\\\Slash\"=\"C:\\\\dir \\\"x\\\"\"\n"
              "\"Level\"=dword:0000000a\n"
              "\"Blob\"=hex:01,ab,ff\n"
              "\"Multi\"=hex(7):61,00,00,00,00,00\n"
              "\n"
              "[" + Full() + "\\Sub]\n"
              "\"Q\"=hex(b):01,00,00,00,00,00,00,00\n"
              "\n",
              text);
}

TEST_F(RegTextTest, RoundTripRestoresEveryValue) {
    struct Value {
        const char* name;
        DWORD type;
        std::vector<BYTE> data;
    };
    // Beside plain cases the list has awkward ones: a line break inside a string, bytes that are
    // not UTF-8, a REG_DWORD of two bytes, empty data. Names must differ by more than case, since
    // each value is read back by name.
    const std::vector<Value> values = {
        {"", REG_SZ, Bytes("the default")},
        {"Plain", REG_SZ, Bytes("text")},
        {"Escapes \\ \"", REG_SZ, Bytes("back\\slash and \"quotes\"")},
        {"Line break", REG_SZ, Bytes("two\nlines")},
        {"No terminator", REG_SZ, Bytes("bare", false)},
        {"Utf8", REG_SZ, Bytes("caf\xc3\xa9 \xe2\x82\xac")},
        {"Expand", REG_EXPAND_SZ, Bytes("%TEMP%\\x")},
        {"Multi", REG_MULTI_SZ, {'o', 'n', 'e', 0, 't', 'w', 'o', 0, 0}},
        {"Not utf8", REG_MULTI_SZ, {'a', 0xFF, 0xC3, 'b', 0xE2, 0x82, 0, 0}},
        {"Not utf8 sz", REG_SZ, {0xE9, '\n', 0}},
        {"Dword", REG_DWORD, DwordBytes(0xFFFFFFFFu)},
        {"Short dword", REG_DWORD, {1, 2}},
        {"Qword", REG_QWORD, {8, 7, 6, 5, 4, 3, 2, 1}},
        {"Empty binary", REG_BINARY, {}},
        {"Long binary", REG_BINARY, std::vector<BYTE>(100, 0x5A)},
        {"None", REG_NONE, {0}},
        {"Odd type", 0x12345, {1, 2, 3}},
    };
    Key deep;
    ASSERT_EQ(ERROR_SUCCESS, Create(Root(), "A\\B", deep));
    // What the registry holds after the sets (a string set without its terminator is
    // stored with one) is what the round trip must give back.
    std::vector<std::vector<BYTE>> stored;
    for (const auto& v : values) {
        ASSERT_EQ(ERROR_SUCCESS, Set(deep.Get(), v.name, v.type, v.data)) << v.name;
        DWORD type = 0;
        stored.emplace_back();
        ASSERT_EQ(ERROR_SUCCESS, Get(deep.Get(), v.name, type, stored.back())) << v.name;
    }
    // The handle is closed before its key is deleted; deep is used again for the key the import
    // makes.
    deep.Reset();

    std::string exported;
    ASSERT_TRUE(os::ExportRegistry(Full(), exported));
    // With NULL as the subkey, this empties the root key but keeps the key itself, so Root() stays
    // usable. Without it the old values would still be there and the import would prove nothing.
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeA(Root(), NULL));
    os::RegistryStatus imported = os::ImportRegistry(exported);
    ASSERT_TRUE(imported) << imported.message;

    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(Root(), "A\\B", 0, KEY_READ, deep.Out()));
    for (size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE(values[i].name);
        DWORD type = 0;
        std::vector<BYTE> data;
        ASSERT_EQ(ERROR_SUCCESS, Get(deep.Get(), values[i].name, type, data));
        EXPECT_EQ(values[i].type, type);
        // Compared with what was read before the export, not with the bytes passed in: "No
        // terminator" went in as four bytes and is stored as five.
        EXPECT_EQ(stored[i], data);
        // The order of the values survives too.
        char name[64];
        DWORD chars = sizeof(name);
        // Index i must give the i-th name of the list, so both the export and the enumeration have
        // to follow the order in which the values were set.
        ASSERT_EQ(ERROR_SUCCESS, RegEnumValueA(deep.Get(), static_cast<DWORD>(i), name, &chars, NULL, NULL, NULL, NULL));
        EXPECT_STREQ(values[i].name, name);
    }
    std::string again;
    ASSERT_TRUE(os::ExportRegistry(Full(), again));
    EXPECT_EQ(exported, again);
}

// Text values go out as UTF-16LE: characters as such (a pair outside the basic plane),
// and each byte that is not part of valid UTF-8 as the lone surrogate U+DC00 + byte.
// Coming in, those surrogates turn back into their bytes; text that is not valid
// UTF-16 is kept as the bytes given.
TEST_F(RegTextTest, TextValuesTravelAsUtf16WithStrayBytesAsLoneSurrogates) {
    // In order: a, a two-byte character, a four-byte one, the stray byte FF, a three-byte sequence
    // cut short before b, an encoded surrogate (ED A0 80), an overlong form (C0 AF) and two
    // terminators. The encoded surrogate and the overlong form are not valid UTF-8, so their bytes
    // count as stray.
    ASSERT_EQ(ERROR_SUCCESS, Set("Mixed", REG_MULTI_SZ,
                                 {'a', 0xC3, 0xA9, 0xF0, 0x9F, 0x96, 0xB1, 0xFF, 0xE2, 0x82, 'b', 0xED, 0xA0,
                                  0x80, 0xC0, 0xAF, 0, 0}));
    std::string text;
    ASSERT_TRUE(os::ExportRegistry(Full(), text));
    std::string flat;  // the hex without its line wrapping
    for (size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "\\\n") == 0) {
            // Steps over the backslash and the line feed, then the indent. The step back at the
            // end cancels the ++i of the for loop, which would otherwise drop the first character
            // of the continued line.
            i += 2;
            while (i < text.size() && text[i] == ' ') ++i;
            --i;
            continue;
        }
        flat += text[i];
    }
    // F0 9F 96 B1 is U+1F5B1: less 10000 it is F5B1, whose upper bits give D83D and lower ten bits
    // DDB1, written low byte first as 3d,d8,b1,dd. The stray FF becomes U+DCFF, written ff,dc.
    EXPECT_NE(flat.find("\"Mixed\"=hex(7):61,00,e9,00,3d,d8,b1,dd,ff,dc,e2,dc,82,dc,62,00,ed,dc,a0,dc,80,dc,c0,"
                        "dc,af,dc,00,00,00,00\n"),
              std::string::npos)
        << flat;

    struct Case {
        const char* name;
        const char* hex;
        std::vector<BYTE> stored;
    };
    // DC80 to DCFF stand for the bytes 80 to FF, so 80,dc turns back into 80. DC00 lies below that
    // range, as bytes under 80 are valid UTF-8 by themselves, so it makes the text invalid like a
    // lone D800. Three bytes are not whole UTF-16 units; they are kept with no terminator added.
    const Case cases[] = {
        {"pair", "3d,d8,b1,dd,00,00", {0xF0, 0x9F, 0x96, 0xB1, 0}},
        {"stray byte", "80,dc,61,00,00,00", {0x80, 'a', 0}},
        {"lone high surrogate", "00,d8,61,00", {0x00, 0xD8, 0x61, 0x00}},
        {"lone low surrogate below the stray bytes", "00,dc,61,00", {0x00, 0xDC, 0x61, 0x00}},
        {"odd length", "61,00,62", {0x61, 0x00, 0x62}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = "Windows Registry Editor Version 5.00\n\n[" + Full() + "]\n\"In\"=hex(2):" + c.hex +
                                 "\n";
        os::RegistryStatus status = os::ImportRegistry(file);
        ASSERT_TRUE(status) << status.message;
        DWORD type = 0;
        std::vector<BYTE> data;
        ASSERT_EQ(ERROR_SUCCESS, Get("In", type, data));
        EXPECT_EQ(REG_EXPAND_SZ, type);
        EXPECT_EQ(c.stored, data);
    }

    // A whole file in UTF-16 must be valid UTF-16.
    std::string wide = "\xFF\xFE";
    for (char ch : std::string("Windows Registry Editor Version 5.00\r\n")) {
        wide += ch;
        wide += '\0';
    }
    // The explicit length is needed because the bytes begin with a zero, where a plain C string
    // would end. They form the lone low surrogate U+DC00.
    wide.append("\x00\xDC", 2);
    os::RegistryStatus status = os::ImportRegistry(wide);
    EXPECT_FALSE(status);
    EXPECT_EQ(status.message, "line 1: the file is not valid UTF-16");
}

TEST_F(RegTextTest, ImportReadsWindowsFiles) {
    // CRLF lines, comments, wrapped hex, a hex(2) string in UTF-16LE and deletions.
    const std::string key = "[" + Full() + "\\Win]\r\n";
    // The backslash at the end of the comment must not join it to the next line, or the key line
    // would be lost. Gone is set and then deleted, and Old\Tree is created and then removed
    // through its parent, so the entries must take effect in file order.
    const std::string text = "Windows Registry Editor Version 5.00\r\n\r\n"
                             "; a comment ending in a backslash \\\r\n" +
                             key +
                             "\"Wrapped\"=hex:01,02,03,\\\r\n"
                             "  04,05\r\n"
                             "\"Expand\"=hex(2):25,00,58,00,25,00,00,00\r\n"
                             "\"Gone\"=\"soon\"\r\n"
                             "\"Upper\"=dword:0000FFFF\r\n"
                             "\"Gone\"=-\r\n"
                             "[" + Full() + "\\Old\\Tree]\r\n"
                             "@=\"x\"\r\n"
                             "[-" + Full() + "\\Old]\r\n";
    os::RegistryStatus status = os::ImportRegistry(text);
    ASSERT_TRUE(status) << status.message;

    Key win;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(Root(), "Win", 0, KEY_READ, win.Out()));
    DWORD type = 0;
    std::vector<BYTE> data;
    ASSERT_EQ(ERROR_SUCCESS, Get(win.Get(), "Wrapped", type, data));
    EXPECT_EQ(REG_BINARY, type);
    EXPECT_EQ((std::vector<BYTE>{1, 2, 3, 4, 5}), data);
    ASSERT_EQ(ERROR_SUCCESS, Get(win.Get(), "Expand", type, data));
    EXPECT_EQ(REG_EXPAND_SZ, type);
    // The eight UTF-16LE bytes become one byte per character: %X% and its terminator, four bytes.
    EXPECT_EQ(Bytes("%X%"), data);
    ASSERT_EQ(ERROR_SUCCESS, Get(win.Get(), "Upper", type, data));
    EXPECT_EQ(DwordBytes(0xFFFF), data);
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, Get(win.Get(), "Gone", type, data));
    Key old;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(Root(), "Old", 0, KEY_READ, old.Out()));

    // The same file as UTF-16LE with its byte-order mark, as regedit writes it.
    std::string wide = "\xFF\xFE";
    const std::string small = "Windows Registry Editor Version 5.00\r\n\r\n[" + Full() + "\\Wide]\r\n\"W\"=\"v\"\r\n";
    for (char c : small) {
        wide += c;
        wide += '\0';
    }
    status = os::ImportRegistry(wide);
    ASSERT_TRUE(status) << status.message;
    EXPECT_EQ("v", os::GetRegistryString(Full() + "\\Wide", "W").value_or("?"));
}

TEST_F(RegTextTest, MalformedFilesNameTheLineAndChangeNothing) {
    const std::string header = "Windows Registry Editor Version 5.00\n\n";
    const std::string key = "[" + Full() + "\\Bad]\n";
    struct Case {
        const char* label;
        std::string text;
        const char* line;
    };
    const Case cases[] = {
        {"no header", key, "line 1:"},
        {"wrong header", "REGEDIT5\n" + key, "line 1:"},
        {"value before a key", header + "\"A\"=dword:1\n", "line 3:"},
        {"unknown root", header + "[HKEY_NOWHERE\\X]\n", "line 3:"},
        {"unclosed key", header + "[" + Full() + "\n", "line 3:"},
        {"empty path component", header + "[" + Full() + "\\\\X]\n", "line 3:"},
        {"unclosed quote", header + key + "\"A\"=\"open\n", "line 4:"},
        {"unknown escape", header + key + "\"A\"=\"\\q\"\n", "line 4:"},
        {"no equals", header + key + "\"A\" dword:1\n", "line 4:"},
        {"bad dword", header + key + "\"A\"=dword:xyz\n", "line 4:"},
        {"long dword", header + key + "\"A\"=dword:123456789\n", "line 4:"},
        {"bad hex", header + key + "\"A\"=hex:1,02\n", "line 4:"},
        {"bad hex type", header + key + "\"A\"=hex(z):00\n", "line 4:"},
        {"unknown data", header + key + "\"A\"=qword:1\n", "line 4:"},
        {"junk after string", header + key + "\"A\"=\"x\" y\n", "line 4:"},
        {"junk line", header + key + "\"A\"=dword:1\nnonsense\n", "line 5:"},
        {"value under a deletion", header + "[-" + Full() + "\\Bad]\n\"A\"=dword:1\n", "line 4:"},
        {"wrapped hex error", header + key + "\"A\"=hex:01,\\\n  zz\n", "line 4:"},
        {"deleting a root", header + key + "\"A\"=dword:1\n[-HKEY_CURRENT_USER]\n", "line 5:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        os::RegistryStatus status = os::ImportRegistry(c.text);
        EXPECT_FALSE(status);
        EXPECT_EQ(0u, status.message.find(c.line)) << status.message;
        Key bad;
        EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(Root(), "Bad", 0, KEY_READ, bad.Out()));
    }
}

TEST_F(RegTextTest, ConvenienceValuesByPath) {
    const std::string path = Full() + "\\Made\\On\\Demand";
    ASSERT_TRUE(os::SetRegistryDword(path, "Level", 7));
    ASSERT_TRUE(os::SetRegistryString(path, "Name", "value"));
    EXPECT_EQ(7u, os::GetRegistryDword(path, "level").value_or(0));
    EXPECT_EQ("value", os::GetRegistryString(path, "NAME").value_or("?"));
    EXPECT_FALSE(os::GetRegistryDword(path, "Name"));  // wrong type
    EXPECT_FALSE(os::GetRegistryDword(path, "Missing"));

    // Short root names work, and Win32 reads see the same value with its terminator.
    auto value = os::GetRegistryValue("HKCU\\" + Path() + "\\Made\\On\\Demand", "Name");
    ASSERT_TRUE(value);
    EXPECT_EQ(REG_SZ, value->type);
    EXPECT_EQ(Bytes("value"), value->data);

    EXPECT_TRUE(os::DeleteRegistryValue(path, "Level"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, os::DeleteRegistryValue(path, "Level").code);
    // Made still holds On\Demand, so the whole subtree has to go in one call.
    EXPECT_TRUE(os::DeleteRegistryKey(Full() + "\\Made"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, os::DeleteRegistryKey(Full() + "\\Made").code);
    // An unknown root name is a bad argument, not a missing key.
    EXPECT_EQ(ERROR_INVALID_PARAMETER, os::SetRegistryDword("HKEY_BOGUS\\X", "V", 1).code);
}

TEST_F(RegTextTest, FilesExportAndImport) {
    std::string folder = teskpx::test::MakeTempFolder("regfile");
    ASSERT_FALSE(folder.empty());
    std::string file = folder + "/saved.reg";
    ASSERT_TRUE(os::SetRegistryDword(Full(), "Saved", 1));
    os::RegistryStatus status = os::ExportRegistryFile(Full(), file);
    ASSERT_TRUE(status) << status.message;
    // Removes the value so that the read after the import can only get it from the file.
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteValueA(Root(), "Saved"));
    status = os::ImportRegistryFile(file);
    ASSERT_TRUE(status) << status.message;
    EXPECT_EQ(1u, os::GetRegistryDword(Full(), "Saved").value_or(0));

    EXPECT_FALSE(os::ImportRegistryFile(folder + "/missing.reg"));
    EXPECT_FALSE(os::ExportRegistryFile(Full(), folder + "/no/such/folder.reg"));
    // Here file merely serves as the string for the output text; the clean-up needs folder alone.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, os::ExportRegistry(Full() + "\\Missing", file).code);
    std::error_code ignored;
    // With the error_code overload a filesystem error is not thrown, so a failed clean-up does not
    // fail the test.
    std::filesystem::remove_all(folder, ignored);
}

}  // namespace
}  // namespace regtest
