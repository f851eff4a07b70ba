// The scan of driver device numbers and the enumeration pass: records, links,
// capability lists, claim flags and device nodes for each kind of device.
#include "scan_rig.h"

#include <dbt.h>

#include <MouseIoctl.h>
#include <Pointix.h>
#include <PointixDispatch.h>
#include <os/broadcast.h>

namespace teskpx::test {
namespace {

// The snapshots are compared with these vectors as a whole, so a record with the right codes in
// another order fails as well.
const std::vector<uint32_t> kFull = WithoutEndMark(g_PointixFunctionList);
const std::vector<uint32_t> kSlave = WithoutEndMark(g_PointixSlaveFunctionList);
const std::vector<uint32_t> kFullEvents = WithoutEndMark(g_PointixEventList);
const std::vector<uint32_t> kSlaveEvents = WithoutEndMark(g_PointixSlaveEventList);

// Needs no rig: it reads the static tables alone.
TEST(CapabilityLists, HoldTheirCodesInOrderAndEndWithTheEndMark) {
    EXPECT_EQ(kFull.size(), 43u);
    EXPECT_EQ(kSlave.size(), 34u);
    EXPECT_EQ(kFullEvents.size(), 6u);
    EXPECT_EQ(kSlaveEvents.size(), 3u);
    // Index 43 is the place right after the 43 codes counted above, so this ties the named
    // constant to the mark at which WithoutEndMark stopped.
    EXPECT_EQ(g_PointixFunctionList[43], VD_LAST_FUNCTION);
    EXPECT_EQ(g_PointixSlaveFunctionList[34], VD_LAST_FUNCTION);
    // The slave list is the full one, in the same order, without the cordless,
    // smart-scroll, sensor and display codes.
    const std::vector<uint32_t> dropped = {VD_GET_BATTERY_STATUS,          VD_GET_CHANNEL_STATUS,
                                           VD_GET_MOUSE_SMART_SCROLL,      VD_SET_MOUSE_SMART_SCROLL,
                                           VD_SET_RCV_FLOCK_STATE,         VD_SET_RCV_LOCK_STATE,
                                           VD_SET_MOUSE_SENSOR_RESOLUTION, VD_GET_MOUSE_SENSOR_RESOLUTION,
                                           VD_SET_DISPLAY_CONTROL};
    // Filtering the full list keeps its order, so equality checks both content and sequence: 43
    // codes less the 9 dropped ones give the 34 of the slave list.
    std::vector<uint32_t> expected;
    for (uint32_t code : kFull)
        if (std::find(dropped.begin(), dropped.end(), code) == dropped.end()) expected.push_back(code);
    EXPECT_EQ(kSlave, expected);
    EXPECT_EQ(kSlaveEvents, (std::vector<uint32_t>{VD_EVENT_MOUSE_MOVE, VD_EVENT_MOUSE_WHEEL, VD_EVENT_MOUSE_BUTTON}));
}

TEST_F(ScanTest, ACordedUsbMouseIsOneMouseRecordWithTheFullLists) {
    const ULONG number = Driver().PlugCorded("usb-wheel-mouse");
    Start();
    Pass();

    const auto own = Own();
    // The size is asserted, not just expected, because the test indexes the vector next and must
    // stop here if it is empty.
    ASSERT_EQ(own.size(), 1u);
    const auto& mouse = own[0];
    EXPECT_EQ(mouse.deviceType, VD_DEVICETYPE_MOUSE);
    EXPECT_EQ(mouse.deviceNumber, number);
    EXPECT_EQ(mouse.deviceModel, 101u);
    EXPECT_EQ(mouse.uniqueId, 0x1001u);
    EXPECT_EQ(mouse.modelId, ModelIdOf(101));
    EXPECT_EQ(mouse.busType, VD_USB);
    EXPECT_EQ(mouse.devInst, 0u) << "only a slave takes a device node";
    EXPECT_EQ(mouse.parentDuid, 0u);
    EXPECT_EQ(mouse.claimFlags, POINTIX_CLAIM_PRIMARY);
    EXPECT_EQ(mouse.requestCodes, kFull);
    EXPECT_EQ(mouse.eventCodes, kFullEvents);
    EXPECT_TRUE(mouse.active);
    EXPECT_TRUE(Displays().empty());

    // The same answers again make nothing new.
    Pass();
    const auto again = Own();
    ASSERT_EQ(again.size(), 1u);
    // The duid tells a kept record from a replaced one; the count alone would be 1 in both cases.
    EXPECT_EQ(again[0].duid, mouse.duid);
    EXPECT_TRUE(again[0].active);

    // Unplugged: the next pass removes it.
    Driver().Unplug(number);
    // The unplug may queue a pass of its own through the driver's change message. Pass() goes
    // behind it in the same queue, so the records have settled by the time it returns.
    Pass();
    EXPECT_TRUE(Own().empty());
}

TEST_F(ScanTest, APs2MouseWithADisplayGetsADisplayRecordThatIsNeverSweptWhileTheMouseIsThere) {
    Driver().PlugCorded("ps2-display-mouse");
    Start();
    Pass();

    const auto mice = OfType(VD_DEVICETYPE_MOUSE);
    const auto displays = Displays();
    ASSERT_EQ(mice.size(), 1u);
    ASSERT_EQ(displays.size(), 1u);
    // These refer to copies held by the two vectors, not to the shared records, so they keep the
    // first pass's values for the comparison after later passes.
    const auto& mouse = mice[0];
    const auto& display = displays[0];
    EXPECT_EQ(mouse.busType, VD_PS2);
    EXPECT_EQ(display.deviceType, VD_DEVICETYPE_DISPLAY);
    EXPECT_EQ(display.parentDuid, mouse.duid);
    // The display has no device number of its own in the driver. It borrows the mouse's number,
    // unique id, node and bus, and parentDuid is what links it to the mouse.
    EXPECT_EQ(display.deviceNumber, mouse.deviceNumber);
    EXPECT_EQ(display.uniqueId, mouse.uniqueId);
    EXPECT_EQ(display.deviceModel, 120u);
    EXPECT_EQ(display.devInst, mouse.devInst);
    EXPECT_EQ(display.busType, VD_PS2);
    // The model id is the display's own, although deviceModel repeats the mouse's 120.
    EXPECT_EQ(display.modelId, 0x04000007u);
    EXPECT_EQ(display.resChangeBtn, 0x02u) << "display kind: model value 58";
    EXPECT_EQ(display.displayControls, 0x0Fu) << "model value 59";
    // Unlike the mouse, the display is given no claim flag, yet it still carries the full request
    // list.
    EXPECT_EQ(display.claimFlags, 0u);
    EXPECT_EQ(display.requestCodes, kFull);

    // Repeated passes give the sweep two more chances to drop the display or to make a second one.
    // Unchanged duids show that both records were found again and kept.
    for (int pass = 0; pass < 2; ++pass) Pass();
    ASSERT_EQ(Displays().size(), 1u);
    EXPECT_EQ(Displays()[0].duid, display.duid);
    EXPECT_EQ(OfType(VD_DEVICETYPE_MOUSE)[0].duid, mouse.duid);
}

TEST_F(ScanTest, AUsbMouseWhoseModelHasADisplayGetsNone) {
    driver::DeviceKind kind = driver::Kind("ps2-display-mouse");
    // Only the bus differs from the kind used in the test above, so a missing display can be put
    // down to the bus and not to the model.
    kind.bus = driver::Bus::USB;
    Driver().Plug(kind);
    Start();
    Pass();
    EXPECT_EQ(OfType(VD_DEVICETYPE_MOUSE).size(), 1u);
    EXPECT_TRUE(Displays().empty());
}

TEST_F(ScanTest, AReceiverWithAPairedMouseIsTwoLinkedRecordsAndRegistersItsStatusOnce) {
    const ULONG number = Driver().PlugReceiver("usb-receiver");
    Driver().PairMouse(number, "cordless-8-button-mouse");
    Start();
    Pass();

    const auto receivers = OfType(VD_DEVICETYPE_RECEIVER);
    const auto mice = OfType(VD_DEVICETYPE_MOUSE);
    ASSERT_EQ(receivers.size(), 1u);
    ASSERT_EQ(mice.size(), 1u);
    const auto& rx = receivers[0];
    const auto& mouse = mice[0];
    // One device number yields two models: the receiver record is keyed by the plugged model, 200,
    // and the mouse record by the device model, 140.
    EXPECT_EQ(rx.deviceModel, 200u) << "keyed by the plugged model";
    EXPECT_EQ(rx.modelId, ModelIdOf(200));
    EXPECT_EQ(rx.deviceNumber, number);
    EXPECT_EQ(mouse.deviceModel, 140u);
    EXPECT_EQ(mouse.deviceNumber, number);
    EXPECT_EQ(mouse.uniqueId, rx.uniqueId);
    // Number and unique id are the same on both records, so the type and this link are what tell
    // them apart and tie them together.
    EXPECT_EQ(mouse.parentDuid, rx.duid);
    for (const auto* d : {&rx, &mouse}) {
        EXPECT_EQ(d->claimFlags, POINTIX_CLAIM_PRIMARY);
        EXPECT_EQ(d->requestCodes, kFull);
        EXPECT_EQ(d->eventCodes, kFullEvents);
        EXPECT_TRUE(d->active);
    }

    // The registration handle lives in the module's own part of the shared record, so it is read
    // there and not from a snapshot.
    tDevice* record = Record(rx.duid);
    ASSERT_NE(record, nullptr);
    const ULONGLONG registration = PXDEVINFO(record)->hDeviceStatusChangeEvent;
    EXPECT_NE(registration, VD_INVALID_HANDLE_VALUE) << "receiver-status registration made";

    Pass();
    EXPECT_EQ(Own().size(), 2u);
    EXPECT_EQ(OfType(VD_DEVICETYPE_RECEIVER)[0].duid, rx.duid);
    EXPECT_EQ(OfType(VD_DEVICETYPE_MOUSE)[0].duid, mouse.duid);
    // The pointer taken before the pass may still be read because the unchanged duid above shows
    // that the record survived. A second registration would have put another handle here.
    EXPECT_EQ(PXDEVINFO(record)->hDeviceStatusChangeEvent, registration) << "not registered a second time";
}

TEST_F(ScanTest, AReceiverAloneIsOneReceiverRecord) {
    const ULONG number = Driver().PlugReceiver("usb-receiver");
    Start();
    Pass();
    const auto own = Own();
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].deviceType, VD_DEVICETYPE_RECEIVER);
    EXPECT_EQ(own[0].deviceModel, 200u);
    EXPECT_EQ(own[0].deviceNumber, number);
    EXPECT_EQ(own[0].claimFlags, POINTIX_CLAIM_PRIMARY);
    EXPECT_TRUE(Traced("Receiver with no device"));

    // A mouse paired later joins the same receiver record.
    Driver().PairMouse(number, "cordless-16-button-mouse");
    // The receiver is looked up by number and plugged model, neither of which pairing changes, so
    // the mouse is added beneath the existing record.
    Pass();
    ASSERT_EQ(OfType(VD_DEVICETYPE_RECEIVER).size(), 1u);
    EXPECT_EQ(OfType(VD_DEVICETYPE_RECEIVER)[0].duid, own[0].duid);
    ASSERT_EQ(OfType(VD_DEVICETYPE_MOUSE).size(), 1u);
    EXPECT_EQ(OfType(VD_DEVICETYPE_MOUSE)[0].parentDuid, own[0].duid);
}

// Slave devices: the device node comes from the HID ancestry of the driver's path.
struct SlaveCase {
    // Names the simulated kind to plug. Its driver path has to lead to hidInstance, or the node
    // lookup fails as in ASlaveWithoutItsDeviceNodeStillGetsItsRecordOnNodeZero.
    const char* kind;
    const char* hidInstance;
    size_t nodeIndex;  // into {usb, usb interface, hid}: the node the records get
};

// Runs the same check for each SlaveCase, so that a new slave kind needs one more entry in the
// list below and no new test.
class SlaveScanTest : public ScanTest, public testing::WithParamInterface<SlaveCase> {};

TEST_P(SlaveScanTest, ASlaveMouseIsASecondaryMouseOnItsAncestorNode) {
    const SlaveCase& c = GetParam();
    // The ancestry has to be in the device tree before the pass, since the scan resolves the node
    // while it makes the record.
    const auto nodes = AddHidAncestry(c.hidInstance);
    Driver().PlugSlave(c.kind);
    Start();
    Pass();

    const auto own = Own();
    ASSERT_EQ(own.size(), 1u);
    const auto& mouse = own[0];
    EXPECT_EQ(mouse.deviceType, VD_DEVICETYPE_MOUSE);
    EXPECT_EQ(mouse.claimFlags, POINTIX_CLAIM_SECONDARY);
    EXPECT_EQ(mouse.requestCodes, kSlave);
    EXPECT_EQ(mouse.eventCodes, kSlaveEvents);
    EXPECT_EQ(mouse.modelId, 0x01000000u) << "the slave model record";
    // Nodes run from the top, so index 1 is the HID device's parent and index 0 its grandparent.
    EXPECT_EQ(mouse.devInst, nodes[c.nodeIndex]);
}

// Two climbs from the same kind of tree: slave-mouse ends on the usb interface, one step above its
// HID node, while slave-mouse-other-interface ends on the usb device, two steps above.
INSTANTIATE_TEST_SUITE_P(
    Kinds, SlaveScanTest,
    testing::Values(SlaveCase{"slave-mouse", "HID\\VID_1A2B&PID_C0F0&MI_00\\8&1A2B00F0&0&0000", 1},
                    SlaveCase{"slave-mouse-other-interface", "HID\\VID_1A2B&PID_C0F2&MI_01\\8&1A2B00F2&0&0001", 0}));

TEST_F(ScanTest, ASlaveReceiverWithAMouseUsesTheSlaveListsForBoth) {
    const auto nodes = AddHidAncestry("HID\\VID_1A2B&PID_C0F1&MI_00\\8&1A2B00F1&0&0000");
    const ULONG number = Driver().PlugReceiver("slave-receiver");
    // This is the same mouse kind that gets the full lists behind usb-receiver. Here it gets the
    // slave lists, so it is the receiver that decides which lists the pair uses.
    Driver().PairMouse(number, "cordless-8-button-mouse");
    Start();
    Pass();

    const auto receivers = OfType(VD_DEVICETYPE_RECEIVER);
    const auto mice = OfType(VD_DEVICETYPE_MOUSE);
    ASSERT_EQ(receivers.size(), 1u);
    ASSERT_EQ(mice.size(), 1u);
    EXPECT_EQ(receivers[0].deviceModel, 174u);
    // The claims differ although the lists do not: the receiver stays primary and the mouse behind
    // it is secondary.
    EXPECT_EQ(receivers[0].claimFlags, POINTIX_CLAIM_PRIMARY);
    EXPECT_EQ(receivers[0].requestCodes, kSlave);
    EXPECT_EQ(receivers[0].eventCodes, kSlaveEvents);
    EXPECT_EQ(receivers[0].devInst, nodes[1]);
    EXPECT_EQ(mice[0].claimFlags, POINTIX_CLAIM_SECONDARY);
    EXPECT_EQ(mice[0].requestCodes, kSlave);
    EXPECT_EQ(mice[0].parentDuid, receivers[0].duid);
    // The paired mouse sits on the receiver's node; the HID ancestry was built for the receiver
    // alone.
    EXPECT_EQ(mice[0].devInst, nodes[1]);
}

TEST_F(ScanTest, ASlaveWithoutItsDeviceNodeStillGetsItsRecordOnNodeZero) {
    // No ancestry is added, so the lookup of the node fails. The failure is traced and the record
    // is still made, with 0 in place of the node.
    Driver().PlugSlave("slave-mouse");
    Start();
    Pass();
    const auto own = Own();
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].devInst, 0u);
    // Node 0 alone does not mark a slave that lost its node, since a corded mouse has 0 too. The
    // secondary claim still tells the two apart.
    EXPECT_EQ(own[0].claimFlags, POINTIX_CLAIM_SECONDARY);
    EXPECT_TRUE(Traced("assert ret == CR_SUCCESS"));
}

TEST_F(ScanTest, AReceiversUniqueIdChangeKeepsTheReceiverAndRenewsItsMouse) {
    const ULONG number = Driver().PlugReceiver("usb-receiver");
    Driver().PairMouse(number, "cordless-8-button-mouse");
    Start();
    Pass();
    const auto rx = OfType(VD_DEVICETYPE_RECEIVER).at(0);
    const auto oldMouse = OfType(VD_DEVICETYPE_MOUSE).at(0);

    // The unique id is part of a mouse's key but not of a receiver's. The receiver still matches
    // by number and model 200 and is updated in place, while the mouse with 0x9999 matches no
    // record and gets a new one.
    Driver().UpdateDevice(number, [](driver::SimDevice& d) { d.params[FN_UNIQUE_ID] = 0x9999; });
    Pass();

    const auto receivers = OfType(VD_DEVICETYPE_RECEIVER);
    const auto mice = OfType(VD_DEVICETYPE_MOUSE);
    ASSERT_EQ(receivers.size(), 1u);
    EXPECT_EQ(receivers[0].duid, rx.duid);
    EXPECT_EQ(receivers[0].uniqueId, 0x9999u);
    // The old mouse was not found by this scan, so it is left unmarked and the sweep at the end of
    // the pass removes it. A count of 2 would mean that it had outlived its replacement.
    ASSERT_EQ(mice.size(), 1u) << "the old mouse is swept in the same pass";
    EXPECT_NE(mice[0].duid, oldMouse.duid);
    EXPECT_EQ(mice[0].uniqueId, 0x9999u);
    EXPECT_EQ(mice[0].parentDuid, rx.duid);
    EXPECT_TRUE(Traced("UniqueId changed from"));
    EXPECT_TRUE(Traced("Re-Registering Events"));
}

TEST_F(ScanTest, AMousesUniqueIdChangeMakesANewRecord) {
    const ULONG number = Driver().PlugCorded("usb-wheel-mouse");
    Start();
    Pass();
    const auto before = Own().at(0);
    // Number and model stay the same, so the unique id alone makes the lookup miss. The new record
    // is made and the old one swept in one pass, which keeps the count at 1.
    Driver().UpdateDevice(number, [](driver::SimDevice& d) { d.params[FN_UNIQUE_ID] = 0x4242; });
    Pass();
    const auto own = Own();
    ASSERT_EQ(own.size(), 1u);
    EXPECT_NE(own[0].duid, before.duid);
    EXPECT_EQ(own[0].uniqueId, 0x4242u);
}

TEST_F(ScanTest, UnsupportedModelsAreReported) {
    // A receiver whose model is unknown: reported, nothing made, its known mouse not handled.
    driver::DeviceKind unknownReceiver = driver::Kind("usb-receiver");
    // Both model fields are set, so the receiver is unknown whichever of them the scan reads. The
    // cordless mouse paired behind it is a known model and would be accepted behind a known
    // receiver.
    unknownReceiver.model = unknownReceiver.pluggedModel = 230;
    const ULONG rx1 = Driver().Plug(unknownReceiver);
    Driver().PairMouse(rx1, "cordless-8-button-mouse");
    // Known receivers whose mice are unknown: only a model above 173 is reported.
    const ULONG rx2 = Driver().PlugReceiver("usb-receiver");
    Driver().PairMouse(rx2, "cordless-8-button-mouse");
    // Only the mouse's model changes here, and the plugged model keeps the receiver known. 250
    // lies above 173 and is reported; the 150 given to the third pair below is not.
    Driver().UpdateDevice(rx2, [](driver::SimDevice& d) { d.deviceModel = 250; });
    const ULONG rx3 = Driver().PlugReceiver("ps2-receiver");
    Driver().PairMouse(rx3, "cordless-8-button-mouse");
    Driver().UpdateDevice(rx3, [](driver::SimDevice& d) { d.deviceModel = 150; });
    Start();
    Pass();

    std::vector<uint32_t> reported;
    for (const auto& u : hostManager->UnknownModels()) reported.push_back(u.model);
    // Sorted so that the check does not depend on the order in which the scan reports the models.
    std::sort(reported.begin(), reported.end());
    EXPECT_EQ(reported, (std::vector<uint32_t>{230, 250}));
    const auto receivers = OfType(VD_DEVICETYPE_RECEIVER);
    ASSERT_EQ(receivers.size(), 2u) << "the receivers of unknown mice are still handled";
    // The two receivers left are rx2 and rx3, so an unknown mouse costs the mouse record but not
    // the receiver's.
    for (const auto& r : receivers) EXPECT_NE(r.deviceNumber, rx1);
    EXPECT_TRUE(OfType(VD_DEVICETYPE_MOUSE).empty());
}

// A receiver record needs a receiver's model: a driver model number that the database
// knows only as a mouse (or as nothing but the slave mouse's 0) makes no receiver.
TEST_F(ScanTest, APluggedModelOfNoReceiverMakesNoReceiverRecord) {
    // Plugged model 0 behind a known cordless mouse: the database's model with driver
    // number 0 is the slave mouse, no receiver.
    const ULONG rx = Driver().PlugReceiver("usb-receiver");
    Driver().PairMouse(rx, "cordless-8-button-mouse");
    Driver().UpdateDevice(rx, [](driver::SimDevice& d) { d.pluggedModel = 0; });
    // A plugged model that is a corded mouse's.
    const ULONG rx2 = Driver().PlugReceiver("usb-receiver");
    Driver().PairMouse(rx2, "cordless-8-button-mouse");
    // 101 is in the database, but as a corded mouse. Finding the number is therefore not enough:
    // the entry must also be a receiver's.
    Driver().UpdateDevice(rx2, [](driver::SimDevice& d) { d.pluggedModel = 101; });
    Start();
    Pass();

    EXPECT_TRUE(OfType(VD_DEVICETYPE_RECEIVER).empty()) << "no receiver record typed by a mouse model";
    EXPECT_TRUE(OfType(VD_DEVICETYPE_MOUSE).empty()) << "the mouse behind an unknown receiver is not handled";
    std::vector<uint32_t> reported;
    for (const auto& u : hostManager->UnknownModels()) reported.push_back(u.model);
    std::sort(reported.begin(), reported.end());
    // Both numbers are reported although the database has entries for them, because neither entry
    // is a receiver.
    EXPECT_EQ(reported, (std::vector<uint32_t>{0, 101})) << "reported as unsupported receivers";
    EXPECT_TRUE(Traced("<error> PointixScanDeviceNumber - PointixScanDeviceNumber - .\\Pointix line 1541: "
                       "assert ulPluggedModel != 0"));
}

// A corded mouse whose speed probe fails once looks like a receiver alone with the
// mouse's model: it stays the mouse it is, and its record and clients keep it.
TEST_F(ScanTest, ACordedMouseWhoseProbeFailsStaysItsMouseRecord) {
    Driver().PlugCorded("usb-wheel-mouse");
    Start();
    Pass();
    const auto mice = OfType(VD_DEVICETYPE_MOUSE);
    ASSERT_EQ(mice.size(), 1u);

    // The last argument limits the fault to one call, so a single VIOCTL_GETSPEED fails and the
    // later ones get real answers.
    Driver().AnswerStatus(VIOCTL_GETSPEED, VSTATUS_DEVICE_REMOVED, std::nullopt, 1);
    Pass();
    EXPECT_TRUE(OfType(VD_DEVICETYPE_RECEIVER).empty()) << "no receiver typed by a mouse model";
    const auto after = OfType(VD_DEVICETYPE_MOUSE);
    ASSERT_EQ(after.size(), 1u) << "the mouse record was not swept";
    // The same duid means that clients' subscriptions to this mouse still point at a live record.
    EXPECT_EQ(after[0].duid, mice[0].duid);
    EXPECT_TRUE(after[0].active);

    // A new corded mouse whose first probe fails still gets its mouse record.
    Driver().AnswerStatus(VIOCTL_GETSPEED, VSTATUS_DEVICE_REMOVED, std::nullopt, 1);
    Driver().PlugCorded("usb-gaming-mouse");
    Pass();
    EXPECT_TRUE(OfType(VD_DEVICETYPE_RECEIVER).empty());
    EXPECT_EQ(OfType(VD_DEVICETYPE_MOUSE).size(), 2u);
    // The failed probes must not lead to a report either: a corded mouse's model taken for a
    // receiver's would show up here as unsupported.
    EXPECT_TRUE(hostManager->UnknownModels().empty());
}

TEST_F(ScanTest, StaleRecordsAreRemovedAtMost64PerPass) {
    Start();
    std::vector<uint64_t> stale;
    // No device is plugged, so numbers 100 to 169 match nothing and the scan leaves all 70 records
    // to the sweep. It also means that no change message queues an extra pass, which would spoil
    // the exact count below.
    for (ULONG i = 0; i < 70; ++i) stale.push_back(AddStaleMouse(100 + i)->DUID);
    ASSERT_EQ(Own().size(), 70u);

    Pass();
    auto left = Own();
    ASSERT_EQ(left.size(), 6u);
    // Records were appended in creation order, so with 64 of 70 gone the survivors are stale[64]
    // to stale[69].
    for (size_t i = 0; i < left.size(); ++i) EXPECT_EQ(left[i].duid, stale[64 + i]) << "the first 64 in list order go";

    // The next pass takes up the remaining 6. Whatever exceeds the limit is put off, not
    // forgotten.
    Pass();
    EXPECT_TRUE(Own().empty());
}

TEST_F(ScanTest, ADriverThatWentAwayTakesItsDevicesAlong) {
    Driver().PlugReceiver("usb-receiver");
    // The receiver was plugged first and so has number 0.
    Driver().PairMouse(0, "cordless-8-button-mouse");
    Driver().PlugCorded("ps2-display-mouse");
    Start();
    Pass();
    // Receiver, cordless mouse, PS/2 mouse and the PS/2 mouse's display.
    ASSERT_EQ(Own().size(), 4u);

    // The channel is closed before the driver vanishes, so the pass has to open it anew and fails
    // there. The next test leaves the handle open instead and covers a handle that has gone dead.
    MouseIoCloseDriver();
    installed->Vanish();
    Pass();
    EXPECT_TRUE(Own().empty()) << "the display goes with its mouse";
}

// The control device goes away and comes back without a removal broadcast: the old
// handle stays dead, so the next pass reopens the channel and finds the devices again.
TEST_F(ScanTest, ADriverThatComesBackIsFoundAgainThroughAReopenedChannel) {
    Driver().PlugCorded("usb-wheel-mouse");
    Driver().PlugCorded("ps2-wheel-mouse");
    Start();
    Pass();
    ASSERT_EQ(OfType(VD_DEVICETYPE_MOUSE).size(), 2u);

    // The channel is left open on purpose, so main_.hDriver still holds a handle that no longer
    // answers.
    installed->Vanish();
    Pass();
    EXPECT_TRUE(Own().empty()) << "an unreachable driver takes its devices along";

    installed->Appear();
    Pass();
    const auto mice = OfType(VD_DEVICETYPE_MOUSE);
    ASSERT_EQ(mice.size(), 2u);
    // OfType leaves out displays and other types. Own() counts the lot, so a stray receiver or
    // display from the reopening would show here.
    EXPECT_EQ(Own().size(), 2u) << "nothing but the two mice";
    EXPECT_EQ(mice[0].busType, VD_USB);
    EXPECT_EQ(mice[1].busType, VD_PS2);
    EXPECT_NE(main_.hDriver, INVALID_HANDLE_VALUE);
    // The old notification thread belonged to the dead channel; reopening has to start it again or
    // the driver's events would stay unread.
    EXPECT_NE(main_.hNotifThread, nullptr) << "the notification thread runs again";
    EXPECT_TRUE(Traced("Driver handle is dead, reopening"));
}

// The driver goes away in the middle of a scan: the answers after the model are
// missing, which would make the corded mouse look like a receiver with its model.
TEST_F(ScanTest, AScanThatLosesTheDriverMidwayMakesNoRecord) {
    Driver().PlugCorded("ps2-wheel-mouse");
    Start();
    Pass();
    ASSERT_EQ(OfType(VD_DEVICETYPE_MOUSE).size(), 1u);

    // The device's model is still answered and the three later questions are not.
    // ERROR_DEV_NOT_EXIST says that the driver itself is gone, so the scan gives up, unlike with
    // the single VSTATUS_DEVICE_REMOVED above, where the mouse is kept.
    for (ULONG request : {ULONG(VIOCTL_GETPLUGGEDMODEL), ULONG(VIOCTL_GETCONNECTION), ULONG(VIOCTL_GETSPEED)})
        Driver().FailCall(request, ERROR_DEV_NOT_EXIST);
    Pass();
    EXPECT_TRUE(OfType(VD_DEVICETYPE_RECEIVER).empty()) << "no receiver made of half answers";
    // A scan that is given up marks nothing, so the sweep takes the existing record too. That is
    // the price of not building records from partial answers.
    EXPECT_TRUE(Own().empty()) << "the mouse was not found again";
    EXPECT_TRUE(Traced("Driver gone during the scan"));

    Driver().ClearFaults();
    Pass();
    // With the faults cleared the device answers in full, and it comes back as a PS/2 mouse and
    // nothing else.
    const auto mice = OfType(VD_DEVICETYPE_MOUSE);
    ASSERT_EQ(mice.size(), 1u);
    EXPECT_EQ(mice[0].busType, VD_PS2);
    EXPECT_EQ(Own().size(), 1u);
}

TEST_F(ScanTest, PassesAreSkippedWhileTheSessionIsDisconnected) {
    Driver().PlugCorded("usb-wheel-mouse");
    Start();
    hostManager->SetSessionConnected(false);
    const uint64_t before = hostManager->EnumerationCount();
    // The thread function is called directly on the test thread, so the pass is over when it
    // returns. It returns 0 whether it ran or skipped the pass, which is why the count is compared
    // as well.
    EXPECT_EQ(PointixEnumeratorThread(nullptr), 0u);
    EXPECT_EQ(hostManager->EnumerationCount(), before) << "no enumeration done reported";
    EXPECT_TRUE(Own().empty());

    hostManager->SetSessionConnected(true);
    EXPECT_EQ(PointixEnumeratorThread(nullptr), 0u);
    // Exactly one more: the mouse was plugged before Start(), so no change message adds a pass to
    // the one run here.
    EXPECT_EQ(hostManager->EnumerationCount(), before + 1);
    EXPECT_EQ(Own().size(), 1u);
}

// ---- Lookups ------------------------------------------------------------------

TEST_F(ScanTest, LookupsMatchOnlyTheirOwnTypeAndKeys) {
    Start();
    auto make = [&](ULONG type, ULONG slot, ULONG number, ULONG model, ULONG uniqueId) {
        // The counter is static so that each record made in this test gets a device node value of
        // its own.
        static ULONG node = 0x700;
        tDevice* d = api->DevMgrCreateDevice(LOCK_PointixScanDeviceMouse, type, slot, ++node, 0, VD_USB,
                                             sizeof(tPointixDeviceInfo));
        EXPECT_NE(d, nullptr);
        if (!d) return d;
        // The numbers sit at the start of every module's part, as in this module's.
        auto* info = static_cast<tPointixDeviceInfo*>(d->pUMDinfo[slot]);
        info->ulDeviceNumber = number;
        info->ulDeviceModel = model;
        info->ulDeviceUniqueId = uniqueId;
        // The release names the same slot and lock tag as the create call; a different slot would
        // leave this record's lock held.
        ReleaseRemoveLock(slot, LOCK_PointixScanDeviceMouse, d);
        return d;
    };
    // Made first, so it comes ahead of this module's mouse in the list with the same type, number,
    // model and unique id. A lookup that ignored the owner would return it.
    tDevice* other = make(VD_DEVICETYPE_MOUSE, 4, 3, 150, 7);  // another module's record
    tDevice* mouse = make(VD_DEVICETYPE_MOUSE, UMD_POINTIX, 3, 150, 7);
    tDevice* receiver = make(VD_DEVICETYPE_RECEIVER, UMD_POINTIX, 3, 0, 0);
    ASSERT_NE(other, nullptr);

    struct Case {
        ULONG number, model, uniqueId;
        tDevice* expected;
    };
    // A model or unique id of 0 matches whatever the record holds, so (3, 0, 0) finds the mouse. A
    // value that is given must fit: (3, 150, 8) fails on the unique id and (3, 151, 0) on the
    // model.
    for (const Case& c : {Case{3, 0, 0, mouse}, Case{3, 150, 7, mouse}, Case{3, 150, 8, nullptr},
                          Case{3, 151, 0, nullptr}, Case{4, 0, 0, nullptr}})
        EXPECT_EQ(PointixFindMouse(c.number, c.model, c.uniqueId), c.expected)
            << c.number << " " << c.model << " " << c.uniqueId;
    // The receiver's model really is 0, so this is an exact match. With 150 the only candidate
    // under number 3 is a mouse, which the receiver lookup must not return.
    EXPECT_EQ(PointixFindReceiver(3, 0), receiver);
    EXPECT_EQ(PointixFindReceiver(3, 150), nullptr) << "no wildcard, and never a mouse";
}

TEST_F(ScanTest, DeviceInitResetsTheModulesPartAndConvertFindsTheFirstModel) {
    Start();
    tDevice* d = api->DevMgrCreateDevice(LOCK_PointixScanDeviceMouse, VD_DEVICETYPE_MOUSE, UMD_POINTIX, 0x900, 0, VD_USB,
                                         sizeof(tPointixDeviceInfo));
    ASSERT_NE(d, nullptr);
    tPointixDeviceInfo* info = PXDEVINFO(d);
    // Filling the part with 0x5A first makes a field that the reset misses stand out, where fresh
    // memory might happen to be zero already.
    std::memset(info, 0x5A, sizeof(*info));
    PointixDeviceInit(d);
    // The OR is 0 only if each of the fields is 0, so one line covers the four.
    EXPECT_EQ(info->ulDeviceModel | info->ulDeviceNumber | info->ulDeviceUniqueId | info->bDisplay, 0u);
    EXPECT_EQ(info->ButtonStatus, 0u);
    EXPECT_EQ(info->bReceiverOpen | info->bLockRequest, 0);
    EXPECT_EQ(info->pStatusChange, nullptr);
    // The two registration handles are reset to the invalid value and not to zero. The receiver
    // scan test relies on this to tell a registration that was made from none.
    EXPECT_EQ(info->hDeviceStatusChangeEvent, VD_INVALID_HANDLE_VALUE);
    EXPECT_EQ(info->hExtraButtonsEvent, VD_INVALID_HANDLE_VALUE);
    EXPECT_EQ(info->ulRemovalParam, 0x5A5A5A5Au) << "not touched";
    ReleaseRemoveLock(UMD_POINTIX, LOCK_PointixScanDeviceMouse, d);

    EXPECT_EQ(PointixConvertDeviceModel(140), ModelIdOf(140)) << "the first of two records with PXID 140";
    // An unknown model converts to all ones, whereas the rig's ModelIdOf answers 0 for it, so the
    // two agree on known models alone.
    EXPECT_EQ(PointixConvertDeviceModel(9999), 0xFFFFFFFFu);
}

TEST_F(ScanTest, ExtraButtonDataIsPostedOnTheMousesButtonEvent) {
    Driver().PlugCorded("usb-wheel-mouse");
    Start();
    Pass();
    const auto mouse = Own().at(0);
    // Subscribing puts an event into the shared hardware event list. The loop below picks up its
    // handle there by duid and type, as the callback needs it for its first argument.
    const auto sub = hostManager->Subscribe(mouse.duid, VD_EVENT_MOUSE_BUTTON, 0);
    ASSERT_EQ(sub.status, VD_SUCCESS);
    ULONGLONG hEvent = 0;
    for (tHardwareEvent* e = api->pMain->HWEventList.pFirst; e; e = e->pNext)
        if (e->DUID == mouse.duid && e->EventType == VD_EVENT_MOUSE_BUTTON) hEvent = e->hEvent;
    ASSERT_NE(hEvent, 0u);

    tPostedEvent posted{};
    posted.DUID = mouse.duid;
    // The value is wider than 32 bits on purpose: the client should see 0x00010007, with the upper
    // part, 0xABCD, cut off.
    posted.ulData = 0xABCD00010007ull;
    EXPECT_EQ(PointixExtraButtonsCallback(static_cast<ULONG_PTR>(hEvent), &posted), ULONG(TRUE));
    std::vector<host::EventValue> values;
    ASSERT_TRUE(hostManager->WaitEvents(sub.handle, 1, 300000, &values));
    EXPECT_EQ(values[0].data, 0x00010007u) << "the low 32 bits";

    // A device or an event that is gone: nothing is posted, the answer stays TRUE.
    posted.DUID = 0xDEAD;
    EXPECT_EQ(PointixExtraButtonsCallback(static_cast<ULONG_PTR>(hEvent), &posted), ULONG(TRUE));
    // The real duid is put back so that in the next call the event handle is the one thing that
    // does not fit.
    posted.DUID = mouse.duid;
    EXPECT_EQ(PointixExtraButtonsCallback(0x5555, &posted), ULONG(TRUE));
    // The wait above has already taken the first value, so anything found here would come from one
    // of the two calls that must post nothing.
    EXPECT_TRUE(hostManager->TakeEvents(sub.handle).empty());
}

// ---- The hidden window's procedure ----------------------------------------------

class WindowProcTest : public ScanTest {
protected:
    // Calls the procedure directly, on the test thread. That needs neither a real window nor a
    // message loop, and the result can be checked at once.
    LRESULT Send(UINT msg, WPARAM wParam, const void* header) {
        return PointixWindowProc(main_.hMainWnd, msg, wParam, reinterpret_cast<LPARAM>(header));
    }
    // True when a pass was queued and ran: a long wait when one is expected, a short
    // one when none is.
    bool PassRan(uint64_t before, bool expected) {
        // Scaled, 300000 is about 3 s and 300 about 3 ms. The short wait runs out each time no
        // pass comes, so it sets the cost of the negative cases.
        return hostManager->WaitEnumerationDone(before, expected ? 300000 : 300);
    }
};

TEST_F(WindowProcTest, NoticesQueueAPassAndOtherBroadcastsAreIgnored) {
    Start();
    const GUID driverClass = POINTIX_DRIVER_INTERFACE_GUID_INIT;
    const GUID otherClass = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
    DEV_BROADCAST_DEVICEINTERFACE_A ours{};
    ours.dbcc_size = sizeof(ours);
    ours.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    ours.dbcc_classguid = driverClass;
    // A copy that differs in the class alone, so the removal case checks the comparison of the
    // GUID and not of the device type.
    DEV_BROADCAST_DEVICEINTERFACE_A theirs = ours;
    theirs.dbcc_classguid = otherClass;
    DEV_BROADCAST_HDR volume{};
    volume.dbch_size = sizeof(volume);
    volume.dbch_devicetype = DBT_DEVTYP_VOLUME;

    struct Case {
        const char* what;
        UINT msg;
        WPARAM wParam;
        const void* header;
        bool queues;
        LRESULT result;
    };
    // The cases without data also check that the procedure does not read through a null header.
    // WM_DEVICECHANGE is answered TRUE even when ignored, since for a removal query Windows takes
    // TRUE as consent; the driver's own message returns 0.
    const Case cases[] = {
        {"arrival", WM_DEVICECHANGE, DBT_DEVICEARRIVAL, &ours, true, TRUE},
        {"arrival without data", WM_DEVICECHANGE, DBT_DEVICEARRIVAL, nullptr, false, TRUE},
        {"remove failed", WM_DEVICECHANGE, DBT_DEVICEQUERYREMOVEFAILED, &ours, true, TRUE},
        {"remove failed without data", WM_DEVICECHANGE, DBT_DEVICEQUERYREMOVEFAILED, nullptr, false, TRUE},
        {"removal of the driver's interface", WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, &ours, true, TRUE},
        {"removal of another class", WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, &theirs, false, TRUE},
        {"removal of a volume", WM_DEVICECHANGE, DBT_DEVICEREMOVEPENDING, &volume, false, TRUE},
        {"removal without data", WM_DEVICECHANGE, DBT_DEVICEQUERYREMOVE, nullptr, false, TRUE},
        {"nodes changed", WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, nullptr, false, TRUE},
        {"driver's change message", WM_USER_DEVICECHANGE, 0, nullptr, true, 0},
    };
    for (const Case& c : cases) {
        // The count is taken anew for each case. A pass that is expected is also waited for, so it
        // cannot run on into the next case and be counted there.
        const uint64_t before = hostManager->EnumerationCount();
        EXPECT_EQ(Send(c.msg, c.wParam, c.header), c.result) << c.what;
        EXPECT_EQ(PassRan(before, c.queues), c.queues) << c.what;
    }
}

TEST_F(WindowProcTest, RemovalOfTheDriversHandleClosesTheChannelUntilTheNextRequest) {
    Driver().PlugCorded("usb-wheel-mouse");
    Start();
    // The channel is opened here explicitly, because the procedure compares the broadcast's handle
    // with main_.hDriver and there must be a real one to match.
    ASSERT_TRUE(MouseIoOpenDriver());
    const HANDLE driverHandle = main_.hDriver;

    DEV_BROADCAST_HANDLE other{};
    other.dbch_size = sizeof(other);
    other.dbch_devicetype = DBT_DEVTYP_HANDLE;
    other.dbch_handle = reinterpret_cast<HANDLE>(uintptr_t(0x1234));
    EXPECT_EQ(Send(WM_DEVICECHANGE, DBT_DEVICEQUERYREMOVE, &other), TRUE);
    // The notice has the right device type but another handle, so the handle decides. Closing on
    // it would cut off a driver that is still there.
    EXPECT_EQ(main_.hDriver, driverHandle) << "another handle changes nothing";
    EXPECT_EQ(hostManager->DriverGoneCount(), 0u);

    DEV_BROADCAST_HANDLE ours = other;
    ours.dbch_handle = driverHandle;
    // Already the query closes the channel: Windows does not remove a device while handles to it
    // stay open.
    EXPECT_EQ(Send(WM_DEVICECHANGE, DBT_DEVICEQUERYREMOVE, &ours), TRUE);
    EXPECT_EQ(main_.hDriver, INVALID_HANDLE_VALUE) << "channel closed";
    // The host is told once, and the notice for the other handle above added nothing.
    EXPECT_EQ(hostManager->DriverGoneCount(), 1u);

    Pass();
    EXPECT_NE(main_.hDriver, INVALID_HANDLE_VALUE) << "the next request reopened it";
    EXPECT_EQ(Own().size(), 1u);
}

// The removal of the driver's handle closes the channel but keeps the registration for
// the driver's interface, so that the driver's return is noticed: its arrival queues a
// pass, which reopens the channel and finds the devices, without the host asking.
TEST_F(WindowProcTest, AfterTheDriversHandleIsRemovedItsReturnIsNoticed) {
    Driver().PlugCorded("usb-wheel-mouse");
    Start();
    const GUID driverClass = POINTIX_DRIVER_INTERFACE_GUID_INIT;
    // This test needs a real window, unlike the direct calls through Send(), because the arrival
    // is broadcast to the windows registered for it.
    main_.hMainWnd = WndCreateMainWindow(nullptr, PointixWindowProc, "TESKPointix_RemovalTestWindow");
    ASSERT_NE(main_.hMainWnd, nullptr);
    // Registered by interface class, not by handle, so it does not depend on the channel and can
    // outlive its closing.
    main_.hNotifyDevNode = WndRegisterClassChangeNotifications(main_.hMainWnd, &driverClass);
    ASSERT_NE(main_.hNotifyDevNode, nullptr);
    Pass();
    ASSERT_EQ(Own().size(), 1u);

    DEV_BROADCAST_HANDLE removal{};
    removal.dbch_size = sizeof(removal);
    removal.dbch_devicetype = DBT_DEVTYP_HANDLE;
    removal.dbch_handle = main_.hDriver;
    EXPECT_EQ(Send(WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, &removal), TRUE);
    EXPECT_EQ(main_.hDriver, INVALID_HANDLE_VALUE) << "channel closed";
    EXPECT_NE(main_.hNotifyDevNode, nullptr) << "the interface registration stays";

    // The driver goes and returns without a notice of its own, so the broadcast below is the one
    // thing that can cause a pass.
    installed->Vanish();
    installed->Appear();
    const uint64_t before = hostManager->EnumerationCount();
    const os::BroadcastResult arrival =
        os::BroadcastInterfaceEvent(DBT_DEVICEARRIVAL, driverClass, "\\\\?\\root#vmouke#0000#{f117b9b3}");
    // One delivery is the test window's registration; 0 would mean that closing the channel had
    // dropped it.
    EXPECT_EQ(arrival.delivered, 1u) << "the window still hears of the driver's interface";
    EXPECT_TRUE(PassRan(before, true)) << "the arrival queued a pass";
    EXPECT_NE(main_.hDriver, INVALID_HANDLE_VALUE) << "the pass reopened the channel";
    EXPECT_EQ(Own().size(), 1u);

    // The test made the window itself, so it also takes it down, after closing the channel that
    // the last pass reopened.
    MouseIoCloseDriver();
    DestroyWindow(main_.hMainWnd);
}

TEST_F(WindowProcTest, SlotMessagesReachTheirEventAndFreeSlotsAreDropped) {
    Start();
    // A free slot: asserted and dropped.
    EXPECT_EQ(PointixWindowProc(main_.hMainWnd, POINTIX_SLOT_MESSAGE_BASE + 5, 0, 0x1), 0);
    // The slot is the message number less the base, here 5. No event was registered after Start(),
    // so the slot is free, and the trace names it as the message's offset.
    EXPECT_TRUE(Traced("WM_APP+5"));
    EXPECT_TRUE(Traced("assert FALSE"));
}

}  // namespace
}  // namespace teskpx::test
