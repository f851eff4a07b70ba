// Scenario text of any bytes: read and checked, or refused with a ScenarioError that
// names the file. Nothing else may come out of the reader.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const pointix::Scenario scenario = pointix::ParseScenario(text, "fuzz.json");
        for (const pointix::Step& step : scenario.steps)
            if (step.index == 0) std::abort();  // steps count from 1
    } catch (const pointix::ScenarioError& e) {
        if (std::string(e.what()).rfind("fuzz.json: ", 0) != 0) std::abort();  // the file is named
    }
    return 0;
}
