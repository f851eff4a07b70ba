/*
 * Translates between .reg text and registry operations, in both directions and without touching
 * the store. Parse decodes the file to UTF-8, joins wrapped lines, and turns each key or value
 * line into an Operation that carries its full key path and line number. The first bad line ends
 * parsing with an error that names it. The Format functions build the pieces of an export, which
 * the caller puts together as header, sections and values. Strings are held as bytes in memory but
 * written as UTF-16LE in hex(N) data, so the header version decides whether such data is converted
 * on reading.
 */
#include "os/registry_text.h"

#include <cstdio>

#include "advapi32/registry_database.h"
#include "advapi32/registry_path.h"
#include "kernel32/utf.h"

namespace regtext {
namespace {

// Both headers are accepted when parsing; exports carry only this one.
constexpr std::string_view kHeader5 = "Windows Registry Editor Version 5.00";
constexpr std::string_view kHeader4 = "REGEDIT4";
// Tested after a byte and its comma are written, so lines run slightly past it.
constexpr size_t kWrapColumn = 76;

struct Root {
    int64_t id;
    const char* name;
    const char* shortName;
};

// Parsing accepts either name, while exports use the long one. Both must be spelled as
// reg::FoldName returns them, since ParseKeyPath compares them with a folded name.
const Root kRoots[] = {
    {reg::kRootClassesRoot, "HKEY_CLASSES_ROOT", "HKCR"},
    {reg::kRootCurrentUser, "HKEY_CURRENT_USER", "HKCU"},
    {reg::kRootLocalMachine, "HKEY_LOCAL_MACHINE", "HKLM"},
    {reg::kRootUsers, "HKEY_USERS", "HKU"},
    {reg::kRootCurrentConfig, "HKEY_CURRENT_CONFIG", "HKCC"},
};

// The carriage return is dropped only at the end, which lets files with CRLF line ends parse like
// those with LF.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// ---- UTF-8 and UTF-16LE, for the string types written as hex(N) ------------------

// Decodes UTF-16LE; false for an odd length or an unpaired surrogate.
bool Utf16ToUtf8(const BYTE* data, size_t size, std::string& out) {
    if (size % 2) return false;
    out.clear();
    for (size_t i = 0; i < size; i += 2) {
        char32_t unit = data[i] | (data[i + 1] << 8);
        if (utf::IsHighSurrogate(unit)) {
            // i + 3 is the last byte of the second unit. A high surrogate at the end of the data
            // has no partner and fails here.
            if (i + 3 >= size) return false;
            char32_t low = data[i + 2] | (data[i + 3] << 8);
            if (!utf::IsLowSurrogate(low)) return false;
            unit = utf::JoinSurrogates(unit, low);
            // Skips the low half; with the loop's own step the pair takes four bytes.
            i += 2;
        } else if (unit >= 0xDC80 && unit <= 0xDCFF) {
            // A byte that was not UTF-8 when exported (see Utf8ToUtf16): the byte itself.
            out += static_cast<char>(unit - 0xDC00);
            continue;
        } else if (utf::IsLowSurrogate(unit)) {
            // What is left here are the lone low surrogates outside U+DC80..U+DCFF, which do not
            // stand for a byte.
            return false;
        }
        char bytes[4];
        out.append(bytes, static_cast<size_t>(utf::EncodeUtf8(unit, bytes)));
    }
    return true;
}

void AppendUnit(std::vector<BYTE>& out, char32_t unit) {
    out.push_back(static_cast<BYTE>(unit & 0xFF));
    out.push_back(static_cast<BYTE>(unit >> 8));
}

// Encodes bytes as UTF-16LE: valid UTF-8 as its characters, and each byte that is not
// part of valid UTF-8 as a lone surrogate U+DC80..U+DCFF, which Utf16ToUtf8 turns back
// into that byte, so no stored string is changed by an export and import.
std::vector<BYTE> Utf8ToUtf16(const std::vector<BYTE>& in) {
    std::vector<BYTE> out;
    size_t i = 0;
    while (i < in.size()) {
        utf::Utf8Read read = utf::ReadUtf8(in.data() + i, in.size() - i);
        if (!read.valid) {
            // A byte below 0x80 is valid UTF-8 by itself, so the sum stays within U+DC80..U+DCFF.
            // A stray E9 becomes U+DCE9, written as E9 DC.
            AppendUnit(out, 0xDC00u + in[i]);
            // Moves on by one byte only, so a valid character right after a bad byte is still
            // recognised.
            ++i;
            continue;
        }
        char16_t units[2];
        const int count = utf::EncodeUtf16(read.value, units);
        for (int k = 0; k < count; ++k) AppendUnit(out, units[k]);
        i += read.length;
    }
    return out;
}

// The types whose hex data is UTF-16 in the file. FormatValue and ParseData must agree on this
// set, or an exported value would come back with different bytes.
bool IsTextType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// ---- Parsing -------------------------------------------------------------------

struct Cursor {
    // A view, not a copy: the text must outlive the cursor.
    std::string_view text;
    size_t at = 0;
    bool Done() const { return at >= text.size(); }
    // Gives NUL at the end, so callers can compare with an expected character without testing Done
    // first.
    char Peek() const { return Done() ? '\0' : text[at]; }
    void SkipSpace() {
        while (!Done() && (text[at] == ' ' || text[at] == '\t')) ++at;
    }
};

// Reads a quoted string at the cursor (which is on the opening quote); \\ and \" are
// the escapes.
bool ReadQuoted(Cursor& c, std::string& out, std::string& error) {
    // Skips the opening quote without checking it. Callers test for it first; for value names
    // Parse has already refused lines that start with neither a quote nor @.
    ++c.at;
    out.clear();
    while (!c.Done()) {
        char ch = c.text[c.at++];
        if (ch == '"') return true;
        if (ch == '\\') {
            // A backslash as the very last character cannot escape anything, so this ends as a
            // missing closing quote.
            if (c.Done()) break;
            char escaped = c.text[c.at++];
            if (escaped != '\\' && escaped != '"') {
                // "C:\new" is therefore refused, not read as a line break; it must be written
                // "C:\\new".
                error = std::string("unknown escape \\") + escaped + " in a quoted string";
                return false;
            }
            out += escaped;
            continue;
        }
        out += ch;
    }
    error = "a quoted string has no closing quote";
    return false;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Empty text is valid and gives empty data, so "hex:" sets a value of zero bytes.
bool ReadHexBytes(std::string_view text, std::vector<BYTE>& out, std::string& error) {
    out.clear();
    Cursor c{text};
    c.SkipSpace();
    if (c.Done()) return true;
    while (true) {
        c.SkipSpace();
        // The length test comes first and guards both reads; a lone digit at the end is an error,
        // not a small byte.
        if (c.at + 2 > text.size() || HexDigit(text[c.at]) < 0 || HexDigit(text[c.at + 1]) < 0) {
            error = "hex data must be two-digit hex bytes separated by commas";
            return false;
        }
        out.push_back(static_cast<BYTE>(HexDigit(text[c.at]) * 16 + HexDigit(text[c.at + 1])));
        c.at += 2;
        c.SkipSpace();
        if (c.Done()) return true;
        if (c.Peek() != ',') {
            error = "hex data must be two-digit hex bytes separated by commas";
            return false;
        }
        ++c.at;
        c.SkipSpace();
        if (c.Done()) return true;  // a trailing comma is tolerated
    }
}

bool ParseData(std::string_view data, bool unicode, Operation& op, std::string& error) {
    // A bare minus, as in "name"=-, asks for deletion. A quoted "-" is an ordinary string and is
    // handled below.
    if (data == "-") {
        op.kind = Operation::Kind::DeleteValue;
        return true;
    }
    op.kind = Operation::Kind::SetValue;
    if (!data.empty() && data.front() == '"') {
        Cursor c{data};
        std::string text;
        if (!ReadQuoted(c, text, error)) return false;
        c.SkipSpace();
        // Nothing may follow the string, not even a comment after a semicolon.
        if (!c.Done()) {
            error = "unexpected text after the closing quote";
            return false;
        }
        op.type = REG_SZ;
        op.data.assign(text.begin(), text.end());
        // The file's quoted form leaves out the terminator, so it is added back: "ab" is stored as
        // 61 62 00.
        op.data.push_back(0);
        return true;
    }
    if (data.substr(0, 6) == "dword:") {
        std::string_view digits = data.substr(6);
        // Eight digits are exactly 32 bits, so the sum below cannot overflow. Fewer are allowed:
        // dword:ff is 255.
        if (digits.empty() || digits.size() > 8) {
            error = "dword: takes one to eight hex digits";
            return false;
        }
        uint32_t value = 0;
        for (char ch : digits) {
            int d = HexDigit(ch);
            if (d < 0) {
                error = "dword: takes one to eight hex digits";
                return false;
            }
            value = value * 16 + static_cast<uint32_t>(d);
        }
        op.type = REG_DWORD;
        // Stored lowest byte first, whatever the byte order of the machine running this.
        op.data = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
                   static_cast<BYTE>(value >> 24)};
        return true;
    }
    if (data.substr(0, 3) == "hex") {
        std::string_view rest = data.substr(3);
        DWORD type = REG_BINARY;
        if (!rest.empty() && rest.front() == '(') {
            size_t close = rest.find(')');
            // A missing ")" is turned into an empty number and so into the error below; past that
            // check `close` is a real position. The number itself is hexadecimal: hex(b) is type
            // 11, REG_QWORD.
            std::string_view number = close == std::string_view::npos ? std::string_view() : rest.substr(1, close - 1);
            if (number.empty() || number.size() > 8) {
                error = "hex(N): needs a hex type number";
                return false;
            }
            type = 0;
            for (char ch : number) {
                int d = HexDigit(ch);
                if (d < 0) {
                    error = "hex(N): needs a hex type number";
                    return false;
                }
                type = type * 16 + static_cast<DWORD>(d);
            }
            rest = rest.substr(close + 1);
        }
        if (rest.empty() || rest.front() != ':') {
            error = "hex data must follow \"hex:\" or \"hex(N):\"";
            return false;
        }
        if (!ReadHexBytes(rest.substr(1), op.data, error)) return false;
        op.type = type;
        std::string text;
        // For text types the bytes 41,00,00,00 become 41 00. Data that is not valid UTF-16 is no
        // error: it stays as the raw bytes given. Under the REGEDIT4 header nothing is converted,
        // as that format holds single-byte text.
        if (unicode && IsTextType(type) && Utf16ToUtf8(op.data.data(), op.data.size(), text)) {
            op.data.assign(text.begin(), text.end());
        }
        return true;
    }
    error = "a value must be \"string\", dword:, hex:, hex(N): or -";
    return false;
}

bool ParseSection(std::string_view line, Operation& op, std::string& error) {
    // The line starts with "[", so a line of that one character fails here too. Past this test it
    // has at least two characters, and the size - 2 below cannot wrap around.
    if (line.back() != ']') {
        error = "a key line must end with ]";
        return false;
    }
    std::string_view inside = line.substr(1, line.size() - 2);
    op.kind = Operation::Kind::CreateKey;
    if (!inside.empty() && inside.front() == '-') {
        op.kind = Operation::Kind::DeleteKey;
        inside.remove_prefix(1);
    }
    return ParseKeyPath(inside, op.key, error);
}

bool ParseValueLine(std::string_view line, bool unicode, Operation& op, std::string& error) {
    Cursor c{line};
    // @ stands for the default value, whose name is empty. A name written as "" ends up the same.
    if (c.Peek() == '@') {
        ++c.at;
        op.valueName.clear();
    } else if (!ReadQuoted(c, op.valueName, error)) {
        return false;
    }
    if (op.valueName.size() > reg::kMaxValueName) {
        error = "the value name is too long";
        return false;
    }
    c.SkipSpace();
    if (c.Peek() != '=') {
        error = "expected = after the value name";
        return false;
    }
    ++c.at;
    c.SkipSpace();
    return ParseData(Trim(line.substr(c.at)), unicode, op, error);
}

// Splits into physical lines and joins those ending in a backslash (hex data wraps).
struct LogicalLine {
    std::string text;
    int number;
};

// Each result keeps the number of its first physical line, so an error in wrapped data points to
// where the value begins. Blank lines are returned too and must be skipped by the caller.
std::vector<LogicalLine> SplitLines(std::string_view text) {
    std::vector<LogicalLine> lines;
    int number = 0;
    bool continuing = false;
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view physical = text.substr(at, end - at);
        at = end + 1;
        ++number;
        std::string_view trimmed = Trim(physical);
        if (continuing) {
            // Trimming removes the indent of the wrapped line: "hex:01,\" followed by "  02"
            // becomes "hex:01,02".
            lines.back().text += trimmed;
        } else {
            lines.push_back({std::string(trimmed), number});
        }
        // Only value lines wrap (long hex data); a key or comment line ending in a
        // backslash stays one line.
        const std::string& joined = lines.back().text;
        continuing = !joined.empty() && joined.back() == '\\' && (joined.front() == '"' || joined.front() == '@');
        // Removes the backslash at once, so the next line is appended directly after the data.
        if (continuing) lines.back().text.pop_back();
        if (end == text.size()) break;
    }
    return lines;
}

std::string LineError(int number, const std::string& message) {
    return "line " + std::to_string(number) + ": " + message;
}

// Turns a file with a UTF-16LE byte-order mark into UTF-8; drops a UTF-8 mark.
bool Decode(std::string_view raw, std::string& text, std::string& error) {
    if (raw.size() >= 2 && static_cast<BYTE>(raw[0]) == 0xFF && static_cast<BYTE>(raw[1]) == 0xFE) {
        // The two bytes of the mark are skipped. One bad unit refuses the whole file, unlike bad
        // hex data, which is kept raw.
        if (!Utf16ToUtf8(reinterpret_cast<const BYTE*>(raw.data()) + 2, raw.size() - 2, text)) {
            error = "line 1: the file is not valid UTF-16";
            return false;
        }
        return true;
    }
    if (raw.size() >= 2 && static_cast<BYTE>(raw[0]) == 0xFE && static_cast<BYTE>(raw[1]) == 0xFF) {
        error = "line 1: big-endian UTF-16 files are not supported";
        return false;
    }
    if (raw.size() >= 3 && raw.substr(0, 3) == "\xEF\xBB\xBF") raw.remove_prefix(3);
    // Text without a mark is taken as it is, with no check that it is valid UTF-8.
    text.assign(raw);
    return true;
}

// Appends to a line already begun, so the column starts at what stands after the last line break:
// for "a"=hex: that is 8.
void AppendHex(std::string& out, const std::vector<BYTE>& data) {
    size_t column = out.size() - (out.rfind('\n') == std::string::npos ? 0 : out.rfind('\n') + 1);
    for (size_t i = 0; i < data.size(); ++i) {
        char byte[4];
        snprintf(byte, sizeof(byte), "%02x", data[i]);
        out += byte;
        column += 2;
        if (i + 1 < data.size()) {
            out += ',';
            ++column;
            if (column >= kWrapColumn) {
                // The next line starts at column 2 and each byte with its comma takes 3, so it
                // breaks after 25 bytes, at column 77. The break follows a comma and comes only
                // when more bytes follow, so the last line does not end in a backslash.
                out += "\\\n  ";
                column = 2;
            }
        }
    }
}

// The reverse of ReadQuoted: it escapes exactly the two characters that function accepts after a
// backslash.
std::string Quote(const std::string& text) {
    std::string out = "\"";
    for (char ch : text) {
        if (ch == '\\' || ch == '"') out += '\\';
        out += ch;
    }
    return out + "\"";
}

// A REG_SZ that reads back identically from "text": one terminator, no other NUL and
// no line breaks.
bool FitsQuotedString(const std::vector<BYTE>& data) {
    // Quoted text gets a terminator on reading, so data without one, empty data included, must be
    // written as hex to come back unchanged.
    if (data.empty() || data.back() != 0) return false;
    // The bound leaves out the last byte, the terminator just checked. A line break inside quotes
    // would split the value over two lines and make the file unreadable.
    for (size_t i = 0; i + 1 < data.size(); ++i) {
        if (data[i] == 0 || data[i] == '\n' || data[i] == '\r') return false;
    }
    return true;
}

}  // namespace

const char* RootName(int64_t root) {
    for (const auto& r : kRoots) {
        if (r.id == root) return r.name;
    }
    return "";
}

// Accepts long and short root names in any letter case, then splits the rest. On failure `path`
// may be partly changed; only the return value tells whether it can be used.
bool ParseKeyPath(std::string_view text, KeyPath& path, std::string& error) {
    size_t cut = text.find('\\');
    std::string rootName = reg::FoldName(text.substr(0, cut));
    // Zero marks "no root found", so the root ids in the table must not be zero.
    path.root = 0;
    for (const auto& r : kRoots) {
        if (rootName == r.name || rootName == r.shortName) path.root = r.id;
    }
    if (!path.root) {
        error = "unknown root key \"" + std::string(text.substr(0, cut)) + "\"";
        return false;
    }
    std::string rest = cut == std::string_view::npos ? std::string() : std::string(text.substr(cut + 1));
    // A single trailing backslash, as in "HKLM\", names the root itself.
    if (cut != std::string_view::npos && rest.empty()) {
        path.parts.clear();
        return true;
    }
    LONG status = reg::SplitKeyPath(rest.c_str(), path.parts);
    // Text after the first backslash that yields no parts is refused here. Taken as the root, a
    // mistyped path could make a caller act on a whole root.
    if (status != ERROR_SUCCESS || (cut != std::string_view::npos && path.parts.empty())) {
        error = "malformed key path \"" + std::string(text) + "\"";
        return false;
    }
    return true;
}

std::string FormatKeyPath(int64_t root, const std::vector<std::string>& parts) {
    std::string out = RootName(root);
    for (const auto& part : parts) out += "\\" + part;
    return out;
}

// `operations` is emptied at the start and filled only when the whole text has parsed, so a
// failure does not leave a partial list.
bool Parse(std::string_view raw, std::vector<Operation>& operations, std::string& error) {
    operations.clear();
    std::string text;
    if (!Decode(raw, text, error)) return false;
    std::vector<Operation> parsed;
    bool haveHeader = false;
    bool unicode = true;
    std::vector<Operation> sections;
    for (const auto& line : SplitLines(text)) {
        std::string_view content = line.text;
        // Blank and comment lines are skipped before the header check, so they may stand above the
        // header.
        if (content.empty() || content.front() == ';') continue;
        if (!haveHeader) {
            if (content == kHeader5) {
                unicode = true;
            } else if (content == kHeader4) {
                unicode = false;
            } else {
                error = LineError(line.number, "expected the header \"Windows Registry Editor Version 5.00\"");
                return false;
            }
            haveHeader = true;
            continue;
        }
        Operation op;
        op.line = line.number;
        std::string message;
        if (content.front() == '[') {
            if (!ParseSection(content, op, message)) {
                error = LineError(line.number, message);
                return false;
            }
            // Copied into the result first, then moved into `sections`; the other order would
            // store an emptied operation.
            parsed.push_back(op);
            sections.push_back(std::move(op));
            continue;
        }
        if (content.front() != '"' && content.front() != '@') {
            error = LineError(line.number, "expected [key], \"name\"=value or @=value");
            return false;
        }
        // Only the latest section counts. After [-key] a value has no key to go into, even if an
        // earlier [key] exists.
        if (sections.empty() || sections.back().kind != Operation::Kind::CreateKey) {
            error = LineError(line.number, "a value line must follow a [key] line (not a [-key] line)");
            return false;
        }
        // Each value carries its own copy of the key path, so the importer can apply operations
        // one by one without tracking sections.
        op.key = sections.back().key;
        if (!ParseValueLine(content, unicode, op, message)) {
            error = LineError(line.number, message);
            return false;
        }
        parsed.push_back(std::move(op));
    }
    // Reached for a text that is empty or holds only blank and comment lines.
    if (!haveHeader) {
        error = LineError(1, "expected the header \"Windows Registry Editor Version 5.00\"");
        return false;
    }
    operations = std::move(parsed);
    return true;
}

// ExportRegistry uses the length of this text as the point to cut back to, so it must be the same
// on each call.
std::string FormatHeader() { return std::string(kHeader5) + "\n\n"; }

std::string FormatSection(const std::string& keyPath) { return "[" + keyPath + "]\n"; }

// Picks the readable form only when it reads back to the same bytes and uses hex otherwise. REG_SZ
// data holding "a", a line break, "b" and a terminator becomes hex(1):61,00,0a,00,62,00,00,00.
std::string FormatValue(const std::string& name, DWORD type, const std::vector<BYTE>& data) {
    std::string out = name.empty() ? "@=" : Quote(name) + "=";
    if (type == REG_SZ && FitsQuotedString(data)) {
        return out + Quote(std::string(data.begin(), data.end() - 1)) + "\n";
    }
    // A REG_DWORD of another size falls through to hex(4):, which keeps its exact length.
    if (type == REG_DWORD && data.size() == 4) {
        char digits[16];
        uint32_t value = data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<uint32_t>(data[3]) << 24);
        snprintf(digits, sizeof(digits), "dword:%08x", value);
        return out + digits + "\n";
    }
    if (type == REG_BINARY) {
        out += "hex:";
    } else {
        char prefix[24];
        // The type is written in hexadecimal, as ParseData reads it: type 11 gives hex(b):.
        snprintf(prefix, sizeof(prefix), "hex(%x):", type);
        out += prefix;
    }
    // Text types are widened to UTF-16 to suit the version 5 header, which makes Parse convert
    // them back; other types keep their bytes.
    AppendHex(out, IsTextType(type) ? Utf8ToUtf16(data) : data);
    return out + "\n";
}

}  // namespace regtext
