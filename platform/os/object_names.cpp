/*
 * Turns Win32 object names into file paths under the machine's prefix, and the prefix itself into
 * a short key. Both are computed from their input and the current prefix alone, so processes on
 * one machine arrive at the same name without talking to each other.
 */
#include "os/object_names.h"

#include <os/machine.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>

namespace os {
namespace {

uint64_t Fnv1a(const std::string& text, uint64_t hash = 14695981039346656037ull) {
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

std::string Hex(uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(value));
    return text;
}

bool StartsWith(const std::string& text, const char* head) { return text.rfind(head, 0) == 0; }

}  // namespace

// Twelve hex digits keep the first 48 bits of the hash.
std::string MachineKey() { return Hex(Fnv1a(Prefix())).substr(0, 12); }

std::string NamedObjectPath(const std::string& kind, const std::string& win32Name) {
    std::string scope = "l";
    std::string name = win32Name;
    if (StartsWith(name, "Local\\")) {
        name = name.substr(6);
    } else if (StartsWith(name, "Global\\")) {
        scope = "g";
        name = name.substr(7);
    }
    // Tested after the namespace is cut off, so "Global\" alone counts as empty too.
    if (name.empty()) return {};
    // Keep names readable where they can be; escape the rest.
    std::string encoded;
    // "%" is escaped as well, so different names stay different: "a b" gives "a%20b", while
    // "a%20b" gives "a%2520b".
    for (unsigned char c : name) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
                     c == '.';
        if (plain) {
            encoded += static_cast<char>(c);
        } else {
            char escape[4];
            std::snprintf(escape, sizeof(escape), "%%%02X", c);
            encoded += escape;
        }
    }
    // File names are at most 255 bytes; long names are shortened to a hash.
    std::string file = kind + "-" + scope + "-";
    if (file.size() + encoded.size() > 200) encoded = "h" + Hex(Fnv1a(name));
    std::string folder = Prefix() + "/objects";
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    return folder + "/" + file + encoded;
}

}  // namespace os
