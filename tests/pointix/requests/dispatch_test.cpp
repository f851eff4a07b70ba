// The dispatch table, the mapping of driver statuses and the family rule of the simple
// driver-backed handlers.
#include <functional>

#include "request_rig.h"

namespace teskpx::test {
namespace {

using driver::MouseDriver;

// A row is consumed twice. The reach test sends a record of `recordSize` bytes and compares only
// the first entry of the driver log, so later requests of the same handler go unchecked. The
// null-argument test walks the same rows with one shared 140-byte buffer, so a row with a longer
// record needs that buffer to grow as well.
struct DispatchCase {
    ULONG code;
    ULONG recordSize;
    ULONG request;                  // first driver request the handler makes; 0 for none
    // Left empty for requests that carry no function number; the comparison is then skipped. It
    // matters for rows that share a request: VD_SET_MOUSE_SMART_SCROLL and VD_SET_RCV_LOCK_STATE
    // both open with VIOCTL_SETPARAM and differ only here.
    std::optional<ULONG> function;  // of a parameter request
};

// Each code with a handler reaches it: its first driver request arrives.
const DispatchCase kDispatch[] = {
    {VD_GET_BATTERY_STATUS, 12, VIOCTL_GETPARAM, FN_BATTERY_STATUS},
    {VD_GET_CHANNEL_STATUS, 8, VIOCTL_GETCHANNELSTATUS, {}},
    {VD_GET_TIME_STAMP, 24, VIOCTL_GETTIMESTAMP, {}},
    {VD_GET_MOUSE_SPEED, 12, VIOCTL_GETSPEED, {}},
    {VD_SET_MOUSE_SPEED, 12, VIOCTL_SETSPEED, {}},
    {VD_GET_MOUSE_ACCELERATION, 8, VIOCTL_GETACCELERATION, {}},
    {VD_SET_MOUSE_ACCELERATION, 8, VIOCTL_SETACCELERATION, {}},
    {VD_GET_MOUSE_BUTTON_MAPPING, 12, VIOCTL_GETBUTTONMAPPING, {}},
    {VD_SET_MOUSE_BUTTON_MAPPING, 12, VIOCTL_SETBUTTONMAPPING, {}},
    {VD_GET_MOUSE_CHORDING_DELAY, 8, VIOCTL_GETCHORDINGDELAY, {}},
    {VD_SET_MOUSE_CHORDING_DELAY, 8, VIOCTL_SETCHORDINGDELAY, {}},
    {VD_GET_MOUSE_ORIENTATION, 8, VIOCTL_GETORIENTATION, {}},
    {VD_SET_MOUSE_ORIENTATION, 8, VIOCTL_SETORIENTATION, {}},
    {VD_SET_MOUSE_SMART_SCROLL, 8, VIOCTL_SETPARAM, FN_SPECIAL_BUTTONS},
    {VD_SET_MOUSE_BUTTON_SWAPPING, 16, VIOCTL_SETBUTTONSWAP, {}},
    {VD_GET_MOUSE_RESOLUTION, 16, VIOCTL_GETPARAM, FN_GET_SENSOR_RESOLUTION},
    {VD_SET_MOUSE_RESOLUTION, 16, VIOCTL_SETPARAM, FN_SET_SENSOR_RESOLUTION},
    {VD_GET_MOUSE_RESOLUTION_XY, 20, VIOCTL_GETPARAM, FN_GET_SENSOR_RESOLUTION},
    {VD_SET_MOUSE_RESOLUTION_XY, 20, VIOCTL_SETPARAM, FN_SET_SENSOR_RESOLUTION},
    {VD_GET_MOUSE_SENSOR_RESOLUTION, 8, VIOCTL_GETPARAM, FN_GET_SENSOR_RESOLUTION},
    {VD_SET_MOUSE_SENSOR_RESOLUTION, 8, VIOCTL_SETPARAM, FN_SET_SENSOR_RESOLUTION},
    {VD_SET_MOUSE_REPORT_RATE_ACC, 8, VIOCTL_SETPARAM, FN_COMPENSATION},
    {VD_SET_MOUSE_RES_CHANGE_BTN, 8, VIOCTL_SETPARAM, FN_SPECIAL_BUTTONS},
    {VD_GET_MOUSE_RESOLUTION_LIST, 140, VIOCTL_GETPARAM, FN_RIVIZODE_TABLESIZE},
    {VD_SET_MOUSE_RESOLUTION_LIST, 140, VIOCTL_SETPARAM, FN_RIVIZODE_TABLESIZE},
    {VD_GET_MOUSE_RESOLUTION_INDEX, 8, VIOCTL_GETPARAM, FN_GET_RIVIZODE_INDEX},
    {VD_SET_MOUSE_RESOLUTION_INDEX, 8, VIOCTL_SETPARAM, FN_SET_RIVIZODE_INDEX},
    {VD_GET_MOUSE_RESOLUTION_BUTTONS, 12, VIOCTL_GETPARAM, FN_RIVIZODE_INC_BTN},
    {VD_SET_MOUSE_RESOLUTION_BUTTONS, 12, VIOCTL_SETPARAM, FN_RIVIZODE_DEC_BTN},
    {VD_GET_MOUSE_WHEEL_ACCELERATION, 24, VIOCTL_GETPARAM, FN_WHEEL_ACCELERATION},
    {VD_SET_MOUSE_WHEEL_ACCELERATION, 24, VIOCTL_SETPARAM, FN_WHEEL_ACCELERATION},
    {VD_GET_MOUSE_WHEEL_FILTER, 20, VIOCTL_GETPARAM, FN_SNAPSTOP_FLAGS},
    {VD_SET_MOUSE_WHEEL_FILTER, 20, VIOCTL_SETPARAM, FN_SNAPSTOP_FLAGS},
    {VD_GET_MOUSE_WHEEL_SPEED, 12, VIOCTL_GETPARAM, FN_WHEEL_SPEED},
    {VD_SET_MOUSE_WHEEL_SPEED, 12, VIOCTL_SETPARAM, FN_WHEEL_SPEED},
    {VD_SET_MOUSE_IN_USE_EVENT, 16, VIOCTL_SETINUSEEVENT, {}},
    {VD_SET_RCV_LOCK_STATE, 8, VIOCTL_SETPARAM, FN_RECEIVER_LOCK},
};

// Fills every record so that each handler gets as far as its first driver request.
std::vector<uint8_t> RecordFor(ULONG code, ULONG size) {
    // Fields that no case below fills stay zero, which is enough for most codes to reach the
    // driver.
    std::vector<uint8_t> bytes(size, 0);
    // Offsets count bytes, so 4 is the second 32-bit field. Nothing checks the bounds: the
    // caller's size must cover offset plus four, or the copy runs past the vector.
    auto put = [&](size_t offset, ULONG value) { std::memcpy(bytes.data() + offset, &value, sizeof(value)); };
    // A float needs its own writer, because passing 1.0f to `put` would convert it to the integer
    // 1 and store the bits 0x00000001 instead of 0x3F800000.
    auto putf = [&](size_t offset, float value) {
        std::memcpy(bytes.data() + offset, &value, sizeof(value));
    };
    // The first word of each record is its own size in bytes, so this must match the length of the
    // vector.
    put(0, size);
    switch (code) {
        case VD_SET_MOUSE_RESOLUTION:
            put(4, 800);
            break;
        // The 20-byte record becomes 20, 800, 800, 0, 0 when read as words.
        case VD_SET_MOUSE_RESOLUTION_XY:
            put(4, 800);
            put(8, 800);
            break;
        case VD_SET_MOUSE_SENSOR_RESOLUTION:
            put(4, 800);
            break;
        case VD_SET_MOUSE_REPORT_RATE_ACC:
            put(4, 8);
            break;
        case VD_SET_MOUSE_WHEEL_SPEED:
            putf(4, 1.0f);
            putf(8, 1.0f);
            break;
        // Zero would not do here: the receiver lock accepts 1 and 2 and refuses 0 before anything
        // is sent, so the reach test would find an empty log.
        case VD_SET_RCV_LOCK_STATE:
            put(4, 1);
            break;
        // Getters and the remaining setters go out with the size word alone.
        default:
            break;
    }
    return bytes;
}

// Only the route is judged. The result of DeviceControl is dropped, so a row passes as soon as the
// right request arrives first, whatever status the handler then returns.
TEST_F(RequestTest, EachCodeReachesItsHandler) {
    // One mouse serves all rows, the receiver codes included, and it is added once before the
    // loop. What a setter row changes is therefore still in place when the later rows run.
    tDevice* mouse = AddDevice(kMouse0, kModel400To1600);
    for (const DispatchCase& c : kDispatch) {
        SCOPED_TRACE(testing::Message() << std::hex << "code 0x" << c.code);
        // Without this, `log.front()` would still be the request of the first row.
        Driver().ClearLog();
        std::vector<uint8_t> record = RecordFor(c.code, c.recordSize);
        hostManager->DeviceControl(mouse->DUID, c.code, record);
        auto log = Driver().Log();
        // This has to be an ASSERT: calling front() on an empty log is undefined, so the test must
        // stop here and not merely record the failure.
        ASSERT_FALSE(log.empty()) << "no driver request";
        EXPECT_EQ(log.front().request, c.request);
        if (c.function) {
            EXPECT_EQ(log.front().function, c.function);
        }
    }
}

// Zero is passed where the other tests pass a DUID, so these codes must be answered without a
// device to look up. The mouse is registered but never addressed.
TEST_F(RequestTest, RequestsForNoDeviceReachTheirHandlers) {
    AddDevice(kMouse0);
    struct Case {
        ULONG code;
        ULONG size;
        // Zero means that the log must stay empty.
        ULONG request;
        VDSTATUS status;
    };
    const Case cases[] = {
        {VD_GET_LAST_USED_DEVICE, 8, VIOCTL_GETLASTMOVED, VD_SUCCESS},
        {VD_SET_MOUSE_DRIVER_TYPE, 8, VIOCTL_SETGLOBALPARAM, VD_SUCCESS},
        {VD_SEND_INPUT, 4, 0, VD_IOCONTROL_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "code 0x" << c.code);
        Driver().ClearLog();
        // Unlike the records of RecordFor, this one leaves even the size word at zero. For
        // VD_SET_MOUSE_DRIVER_TYPE the word at offset 4 then asks for type 0.
        std::vector<uint8_t> record(c.size, 0);
        auto result = hostManager->DeviceControl(0, c.code, record);
        EXPECT_EQ(result.status, c.status);
        auto log = Driver().Log();
        // VD_SEND_INPUT must report its error without having asked the driver anything, so an
        // error status alone is not enough.
        if (c.request == 0) {
            EXPECT_TRUE(log.empty());
        } else {
            ASSERT_FALSE(log.empty());
            EXPECT_EQ(log.front().request, c.request);
        }
    }
}

// Each refused code is tried through both entrances, the direct call with a device pointer and the
// host manager with a DUID, and both must give the same status. A code that gains a handler has to
// move from this table to kDispatch.
TEST_F(RequestTest, CodesWithoutAHandlerAreRefusedWithoutADriverRequest) {
    tDevice* mouse = AddDevice(kMouse0);
    const std::pair<ULONG, VDSTATUS> cases[] = {
        {VD_GET_MOUSE_SMART_SCROLL, VD_NOT_IMPLEMENTED},    // 0x0100000A
        {VD_GET_MOUSE_RES_CHANGE_BTN, VD_NOT_IMPLEMENTED},  // 0x01000019
        {VD_SET_RCV_MODE, VD_NOT_IMPLEMENTED},              // 0x03000001
        {0x0000001Fu, VD_NOT_IMPLEMENTED},
        {VD_LAST_FUNCTION, VD_NOT_IMPLEMENTED},
        {VD_SET_RCV_FLOCK_STATE, VD_DEVICE_NOT_CAPABLE},  // 0x03000003
    };
    for (auto [code, status] : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "code 0x" << code);
        std::vector<uint8_t> record(16, 0);
        ULONG returned = 77;
        EXPECT_EQ(deviceControl(mouse, code, record.data(), &returned, 0, 0), status);
        EXPECT_EQ(hostManager->DeviceControl(mouse->DUID, code, record).status, status);
    }
    // Checked once for both calls of all the rows. The log is never cleared in this test, so
    // adding the mouse must not leave a request in it either.
    EXPECT_TRUE(Driver().Log().empty());
}

// The speed query carries the statuses because it passes the driver's answer on. The speed setter
// would not do: it reports success whenever its request completed. The rows -99 and 7 show that
// statuses without a mapping of their own, negative or positive, end as VD_UNSUCCESSFULL.
TEST_F(RequestTest, DriverStatusesMapOntoStatusCodes) {
    tDevice* mouse = AddDevice(kMouse0);
    const std::pair<LONG, VDSTATUS> cases[] = {
        {0, VD_SUCCESS},
        {-1, VD_DEVICE_REMOVAL},
        {-2, VD_NOT_IMPLEMENTED},
        {-3, VD_INVALID_PARAMETER},
        {-5, VD_UNSUCCESSFULL},
        {-7, VD_INVALID_PARAMETER},
        {-10, VD_INVALID_PARAMETER},
        {-12, VD_DEVICE_NOT_CAPABLE},
        {-13, VD_DEVICE_NOT_CAPABLE},
        {-22, VD_NOT_IMPLEMENTED},
        {-37, VD_INVALID_HANDLE},
        {-99, VD_UNSUCCESSFULL},
        {7, VD_UNSUCCESSFULL},
    };
    for (auto [driverStatus, status] : cases) {
        SCOPED_TRACE(testing::Message() << "driver status " << driverStatus);
        // Drops the answer forced for the previous row before the next one is set.
        Driver().ClearFaults();
        Driver().AnswerStatus(VIOCTL_GETSPEED, driverStatus);
        // Three 32-bit words: the size, 12, and the two values the query fills in.
        tVdPairRecord record{12, 0, 0};
        EXPECT_EQ(Send(mouse, VD_GET_MOUSE_SPEED, record).status, status);
    }
    // As an unsigned 32-bit number -12 is 0xFFFFFFF4, and 0x80000015 is the code that the -12 row
    // expects, VD_DEVICE_NOT_CAPABLE.
    EXPECT_TRUE(Traced("PointixStatusCodeToDllApiStatus - d-12 (0xFFFFFFF4) -> 0x80000015.\n"));
}

// The family rule: completed with 0, with -1, with another status, or not completed.
struct FamilyCase {
    const char* name;
    ULONG code;
    ULONG request;
    ULONG recordSize;
    // The getters hand back their whole record and the setters nothing, except that setting the
    // chording delay returns 8.
    ULONG successSize;
    // This covers a bad status from the driver only. A request that never completed is an error
    // for these setters too.
    bool setterIgnoresStatus;  // reports success whenever the request completed
    // Nonzero for the chording setter alone, whose returned size is 8 whether the request succeeds
    // or fails.
    ULONG failureSize;         // returned size when the request failed
};

// Setters do not share one rule: speed, acceleration and orientation ignore the driver's status,
// while mapping, swapping and chording report it. A new row has to be sorted into one of the two
// groups.
const FamilyCase kFamily[] = {
    {"get speed", VD_GET_MOUSE_SPEED, VIOCTL_GETSPEED, 12, 12, false, 0},
    {"set speed", VD_SET_MOUSE_SPEED, VIOCTL_SETSPEED, 12, 0, true, 0},
    {"get acceleration", VD_GET_MOUSE_ACCELERATION, VIOCTL_GETACCELERATION, 8, 8, false, 0},
    {"set acceleration", VD_SET_MOUSE_ACCELERATION, VIOCTL_SETACCELERATION, 8, 0, true, 0},
    {"get channel (of a receiver)", VD_GET_CHANNEL_STATUS, VIOCTL_GETCHANNELSTATUS, 8, 8, false, 0},
    {"get mapping", VD_GET_MOUSE_BUTTON_MAPPING, VIOCTL_GETBUTTONMAPPING, 12, 12, false, 0},
    {"set mapping", VD_SET_MOUSE_BUTTON_MAPPING, VIOCTL_SETBUTTONMAPPING, 12, 0, false, 0},
    {"set swapping", VD_SET_MOUSE_BUTTON_SWAPPING, VIOCTL_SETBUTTONSWAP, 16, 0, false, 0},
    {"get chording", VD_GET_MOUSE_CHORDING_DELAY, VIOCTL_GETCHORDINGDELAY, 8, 8, false, 0},
    {"set chording", VD_SET_MOUSE_CHORDING_DELAY, VIOCTL_SETCHORDINGDELAY, 8, 8, false, 8},
    {"get orientation", VD_GET_MOUSE_ORIENTATION, VIOCTL_GETORIENTATION, 8, 8, false, 0},
    {"set orientation", VD_SET_MOUSE_ORIENTATION, VIOCTL_SETORIENTATION, 8, 0, true, 0},
};

// Failure messages print the number, counted from zero, so "outcome 2" is Refused.
enum class Outcome { Success, Removed, Refused, NotSent };

// Runs the 12 rows against the four outcomes, 48 calls in all. Each call checks the status, the
// returned size and, on failure, that the record came back byte for byte.
TEST_F(RequestTest, FamilyRuleOutcomesAndReturnedSizes) {
    tDevice* mouse = AddDevice(kMouse0);
    // Corded mice have no radio channel: that query goes to the receiver.
    tDevice* receiver = AddDevice(kReceiver, kModelPlain, VD_DEVICETYPE_RECEIVER);
    // None of these values equals the 0xA5 filler, so a getter that copied one out in spite of a
    // failure would change the record and be caught.
    Driver().UpdateDevice(kMouse0, [](driver::SimDevice& d) {
        d.speed1 = 11;
        d.speed2 = 22;
        d.acceleration = 33;
        d.channelStatus = 44;
        d.chordingDelay = 55;
        d.orientation = 66;
        d.buttonMapping[2] = 77;
    });
    for (const FamilyCase& c : kFamily) {
        for (Outcome outcome : {Outcome::Success, Outcome::Removed, Outcome::Refused, Outcome::NotSent}) {
            SCOPED_TRACE(testing::Message() << c.name << " outcome " << int(outcome));
            // A fault set for one outcome must not reach the next; otherwise the NotSent fault of
            // one row could spoil the Success pass of a later row with the same request.
            Driver().ClearFaults();
            VDSTATUS expected = VD_SUCCESS;
            switch (outcome) {
                case Outcome::Success:
                    break;
                case Outcome::Removed:
                    Driver().AnswerStatus(c.request, -1);
                    // With -1 from the driver, "get speed" expects VD_DEVICE_REMOVAL, but "set
                    // speed" expects VD_SUCCESS and, further down, its success size of 0.
                    expected = c.setterIgnoresStatus ? VD_SUCCESS : VD_DEVICE_REMOVAL;
                    break;
                case Outcome::Refused:
                    Driver().AnswerStatus(c.request, VSTATUS_NOT_CAPABLE);
                    expected = c.setterIgnoresStatus ? VD_SUCCESS : VD_DEVICE_NOT_CAPABLE;
                    break;
                case Outcome::NotSent:
                    // No status comes back from a request that did not complete, so there is
                    // nothing a setter could ignore: all the rows expect the same error.
                    Driver().FailCall(c.request);
                    expected = VD_IOCONTROL_ERROR;
                    break;
            }
            // Button 2 asked for; the rest a pattern that must stay on failure.
            std::vector<uint8_t> record(c.recordSize, 0xA5);
            // The second word means something different from row to row: the button for the
            // mapping requests, the new value for setters such as the chording delay, and for
            // plain getters an output that gets overwritten.
            const ULONG size = c.recordSize, button = 2;
            std::memcpy(record.data(), &size, 4);
            std::memcpy(record.data() + 4, &button, 4);
            // DeviceControl writes its outputs into the record it is given, so the comparison
            // needs a copy taken before the call.
            const std::vector<uint8_t> before = record;
            tDevice* device = c.code == VD_GET_CHANNEL_STATUS ? receiver : mouse;
            auto result = hostManager->DeviceControl(device->DUID, c.code, record);
            EXPECT_EQ(result.status, expected);
            // The size follows the expected status and not the outcome: a refused "set speed"
            // still counts as a success and is held to `successSize`.
            EXPECT_EQ(result.returnedSize, expected == VD_SUCCESS ? c.successSize : c.failureSize);
            // After a success the contents are not looked at here; the two value tests below do
            // that.
            if (expected != VD_SUCCESS) {
                EXPECT_EQ(record, before) << "outputs untouched on failure";
            }
        }
    }
}

TEST_F(RequestTest, FamilyRuleCopiesTheDriversValues) {
    tDevice* mouse = AddDevice(kMouse0);
    Driver().UpdateDevice(kMouse0, [](driver::SimDevice& d) {
        d.speed1 = 11;
        d.speed2 = 22;
        d.orientation = 3;
        d.buttonMapping[2] = 77;
    });
    // The driver's two speeds land in order at offsets 4 and 8.
    tVdPairRecord speed{12, 0, 0};
    EXPECT_EQ(Send(mouse, VD_GET_MOUSE_SPEED, speed).returnedSize, 12u);
    EXPECT_EQ(speed.ulValue1, 11u);
    EXPECT_EQ(speed.ulValue2, 22u);

    // The first value is an input here: it names button 2, and the answer arrives in the second
    // value.
    tVdPairRecord mapping{12, 2, 0};
    EXPECT_EQ(Send(mouse, VD_GET_MOUSE_BUTTON_MAPPING, mapping).status, VD_SUCCESS);
    EXPECT_EQ(mapping.ulValue2, 77u);

    tVdPairRecord newSpeed{12, 5, 9};
    EXPECT_EQ(Send(mouse, VD_SET_MOUSE_SPEED, newSpeed).status, VD_SUCCESS);
    EXPECT_EQ(Driver().Device(kMouse0).speed1, 5u);
    EXPECT_EQ(Driver().Device(kMouse0).speed2, 9u);

    // The words are 16, 1, 1, 4 at offsets 0, 4, 8 and 12. The setting differs from the other
    // three, so reading a wrong offset would leave 16 or 1 in the driver.
    tVdSwapRecord swap{16, 1, 1, 4};
    EXPECT_EQ(Send(mouse, VD_SET_MOUSE_BUTTON_SWAPPING, swap).status, VD_SUCCESS);
    EXPECT_EQ(Driver().Device(kMouse0).swap, 4u) << "the setting is read at offset 12";

    tVdValueRecord orientation{8, 0};
    EXPECT_EQ(Send(mouse, VD_GET_MOUSE_ORIENTATION, orientation).status, VD_SUCCESS);
    EXPECT_EQ(orientation.ulValue, 3u);
    // The trace line shows the value read from the driver, which is why a 3 was stored above.
    EXPECT_TRUE(Traced("MouseIoGetOrientation - Orientation 3.\n"));
}

// Every simple request moves its values between the client's record and the driver's
// record of the size the driver expects, for the device's own number.
struct ValueCase {
    const char* name;
    ULONG code;
    ULONG request;
    // One number serves the input and the output buffer, since both must have this size. It is
    // independent of the client's record: "get acceleration" takes 8 bytes from the client but
    // sends 16 to the driver.
    DWORD driverSize;
    std::vector<ULONG> in;                                             // the client's record, ulSize first
    std::vector<ULONG> out;                                            // the record afterwards
    // Reads the setting back from the simulated device after the call. Getters leave it null, and
    // the check is then skipped.
    std::function<std::vector<ULONG>(const driver::SimDevice&)> held;  // setters: what the driver keeps
    std::vector<ULONG> heldValues;
};

// The order of the rows matters, because the driver's values are stored once before the loop. "get
// speed" expects 11 and 22, and would find 5 and 9 if "set speed" ran first; acceleration,
// chording and orientation depend on the same order. The two mapping rows use different buttons, 2
// and 3. An 0xA5 in `in` marks an output that must be overwritten.
const ValueCase kValues[] = {
    {"get speed", VD_GET_MOUSE_SPEED, VIOCTL_GETSPEED, 16, {12, 0xA5, 0xA5}, {12, 11, 22}, nullptr, {}},
    {"set speed",
     VD_SET_MOUSE_SPEED,
     VIOCTL_SETSPEED,
     16,
     {12, 5, 9},
     {12, 5, 9},
     [](const driver::SimDevice& d) {
         // The braces matter: they give the two elements 5 and 9, where parentheses would give
         // five elements of 9.
         return std::vector<ULONG>{d.speed1, d.speed2};
     },
     {5, 9}},
    {"get acceleration",
     VD_GET_MOUSE_ACCELERATION,
     VIOCTL_GETACCELERATION,
     16,
     {8, 0xA5},
     {8, 33},
     nullptr,
     {}},
    {"set acceleration",
     VD_SET_MOUSE_ACCELERATION,
     VIOCTL_SETACCELERATION,
     16,
     {8, 7},
     {8, 7},
     [](const driver::SimDevice& d) { return std::vector<ULONG>{d.acceleration}; },
     {7}},
    {"get channel", VD_GET_CHANNEL_STATUS, VIOCTL_GETCHANNELSTATUS, 16, {8, 0xA5}, {8, 44}, nullptr, {}},
    {"get mapping",
     VD_GET_MOUSE_BUTTON_MAPPING,
     VIOCTL_GETBUTTONMAPPING,
     16,
     {12, 2, 0xA5},
     {12, 2, 77},
     nullptr,
     {}},
    {"set mapping",
     VD_SET_MOUSE_BUTTON_MAPPING,
     VIOCTL_SETBUTTONMAPPING,
     16,
     {12, 3, 88},
     {12, 3, 88},
     [](const driver::SimDevice& d) { return std::vector<ULONG>{d.buttonMapping.at(3)}; },
     {88}},
    {"set swapping",
     VD_SET_MOUSE_BUTTON_SWAPPING,
     VIOCTL_SETBUTTONSWAP,
     16,
     {16, 1, 1, 4},
     {16, 1, 1, 4},
     [](const driver::SimDevice& d) { return std::vector<ULONG>{d.swap}; },
     {4}},
    {"get chording",
     VD_GET_MOUSE_CHORDING_DELAY,
     VIOCTL_GETCHORDINGDELAY,
     12,
     {8, 0xA5},
     {8, 55},
     nullptr,
     {}},
    {"set chording",
     VD_SET_MOUSE_CHORDING_DELAY,
     VIOCTL_SETCHORDINGDELAY,
     12,
     {8, 12},
     {8, 12},
     [](const driver::SimDevice& d) { return std::vector<ULONG>{d.chordingDelay}; },
     {12}},
    {"get orientation", VD_GET_MOUSE_ORIENTATION, VIOCTL_GETORIENTATION, 12, {8, 0xA5}, {8, 66}, nullptr, {}},
    {"set orientation",
     VD_SET_MOUSE_ORIENTATION,
     VIOCTL_SETORIENTATION,
     12,
     {8, 2},
     {8, 2},
     [](const driver::SimDevice& d) { return std::vector<ULONG>{d.orientation}; },
     {2}},
};

// The words of a record as bytes and back.
std::vector<uint8_t> WordBytes(const std::vector<ULONG>& words) {
    // Three words become 12 bytes in the machine's own byte order, the same layout the record
    // structs have in memory.
    std::vector<uint8_t> bytes(words.size() * sizeof(ULONG));
    std::memcpy(bytes.data(), words.data(), bytes.size());
    return bytes;
}
std::vector<ULONG> BytesWords(const std::vector<uint8_t>& bytes) {
    // The division drops bytes that do not fill a word: 14 bytes would give 3 words. The copy
    // below takes its length from the words, so it never reads past the bytes.
    std::vector<ULONG> words(bytes.size() / sizeof(ULONG));
    std::memcpy(words.data(), bytes.data(), words.size() * sizeof(ULONG));
    return words;
}

// Each row is one call checked from both ends: the client's record afterwards, the single driver
// request with its sizes and device number, and for setters the value that the driver keeps.
TEST_F(RequestTest, SimpleRequestsMoveTheirValues) {
    tDevice* mouse = AddDevice(kMouse1);
    tDevice* receiver = AddDevice(kReceiver, kModelPlain, VD_DEVICETYPE_RECEIVER);
    // Every field gets a different value, so a handler that reads the wrong one is noticed.
    auto values = [](driver::SimDevice& d) {
        d.speed1 = 11;
        d.speed2 = 22;
        d.acceleration = 33;
        d.channelStatus = 44;
        d.chordingDelay = 55;
        d.orientation = 66;
        d.buttonMapping[2] = 77;
    };
    Driver().UpdateDevice(kMouse1, values);
    // The receiver holds the same values as the mouse, so the 44 of the channel query does not
    // tell which of them answered; the device number in the log does.
    Driver().UpdateDevice(kReceiver, values);
    for (const ValueCase& c : kValues) {
        SCOPED_TRACE(c.name);
        tDevice* device = c.code == VD_GET_CHANNEL_STATUS ? receiver : mouse;
        const ULONG number = c.code == VD_GET_CHANNEL_STATUS ? kReceiver : kMouse1;
        Driver().ClearLog();
        std::vector<uint8_t> record = WordBytes(c.in);
        auto result = hostManager->DeviceControl(device->DUID, c.code, record);
        EXPECT_EQ(result.status, VD_SUCCESS);
        // The whole record is compared, so the size word and inputs such as the button number must
        // also come back unchanged.
        EXPECT_EQ(BytesWords(record), c.out);
        auto log = Driver().Log();
        // Exactly one request is allowed, and the test stops otherwise, because the lines below
        // read the first entry.
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log.front().request, c.request);
        EXPECT_EQ(log.front().inSize, c.driverSize);
        EXPECT_EQ(log.front().outSize, c.driverSize);
        // The driver must see the device's own number, not the DUID that the client passed in.
        EXPECT_EQ(log.front().deviceNumber, number);
        if (c.held) {
            EXPECT_EQ(c.held(Driver().Device(number)), c.heldValues);
        }
    }
}

// What each simple request traces, in order, on success and when its driver request
// never reached the driver. In `lines`, "{status}" stands for the answer (00000000 or
// 80000010), and a line that begins with '+' is traced on success only.
struct LinesCase {
    // Matched anywhere in a line. The shortened "MouseIoGetAccelera" fits both spellings that
    // occur in that handler's exit line.
    const char* prefix;  // the handler's lines are those that hold it
    ULONG code;
    ULONG request;
    std::vector<ULONG> in;
    // A list without markers, such as that of MouseIoGetSpeed, must appear unchanged on both
    // outcomes.
    std::vector<std::string> lines;
};

// clang-format off: one case a few lines, as the table reads best.
const LinesCase kLines[] = {
    {"MouseIoGetSpeed", VD_GET_MOUSE_SPEED, VIOCTL_GETSPEED, {12, 0, 0}, {"MouseIoGetSpeed - Entry.\n"}},
    {"MouseIoSetSpeed",
     VD_SET_MOUSE_SPEED,
     VIOCTL_SETSPEED,
     {12, 5, 9},
     {"MouseIoSetSpeed - Entry.\n", "MouseIoSetSpeed - Exit - {status}.\n"}},
    {"MouseIoGetAccelera",
     VD_GET_MOUSE_ACCELERATION,
     VIOCTL_GETACCELERATION,
     {8, 0},
     {"MouseIoGetAcceleration - Entry.\n",
      "MouseIoGetAcceleration - MouseIoGetAcceleraion - Exit - {status}.\n"}},
    {"MouseIoSetAcceleration",
     VD_SET_MOUSE_ACCELERATION,
     VIOCTL_SETACCELERATION,
     {8, 7},
     {"MouseIoSetAcceleration - Entry.\n", "MouseIoSetAcceleration - Exit - {status}.\n"}},
    {"MouseIoGetChannelStatus",
     VD_GET_CHANNEL_STATUS,
     VIOCTL_GETCHANNELSTATUS,
     {8, 0},
     {"MouseIoGetChannelStatus - Entry.\n", "assert pDevice->DeviceType == VD_DEVICETYPE_MOUSE\n",
      "MouseIoGetChannelStatus - Exit - {status}.\n"}},
    {"MouseIoGetButtonMapping",
     VD_GET_MOUSE_BUTTON_MAPPING,
     VIOCTL_GETBUTTONMAPPING,
     {12, 2, 0},
     {"MouseIoGetButtonMapping - Entry.\n", "MouseIoGetButtonMapping - Exit - {status}.\n"}},
    {"MouseIoSetButtonMapping",
     VD_SET_MOUSE_BUTTON_MAPPING,
     VIOCTL_SETBUTTONMAPPING,
     {12, 3, 88},
     {"MouseIoSetButtonMapping - Entry.\n", "MouseIoSetButtonMapping - Exit - {status}.\n"}},
    {"MouseIoSetButtonSwapping",
     VD_SET_MOUSE_BUTTON_SWAPPING,
     VIOCTL_SETBUTTONSWAP,
     {16, 0, 0, 1},
     {"MouseIoSetButtonSwapping - Entry.\n", "MouseIoSetButtonSwapping - Exit - {status}.\n"}},
    {"MouseIoGetChordingDelay",
     VD_GET_MOUSE_CHORDING_DELAY,
     VIOCTL_GETCHORDINGDELAY,
     {8, 0},
     {"MouseIoGetChordingDelay - Entry.\n", "MouseIoGetChordingDelay - Exit - {status}.\n"}},
    {"MouseIoSetChordingDelay",
     VD_SET_MOUSE_CHORDING_DELAY,
     VIOCTL_SETCHORDINGDELAY,
     {8, 12},
     {"MouseIoSetChordingDelay - Entry.\n", "MouseIoSetChordingDelay - Exit - {status}.\n"}},
    {"MouseIoGetOrientation",
     VD_GET_MOUSE_ORIENTATION,
     VIOCTL_GETORIENTATION,
     {8, 0},
     {"MouseIoGetOrientation - Entry.\n", "+MouseIoGetOrientation - Orientation 66.\n",
      "MouseIoGetOrientation - Exit - {status}.\n"}},
    {"MouseIoSetOrientation",
     VD_SET_MOUSE_ORIENTATION,
     VIOCTL_SETORIENTATION,
     {8, 2},
     {"MouseIoSetOrientation - Entry.\n", "MouseIoSetOrientation - Orientation 2.\n",
      "MouseIoSetOrientation - Exit - {status}.\n"}},
};
// clang-format on

// The lines of a case for one outcome.
std::vector<std::string> ExpectedLines(const LinesCase& c, bool success) {
    std::vector<std::string> lines;
    // Each line is taken by copy, because the marker and the placeholder are edited below while
    // the table is const.
    for (std::string line : c.lines) {
        // front() needs at least one character, so the table must not hold empty lines.
        if (line.front() == '+') {
            // On failure the orientation getter has no value to show: "+MouseIoGetOrientation -
            // Orientation 66.\n" disappears, while on success it stays and loses only its plus
            // sign.
            if (!success) continue;
            line.erase(0, 1);
        }
        // Only the first placeholder of a line is replaced. The 8 is the length of "{status}", and
        // both replacements happen to have eight characters too.
        if (const size_t at = line.find("{status}"); at != std::string::npos)
            line.replace(at, 8, success ? "00000000" : "80000010");
        lines.push_back(line);
    }
    return lines;
}

TEST_F(RequestTest, SimpleRequestsTraceTheirLinesInOrder) {
    tDevice* mouse = AddDevice(kMouse0);
    // The channel is a receiver's: asked of one, the mouse-type assertion fails and the
    // request goes on.
    tDevice* receiver = AddDevice(kReceiver, kModelPlain, VD_DEVICETYPE_RECEIVER);
    // The 66 reappears in the expected text of the orientation getter. Its row has to stay ahead
    // of the setter row, which stores a 2 on the same mouse.
    Driver().UpdateDevice(kMouse0, [](driver::SimDevice& d) { d.orientation = 66; });
    // Assertion lines name the source line; only the asserted text is compared.
    auto handlerLines = [&](const char* prefix) {
        std::vector<std::string> lines;
        for (const std::string& l : Lines()) {
            const size_t at = l.find(prefix);
            // Lines of other functions, such as the one that traces the status mapping, do not
            // hold the prefix and drop out, so only the handler's own lines are compared.
            if (at == std::string::npos) continue;
            const size_t assertAt = l.find(": assert ");
            // An assertion line is cut two characters after the match, past the colon and the
            // space, and so begins with "assert". Other lines begin at the prefix, without
            // whatever the trace puts before it.
            lines.push_back(assertAt != std::string::npos ? l.substr(assertAt + 2) : l.substr(at));
        }
        return lines;
    };
    for (const LinesCase& c : kLines) {
        SCOPED_TRACE(c.prefix);
        // The same request runs twice, first completed and then failed; the expected lines are
        // built from the same flag.
        for (bool sent : {true, false}) {
            Driver().ClearFaults();
            if (!sent) Driver().FailCall(c.request);
            // Cleared right before the request, so that the lines of the previous pass are not
            // counted again.
            ClearLines();
            std::vector<uint8_t> record = WordBytes(c.in);
            hostManager->DeviceControl(c.code == VD_GET_CHANNEL_STATUS ? receiver->DUID : mouse->DUID, c.code,
                                       record);
            // Comparing whole lists catches a missing line, an extra line and a wrong order alike.
            EXPECT_EQ(handlerLines(c.prefix), ExpectedLines(c, sent));
        }
    }
}

// The device manager's clients hand over these records: a NULL record or returned
// size is refused instead of crashing.
TEST_F(RequestTest, NullRecordsAndReturnedSizesAreRefused) {
    tDevice* mouse = AddDevice(kMouse0);
    ULONG returned = 0;
    // 140 bytes is the largest record in kDispatch, so a single buffer is long enough for each
    // row.
    std::vector<uint8_t> record(140, 0);
    for (const DispatchCase& c : kDispatch) {
        SCOPED_TRACE(testing::Message() << std::hex << "code 0x" << c.code);
        EXPECT_EQ(deviceControl(mouse, c.code, nullptr, &returned, 0, 0), VD_INVALID_POINTER);
        // The in-use event accepts a null returned size, which the end of this test checks.
        if (c.code != VD_SET_MOUSE_IN_USE_EVENT) {
            EXPECT_EQ(deviceControl(mouse, c.code, record.data(), nullptr, 0, 0), VD_INVALID_POINTER);
        }
        // The time stamp is the one row that works without a device; the others must refuse the
        // null device even with a good record and returned size.
        EXPECT_EQ(deviceControl(nullptr, c.code, record.data(), &returned, 0, 0),
                  c.code == VD_GET_TIME_STAMP ? VD_SUCCESS : VD_INVALID_POINTER)
            << "a device request without a device";
    }
    EXPECT_EQ(deviceControl(nullptr, VD_GET_LAST_USED_DEVICE, nullptr, &returned, 0, 0), VD_INVALID_POINTER);
    EXPECT_EQ(deviceControl(nullptr, VD_GET_LAST_USED_DEVICE, record.data(), nullptr, 0, 0),
              VD_INVALID_POINTER);
    EXPECT_EQ(deviceControl(nullptr, VD_SEND_INPUT, nullptr, nullptr, 0, 0), VD_INVALID_POINTER);
    // The loop contains accepted time-stamp calls, so the log has to be emptied before the next
    // call can show that it sends nothing. The pointers must therefore be checked before the
    // driver is asked.
    Driver().ClearLog();
    EXPECT_EQ(deviceControl(mouse, VD_GET_TIME_STAMP, record.data(), nullptr, 0, 0), VD_INVALID_POINTER);
    EXPECT_TRUE(Driver().Log().empty()) << "nothing is sent for a refused record";

    // Without a record the driver type is 1; the returned size is still needed.
    EXPECT_EQ(deviceControl(nullptr, VD_SET_MOUSE_DRIVER_TYPE, nullptr, &returned, 0, 0), VD_SUCCESS);
    EXPECT_EQ(Driver().GlobalParam(VGLOBAL_SPEED_ACCEL), 1u);
    // The in-use event writes no returned size, so it needs none.
    tVdInUseEventRecord inUse{16, 0, 0};
    EXPECT_EQ(deviceControl(mouse, VD_SET_MOUSE_IN_USE_EVENT, &inUse, nullptr, 0, 0), VD_SUCCESS);
}

TEST_F(RequestTest, NotCompletedRequestsAreIoControlErrors) {
    tDevice* mouse = AddDevice(kMouse0);
    // The in-use event answers by completion only.
    Driver().AnswerStatus(VIOCTL_SETINUSEEVENT, -1);
    tVdInUseEventRecord inUse{16, 0, 0x1234};
    ULONG returned = 99;
    // Elsewhere a -1 becomes VD_DEVICE_REMOVAL; here the request completed, and that alone
    // decides.
    EXPECT_EQ(deviceControl(mouse, VD_SET_MOUSE_IN_USE_EVENT, &inUse, &returned, 0, 0), VD_SUCCESS);
    EXPECT_EQ(returned, 99u) << "the returned size is not written";
    Driver().FailCall(VIOCTL_SETINUSEEVENT);
    // The same call as before, now with a request that does not complete, which is the one failure
    // this code reports.
    EXPECT_EQ(deviceControl(mouse, VD_SET_MOUSE_IN_USE_EVENT, &inUse, &returned, 0, 0), VD_IOCONTROL_ERROR);
}

}  // namespace
}  // namespace teskpx::test
