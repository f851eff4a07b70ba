/*
 * Cuts backslash-separated key paths into components and builds the upper-cased form under which
 * names are compared.
 */
#include "advapi32/registry_path.h"

namespace reg {

LONG SplitKeyPath(const char* path, std::vector<std::string>& parts) {
    parts.clear();
    if (!path || !*path) return ERROR_SUCCESS;
    std::string_view rest(path);
    if (rest.front() == '\\') return ERROR_BAD_PATHNAME;
    // Only one backslash is dropped: "A\" gives "A", while "A\\" still ends in an empty component
    // and fails.
    if (rest.back() == '\\') rest.remove_suffix(1);
    while (true) {
        size_t cut = rest.find('\\');
        std::string_view part = rest.substr(0, cut);
        if (part.empty()) return ERROR_BAD_PATHNAME;
        if (part.size() > kMaxKeyName) return ERROR_INVALID_PARAMETER;
        parts.emplace_back(part);
        // Counts this path's components only, not the depth of the key it starts from.
        if (parts.size() > kMaxDepth) return ERROR_INVALID_PARAMETER;
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
    }
    return ERROR_SUCCESS;
}

std::string FoldName(std::string_view name) {
    std::string folded(name);
    for (char& c : folded) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return folded;
}

}  // namespace reg
