#include "report.h"

#include <nlohmann/json.hpp>

#include <string>

#include "names.h"

namespace pointix {
namespace {

using teskpx::host::DeviceSnapshot;

// Names wrapped onto indented lines of a readable width.
std::string CodeList(const std::vector<uint32_t>& codes, std::string (*name)(uint32_t)) {
    if (codes.empty()) return "-";
    std::string text, line;
    for (uint32_t code : codes) {
        const std::string n = name(code);
        if (!line.empty() && line.size() + 1 + n.size() > 96) {
            text += line + "\n      ";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + n;
    }
    return text + line;
}

std::string Values(const FieldValues& values) {
    std::string text;
    for (const auto& [name, list] : values) {
        text += (text.empty() ? "" : " ") + name + "=";
        // Small numbers read best in decimal, ids and handles in hex.
        for (size_t i = 0; i < list.size(); ++i)
            text += (i ? "," : "") + (list[i] > 0xFFFF ? Hex(list[i], list[i] > 0xFFFFFFFFull ? 16 : 8) : std::to_string(list[i]));
    }
    return text;
}

class Text final : public ReportPrinter {
public:
    explicit Text(std::FILE* out) : m_out(out) {}
    void Begin(const std::string& scenario, const std::string& prefix) override {
        std::fprintf(m_out, "pointix: playing %s\n  machine: %s\n", scenario.c_str(), prefix.c_str());
    }
    void Step(size_t index, const std::string& text) override {
        std::fprintf(m_out, "step %zu: %s\n", index, text.c_str());
    }
    void Device(const DeviceLine& l) override {
        const DeviceSnapshot& d = l.device;
        std::fprintf(m_out, "  device %s %s%s: %s, model %s (%u, id %s), device number %u, unique id %s, bus %s",
                     l.change.c_str(), Hex(d.duid, 8).c_str(), l.name.empty() ? "" : (" [" + l.name + "]").c_str(),
                     DeviceTypeName(d.deviceType).c_str(), d.modelName.empty() ? "-" : d.modelName.c_str(),
                     d.deviceModel, Hex(d.modelId).c_str(), d.deviceNumber, Hex(d.uniqueId).c_str(),
                     BusName(d.busType).c_str());
        if (d.parentDuid) std::fprintf(m_out, ", parent %s%s", Hex(d.parentDuid, 8).c_str(),
                                       l.parentName.empty() ? "" : (" [" + l.parentName + "]").c_str());
        if (d.receiverDuid != ~0ull && d.receiverDuid != 0)
            std::fprintf(m_out, ", receiver %s%s", Hex(d.receiverDuid, 8).c_str(),
                         l.receiverName.empty() ? "" : (" [" + l.receiverName + "]").c_str());
        if (d.display) std::fprintf(m_out, ", display controls %s", Hex(d.displayControls, 2).c_str());
        std::fprintf(m_out, "\n");
        if (l.change != "removed") {
            std::fprintf(m_out, "    requests: %s\n", CodeList(d.requestCodes, RequestName).c_str());
            std::fprintf(m_out, "    events: %s\n", CodeList(d.eventCodes, EventName).c_str());
        }
    }
    void Event(const EventLine& l) override {
        std::fprintf(m_out, "  event %s on %s: %s: %s\n", l.subscription.c_str(), l.device.c_str(),
                     EventName(l.eventType).c_str(), DecodeEventValue(l.eventType, l.data).c_str());
    }
    void Request(const RequestLine& l) override {
        std::fprintf(m_out, "  request %s%s to %s: %s", RequestName(l.request).c_str(),
                     l.label.empty() ? "" : (" [" + l.label + "]").c_str(), l.device.empty() ? "no device" : l.device.c_str(),
                     StatusName(l.status).c_str());
        if (!l.values.empty()) std::fprintf(m_out, ", returned %s", Values(l.values).c_str());
        std::fprintf(m_out, " (%u bytes; %zu driver request%s)\n", l.returnedSize, l.driverRequests,
                     l.driverRequests == 1 ? "" : "s");
    }
    void UnknownModel(const teskpx::host::UnknownModel& m) override {
        std::fprintf(m_out, "  unknown model %u reported by module %u (%u time%s)\n", m.model, m.umd, m.count,
                     m.count == 1 ? "" : "s");
    }
    void Expectation(const ExpectationLine& l) override {
        if (l.held) std::fprintf(m_out, "  ok: %s\n", l.what.c_str());
        else std::fprintf(m_out, "  FAILED: step %zu: %s: %s\n", l.step, l.what.c_str(), l.why.c_str());
    }
    void Note(const std::string& text) override { std::fprintf(m_out, "  %s\n", text.c_str()); }
    void End(size_t held, size_t failed) override {
        std::fprintf(m_out, "%s: %zu expectation%s held, %zu failed\n", failed ? "FAILED" : "passed", held,
                     held == 1 ? "" : "s", failed);
        std::fflush(m_out);
    }

private:
    std::FILE* m_out;
};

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
        nlohmann::json requests = nlohmann::json::array(), events = nlohmann::json::array();
        for (uint32_t code : d.requestCodes) requests.push_back(RequestName(code));
        for (uint32_t code : d.eventCodes) events.push_back(EventName(code));
        nlohmann::json j{{"type", "device"}, {"change", l.change}, {"name", l.name}, {"duid", d.duid},
                         {"deviceType", DeviceTypeName(d.deviceType)}, {"model", d.deviceModel},
                         {"modelId", d.modelId}, {"modelName", d.modelName}, {"deviceNumber", d.deviceNumber},
                         {"uniqueId", d.uniqueId}, {"bus", BusName(d.busType)}, {"parentDuid", d.parentDuid},
                         {"parent", l.parentName}, {"receiverDuid", d.receiverDuid}, {"receiver", l.receiverName},
                         {"display", d.display}, {"displayControls", d.displayControls},
                         {"batteryStatus", d.batteryStatus}, {"requests", requests}, {"events", events}};
        Emit(j);
    }
    void Event(const EventLine& l) override {
        Emit({{"type", "event"}, {"subscription", l.subscription}, {"device", l.device},
              {"event", EventName(l.eventType)}, {"data", l.data}, {"value", DecodeEventValue(l.eventType, l.data)}});
    }
    void Request(const RequestLine& l) override {
        nlohmann::json values = nlohmann::json::object();
        for (const auto& [name, list] : l.values) values[name] = list.size() == 1 ? nlohmann::json(list[0]) : nlohmann::json(list);
        Emit({{"type", "request"}, {"step", l.step}, {"label", l.label}, {"device", l.device},
              {"request", RequestName(l.request)}, {"status", StatusName(l.status)}, {"statusCode", l.status},
              {"returnedSize", l.returnedSize}, {"values", values}, {"driverRequests", l.driverRequests}});
    }
    void UnknownModel(const teskpx::host::UnknownModel& m) override {
        Emit({{"type", "unknown-model"}, {"umd", m.umd}, {"model", m.model}, {"count", m.count}});
    }
    void Expectation(const ExpectationLine& l) override {
        Emit({{"type", "expectation"}, {"step", l.step}, {"what", l.what}, {"held", l.held}, {"why", l.why}});
    }
    void Note(const std::string& text) override { Emit({{"type", "note"}, {"text", text}}); }
    void End(size_t held, size_t failed) override {
        Emit({{"type", "end"}, {"held", held}, {"failed", failed}, {"passed", failed == 0}});
        std::fflush(m_out);
    }

private:
    void Emit(const nlohmann::json& j) {
        // Device names come from scenario files: replace bad UTF-8 instead of failing.
        std::fprintf(m_out, "%s\n", j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    }
    std::FILE* m_out;
};

}  // namespace

std::unique_ptr<ReportPrinter> TextPrinter(std::FILE* out) { return std::make_unique<Text>(out); }
std::unique_ptr<ReportPrinter> JsonPrinter(std::FILE* out) { return std::make_unique<Json>(out); }

}  // namespace pointix
