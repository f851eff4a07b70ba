// What a run shows: the devices the module made, the events that reached a client,
// the requests with their answers, the unknown models and each expectation. Printed
// as it happens, for people (text) or scripts (one JSON object a line).
#pragma once

#include <host/DeviceManager.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "records.h"

namespace pointix {

struct DeviceLine {
    std::string change;   // "added", "removed" or "present"
    std::string name;     // the scenario's name for it, empty when none
    teskpx::host::DeviceSnapshot device;
    std::string parentName, receiverName;
};

struct EventLine {
    std::string subscription;
    std::string device;
    uint32_t eventType = 0;
    uint32_t data = 0;
    double timeMs = 0;    // when the client received it, from the start of the run
};

struct RequestLine {
    size_t step = 0;
    std::string label;
    std::string device;   // empty for a request for no device
    uint32_t request = 0;
    uint32_t status = 0;
    uint32_t returnedSize = 0;
    FieldValues values;
    size_t driverRequests = 0;
};

struct ExpectationLine {
    size_t step = 0;
    std::string what;     // "expect-device usb"
    bool held = false;
    std::string why;      // when it did not hold
};

struct UnknownModelLine {
    teskpx::host::UnknownModel model;
    std::vector<std::string> devices;  // the scenario's devices with that driver model number
};

class ReportPrinter {
public:
    virtual ~ReportPrinter() = default;
    virtual void Begin(const std::string& scenario, const std::string& prefix) = 0;
    virtual void Step(size_t index, const std::string& text) = 0;
    virtual void Device(const DeviceLine& line) = 0;
    virtual void Event(const EventLine& line) = 0;
    virtual void Request(const RequestLine& line) = 0;
    virtual void UnknownModel(const UnknownModelLine& line) = 0;
    virtual void Expectation(const ExpectationLine& line) = 0;
    virtual void Note(const std::string& text) = 0;
    virtual void End(size_t held, size_t failed) = 0;
};

// `verbose`: every request and event code of a record's capability lists, instead of
// the lists' names and counts.
std::unique_ptr<ReportPrinter> TextPrinter(std::FILE* out, bool verbose = false);
std::unique_ptr<ReportPrinter> JsonPrinter(std::FILE* out);

}  // namespace pointix
