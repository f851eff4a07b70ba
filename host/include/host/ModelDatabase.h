// The device manager's model database: one entry per model it knows, with the identity
// fields that the modules' comparison callbacks read and the model values by index.
// Stored as JSON (see models/README.md for the format).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace teskpx::host {

// Device-type classes of a model id (bits 24 to 31).
enum class ModelClass : uint32_t { Mouse = 1, Keyboard = 2, Receiver = 3, Display = 4, Audio = 5 };

struct ModelEntry {
    std::string name;
    uint32_t modelId = 0;         // class in bits 24-31, number in bits 0-23
    uint32_t qualifier = 0;
    uint16_t vid = 0;
    uint16_t pid = 0;
    uint16_t revisionMask = 0;
    uint16_t revision = 0;        // 0: any revision
    uint32_t pxid = 0;            // the model number that the kernel mouse driver reports
    uint32_t id = 0;              // PS/2 matching id
    uint32_t subId = 0;
    uint16_t quadId = 0;
    // Receiver model ids under which this entry applies; empty: under any parent or none.
    std::vector<uint32_t> parents;
    std::map<uint32_t, uint32_t> values;  // model values by index

    uint32_t Class() const { return modelId >> 24; }
    uint32_t Number() const { return modelId & 0x00FFFFFFu; }
    // The model value at `index`, or `fallback` when the model has none there.
    uint32_t Value(uint32_t index, uint32_t fallback) const;
};

// A database that could not be read: the message names the file, the entry and the field.
class ModelDatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Highest model value index an entry may carry.
inline constexpr uint32_t kMaxModelValueIndex = 255;

class ModelDatabase {
public:
    ModelDatabase() = default;

    // Reads and checks a database file. Throws ModelDatabaseError naming the file, the
    // entry (index and name) and the field at fault.
    static ModelDatabase Load(const std::string& path);
    // The same from text; `origin` names the text in messages.
    static ModelDatabase Parse(const std::string& text, const std::string& origin);
    // Where the default database is looked for, in order: the file TESKPX_MODELS names
    // when it is set (then nothing else), else share/teskpx/models/default.json relative
    // to the program and relative to the platform library, as installed (or as the
    // build tree mirrors it).
    static std::vector<std::string> DefaultPaths();
    // The first of DefaultPaths() that exists, else the first one.
    static std::string DefaultPath();
    // Loads the default database. When none is found, the message names every path
    // tried and TESKPX_MODELS.
    static ModelDatabase LoadDefault();

    std::string ToJson() const;

    const std::vector<ModelEntry>& Entries() const { return m_entries; }
    std::vector<ModelEntry>& Entries() { return m_entries; }
    void Add(ModelEntry entry) { m_entries.push_back(std::move(entry)); }

    // First entry with this model id and qualifier.
    const ModelEntry* FindById(uint32_t modelId, uint32_t qualifier = 0) const;
    // First entry whose driver model number is `pxid`.
    const ModelEntry* FindByPxid(uint32_t pxid) const;

private:
    std::vector<ModelEntry> m_entries;
};

// Parses a class name ("mouse", "receiver", ...) or returns nullopt.
std::optional<uint32_t> ModelClassFromName(const std::string& name);
const char* ModelClassName(uint32_t modelClass);

}  // namespace teskpx::host
