// Device-control requests of any code, size and contents through the host into the
// mouse module and the simulated driver, with a driver fault now and then. One machine
// with a corded mouse, a receiver with its cordless mouse and a display mouse serves
// every input; each request must come back with a status and a size inside the record.
#include <driver/Installation.h>
#include <host/DeviceManager.h>
#include <os/machine.h>
#include <os/registry.h>

#include <PointixExports.h>
#include <UmdTypes.h>
#include <VdStatus.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using teskpx::host::DeviceManager;
using teskpx::host::DeviceSnapshot;

constexpr size_t kMaxRecord = 600;

struct Rig {
    std::string prefix;
    std::unique_ptr<driver::Installation> installation;
    std::unique_ptr<DeviceManager> host;
    std::vector<DeviceSnapshot> devices;
};

// At exit: the host stops (freeing its records), then the machine folder goes.
void EndRig(Rig* rig) {
    if (rig->host) rig->host->Stop();
    rig->host.reset();
    rig->installation.reset();
    std::error_code ignored;
    std::filesystem::remove_all(rig->prefix, ignored);
}

Rig* Fail(const std::string& what) {
    std::fprintf(stderr, "device_control: %s\n", what.c_str());
    std::abort();
}

Rig* MakeRig() {
    auto* rig = new Rig;
    std::string pattern = (std::filesystem::temp_directory_path() / "teskpx-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return Fail("cannot make a machine folder");
    rig->prefix = pattern;
    os::SetPrefix(rig->prefix);
    os::SetTimeScale(1, 100);  // the module's waits and time-outs at a hundredth
    // No trace routing: no viewer is started, no ring is written.
    os::SetRegistryDword("HKEY_CURRENT_USER\\SOFTWARE\\Vantrel", "EsTesk", 0);
    rig->installation = std::make_unique<driver::Installation>();
    driver::MouseDriver& mouseDriver = rig->installation->Driver();
    mouseDriver.PlugCorded("usb-wheel-mouse");
    const ULONG receiver = mouseDriver.PlugReceiver("usb-receiver");
    mouseDriver.PairMouse(receiver, "cordless-8-button-mouse");
    mouseDriver.PlugCorded("ps2-display-mouse");

    teskpx::host::HostOptions options;
    options.modules = {teskpx::host::ModuleEntry{POINTIX_MODULE_NAME, UMD_POINTIX}};
    options.models = teskpx::host::ModelDatabase::Load(TESKPX_SOURCE_MODELS);
    rig->host = std::make_unique<DeviceManager>(options);
    std::string error;
    if (!rig->host->Start(&error)) return Fail("the host did not start: " + error);
    // Registered after the start, so that it runs before the exit-time detach of the
    // module that the start loaded (exit handlers run last registered first): the
    // module's threads must be stopped before its library is detached.
    static Rig* forExit = rig;
    std::atexit([] { EndRig(forExit); });
    const uint64_t before = rig->host->EnumerationCount();
    if (!rig->host->Control(1) || !rig->host->WaitEnumerationDone(before, 60000))
        return Fail("no enumeration pass");
    // Mice, the receiver and the display record: wait until all five are there.
    for (int wait = 0; wait < 500 && rig->host->Devices().size() < 5; ++wait) ::usleep(10000);
    rig->devices = rig->host->Devices();
    if (rig->devices.size() < 5) return Fail("the module found " + std::to_string(rig->devices.size()) + " of 5 devices");
    return rig;
}

// Reads the input front to back; zeros once it is used up.
struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    uint32_t Word() {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value |= uint32_t{Byte()} << (8 * i);
        return value;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Rig* rig = MakeRig();
    Input in{data, size};
    const DeviceSnapshot& device = rig->devices[in.Byte() % rig->devices.size()];
    // Mostly the codes the device declares, so the handlers behind them run; else any.
    const uint8_t pick = in.Byte();
    uint32_t code = in.Word();
    if (pick < 224 && !device.requestCodes.empty()) code = device.requestCodes[code % device.requestCodes.size()];
    // Mostly a record of the request's own size that says so in its first word, so the
    // request gets past the size checks; else any size and any first word.
    const uint8_t shape = in.Byte();
    size_t recordSize = (in.Byte() | size_t{in.Byte()} << 8) % (kMaxRecord + 1);
    const bool wellSized = shape < 192;
    if (wellSized) recordSize = std::max<size_t>(teskpx::host::RequestRecordSize(code), 4) + (shape & 3) * 4;

    driver::MouseDriver& mouseDriver = rig->installation->Driver();
    const uint8_t fault = in.Byte();
    const int times = 1 + fault % 3;
    if ((fault & 0xC0) == 0x40) mouseDriver.AnswerStatus(driver::MouseDriver::kAnyRequest, LONG(in.Word()), {}, times);
    if ((fault & 0xC0) == 0x80) mouseDriver.FailCall(driver::MouseDriver::kAnyRequest, in.Word(), times);

    std::vector<uint8_t> record(recordSize);
    for (uint8_t& b : record) b = in.Byte();
    if (wellSized) {
        const auto ulSize = static_cast<uint32_t>(recordSize);
        std::memcpy(record.data(), &ulSize, sizeof(ulSize));
    }
    const teskpx::host::ControlResult result = rig->host->DeviceControl(device.duid, code, record);
    if (result.returnedSize > record.size()) std::abort();  // a size beyond the client's record
    if (result.status == VD_SUCCESS && record.size() != recordSize) std::abort();

    mouseDriver.ClearFaults();
    mouseDriver.ClearLog();
    return 0;
}
