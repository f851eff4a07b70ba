// The model database: reading, checking, the default database, and the model search
// through a module's comparison callback.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "host/ModelDatabase.h"
#include "ModelTable.h"
#include "support/temp_prefix.h"

namespace teskpx::host {
namespace {

// Feeds the reader JSON text through Parse, or a file through Load, and checks either the
// resulting entries or the wording of the ModelDatabaseError. The later tests take the entries
// further: one asks the default database for each kind of device, and the last turns entries into
// a record table and searches it with a comparison callback. An entry's model id joins both
// halves, with the class in the top byte and the number in the low 24 bits. Each test builds its
// own database, so no state passes between them.
TEST(ModelDatabase, ReadsEveryFieldAndValue) {
    const ModelDatabase db = ModelDatabase::Parse(R"({
      "format": "teskpx-models/1",
      "models": [
        { "name": "Gamer", "class": "mouse", "number": 3, "qualifier": 5, "vid": "0x1A2B", "pid": 49155,
          "revisionMask": "0xFF00", "revision": "0x0200", "pxid": 180, "id": "0x12", "subId": 7,
          "quadId": "0xBEEF", "parents": ["0x03000001"], "values": { "33": "0x07FFFFFF", "34": 3200 } }
      ]})",
                                                  "inline");
    ASSERT_EQ(db.Entries().size(), 1u);
    const ModelEntry& e = db.Entries()[0];
    EXPECT_EQ(e.name, "Gamer");
    // Class mouse is 1 and goes in the top byte, above number 3: 1 << 24 | 3 = 0x01000003.
    EXPECT_EQ(e.modelId, 0x01000003u);
    EXPECT_EQ(e.qualifier, 5u);
    EXPECT_EQ(e.vid, 0x1A2B);
    // The pid was given as a plain JSON number, the vid as hex text; both forms are read. 49155 is
    // 0xC000 + 3.
    EXPECT_EQ(e.pid, 0xC003);
    EXPECT_EQ(e.revisionMask, 0xFF00);
    EXPECT_EQ(e.revision, 0x0200);
    EXPECT_EQ(e.pxid, 180u);
    EXPECT_EQ(e.id, 0x12u);
    EXPECT_EQ(e.subId, 7u);
    EXPECT_EQ(e.quadId, 0xBEEF);
    EXPECT_EQ(e.parents, std::vector<uint32_t>{0x03000001u});
    // Value indexes are JSON keys, so they arrive as decimal text: "33" becomes index 33. The
    // values themselves may again be hex text or numbers.
    EXPECT_EQ(e.Value(33, 0), 0x07FFFFFFu);
    EXPECT_EQ(e.Value(34, 0), 3200u);
    EXPECT_EQ(e.Value(30, 9), 9u) << "a value the model lacks gives the caller's default";

    // Written out and read back, nothing is lost.
    const ModelDatabase again = ModelDatabase::Parse(db.ToJson(), "round trip");
    // Stops here if the list came back empty, since the next line takes its first element.
    ASSERT_EQ(again.Entries().size(), 1u);
    const ModelEntry& r = again.Entries()[0];
    EXPECT_EQ(r.modelId, e.modelId);
    EXPECT_EQ(r.qualifier, e.qualifier);
    EXPECT_EQ(r.pid, e.pid);
    EXPECT_EQ(r.quadId, e.quadId);
    EXPECT_EQ(r.parents, e.parents);
    EXPECT_EQ(r.values, e.values);
}

// One refused input. The texts differ from a readable database in one respect, so the message can
// be pinned to a single field.
struct MalformedCase {
    const char* what;
    const char* text;
    const char* expected;  // part of the message that names the entry and the field
};

// Holds no state; it gives TEST_P a fixture type that carries the parameter.
class MalformedDatabase : public testing::TestWithParam<MalformedCase> {};

// Goes through a real file and Load rather than Parse, because the message must carry the path as
// well as the entry and the field.
TEST_P(MalformedDatabase, IsRefusedNamingFileEntryAndField) {
    const MalformedCase& c = GetParam();
    const std::string folder = teskpx::test::MakeTempFolder("models");
    const std::string path = folder + "/broken.json";
    // The stream is a temporary: it is flushed and closed at the end of this statement, before
    // Load opens the file.
    std::ofstream(path) << c.text;
    try {
        ModelDatabase::Load(path);
        FAIL() << c.what << ": accepted";
    } catch (const ModelDatabaseError& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find(path), std::string::npos) << message;
        // Only a fragment is looked for, so the rest of the wording may change without breaking
        // the cases.
        EXPECT_NE(message.find(c.expected), std::string::npos) << c.what << ": " << message;
    }
    std::filesystem::remove_all(folder);
}

// The range cases sit one step past each limit: 16777216 is 2^24 for a 24-bit number, 0x10000 is
// 65536 for a 16-bit vid, and 0x100000000 is 2^32 for a 32-bit value. Entries are counted from 0,
// so "model 1" is the second in the list, and the name follows in brackets where there is one.
// Field names are case-sensitive, which is why "pxId" is unknown. The parent 0x01000001 fails on
// its top byte: 1 is a mouse, and a receiver has 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedDatabase,
    testing::Values(
        MalformedCase{"not JSON", "{ \"models\": [", "not valid JSON"},
        MalformedCase{"no model list", R"({ "format": "teskpx-models/1" })", "field \"models\""},
        MalformedCase{"wrong format", R"({ "format": "other/2", "models": [] })", "field \"format\""},
        MalformedCase{"entry not an object", R"({ "models": [ 5 ] })", "model 0: expected an object"},
        MalformedCase{"missing class", R"({ "models": [ { "name": "A", "number": 1 } ] })",
                      "model 0 (\"A\"): field \"class\": missing"},
        MalformedCase{"unknown class", R"({ "models": [ { "name": "A", "class": "pen", "number": 1 } ] })",
                      "field \"class\": unknown class \"pen\""},
        MalformedCase{"number beyond 24 bits",
                      R"({ "models": [ { "class": "mouse", "number": 1 }, { "name": "B", "class": "mouse", "number": 16777216 } ] })",
                      "model 1 (\"B\"): field \"number\": value 16777216 is above 16777215"},
        MalformedCase{"negative pid", R"({ "models": [ { "name": "C", "class": "mouse", "number": 1, "pid": -1 } ] })",
                      "field \"pid\": expected an integer from 0 to 65535"},
        MalformedCase{"vid too wide", R"({ "models": [ { "name": "C", "class": "mouse", "number": 1, "vid": "0x10000" } ] })",
                      "field \"vid\": value 65536 is above 65535"},
        MalformedCase{"bad hex text", R"({ "models": [ { "name": "D", "class": "mouse", "number": 1, "pxid": "0xZZ" } ] })",
                      "field \"pxid\": expected an integer"},
        MalformedCase{"fraction", R"({ "models": [ { "name": "D", "class": "mouse", "number": 1, "pxid": 1.5 } ] })",
                      "field \"pxid\": expected an integer"},
        MalformedCase{"misspelt field", R"({ "models": [ { "name": "E", "class": "mouse", "number": 1, "pxId": 4 } ] })",
                      "model 0 (\"E\"): field \"pxId\": unknown field"},
        MalformedCase{"value index out of range",
                      R"({ "models": [ { "name": "F", "class": "mouse", "number": 1, "values": { "300": 1 } } ] })",
                      "field \"values.300 (index)\""},
        MalformedCase{"value index not a number",
                      R"({ "models": [ { "name": "F", "class": "mouse", "number": 1, "values": { "x": 1 } } ] })",
                      "field \"values.x (index)\""},
        MalformedCase{"value too wide",
                      R"({ "models": [ { "name": "F", "class": "mouse", "number": 1, "values": { "2": "0x100000000" } } ] })",
                      "field \"values.2\": value 4294967296 is above 4294967295"},
        MalformedCase{"parent not a receiver",
                      R"({ "models": [ { "name": "G", "class": "mouse", "number": 1, "parents": ["0x01000001"] } ] })",
                      "field \"parents[0]\": 0x1000001 is not a receiver model id"}),
    [](const testing::TestParamInfo<MalformedCase>& info) {
        // GoogleTest takes only letters, digits and underscores in a test name, so "not JSON"
        // becomes "not_JSON". Names must also be unique within the suite, so two descriptions may
        // not differ only in punctuation.
        std::string name = info.param.what;
        // isalnum is undefined for negative values, which a plain char can hold; hence the cast in
        // the loop.
        for (char& ch : name)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// Input no person writes: refused with the database's own error naming the field, in a
// message of readable length; nothing else escapes the reader.
TEST(ModelDatabase, HostileInputIsRefusedWithItsOwnError) {
    // The brackets balance, so this is well-formed JSON and only the depth limit can refuse it.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // Left open after "number": each case that uses it supplies the value and the closing
    // brackets. With 1e400 the text is complete JSON, but the number is above a double's largest,
    // about 1.8e308.
    const std::string entry = R"({ "models": [ { "name": "H", "class": "mouse", "number": )";
    // The text is a std::string because the cases are joined at run time; a plain pointer would
    // outlive the joined temporary.
    struct Case {
        const char* what;
        std::string text;
        const char* expected;
    } cases[] = {
        {"number beyond a double", entry + "1e400 } ] }", "field \"models[0].number\": a number out of range"},
        {"negative number beyond a double", R"({ "models": [ {}, { "pid": -1e999 } ] })",
         "field \"models[1].pid\": a number out of range"},
        {"nesting at the top", deep, "nesting deeper than 64 levels"},
        {"nesting in a field", entry + "1, \"values\": " + deep + " } ] }", "field \"models[0].values"},
        {"long format text", R"({ "format": ")" + std::string(10000, 'f') + R"(", "models": [] })",
         "field \"format\": expected \"teskpx-models/1\", got \"ffff"},
    };
    for (const Case& c : cases) {
        try {
            ModelDatabase::Parse(c.text, "hostile.json");
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const ModelDatabaseError& e) {
            const std::string message = e.what();
            // rfind with position 0 can match only at the start, so a result of 0 means the
            // message begins with the source label. The output is cut to 300 characters in case
            // the message does carry the huge input.
            EXPECT_EQ(message.rfind("hostile.json: ", 0), 0u) << message.substr(0, 300);
            EXPECT_NE(message.find(c.expected), std::string::npos) << c.what << ": " << message.substr(0, 300);
            // The format case holds 10000 characters, so a message that quoted it whole could not
            // stay under 400.
            EXPECT_LT(message.size(), 400u) << c.what << ": the message carries the whole value";
        } catch (const std::exception& e) {
            // Handlers are tried in order, so this one must stay after the specific one. Another
            // exception, such as one from a JSON library, counts as a failure here.
            ADD_FAILURE() << c.what << ": not the database's error: " << e.what();
        }
    }
}

TEST(ModelDatabase, MissingFileIsNamed) {
    try {
        ModelDatabase::Load("/nonexistent/models.json");
        FAIL();
    } catch (const ModelDatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent/models.json: cannot be opened"), std::string::npos);
    }
}

// The default database covers every kind of device the module tells apart.
TEST(ModelDatabase, DefaultDatabaseCoversEveryKind) {
    const ModelDatabase db = ModelDatabase::Load(ModelDatabase::DefaultPath());
    // Takes any predicate and stops at the first entry that meets it. An empty database gives
    // false, so the checks below fail rather than pass for want of entries.
    auto any = [&](auto pred) {
        for (const ModelEntry& e : db.Entries())
            if (pred(e)) return true;
        return false;
    };
    auto mouse = [](const ModelEntry& e) { return e.Class() == 1; };
    EXPECT_NE(db.FindById(0x01000000u, 0), nullptr) << "the slave mouse record";
    EXPECT_TRUE(any([&](const ModelEntry& e) { return mouse(e) && e.vid != 0 && e.pxid != 0; })) << "corded USB";
    // Requiring value 2 to be absent keeps this apart from the next check, where value 2 names a
    // display.
    EXPECT_TRUE(any([&](const ModelEntry& e) { return mouse(e) && e.id != 0 && !e.values.count(2); })) << "PS/2";
    // Value 2 is a model id, so shifting right by 24 leaves its class; 4 is a display.
    EXPECT_TRUE(any([&](const ModelEntry& e) { return mouse(e) && (e.Value(2, 0) >> 24) == 4; }))
        << "a PS/2 mouse with a display";
    EXPECT_TRUE(any([&](const ModelEntry& e) { return e.Class() == 3 && e.pxid == 174; })) << "slave receiver";
    EXPECT_TRUE(any([&](const ModelEntry& e) { return mouse(e) && e.pxid == 192; })) << "slave 192";
    EXPECT_TRUE(any([&](const ModelEntry& e) { return mouse(e) && e.pxid == 211; })) << "slave 211";
    EXPECT_TRUE(any([&](const ModelEntry& e) { return mouse(e) && !e.parents.empty(); })) << "cordless mice";
    EXPECT_TRUE(any([&](const ModelEntry& e) { return mouse(e) && e.Value(32, 0) != 0; })) << "smart scroll";
    EXPECT_TRUE(any([&](const ModelEntry& e) { return mouse(e) && e.Value(37, 0) != 0; })) << "res-change button";
    EXPECT_TRUE(any([&](const ModelEntry& e) { return mouse(e) && e.Value(33, 0) == 0x07FFFFFFu; }))
        << "full resolution mask";
    EXPECT_TRUE(any([&](const ModelEntry& e) { return mouse(e) && e.Value(34, 0) != 0; })) << "resolution limit";
    EXPECT_TRUE(any([&](const ModelEntry& e) { return mouse(e) && (e.Value(11, 0) & 0x100); })) << "snap-stop";
    // The default 9 is chosen to fail the test: a mouse without value 30 gives 9 < 8, which is
    // false. The 16-button check below uses 0 for the same reason.
    EXPECT_TRUE(any([&](const ModelEntry& e) { return mouse(e) && e.Value(30, 9) < 8 && !e.parents.empty(); }))
        << "buttons beyond a receiver's range";
    EXPECT_TRUE(any([&](const ModelEntry& e) { return mouse(e) && e.Value(30, 0) >= 16; })) << "16-button range";
    // Every display a mouse names is in the database.
    for (const ModelEntry& e : db.Entries()) {
        // A mouse without value 2 yields 0, hence class 0, and is passed over.
        if (mouse(e) && (e.Value(2, 0) >> 24) == 4) {
            EXPECT_NE(db.FindById(e.Value(2, 0), 0), nullptr) << e.name;
        }
    }
}

// Callback in the form the search calls: the record, a key and an extra value, which this one
// ignores. A null record is no match.
BOOL ComparePxid(const tModelIdent* ident, ULONG key, ULONG64) { return ident && ident->PXID == key; }
// The extra argument carries the qualifier, narrowed from 64 bits; id and qualifier must both
// agree.
BOOL CompareModelId(const tModelIdent* ident, ULONG key, ULONG64 extra) {
    return ident && ident->ulModelId == key && ident->ulModelQualifier == static_cast<ULONG>(extra);
}

// The first and second entries share pxid 140 but differ in parents, and the last two share 150
// with no parents, so the searches below show which record wins a tie.
TEST(ModelTable, RecordsCarryTheIdentityFieldsAndSearchFollowsParents) {
    const ModelDatabase db = ModelDatabase::Parse(R"({ "models": [
        { "name": "Plain", "class": "mouse", "number": 1, "pxid": 140, "vid": "0x1A2B", "pid": "0xC001" },
        { "name": "Under R1", "class": "mouse", "number": 2, "pxid": 140, "parents": ["0x03000001"] },
        { "class": "receiver", "number": 1, "pxid": 200, "quadId": 9 },
        { "name": "Twin", "class": "mouse", "number": 3, "pxid": 150 },
        { "name": "Twin again", "class": "mouse", "number": 4, "pxid": 150 } ] })",
                                                  "inline");
    const std::vector<tModelIdent> table = BuildModelTable(db);
    // Records keep the order of the JSON list, so the indexes below can be read off it: 2 is the
    // receiver.
    ASSERT_EQ(table.size(), 5u);
    EXPECT_EQ(table[0].ulModelId, 0x01000001u);
    EXPECT_EQ(table[0].VID, 0x1A2B);
    EXPECT_EQ(table[0].PID, 0xC001);
    EXPECT_STREQ(table[0].pszName, "Plain");
    // An entry without a name gives a null pointer, not an empty string.
    EXPECT_EQ(table[2].pszName, nullptr);
    EXPECT_EQ(table[2].QuadID, 9);

    EXPECT_EQ(FindModelIndex(table, db, 0, ComparePxid, 140, 0), 0) << "no parent: unrestricted records only";
    // Record 0 also has pxid 140 and stands earlier in the table, yet record 1 wins because it
    // lists this parent.
    EXPECT_EQ(FindModelIndex(table, db, 0x03000001u, ComparePxid, 140, 0), 1) << "the parent's own record first";
    EXPECT_EQ(FindModelIndex(table, db, 0x03000002u, ComparePxid, 140, 0), 0) << "other parent: generic record";
    EXPECT_EQ(FindModelIndex(table, db, 0, ComparePxid, 150, 0), 3) << "the first of two with the same number";
    EXPECT_EQ(FindModelIndex(table, db, 0, ComparePxid, 999, 0), -1);
    EXPECT_EQ(FindModelIndex(table, db, 0, CompareModelId, 0x03000001u, 0), 2);
    // The id alone would match record 2, whose qualifier is 0; the 1 asked for rules it out.
    EXPECT_EQ(FindModelIndex(table, db, 0, CompareModelId, 0x03000001u, 1), -1) << "qualifier compared";
    EXPECT_EQ(FindModelIndex(table, db, 0, nullptr, 140, 0), -1);

    EXPECT_EQ(ModelIndexOf(table, &table[3]), 3);
    // Four bytes into record 3 is inside the table but not the start of a record, so it has no
    // index. The cast makes the addition count bytes.
    EXPECT_EQ(ModelIndexOf(table, reinterpret_cast<const char*>(&table[3]) + 4), -1);
    EXPECT_EQ(ModelIndexOf(table, &db), -1);
}

}  // namespace
}  // namespace teskpx::host
