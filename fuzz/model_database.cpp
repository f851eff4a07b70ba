// A model database of any bytes: read, or refused with the database's own error. What
// reads is written out and read back to the same entries.
#include <host/ModelDatabase.h>

#include <cstdint>
#include <cstdlib>
#include <string>

using teskpx::host::ModelDatabase;
using teskpx::host::ModelDatabaseError;
using teskpx::host::ModelEntry;

namespace {

bool Same(const ModelEntry& a, const ModelEntry& b) {
    return a.name == b.name && a.modelId == b.modelId && a.qualifier == b.qualifier && a.vid == b.vid &&
           a.pid == b.pid && a.revisionMask == b.revisionMask && a.revision == b.revision && a.pxid == b.pxid &&
           a.id == b.id && a.subId == b.subId && a.quadId == b.quadId && a.parents == b.parents &&
           a.values == b.values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    ModelDatabase database;
    try {
        database = ModelDatabase::Parse(text, "fuzz.json");
    } catch (const ModelDatabaseError& e) {
        if (std::string(e.what()).rfind("fuzz.json: ", 0) != 0) std::abort();
        return 0;
    }
    const ModelDatabase again = ModelDatabase::Parse(database.ToJson(), "written");
    if (again.Entries().size() != database.Entries().size()) std::abort();
    for (size_t i = 0; i < database.Entries().size(); ++i)
        if (!Same(database.Entries()[i], again.Entries()[i])) std::abort();
    return 0;
}
