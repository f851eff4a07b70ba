/*
 * Reads and changes registry keys and values named by textual paths, and carries whole trees to
 * and from .reg text. Calls that take a path parse it first, then do their store work in one
 * transaction whose body returns a Win32 code. That code becomes a RegistryStatus with a message,
 * or an empty optional for the getters. FindPath serves lookups and deletions, where a missing key
 * matters, and EnsurePath serves writes, which create what is missing. The file, DWORD and string
 * functions are layers over the text and byte versions.
 */
#include <os/registry.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "advapi32/registry_path.h"
#include "advapi32/registry_store.h"
#include "os/registry_text.h"

namespace os {
namespace {

using regtext::KeyPath;
using regtext::Operation;

// 256 << 20 is 268435456 bytes (256 MiB); a file of exactly that size is still accepted.
constexpr std::streamoff kMaxImportBytes = 256 << 20;

RegistryStatus Fail(LONG code, std::string message) { return RegistryStatus{code, std::move(message)}; }

// Codes without a text of their own are shown by number, so a message does not hide an unexpected
// error.
std::string Describe(LONG code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND: return "not found";
        case ERROR_ACCESS_DENIED: return "access denied";
        case ERROR_REGISTRY_CORRUPT: return "the registry database is corrupt";
        case ERROR_REGISTRY_IO_FAILED: return "the registry database cannot be read or written";
        case ERROR_DISK_FULL: return "the disk is full";
        case ERROR_NOT_ENOUGH_MEMORY: return "out of memory";
        default: return "registry error " + std::to_string(code);
    }
}

RegistryStatus FromCode(LONG code, const std::string& what) {
    if (code == ERROR_SUCCESS) return {};
    return Fail(code, what + ": " + Describe(code));
}

// A root that has no record is reported as corruption, not as "not found": callers treat a missing
// key as an ordinary result.
LONG FindPath(reg::Transaction& tx, const KeyPath& path, reg::KeyRecord& found) {
    auto root = reg::FindKey(tx, path.root);
    if (!root) return ERROR_REGISTRY_CORRUPT;
    return reg::WalkPath(tx, *root, path.parts, found);
}

// Walks down from the root and creates each missing part. With only "A" present, the path "A\B\C"
// finds A and creates B and C. A path without parts yields the root itself.
LONG EnsurePath(reg::Transaction& tx, const KeyPath& path, reg::KeyRecord& found) {
    auto root = reg::FindKey(tx, path.root);
    if (!root) return ERROR_REGISTRY_CORRUPT;
    found = *root;
    for (const auto& part : path.parts) {
        auto child = reg::FindChild(tx, found.id, part);
        found = child ? std::move(*child) : reg::CreateChild(tx, found, part, "");
    }
    return ERROR_SUCCESS;
}

// Sets `status` only on failure, so callers return it as it is when this is false.
bool ParsePath(const std::string& keyPath, KeyPath& path, RegistryStatus& status) {
    std::string error;
    if (regtext::ParseKeyPath(keyPath, path, error)) return true;
    status = Fail(ERROR_INVALID_PARAMETER, error);
    return false;
}

// Writes a key before its subkeys, depth first. The section line is written even for a key with no
// values, since otherwise an import would lose empty keys.
void ExportKey(reg::Transaction& tx, const reg::KeyRecord& key, const std::string& path, std::string& out) {
    out += regtext::FormatSection(path);
    for (const auto& value : reg::Values(tx, key.id)) out += regtext::FormatValue(value.name, value.type, value.data);
    out += "\n";
    for (const auto& child : reg::DirectChildren(tx, key.id)) ExportKey(tx, child, path + "\\" + child.name, out);
}

}  // namespace

RegistryStatus ExportRegistry(const std::string& keyPath, std::string& text) {
    std::vector<KeyPath> starts;
    // An empty path means the whole registry: each of the five roots is exported in turn.
    if (keyPath.empty()) {
        for (int64_t root : {reg::kRootClassesRoot, reg::kRootCurrentUser, reg::kRootLocalMachine, reg::kRootUsers,
                             reg::kRootCurrentConfig}) {
            starts.push_back(KeyPath{root, {}});
        }
    } else {
        RegistryStatus status;
        starts.emplace_back();
        if (!ParsePath(keyPath, starts.back(), status)) return status;
    }
    std::string out = regtext::FormatHeader();
    LONG code = reg::RunTransaction(reg::Access::Read, [&](reg::Transaction& tx) -> LONG {
        // Cuts the text back to the bare header, so if the transaction body is run again the
        // output does not hold the keys twice.
        out.resize(regtext::FormatHeader().size());
        for (const auto& start : starts) {
            reg::KeyRecord key;
            LONG found = FindPath(tx, start, key);
            // One start that cannot be found ends the whole export, and the caller's `text` keeps
            // its old content.
            if (found != ERROR_SUCCESS) return found;
            ExportKey(tx, key, regtext::FormatKeyPath(start.root, start.parts), out);
        }
        return ERROR_SUCCESS;
    });
    if (code != ERROR_SUCCESS) return FromCode(code, "export of \"" + (keyPath.empty() ? "all keys" : keyPath) + "\"");
    text = std::move(out);
    return {};
}

RegistryStatus ExportRegistryFile(const std::string& keyPath, const std::string& file) {
    std::string text;
    RegistryStatus status = ExportRegistry(keyPath, text);
    if (!status) return status;
    // Write beside the target, then rename over it: the file is whole or untouched.
    std::string temporary = file + ".tmp" + std::to_string(getpid());
    // The process id in the name keeps two processes from writing the same temporary file, and
    // being in the target's folder keeps the rename within one file system.
    FILE* out = fopen(temporary.c_str(), "wb");
    if (!out) return Fail(ERROR_CANTWRITE, "cannot write " + file + ": " + strerror(errno));
    bool written = fwrite(text.data(), 1, text.size(), out) == text.size();
    // The call stands left of && on purpose: it runs even after an earlier failure. For fclose
    // below this matters most, as the handle must be released in each case.
    written = (fflush(out) == 0) && written;
    // The data must reach the disk before the rename; otherwise a crash could leave the final name
    // on an incomplete file.
    written = (fsync(fileno(out)) == 0) && written;
    // Saved here because fclose and unlink may change errno before the message is built.
    int error = errno;
    written = (fclose(out) == 0) && written;
    if (!written || rename(temporary.c_str(), file.c_str()) != 0) {
        // With `written` still true, the rename is what failed, so errno is taken afresh before
        // unlink can change it.
        if (written) error = errno;
        unlink(temporary.c_str());
        return Fail(ERROR_CANTWRITE, "cannot write " + file + ": " + strerror(error));
    }
    return {};
}

// The whole text is parsed before the transaction starts, so a syntax error on the last line
// changes nothing. Operations are applied in file order: a [-key] followed by [key] leaves a fresh
// key, and the later of two settings of one value wins.
RegistryStatus ImportRegistry(const std::string& text) {
    std::vector<Operation> operations;
    std::string error;
    if (!regtext::Parse(text, operations, error)) return Fail(ERROR_INVALID_DATA, error);
    std::string failure;
    LONG code = reg::RunTransaction(reg::Access::Write, [&](reg::Transaction& tx) -> LONG {
        failure.clear();
        reg::KeyRecord current;
        // Points into `operations`, which is not modified during the loop, so it stays valid.
        // While it is set, `current` is the record of that path.
        const KeyPath* currentPath = nullptr;
        for (const auto& op : operations) {
            bool samePath = currentPath && currentPath->root == op.key.root && currentPath->parts == op.key.parts;
            switch (op.kind) {
                case Operation::Kind::CreateKey:
                case Operation::Kind::SetValue:
                    // A section with a hundred values walks its path once; the value lines after
                    // it reuse `current`.
                    if (!samePath) {
                        LONG ensured = EnsurePath(tx, op.key, current);
                        if (ensured != ERROR_SUCCESS) return ensured;
                        currentPath = &op.key;
                    }
                    if (op.kind == Operation::Kind::SetValue) {
                        reg::SetValue(tx, current.id, op.valueName, op.type, op.data.data(), op.data.size());
                    }
                    break;
                case Operation::Kind::DeleteKey: {
                    if (op.key.parts.empty()) {
                        // This text replaces the generic one for the code, so the user sees which
                        // line was refused.
                        failure = "line " + std::to_string(op.line) + ": a root key cannot be deleted";
                        return ERROR_ACCESS_DENIED;
                    }
                    reg::KeyRecord target;
                    if (FindPath(tx, op.key, target) == ERROR_SUCCESS) reg::DeleteKeyTree(tx, target.id);
                    // The remembered key may lie inside the deleted tree. Forgetting it makes the
                    // next operation walk the path again and create the key anew instead of
                    // writing to a deleted record.
                    currentPath = nullptr;
                    break;
                }
                case Operation::Kind::DeleteValue: {
                    // Deleting what is not there is no error, as with [-key].
                    reg::KeyRecord target;
                    if (FindPath(tx, op.key, target) == ERROR_SUCCESS) reg::DeleteValue(tx, target.id, op.valueName);
                    break;
                }
            }
        }
        return ERROR_SUCCESS;
    });
    if (code != ERROR_SUCCESS) return failure.empty() ? FromCode(code, "import") : Fail(code, failure);
    return {};
}

RegistryStatus ImportRegistryFile(const std::string& file) {
    // Binary mode keeps the bytes as they are, which UTF-16 files need.
    std::ifstream in(file, std::ios::binary);
    if (!in) return Fail(ERROR_FILE_NOT_FOUND, "cannot read " + file + ": " + strerror(errno));
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    if (size > kMaxImportBytes) return Fail(ERROR_INVALID_DATA, file + ": the file is too large for a .reg file");
    in.seekg(0, std::ios::beg);
    // tellg gives -1 on failure; the size then becomes 0 and the read below fails on the stream's
    // error state. An empty file reads fine and is refused by the parser for its missing header.
    std::string text(static_cast<size_t>(size < 0 ? 0 : size), '\0');
    if (!in.read(text.data(), static_cast<std::streamsize>(text.size()))) {
        return Fail(ERROR_CANTREAD, "cannot read " + file);
    }
    RegistryStatus status = ImportRegistry(text);
    if (!status) status.message = file + ": " + status.message;
    return status;
}

// A malformed path, a missing key and a missing value all give nullopt; callers cannot tell them
// apart.
std::optional<RegistryValue> GetRegistryValue(const std::string& keyPath, const std::string& valueName) {
    KeyPath path;
    RegistryStatus status;
    if (!ParsePath(keyPath, path, status)) return std::nullopt;
    std::optional<RegistryValue> result;
    // The returned code is not needed: `result` stays empty when the lookup fails.
    reg::RunTransaction(reg::Access::Read, [&](reg::Transaction& tx) -> LONG {
        reg::KeyRecord key;
        LONG found = FindPath(tx, path, key);
        if (found != ERROR_SUCCESS) return found;
        auto value = reg::FindValue(tx, key.id, valueName);
        if (!value) return ERROR_FILE_NOT_FOUND;
        result = RegistryValue{value->type, std::move(value->data)};
        return ERROR_SUCCESS;
    });
    return result;
}

// Strict about type and size: a number kept as text, or a REG_DWORD that is not four bytes long,
// gives nullopt.
std::optional<DWORD> GetRegistryDword(const std::string& keyPath, const std::string& valueName) {
    auto value = GetRegistryValue(keyPath, valueName);
    if (!value || value->type != REG_DWORD || value->data.size() != 4) return std::nullopt;
    const auto& d = value->data;
    // Lowest byte first: 78 56 34 12 gives 0x12345678. The top byte is cast before the shift
    // because shifting it as a signed int could reach the sign bit.
    return static_cast<DWORD>(d[0] | (d[1] << 8) | (d[2] << 16) | (static_cast<DWORD>(d[3]) << 24));
}

std::optional<std::string> GetRegistryString(const std::string& keyPath, const std::string& valueName) {
    auto value = GetRegistryValue(keyPath, valueName);
    if (!value || (value->type != REG_SZ && value->type != REG_EXPAND_SZ)) return std::nullopt;
    std::string text(value->data.begin(), value->data.end());
    // Cuts at the first NUL, so data "ab\0cd\0" gives "ab". Data without a terminator is returned
    // whole.
    size_t end = text.find('\0');
    if (end != std::string::npos) text.resize(end);
    return text;
}

RegistryStatus SetRegistryValue(const std::string& keyPath, const std::string& valueName, const RegistryValue& value) {
    KeyPath path;
    RegistryStatus status;
    if (!ParsePath(keyPath, path, status)) return status;
    // Checked before the transaction, so a refused name does not leave newly created keys behind.
    if (valueName.size() > reg::kMaxValueName) return Fail(ERROR_INVALID_PARAMETER, "the value name is too long");
    LONG code = reg::RunTransaction(reg::Access::Write, [&](reg::Transaction& tx) -> LONG {
        reg::KeyRecord key;
        LONG ensured = EnsurePath(tx, path, key);
        if (ensured != ERROR_SUCCESS) return ensured;
        reg::SetValue(tx, key.id, valueName, value.type, value.data.data(), value.data.size());
        return ERROR_SUCCESS;
    });
    return FromCode(code, "setting \"" + valueName + "\" in " + keyPath);
}

// The bytes go in lowest first, the order GetRegistryDword reads: 0x12345678 is stored as 78 56 34
// 12.
RegistryStatus SetRegistryDword(const std::string& keyPath, const std::string& valueName, DWORD value) {
    RegistryValue dword{REG_DWORD, {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8),
                                    static_cast<BYTE>(value >> 16), static_cast<BYTE>(value >> 24)}};
    return SetRegistryValue(keyPath, valueName, dword);
}

RegistryStatus SetRegistryString(const std::string& keyPath, const std::string& valueName, const std::string& value) {
    RegistryValue text{REG_SZ, std::vector<BYTE>(value.begin(), value.end())};
    // The terminator is part of the stored data. Without it the value would still read back here,
    // but an export would have to write it as hex instead of a quoted string.
    text.data.push_back(0);
    return SetRegistryValue(keyPath, valueName, text);
}

// Unlike a "name"=- line in an import, deleting a value that does not exist is reported, as
// ERROR_FILE_NOT_FOUND.
RegistryStatus DeleteRegistryValue(const std::string& keyPath, const std::string& valueName) {
    KeyPath path;
    RegistryStatus status;
    if (!ParsePath(keyPath, path, status)) return status;
    LONG code = reg::RunTransaction(reg::Access::Write, [&](reg::Transaction& tx) -> LONG {
        reg::KeyRecord key;
        LONG found = FindPath(tx, path, key);
        if (found != ERROR_SUCCESS) return found;
        return reg::DeleteValue(tx, key.id, valueName) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
    return FromCode(code, "deleting \"" + valueName + "\" in " + keyPath);
}

RegistryStatus DeleteRegistryKey(const std::string& keyPath) {
    KeyPath path;
    RegistryStatus status;
    if (!ParsePath(keyPath, path, status)) return status;
    LONG code = reg::RunTransaction(reg::Access::Write, [&](reg::Transaction& tx) -> LONG {
        reg::KeyRecord key;
        LONG found = FindPath(tx, path, key);
        if (found != ERROR_SUCCESS) return found;
        // For a root only its contents are deleted; its own record stays, because FindPath and
        // EnsurePath treat a missing root as corruption. An import refuses [-root] instead.
        if (path.parts.empty()) {
            for (const auto& child : reg::Children(tx, key.id)) reg::DeleteKeyRow(tx, child.id);
            for (const auto& value : reg::Values(tx, key.id)) reg::DeleteValue(tx, key.id, value.name);
            return ERROR_SUCCESS;
        }
        reg::DeleteKeyTree(tx, key.id);
        return ERROR_SUCCESS;
    });
    return FromCode(code, "deleting " + keyPath);
}

}  // namespace os
