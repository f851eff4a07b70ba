/*
 * Prints a run's report in one of two forms behind the ReportPrinter interface: indented text for
 * people, or one JSON object a line for programs. The caller gets a printer from TextPrinter or
 * JsonPrinter, calls Begin, then a method for each thing that happened, and End last. Lines are
 * written as the calls come, but both printers also keep the failed expectations so that End can
 * list them again. The held and failed totals come from the caller, not from what a printer has
 * seen. Neither class closes the FILE it was given.
 */
#include "report.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "capability_lists.h"
#include "names.h"

namespace pointix {
namespace {

using teskpx::host::DeviceSnapshot;

// Names wrapped onto indented lines of a readable width.
std::string CodeList(const std::vector<uint32_t>& codes, std::string (*name)(uint32_t)) {
    // A dash keeps an empty list visible in the report.
    if (codes.empty()) return "-";
    std::string text, line;
    for (uint32_t code : codes) {
        const std::string n = name(code);
        // The limit of 96 covers the names and the spaces between them, not the indent. A line of
        // 90 characters takes a name of 5 (90 + 1 + 5 = 96) but not one of 6. A name longer than
        // 96 gets a line of its own, because an empty line takes a name of whatever length.
        if (!line.empty() && line.size() + 1 + n.size() > 96) {
            text += line + "\n      ";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + n;
    }
    // The last line has not been moved to text yet, so it is added here.
    return text + line;
}

// Gives text such as "speed1=12 speed2=6", with the values of an array joined by commas.
// FieldValues is a map, so the fields come in alphabetical order and not in the order of the
// record.
std::string Values(uint32_t request, const FieldValues& values) {
    std::string text;
    for (const auto& [name, list] : values) {
        text += (text.empty() ? "" : " ") + name + "=";
        for (size_t i = 0; i < list.size(); ++i) text += (i ? "," : "") + FieldText(request, name, list[i]);
    }
    return text;
}

// A value for JSON: a float field as a number, a missing 64-bit value as null.
nlohmann::json FieldJson(uint32_t request, const std::string& name, uint64_t value) {
    // The same lookup as in FieldText: the bits 0x3FC00000 of a real field become the number 1.5.
    if (const RecordLayout* layout = LayoutOf(request))
        for (const RecordField& f : layout->fields)
            if (f.name == name && f.real) return BitsToFloat(value);
    // Only a value with all 64 bits set counts as missing. A 32-bit field of 0xFFFFFFFF stays the
    // number 4294967295.
    return value == ~0ull ? nlohmann::json(nullptr) : nlohmann::json(value);
}

// The leading space is part of the result, so callers put it straight after a word and an unnamed
// thing leaves no gap.
std::string Named(const std::string& name) { return name.empty() ? std::string() : " [" + name + "]"; }

// The form for people. With verbose, a device lists its request and event codes by name; without
// it, a summary of both takes one line.
class Text final : public ReportPrinter {
public:
    Text(std::FILE* out, bool verbose) : m_out(out), m_verbose(verbose) {}
    void Begin(const std::string& scenario, const std::string& prefix) override {
        std::fprintf(m_out, "pointix: playing %s\n  machine: %s\n", scenario.c_str(), prefix.c_str());
    }
    void Step(size_t index, const std::string& text) override {
        std::fprintf(m_out, "step %zu: %s\n", index, text.c_str());
    }
    // A few lines a record: what it is, where it sits, what it serves.
    void Device(const DeviceLine& l) override {
        const DeviceSnapshot& d = l.device;
        std::fprintf(m_out, "  device %s%s %s: %s \"%s\"\n", l.change.c_str(), Named(l.name).c_str(),
                     Hex(d.duid, 8).c_str(), DeviceTypeName(d.deviceType).c_str(),
                     d.modelName.empty() ? "no model name" : d.modelName.c_str());
        // For a removed device the headline is enough, so the details below are left out.
        if (l.change == "removed") return;
        std::string where = "model " + std::to_string(d.deviceModel) + " (id " + Hex(d.modelId) + "), device number " +
                            std::to_string(d.deviceNumber) + ", unique id " + Hex(d.uniqueId) + ", bus " +
                            BusName(d.busType);
        if (d.parentDuid) where += ", parent" + Named(l.parentName) + " " + Hex(d.parentDuid, 8);
        // The receiver is shown only when it adds something: not when it is 0 or all ones, and not
        // when it is the parent just printed.
        if (d.receiverDuid != ~0ull && d.receiverDuid != 0 && d.receiverDuid != d.parentDuid)
            where += ", receiver" + Named(l.receiverName) + " " + Hex(d.receiverDuid, 8);
        if (d.display) where += ", display controls " + Hex(d.displayControls, 2);
        std::fprintf(m_out, "    %s\n", where.c_str());
        if (m_verbose) {
            std::fprintf(m_out, "    requests: %s\n", CodeList(d.requestCodes, RequestName).c_str());
            std::fprintf(m_out, "    events: %s\n", CodeList(d.eventCodes, EventName).c_str());
        } else {
            std::fprintf(m_out, "    requests: %s; events: %s\n", CapabilitySummary(d.requestCodes, false).c_str(),
                         CapabilitySummary(d.eventCodes, true).c_str());
        }
    }
    void Event(const EventLine& l) override {
        std::fprintf(m_out, "  event %s on %s: %s: %s (at %.1f ms)\n", l.subscription.c_str(), l.device.c_str(),
                     EventName(l.eventType).c_str(), DecodeEventValue(l.eventType, l.data).c_str(), l.timeMs);
    }
    void Request(const RequestLine& l) override {
        // The line is written in pieces and only the last fprintf ends it, so nothing else may
        // print to the same file in between.
        std::fprintf(m_out, "  request %s%s to %s: %s", RequestName(l.request).c_str(), Named(l.label).c_str(),
                     l.device.empty() ? "no device" : l.device.c_str(), StatusName(l.status).c_str());
        if (!l.values.empty()) std::fprintf(m_out, ", returned %s", Values(l.request, l.values).c_str());
        std::fprintf(m_out, " (%u bytes; %zu driver request%s)\n", l.returnedSize, l.driverRequests,
                     l.driverRequests == 1 ? "" : "s");
    }
    void UnknownModel(const UnknownModelLine& l) override {
        const teskpx::host::UnknownModel& m = l.model;
        std::string devices;
        // Each name brings its own leading space, so devices a and b read as " [a] [b]" after the
        // model number.
        for (const std::string& name : l.devices) devices += Named(name);
        std::fprintf(m_out, "  unknown model %u%s: not in the model database, no record (reported %u time%s by module %u)\n",
                     m.model, devices.c_str(), m.count, m.count == 1 ? "" : "s", m.umd);
    }
    void Expectation(const ExpectationLine& l) override {
        // A held expectation is printed and forgotten; a failed one is also kept for End.
        if (l.held) {
            std::fprintf(m_out, "  ok: %s\n", l.what.c_str());
            return;
        }
        std::fprintf(m_out, "  FAILED: step %zu: %s: %s\n", l.step, l.what.c_str(), l.why.c_str());
        m_failures.push_back(l);
    }
    void Note(const std::string& text) override { std::fprintf(m_out, "  %s\n", text.c_str()); }
    void End(size_t held, size_t failed) override {
        // The verdict depends on failed alone, so a run without a single expectation passes.
        std::fprintf(m_out, "%s: %zu expectation%s held, %zu failed\n", failed ? "FAILED" : "passed", held,
                     held == 1 ? "" : "s", failed);
        // The failures again, where a reader of a long report looks first.
        for (const ExpectationLine& l : m_failures)
            std::fprintf(m_out, "  step %zu: %s: %s\n", l.step, l.what.c_str(), l.why.c_str());
        // failed is larger than the kept list when the caller also counted failures that did not
        // come through Expectation. The extra line explains why the total and the list differ.
        if (failed > m_failures.size()) std::fprintf(m_out, "  (and the notes above)\n");
        // Pushes out what stdio still buffers, so the report is complete once End returns.
        std::fflush(m_out);
    }

private:
    std::FILE* m_out;
    bool m_verbose;
    // Copies, not pointers, because a line passed to Expectation need not outlive the call.
    std::vector<ExpectationLine> m_failures;
};

// "None" is null in JSON, never the all-ones value of a missing DUID.
nlohmann::json DuidOrNull(uint64_t duid) { return duid == 0 || duid == ~0ull ? nlohmann::json(nullptr) : nlohmann::json(duid); }
nlohmann::json NameOrNull(const std::string& name) { return name.empty() ? nlohmann::json(nullptr) : nlohmann::json(name); }

// The form for programs: each call writes one object on its own line, with a "type" that says
// which kind it is. nlohmann::json sorts the keys, so they come out in alphabetical order whatever
// their order in the code.
class Json final : public ReportPrinter {
public:
    explicit Json(std::FILE* out) : m_out(out) {}
    void Begin(const std::string& scenario, const std::string& prefix) override {
        Emit({{"type", "begin"}, {"scenario", scenario}, {"prefix", prefix}});
    }
    void Step(size_t index, const std::string& text) override {
        Emit({{"type", "step"}, {"step", index}, {"text", text}});
    }
    void Device(const DeviceLine& l) override {
        const DeviceSnapshot& d = l.device;
        // Made as arrays from the start, so an empty list prints as [] and not as null.
        nlohmann::json requests = nlohmann::json::array(), events = nlohmann::json::array();
        for (uint32_t code : d.requestCodes) requests.push_back(RequestName(code));
        for (uint32_t code : d.eventCodes) events.push_back(EventName(code));
        // Ids stay plain integers here, where Text prints them in hex. requestList and eventList
        // are null when CapabilityListName returns an empty name for the codes.
        nlohmann::json j{{"type", "device"}, {"change", l.change}, {"name", l.name}, {"duid", d.duid},
                         {"deviceType", DeviceTypeName(d.deviceType)}, {"model", d.deviceModel},
                         {"modelId", d.modelId}, {"modelName", d.modelName}, {"deviceNumber", d.deviceNumber},
                         {"uniqueId", d.uniqueId}, {"bus", BusName(d.busType)}, {"parentDuid", DuidOrNull(d.parentDuid)},
                         {"parent", NameOrNull(l.parentName)}, {"receiverDuid", DuidOrNull(d.receiverDuid)},
                         {"receiver", NameOrNull(l.receiverName)}, {"display", d.display},
                         {"displayControls", d.displayControls}, {"batteryStatus", d.batteryStatus},
                         {"requestList", NameOrNull(CapabilityListName(d.requestCodes, false))},
                         {"eventList", NameOrNull(CapabilityListName(d.eventCodes, true))},
                         {"requests", requests}, {"events", events}};
        Emit(j);
    }
    void Event(const EventLine& l) override {
        Emit({{"type", "event"}, {"subscription", l.subscription}, {"device", l.device},
              {"event", EventName(l.eventType)}, {"data", l.data}, {"value", DecodeEventValue(l.eventType, l.data)},
              {"timeMs", l.timeMs}});
    }
    void Request(const RequestLine& l) override {
        // An object from the start, so a request that returned no values prints {} and not null.
        nlohmann::json values = nlohmann::json::object();
        for (const auto& [name, list] : l.values) {
            nlohmann::json items = nlohmann::json::array();
            for (uint64_t v : list) items.push_back(FieldJson(l.request, name, v));
            // A single value stands alone, as in {"speed1": 12}, and several become an array. An
            // array field trimmed to one value also comes out bare, so a reader must accept both
            // forms for such a field.
            values[name] = list.size() == 1 ? items[0] : items;
        }
        Emit({{"type", "request"}, {"step", l.step}, {"label", l.label}, {"device", l.device},
              {"request", RequestName(l.request)}, {"status", StatusName(l.status)}, {"statusCode", l.status},
              {"returnedSize", l.returnedSize}, {"values", values}, {"driverRequests", l.driverRequests}});
    }
    void UnknownModel(const UnknownModelLine& l) override {
        Emit({{"type", "unknown-model"}, {"umd", l.model.umd}, {"model", l.model.model}, {"count", l.model.count},
              {"devices", l.devices}});
    }
    void Expectation(const ExpectationLine& l) override {
        Emit({{"type", "expectation"}, {"step", l.step}, {"what", l.what}, {"held", l.held}, {"why", l.why}});
        // The three pairs make one object, appended as one element. A failure thus appears twice
        // in the output: on its own line and in the list that End writes.
        if (!l.held) m_failures.push_back({{"step", l.step}, {"what", l.what}, {"why", l.why}});
    }
    void Note(const std::string& text) override { Emit({{"type", "note"}, {"text", text}}); }
    void End(size_t held, size_t failed) override {
        // The last line is enough for a program that wants just the outcome: it holds the verdict,
        // the totals and the failures. As in Text, passed follows the caller's count and not the
        // length of the list.
        Emit({{"type", "end"}, {"held", held}, {"failed", failed}, {"passed", failed == 0}, {"failures", m_failures}});
        std::fflush(m_out);
    }

private:
    // Starts as an array, so a run without failures ends with [] and not null.
    nlohmann::json m_failures = nlohmann::json::array();
    // An indent of -1 makes dump put the whole object on one line. Line breaks inside strings are
    // escaped, so a reader can split the output at newlines.
    void Emit(const nlohmann::json& j) {
        // Device names come from scenario files: replace bad UTF-8 instead of failing.
        std::fprintf(m_out, "%s\n", j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    }
    std::FILE* m_out;
};

}  // namespace

// Text and Json stay in the unnamed namespace, so callers reach them only through ReportPrinter.
// JSON output has no verbose switch: it lists the codes in full each time.
std::unique_ptr<ReportPrinter> TextPrinter(std::FILE* out, bool verbose) { return std::make_unique<Text>(out, verbose); }
std::unique_ptr<ReportPrinter> JsonPrinter(std::FILE* out) { return std::make_unique<Json>(out); }

}  // namespace pointix
