// Removal of a device while calls on it are in flight: the mouse module behind the
// device manager and the simulated driver, with one side held at the point that matters.
#include <driver/Installation.h>

#include <ListMgr.h>
#include <SynchUtil.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "HostFixture.h"

namespace teskpx::host::test {
namespace {

using namespace std::chrono_literals;

class TeskpxRemovalTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        SKIP_WITHOUT_TESKPX();
        // The removal's wait for holders (30 s nominal) lasts 3 s here, well beyond the
        // holds of these tests; the list mutex bound (10 s nominal) 1 s.
        os::SetTimeScale(1, 10);
        HostOptions options = DefaultOptions();
        options.modules = {ModuleEntry{POINTIX_MODULE_NAME, UMD_POINTIX}};
        host = std::make_unique<DeviceManager>(options);
        ASSERT_TRUE(host->Start(&error)) << error;
    }
    void TearDown() override {
        installation->ClearFaults();
        HostTest::TearDown();
    }
    bool Enumerate() {
        const uint64_t before = host->EnumerationCount();
        return host->Control(1) && host->WaitEnumerationDone(before, 100000);
    }
    std::optional<DeviceSnapshot> FindMouse(ULONG model) {
        return host->WaitForDevice(
            [&](const DeviceSnapshot& d) { return d.deviceType == VD_DEVICETYPE_MOUSE && d.deviceModel == model; },
            100000);
    }
    // The record in the shared area (read only, for the test's own checks).
    tDevice* Record(uint64_t duid) {
        tMainShare* area = host->Table()->pMainShare;
        POS pos = ListGetFirstPosition(&area->DeviceList);
        while (auto* d = static_cast<tDevice*>(ListGetAtMoveNext(area, &area->DeviceList, &pos)))
            if (d->DUID == duid) return d;
        return nullptr;
    }
    // Waits (real time) until the module's part of the record is freed, or `bound` passes.
    bool WaitPartFreed(tDevice* record, std::chrono::milliseconds bound) {
        const auto end = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < end) {
            if (std::atomic_ref<PVOID>(record->pUMDinfo[UMD_POINTIX]).load() == nullptr) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    size_t EventsOf(uint64_t duid, ULONG type) {
        size_t n = 0;
        HANDLE mutex = host->Table()->pMain->hHWEventListMutex;
        if (!CriticalRegionEnter(mutex, nullptr)) return SIZE_MAX;
        for (tHardwareEvent* e = host->Table()->pMain->HWEventList.pFirst; e; e = e->pNext)
            if (e->DUID == duid && e->EventType == type) ++n;
        CriticalRegionLeave(mutex);
        return n;
    }
    driver::Installation installation;
};

// Withdrawing a removed mouse's events reaches its button event first (the module's own
// extra-buttons event was created after it). The module withdraws the driver's
// notification and brings the mouse's buttons in line: with nothing left to listen to, it
// drops its extra-buttons registration from inside that call, and the host discards that
// later event of the same device while its walk is still going. A mouse with a
// smart-scroll button stops short of that (the switch goes through the host's device
// control, refused for a record being removed) and leaves the event to the walk's own turn.
struct WithdrawCase {
    const char* name;
    const char* mouseKind;
    ULONG model;
};

class TeskpxWithdrawTest : public TeskpxRemovalTest, public testing::WithParamInterface<WithdrawCase> {};

TEST_P(TeskpxWithdrawTest, WithdrawingEventsSurvivesTheModuleDroppingItsOwnRegistration) {
    const ULONG receiver = installation->PlugReceiver("usb-receiver");
    installation->PairMouse(receiver, GetParam().mouseKind);
    ASSERT_TRUE(Enumerate());
    const auto mouse = FindMouse(GetParam().model);
    ASSERT_TRUE(mouse.has_value());
    const auto all = host->Subscribe(mouse->duid, VD_EVENT_MOUSE_BUTTON, 0);
    ASSERT_EQ(all.status, VD_SUCCESS);
    ASSERT_EQ(EventsOf(mouse->duid, VD_EVENT_MOUSE_EXTRA_BUTTONS), 1u)
        << "buttons beyond the receiver's get the module's own registration";

    installation->UnpairMouse(receiver);
    ASSERT_TRUE(Enumerate());
    EXPECT_TRUE(host->WaitDeviceGone(mouse->duid, 10000));
    EXPECT_TRUE(host->SubscriptionClosed(all.handle));
    EXPECT_EQ(EventsOf(mouse->duid, VD_EVENT_MOUSE_BUTTON), 0u);
    EXPECT_EQ(EventsOf(mouse->duid, VD_EVENT_MOUSE_EXTRA_BUTTONS), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Mice, TeskpxWithdrawTest,
    testing::Values(
        // No special buttons, default receiver range (9): dropped inside the withdraw.
        WithdrawCase{"DroppedInsideTheWithdraw", "cordless-default-mouse", 190},
        // Smart-scroll button: the module's own registration waits for the walk.
        WithdrawCase{"LeftToTheWalk", "cordless-8-button-mouse", 140}),
    [](const testing::TestParamInfo<WithdrawCase>& info) { return std::string(info.param.name); });

// A subscription whose registration is inside the module (held in the driver's enable
// request) when the pass removes the mouse: the module's part stays until it returns.
TEST_F(TeskpxRemovalTest, ASubscriptionInFlightKeepsTheModulesPartUntilItReturns) {
    const ULONG number = installation->PlugCorded("usb-wheel-mouse");
    ASSERT_TRUE(Enumerate());
    const auto mouse = FindMouse(101);
    ASSERT_TRUE(mouse.has_value());
    tDevice* record = Record(mouse->duid);
    ASSERT_NE(record, nullptr);

    installation->Block(VIOCTL_ENABLENOTIF, 20s);
    auto subscribed = std::async(std::launch::async, [&] { return host->Subscribe(mouse->duid, VD_EVENT_MOUSE_BUTTON, 1); });
    ASSERT_TRUE(installation->WaitBlocked(VIOCTL_ENABLENOTIF));

    installation->Unplug(number);
    const uint64_t before = host->EnumerationCount();
    ASSERT_TRUE(host->Control(1));
    // The removal must not free the part under the registration; give it the time it
    // would need to do so (the list mutex bound, held by the subscription, is 1 s).
    EXPECT_FALSE(WaitPartFreed(record, 1500ms)) << "the module's part was freed during a call";
    installation->Release(VIOCTL_ENABLENOTIF);

    const SubscribeResult result = subscribed.get();
    EXPECT_TRUE(result.status == VD_SUCCESS || result.status == VD_DEVICE_REMOVAL) << std::hex << result.status;
    EXPECT_TRUE(host->WaitEnumerationDone(before, 100000));
    EXPECT_TRUE(host->WaitDeviceGone(mouse->duid, 100000));
    if (result.status == VD_SUCCESS) {
        EXPECT_TRUE(host->SubscriptionClosed(result.handle));
    }
    EXPECT_EQ(EventsOf(mouse->duid, VD_EVENT_MOUSE_BUTTON), 0u);
}

// A device-control request inside the module (held in a driver request) when the pass
// removes the mouse: the handler writes the module's part after the driver answered.
TEST_F(TeskpxRemovalTest, ARequestInFlightKeepsTheModulesPartUntilItReturns) {
    const ULONG number = installation->PlugCorded("usb-limited-mouse");
    ASSERT_TRUE(Enumerate());
    const auto mouse = FindMouse(181);
    ASSERT_TRUE(mouse.has_value());
    tDevice* record = Record(mouse->duid);
    ASSERT_NE(record, nullptr);

    installation->Block(VIOCTL_SETPARAM, 20s);
    auto answered = std::async(std::launch::async, [&] {
        // Above the model's limit of 800: the handler keeps a scale in the module's part.
        // The XY record: ulSize 20, X, Y, the chosen sensor (out), reserved.
        const ULONG xy[5] = {20, 1600, 1600, 0, 0};
        std::vector<uint8_t> bytes(sizeof xy);
        std::memcpy(bytes.data(), xy, sizeof xy);
        return host->DeviceControl(mouse->duid, VD_SET_MOUSE_RESOLUTION_XY, bytes);
    });
    ASSERT_TRUE(installation->WaitBlocked(VIOCTL_SETPARAM));

    installation->Unplug(number);
    const uint64_t before = host->EnumerationCount();
    ASSERT_TRUE(host->Control(1));
    EXPECT_FALSE(WaitPartFreed(record, 1500ms)) << "the module's part was freed during a call";
    installation->Release(VIOCTL_SETPARAM);

    const ControlResult result = answered.get();
    EXPECT_NE(result.status, VD_INVALID_FUNCTION);
    EXPECT_TRUE(host->WaitEnumerationDone(before, 100000));
    EXPECT_TRUE(host->WaitDeviceGone(mouse->duid, 100000));

    // Once the part is going, a new request is refused before it reaches the module.
    std::vector<uint8_t> speed(12, 0);
    speed[0] = 12;
    EXPECT_EQ(host->DeviceControl(mouse->duid, VD_GET_MOUSE_SPEED, speed).status, VD_INVALID_DUID);
}

// Movements queued in the driver for a mouse that is then unplugged, while the
// notification thread is held and has fetched none of them. A pass removes the mouse,
// a new mouse takes its device number and a subscription to it takes the freed
// registration's message id: the new mouse's subscriber gets its own movement only.
TEST_F(TeskpxRemovalTest, MovementsQueuedForAnUnpluggedMouseNeverReachTheMouseThatFollows) {
    const ULONG number = installation->PlugCorded("usb-wheel-mouse");
    ASSERT_TRUE(Enumerate());
    const auto gone = FindMouse(101);
    ASSERT_TRUE(gone.has_value());
    ASSERT_EQ(host->Subscribe(gone->duid, VD_EVENT_MOUSE_MOVE).status, VD_SUCCESS);

    installation->Block(VIOCTL_GETMSGLIST, 20s);
    installation->Move(number, 1, 1);
    ASSERT_TRUE(installation->WaitBlocked(VIOCTL_GETMSGLIST));
    for (int i = 2; i <= 9; ++i) installation->Move(number, i, i);
    installation->Unplug(number);
    ASSERT_TRUE(Enumerate());
    ASSERT_TRUE(host->WaitDeviceGone(gone->duid, 100000));

    ASSERT_EQ(installation->PlugCorded("usb-wheel-mouse"), number);
    ASSERT_TRUE(Enumerate());
    const auto next = host->WaitForDevice(
        [&](const DeviceSnapshot& d) { return d.deviceType == VD_DEVICETYPE_MOUSE && d.duid != gone->duid; }, 100000);
    ASSERT_TRUE(next.has_value());
    const SubscribeResult sub = host->Subscribe(next->duid, VD_EVENT_MOUSE_MOVE);
    ASSERT_EQ(sub.status, VD_SUCCESS);
    installation->Move(number, 42, 42);
    installation->Release(VIOCTL_GETMSGLIST);

    std::vector<EventValue> got;
    for (auto end = std::chrono::steady_clock::now() + 10s; got.empty() && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(5ms);
        got = host->TakeEvents(sub.handle);
    }
    ASSERT_EQ(got.size(), 1u) << "the new mouse's subscriber got the unplugged mouse's movements";
    EXPECT_EQ(got[0].data & 0xFF, 42u);
}

// The channel's close at shutdown gives a notification thread held inside a driver
// request its bound, then terminates it; the module is unloaded after. The terminated
// thread never comes back into the unloaded code, and the process lives on.
TEST_F(TeskpxRemovalTest, ShutdownWithTheNotificationThreadHeldInTheDriverLeavesTheProcessAlive) {
    installation->Block(VIOCTL_GETMSGLIST, 20s);
    installation->SignalDeviceChange();
    ASSERT_TRUE(installation->WaitBlocked(VIOCTL_GETMSGLIST));

    host->Stop();
    EXPECT_EQ(GetModuleHandleA(POINTIX_MODULE_NAME), nullptr) << "the module is unloaded";
    installation->Release(VIOCTL_GETMSGLIST);
    std::this_thread::sleep_for(200ms);  // a thread going on would run unmapped code here
    EXPECT_EQ(installation->Count(VIOCTL_GETMSGLIST), 0u) << "the held request never completes";
}

// A pass and a receiver's lock-on interleaved: the pass has found the freshly paired
// mouse again and goes on to its sweep while the lock-on has marked the receiver's mice
// and is still rescanning the receiver. The fresh mouse must not be swept.
TEST_F(TeskpxRemovalTest, AFreshlyPairedMouseSurvivesALockOnInterleavedWithAPass) {
    const ULONG receiver = installation->PlugReceiver("usb-receiver");
    const ULONG corded = installation->PlugCorded("usb-wheel-mouse");
    installation->PairMouse(receiver, "cordless-8-button-mouse");
    ASSERT_TRUE(Enumerate());
    const auto mouse = FindMouse(140);
    ASSERT_TRUE(mouse.has_value());
    const auto moves = host->Subscribe(mouse->duid, VD_EVENT_MOUSE_MOVE);
    ASSERT_EQ(moves.status, VD_SUCCESS);

    // The pass, held at the scan of the corded mouse, after the receiver's.
    installation->Block(VIOCTL_GETDEVICEMODEL, 20s, corded);
    const uint64_t before = host->EnumerationCount();
    ASSERT_TRUE(host->Control(1));
    ASSERT_TRUE(installation->WaitBlocked(VIOCTL_GETDEVICEMODEL, 1, 10s, corded));
    // The lock-on, held in its rescan of the receiver (its mice already marked).
    installation->Block(VIOCTL_GETDEVICEMODEL, 20s, receiver);
    installation->RaiseCordlessStatus(receiver, DEMF_DEVICE_LOCKED);
    ASSERT_TRUE(installation->WaitBlocked(VIOCTL_GETDEVICEMODEL, 1, 10s, receiver));
    // The pass goes on to its sweep, then the lock-on to its own.
    installation->Release(VIOCTL_GETDEVICEMODEL, corded);
    std::this_thread::sleep_for(300ms);
    installation->Release(VIOCTL_GETDEVICEMODEL, receiver);
    ASSERT_TRUE(host->WaitEnumerationDone(before, 100000));
    ASSERT_TRUE(Enumerate());  // after the lock-on's own sweep

    EXPECT_TRUE(host->Device(mouse->duid).has_value()) << "the freshly paired mouse was swept";
    EXPECT_FALSE(host->SubscriptionClosed(moves.handle));
    size_t mice = 0;
    for (const DeviceSnapshot& d : host->Devices()) mice += d.deviceType == VD_DEVICETYPE_MOUSE && d.deviceModel == 140;
    EXPECT_EQ(mice, 1u) << "one record for the cordless mouse";
}

}  // namespace
}  // namespace teskpx::host::test
