// End to end: the device manager loads the mouse module, the simulated driver comes
// and goes, devices are plugged and unplugged, and every kind of notice brings the
// device records into line.
#include <driver/Installation.h>
#include <host/DeviceManager.h>

#include <PointixExports.h>
#include <PointixMain.h>
#include <TeskpxShared.h>
#include <os/devices.h>
#include <os/machine.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace teskpx::test {
namespace {

// At the 1:100 scale set in SetUp, 300000 ms run out after about 3 s. It bounds waits that are
// expected to succeed, so its length costs real time only when something fails.
constexpr DWORD kLong = 300000;  // scaled: a few seconds of real time at most

// Runs the built module under the host's device manager. The driver is optional so that a test can
// choose whether it is there before Start() or turns up afterwards.
class ModuleDiscoveryTest : public testing::Test {
protected:
    void SetUp() override {
        os::SetTimeScale(1, 100);
        os::ResetDeviceTree();
        // Loading the module once tells whether it was built at all. The reference is given back
        // at once, because the shutdown test expects GetModuleHandleA to find nothing after
        // Stop(), and a reference kept here would hold the module in memory.
        HMODULE probe = LoadLibraryA(POINTIX_MODULE_NAME);
        if (!probe) GTEST_SKIP() << "the mouse module is not built";
        FreeLibrary(probe);
    }
    void TearDown() override {
        // TearDown also runs after a skipped SetUp, when there is no host yet. The host stops
        // while the simulated driver still exists, and the time scale goes back last so that the
        // shutdown's waits still run scaled.
        if (host) host->Stop();
        host.reset();
        installed.reset();
        os::SetTimeScale(1, 1);
    }

    void Start() {
        host::HostOptions options;
        options.modules = {host::ModuleEntry{POINTIX_MODULE_NAME, UMD_POINTIX}};
        options.models = host::ModelDatabase::Load(TESKPX_SOURCE_MODELS);
        host = std::make_unique<host::DeviceManager>(std::move(options));
        std::string error;
        ASSERT_TRUE(host->Start(&error)) << error;
    }

    // A record of the type and model (filled in by its pass, as WaitForDevice waits for).
    std::optional<host::DeviceSnapshot> WaitFor(ULONG type, ULONG model) {
        return host->WaitForDevice(
            [&](const host::DeviceSnapshot& d) { return d.deviceType == type && d.deviceModel == model; }, kLong);
    }
    size_t Count() const { return host->Devices().size(); }
    // Bounded wait for the number of records to settle at `count`.
    bool WaitCount(size_t count) {
        // 500 tries of 10 ms real time give up after about 5 s. The comparison after the loop
        // takes one more look, since the last Sleep may have been the one that mattered.
        for (int i = 0; i < 500; ++i) {
            if (Count() == count) return true;
            Sleep(1000);  // scaled: 10 ms
        }
        return Count() == count;
    }

    // Adds the driver's device interface, which the system broadcasts as an arrival.
    void AnnounceDriverInterface() {
        static const GUID kSystemClass = {0x4D36E97D, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
        const GUID driverClass = {0xF117B9B3, 0x6E65, 0x11D2, {0xA1, 0x48, 0x00, 0x00, 0x1C, 0x20, 0x53, 0xDE}};
        // The interface hangs off a device node, so the node comes first. A zero node or an empty
        // path means the simulated tree refused it.
        const DEVINST node = os::AddDeviceNode("ROOT\\VMOUKE\\0000", kSystemClass);
        ASSERT_NE(node, 0u);
        ASSERT_FALSE(os::AddDeviceInterface(node, driverClass).empty());
    }

    // Members are destroyed in reverse order, so even without TearDown the host would go before
    // the driver it talks to.
    std::optional<driver::Installation> installed;
    std::unique_ptr<host::DeviceManager> host;
};

TEST_F(ModuleDiscoveryTest, StartsWithoutTheDriverAndFindsItsDevicesWhenItArrives) {
    Start();
    EXPECT_EQ(Count(), 0u);
    EXPECT_TRUE(host->Control(1)) << "a pass without a driver";
    // The first argument is the pass count already seen. With 0, the first pass since the host
    // started is enough.
    EXPECT_TRUE(host->WaitEnumerationDone(0, kLong));
    EXPECT_EQ(Count(), 0u);

    installed.emplace();
    // The mouse is plugged before the interface is announced, so the pass that the arrival queues
    // already finds it.
    installed->Driver().PlugCorded("usb-wheel-mouse");
    AnnounceDriverInterface();
    const auto mouse = WaitFor(VD_DEVICETYPE_MOUSE, 101);
    ASSERT_TRUE(mouse.has_value()) << "the arrival broadcast queued a pass";
    EXPECT_EQ(mouse->claimFlags, 0x80000000u);
    EXPECT_EQ(installed->Driver().MainWindow(), FindWindowA(POINTIX_MAIN_WINDOW_CLASS, nullptr))
        << "the channel told the driver the hidden window";
}

TEST_F(ModuleDiscoveryTest, TheDriversChangeMessageFollowsPlugsAndUnplugs) {
    installed.emplace();
    Start();
    auto& driver = installed->Driver();
    const ULONG receiver = driver.PlugReceiver("usb-receiver");
    driver.PairMouse(receiver, "cordless-8-button-mouse");
    const auto rx = WaitFor(VD_DEVICETYPE_RECEIVER, 200);
    const auto mouse = WaitFor(VD_DEVICETYPE_MOUSE, 140);
    ASSERT_TRUE(rx.has_value());
    ASSERT_TRUE(mouse.has_value());
    EXPECT_EQ(mouse->parentDuid, rx->duid);

    driver.PlugCorded("ps2-display-mouse");
    const auto display = host->WaitForDevice([](const host::DeviceSnapshot& d) { return d.display; }, kLong);
    ASSERT_TRUE(display.has_value());

    driver.Unplug(receiver);
    EXPECT_TRUE(host->WaitDeviceGone(rx->duid, kLong));
    EXPECT_TRUE(host->WaitDeviceGone(mouse->duid, kLong));
    // The PS/2 mouse moved down to number 0: its new record comes with a new display,
    // and the old display went with the old mouse record.
    const auto moved = host->WaitForDevice(
        [](const host::DeviceSnapshot& d) { return d.display && d.deviceNumber == 0; }, kLong);
    ASSERT_TRUE(moved.has_value());
    EXPECT_TRUE(host->WaitDeviceGone(display->duid, kLong));
    // Receiver, cordless mouse, PS/2 mouse and display made four records; the renumbered PS/2
    // mouse and its new display remain. The count is polled because old records may still be on
    // their way out.
    EXPECT_TRUE(WaitCount(2));
}

TEST_F(ModuleDiscoveryTest, ControlCodesOneAndSixEnumerate) {
    installed.emplace();
    const ULONG number = installed->Driver().PlugCorded("usb-wheel-mouse");
    Start();
    // The count is read before the request. Read afterwards, it could already include the
    // requested pass, and the wait would then hang on for another one.
    const uint64_t before = host->EnumerationCount();
    ASSERT_TRUE(host->Control(1));
    ASSERT_TRUE(host->WaitEnumerationDone(before, kLong));
    const auto mouse = WaitFor(VD_DEVICETYPE_MOUSE, 101);
    ASSERT_TRUE(mouse.has_value());

    // The same answers again: nothing new.
    const uint64_t again = host->EnumerationCount();
    ASSERT_TRUE(host->Control(1));
    ASSERT_TRUE(host->WaitEnumerationDone(again, kLong));
    EXPECT_EQ(Count(), 1u);

    installed->Driver().Unplug(number);
    ASSERT_TRUE(host->Control(6));
    EXPECT_TRUE(host->WaitDeviceGone(mouse->duid, kLong));
}

TEST_F(ModuleDiscoveryTest, PassesWaitForTheSessionToConnect) {
    installed.emplace();
    installed->Driver().PlugCorded("usb-wheel-mouse");
    Start();
    // The session is cut before the second mouse is plugged, because the plug's own change message
    // asks for a pass too.
    host->SetSessionConnected(false);
    const uint64_t before = host->EnumerationCount();
    const size_t count = Count();
    installed->Driver().PlugCorded("usb-gaming-mouse");
    ASSERT_TRUE(host->Control(1));
    // This wait is meant to run out, so it is short: 500 ms scaled are 5 ms of real time.
    EXPECT_FALSE(host->WaitEnumerationDone(before, 500)) << "no pass while disconnected";
    EXPECT_EQ(Count(), count);

    host->SetSessionConnected(true);
    ASSERT_TRUE(host->Control(1));
    EXPECT_TRUE(WaitFor(VD_DEVICETYPE_MOUSE, 180).has_value());
}

TEST_F(ModuleDiscoveryTest, ShutdownStopsTheThreadsClosesTheDriverAndDestroysTheWindow) {
    installed.emplace();
    installed->Driver().PlugCorded("usb-wheel-mouse");
    Start();
    ASSERT_TRUE(host->Control(1));
    ASSERT_TRUE(WaitFor(VD_DEVICETYPE_MOUSE, 101).has_value());
    // Window and open handles are checked while the module runs. Without that, the null and zero
    // expected after Stop() would also hold for a module that had never started properly.
    ASSERT_NE(FindWindowA(POINTIX_MAIN_WINDOW_CLASS, nullptr), nullptr);
    EXPECT_GT(installed->Driver().OpenHandles(), 0u);

    host->Stop();
    EXPECT_EQ(FindWindowA(POINTIX_MAIN_WINDOW_CLASS, nullptr), nullptr);
    EXPECT_EQ(installed->Driver().OpenHandles(), 0u) << "channel closed";
    EXPECT_EQ(GetModuleHandleA(POINTIX_MODULE_NAME), nullptr) << "unloaded: no thread of it is left";
}

}  // namespace
}  // namespace teskpx::test
