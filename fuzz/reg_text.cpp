// .reg text of any bytes: parsed into operations or refused with the line named. What
// parses is formatted as a .reg file again, and that file parses to the same operations.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "os/registry_text.h"

namespace {

using regtext::Operation;

std::string Format(const std::vector<Operation>& operations) {
    std::string text = regtext::FormatHeader();
    for (const Operation& op : operations) {
        const std::string key = regtext::FormatKeyPath(op.key.root, op.key.parts);
        switch (op.kind) {
        case Operation::Kind::CreateKey: text += regtext::FormatSection(key); break;
        case Operation::Kind::DeleteKey: text += regtext::FormatSection("-" + key); break;
        case Operation::Kind::SetValue: text += regtext::FormatValue(op.valueName, op.type, op.data); break;
        case Operation::Kind::DeleteValue: {
            // The value line's name as FormatValue writes it, with "-" for its data: the
            // data is the line's last "=dword:" (a quoted name may hold one too).
            std::string line = regtext::FormatValue(op.valueName, REG_DWORD, {0, 0, 0, 0});
            text += line.substr(0, line.rfind("=dword:")) + "=-\n";
            break;
        }
        }
    }
    return text;
}

bool Same(const Operation& a, const Operation& b) {
    return a.kind == b.kind && a.key.root == b.key.root && a.key.parts == b.key.parts && a.valueName == b.valueName &&
           (a.kind != Operation::Kind::SetValue || (a.type == b.type && a.data == b.data));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<Operation> operations;
    std::string error;
    if (!regtext::Parse(text, operations, error)) {
        if (error.rfind("line ", 0) != 0) std::abort();  // a refusal names its line
        return 0;
    }
    const std::string formatted = Format(operations);
    std::vector<Operation> again;
    if (!regtext::Parse(formatted, again, error)) std::abort();
    if (again.size() != operations.size()) std::abort();
    for (size_t i = 0; i < operations.size(); ++i)
        if (!Same(operations[i], again[i])) std::abort();
    return 0;
}
