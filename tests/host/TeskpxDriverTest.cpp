// End to end: the mouse module behind the device manager, with the simulated driver.
#include <driver/Installation.h>

#include "HostFixture.h"

namespace teskpx::host::test {
namespace {

// Plugs simulated devices into the driver, starts the device manager with the mouse module, and
// observes what comes out on the host side: device snapshots, control replies and subscription
// events. Most tests plug first, then start, run an enumeration pass, and only then look a device
// up by the driver's model number. The driver's device number steers the simulated hardware, while
// the host's duid addresses the same device in requests and subscriptions. Unplugging is followed
// by another pass before the device is expected to be gone.
class TeskpxDriverTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        SKIP_WITHOUT_TESKPX();
    }
    // Returns void because ASSERT_TRUE leaves the function with a plain return.
    void StartTeskpx() {
        HostOptions options = DefaultOptions();
        options.modules = {ModuleEntry{POINTIX_MODULE_NAME, UMD_POINTIX}};
        host = std::make_unique<DeviceManager>(options);
        ASSERT_TRUE(host->Start(&error)) << error;
    }
    // Runs one enumeration pass and waits for it.
    bool Enumerate() {
        // Read before the pass is asked for; a pass that finished before the wait began would
        // otherwise be missed.
        const uint64_t before = host->EnumerationCount();
        return host->Control(1) && host->WaitEnumerationDone(before, 300000);
    }
    // The type is compared along with the number, so a receiver or display under the same model
    // number is not taken for the mouse.
    std::optional<DeviceSnapshot> FindMouse(ULONG model) {
        return host->WaitForDevice(
            [&](const DeviceSnapshot& d) { return d.deviceType == VD_DEVICETYPE_MOUSE && d.deviceModel == model; },
            300000);
    }
    // The arrow reaches the simulated devices, counters and faults; the dot calls, Vanish and
    // Appear, act on the driver as a whole.
    driver::Installation installation;
};

TEST_F(TeskpxDriverTest, EnumerationPassesReportDoneUnlessTheSessionIsDisconnected) {
    StartTeskpx();
    // A pass over a driver with nothing plugged ends with "enumeration done" and finds nothing.
    const uint64_t before = host->EnumerationCount();
    EXPECT_TRUE(host->Control(1));
    EXPECT_TRUE(host->WaitEnumerationDone(before, 300000));
    EXPECT_TRUE(host->Devices().empty());

    host->SetSessionConnected(false);
    // A fresh count, since the first pass has already moved the earlier one on.
    const uint64_t during = host->EnumerationCount();
    // The control call itself is still accepted; only the pass is withheld. The wait is short
    // because it is expected to run out.
    EXPECT_TRUE(host->Control(6));
    EXPECT_FALSE(host->WaitEnumerationDone(during, 500)) << "no pass while the session is disconnected";
}

TEST_F(TeskpxDriverTest, ACordedMouseAppearsAnswersAndGoes) {
    const ULONG number = installation->PlugCorded("usb-wheel-mouse");
    StartTeskpx();
    ASSERT_TRUE(Enumerate());
    const auto mouse = FindMouse(101);
    ASSERT_TRUE(mouse.has_value());
    // The driver knows the mouse by 101, the database by its model id; the entry found by pxid
    // ties the two together.
    EXPECT_EQ(mouse->modelId, host->Models().FindByPxid(101)->modelId);
    EXPECT_EQ(mouse->deviceNumber, number);
    EXPECT_EQ(mouse->busType, VD_USB);
    EXPECT_TRUE(mouse->active);
    EXPECT_FALSE(mouse->requestCodes.empty());

    // The request record is 12 bytes and starts with its own size, so the first byte is 12.
    std::vector<uint8_t> speed(12, 0);
    speed[0] = 12;
    const ControlResult r = host->DeviceControl(mouse->duid, VD_GET_MOUSE_SPEED, speed);
    EXPECT_EQ(r.status, VD_SUCCESS);
    EXPECT_EQ(r.returnedSize, 12u);
    // Four bytes short of the record: the request is refused for its size.
    std::vector<uint8_t> tooShort(8, 0);
    EXPECT_EQ(host->DeviceControl(mouse->duid, VD_GET_MOUSE_SPEED, tooShort).status, VD_INVALID_SIZE);

    installation->Unplug(number);
    ASSERT_TRUE(Enumerate());
    EXPECT_TRUE(host->WaitDeviceGone(mouse->duid, 10000));
}

TEST_F(TeskpxDriverTest, AReceiverWithACordlessMouseAndAPs2DisplayMouse) {
    // Pairing needs the receiver's device number, so the receiver is plugged first.
    const ULONG receiver = installation->PlugReceiver("usb-receiver");
    installation->PairMouse(receiver, "cordless-8-button-mouse");
    const ULONG ps2Number = installation->PlugCorded("ps2-display-mouse");
    StartTeskpx();
    ASSERT_TRUE(Enumerate());
    const auto rx = host->WaitForDevice([](const DeviceSnapshot& d) { return d.deviceType == VD_DEVICETYPE_RECEIVER; },
                                        300000);
    ASSERT_TRUE(rx.has_value());
    const auto cordless = FindMouse(140);
    ASSERT_TRUE(cordless.has_value());
    // A cordless mouse points to its receiver by duid, a display to its mouse through parentDuid
    // below.
    EXPECT_EQ(cordless->receiverDuid, rx->duid);
    // 0x14 is 20, so this is mouse number 20.
    EXPECT_EQ(cordless->modelId, 0x01000014u) << "the model entry of this receiver";
    const auto display = host->WaitForDevice([](const DeviceSnapshot& d) { return d.display; }, 300000);
    ASSERT_TRUE(display.has_value());
    EXPECT_EQ(display->deviceType, VD_DEVICETYPE_DISPLAY);
    EXPECT_EQ(display->displayControls, 0x0Fu) << "model value 59";
    const auto ps2 = FindMouse(120);
    ASSERT_TRUE(ps2.has_value());
    EXPECT_EQ(display->parentDuid, ps2->duid);

    // The module registered for the receiver's status: its own software event on it.
    bool statusEvent = false;
    // The list holds the events of all devices, so both duid and type are matched.
    for (tHardwareEvent* e = host->Table()->pMain->HWEventList.pFirst; e; e = e->pNext)
        if (e->DUID == rx->duid && e->EventType == VD_EVENT_RECEIVER_STATUS) {
            statusEvent = true;
            EXPECT_EQ(e->EventUMDFlag, UMD_POINTIX_BIT);
            EXPECT_EQ(e->pSWEventList->ulCount, 1u);
        }
    // The checks inside the loop are skipped if no event matches; this one makes a missing
    // registration fail.
    EXPECT_TRUE(statusEvent);

    // A second pass keeps everything; the display is not swept while its mouse is there.
    ASSERT_TRUE(Enumerate());
    // The four are the receiver, the cordless mouse, the PS/2 mouse and its display.
    EXPECT_EQ(host->Devices().size(), 4u);

    // The display goes with its mouse.
    installation->Unplug(ps2Number);
    ASSERT_TRUE(Enumerate());
    // Only the mouse was unplugged; the display has to follow from its parent. The receiver and
    // the cordless mouse are the two that remain.
    EXPECT_TRUE(host->WaitDeviceGone(ps2->duid, 10000));
    EXPECT_TRUE(host->WaitDeviceGone(display->duid, 10000));
    EXPECT_EQ(host->Devices().size(), 2u);
}

TEST_F(TeskpxDriverTest, ButtonsOfACordedMouseReachItsSubscription) {
    const ULONG number = installation->PlugCorded("usb-wheel-mouse");
    StartTeskpx();
    ASSERT_TRUE(Enumerate());
    const auto mouse = FindMouse(101);
    ASSERT_TRUE(mouse.has_value());

    // The last argument picks the button; the subscription with 0 further down receives button 1
    // as well.
    const auto button1 = host->Subscribe(mouse->duid, VD_EVENT_MOUSE_BUTTON, 1);
    ASSERT_EQ(button1.status, VD_SUCCESS);
    installation->PressButton(number, 1);
    installation->ReleaseButton(number, 1);
    std::vector<EventValue> values;
    ASSERT_TRUE(host->WaitEvents(button1.handle, 2, 300000, &values));
    // The low word is the button, the high word the change: 1 for down, 2 for up. Button 1
    // released is therefore 0x20001.
    EXPECT_EQ(values[0].data, 0x10001u) << "button 1 down";
    EXPECT_EQ(values[1].data, 0x20001u) << "button 1 up";

    installation->Unplug(number);
    ASSERT_TRUE(Enumerate());
    EXPECT_TRUE(host->WaitDeviceGone(mouse->duid, 10000));
    // Removing the device also closes the subscriptions on it, without the client ending them.
    EXPECT_TRUE(host->SubscriptionClosed(button1.handle));
}

// Movement and wheel travel on the same kind of driver notification; each subscription
// gets its own part of the reports and nothing of the other's.
TEST_F(TeskpxDriverTest, WheelAndMovementReachTheirOwnSubscriptions) {
    const ULONG number = installation->PlugCorded("usb-wheel-mouse");
    StartTeskpx();
    ASSERT_TRUE(Enumerate());
    const auto mouse = FindMouse(101);
    ASSERT_TRUE(mouse.has_value());
    const auto wheel = host->Subscribe(mouse->duid, VD_EVENT_MOUSE_WHEEL);
    const auto move = host->Subscribe(mouse->duid, VD_EVENT_MOUSE_MOVE);
    ASSERT_EQ(wheel.status, VD_SUCCESS);
    ASSERT_EQ(move.status, VD_SUCCESS);

    // Movement and wheel are interleaved, so a report sent to the wrong subscription would upset
    // the order or the count.
    installation->Move(number, 1, -1);
    installation->Wheel(number, 1);
    installation->Wheel(number, -2);
    installation->Move(number, -3, 0);

    std::vector<EventValue> wheelValues;
    std::vector<EventValue> moveValues;
    ASSERT_TRUE(host->WaitEvents(wheel.handle, 2, 300000, &wheelValues));
    ASSERT_TRUE(host->WaitEvents(move.handle, 2, 300000, &moveValues));
    EXPECT_EQ(wheelValues[0].data, 1u) << "wheel +1";
    // Travel is signed and fills the whole 32 bits, so -2 reads as 0xFFFFFFFE.
    EXPECT_EQ(wheelValues[1].data, 0xFFFFFFFEu) << "wheel -2";
    // X is in the low word and Y in the high word, each signed 16 bits: +1 is 0x0001 and -1 is
    // 0xFFFF.
    EXPECT_EQ(moveValues[0].data, 0xFFFF0001u) << "move +1 -1";
    EXPECT_EQ(moveValues[1].data, 0x0000FFFDu) << "move -3 0";
    // The reports are dispatched in order, so once the last one arrived a stray value of
    // an earlier report would be queued already: each went to one subscription only.
    EXPECT_TRUE(host->TakeEvents(wheel.handle).empty());
    EXPECT_TRUE(host->TakeEvents(move.handle).empty());
}

// The driver's control device goes away and comes back behind the module's back: the
// first request after that reopens the channel and succeeds, and the events of the
// module's subscriptions flow again, without an enumeration pass.
TEST_F(TeskpxDriverTest, AfterTheDriverCameBackARequestSucceedsAndEventsFlowAgain) {
    const ULONG number = installation->PlugCorded("usb-wheel-mouse");
    StartTeskpx();
    ASSERT_TRUE(Enumerate());
    const auto mouse = FindMouse(101);
    ASSERT_TRUE(mouse.has_value());
    const auto buttons = host->Subscribe(mouse->duid, VD_EVENT_MOUSE_BUTTON, 0);
    const auto move = host->Subscribe(mouse->duid, VD_EVENT_MOUSE_MOVE);
    ASSERT_EQ(buttons.status, VD_SUCCESS);
    ASSERT_EQ(move.status, VD_SUCCESS);

    installation.Vanish();
    installation.Appear();
    // Both counts are taken after the driver is back and before the request, so what they gain
    // comes from the request on.
    const uint64_t passes = host->EnumerationCount();
    const size_t enables = installation->Count(VIOCTL_ENABLENOTIF);
    std::vector<uint8_t> speed(12, 0);
    speed[0] = 12;
    EXPECT_EQ(host->DeviceControl(mouse->duid, VD_GET_MOUSE_SPEED, speed).status, VD_SUCCESS);
    EXPECT_EQ(installation->Count(VIOCTL_ENABLENOTIF), enables + 2) << "both notifications bound to the new channel";
    // A notification still tied to the old channel's event would never wake the module.
    for (const auto& n : installation->Notifications()) EXPECT_EQ(n.event, installation->NotificationEvent());

    installation->PressButton(number, 1);
    installation->ReleaseButton(number, 1);
    installation->Move(number, 2, 3);
    std::vector<EventValue> values;
    ASSERT_TRUE(host->WaitEvents(buttons.handle, 2, 300000, &values));
    EXPECT_EQ(values[0].data, 0x10001u);
    EXPECT_EQ(values[1].data, 0x20001u);
    ASSERT_TRUE(host->WaitEvents(move.handle, 1, 300000, &values));
    // X 2 in the low word, Y 3 in the high word.
    EXPECT_EQ(values[0].data, 0x00030002u);
    EXPECT_EQ(host->EnumerationCount(), passes) << "no enumeration was needed";
    // One handle means the old channel was closed, not left open beside the new one.
    EXPECT_EQ(installation->OpenHandles(), 1u);
}

TEST_F(TeskpxDriverTest, AnUnknownModelIsReported) {
    // Starts from a known kind and changes only its numbers, so the missing database entry is the
    // sole reason it is not taken up as a device.
    driver::DeviceKind kind = driver::Kind("usb-gaming-mouse");
    kind.model = 250;
    kind.pluggedModel = 250;
    installation->Plug(kind);
    StartTeskpx();
    ASSERT_TRUE(Enumerate());
    const auto unknown = host->UnknownModels();
    ASSERT_EQ(unknown.size(), 1u);
    EXPECT_EQ(unknown[0].model, 250u);
    EXPECT_TRUE(host->Devices().empty());
}

}  // namespace
}  // namespace teskpx::host::test
