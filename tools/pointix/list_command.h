// `pointix list kinds|requests|events|steps|driver-requests|driver-statuses|errors`:
// the names a scenario may use.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace pointix {

const std::vector<std::string>& ListTopics();
// Prints the topic's names to `out`; false for a topic there is none of.
bool PrintList(const std::string& topic, std::FILE* out);

}  // namespace pointix
