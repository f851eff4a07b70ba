// Random plug, unplug, pair, unpair, lock-on, subscribe, unsubscribe, input and requests
// from several threads at once, through the real device manager, mouse module and
// simulated driver. Bounded by time (TESKPX_STRESS_SECONDS, 10 by default) and by a
// number of operations per thread; a watchdog fails the run when one operation does
// not return within its bound. Accounting: every movement the driver reported on a
// mouse reaches each subscription of it that was in place before the report and was
// still open at the end exactly once, in order; no subscription sees a value twice.
#include <gtest/gtest.h>
#include <os/machine.h>
#include <os/registry.h>

#include <TeskpxShared.h>
#include <driver/Installation.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "host/DeviceManager.h"

namespace teskpx::stress {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using host::DeviceSnapshot;

constexpr size_t kOpsPerThread = 200000;
constexpr auto kOperationBound = 90s;  // above every bounded wait of the system (30 s removal)
constexpr size_t kMaxUnits = 6;

std::chrono::seconds StressDuration() {
    const char* text = std::getenv("TESKPX_STRESS_SECONDS");
    const long seconds = text ? std::strtol(text, nullptr, 10) : 10;
    return std::chrono::seconds(seconds > 0 ? seconds : 10);
}

// One operation in progress per worker, for the watchdog.
struct Heartbeat {
    std::atomic<int64_t> startedNs{0};  // 0 while between operations
    std::atomic<const char*> what{""};
    std::atomic<int64_t> longestNs{0};
};

class OperationScope {
public:
    OperationScope(Heartbeat& beat, const char* what) : m_beat(beat) {
        m_beat.what = what;
        m_beat.startedNs = Clock::now().time_since_epoch().count();
    }
    ~OperationScope() {
        const int64_t took = Clock::now().time_since_epoch().count() - m_beat.startedNs;
        if (took > m_beat.longestNs) m_beat.longestNs = took;
        m_beat.startedNs = 0;
    }

private:
    Heartbeat& m_beat;
};

// A plugged unit as the test knows it: its serial (unique id) and kind.
struct Unit {
    ULONG uniqueId = 0;
    bool receiver = false;
    bool paired = false;
    uint32_t sentMoves = 0;  // movements reported on it so far (corded mice)
};

// A subscription to a corded mouse's movement, with the values it received.
struct MoveSubscription {
    uint64_t handle = 0;
    ULONG uniqueId = 0;
    uint32_t firstRequired = 0;  // reports numbered from here on must arrive
    bool unsubscribed = false;
    std::mutex mutex;
    std::vector<uint32_t> received;
};

// The report number carried in a movement: X and Y as two bytes.
std::pair<int, int> MoveOf(uint32_t number) {
    return {static_cast<int8_t>(number & 0xFF), static_cast<int8_t>((number >> 8) & 0xFF)};
}
uint32_t NumberOf(uint32_t data) { return (data & 0xFF) | (((data >> 16) & 0xFF) << 8); }

// Each unit numbers its reports in a range of its own (15 ranges of 4095), so that a
// report of another unit is told apart.
constexpr uint32_t kRangeSize = 4096;
constexpr uint32_t kMaxReportsPerUnit = kRangeSize - 1;
uint32_t RangeBase(ULONG uniqueId) { return (1 + (uniqueId - 0x5000) % 15) * kRangeSize; }

class HostStress : public testing::Test {
protected:
    void SetUp() override {
        HMODULE probe = LoadLibraryA(POINTIX_MODULE_NAME);
        if (!probe) GTEST_SKIP() << "the mouse module is not built";
        FreeLibrary(probe);
        // The default routing without "start the viewer on an error": the run's traced
        // assertions need no viewer.
        os::SetRegistryDword("HKEY_CURRENT_USER\\SOFTWARE\\Vantrel", "EsTesk", 0x700);
        host::HostOptions options;
        options.modules = {host::ModuleEntry{POINTIX_MODULE_NAME, UMD_POINTIX}};
        options.models = host::ModelDatabase::Load(TESKPX_SOURCE_MODELS);
        manager = std::make_unique<host::DeviceManager>(options);
        std::string error;
        ASSERT_TRUE(manager->Start(&error)) << error;
    }
    void TearDown() override {
        if (manager) manager->Stop();
    }

    // Topology: the units by device number, changed only under `topology`.
    std::mutex topology;
    std::vector<Unit> units;
    ULONG nextUniqueId = 0x5000;
    driver::Installation installation;
    std::unique_ptr<host::DeviceManager> manager;

    std::mutex subsMutex;
    std::vector<std::shared_ptr<MoveSubscription>> moveSubs;
    std::vector<uint64_t> otherSubs;
};

TEST_F(HostStress, RandomOperationsFromSeveralThreadsLoseNothingAndNeverFault) {
    const auto end = Clock::now() + StressDuration();
    // The last quarter keeps every device and subscription: what is subscribed then is
    // still open at the end, and its accounting is exact.
    const auto calm = end - StressDuration() / 4;
    auto calming = [&] { return Clock::now() >= calm; };
    std::atomic<bool> stop{false};
    enum Worker { kPlug, kPair, kSubscribeA, kSubscribeB, kInput, kRequests, kWorkers };
    Heartbeat beats[kWorkers];
    std::atomic<size_t> ops[kWorkers] = {};

    auto snapshotMice = [&] {
        std::vector<DeviceSnapshot> mice;
        for (const DeviceSnapshot& d : manager->Devices())
            if (d.deviceType == VD_DEVICETYPE_MOUSE || d.deviceType == VD_DEVICETYPE_RECEIVER) mice.push_back(d);
        return mice;
    };

    auto plug = [&](std::mt19937& rng) {
        std::lock_guard lock(topology);
        const int choice = int(rng() % 4);
        if ((choice < 2 && units.size() < kMaxUnits) || units.empty()) {
            const bool receiver = choice == 1;
            driver::DeviceKind kind = driver::Kind(receiver ? "usb-receiver" : "usb-wheel-mouse");
            Unit unit;
            unit.uniqueId = nextUniqueId++;
            unit.receiver = receiver;
            kind.params[FN_UNIQUE_ID] = unit.uniqueId;
            const ULONG number = installation->Plug(kind);
            if (number >= units.size()) units.resize(number + 1);
            units[number] = unit;
        } else if (!calming()) {
            // The last device number only: an unplug below it would shift the numbers of
            // the others, and a registration made before the module's rescan would then
            // bind the driver's notification to whichever unit took the old number.
            const ULONG number = ULONG(units.size() - 1);
            installation->Unplug(number);
            units.erase(units.begin() + number);
        }
    };

    auto pair = [&](std::mt19937& rng) {
        std::lock_guard lock(topology);
        std::vector<ULONG> receivers;
        for (ULONG n = 0; n < units.size(); ++n)
            if (units[n].receiver) receivers.push_back(n);
        if (receivers.empty()) return;
        const ULONG number = receivers[rng() % receivers.size()];
        switch (rng() % 4) {
        case 0:
            installation->PairMouse(number, "cordless-8-button-mouse");
            units[number].paired = true;
            break;
        case 1:
            if (calming()) break;
            if (units[number].paired) installation->UnpairMouse(number);
            units[number].paired = false;
            break;
        default:
            // The steps of a lock-on, which rescan the receiver.
            installation->RaiseCordlessStatus(number, rng() % 2 ? DEMF_DEVICE_LOCKED : DEMF_LOCK_REQUEST);
            break;
        }
    };

    auto subscribe = [&](std::mt19937& rng) {
        if (rng() % 3 == 0 && !calming()) {
            // Unsubscribe one.
            std::shared_ptr<MoveSubscription> move;
            uint64_t other = 0;
            {
                std::lock_guard lock(subsMutex);
                if (!moveSubs.empty() && rng() % 2) {
                    auto& candidate = moveSubs[rng() % moveSubs.size()];
                    if (!candidate->unsubscribed) {
                        candidate->unsubscribed = true;
                        move = candidate;
                    }
                } else if (!otherSubs.empty()) {
                    const size_t i = rng() % otherSubs.size();
                    other = otherSubs[i];
                    otherSubs.erase(otherSubs.begin() + long(i));
                }
            }
            if (move) manager->Unsubscribe(move->handle);
            if (other) manager->Unsubscribe(other);
            return;
        }
        const auto mice = snapshotMice();
        if (mice.empty()) return;
        const DeviceSnapshot& d = mice[rng() % mice.size()];
        const bool corded = d.deviceType == VD_DEVICETYPE_MOUSE && d.receiverDuid == VD_INVALID_HANDLE_VALUE;
        if (corded && rng() % 2) {
            auto sub = std::make_shared<MoveSubscription>();
            sub->uniqueId = d.uniqueId;
            MoveSubscription* raw = sub.get();
            const auto result = manager->Subscribe(d.duid, VD_EVENT_MOUSE_MOVE, 0, 0, [raw](const host::EventValue& v) {
                std::lock_guard lock(raw->mutex);
                raw->received.push_back(NumberOf(v.data));
            });
            if (result.status != VD_SUCCESS) return;
            sub->handle = result.handle;
            {
                // Reports numbered after the ones sent so far must arrive.
                std::lock_guard lock(topology);
                for (const Unit& u : units)
                    if (u.uniqueId == d.uniqueId) sub->firstRequired = u.sentMoves + 1;
                if (sub->firstRequired == 0) sub->firstRequired = UINT32_MAX;  // already unplugged
            }
            std::lock_guard lock(subsMutex);
            moveSubs.push_back(sub);
            return;
        }
        const uint32_t type = d.deviceType == VD_DEVICETYPE_RECEIVER ? VD_EVENT_RECEIVER_STATUS
                              : rng() % 2                              ? VD_EVENT_MOUSE_BUTTON
                                                                       : VD_EVENT_MOUSE_STATUS;
        const auto result = manager->Subscribe(d.duid, type, uint32_t(rng() % 10), 0, [](const host::EventValue&) {});
        if (result.status != VD_SUCCESS) return;
        std::lock_guard lock(subsMutex);
        otherSubs.push_back(result.handle);
    };

    auto input = [&](std::mt19937& rng) {
        std::lock_guard lock(topology);
        if (units.empty()) return;
        const ULONG number = ULONG(rng() % units.size());
        Unit& unit = units[number];
        if (!unit.receiver) {
            if (unit.sentMoves >= kMaxReportsPerUnit) return;
            const auto [dx, dy] = MoveOf(RangeBase(unit.uniqueId) + ++unit.sentMoves);
            installation->Move(number, dx, dy);
        } else if (unit.paired) {
            const ULONG button = 1 + rng() % 10;
            installation->PressButton(number, button);
            installation->ReleaseButton(number, button);
        }
    };

    auto request = [&](std::mt19937& rng) {
        const auto mice = snapshotMice();
        if (mice.empty() || rng() % 8 == 0) {
            manager->Control(1);  // an enumeration pass
            return;
        }
        const DeviceSnapshot& d = mice[rng() % mice.size()];
        std::vector<uint8_t> speed(12, 0);
        speed[0] = 12;
        switch (rng() % 4) {
        case 0: manager->DeviceControl(d.duid, VD_GET_MOUSE_SPEED, speed); break;
        case 1: manager->DeviceCleanup(d.duid, 0); break;
        default: {
            // The XY record: ulSize 20, X, Y, sensor (out), reserved.
            const ULONG xy[5] = {20, 400u * (1 + ULONG(rng() % 4)), 400, 0, 0};
            std::vector<uint8_t> bytes(sizeof xy);
            std::memcpy(bytes.data(), xy, sizeof xy);
            manager->DeviceControl(d.duid, VD_SET_MOUSE_RESOLUTION_XY, bytes);
        }
        }
    };

    std::function<void(std::mt19937&)> bodies[kWorkers] = {plug, pair, subscribe, subscribe, input, request};
    const char* names[kWorkers] = {"plug/unplug", "pair/unpair/lock-on", "subscribe A", "subscribe B", "input",
                                   "requests"};
    std::vector<std::thread> workers;
    // Each worker draws its operations from this value plus its own index.
    const unsigned firstDraw = unsigned(std::random_device{}());
    std::printf("stress random start %u, %lld s\n", firstDraw, static_cast<long long>(StressDuration().count()));
    for (int w = 0; w < kWorkers; ++w)
        workers.emplace_back([&, w] {
            std::mt19937 rng(firstDraw + unsigned(w));
            while (!stop && Clock::now() < end && ops[w] < kOpsPerThread) {
                {
                    OperationScope scope(beats[w], names[w]);
                    bodies[w](rng);
                }
                ++ops[w];
                // Topology changes and subscriptions at a pace that leaves devices and
                // subscriptions in place long enough to carry reports.
                if (w == kPlug) std::this_thread::sleep_for(std::chrono::milliseconds(20 + rng() % 200));
                if (w == kPair || w == kSubscribeA || w == kSubscribeB)
                    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 20));
                if (w == kInput || w == kRequests) std::this_thread::sleep_for(std::chrono::microseconds(rng() % 500));
            }
        });

    // Watchdog: an operation that does not return within its bound is a deadlock.
    std::thread watchdog([&] {
        while (!stop) {
            std::this_thread::sleep_for(100ms);
            const int64_t now = Clock::now().time_since_epoch().count();
            for (int w = 0; w < kWorkers; ++w) {
                const int64_t started = beats[w].startedNs;
                if (started && std::chrono::nanoseconds(now - started) > kOperationBound) {
                    std::fprintf(stderr, "watchdog: \"%s\" has not returned for %lld s: deadlock\n",
                                 beats[w].what.load(),
                                 static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(
                                                            std::chrono::nanoseconds(now - started))
                                                            .count()));
                    std::fflush(stderr);
                    std::abort();
                }
            }
        }
    });
    for (auto& t : workers) t.join();
    stop = true;
    watchdog.join();

    // Quiet: the driver's queue drained and the deliveries settled.
    for (auto give = Clock::now() + 30s; Clock::now() < give && installation->PendingMessages() != 0;)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(installation->PendingMessages(), 0u) << "the notification thread stopped fetching";
    // Fetched messages may still be on their way: settled once nothing arrives for 500 ms.
    auto deliveredSoFar = [&] {
        size_t n = 0;
        for (const auto& sub : moveSubs) {
            std::lock_guard lock(sub->mutex);
            n += sub->received.size();
        }
        return n;
    };
    for (auto give = Clock::now() + 30s; Clock::now() < give;) {
        const size_t before = deliveredSoFar();
        std::this_thread::sleep_for(500ms);
        if (deliveredSoFar() == before) break;
    }

    size_t checked = 0, delivered = 0, unsubscribed = 0, closed = 0, idle = 0, foreign = 0;
    for (const auto& sub : moveSubs) {
        std::vector<uint32_t> raw;
        {
            std::lock_guard lock(sub->mutex);
            raw = sub->received;
        }
        delivered += raw.size();
        // Its own unit's reports, as counts; others' reports reach a subscription made
        // through a stale record whose device number another unit has taken since.
        std::vector<uint32_t> got;
        size_t foreignHere = 0;
        const uint32_t base = RangeBase(sub->uniqueId);
        for (uint32_t n : raw) {
            if (n > base && n <= base + kMaxReportsPerUnit)
                got.push_back(n - base);
            else
                ++foreignHere;
        }
        foreign += foreignHere;
        for (size_t i = 1; i < got.size(); ++i)
            ASSERT_LT(got[i - 1], got[i]) << "subscription 0x" << std::hex << sub->handle << " of unit 0x"
                                          << sub->uniqueId << std::dec << ": a report twice or out of order at "
                                          << i << " of " << got.size() << " (from " << sub->firstRequired
                                          << (sub->unsubscribed ? ", unsubscribed" : "")
                                          << (manager->SubscriptionClosed(sub->handle) ? ", closed" : "") << ")";
        if (sub->unsubscribed) {
            ++unsubscribed;
            continue;
        }
        if (manager->SubscriptionClosed(sub->handle) || sub->firstRequired == UINT32_MAX) {
            ++closed;
            continue;
        }
        uint32_t sent = 0;
        for (const Unit& u : units)
            if (u.uniqueId == sub->uniqueId) sent = u.sentMoves;
        if (sent == 0) {
            ++idle;
            continue;
        }
        ++checked;
        EXPECT_EQ(foreignHere, 0u) << "subscription 0x" << std::hex << sub->handle
                                   << " of a present device got another unit's reports";
        std::vector<uint32_t> required;
        for (uint32_t n : got)
            if (n >= sub->firstRequired) required.push_back(n);
        const uint32_t expected = sent >= sub->firstRequired ? sent - sub->firstRequired + 1 : 0;
        uint32_t firstMissing = 0;
        for (uint32_t n = sub->firstRequired, k = 0; n <= sent && !firstMissing; ++n, ++k)
            if (k >= required.size() || required[k] != n) firstMissing = n;
        EXPECT_EQ(required.size(), expected) << "subscription 0x" << std::hex << sub->handle << std::dec
                                             << " lost reports: reports " << sub->firstRequired << " to " << sent
                                             << " must arrive, the first missing is " << firstMissing;
    }
    size_t total = 0;
    for (auto& n : ops) total += n;
    for (int w = 0; w < kWorkers; ++w)
        std::printf("stress: longest \"%s\" %.3f s\n", names[w], double(beats[w].longestNs) / 1e9);
    std::printf("stress: %zu operations; %zu movement subscriptions: %zu open and checked, %zu unsubscribed, "
                "%zu closed with their device, %zu without reports; %zu values delivered (%zu of another unit, "
                "through a stale record's device number)\n",
                total, moveSubs.size(), checked, unsubscribed, closed, idle, delivered, foreign);
}

}  // namespace
}  // namespace teskpx::stress
