// The text face of the simulated driver.
#include "driver_rig.h"

#include <driver/DriverScript.h>

namespace teskpx::test {
namespace {

// Runs text commands against the simulated driver and checks their effect by other routes: the
// driver's accessors, IoControl records and the fetched message list. The first test builds up
// devices line by line, where later lines rely on the numbers handed out by earlier plugs, then
// turns input commands into queued messages. The second feeds in faulty lines and checks the
// reason given and that a script stops where it fails.
TEST(DriverScript, CommandsActOnTheDriver) {
    DriverRig rig;
    rig.EnableDeviceChange();
    // The receiver becomes device 0 and the corded mouse device 1. Pairing takes no number of its
    // own; it shows as model 140 on device 0.
    auto r = driver::RunScript(rig.driver,
                               "# a receiver with a mouse and a corded mouse\n"
                               "plug usb-receiver\n"
                               "pair 0 cordless-8-button-mouse\n"
                               "plug usb-wheel-mouse\n"
                               "uid 1 0x99\n"
                               "param 1 24 3\n"
                               "battery 0 0x85\n"
                               "channel 0 2\n"
                               "\n"
                               "fail-status 584 -12 8\n");
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(size_t(2), rig.driver.DeviceCount());
    EXPECT_EQ(140u, rig.driver.Device(0).deviceModel);
    EXPECT_EQ(std::optional<ULONG>(0x99), rig.driver.Param(1, FN_UNIQUE_ID));
    EXPECT_EQ(std::optional<ULONG>(3), rig.driver.Param(1, FN_SPECIAL_BUTTONS));
    EXPECT_EQ(std::optional<ULONG>(0x85), rig.driver.Param(0, FN_BATTERY_STATUS));
    EXPECT_EQ(2u, rig.driver.Device(0).channelStatus);
    // The scripted failure arrives as the record's status, while the call itself still completes,
    // as Status expects.
    EXPECT_EQ(-12, rig.GetParam(1, FN_UNIQUE_ID, nullptr));
    EXPECT_EQ("2", driver::RunScriptLine(rig.driver, "plug ps2-receiver").message) << "plug answers the number";

    rig.Enable(0, DEMT_CORDLESS_MASK, 0xFFFF);
    rig.Enable(0, DEMT_BUTTON_MASK, 0xFFFF, 1);
    rig.Enable(0, DEMT_MOVEMENT, 1, 2);  // the wheel
    rig.Enable(0, DEMT_MOVEMENT, 0, 3);  // movement
    // Empties the queue first, so that the list below holds only what the next script causes.
    while (rig.Fetch().bMoreMsgs) {
    }
    ASSERT_TRUE(driver::RunScript(rig.driver, "status 0 battery,lock-request\nstatus 0 0x10\npress 0 2\nrelease 0 2\n"
                                              "move 0 -3 4\nwheel 0 1\nbuttons 0 0x5")
                    .ok);
    std::vector<LPARAM> got;
    for (tMsgList l = rig.Fetch();; l = rig.Fetch()) {
        // Entries are taken before bMoreMsgs is tested, or the last batch would be lost.
        for (UINT i = 0; i < l.uNbMsgsRetrieved; ++i) got.push_back(l.Msgs[i].lParam);
        if (!l.bMoreMsgs) break;
    }
    // One value per command, in order. The move packs two signed bytes: -3 is 0xFD in the low byte
    // and 4 goes in the next, giving 0x04FD. One wheel step lands in the high word as 0x10000.
    EXPECT_EQ((std::vector<LPARAM>{0x180, 0x10, 0x2, 0x0, 0x04FD, 0x10000, 0x5}), got);
}

TEST(DriverScript, BadLinesAreRefusedWithTheirReason) {
    struct Case {
        const char* line;
        const char* message;
    } cases[] = {
        {"jump 0", "unknown command 'jump'"},
        {"plug", "usage: plug <kind>"},
        {"press 0 1 2", "usage: press"},
        {"plug hovercraft", "plug: unknown device kind 'hovercraft'"},
        {"press 5 1", "press: no device number 5"},
        {"press 0 x1", "press: 'x1' is not a number"},
        {"uid 0 -4", "uid: '-4' must not be negative"},
        {"status 0 battery,sleep", "status: unknown status bit 'sleep'"},
        {"move 0 300 0", "move: movement is -128 to 127"},
        {"post-to-window maybe", "post-to-window: on or off"},
        {"uid 0 0x1FFFFFFFF", "is not a number"},
    };
    DriverRig rig;
    // Device 0 must exist, so that lines naming it fail for their other argument and not for the
    // device.
    rig.driver.PlugCorded("usb-wheel-mouse");
    for (const auto& c : cases) {
        auto r = driver::RunScriptLine(rig.driver, c.line);
        EXPECT_FALSE(r.ok) << c.line;
        // A substring is enough, so the table may give only the telling part of a message.
        EXPECT_NE(std::string::npos, r.message.find(c.message)) << c.line << " -> " << r.message;
    }
    // The second line fails because the first removed the only device. Had the third still run,
    // the count would be 1.
    auto r = driver::RunScript(rig.driver, "unplug 0\nunplug 0\nplug usb-wheel-mouse\n");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ("line 2: unplug: no device number 0", r.message);
    EXPECT_EQ(size_t(0), rig.driver.DeviceCount()) << "stops at the first error";
    EXPECT_NE(std::string::npos, driver::ScriptHelp().find("pair <dev> <mouse-kind>"));
}

}  // namespace
}  // namespace teskpx::test
