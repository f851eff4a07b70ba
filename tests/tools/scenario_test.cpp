// Reading scenarios, building request records and decoding event values.
#include <gtest/gtest.h>

#include <VdEvents.h>
#include <VdRequestCodes.h>

#include <string>

#include "names.h"
#include "records.h"
#include "scenario.h"

namespace pointix {
namespace {

// Checks the path from scenario text to parsed steps, from field values to request bytes and back,
// and from event data to readable words. ErrorOf parses a text as bad.json and returns the error
// message, or an empty string when the text is accepted, so the tables of bad input can search it
// for the expected part. The record tests build a byte buffer with BuildRecord and read it with
// DecodeRecord, which must agree on the offsets. The name tests need no scenario at all.
std::string ErrorOf(const std::string& text) {
    try {
        ParseScenario(text, "bad.json");
    } catch (const ScenarioError& e) {
        return e.what();
    }
    return "";
}

TEST(ScenarioTest, TheDefaultAndAFullExampleRead) {
    const Scenario s = DefaultScenario();
    EXPECT_FALSE(s.devices.empty());
    EXPECT_FALSE(s.steps.empty());
    // Steps are counted from 1, the same number error messages print as "step 1".
    EXPECT_EQ(s.steps.front().index, 1u);

    // The mouse refers to its receiver by the name of the device listed before it, and numbers too
    // large to read well in decimal are given as hex strings.
    const Scenario t = ParseScenario(R"({"devices": [{"name": "rx", "kind": "usb-receiver"},
        {"name": "m", "kind": "cordless-8-button-mouse", "receiver": "rx", "uniqueId": "0x3005"}],
        "steps": [{"do": "status", "device": "rx", "bits": ["battery", "locked"]},
                  {"do": "request", "device": "m", "request": "VD_SET_MOUSE_RESOLUTION_LIST",
                   "fields": {"resolutionX": [400, 800], "count": 2}, "as": "t"},
                  {"do": "expect-request", "request": "t", "status": "0x80000013"}]})", "t.json");
    EXPECT_EQ(t.devices[1].uniqueId, 0x3005u);
    // The two bit names are combined into one mask, which is why 0x110 has exactly two bits set.
    EXPECT_EQ(t.steps[0].value, 0x110u);
    // The step gives no size, so it is taken from the layout: the last field, currentIndex, starts
    // at byte 136 and takes 4 bytes, which makes 140.
    EXPECT_EQ(t.steps[1].size, 140u) << "the layout's size";
    EXPECT_EQ(t.steps[2].status, 0x80000013u);
}

// Each malformed scenario names the file, the place and the field at fault.
TEST(ScenarioTest, AMalformedScenarioNamesFileStepAndField) {
    // Ends in a comma so that a steps key can follow. Cases about the device list itself write
    // their own.
    const std::string devices = R"("devices": [{"name": "m", "kind": "usb-wheel-mouse"}], )";
    // `text` is a complete scenario and `expected` a part of the message. Both are std::string
    // because several texts are joined from pieces.
    struct Case {
        std::string text;
        std::string expected;
    } cases[] = {
        {"{", "bad.json: not valid JSON"},
        {"[]", "bad.json: scenario: must be a JSON object"},
        {R"({"devices": []})", "scenario: field 'steps': is missing"},
        {R"({"steps": [], "extra": 1})", "field 'extra': is not a field here"},
        {R"({"devices": [{"name": "m", "kind": "usb-flying-mouse"}], "steps": []})",
         "device 1 (m): field 'kind': 'usb-flying-mouse' is not a device kind"},
        {R"({"devices": [{"name": "m", "kind": "cordless-8-button-mouse"}], "steps": []})",
         "device 1 (m): field 'receiver': is missing"},
        {R"({"devices": [{"name": "m", "kind": "usb-wheel-mouse"}, {"name": "m", "kind": "ps2-wheel-mouse"}], "steps": []})",
         "device 2 (m): field 'name': 'm' is already taken"},
        {"{" + devices + R"("steps": [{"do": "jump"}]})", "step 1 (jump): field 'do': 'jump' is not a step"},
        {"{" + devices + R"("steps": [{"do": "press", "device": "m", "button": 17}]})",
         "step 1 (press): field 'button': 17 is too large"},
        {"{" + devices + R"("steps": [{"do": "press", "device": "m", "button": "three"}]})",
         "step 1 (press): field 'button': must be a number"},
        {"{" + devices + R"("steps": [{"do": "press", "device": "n", "button": 1}]})",
         "step 1 (press): field 'device': names no device of the scenario: 'n'"},
        {"{" + devices + R"("steps": [{"do": "move", "device": "m", "dx": 200, "dy": 0}]})",
         "step 1 (move): field 'dx': 200 is out of range -128 to 127"},
        {"{" + devices + R"("steps": [{"do": "click", "device": "m", "button": 1, "buton": 2}]})",
         "step 1 (click): field 'buton': is not a field here"},
        {"{" + devices + R"("steps": [{"do": "status", "device": "m", "bits": ["sleepy"]}]})",
         "step 1 (status): field 'bits': \"sleepy\" is not a status bit"},
        {"{" + devices + R"("steps": [{"do": "request", "device": "m", "request": "VD_GET_NOTHING"}]})",
         "step 1 (request): field 'request': 'VD_GET_NOTHING' is not a request name"},
        {"{" + devices + R"("steps": [{"do": "request", "device": "m", "request": "VD_SET_MOUSE_SPEED", "fields": {"speed3": 1}}]})",
         "step 1 (request): field 'fields.speed3': is not a field of VD_SET_MOUSE_SPEED (speed1, speed2)"},
        {"{" + devices + R"("steps": [{"do": "request", "device": "m", "request": "VD_SET_MOUSE_RESOLUTION_LIST", "fields": {"resolutionX": [1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17]}}]})",
         "step 1 (request): field 'fields': 'resolutionX' takes at most 16 values"},
        {"{" + devices + R"("steps": [{"do": "expect-event", "subscription": "s", "value": "button 1 down"}]})",
         "step 1 (expect-event): field 'subscription': no earlier step subscribed 's'"},
        {"{" + devices + R"("steps": [{"do": "expect-request", "request": "r"}]})",
         "step 1 (expect-request): field 'request': no earlier request step is named 'r'"},
        {"{" + devices + R"("steps": [{"do": "expect-device", "device": "m", "fields": {"type": "toaster"}}]})",
         "step 1 (expect-device): field 'fields.type': must be mouse"},
        {"{" + devices + R"("steps": [{"do": "enumerate"}, {"do": "subscribe", "device": "m", "event": "button"}]})",
         "step 2 (subscribe): field 'as': is missing"},
    };
    for (const Case& c : cases) {
        const std::string error = ErrorOf(c.text);
        EXPECT_NE(error.find(c.expected), std::string::npos) << "scenario: " << c.text << "\nerror: " << error;
        // rfind with position 0 can match only at the start, so this asks that the message begins
        // with the file name, whichever check refused the input.
        EXPECT_EQ(error.rfind("bad.json: ", 0), 0u) << error;
    }
}

// Input no person writes but a fuzzer or a broken generator does: refused with the file
// and the field, in a message of readable length, never a crash.
TEST(ScenarioTest, HostileInputIsRefusedNamingFileAndField) {
    // Stops right after the "ms" key: each case adds a value and closes the step, the list and the
    // object with }]}.
    const std::string head = R"({"devices": [], "steps": [{"do": "sleep", "ms": )";
    // 100000 opened lists would exhaust the stack of a parser that recurses without a limit; the
    // reader must stop at 64 levels.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // One "0" and 99999 times ",1" give the 100000 values that the message for the wide list
    // reports.
    std::string wide = "[0";
    for (int i = 1; i < 100000; ++i) wide += ",1";
    wide += "]";
    // `what` identifies a case in failure output, because `text` can be 200000 characters long.
    // The expected path for nesting in a field has no closing quote, as it goes on into the nested
    // lists. The huge integer still fits a double, so it passes the range check and is refused
    // later, by the step's own check.
    struct Case {
        std::string what;
        std::string text;
        std::string expected;
    } cases[] = {
        {"number beyond a double", head + "1e400}]}", "bad.json: field 'steps[0].ms': a number out of range"},
        {"number beyond a double, later step", R"({"steps": [{"do": "enumerate"}, {"do": "sleep", "ms": -1e400}]})",
         "bad.json: field 'steps[1].ms': a number out of range"},
        {"nesting at the top", deep, "...': nesting deeper than 64 levels"},
        {"nesting in a field", head + deep + "}]}", "bad.json: field 'steps[0].ms"},
        {"huge integer", head + "123456789012345678901234567890}]}", "step 1 (sleep): field 'ms': must be a number"},
        {"wide list in a field", head + wide + "}]}", "field 'ms': must be a number (decimal, or a string like \"0x85\"), not a list of 100000 values"},
        {"long text in a field", head + "\"" + std::string(5000, 'x') + "\"}]}", "field 'ms': must be a number"},
        {"long text as a name", R"({"steps": [{"do": ")" + std::string(5000, 'y') + R"("}]})", "is not a step"},
    };
    for (const Case& c : cases) {
        const std::string error = ErrorOf(c.text);
        // Only the first 400 characters are printed, so that a failing length check does not flood
        // the log.
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.what << "\nerror: " << error.substr(0, 400);
        EXPECT_EQ(error.rfind("bad.json: ", 0), 0u) << c.what;
        // The long texts have 5000 characters, so a message that quoted one in full would break
        // this limit.
        EXPECT_LT(error.size(), 1500u) << c.what << ": the message carries the whole value";
    }
    // The table tested only the path for this input; here the reason must be in the message as
    // well.
    EXPECT_NE(ErrorOf(head + deep + "}]}").find("nesting deeper than 64 levels"), std::string::npos);
}

TEST(ScenarioTest, AMissingFileIsNamed) {
    try {
        LoadScenario("/nonexistent/x.json");
        // Without this line the test would pass when LoadScenario returns normally, since the
        // checks are in the catch block.
        FAIL() << "no error";
    } catch (const ScenarioError& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent/x.json: cannot be read"), std::string::npos) << e.what();
    }
}

TEST(RecordTest, FieldsGoToTheirOffsetsAndComeBackByName) {
    std::vector<uint8_t> record;
    std::string error;
    // The size is given separately from the fields, and the empty braces are the plain words, used
    // only by requests without a layout.
    ASSERT_TRUE(BuildRecord(VD_SET_MOUSE_RESOLUTION_LIST, 140,
                            {{"resolutionX", {400, 800}}, {"count", {2}}, {"currentIndex", {1}}}, {}, record, error))
        << error;
    ASSERT_EQ(record.size(), 140u);
    // The caller never set this field: BuildRecord writes the record's own size into the first
    // word.
    EXPECT_EQ(record[0], 140u) << "ulSize";
    // Values are stored low byte first: 400 is 0x190, so byte 4 holds 0x90 and byte 5 holds 0x01.
    // The next list entry begins 4 bytes on, at byte 8.
    EXPECT_EQ(record[4] | record[5] << 8, 400);
    EXPECT_EQ(record[8] | record[9] << 8, 800);
    EXPECT_EQ(record[132], 2u);
    EXPECT_EQ(record[136], 1u);

    const FieldValues back = DecodeRecord(VD_SET_MOUSE_RESOLUTION_LIST, record, 140);
    // The whole array of 16 comes back although two values were given; count says how many are
    // meant.
    EXPECT_EQ(back.at("resolutionX").size(), 16u);
    EXPECT_EQ(back.at("count"), std::vector<uint64_t>{2});
    // Only the bytes the module said are valid are shown.
    const FieldValues part = DecodeRecord(VD_GET_MOUSE_SPEED, std::vector<uint8_t>(12, 1), 8);
    EXPECT_EQ(part.count("speed1"), 1u);
    EXPECT_EQ(part.count("speed2"), 0u);
    EXPECT_TRUE(DecodeRecord(VD_GET_MOUSE_SPEED, std::vector<uint8_t>(12, 1), 0).empty());
    // Requests without a layout take and give plain words.
    ASSERT_TRUE(BuildRecord(VD_GET_DEVICE_FEATURE, 12, {}, {7, 9}, record, error)) << error;
    // Plain words are named after their byte offset. The size word takes bytes 0 to 3, so 7
    // becomes word4 and 9 becomes word8.
    EXPECT_EQ(DecodeRecord(VD_GET_DEVICE_FEATURE, record, 12).at("word8"), std::vector<uint64_t>{9});
}

TEST(RecordTest, ValuesThatDoNotFitAreRefused) {
    std::vector<uint8_t> record;
    std::string error;
    // 0x100000000 is one more than a 32-bit field can hold, and cutting it down would silently
    // store 0.
    EXPECT_FALSE(BuildRecord(VD_SET_MOUSE_SPEED, 12, {{"speed1", {0x100000000ull}}}, {}, record, error));
    EXPECT_NE(error.find("32 bits"), std::string::npos) << error;
    EXPECT_FALSE(BuildRecord(VD_SET_MOUSE_SPEED, 8, {{"speed2", {1}}}, {}, record, error));
    EXPECT_NE(error.find("beyond the record size 8"), std::string::npos) << error;
    // Two plain words need 12 bytes with the size word, and the record has only 8.
    EXPECT_FALSE(BuildRecord(VD_GET_DEVICE_FEATURE, 8, {}, {1, 2}, record, error));
}

TEST(NamesTest, EventValuesDecodeAsPeopleReadThem) {
    // The data word is split into halves. For a button the low half is its number and the high
    // half 1 for down or 2 for up, so 0x20010 is button 16 up. For a move both halves are signed
    // 16-bit values: in 0x0007FFFB the low half 0xFFFB is -5 and the high half is +7. For a mouse
    // status the low half selects battery or channel and the high half is the value, where channel
    // 0xFF reads as unreadable.
    struct Case {
        uint32_t event, data;
        const char* text;
    } cases[] = {
        {VD_EVENT_MOUSE_BUTTON, 0x10003, "button 3 down"},
        {VD_EVENT_MOUSE_BUTTON, 0x20010, "button 16 up"},
        {VD_EVENT_MOUSE_MOVE, 0xFFFF0001, "move +1 -1"},
        {VD_EVENT_MOUSE_MOVE, 0x0007FFFB, "move -5 +7"},
        {VD_EVENT_MOUSE_STATUS, 0x00850001, "battery 0x85"},
        {VD_EVENT_MOUSE_STATUS, 0x00040002, "channel 4"},
        {VD_EVENT_MOUSE_STATUS, 0x00FF0002, "channel unreadable"},
        {VD_EVENT_RECEIVER_STATUS, 0x10301, "receiver open"},
        {VD_EVENT_RECEIVER_STATUS, 0x20301, "receiver closed"},
        {VD_EVENT_RECEIVER_STATUS, 0x302, "lock request"},
        {VD_EVENT_RECEIVER_STATUS, 0x303, "device locked"},
    };
    for (const Case& c : cases) EXPECT_EQ(DecodeEventValue(c.event, c.data), c.text) << std::hex << c.data;
    EXPECT_EQ(RequestFromName("VD_SET_MOUSE_SPEED"), VD_SET_MOUSE_SPEED);
    // A number is accepted in place of a name and must give the same code.
    EXPECT_EQ(RequestFromName("0x01000001"), VD_SET_MOUSE_SPEED);
    EXPECT_EQ(StatusName(0x80000013), "VD_NOT_IMPLEMENTED");
    EXPECT_EQ(EventFromName("receiver-status"), VD_EVENT_RECEIVER_STATUS);
    // An unknown name gives an empty optional, so it cannot be mistaken for an event code.
    EXPECT_FALSE(EventFromName("sneeze").has_value());
}

}  // namespace
}  // namespace pointix
