/*
 * Prints the names a scenario can use as plain columns, one entry per line, on the stream the
 * caller gives. PrintList matches the topic and hands over to one printer; the three topics about
 * driver and Win32 values share Table because their rows have the same type. ListTopics gives the
 * caller the words to show when PrintList answers false.
 */
#include "list_command.h"

#include <driver/DeviceKinds.h>

#include "driver_names.h"
#include "names.h"
#include "records.h"
#include "steps.h"

namespace pointix {
namespace {

const char* RoleName(driver::Role role) {
    switch (role) {
    case driver::Role::CordedMouse: return "corded mouse";
    case driver::Role::Receiver: return "receiver";
    case driver::Role::CordlessMouse: return "cordless mouse (paired with a receiver)";
    case driver::Role::Slave: return "slave mouse (another driver stack owns it)";
    }
    return "device";
}

void Kinds(std::FILE* out) {
    for (const driver::DeviceKind& k : driver::Kinds())
        std::fprintf(out, "%-30s %s, driver model %u\n", k.name.c_str(), RoleName(k.role), unsigned(k.model));
}

void Requests(std::FILE* out) {
    for (const std::string& name : RequestNames()) {
        // The name comes from the same table RequestFromName searches, so the result is
        // dereferenced without a test.
        const uint32_t code = *RequestFromName(name);
        std::string fields;
        // A null layout means the request has no named fields; it is then listed with "words".
        if (const RecordLayout* layout = LayoutOf(code))
            for (const RecordField& f : layout->fields) fields += (fields.empty() ? "fields: " : ", ") + f.name;
        else fields = "words";
        std::fprintf(out, "%-46s %s  %s\n", name.c_str(), Hex(code).c_str(), fields.c_str());
    }
}

void Events(std::FILE* out) {
    for (const std::string& name : ShortEventNames())
        std::fprintf(out, "%-30s %s\n", name.c_str(), EventName(*EventFromName(name)).c_str());
    // EventNames begins with the short names printed above; the VD_ test keeps them from appearing
    // twice.
    for (const std::string& name : EventNames())
        if (name.rfind("VD_", 0) == 0) std::fprintf(out, "%-30s %s\n", name.c_str(), Hex(*EventFromName(name)).c_str());
}

void Steps(std::FILE* out) {
    for (const StepKind& k : StepKinds()) {
        std::string fields;
        // Required fields stand bare and optional ones in brackets: required a and b with optional
        // c give "a b [c]".
        for (const char* f : k.required) fields += std::string(fields.empty() ? "" : " ") + f;
        for (const char* f : k.optional) fields += std::string(fields.empty() ? "[" : " [") + f + "]";
        std::fprintf(out, "%-22s %-40s %s\n", k.name, fields.c_str(), k.what);
    }
}

void Table(const std::vector<NamedValue>& table, std::FILE* out) {
    for (const NamedValue& v : table) std::fprintf(out, "%-30s %lld\n", v.name, static_cast<long long>(v.value));
}

}  // namespace

const std::vector<std::string>& ListTopics() {
    // Keep these in step with the chain in PrintList: main shows this list when a topic is
    // refused.
    static const std::vector<std::string> topics{"kinds", "requests", "events", "steps",
                                                 "driver-requests", "driver-statuses", "errors"};
    return topics;
}

bool PrintList(const std::string& topic, std::FILE* out) {
    if (topic == "kinds") Kinds(out);
    else if (topic == "requests") Requests(out);
    else if (topic == "events") Events(out);
    else if (topic == "steps") Steps(out);
    else if (topic == "driver-requests") Table(DriverRequestNames(), out);
    else if (topic == "driver-statuses") Table(DriverStatusNames(), out);
    else if (topic == "errors") Table(Win32ErrorNames(), out);
    else return false;
    return true;
}

}  // namespace pointix
