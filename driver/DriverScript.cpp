// The text face of the simulated driver.
#include <driver/DriverScript.h>

#include <cctype>
#include <charconv>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace driver {
namespace {

// Turns lines of text into calls on a MouseDriver. A script is cut into lines, each line into
// words, and the first word selects an entry in a command table that holds the argument count, a
// usage text and the function to run. Those functions convert their arguments first and throw on
// bad input; the line runner catches this and answers a failed result with a message. A script
// stops at its first failing line, and the effects of earlier lines remain. Of all the commands,
// only plug answers text on success.
std::vector<std::string> Words(std::string_view line) {
    std::vector<std::string> words;
    std::istringstream in{std::string(line)};
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// Accepts decimal or 0x hexadecimal with an optional leading minus. For "-0x10" the sign is
// removed, then the prefix, "10" is read in base 16, and the result is -16.
long long Number(const std::string& text) {
    std::string_view s = text;
    bool negative = !s.empty() && s.front() == '-';
    if (negative) s.remove_prefix(1);
    int base = 10;
    // Needs at least one character after the prefix. A bare "0x" stays in base 10, where parsing
    // stops at the x and the text is refused.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    unsigned long long value = 0;
    auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value, base);
    // The whole text must be consumed, so "12abc" fails. The limit applies to the magnitude:
    // results lie between -4294967295 and 4294967295, and 0x100000000 is refused rather than cut
    // to 32 bits.
    if (s.empty() || error != std::errc() || end != s.data() + s.size() || value > 0xFFFFFFFFull)
        throw std::invalid_argument("'" + text + "' is not a number");
    return negative ? -static_cast<long long>(value) : static_cast<long long>(value);
}

// Number answers a long long, so 0xFFFFFFFF stays positive and can be told apart from a negative
// input before the conversion.
ULONG Unsigned(const std::string& text) {
    long long v = Number(text);
    if (v < 0) throw std::invalid_argument("'" + text + "' must not be negative");
    return ULONG(v);
}

// The usage text of the status command lists these names by hand, so a name added here has to be
// added there too.
const std::map<std::string, ULONG>& StatusBits() {
    static const std::map<std::string, ULONG> bits{
        {"plugged", DEMF_DEVICE_PLUGGED},     {"suspend", DEMF_SUSPEND},
        {"resume", DEMF_RESUME},              {"wait-for-lock", DEMF_WAIT_FOR_LOCK},
        {"locked", DEMF_DEVICE_LOCKED},       {"close-for-lock", DEMF_CLOSE_FOR_LOCK},
        {"power-up", DEMF_POWER_UP},          {"lock-request", DEMF_LOCK_REQUEST},
        {"battery", DEMF_BATTERY_STATUS},     {"channel", DEMF_CHANNEL_CHANGED},
    };
    return bits;
}

// "battery,lock-request" or a number.
ULONG StatusMask(const std::string& text) {
    // The first character decides the form, so "-5" is looked up as a name and refused. The cast
    // is needed because isdigit is undefined for negative char values.
    if (!text.empty() && (std::isdigit(static_cast<unsigned char>(text[0])) != 0)) return Unsigned(text);
    ULONG mask = 0;
    std::istringstream in(text);
    // An empty name between commas is refused as unknown, but a single trailing comma is accepted
    // because getline finds nothing after it.
    for (std::string name; std::getline(in, name, ',');) {
        auto it = StatusBits().find(name);
        if (it == StatusBits().end()) throw std::invalid_argument("unknown status bit '" + name + "'");
        mask |= it->second;
    }
    return mask;
}

struct Command {
    // An exact count for most commands. For fail-status and fail-call it is the minimum, and one
    // more word may follow.
    size_t arguments;  // words after the command name
    const char* usage;
    std::function<std::string(MouseDriver&, const std::vector<std::string>&)> run;
};

// Each function receives all words, with the command name at a[0] and the arguments from a[1]. The
// count in the entry must cover every index the function reads unchecked, because RunScriptLine
// relies on it alone.
const std::map<std::string, Command>& Commands() {
    static const std::map<std::string, Command> commands{
        {"plug", {1, "plug <kind>: plug a corded mouse, receiver or slave device; answers its number",
                  [](MouseDriver& d, const auto& a) { return std::to_string(d.Plug(Kind(a[1]))); }}},
        {"pair", {2, "pair <dev> <mouse-kind>: pair a cordless mouse with a receiver",
                  [](MouseDriver& d, const auto& a) { d.PairMouse(Unsigned(a[1]), a[2]); return std::string(); }}},
        {"unpair", {1, "unpair <dev>: take a receiver's mouse away",
                    [](MouseDriver& d, const auto& a) { d.UnpairMouse(Unsigned(a[1])); return std::string(); }}},
        {"unplug", {1, "unplug <dev>",
                    [](MouseDriver& d, const auto& a) { d.Unplug(Unsigned(a[1])); return std::string(); }}},
        {"unplug-all", {0, "unplug-all", [](MouseDriver& d, const auto&) { d.UnplugAll(); return std::string(); }}},
        {"uid", {2, "uid <dev> <id>: change the unique id",
                 [](MouseDriver& d, const auto& a) { d.SetUniqueId(Unsigned(a[1]), Unsigned(a[2])); return std::string(); }}},
        {"press", {2, "press <dev> <button 1-16>",
                   [](MouseDriver& d, const auto& a) { d.PressButton(Unsigned(a[1]), Unsigned(a[2])); return std::string(); }}},
        {"release", {2, "release <dev> <button 1-16>",
                     [](MouseDriver& d, const auto& a) { d.ReleaseButton(Unsigned(a[1]), Unsigned(a[2])); return std::string(); }}},
        {"buttons", {2, "buttons <dev> <state>: all 16 buttons at once",
                     [](MouseDriver& d, const auto& a) { d.SetButtons(Unsigned(a[1]), Unsigned(a[2])); return std::string(); }}},
        {"move", {3, "move <dev> <dx> <dy>: each -128 to 127",
                  [](MouseDriver& d, const auto& a) {
                      // The two distances go through Number because Unsigned would refuse a minus
                      // sign.
                      d.Move(Unsigned(a[1]), int(Number(a[2])), int(Number(a[3])));
                      return std::string();
                  }}},
        {"wheel", {2, "wheel <dev> <steps>",
                   [](MouseDriver& d, const auto& a) { d.Wheel(Unsigned(a[1]), int(Number(a[2]))); return std::string(); }}},
        {"status", {2, "status <dev> <bits>: cordless status bits by number or name (battery,channel,lock-request,locked,"
                       "wait-for-lock,close-for-lock,plugged,suspend,resume,power-up)",
                    [](MouseDriver& d, const auto& a) { d.RaiseCordlessStatus(Unsigned(a[1]), StatusMask(a[2])); return std::string(); }}},
        {"battery", {2, "battery <dev> <reading>: a new battery reading, announced",
                     [](MouseDriver& d, const auto& a) { d.ReportBattery(Unsigned(a[1]), Unsigned(a[2])); return std::string(); }}},
        {"channel", {2, "channel <dev> <channel>: a new radio channel, announced",
                     [](MouseDriver& d, const auto& a) { d.ReportChannel(Unsigned(a[1]), Unsigned(a[2])); return std::string(); }}},
        {"param", {3, "param <dev> <function> <value>: set a stored parameter value",
                   [](MouseDriver& d, const auto& a) {
                       d.SetParam(Unsigned(a[1]), Unsigned(a[2]), Unsigned(a[3]));
                       return std::string();
                   }}},
        {"fail-status", {2, "fail-status <request> <status> [function]: answer a status",
                         [](MouseDriver& d, const auto& a) {
                             std::optional<ULONG> fn;
                             // The size includes the command name, so more than 3 words means that
                             // the optional function was given. Otherwise fn stays empty.
                             if (a.size() > 3) fn = Unsigned(a[3]);
                             // A status may be written in either form: 0xC0000001 and -1073741823
                             // give the same LONG.
                             d.AnswerStatus(Unsigned(a[1]), LONG(Number(a[2])), fn);
                             return std::string();
                         }}},
        {"fail-call", {1, "fail-call <request> [error]: fail the control call",
                       [](MouseDriver& d, const auto& a) {
                           d.FailCall(Unsigned(a[1]), a.size() > 2 ? DWORD(Unsigned(a[2])) : DWORD(ERROR_GEN_FAILURE));
                           return std::string();
                       }}},
        {"clear-faults", {0, "clear-faults", [](MouseDriver& d, const auto&) { d.ClearFaults(); return std::string(); }}},
        {"post-to-window", {1, "post-to-window on|off: also post messages to their window",
                            [](MouseDriver& d, const auto& a) {
                                if (a[1] != "on" && a[1] != "off") throw std::invalid_argument("on or off");
                                d.SetPostToWindow(a[1] == "on");
                                return std::string();
                            }}},
    };
    return commands;
}

}  // namespace

ScriptResult RunScriptLine(MouseDriver& driver, std::string_view line) {
    std::vector<std::string> words = Words(line);
    // A # starts a comment only at the beginning of the first word. In "unplug 1 # x" it counts as
    // an argument, and the line is answered with the usage text.
    if (words.empty() || words[0][0] == '#') return {};
    auto it = Commands().find(words[0]);
    if (it == Commands().end()) return {false, "unknown command '" + words[0] + "'"};
    const Command& c = it->second;
    // Optional trailing arguments are allowed for the fault commands only.
    const bool optionalTail = words[0] == "fail-status" || words[0] == "fail-call";
    // At least one word exists here, so the subtraction cannot wrap. For fail-call, with a count
    // of 1, one or two arguments pass and three give the usage text.
    if (words.size() - 1 < c.arguments || (!optionalTail && words.size() - 1 > c.arguments) ||
        (optionalTail && words.size() - 1 > c.arguments + 1))
        return {false, std::string("usage: ") + c.usage};
    try {
        // Arguments are converted before the driver method is called, so a malformed one leaves
        // the driver unchanged.
        return {true, c.run(driver, words)};
    } catch (const std::exception& e) {
        return {false, words[0] + ": " + e.what()};
    }
}

ScriptResult RunScript(MouseDriver& driver, std::string_view text) {
    ScriptResult last;
    size_t number = 0;
    while (!text.empty()) {
        ++number;
        // For the last line without a newline, end is npos: substr then takes the rest, and the
        // text becomes empty to end the loop. A carriage return left by Windows line ends is
        // dropped as white space in Words.
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        last = RunScriptLine(driver, line);
        if (!last.ok) return {false, "line " + std::to_string(number) + ": " + last.message};
    }
    // Holds the result of the final line only; the answer of an earlier plug is not kept.
    return last;
}

std::string ScriptHelp() {
    std::string help;
    // The map is sorted by command name, so the help is alphabetical whatever the order of the
    // table.
    for (const auto& [name, c] : Commands()) help += std::string(c.usage) + "\n";
    return help;
}

}  // namespace driver
