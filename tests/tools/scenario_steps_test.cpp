// The scenario reader's driver-fault steps and its suggestions for misspelt names, the
// names of the module's capability lists, and the step table behind `pointix list steps`.
#include <gtest/gtest.h>

#include <MouseIoctl.h>
#include <VdEvents.h>
#include <VdRequestCodes.h>

#include <set>
#include <string>

#include "capability_lists.h"
#include "records.h"
#include "scenario.h"
#include "steps.h"

namespace pointix {
namespace {

// Feeds small JSON scenarios to the scenario reader and checks either the parsed steps or the text
// of the error. Most tests pass only the steps: Read puts them behind the shared device list and
// parses the whole, and ErrorOf turns a thrown ScenarioError into its message. The last two tests
// go to the tables directly, asking that each step kind can be found by its name and that
// capability lists are summed up in words.
const std::string kDevices = R"("devices": [{"name": "mouse", "kind": "usb-wheel-mouse"}], )";

// kDevices ends in a comma, so the steps key can follow it directly; the file name s.json is only
// a label for messages.
Scenario Read(const std::string& steps) { return ParseScenario("{" + kDevices + "\"steps\": [" + steps + "]}", "s.json"); }

// An accepted scenario gives an empty string, so a caller searching for an expected message fails
// when no error came. Exceptions of another type pass through and fail the test.
std::string ErrorOf(const std::string& steps) {
    try {
        Read(steps);
    } catch (const ScenarioError& e) {
        return e.what();
    }
    return "";
}

TEST(ScenarioFaultSteps, ReadByNameOrNumber) {
    // The nine steps mix names and numbers on purpose: a request may be written VIOCTL_GETPARAM or
    // 516, and a status VSTATUS_DEVICE_REMOVED or -12.
    const Scenario s = Read(R"({"do": "driver-status", "request": "VIOCTL_GETPARAM", "function": 6, "status": "VSTATUS_DEVICE_REMOVED", "times": 2},
        {"do": "driver-status", "request": 516, "status": -12},
        {"do": "driver-fail", "request": "any", "error": "ERROR_DEVICE_NOT_CONNECTED"},
        {"do": "driver-fail", "request": "VIOCTL_SETSPEED"},
        {"do": "driver-hold", "request": "VIOCTL_GETDEVICECOUNT", "boundMs": 2000},
        {"do": "expect-held", "request": 264, "count": 2},
        {"do": "driver-release", "request": "VIOCTL_GETDEVICECOUNT"},
        {"do": "driver-clear"},
        {"do": "driver", "present": true, "announce": true})");
    ASSERT_EQ(s.steps.size(), 9u);
    EXPECT_EQ(s.steps[0].value, uint32_t(VIOCTL_GETPARAM));
    EXPECT_EQ(s.steps[0].function, 6u);
    EXPECT_EQ(s.steps[0].driverStatus, VSTATUS_DEVICE_REMOVED);
    EXPECT_EQ(s.steps[0].times, 2);
    // The number 516 must end up as the same code the name VIOCTL_GETSPEED stands for.
    EXPECT_EQ(s.steps[1].value, uint32_t(VIOCTL_GETSPEED));
    EXPECT_EQ(s.steps[1].driverStatus, -12);
    EXPECT_EQ(s.steps[1].times, -1) << "for ever unless told";
    // "any" becomes a marker value of its own. driver-fail takes it, while driver-hold refuses it,
    // as a case in the next test shows.
    EXPECT_EQ(s.steps[2].value, kAnyDriverRequest);
    EXPECT_EQ(s.steps[2].error, uint32_t(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_EQ(s.steps[3].error, uint32_t(ERROR_GEN_FAILURE)) << "the default error";
    // Steps share general members for differently named JSON fields: boundMs lands in timeoutMs,
    // the count of expect-held in size, and announce in quiet.
    EXPECT_EQ(s.steps[4].timeoutMs, 2000u);
    EXPECT_EQ(s.steps[5].size, 2u);
    EXPECT_EQ(s.steps[7].action, Action::DriverClear);
    EXPECT_TRUE(s.steps[8].quiet) << "announced";
}

TEST(ScenarioFaultSteps, MistakesAreNamed) {
    // `steps` is the text of one step and `expected` a part of the message, so the cases do not
    // depend on the wording around it.
    const struct {
        const char* steps;
        const char* expected;
    } cases[] = {
        {R"({"do": "driver-status", "request": "VIOCTL_GETSPEED"})", "step 1 (driver-status): field 'status': is missing"},
        {R"({"do": "driver-status", "request": "VIOCTL_GETSPED", "status": -1})",
         "(did you mean 'VIOCTL_GETSPEED'?)"},
        {R"({"do": "driver-status", "request": "VIOCTL_GETSPEED", "status": "VSTATUS_GONE"})", "is not a driver status"},
        {R"({"do": "driver-fail", "request": 516, "error": 0})", "field 'error': 0 is not a Win32 error"},
        {R"({"do": "driver-hold", "request": "any"})", "is not a driver request"},
        {R"({"do": "driver-fail", "request": 516, "status": -1})", "field 'status': is not a field here"},
        {R"({"do": "driver", "present": false, "announce": true})", "only a driver that comes back announces itself"},
        {R"({"do": "request", "request": "VD_GET_MOUSE_SPEED", "background": "yes"})", "field 'background': must be true or false"},
    };
    for (const auto& c : cases) {
        const std::string error = ErrorOf(c.steps);
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.steps << "\n" << error;
    }
}

TEST(ScenarioFloatFields, TakeNumbersAndShowThem) {
    const Scenario s = Read(R"({"do": "request", "device": "mouse", "request": "VD_SET_MOUSE_WHEEL_SPEED", "fields": {"speed": 2.5, "ratio": 1}, "as": "w"},
        {"do": "expect-request", "request": "w", "values": {"speed": 0.75}})");
    // Field values are kept as uint64_t, so a float is stored as its bit pattern. The ratio is
    // written as 1 without a decimal point and must still be stored as the float 1.0, not as the
    // integer 1.
    EXPECT_EQ(s.steps[0].fields.at("speed"), std::vector<uint64_t>{FloatBits(2.5)});
    EXPECT_EQ(s.steps[0].fields.at("ratio"), std::vector<uint64_t>{FloatBits(1.0)});
    // The expect-request step names no request code. It refers to "w", the name the first step
    // gave itself, and that step's request decides that speed is a float.
    EXPECT_EQ(s.steps[1].fields.at("speed"), std::vector<uint64_t>{FloatBits(0.75)}) << "read by the request's layout";
    EXPECT_EQ(FieldText(VD_GET_MOUSE_WHEEL_SPEED, "speed", FloatBits(2.5)), "2.5");
    // dropThreshold is no float in its layout, so the value 8 is shown as the integer it is and
    // not read as a bit pattern.
    EXPECT_EQ(FieldText(VD_GET_MOUSE_WHEEL_FILTER, "dropThreshold", 8), "8");
    EXPECT_NE(ErrorOf(R"({"do": "request", "device": "mouse", "request": "VD_SET_MOUSE_WHEEL_SPEED", "fields": {"speed": "fast"}})")
                  .find("field 'fields.speed': must be a number"),
              std::string::npos);
}

TEST(ScenarioSuggestions, AMisspeltNameSuggestsTheNearest) {
    // Each case is a whole scenario because the misspelling may sit in the device list too, as in
    // the last one. Suggestions come from the names valid at that place: 'b' is offered for 'bb'
    // because an earlier step subscribed under it.
    const struct {
        std::string scenario;
        const char* expected;
    } cases[] = {
        {"{" + kDevices + R"("steps": [{"do": "clik", "device": "mouse", "button": 1}]})", "(did you mean 'click'?)"},
        {"{" + kDevices + R"("steps": [{"do": "click", "devise": "mouse", "button": 1}]})", "(did you mean 'device'?)"},
        {"{" + kDevices + R"("steps": [{"do": "click", "device": "mose", "button": 1}]})", "(did you mean 'mouse'?)"},
        {"{" + kDevices + R"("steps": [{"do": "request", "request": "VD_GET_MOUSE_SPED"}]})",
         "(did you mean 'VD_GET_MOUSE_SPEED'?)"},
        {"{" + kDevices + R"("steps": [{"do": "subscribe", "device": "mouse", "event": "buton", "as": "b"}]})",
         "(did you mean 'button'?)"},
        {"{" + kDevices + R"("steps": [{"do": "subscribe", "device": "mouse", "event": "button", "as": "b"},
                                        {"do": "expect-event", "subscription": "bb", "value": "button 1 down"}]})",
         "(did you mean 'b'?)"},
        {"{" + kDevices + R"("steps": [{"do": "request", "request": "VD_GET_MOUSE_SPEED", "as": "speed"},
                                        {"do": "expect-request", "request": "speed", "status": "VD_SUCESS"}]})",
         "(did you mean 'VD_SUCCESS'?)"},
        {R"({"devices": [{"name": "m", "kind": "usb-wheel-mose"}], "steps": []})", "(did you mean 'usb-wheel-mouse'?)"},
    };
    for (const auto& c : cases) {
        std::string error;
        try {
            // Called directly instead of through Read, which would add a second device list.
            ParseScenario(c.scenario, "s.json");
        } catch (const ScenarioError& e) {
            error = e.what();
        }
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.scenario << "\n" << error;
    }
    // Nothing near: no guess.
    EXPECT_EQ(DidYouMean("teleport", {"click", "press", "move"}), "");
    // Upper case does not count as a difference: MOVE shares no character with move when compared
    // exactly, yet it is suggested. The answer starts with a space so it can be appended to a
    // message.
    EXPECT_EQ(DidYouMean("MOVE", {"click", "press", "move"}), " (did you mean 'move'?)");
}

TEST(StepTable, EveryStepNameIsReadAndListedOnce) {
    std::set<std::string> names;
    for (const StepKind& kind : StepKinds()) {
        // insert reports false in `second` for a name already in the set, which exposes a
        // duplicate in the table.
        EXPECT_TRUE(names.insert(kind.name).second) << kind.name;
        // Compares addresses, so FindStepKind must return the table's own entry and StepKinds must
        // hand out the same storage on each call.
        EXPECT_EQ(FindStepKind(kind.name), &kind);
        // A step without its required fields names the first one missing.
        const std::string error = ErrorOf(std::string(R"({"do": ")") + kind.name + "\"}");
        // Kinds without required fields are left out, as there is no missing field to name. For
        // the others the reader must complain about the first entry of `required`, so the order in
        // that list matters.
        if (!kind.required.empty()) {
            EXPECT_NE(error.find(std::string("field '") + kind.required.front() + "': is missing"), std::string::npos)
                << kind.name << ": " << error;
        }
    }
}

TEST(CapabilityLists, TheModulesListsAreNamed) {
    const std::vector<uint32_t> events{VD_EVENT_MOUSE_MOVE, VD_EVENT_MOUSE_WHEEL, VD_EVENT_MOUSE_BUTTON};
    // These three events together are recognised as a known list. The flag is true for event codes
    // and false for request codes.
    EXPECT_EQ(CapabilityListName(events, true), "slave list");
    EXPECT_EQ(CapabilitySummary(events, true), "slave list (3)");
    // A list that matches no known one is described by its length, and an empty one reads "none"
    // instead of "0 codes".
    EXPECT_EQ(CapabilitySummary({VD_GET_MOUSE_SPEED, VD_SET_MOUSE_SPEED}, false), "2 codes");
    EXPECT_EQ(CapabilitySummary({}, false), "none");
}

}  // namespace
}  // namespace pointix
