/*
 * Recognises a list of capability codes by comparing it with the module's own lists, and words it
 * for a report. The lists are built on first use and kept until the program ends, so the
 * references handed out stay valid.
 */
#include "capability_lists.h"

#include <PointixCapabilities.h>

#include <initializer_list>

namespace pointix {
namespace {

struct NamedList {
    const char* name;
    std::vector<uint32_t> codes;
};

// The module's lists without their end marks.
std::vector<uint32_t> WithoutEndMark(std::initializer_list<uint32_t> codes) {
    // Drops the last element whatever its value, so the list must not be empty: three values in
    // give the first two.
    return {codes.begin(), codes.end() - 1};
}

const std::vector<NamedList>& RequestLists() {
    static const std::vector<NamedList> lists{{"mouse list", WithoutEndMark({POINTIX_FULL_FUNCTIONS})},
                                              {"slave list", WithoutEndMark({POINTIX_SLAVE_FUNCTIONS})}};
    return lists;
}

const std::vector<NamedList>& EventLists() {
    static const std::vector<NamedList> lists{{"mouse list", WithoutEndMark({POINTIX_FULL_EVENTS})},
                                              {"slave list", WithoutEndMark({POINTIX_SLAVE_EVENTS})}};
    return lists;
}

}  // namespace

std::string CapabilityListName(const std::vector<uint32_t>& codes, bool events) {
    // A match needs the same codes in the same order and number; a reordered or partial list gets
    // no name.
    for (const NamedList& list : events ? EventLists() : RequestLists())
        if (list.codes == codes) return list.name;
    return {};
}

std::string CapabilitySummary(const std::vector<uint32_t>& codes, bool events) {
    if (codes.empty()) return "none";
    const std::string name = CapabilityListName(codes, events);
    const std::string count = std::to_string(codes.size());
    if (name.empty()) return count + (codes.size() == 1 ? " code" : " codes");
    return name + " (" + count + ")";
}

}  // namespace pointix
