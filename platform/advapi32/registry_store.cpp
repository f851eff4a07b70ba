/*
 * Stores registry keys and values in two tables: keys, where each row points at its parent, and
 * vals, whose rows belong to a key id. Names are looked up by their folded form, so ASCII case is
 * ignored, while the name column keeps the spelling it was created with. Creating a key, or
 * setting or deleting a value, also stamps the written time of the key that holds it. Nothing here
 * commits; the work lasts or is undone with the Transaction passed in.
 */
#include "advapi32/registry_store.h"

#include "advapi32/registry_path.h"

namespace reg {
namespace {

const Sql kFindKey{"SELECT id, parent, name, class, written, depth FROM keys WHERE id = ?1"};
const Sql kFindChild{"SELECT id, parent, name, class, written, depth FROM keys WHERE parent = ?1 AND fold = ?2"};
const Sql kInsertKey{
    "INSERT INTO keys(parent, name, fold, class, written, depth) VALUES (?1, ?2, ?3, ?4, ?5, ?6)"};
// The index is a position in fold order, so deleting or adding a child between two calls shifts
// the positions after it.
const Sql kChildAt{
    "SELECT id, parent, name, class, written, depth FROM keys WHERE parent = ?1 ORDER BY fold LIMIT 1 OFFSET ?2"};
const Sql kChildren{"SELECT id, parent, name, class, written, depth FROM keys WHERE parent = ?1 ORDER BY fold"};
const Sql kHasChildren{"SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1"};
const Sql kDeleteKey{"DELETE FROM keys WHERE id = ?1"};
const Sql kDeleteKeyValues{"DELETE FROM vals WHERE key = ?1"};
const Sql kTouchKey{"UPDATE keys SET written = ?2 WHERE id = ?1"};
const Sql kFindValue{"SELECT name, type, data FROM vals WHERE key = ?1 AND fold = ?2"};
// The conflict branch leaves out name and rowid. Setting "PATH" over a stored "Path" therefore
// changes only type and data, and the value keeps its position in the queries that sort by rowid.
// SQLite needs a unique index on (key, fold) for this clause.
const Sql kSetValue{
    "INSERT INTO vals(key, name, fold, type, data) VALUES (?1, ?2, ?3, ?4, ?5)"
    " ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data"};
const Sql kDeleteValue{"DELETE FROM vals WHERE key = ?1 AND fold = ?2"};
const Sql kValueAt{"SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY rowid LIMIT 1 OFFSET ?2"};
const Sql kValues{"SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY rowid"};
// max() over no rows is NULL, which ifnull turns into 0 for a key without children.
const Sql kCountKeys{
    "SELECT count(*), ifnull(max(length(name)), 0), ifnull(max(length(class)), 0) FROM keys WHERE parent = ?1"};
const Sql kCountValues{
    "SELECT count(*), ifnull(max(length(name)), 0), ifnull(max(length(data)), 0) FROM vals WHERE key = ?1"};

// Relies on the column order id, parent, name, class, written, depth, which the key queries share;
// change them together.
KeyRecord ReadKey(const Statement& row) {
    return KeyRecord{row.Int(0), row.Int(1), row.Bytes(2), row.Bytes(3), row.Int(4), row.Int(5)};
}

ValueRecord ReadValue(const Statement& row) {
    return ValueRecord{row.Bytes(0), static_cast<DWORD>(row.Int(1)), row.Blob(2)};
}

// Saturates instead of wrapping: 0x100000000 becomes 0xFFFFFFFF, not 0, and negative numbers
// become 0.
DWORD Clamp(int64_t n) { return n < 0 ? 0 : n > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<DWORD>(n); }

}  // namespace

std::optional<KeyRecord> FindKey(Transaction& tx, int64_t id) {
    Statement row = tx.Prepare(kFindKey);
    row.Bind(1, id);
    if (!row.Step()) return std::nullopt;
    return ReadKey(row);
}

std::optional<KeyRecord> FindChild(Transaction& tx, int64_t parent, std::string_view name) {
    Statement row = tx.Prepare(kFindChild);
    row.Bind(1, parent).BindBytes(2, FoldName(name));
    if (!row.Step()) return std::nullopt;
    return ReadKey(row);
}

// The caller's parent record is not refreshed: its row gets a new written time, but the record in
// memory keeps the old one.
KeyRecord CreateChild(Transaction& tx, const KeyRecord& parent, std::string_view name, std::string_view keyClass) {
    KeyRecord key{0, parent.id, std::string(name), std::string(keyClass), FileTimeNow(), parent.depth + 1};
    {
        Statement insert = tx.Prepare(kInsertKey);
        insert.Bind(1, parent.id).BindBytes(2, name).BindBytes(3, FoldName(name)).BindBytes(4, keyClass);
        insert.Bind(5, key.written).Bind(6, key.depth).Run();
    }
    // Read straight after the insert, before another insert on this connection can replace the id.
    key.id = tx.LastInsertId();
    TouchKey(tx, parent.id);
    return key;
}

// On failure, found holds the deepest key that exists: for A\B\C with B missing it is left at A.
// With no parts the result is the starting key itself.
LONG WalkPath(Transaction& tx, const KeyRecord& from, const std::vector<std::string>& parts, KeyRecord& found) {
    found = from;
    for (const auto& part : parts) {
        auto child = FindChild(tx, found.id, part);
        if (!child) return ERROR_FILE_NOT_FOUND;
        found = std::move(*child);
    }
    return ERROR_SUCCESS;
}

std::optional<KeyRecord> ChildAt(Transaction& tx, int64_t parent, DWORD index) {
    Statement row = tx.Prepare(kChildAt);
    row.Bind(1, parent).Bind(2, index);
    if (!row.Step()) return std::nullopt;
    return ReadKey(row);
}

bool HasChildren(Transaction& tx, int64_t id) {
    Statement row = tx.Prepare(kHasChildren);
    row.Bind(1, id);
    return row.Step();
}

std::vector<KeyRecord> DirectChildren(Transaction& tx, int64_t id) {
    std::vector<KeyRecord> direct;
    Statement rows = tx.Prepare(kChildren);
    rows.Bind(1, id);
    while (rows.Step()) direct.push_back(ReadKey(rows));
    return direct;
}

std::vector<KeyRecord> Children(Transaction& tx, int64_t id) {
    std::vector<KeyRecord> all;
    // The direct children are read to the end before the recursion starts, because every level
    // runs the same cached kChildren statement. The result lists each child followed by its whole
    // subtree: A, A1, B for keys A and B where A holds A1.
    std::vector<KeyRecord> direct = DirectChildren(tx, id);
    for (auto& child : direct) {
        int64_t childId = child.id;
        all.push_back(std::move(child));
        auto below = Children(tx, childId);
        all.insert(all.end(), std::make_move_iterator(below.begin()), std::make_move_iterator(below.end()));
    }
    return all;
}

// Does not stamp the parent's written time; a caller that wants this must call TouchKey itself.
void DeleteKeyRow(Transaction& tx, int64_t id) {
    tx.Prepare(kDeleteKeyValues).Bind(1, id).Run();
    tx.Prepare(kDeleteKey).Bind(1, id).Run();
}

void DeleteKeyTree(Transaction& tx, int64_t id) {
    // The list is complete in memory before the first delete, so the deletions cannot disturb the
    // walk that built it.
    for (const auto& child : Children(tx, id)) DeleteKeyRow(tx, child.id);
    DeleteKeyRow(tx, id);
}

void TouchKey(Transaction& tx, int64_t id) { tx.Prepare(kTouchKey).Bind(1, id).Bind(2, FileTimeNow()).Run(); }

std::optional<ValueRecord> FindValue(Transaction& tx, int64_t key, std::string_view name) {
    Statement row = tx.Prepare(kFindValue);
    row.Bind(1, key).BindBytes(2, FoldName(name));
    if (!row.Step()) return std::nullopt;
    return ReadValue(row);
}

void SetValue(Transaction& tx, int64_t key, std::string_view name, DWORD type, const void* data, size_t size) {
    Statement set = tx.Prepare(kSetValue);
    set.Bind(1, key).BindBytes(2, name).BindBytes(3, FoldName(name)).Bind(4, type).BindBytes(5, data, size).Run();
    TouchKey(tx, key);
}

bool DeleteValue(Transaction& tx, int64_t key, std::string_view name) {
    tx.Prepare(kDeleteValue).Bind(1, key).BindBytes(2, FoldName(name)).Run();
    // Must be read before TouchKey, whose UPDATE would replace the count. A missing value leaves
    // the key's written time alone.
    if (tx.Changes() == 0) return false;
    TouchKey(tx, key);
    return true;
}

std::optional<ValueRecord> ValueAt(Transaction& tx, int64_t key, DWORD index) {
    Statement row = tx.Prepare(kValueAt);
    row.Bind(1, key).Bind(2, index);
    if (!row.Step()) return std::nullopt;
    return ReadValue(row);
}

std::vector<ValueRecord> Values(Transaction& tx, int64_t key) {
    std::vector<ValueRecord> values;
    Statement rows = tx.Prepare(kValues);
    rows.Bind(1, key);
    while (rows.Step()) values.push_back(ReadValue(rows));
    return values;
}

// An aggregate query returns a row even when nothing matches, so an unknown id gives all zeros,
// just like an empty key.
KeyCounts CountKey(Transaction& tx, int64_t id) {
    KeyCounts counts;
    {
        Statement row = tx.Prepare(kCountKeys);
        row.Bind(1, id);
        if (row.Step()) {
            counts.subKeys = Clamp(row.Int(0));
            counts.maxSubKeyName = Clamp(row.Int(1));
            counts.maxSubKeyClass = Clamp(row.Int(2));
        }
    }
    Statement row = tx.Prepare(kCountValues);
    row.Bind(1, id);
    if (row.Step()) {
        counts.values = Clamp(row.Int(0));
        counts.maxValueName = Clamp(row.Int(1));
        counts.maxValueData = Clamp(row.Int(2));
    }
    return counts;
}

}  // namespace reg
