// Reading, checking and writing the model database (JSON).
#include "host/ModelDatabase.h"

#include "host/InputError.h"
#include "host/JsonInput.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <set>
#include <sstream>

namespace teskpx::host {

using nlohmann::json;

namespace {

// Turns a JSON model list into checked ModelEntry records, writes them back as JSON and looks them
// up. Load reads a file and passes its text to Parse, which has CheckDatabase test the top level
// and ReadEntry each model; the first problem ends the reading with a ModelDatabaseError. One
// Where object travels along and remembers the current model, so that messages can name it. ToJson
// writes forms that ReadEntry accepts.
const std::set<std::string> kEntryFields = {"name",   "class",  "number", "qualifier", "vid",   "pid",
                                            "revisionMask", "revision", "pxid", "id",  "subId", "quadId",
                                            "parents", "values", "comment"};

// Builds messages of the form "<file>: model 3 ("name"): field "pid": <what>".
class Where {
public:
    Where(const std::string& origin) : m_origin(origin) {}
    // The entry stays set until the next call, so it must be updated before a model's first
    // possible failure; otherwise the message would name the previous model. Counting starts at 0.
    void SetEntry(size_t index, const std::string& name) {
        m_entry = "model " + std::to_string(index);
        if (!name.empty()) m_entry += " (\"" + name + "\")";
    }
    [[noreturn]] void Fail(const std::string& field, const std::string& what) const {
        throw ModelDatabaseError(InputErrorText(m_origin, m_entry, field, '"', what));
    }

private:
    std::string m_origin;
    std::string m_entry;
};

// An unsigned integer given as a JSON number or as text ("0x1F", "31").
uint64_t ReadUnsigned(const json& value, const Where& where, const std::string& field, uint64_t max) {
    uint64_t result = 0;
    // The parser stores non-negative integers as unsigned, so 31 is taken here and -1 falls to the
    // next branch. That order matters, since is_number_integer is true for both. A fraction such
    // as 1.5 reaches the last branch.
    if (value.is_number_unsigned()) {
        result = value.get<uint64_t>();
    } else if (value.is_number_integer()) {
        where.Fail(field, "expected an integer from 0 to " + std::to_string(max) + ", got " + DescribeJson(value));
    } else if (value.is_string()) {
        const std::string text = value.get<std::string>();
        // strtoull reports overflow only through errno and does not reset it, so an older error
        // would look like a failure here.
        errno = 0;
        char* end = nullptr;
        // Needs at least one character after the prefix; a bare "0x" is read as decimal, stops at
        // the x and is refused. Base 10 is given explicitly, so "010" is ten, not octal eight.
        const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
        result = std::strtoull(text.c_str() + (hex ? 2 : 0), &end, hex ? 16 : 10);
        // strtoull itself would skip spaces and accept a sign, even turning "-1" into a huge
        // value, so the first character must be a digit. Decimal text starting with a letter
        // passes this test but fails the next one, because nothing is converted and end stays on
        // the letter.
        if (text.empty() || !std::isxdigit(static_cast<unsigned char>(text[hex ? 2 : 0])) || errno != 0 ||
            *end != '\0')
            where.Fail(field, "expected an integer (decimal or 0x hexadecimal), got \"" + text + "\"");
    } else {
        where.Fail(field, "expected an integer, got " + std::string(value.type_name()));
    }
    // Callers narrow the result to 16 or 32 bits; this check is what keeps those casts from losing
    // bits.
    if (result > max) where.Fail(field, "value " + std::to_string(result) + " is above " + std::to_string(max));
    return result;
}

std::string Hex(uint64_t value) {
    std::ostringstream out;
    out << "0x" << std::hex << std::uppercase << value;
    return out.str();
}

ModelEntry ReadEntry(const json& item, Where& where, size_t index) {
    if (!item.is_object()) {
        where.SetEntry(index, {});
        where.Fail({}, "expected an object, got " + std::string(item.type_name()));
    }
    // Fields missing from the JSON keep the defaults that ModelEntry gives them; only class and
    // number are required.
    ModelEntry entry;
    if (item.contains("name")) {
        if (!item["name"].is_string()) {
            where.SetEntry(index, {});
            where.Fail("name", "expected text");
        }
        entry.name = item["name"].get<std::string>();
    }
    where.SetEntry(index, entry.name);
    // A misspelt optional field would otherwise be dropped silently. A field newly read below must
    // also be added to kEntryFields, or it is refused here; "comment" is allowed but not kept.
    for (auto it = item.begin(); it != item.end(); ++it)
        if (!kEntryFields.count(it.key())) where.Fail(it.key(), "unknown field");

    if (!item.contains("class")) where.Fail("class", "missing");
    const json& cls = item["class"];
    uint32_t modelClass = 0;
    if (cls.is_string() && ModelClassFromName(cls.get<std::string>())) {
        modelClass = *ModelClassFromName(cls.get<std::string>());
    } else if (cls.is_string()) {
        where.Fail("class", "unknown class \"" + cls.get<std::string>() +
                                "\" (mouse, keyboard, receiver, display or audio)");
    } else {
        // A class may also be given by number, which allows classes without a name; 255 is the
        // most that fits the id's top eight bits.
        modelClass = static_cast<uint32_t>(ReadUnsigned(cls, where, "class", 255));
    }
    if (!item.contains("number")) where.Fail("number", "missing");
    const uint32_t number = static_cast<uint32_t>(ReadUnsigned(item["number"], where, "number", 0xFFFFFF));
    // The limits on both parts keep them from overlapping: class mouse (1) with number 0x1234
    // gives 0x01001234.
    entry.modelId = (modelClass << 24) | number;

    auto u32 = [&](const char* field, uint32_t& out) {
        if (item.contains(field)) out = static_cast<uint32_t>(ReadUnsigned(item[field], where, field, 0xFFFFFFFFu));
    };
    auto u16 = [&](const char* field, uint16_t& out) {
        if (item.contains(field)) out = static_cast<uint16_t>(ReadUnsigned(item[field], where, field, 0xFFFF));
    };
    u32("qualifier", entry.qualifier);
    u16("vid", entry.vid);
    u16("pid", entry.pid);
    u16("revisionMask", entry.revisionMask);
    u16("revision", entry.revision);
    u32("pxid", entry.pxid);
    u32("id", entry.id);
    u32("subId", entry.subId);
    u16("quadId", entry.quadId);

    if (item.contains("parents")) {
        const json& parents = item["parents"];
        if (!parents.is_array()) where.Fail("parents", "expected a list of receiver model ids");
        for (size_t i = 0; i < parents.size(); ++i) {
            const std::string field = "parents[" + std::to_string(i) + "]";
            const auto parent = static_cast<uint32_t>(ReadUnsigned(parents[i], where, field, 0xFFFFFFFFu));
            // Only the class bits are checked: 0x03000012 >> 24 is 3 and passes, 0x01000012 gives
            // 1 and fails. Whether such a receiver is in the database is not tested.
            if ((parent >> 24) != static_cast<uint32_t>(ModelClass::Receiver))
                where.Fail(field, Hex(parent) + " is not a receiver model id (class 3 in bits 24 to 31)");
            entry.parents.push_back(parent);
        }
    }
    if (item.contains("values")) {
        const json& values = item["values"];
        if (!values.is_object()) where.Fail("values", "expected an object of index: value pairs");
        for (auto it = values.begin(); it != values.end(); ++it) {
            const std::string field = "values." + it.key();
            // JSON keys are text, so the key is wrapped as a JSON string to go through the same
            // number reading and range check as the values.
            const auto valueIndex = static_cast<uint32_t>(
                ReadUnsigned(json(it.key()), where, field + " (index)", kMaxModelValueIndex));
            // Keys that differ as text can mean the same index: "1" and "0x1" both give 1, and the
            // second is refused rather than replacing the first.
            if (entry.values.count(valueIndex)) where.Fail(field, "index given twice");
            entry.values[valueIndex] = static_cast<uint32_t>(ReadUnsigned(it.value(), where, field, 0xFFFFFFFFu));
        }
    }
    return entry;
}

}  // namespace

// A stored 0 is a real value and is returned; the fallback serves only an index the model does not
// list.
uint32_t ModelEntry::Value(uint32_t index, uint32_t fallback) const {
    auto it = values.find(index);
    return it == values.end() ? fallback : it->second;
}

// Must stay in step with ModelClassName: ToJson writes the names from there, and ReadEntry reads
// them back through this function. The match is exact, including case.
std::optional<uint32_t> ModelClassFromName(const std::string& name) {
    if (name == "mouse") return 1;
    if (name == "keyboard") return 2;
    if (name == "receiver") return 3;
    if (name == "display") return 4;
    if (name == "audio") return 5;
    return std::nullopt;
}

const char* ModelClassName(uint32_t modelClass) {
    switch (modelClass) {
    case 1: return "mouse";
    case 2: return "keyboard";
    case 3: return "receiver";
    case 4: return "display";
    case 5: return "audio";
    // Null tells ToJson to write the class as a number instead.
    default: return nullptr;
    }
}

namespace {

void CheckDatabase(json& root, Where& where, std::vector<ModelEntry>& entries) {
    if (!root.is_object()) where.Fail({}, "expected an object with a \"models\" list");
    for (auto it = root.begin(); it != root.end(); ++it)
        if (it.key() != "models" && it.key() != "format" && it.key() != "comment")
            where.Fail(it.key(), "unknown top-level field");
    // The format mark may be left out, but one that is present must match exactly; a value that is
    // not text compares as unequal and fails too.
    if (root.contains("format") && root["format"] != "teskpx-models/1")
        where.Fail("format", "expected \"teskpx-models/1\", got " + DescribeJson(root["format"]));
    if (!root.contains("models") || !root["models"].is_array()) where.Fail("models", "missing or not a list");

    const json& models = root["models"];
    // Entries keep the order of the file, which decides the first match in the lookups below.
    for (size_t i = 0; i < models.size(); ++i) entries.push_back(ReadEntry(models[i], where, i));
}

}  // namespace

ModelDatabase ModelDatabase::Parse(const std::string& text, const std::string& origin) {
    Where where(origin);
    json root;
    // No model has been set at this point, so the parser's own path, such as "models[1].pid",
    // tells the place.
    if (auto error = ParseJsonInput(text, root)) where.Fail(error->field, error->what);
    ModelDatabase database;
    try {
        CheckDatabase(root, where, database.m_entries);
    } catch (const ModelDatabaseError&) {
        // Passed on unchanged because the message already names its field; the general handler
        // below must not wrap it a second time.
        throw;
    } catch (const std::exception& e) {
        // Every check names its field; whatever else goes wrong is this reader's error too.
        where.Fail({}, std::string("cannot be read: ") + std::string(e.what()).substr(0, 160));
    }
    return database;
}

ModelDatabase ModelDatabase::Load(const std::string& path) {
    std::string text, error;
    if (!ReadInputFile(path, text, error)) throw ModelDatabaseError(path + ": cannot be opened: " + error);
    return Parse(text, path);
}

// Most fields that are 0 are left out, which keeps the text short. Ids are written as hexadecimal
// text, since JSON has no hexadecimal numbers, and ReadUnsigned accepts that form.
std::string ModelDatabase::ToJson() const {
    json models = json::array();
    for (const ModelEntry& e : m_entries) {
        json item;
        if (!e.name.empty()) item["name"] = e.name;
        const char* cls = ModelClassName(e.Class());
        // Class 3 is written as "receiver", while a class without a name, such as 9, stays a plain
        // number.
        item["class"] = cls ? json(cls) : json(e.Class());
        item["number"] = e.Number();
        auto put = [&](const char* field, uint64_t value) {
            if (value) item[field] = Hex(value);
        };
        put("qualifier", e.qualifier);
        put("vid", e.vid);
        put("pid", e.pid);
        put("revisionMask", e.revisionMask);
        put("revision", e.revision);
        if (e.pxid) item["pxid"] = e.pxid;
        put("id", e.id);
        put("subId", e.subId);
        put("quadId", e.quadId);
        if (!e.parents.empty()) {
            json parents = json::array();
            for (uint32_t p : e.parents) parents.push_back(Hex(p));
            item["parents"] = parents;
        }
        if (!e.values.empty()) {
            json values = json::object();
            // JSON object keys must be text. The library's default object sorts them as such, so
            // index 10 is written before index 2; reading does not depend on the order.
            for (const auto& [index, value] : e.values) values[std::to_string(index)] = Hex(value);
            item["values"] = values;
        }
        models.push_back(item);
    }
    json root;
    root["format"] = "teskpx-models/1";
    root["models"] = models;
    return root.dump(2) + "\n";
}

// Both numbers must match exactly, so a qualifier of 0 finds only entries whose qualifier is 0.
// Reading does not refuse duplicates; the first entry wins. The pointer leads into the database's
// own list and lasts no longer than that list.
const ModelEntry* ModelDatabase::FindById(uint32_t modelId, uint32_t qualifier) const {
    for (const ModelEntry& e : m_entries)
        if (e.modelId == modelId && e.qualifier == qualifier) return &e;
    return nullptr;
}

// Several models may share a pxid, and the earliest in the list is returned.
const ModelEntry* ModelDatabase::FindByPxid(uint32_t pxid) const {
    for (const ModelEntry& e : m_entries)
        if (e.pxid == pxid) return &e;
    return nullptr;
}

}  // namespace teskpx::host
