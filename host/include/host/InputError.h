// The one form of the messages that say where an input file (the model database, a
// scenario) is wrong: "<file>: <place>: field <name in quotes>: <what>", the place and
// the field left out when empty.
#pragma once

#include <string>

namespace teskpx::host {

inline std::string InputErrorText(const std::string& file, const std::string& place, const std::string& field,
                                  char quote, const std::string& what) {
    std::string text = file + ": ";
    if (!place.empty()) text += place + ": ";
    if (!field.empty()) text += "field " + std::string(1, quote) + field + quote + ": ";
    return text + what;
}

}  // namespace teskpx::host
