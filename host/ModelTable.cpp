// The model table and the model search.
#include "ModelTable.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace teskpx::host {

std::vector<tModelIdent> BuildModelTable(const ModelDatabase& database) {
    std::vector<tModelIdent> table(database.Entries().size());
    for (size_t i = 0; i < table.size(); ++i) {
        const ModelEntry& e = database.Entries()[i];
        tModelIdent& t = table[i];
        // Bytes that no assignment below covers, padding included, reach the modules as zero.
        std::memset(&t, 0, sizeof t);
        t.ulModelId = e.modelId;
        t.ulModelQualifier = e.qualifier;
        t.VID = e.vid;
        t.PID = e.pid;
        t.RevisionMask = e.revisionMask;
        t.Revision = e.revision;
        t.PXID = e.pxid;
        t.ID = e.id;
        t.SubID = e.subId;
        t.QuadID = e.quadId;
        // An unnamed entry gets a null pointer, not an empty string. The others borrow the entry's
        // own buffer, so changing or moving entries after this can leave the table with dangling
        // names.
        t.pszName = e.name.empty() ? nullptr : e.name.c_str();
    }
    return table;
}

int FindModelIndex(const std::vector<tModelIdent>& table, const ModelDatabase& database, uint32_t parentModelId,
                   PFN_MODEL_COMPARE compare, ULONG key, ULONG64 extra) {
    // Table and database are read in parallel by index: the record goes to the callback, the
    // parents come from the entry. Differing sizes would pair the wrong ones or read past the end.
    if (!compare || table.size() != database.Entries().size()) return -1;
    auto restricted = [&](size_t i) { return !database.Entries()[i].parents.empty(); };
    auto under = [&](size_t i) {
        const auto& parents = database.Entries()[i].parents;
        return std::find(parents.begin(), parents.end(), parentModelId) != parents.end();
    };
    // A separate first pass lets a record tied to this parent win even when an unrestricted match
    // stands earlier in the table.
    if (parentModelId != 0) {
        for (size_t i = 0; i < table.size(); ++i)
            if (restricted(i) && under(i) && compare(&table[i], key, extra)) return static_cast<int>(i);
    }
    for (size_t i = 0; i < table.size(); ++i)
        if (!restricted(i) && compare(&table[i], key, extra)) return static_cast<int>(i);
    return -1;
}

int ModelIndexOf(const std::vector<tModelIdent>& table, const void* record) {
    if (table.empty() || !record) return -1;
    // Compared as addresses: a pointer into the middle of a record is not a tModelIdent
    // pointer, and arithmetic on it as one would let the compiler assume it is aligned.
    const auto begin = reinterpret_cast<std::uintptr_t>(table.data());
    const auto at = reinterpret_cast<std::uintptr_t>(record);
    // Checked before the subtraction below, which is unsigned and would wrap for an address ahead
    // of the table. The end address itself is already outside.
    if (at < begin || at >= begin + table.size() * sizeof(tModelIdent)) return -1;
    // With 104-byte records, an offset of 208 gives index 2, while 210 lies inside that record and
    // gives -1.
    if ((at - begin) % sizeof(tModelIdent) != 0) return -1;
    return static_cast<int>((at - begin) / sizeof(tModelIdent));
}

}  // namespace teskpx::host
