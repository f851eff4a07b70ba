// PointixDispatchEvent: button changes, movement and the cases that post nothing, with
// the values reaching a client's subscription through the device manager.
#include "dispatch_rig.h"

namespace teskpx::test {
namespace {

// Runs single driver reports through dispatch and compares what a subscriber received with an
// expected list. The table tests add a device record, bind a hardware event to it with a
// notification type and mask, dispatch a raw lParam and read the binding's values back. Button
// cases also depend on ButtonStatus in the device record, which is seeded before the dispatch
// because changes are worked out against it and which the dispatch then updates. The last tests
// judge the unusual paths by their trace lines, one of them with an event record built by hand.
struct ButtonCase {
    const char* name;
    ULONG previous;
    ULONG mask;
    LPARAM lParam;
    // The high word is 1 for a press and 2 for a release, the low word is the button number
    // counted from 1: 0x20002 is button 2 released.
    std::vector<uint32_t> posted;
    // ButtonStatus after the dispatch: the low 16 bits of lParam, masked or not, so 0x38001 leaves
    // 0x8001.
    ULONG remembered;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ButtonCase; without it a failing case is printed as raw bytes.
void PrintTo(const ButtonCase& c, std::ostream* os) { *os << c.name; }


// The parameter interface is mixed in here because DispatchTest itself also serves plain TEST_F
// tests.
class ButtonDispatch : public DispatchTest, public testing::WithParamInterface<ButtonCase> {};

TEST_P(ButtonDispatch, PostsEachMaskedChangeAndRemembersAllButtons) {
    const ButtonCase& c = GetParam();
    tDevice* mouse = AddRecord(kMouseA, VD_DEVICETYPE_MOUSE);
    Binding buttons = Bind(mouse, VD_EVENT_MOUSE_BUTTON, DEMT_BUTTON_MASK, c.mask);
    PXDEVINFO(mouse)->ButtonStatus = c.previous;

    DispatchNow(buttons, c.lParam);

    // The whole vector is compared, so an extra, missing or reordered value fails as well.
    EXPECT_EQ(Values(buttons, 0), c.posted);
    EXPECT_EQ(PXDEVINFO(mouse)->ButtonStatus, c.remembered);
}

// In UpAndDownAtOnce the status goes from 0x1 to 0x2, so bits 0 and 1 both changed: bit 0 is now
// clear and gives 0x20001, bit 1 is now set and gives 0x10002. The order follows the bit number,
// not presses before releases.
INSTANTIATE_TEST_SUITE_P(
    Cases, ButtonDispatch,
    testing::Values(ButtonCase{"TwoDownLowestFirst", 0x0, 0x3, 0x3, {0x10001, 0x10002}, 0x3},
                    ButtonCase{"OneUp", 0x3, 0x3, 0x1, {0x20002}, 0x1},
                    ButtonCase{"OutsideMaskOnlyRemembered", 0x0, 0x3, 0x4, {}, 0x4},
                    ButtonCase{"OutsideMaskReleaseBesideMaskedPress", 0x4, 0x3, 0x1, {0x10001}, 0x1},
                    ButtonCase{"SixteenthButton", 0x0, 0xFFFF, 0x8000, {0x10010}, 0x8000},
                    ButtonCase{"BitsAboveSixteenIgnored", 0x0, 0xFFFF, 0x38001, {0x10001, 0x10010}, 0x8001},
                    ButtonCase{"NoChange", 0x5, 0xFFFF, 0x5, {}, 0x5},
                    ButtonCase{"UpAndDownAtOnce", 0x1, 0xFFFF, 0x2, {0x20001, 0x10002}, 0x2}),
    [](const testing::TestParamInfo<ButtonCase>& info) { return std::string(info.param.name); });

// Movement and wheel share notification type 4; the hardware event's type says which
// part of the report its clients get: X and Y in bits 0-15, wheel steps in bits 16-23.
struct MoveCase {
    const char* name;
    ULONG eventType;
    LPARAM lParam;
    std::vector<uint32_t> posted;
};
void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }


class MoveDispatch : public DispatchTest, public testing::WithParamInterface<MoveCase> {};

TEST_P(MoveDispatch, PostsItsOwnPartOfTheReportAsSignedValues) {
    const MoveCase& c = GetParam();
    tDevice* mouse = AddRecord(kMouseA, VD_DEVICETYPE_MOUSE);
    // A wheel binding carries mask bit 0, the bit that registration sets when a movement
    // notification has to include the wheel.
    const ULONG mask = c.eventType == VD_EVENT_MOUSE_WHEEL ? 1u : 0u;
    Binding binding = Bind(mouse, c.eventType, DEMT_MOVEMENT, mask);

    DispatchNow(binding, c.lParam);

    EXPECT_EQ(Values(binding, 0), c.posted);
}

constexpr ULONG kMove = VD_EVENT_MOUSE_MOVE;
constexpr ULONG kWheel = VD_EVENT_MOUSE_WHEEL;

// X and Y are signed bytes widened to 16 bits each: 0x7F80 holds X 0x80 (-128) and Y 0x7F (127)
// and posts 0x007FFF80. The wheel byte is widened to 32 bits, so 0x80 becomes 0xFFFFFF80. A report
// whose own part is zero posts nothing, whatever the other part holds.
INSTANTIATE_TEST_SUITE_P(Cases, MoveDispatch,
                         testing::Values(MoveCase{"RightAndUp", kMove, 0xFF01, {0xFFFF0001u}},
                                         MoveCase{"None", kMove, 0x0, {}},
                                         MoveCase{"Extremes", kMove, 0x7F80, {0x007FFF80u}},
                                         MoveCase{"OnlyY", kMove, 0x0100, {0x00010000u}},
                                         MoveCase{"WheelBitsOnlyPostNothing", kMove, 0xAB0000, {}},
                                         MoveCase{"MoveIgnoresTheWheel", kMove, 0x020201, {0x00020001u}},
                                         MoveCase{"WheelUp", kWheel, 0x010000, {1u}},
                                         MoveCase{"WheelDownIsNegative", kWheel, 0xFF0000, {0xFFFFFFFFu}},
                                         MoveCase{"WheelExtremes", kWheel, 0x800000, {0xFFFFFF80u}},
                                         MoveCase{"WheelIgnoresMovement", kWheel, 0xFF01, {}},
                                         MoveCase{"WheelBesideMovement", kWheel, 0x03FF01, {3u}}),
                         [](const testing::TestParamInfo<MoveCase>& info) { return std::string(info.param.name); });

TEST_F(DispatchTest, UnhandledTypeIsAssertedAndPostsNothing) {
    tDevice* mouse = AddRecord(kMouseA, VD_DEVICETYPE_MOUSE);
    Binding viaReceiver = Bind(mouse, VD_EVENT_MOUSE_STATUS, PX_NOTIF_TYPE_VIA_RECEIVER, 0);

    DispatchNow(viaReceiver, 0x100);

    EXPECT_TRUE(Values(viaReceiver, 0).empty());
    EXPECT_TRUE(Traced("assert FALSE"));
    // The device pin was given back: the record can still be removed at once.
    ASSERT_TRUE(AcquireRemoveLock(UMD_POINTIX, LOCK_PointixReceiverStatusChangeCallbackDevice, mouse));
    EXPECT_TRUE(api->DevMgrRemoveDevice(LOCK_PointixReceiverStatusChangeCallbackDevice, UMD_POINTIX, mouse, 0));
}

TEST_F(DispatchTest, DeviceThatCannotBeLockedDropsTheMessage) {
    // An event naming a device the host does not know.
    tHardwareEvent event{};
    tPointixHardwareEventInfo info{};
    // Type, mask and the changed bit in lParam are all valid, which leaves the unknown DUID as the
    // reason for the drop.
    info.ulNotifType = DEMT_BUTTON_MASK;
    info.ulNotifMask = 0xFFFF;
    event.DUID = 0x7777;
    event.EventUMDFlag = UMD_POINTIX_BIT;
    event.pEventUMDinfo[UMD_POINTIX] = &info;
    tDriverMsg m{};
    m.uMsg = POINTIX_SLOT_MESSAGE_BASE;
    m.lParam = 1;

    // The event is handed over directly, so no slot is looked up for the message number.
    PointixDispatchEvent(&event, &m);

    EXPECT_TRUE(Traced("PointixDispatchEvent - Failed to aquire lock on DUID 0x00007777."));
}

TEST_F(DispatchTest, TracesEachMessage) {
    tDevice* mouse = AddRecord(kMouseA, VD_DEVICETYPE_MOUSE);
    Binding move = Bind(mouse, VD_EVENT_MOUSE_MOVE, DEMT_MOVEMENT, 0);

    DispatchNow(move, 0x0201);

    // uMsg is printed in decimal, 32768 being 0x8000. The number depends on the binding's slot, so
    // another Bind ahead of this one can change the expected text.
    EXPECT_TRUE(Traced("PointixDispatchEvent - uMsg 32768. wP 00000000. lP 00000201."));
    EXPECT_TRUE(Traced("PointixDispatchEvent - MouseMove 00000201."));
}

}  // namespace
}  // namespace teskpx::test
