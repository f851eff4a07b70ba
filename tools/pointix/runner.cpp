/*
 * Plays a scenario's steps against a simulated mouse driver and a device host, and prints what
 * comes of them. RunScenario builds a Player, which installs the driver; Run then plugs the
 * initial devices, starts the host, waits for a first enumeration pass and plays the steps in
 * order. NumberOf finds a scenario device on the driver side and Resolve finds its record on the
 * host side, and most steps start from one of the two. Events arrive on a host thread and
 * background requests run on their own threads, but printing and counting stay on the thread that
 * called Run.
 */
#include "runner.h"

#include <driver/Installation.h>
#include <host/DeviceManager.h>

#include <PointixExports.h>
#include <UmdTypes.h>
#include <VdStatus.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "driver_names.h"
#include "exit_codes.h"
#include "names.h"

namespace pointix {
namespace {

// Shared by the whole process and not reset here once set. Run looks at it between steps, so a
// step that is waiting finishes or times out before the run stops.
std::atomic<bool> g_interrupted{false};

using teskpx::host::DeviceSnapshot;
using teskpx::host::EventValue;
using Clock = std::chrono::steady_clock;

// Values a client subscription received, filled by the host's posting thread.
struct Subscription {
    // The label is how later steps find the subscription, by way of FindSubscription.
    std::string label;
    std::string device;
    uint32_t eventType = 0;
    uint64_t handle = 0;
    bool open = false;
    std::mutex mutex;
    std::condition_variable arrived;
    // Grows in step with `times`: the host's callback appends to both under the mutex, so an index
    // into one is valid in the other. Values are not removed; the two cursors below move over them
    // instead.
    std::vector<uint32_t> values;
    std::vector<double> times;  // ms since the run began, one per value
    size_t reported = 0;   // values already printed
    // Independent of `reported`, because printing an event must not use it up for an expectation.
    // With three values received, all printed, and the first one expected so far, `reported` is 3
    // and `matched` is 1.
    size_t matched = 0;    // values already consumed by expectations
};

// A request played on its own thread, so that the driver may hold it.
struct BackgroundRequest {
    // Points into the scenario's own step list, which therefore has to outlive the thread.
    const Step* step = nullptr;
    // Filled in by the request's thread. The answer may be read once `done` is true; the label is
    // set before the thread starts and can be read earlier.
    RequestLine line;
    std::thread thread;
    // Stored as the thread's last act, after the answer is complete, so a reader that sees true
    // also sees the whole line.
    std::atomic<bool> done{false};
    bool reported = false;
};

// Plays one scenario once. It keeps its own picture of the driver's device numbers and pairings,
// since the scenario speaks of devices by name, and remembers which host record each name last
// matched. A step that fails is counted and the run goes on with the next one. Destruction ends
// the threads and the host in a fixed order, so it is part of the run and not mere cleanup.
class Player {
public:
    // The scenario and the printer are held by reference and must outlive the player; the options
    // are copied. The clock starts here, so event times include plugging the first devices and
    // starting the host.
    Player(const Scenario& scenario, const RunOptions& options, ReportPrinter& printer)
        : m_scenario(scenario), m_options(options), m_print(printer), m_start(Clock::now()) {}

    // Returns the exit code. A host that cannot start gives kExitNoMachine, and a first pass that
    // does not finish ends the run as failed, because no later step could count on a record being
    // there.
    int Run() {
        PlugInitial();
        teskpx::host::HostOptions hostOptions;
        hostOptions.models = m_options.models;
        m_host = std::make_unique<teskpx::host::DeviceManager>(std::move(hostOptions));
        std::string error;
        if (!m_host->Start(&error)) {
            m_print.Note("the machine did not start: the host: " + error);
            m_print.End(m_held, m_failed);
            return kExitNoMachine;
        }
        // The module learns of the devices plugged before it started with its first pass.
        if (!Enumerate(0, m_options.defaultTimeoutMs * 2)) return Finish();
        for (const Step& step : m_scenario.steps) {
            if (Interrupted()) {
                m_print.Note("interrupted: the remaining steps were not played");
                // An interrupted run counts as failed even if each expectation so far held, so
                // that its exit code is not taken for a full pass.
                ++m_failed;
                break;
            }
            // Ends the play at the first other step instead of skipping it. With plug, subscribe,
            // unplug, the table shows the device still plugged, because the unplug is not reached.
            if (m_options.devicesOnly && !IsPlugging(step.action)) break;
            PlayStep(step);
            ReportEvents();
            ReportBackground(false);
            ReportDevices(false);
        }
        if (m_options.devicesOnly) {
            ReportDevices(true);
        } else {
            // Let what is in flight arrive before the report ends.
            WaitUntilIdle();
            ReportEvents();
            ReportBackground(true);
            ReportDevices(false);
        }
        // Read after the last step, so models that turned up at any time in the run are listed,
        // whatever the expectations asked about.
        for (const auto& model : m_host->UnknownModels()) m_print.UnknownModel(UnknownLine(model));
        return Finish();
    }

    // The order matters. Clearing the faults lets held requests go on, without which the joins
    // would wait for the hold to run out; the joins come before Stop because those threads are
    // inside calls to the host; and Stop comes while the subscriptions still exist, because its
    // callbacks write into them.
    ~Player() {
        // Held requests go on, so that requests in flight end before the host stops.
        m_driver.Driver().ClearFaults();
        for (auto& b : m_background)
            if (b->thread.joinable()) b->thread.join();
        if (m_host) m_host->Stop();
    }

private:
    // Waits, at most 1 s, until nothing is in flight: the driver holds no message, the
    // window thread has handled what was posted to it, and no pass ended meanwhile; the
    // same twice, 1 ms apart (the notification thread may still dispatch its last batch).
    void WaitUntilIdle() {
        // A bound, not an expectation: if things do not settle by then, the report goes on with
        // what has arrived and nothing is counted as failed.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        int quiet = 0;
        uint64_t passes = m_host->EnumerationCount();
        while (quiet < 2 && std::chrono::steady_clock::now() < giveUp) {
            // The empty task works as a marker: once it has run, what was queued on the window
            // thread before it has been handled.
            m_host->RunOnWindowThread([] {}, 1000);
            const uint64_t now = m_host->EnumerationCount();
            // Any sign of activity sets the count back to 0. Looks that find idle, busy, idle,
            // idle give 1, 0, 1, 2, and the loop ends at the fourth.
            quiet = m_driver.Driver().PendingMessages() == 0 && now == passes ? quiet + 1 : 0;
            passes = now;
            if (quiet < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // The steps that a devices-only run plays: those that change which devices exist or how they
    // are identified, and those that give the module time to notice.
    static bool IsPlugging(Action a) {
        switch (a) {
        case Action::Plug: case Action::Unplug: case Action::Pair: case Action::Unpair: case Action::UniqueId:
        case Action::Enumerate: case Action::WaitEnumeration: case Action::Sleep: return true;
        default: return false;
        }
    }

    // Failures alone decide the exit code, so a scenario without expectations whose steps all go
    // through counts as held.
    int Finish() {
        m_print.End(m_held, m_failed);
        return m_failed ? kExitFailed : kExitHeld;
    }

    double Elapsed() const {
        return std::chrono::duration<double, std::milli>(Clock::now() - m_start).count();
    }

    // An unknown model with the scenario's devices that have that driver model number.
    UnknownModelLine UnknownLine(const teskpx::host::UnknownModel& m) const {
        UnknownModelLine line{m, {}};
        for (const DeviceEntry& entry : m_scenario.devices)
            if (entry.model.value_or(driver::Kind(entry.kind).model) == m.model) line.devices.push_back(entry.name);
        return line;
    }

    // Takes each subscription's mutex through ReportEvents, so a caller must have released any it
    // holds; the mutex is not recursive. The same goes for Fail.
    void Held(size_t step, const std::string& what) {
        ReportEvents();  // what arrived comes before the verdict on it
        ++m_held;
        m_print.Expectation({step, what, true, {}});
    }
    void Fail(size_t step, const std::string& what, const std::string& why) {
        if (m_host) ReportEvents();
        ++m_failed;
        m_print.Expectation({step, what, false, why});
    }

    // A step's timeout of 0 means that none was given, so a step cannot ask for no wait at all.
    uint32_t Timeout(const Step& step) const { return step.timeoutMs ? step.timeoutMs : m_options.defaultTimeoutMs; }

    // ---- the driver side ----

    static std::u16string Utf16(const std::string& text) {
        std::u16string out;
        for (unsigned char c : text) out.push_back(char16_t(c));  // paths are plain ASCII
        return out;
    }

    // Brings a device into the driver and records it, returning its driver number. A paired mouse
    // gets no number of its own: it is reached through its receiver, whose number is returned. The
    // receiver must be plugged first, since value() throws otherwise, which for the initial
    // devices means that it stands earlier in the scenario.
    ULONG PlugDevice(const DeviceEntry& entry) {
        driver::MouseDriver& d = m_driver.Driver();
        if (!entry.receiver.empty()) {
            const ULONG receiver = NumberOf(entry.receiver).value();
            d.PairMouse(receiver, entry.kind);
            if (entry.uniqueId) d.SetUniqueId(receiver, *entry.uniqueId);
            m_paired.insert(entry.name);
            return receiver;
        }
        // A copy, so that the scenario's overrides change this one device and leave the kind as it
        // is for others and for Resolve.
        driver::DeviceKind kind = driver::Kind(entry.kind);
        if (entry.model) kind.model = kind.pluggedModel = *entry.model;
        if (entry.path) kind.path = Utf16(*entry.path);
        if (entry.bus) kind.bus = *entry.bus == "ps2" ? driver::Bus::PS2 : driver::Bus::USB;
        if (entry.uniqueId) kind.uniqueId = *entry.uniqueId;
        const ULONG number = d.Plug(kind);
        m_numbers[entry.name] = number;
        return number;
    }

    // The driver device number a scenario device has now.
    std::optional<ULONG> NumberOf(const std::string& name) const {
        const DeviceEntry* entry = FindDevice(m_scenario, name);
        if (!entry) return std::nullopt;
        if (!entry->receiver.empty()) {
            if (!m_paired.count(name)) return std::nullopt;
            return NumberOf(entry->receiver);
        }
        auto it = m_numbers.find(name);
        if (it == m_numbers.end()) return std::nullopt;
        return it->second;
    }

    // Keeps m_numbers in line with the driver after an unplug. With a at 0, b at 1 and c at 2,
    // unplugging b leaves a at 0 and moves c to 1. Mice paired to an unplugged receiver are gone
    // with it. The name must be in the map, as at() throws.
    void Unplugged(const std::string& name) {
        const ULONG number = m_numbers.at(name);
        m_numbers.erase(name);
        for (auto& [other, n] : m_numbers)
            if (n > number) --n;  // the driver shifts the later numbers down
        for (const DeviceEntry& d : m_scenario.devices)
            if (d.receiver == name) m_paired.erase(d.name);
    }

    // Goes through the devices in scenario order, which also decides their driver numbers. It runs
    // before the host exists, so that the first pass finds them.
    void PlugInitial() {
        for (const DeviceEntry& entry : m_scenario.devices)
            if (entry.plugged) PlugDevice(entry);
    }

    // ---- the host side ----

    // The records their passes have filled in (DeviceSnapshot::FilledIn). One still being
    // made is not matched, reported or counted: a subscription to it would find no event
    // yet.
    std::vector<DeviceSnapshot> MadeDevices() const {
        std::vector<DeviceSnapshot> made;
        for (DeviceSnapshot& d : m_host->Devices())
            if (d.FilledIn()) made.push_back(std::move(d));
        return made;
    }

    // Finds the host's record for a scenario name, or for the display record under it, written
    // "usb:display". The display form first resolves the part before the colon, then takes a
    // display record whose parent is that one. Returns nothing while the device is unplugged or
    // its record is not filled in. Each match is remembered, so a lookup also feeds the names that
    // the report prints.
    std::optional<DeviceSnapshot> Resolve(const std::string& ref) {
        const size_t colon = ref.find(':');
        if (colon != std::string::npos) {
            auto parent = Resolve(ref.substr(0, colon));
            if (!parent) return std::nullopt;
            for (const DeviceSnapshot& d : MadeDevices())
                if (d.display && d.parentDuid == parent->duid) return Remember(ref, d);
            return std::nullopt;
        }
        const DeviceEntry* entry = FindDevice(m_scenario, ref);
        const auto number = NumberOf(ref);
        if (!entry || !number) return std::nullopt;
        const driver::DeviceKind& kind = driver::Kind(entry->kind);
        // A receiver and the mouse paired to it share one driver number, so the type is what tells
        // their records apart.
        const uint32_t type = kind.role == driver::Role::Receiver ? VD_DEVICETYPE_RECEIVER : VD_DEVICETYPE_MOUSE;
        const uint32_t model = entry->model.value_or(kind.model);
        // Numbers shift on an unplug before the module has rescanned: the model and,
        // for a paired mouse, its receiver's record keep a stale record from matching.
        std::optional<uint64_t> receiverDuid;
        if (!entry->receiver.empty()) {
            auto rx = Resolve(entry->receiver);
            if (!rx) return std::nullopt;
            receiverDuid = rx->duid;
        }
        for (const DeviceSnapshot& d : MadeDevices()) {
            if (d.display || d.deviceType != type || d.deviceNumber != *number || d.deviceModel != model) continue;
            if (receiverDuid && d.receiverDuid != *receiverDuid) continue;
            return Remember(ref, d);
        }
        return std::nullopt;
    }

    // The two maps age differently. m_duids holds the newest record of a name, while m_names keeps
    // an entry for each record ever matched, so a device plugged again with a new record leaves
    // the old one its name for the "removed" line.
    std::optional<DeviceSnapshot> Remember(const std::string& ref, const DeviceSnapshot& d) {
        m_duids[ref] = d.duid;
        m_names[d.duid] = ref;
        return d;
    }

    // Looks before it checks the clock, so a record that is there already is found even with a
    // timeout of 0. Requests and subscriptions come through here because a device just plugged may
    // not have its record yet.
    std::optional<DeviceSnapshot> WaitResolve(const std::string& ref, uint32_t timeoutMs) {
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (auto d = Resolve(ref)) return d;
            if (Clock::now() >= end) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // The scenario name a record had when it was last matched; kept after it went.
    std::string NameOf(uint64_t duid) const {
        auto it = m_names.find(duid);
        return it == m_names.end() ? std::string() : it->second;
    }

    // Reports records that appeared or went since the last look.
    void ReportDevices(bool all) {
        std::map<uint64_t, DeviceSnapshot> now;
        for (const DeviceSnapshot& d : MadeDevices()) now[d.duid] = d;
        for (const DeviceEntry& entry : m_scenario.devices) {
            // Done for the effect on m_names. Without these lookups a new record would be printed
            // with an empty name.
            Resolve(entry.name);
            Resolve(entry.name + ":display");
        }
        // The device table alone shows the records once, at the end.
        const bool quiet = m_options.devicesOnly && !all;
        if (!all && !quiet)
            for (const auto& [duid, d] : m_known)
                if (!now.count(duid)) m_print.Device(Line("removed", d));
        for (const auto& [duid, d] : now)
            if (!quiet && (all || !m_known.count(duid))) m_print.Device(Line(all ? "present" : "added", d));
        // Updated even when nothing was printed, so the next comparison starts from this state.
        m_known = std::move(now);
    }

    // The two relations mark "none" differently: a parent id of 0, but a receiver id with all bits
    // set.
    DeviceLine Line(const std::string& change, const DeviceSnapshot& d) const {
        return {change, NameOf(d.duid), d, d.parentDuid ? NameOf(d.parentDuid) : std::string(),
                d.receiverDuid != ~0ull ? NameOf(d.receiverDuid) : std::string()};
    }

    // Prints what each subscription received since the last call. The new part is copied under the
    // lock and printed after it is released, so that slow output does not hold up the host's
    // posting thread. Events come out grouped by subscription, in order of arrival within each,
    // and not merged by time.
    void ReportEvents() {
        for (auto& s : m_subscriptions) {
            std::vector<uint32_t> fresh;
            std::vector<double> times;
            {
                std::lock_guard lock(s->mutex);
                fresh.assign(s->values.begin() + long(s->reported), s->values.end());
                times.assign(s->times.begin() + long(s->reported), s->times.end());
                s->reported = s->values.size();
            }
            for (size_t i = 0; i < fresh.size(); ++i)
                m_print.Event({s->label, s->device, s->eventType, fresh[i], times[i]});
        }
    }

    // Asks for a pass and waits for it. The count is read before the request, since a quick pass
    // could end before a later reading and then be waited for in vain. A failure is recorded here,
    // so callers need not report it again.
    bool Enumerate(size_t step, uint32_t timeoutMs) {
        const uint64_t before = m_host->EnumerationCount();
        if (!m_host->Control(1)) {
            Fail(step, "enumerate", "the module refused to queue an enumeration");
            return false;
        }
        if (!m_host->WaitEnumerationDone(before, timeoutMs)) {
            Fail(step, "enumerate", "no enumeration pass finished within " + std::to_string(timeoutMs) + " ms");
            return false;
        }
        ReportDevices(false);
        return true;
    }

    // The pointer stays good while the list grows, because the list holds pointers to the
    // subscriptions. One that the host refused is found too, with `open` false.
    Subscription* FindSubscription(const std::string& label) {
        for (auto& s : m_subscriptions)
            if (s->label == label) return s.get();
        return nullptr;
    }

    // ---- steps ----

    void PlayStep(const Step& step) {
        m_print.Step(step.index, Describe(step));
        // A later wait-enumeration waits for a pass that began after this change.
        switch (step.action) {
        case Action::Plug: case Action::Unplug: case Action::Pair: case Action::Unpair: case Action::UniqueId:
        case Action::Driver: case Action::Session: m_enumerationsSeen = m_host->EnumerationCount(); break;
        default: break;
        }
        try {
            Play(step);
        } catch (const std::exception& e) {
            // The driver refuses a step it cannot do (a device number that is gone).
            Fail(step.index, step.actionName, e.what());
        }
    }

    std::string Describe(const Step& s) const {
        std::string text = s.actionName;
        if (!s.device.empty()) text += " " + s.device;
        if (!s.target.empty()) text += " " + s.target;
        switch (s.action) {
        case Action::Press: case Action::Release: case Action::Click: text += " button " + std::to_string(s.button); break;
        case Action::Move: text += " " + std::to_string(s.dx) + " " + std::to_string(s.dy); break;
        case Action::Wheel: text += " " + std::to_string(s.delta); break;
        case Action::Status: text += " bits " + Hex(s.value, 3); break;
        case Action::Battery: text += " reading " + Hex(s.value, 2); break;
        case Action::Channel: case Action::UniqueId: text += " " + Hex(s.value); break;
        case Action::Session: text += s.flag ? " connected" : " disconnected"; break;
        // For a driver step, `quiet` means that the arrival is announced to the module. For a
        // request it means something else: that no driver request may follow.
        case Action::Driver: text += s.flag ? (s.quiet ? " appears, announced" : " appears") : " vanishes"; break;
        case Action::DriverStatus:
            text += " " + DriverRequestText(s) + " answers " + pointix::NameOf(DriverStatusNames(), s.driverStatus);
            break;
        case Action::DriverFail:
            text += " " + DriverRequestText(s) + " with " + pointix::NameOf(Win32ErrorNames(), s.error);
            break;
        case Action::DriverHold: case Action::DriverRelease: case Action::ExpectHeld:
            text += " " + DriverRequestText(s);
            break;
        case Action::Subscribe: text += " " + EventName(s.event) + " as " + s.label; break;
        case Action::Request: text += " " + RequestName(s.request); break;
        case Action::Sleep: text += " " + std::to_string(s.value) + " ms"; break;
        default: break;
        }
        return text;
    }

    static std::string DriverRequestText(const Step& s) {
        // Qualified because the class has its own NameOf, which takes a record id and would hide
        // the one for name tables.
        std::string text = s.value == kAnyDriverRequest ? std::string("any request") : pointix::NameOf(DriverRequestNames(), s.value);
        if (s.function) text += " function " + std::to_string(*s.function);
        if (s.times >= 0) text += " (" + std::to_string(s.times) + (s.times == 1 ? " time)" : " times)");
        return text;
    }

    // Returns the reason for a failure, or an empty text with `number` set.
    std::string Need(const std::string& name, std::optional<ULONG>& number) {
        number = NumberOf(name);
        if (!number) return "'" + name + "' is not plugged";
        return {};
    }

    // Carries out one step. Driver steps go straight to the simulated driver, mostly through
    // withNumber, which looks the device up first and fails the step if it is not plugged. Such
    // steps count as failed when they go wrong but add nothing to the held count when they work;
    // that is for the expectations and the checks a step asks for.
    void Play(const Step& step) {
        driver::MouseDriver& d = m_driver.Driver();
        std::optional<ULONG> number;
        auto withNumber = [&](auto&& act) {
            std::string why = Need(step.device, number);
            if (!why.empty()) return Fail(step.index, step.actionName, why);
            act(*number);
        };
        switch (step.action) {
        case Action::Plug: {
            const DeviceEntry& entry = *FindDevice(m_scenario, step.device);
            if (NumberOf(entry.name)) return Fail(step.index, "plug", "'" + entry.name + "' is plugged already");
            // Checked here so that the report gives a clear reason; PlugDevice would throw on the
            // missing number.
            if (!entry.receiver.empty() && !NumberOf(entry.receiver))
                return Fail(step.index, "plug", "its receiver '" + entry.receiver + "' is not plugged");
            PlugDevice(entry);
            return;
        }
        case Action::Pair: {
            const DeviceEntry& entry = *FindDevice(m_scenario, step.device);
            if (!NumberOf(entry.receiver)) return Fail(step.index, "pair", "the receiver is not plugged");
            PlugDevice(entry);
            return;
        }
        // The step may name the mouse or its receiver. Either way each mouse of that receiver is
        // taken as unpaired, because the driver is told the receiver's number and not which mouse.
        case Action::Unpair: {
            const DeviceEntry& entry = *FindDevice(m_scenario, step.device);
            const std::string receiver = entry.receiver.empty() ? entry.name : entry.receiver;
            return withNumber([&](ULONG) {
                d.UnpairMouse(*NumberOf(receiver));
                for (const DeviceEntry& other : m_scenario.devices)
                    if (other.receiver == receiver) m_paired.erase(other.name);
            });
        }
        case Action::Unplug: {
            const DeviceEntry& entry = *FindDevice(m_scenario, step.device);
            if (!entry.receiver.empty()) return Fail(step.index, "unplug", "a paired mouse is unpaired, not unplugged");
            return withNumber([&](ULONG n) {
                // The driver goes first: if it refuses and throws, the name and number map is left
                // as it was and still agrees with it.
                d.Unplug(n);
                Unplugged(entry.name);
            });
        }
        case Action::Press: return withNumber([&](ULONG n) { d.PressButton(n, step.button); });
        case Action::Release: return withNumber([&](ULONG n) { d.ReleaseButton(n, step.button); });
        case Action::Click:
            return withNumber([&](ULONG n) {
                d.PressButton(n, step.button);
                d.ReleaseButton(n, step.button);
            });
        case Action::Move: return withNumber([&](ULONG n) { d.Move(n, step.dx, step.dy); });
        case Action::Wheel: return withNumber([&](ULONG n) { d.Wheel(n, step.delta); });
        case Action::Status: return withNumber([&](ULONG n) { d.RaiseCordlessStatus(n, step.value); });
        case Action::Battery: return withNumber([&](ULONG n) { d.ReportBattery(n, step.value); });
        case Action::Channel: return withNumber([&](ULONG n) { d.ReportChannel(n, step.value); });
        case Action::UniqueId: return withNumber([&](ULONG n) { d.SetUniqueId(n, step.value); });
        case Action::Session: m_host->SetSessionConnected(step.flag); return;
        case Action::Driver:
            if (!step.flag) return m_driver.Vanish();
            m_driver.Appear();
            if (step.quiet) m_driver.AnnounceArrival();  // the module then starts a pass
            return;
        case Action::DriverStatus: d.AnswerStatus(step.value, step.driverStatus, step.function, step.times); return;
        case Action::DriverFail: d.FailCall(step.value, step.error, step.times); return;
        case Action::DriverHold:
            // A hold without a timeout lasts at most 60000 ms and not the run's default, so that a
            // request can stay held across several later steps.
            d.Block(step.value, std::chrono::milliseconds(step.timeoutMs ? step.timeoutMs : 60000));
            return;
        case Action::DriverRelease: d.Release(step.value); return;
        case Action::DriverClear: d.ClearFaults(); return;
        case Action::ExpectHeld: {
            const std::string what = "expect-held " + pointix::NameOf(DriverRequestNames(), step.value);
            // In this step `size` is the number of requests that must be held at once, not a
            // record size.
            if (d.WaitBlocked(step.value, step.size, std::chrono::milliseconds(Timeout(step))))
                return Held(step.index, what);
            return Fail(step.index, what, "fewer than " + std::to_string(step.size) + " held within " +
                                              std::to_string(Timeout(step)) + " ms");
        }
        case Action::Sleep: std::this_thread::sleep_for(std::chrono::milliseconds(step.value)); return;
        case Action::Enumerate: Enumerate(step.index, Timeout(step)); return;
        case Action::WaitEnumeration: {
            // Measures from the count PlayStep took before the last change and not from now, so a
            // pass that ended during a sleep in between is not missed.
            if (!m_host->WaitEnumerationDone(m_enumerationsSeen, Timeout(step)))
                return Fail(step.index, "wait-enumeration", "no enumeration pass finished within " +
                                                                std::to_string(Timeout(step)) + " ms");
            ReportDevices(false);
            return;
        }
        case Action::Subscribe: return Subscribe(step);
        case Action::Unsubscribe: {
            Subscription* s = FindSubscription(step.target);
            if (!s || !s->open) return Fail(step.index, "unsubscribe", "'" + step.target + "' is not open");
            const uint32_t status = m_host->Unsubscribe(s->handle);
            // Closed whatever the host answered, so a second unsubscribe fails here without
            // reaching the host. The values received stay and can still be expected.
            s->open = false;
            if (status != VD_SUCCESS) Fail(step.index, "unsubscribe " + step.target, "the host answered " + StatusName(status));
            return;
        }
        case Action::Request: return Request(step);
        case Action::ExpectDevice: return ExpectDevice(step);
        case Action::ExpectGone: return ExpectGone(step);
        case Action::ExpectEvent: return ExpectEvent(step, true);
        case Action::ExpectNoEvent: return ExpectEvent(step, false);
        case Action::ExpectRequest: return ExpectRequest(step);
        case Action::ExpectUnknownModel: return ExpectUnknownModel(step);
        case Action::ExpectDeviceCount: return ExpectDeviceCount(step);
        }
    }

    // Opens a subscription on the device's record. A step that states a status is an expectation:
    // a refusal with that very status is held. Without one, anything but success fails, and
    // success is not counted.
    void Subscribe(const Step& step) {
        const std::string what = "subscribe " + step.label;
        auto device = WaitResolve(step.device, m_options.defaultTimeoutMs);
        if (!device) return Fail(step.index, what, "the module made no record for '" + step.device + "'");
        auto s = std::make_unique<Subscription>();
        s->label = step.label;
        s->device = step.device;
        s->eventType = step.event;
        Subscription* raw = s.get();
        // Stored before the host is called, because a value may arrive before that call returns,
        // and the callback writes through the raw pointer.
        m_subscriptions.push_back(std::move(s));
        auto result = m_host->Subscribe(device->duid, step.event, step.param, step.flags, [this, raw](const EventValue& v) {
            // Taken before the lock, so that waiting for the report to let go of it does not make
            // the event look later.
            const double at = Elapsed();
            std::lock_guard lock(raw->mutex);
            raw->values.push_back(v.data);
            raw->times.push_back(at);
            raw->arrived.notify_all();
        });
        raw->handle = result.handle;
        raw->open = result.status == VD_SUCCESS;
        const uint32_t expected = step.status.value_or(VD_SUCCESS);
        if (result.status != expected)
            return Fail(step.index, what, "the host answered " + StatusName(result.status) + ", expected " +
                                              StatusName(expected));
        if (step.status) Held(step.index, what + " answers " + StatusName(expected));
    }

    // Sends a request for a device, or for none, in which case the record id is 0 and no driver
    // number is set. In the foreground the answer is reported at once; in the background the step
    // ends as soon as the thread runs, and ReportBackground reports the answer later.
    void Request(const Step& step) {
        RequestLine line;
        line.step = step.index;
        line.label = step.label;
        line.device = step.device;
        line.request = step.request;
        uint64_t duid = 0;
        std::optional<ULONG> number;
        if (!step.device.empty()) {
            auto device = WaitResolve(step.device, m_options.defaultTimeoutMs);
            if (!device) {
                Fail(step.index, "request " + RequestName(step.request), "the module made no record for '" + step.device + "'");
                return;
            }
            duid = device->duid;
            number = device->deviceNumber;
        }
        if (!step.background) {
            Send(step, duid, number, line);
            return Finished(step, line);
        }
        auto b = std::make_unique<BackgroundRequest>();
        b->step = &step;
        b->line = line;
        BackgroundRequest* raw = b.get();
        m_background.push_back(std::move(b));
        // The id and number are captured by value, as the locals are gone before the thread ends.
        // The thread works on its own entry and leaves printing and m_requests to
        // ReportBackground.
        raw->thread = std::thread([this, raw, duid, number] {
            Send(*raw->step, duid, number, raw->line);
            raw->done.store(true);
        });
    }

    // Sends the request through the host; the line gets the answer.
    void Send(const Step& step, uint64_t duid, std::optional<ULONG> number, RequestLine& line) {
        std::vector<uint8_t> record;
        std::string error;
        BuildRecord(step.request, step.size, step.fields, step.words, record, error);  // checked when read
        driver::MouseDriver& d = m_driver.Driver();
        const size_t before = d.Log().size();
        const auto result = m_host->DeviceControl(duid, step.request, record);
        const auto log = d.Log();
        // Counts the driver requests logged during the call that concern this device or name no
        // device. If the log grows from 10 to 13 entries, for devices 0, 1 and none, a request for
        // device 1 counts 2. Requests running at the same time on the same device are counted as
        // well.
        for (size_t i = before; i < log.size(); ++i)
            if (!number || !log[i].deviceNumber || *log[i].deviceNumber == *number) ++line.driverRequests;
        line.status = result.status;
        line.returnedSize = result.returnedSize;
        line.values = DecodeRecord(step.request, record, result.returnedSize);
    }

    // Called on the thread that plays the steps, for foreground and background requests alike. The
    // copy in m_requests is what expect-request later looks at.
    void Finished(const Step& step, const RequestLine& line) {
        m_print.Request(line);
        m_requests.push_back(line);
        if (step.quiet) {
            const std::string what = "request " + RequestName(step.request) + " sends nothing to the driver";
            if (line.driverRequests)
                Fail(step.index, what, std::to_string(line.driverRequests) +
                                           (line.driverRequests == 1 ? " driver request was sent" : " driver requests were sent"));
            else Held(step.index, what);
        }
    }

    // Reports background requests that have ended; at the end of the run, waits for them.
    void ReportBackground(bool wait) {
        for (auto& b : m_background) {
            if (b->reported) continue;
            if (wait && !b->done.load()) {
                m_driver.Driver().ClearFaults();  // a held request would wait for its bound
                b->thread.join();
            }
            if (!b->done.load()) continue;
            if (b->thread.joinable()) b->thread.join();
            b->reported = true;
            Finished(*b->step, b->line);
        }
    }

    // A background request by its name, waited for at most `timeoutMs`; false if it has not ended.
    bool WaitBackground(const std::string& label, uint32_t timeoutMs) {
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (auto& b : m_background) {
            if (b->line.label != label) continue;
            while (!b->done.load()) {
                if (Clock::now() >= end) return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        ReportBackground(false);
        return true;
    }

    // Compares the fields that the step gives and leaves the others alone. All differences are
    // collected in one text, such as "model is 3, expected 5; bus is ...", and an empty text means
    // a match.
    std::string Mismatch(const DeviceSnapshot& d, const DeviceFields& f) {
        std::string why;
        auto check = [&](const char* name, const std::optional<uint32_t>& want, uint32_t have, bool hex = false) {
            if (want && *want != have)
                why += std::string(why.empty() ? "" : "; ") + name + " is " + (hex ? Hex(have) : std::to_string(have)) +
                       ", expected " + (hex ? Hex(*want) : std::to_string(*want));
        };
        if (f.type && *f.type != d.deviceType)
            why += std::string(why.empty() ? "" : "; ") + "type is " + DeviceTypeName(d.deviceType) + ", expected " +
                   DeviceTypeName(*f.type);
        if (f.bus && *f.bus != d.busType)
            why += std::string(why.empty() ? "" : "; ") + "bus is " + BusName(d.busType) + ", expected " + BusName(*f.bus);
        check("model", f.model, d.deviceModel);
        check("modelId", f.modelId, d.modelId, true);
        check("deviceNumber", f.deviceNumber, d.deviceNumber);
        check("uniqueId", f.uniqueId, d.uniqueId, true);
        check("displayControls", f.displayControls, d.displayControls, true);
        check("batteryStatus", f.batteryStatus, d.batteryStatus, true);
        if (f.modelName && *f.modelName != d.modelName)
            why += std::string(why.empty() ? "" : "; ") + "modelName is '" + d.modelName + "', expected '" + *f.modelName + "'";
        auto relation = [&](const char* name, const std::optional<std::string>& ref, uint64_t have) {
            if (!ref) return;
            // The relation is given by name, so the other device must have a record now; its id is
            // then compared with the one in this record.
            auto other = Resolve(*ref);
            if (!other) why += std::string(why.empty() ? "" : "; ") + name + " '" + *ref + "' has no record";
            else if (other->duid != have)
                why += std::string(why.empty() ? "" : "; ") + name + " is " + Hex(have, 8) + ", expected " + *ref + " (" +
                       Hex(other->duid, 8) + ")";
        };
        relation("parent", f.parent, d.parentDuid);
        relation("receiver", f.receiver, d.receiverDuid);
        auto lists = [&](const char* name, const std::vector<std::string>& want, const std::vector<uint32_t>& have, bool requests) {
            // The wanted codes must be among the record's; codes beyond them are no mismatch.
            for (const std::string& n : want) {
                const uint32_t code = *(requests ? RequestFromName(n) : EventFromName(n));
                bool found = false;
                for (uint32_t c : have) found = found || c == code;
                if (!found) why += std::string(why.empty() ? "" : "; ") + name + " lack " + n;
            }
        };
        lists("requests", f.requests, d.requestCodes, true);
        lists("events", f.events, d.eventCodes, false);
        return why;
    }

    // Tries again until the record matches or time runs out, because a field such as the battery
    // status may change after the record is made. The failure text is from the latest record that
    // was found.
    void ExpectDevice(const Step& step) {
        const std::string what = "expect-device " + step.device;
        const auto end = Clock::now() + std::chrono::milliseconds(Timeout(step));
        std::string why = "the module made no record for '" + step.device + "'";
        for (;;) {
            if (auto d = Resolve(step.device)) {
                why = Mismatch(*d, step.expect);
                if (why.empty()) return Held(step.index, what);
            }
            if (Clock::now() >= end) return Fail(step.index, what, why);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    void ExpectGone(const Step& step) {
        const std::string what = "expect-gone " + step.device;
        // Uses the remembered id, because a device already unplugged has no number and Resolve
        // would find nothing. A name that was never matched to a record fails, so a misspelt or
        // unnoticed device does not pass as gone.
        auto it = m_duids.find(step.device);
        if (it == m_duids.end()) return Fail(step.index, what, "'" + step.device + "' never had a record");
        if (m_host->WaitDeviceGone(it->second, Timeout(step))) {
            // Prints the removal before the verdict on it.
            ReportDevices(false);
            return Held(step.index, what);
        }
        Fail(step.index, what, "its record " + Hex(it->second, 8) + " is still there after " +
                                   std::to_string(Timeout(step)) + " ms");
    }

    // A step that gives neither a number nor a text matches any value.
    bool Matches(const Step& step, uint32_t eventType, uint32_t data) const {
        if (step.data && *step.data != data) return false;
        if (step.text && *step.text != DecodeEventValue(eventType, data)) return false;
        return true;
    }

    // Looks at the values not yet used by an expectation, including those that came before this
    // step, then waits for more. If the event is wanted, the first match ends the wait. If it is
    // not, the step has to wait its whole time to hold, which is why its default is a short 200
    // ms.
    void ExpectEvent(const Step& step, bool wanted) {
        Subscription* s = FindSubscription(step.target);
        std::string what = (wanted ? "expect-event " : "expect-no-event ") + step.target;
        if (step.text) what += " " + *step.text;
        else if (step.data) what += " " + Hex(*step.data);
        if (!s) return Fail(step.index, what, "the subscription failed");
        const uint32_t timeout = step.timeoutMs ? step.timeoutMs : wanted ? m_options.defaultTimeoutMs : 200;
        std::unique_lock lock(s->mutex);
        std::optional<size_t> found;
        auto look = [&] {
            for (size_t i = s->matched; i < s->values.size(); ++i)
                if (Matches(step, s->eventType, s->values[i])) return found = i, true;
            return false;
        };
        s->arrived.wait_for(lock, std::chrono::milliseconds(timeout), look);
        if (wanted) {
            if (!found) {
                std::string seen;
                for (size_t i = s->matched; i < s->values.size(); ++i)
                    seen += (seen.empty() ? "" : ", ") + DecodeEventValue(s->eventType, s->values[i]);
                // Released before Fail, which locks the same mutex to print the events.
                lock.unlock();
                return Fail(step.index, what, "not received within " + std::to_string(timeout) + " ms (received: " +
                                                  (seen.empty() ? "nothing" : seen) + ")");
            }
            // Moves past the match and the values before it, so expectations follow the order of
            // arrival. With A, B, C received, expecting B leaves C alone for the next one. An
            // expect-no-event leaves the cursor where it was.
            s->matched = *found + 1;
            lock.unlock();
            return Held(step.index, what);
        }
        lock.unlock();
        if (found) return Fail(step.index, what, "received " + DecodeEventValue(s->eventType, s->values[*found]));
        Held(step.index, what);
    }

    void ExpectRequest(const Step& step) {
        const std::string what = "expect-request " + step.target;
        if (!WaitBackground(step.target, Timeout(step)))
            return Fail(step.index, what, "the request has not ended after " + std::to_string(Timeout(step)) + " ms");
        const RequestLine* line = nullptr;
        // The last match wins, so a name used again refers to the request that was reported most
        // recently.
        for (const RequestLine& r : m_requests)
            if (r.label == step.target) line = &r;
        if (!line) return Fail(step.index, what, "the request was not sent");
        std::string why;
        if (step.status && *step.status != line->status)
            why = "status " + StatusName(line->status) + ", expected " + StatusName(*step.status);
        for (const auto& [name, want] : step.fields) {
            auto it = line->values.find(name);
            std::vector<uint64_t> have = it == line->values.end() ? std::vector<uint64_t>{} : it->second;
            // Compares as many values as the step gives: wanting 1,2 accepts an answer of 1,2,0,0,
            // but an answer of just 1 is a mismatch.
            if (have.size() > want.size()) have.resize(want.size());
            if (have != want) {
                std::string haveText, wantText;
                for (uint64_t v : have) haveText += (haveText.empty() ? "" : ",") + std::to_string(v);
                for (uint64_t v : want) wantText += (wantText.empty() ? "" : ",") + std::to_string(v);
                why += std::string(why.empty() ? "" : "; ") + name + " is " + (haveText.empty() ? "not returned" : haveText) +
                       ", expected " + wantText;
            }
        }
        if (why.empty()) Held(step.index, what);
        else Fail(step.index, what, why);
    }

    // Looks once, without waiting, so the pass that meets the model must be over by then.
    void ExpectUnknownModel(const Step& step) {
        const std::string what = "expect-unknown-model " + std::to_string(step.value);
        std::string seen;
        for (const auto& m : m_host->UnknownModels()) {
            if (m.model == step.value) return Held(step.index, what);
            seen += (seen.empty() ? "" : ", ") + std::to_string(m.model);
        }
        Fail(step.index, what, "not reported (reported: " + (seen.empty() ? std::string("none") : seen) + ")");
    }

    // Counts filled-in records, display records among them: a mouse with a display record makes
    // two.
    void ExpectDeviceCount(const Step& step) {
        const std::string what = "expect-device-count " + std::to_string(step.value);
        const auto end = Clock::now() + std::chrono::milliseconds(Timeout(step));
        for (;;) {
            const size_t count = MadeDevices().size();
            if (count == step.value) return Held(step.index, what);
            if (Clock::now() >= end)
                return Fail(step.index, what, "the host has " + std::to_string(count) + " device records");
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // Background requests also keep pointers to steps in here.
    const Scenario& m_scenario;
    RunOptions m_options;
    ReportPrinter& m_print;
    // Installed by its constructor, which may throw; RunScenario catches that. Declared before
    // m_host, so it is still there while the host is destroyed.
    driver::Installation m_driver;
    // Driver numbers of the devices plugged directly, receivers included. Paired mice are in
    // m_paired instead.
    std::map<std::string, ULONG> m_numbers;
    std::set<std::string> m_paired;
    std::map<std::string, uint64_t> m_duids;
    std::map<uint64_t, std::string> m_names;
    // The records as ReportDevices last saw them, kept whole so that a removed one can still be
    // printed.
    std::map<uint64_t, DeviceSnapshot> m_known;
    std::vector<RequestLine> m_requests;
    std::vector<std::unique_ptr<Subscription>> m_subscriptions;
    std::vector<std::unique_ptr<BackgroundRequest>> m_background;
    // The pass count before the latest change to devices, driver or session; wait-enumeration
    // measures from it.
    uint64_t m_enumerationsSeen = 0;
    Clock::time_point m_start;
    // Declared last: stopped (in the destructor) before the subscriptions go.
    std::unique_ptr<teskpx::host::DeviceManager> m_host;
    size_t m_held = 0;
    size_t m_failed = 0;
};

}  // namespace

bool Interrupted() { return g_interrupted.load(); }
void Interrupt() { g_interrupted.store(true); }

// Keeps the player in a pointer so that the try covers its construction alone, and a driver that
// fails to install is told apart from trouble during the run. The player is destroyed on return,
// after the report has ended, so held requests are let go and the host stops before the caller
// goes on.
int RunScenario(const Scenario& scenario, const RunOptions& options, ReportPrinter& printer) {
    std::unique_ptr<Player> player;
    try {
        player = std::make_unique<Player>(scenario, options, printer);
    } catch (const std::exception& e) {
        // The simulated driver could not be installed on this machine.
        printer.Note(std::string("the machine did not start: the driver: ") + e.what());
        printer.End(0, 0);
        return kExitNoMachine;
    }
    return player->Run();
}

}  // namespace pointix
