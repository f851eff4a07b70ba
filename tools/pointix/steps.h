// The steps a scenario may take: their names, the fields each one takes and what it
// does, in one table that the reader checks against and `pointix list steps` prints.
#pragma once

#include <string>
#include <vector>

#include "scenario.h"

namespace pointix {

struct StepKind {
    const char* name;       // the value of "do"
    Action action;
    std::vector<const char*> required;
    std::vector<const char*> optional;
    const char* what;       // one line for people
};

const std::vector<StepKind>& StepKinds();
const StepKind* FindStepKind(const std::string& name);

// " (did you mean 'x'?)" for the candidate nearest to `word`, or "" when none is near.
std::string DidYouMean(const std::string& word, const std::vector<std::string>& candidates);

}  // namespace pointix
