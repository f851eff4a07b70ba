// Wheel speed, acceleration and filter: 8.8 forms, range checks and read-back.
#include "request_rig.h"

namespace teskpx::test {
namespace {

// Sends the mouse wheel requests for speed, acceleration and filter through the request rig and
// checks the status, the returned size and what reaches the rig's driver. SetUp zeroes a range of
// wheel parameters, adds one mouse and empties the request log, so a test starts from known values
// and counts its own traffic. Set tests look at the stored parameters and the log; read tests
// plant parameters first and then look at the record that comes back. Failures are scripted with
// AnswerStatus for a single function, which shows where a sequence stops.
class WheelTest : public RequestTest {
protected:
    void SetUp() override {
        RequestTest::SetUp();
        // Both ends are included, and the loop relies on the FN_ values between them being
        // consecutive.
        for (ULONG fn = FN_WHEEL_ACCELERATION; fn <= FN_SNAPSTOP_FLAGS; ++fn)
            Driver().SetParam(kMouse0, fn, 0);
        mouse = AddDevice(kMouse0);
        // Clearing comes after AddDevice, so requests logged while the device is added do not
        // enter a test's counts.
        Driver().ClearLog();
    }
    size_t WheelRequests() {
        size_t n = 0;
        // The function is optional in a log entry; entries without one are skipped before it is
        // dereferenced.
        for (const auto& r : Driver().Log())
            if (r.function && *r.function >= FN_WHEEL_ACCELERATION && *r.function <= FN_SNAPSTOP_FLAGS) ++n;
        return n;
    }
    tDevice* mouse = nullptr;
};

// The parameter packs two 8.8 values: speed divided by ratio in the high word, speed times ratio
// in the low word. Speed 1 with ratio 0.5 gives 2.0 and 0.5, so 0x0200 and 0x0080.
TEST_F(WheelTest, WheelSpeedInEightDotEight) {
    struct Case {
        float speed, ratio;
        VDSTATUS status;
        ULONG sent;
    };
    // The limit of 255 applies to the product as well, so 200 is refused with ratio 1.5 although
    // it is in range by itself. A NaN compares false with every bound, so a check written as "too
    // low or too high" would let it pass; the last row guards against that.
    const Case cases[] = {
        {1.5f, 1.0f, VD_SUCCESS, 0x01800180},
        {2.0f, 2.0f, VD_SUCCESS, 0x01000400},
        {255.0f, 1.0f, VD_SUCCESS, 0xFF00FF00},
        {1.0f, 0.5f, VD_SUCCESS, 0x02000080},
        {200.0f, 1.5f, VD_INVALID_PARAMETER, 0},  // 300 > 255
        {100.0f, 2.5f, VD_INVALID_PARAMETER, 0},  // ratio above 2
        {0.0f, 1.0f, VD_INVALID_PARAMETER, 0},
        {-1.0f, 1.0f, VD_INVALID_PARAMETER, 0},
        {1.0f, 0.0f, VD_INVALID_PARAMETER, 0},
        {1.0f, std::numeric_limits<float>::quiet_NaN(), VD_INVALID_PARAMETER, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "speed " << c.speed << " ratio " << c.ratio);
        Driver().ClearLog();
        // The first field is the record's size in bytes: one ULONG and two floats make 12.
        tVdWheelSpeedRecord record{12, c.speed, c.ratio};
        auto result = Send(mouse, VD_SET_MOUSE_WHEEL_SPEED, record);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.returnedSize, 0u);
        if (c.status == VD_SUCCESS)
            EXPECT_EQ(Param(kMouse0, FN_WHEEL_SPEED), c.sent);
        else
            EXPECT_EQ(WheelRequests(), 0u) << "nothing is sent";
    }
    // The loop clears the request log but not the trace lines, so the lines of the first case can
    // still be found here.
    EXPECT_TRUE(Traced("MouseIoSetWheelSpeed - Invalid Parameter.\n"));
    EXPECT_TRUE(Traced("MouseIoSetWheelSpeed - Entry (1.500000,1.000000).\n"));
}

// Reverses the packing: the product of the two halves is the speed squared, and low divided by
// high is the ratio squared. For 0x01000400 the halves are 1.0 and 4.0, which gives speed 2 and
// ratio 2.
TEST_F(WheelTest, WheelSpeedReadBack) {
    const std::tuple<ULONG, float, float> cases[] = {
        {0x01800180, 1.5f, 1.0f},
        {0x01000400, 2.0f, 2.0f},
        {0x02000080, 1.0f, 0.5f},
    };
    for (auto [pair, speed, ratio] : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "pair 0x" << pair);
        Driver().SetParam(kMouse0, FN_WHEEL_SPEED, pair);
        tVdWheelSpeedRecord record{12, 0, 0};
        auto result = Send(mouse, VD_GET_MOUSE_WHEEL_SPEED, record);
        EXPECT_EQ(result.status, VD_SUCCESS);
        EXPECT_EQ(result.returnedSize, 12u);
        EXPECT_FLOAT_EQ(record.Speed, speed);
        EXPECT_FLOAT_EQ(record.Ratio, ratio);
    }
    // An unsupported parameter must come back as VD_NOT_IMPLEMENTED, with size 0 and the caller's
    // 7.0 still in the record.
    Driver().AnswerStatus(VIOCTL_GETPARAM, VSTATUS_NOT_SUPPORTED, FN_WHEEL_SPEED);
    tVdWheelSpeedRecord record{12, 7.0f, 7.0f};
    auto result = Send(mouse, VD_GET_MOUSE_WHEEL_SPEED, record);
    EXPECT_EQ(result.status, VD_NOT_IMPLEMENTED);
    EXPECT_EQ(result.returnedSize, 0u);
    EXPECT_EQ(record.Speed, 7.0f);
}

// Speeds are packed as whole numbers, with speed times ratio in the high word and speed divided by
// ratio in the low word. Minimum 10 with ratio 2 gives 20 and 5, so 0x00140005. The factor is
// packed the other way round in 8.8 form: 4 with ratio 2 gives 2.0 high and 8.0 low, so
// 0x02000800.
TEST_F(WheelTest, WheelAccelerationChecksAndSends) {
    struct Case {
        const char* name;
        tVdWheelAccelerationRecord record;
        VDSTATUS status;
        ULONG minPair, maxPair, factorPair;
    };
    const Case cases[] = {
        {"balanced", {24, 1, 10, 20, 4.0f, 1.0f}, VD_SUCCESS, 0x000A000A, 0x00140014, 0x04000400},
        {"ratio 2", {24, 1, 10, 20, 4.0f, 2.0f}, VD_SUCCESS, 0x00140005, 0x0028000A, 0x02000800},
        // The 8.8 form keeps the low 8 bits of the integer part: 400 wraps to 0x90.
        {"factor times ratio above 255",
         {24, 1, 10, 20, 200.0f, 2.0f},
         VD_SUCCESS,
         0x00140005,
         0x0028000A,
         0x64009000},
        {"factor 1 is accepted", {24, 1, 1, 2, 1.0f, 1.0f}, VD_SUCCESS, 0x00010001, 0x00020002, 0x01000100},
        {"equal speeds", {24, 1, 10, 10, 4.0f, 1.0f}, VD_INVALID_PARAMETER, 0, 0, 0},
        {"falling speeds", {24, 1, 20, 10, 4.0f, 1.0f}, VD_INVALID_PARAMETER, 0, 0, 0},
        {"factor below 1", {24, 1, 10, 20, 0.5f, 1.0f}, VD_INVALID_PARAMETER, 0, 0, 0},
        {"factor above 255", {24, 1, 10, 20, 256.0f, 1.0f}, VD_INVALID_PARAMETER, 0, 0, 0},
        {"ratio 0", {24, 1, 10, 20, 4.0f, 0.0f}, VD_INVALID_PARAMETER, 0, 0, 0},
        {"ratio above 2", {24, 1, 10, 20, 4.0f, 2.5f}, VD_INVALID_PARAMETER, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Driver().ClearLog();
        // Resetting the switch makes the 1 expected below come from this case and not from an
        // earlier one. SetParam adds nothing to the log, which the count of four relies on.
        Driver().SetParam(kMouse0, FN_WHEEL_ACCELERATION, 0);
        tVdWheelAccelerationRecord record = c.record;
        auto result = Send(mouse, VD_SET_MOUSE_WHEEL_ACCELERATION, record);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.returnedSize, 0u);
        if (c.status != VD_SUCCESS) {
            EXPECT_EQ(WheelRequests(), 0u);
            continue;
        }
        EXPECT_EQ(Param(kMouse0, FN_WHEEL_MIN_SPEED), c.minPair);
        EXPECT_EQ(Param(kMouse0, FN_WHEEL_MAX_SPEED), c.maxPair);
        EXPECT_EQ(Param(kMouse0, FN_WHEEL_MAX_FACTOR), c.factorPair);
        EXPECT_EQ(Param(kMouse0, FN_WHEEL_ACCELERATION), 1u);
        auto log = Driver().Log();
        // Two speeds, the factor and the switch make four requests. The assertion also keeps
        // log[3] within bounds.
        ASSERT_EQ(log.size(), 4u);
        EXPECT_EQ(log[3].function, FN_WHEEL_ACCELERATION) << "the switch comes last";
    }
}

TEST_F(WheelTest, WheelAccelerationOffSendsOnlyTheSwitch) {
    // Starting from 1 proves that the 0 read below was really sent.
    Driver().SetParam(kMouse0, FN_WHEEL_ACCELERATION, 1);
    tVdWheelAccelerationRecord record{24, 0, 20, 10, 0.0f, 9.0f};  // invalid fields are not looked at
    EXPECT_EQ(Send(mouse, VD_SET_MOUSE_WHEEL_ACCELERATION, record).status, VD_SUCCESS);
    EXPECT_EQ(WheelRequests(), 1u);
    EXPECT_EQ(Param(kMouse0, FN_WHEEL_ACCELERATION), 0u);

    // A failing step ends the sequence; the switch is not sent.
    Driver().ClearLog();
    // The minimum speed goes out before the maximum, so this failure strikes the second request.
    Driver().AnswerStatus(VIOCTL_SETPARAM, -1, FN_WHEEL_MAX_SPEED);
    tVdWheelAccelerationRecord on{24, 1, 10, 20, 4.0f, 1.0f};
    EXPECT_EQ(Send(mouse, VD_SET_MOUSE_WHEEL_ACCELERATION, on).status, VD_DEVICE_REMOVAL);
    // The failing request is logged too: one for the minimum, one for the refused maximum.
    EXPECT_EQ(WheelRequests(), 2u);
    EXPECT_EQ(Param(kMouse0, FN_WHEEL_MIN_SPEED), 0x000A000Au) << "what was sent stays";
}

// Writes a record, reads it back and allows for rounding. Speed 3 with ratio 0.5 needs a half of
// 1.5, which a whole number cannot hold, so speeds may return one off. The factor is kept in steps
// of 1/256 and gets a tolerance of 0.01.
TEST_F(WheelTest, WheelAccelerationReadBack) {
    const tVdWheelAccelerationRecord written[] = {
        {24, 1, 10, 20, 4.0f, 1.0f},
        {24, 1, 100, 400, 8.0f, 2.0f},
        {24, 1, 3, 7, 1.5f, 0.5f},
    };
    for (const auto& w : written) {
        SCOPED_TRACE(testing::Message() << "max factor " << w.MaxFactor << " ratio " << w.Ratio);
        tVdWheelAccelerationRecord in = w;
        ASSERT_EQ(Send(mouse, VD_SET_MOUSE_WHEEL_ACCELERATION, in).status, VD_SUCCESS);
        // The nines differ from the written values, so a field that was never filled in shows up.
        tVdWheelAccelerationRecord out{24, 9, 9, 9, 9.0f, 9.0f};
        auto result = Send(mouse, VD_GET_MOUSE_WHEEL_ACCELERATION, out);
        EXPECT_EQ(result.status, VD_SUCCESS);
        EXPECT_EQ(result.returnedSize, 24u);
        EXPECT_EQ(out.Enable, 1u);
        EXPECT_NEAR(out.MinSpeed, w.MinSpeed, 1u);
        EXPECT_NEAR(out.MaxSpeed, w.MaxSpeed, 1u);
        EXPECT_NEAR(out.MaxFactor, w.MaxFactor, 0.01f);
        EXPECT_NEAR(out.Ratio, w.Ratio, 0.01f);
    }
    Driver().SetParam(kMouse0, FN_WHEEL_ACCELERATION, 5);
    tVdWheelAccelerationRecord out{24, 9, 9, 9, 9.0f, 9.0f};
    EXPECT_EQ(Send(mouse, VD_GET_MOUSE_WHEEL_ACCELERATION, out).status, VD_SUCCESS);
    EXPECT_EQ(out.Enable, 1u) << "any nonzero switch reads as 1";

    // When one of the reads fails, the record must not be left half filled: MinSpeed keeps its 9
    // and the returned size is 0.
    Driver().AnswerStatus(VIOCTL_GETPARAM, -1, FN_WHEEL_MAX_FACTOR);
    tVdWheelAccelerationRecord failed{24, 9, 9, 9, 9.0f, 9.0f};
    auto result = Send(mouse, VD_GET_MOUSE_WHEEL_ACCELERATION, failed);
    EXPECT_EQ(result.status, VD_DEVICE_REMOVAL);
    EXPECT_EQ(result.returnedSize, 0u);
    EXPECT_EQ(failed.MinSpeed, 9u);
}

// Snap stop counts as asked for only when threshold and delay are both nonzero. Bit 0 of the flags
// then turns on and the caller's values are sent. Otherwise a signalling device gets delay 250 and
// threshold 100 with bit 1 set, and a plain mouse gets zeros. Bit 1 stays set for the signalling
// device in either case; the plain mouse also gets it when snap stop is asked for.
TEST_F(WheelTest, WheelFilterSnapStopDefaults) {
    // Both devices are added with kMouse0, so their requests land in the same parameters.
    tDevice* signalling = AddDevice(kMouse0, kModelSnapSignal);
    struct Case {
        const char* name;
        tDevice* device;
        ULONG threshold, delay;
        ULONG flags, sentDelay, sentThreshold;
    };
    const Case cases[] = {
        {"snap stop asked for", mouse, 30, 40, 0x3, 40, 30},
        {"none asked for", mouse, 0, 40, 0, 0, 0},
        {"none asked for, signalling device", signalling, 0, 0, 0x2, 250, 100},
        {"half asked for, signalling device", signalling, 30, 0, 0x2, 250, 100},
        {"asked for, signalling device", signalling, 30, 40, 0x3, 40, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Driver().ClearLog();
        // The values 7 and 8 differ so that swapping drop threshold and drop rate would fail. The
        // record holds the threshold first, while the rate is sent first.
        tVdWheelFilterRecord record{20, c.threshold, c.delay, 7, 8};
        auto result = Send(c.device, VD_SET_MOUSE_WHEEL_FILTER, record);
        EXPECT_EQ(result.status, VD_SUCCESS);
        EXPECT_EQ(result.returnedSize, 0u);
        EXPECT_EQ(Param(kMouse0, FN_SNAPSTOP_FLAGS), c.flags);
        EXPECT_EQ(Param(kMouse0, FN_SNAPSTOP_DELAY), c.sentDelay);
        EXPECT_EQ(Param(kMouse0, FN_SNAPSTOP_THRESHOLD), c.sentThreshold);
        EXPECT_EQ(Param(kMouse0, FN_SCROLL_DROP_RATE), 8u);
        EXPECT_EQ(Param(kMouse0, FN_SCROLL_DROP_THRESHOLD), 7u);
        auto log = Driver().Log();
        ASSERT_EQ(log.size(), 5u);
        const ULONG order[] = {FN_SNAPSTOP_FLAGS, FN_SNAPSTOP_DELAY, FN_SNAPSTOP_THRESHOLD,
                               FN_SCROLL_DROP_RATE, FN_SCROLL_DROP_THRESHOLD};
        for (size_t i = 0; i < 5; ++i) EXPECT_EQ(log[i].function, order[i]);
    }
    Driver().ClearLog();
    // The snap stop threshold is third in the order, so the log ends with flags, delay and the
    // refused threshold.
    Driver().AnswerStatus(VIOCTL_SETPARAM, -1, FN_SNAPSTOP_THRESHOLD);
    tVdWheelFilterRecord record{20, 1, 1, 1, 1};
    EXPECT_EQ(Send(mouse, VD_SET_MOUSE_WHEEL_FILTER, record).status, VD_DEVICE_REMOVAL);
    EXPECT_EQ(Driver().Log().size(), 3u) << "the first failure ends the sequence";
}

TEST_F(WheelTest, WheelFilterReadBack) {
    struct Case {
        ULONG flags;
        ULONG threshold, delay;  // expected in the record
    };
    // Bit 0 alone decides what is reported: with flags 0x2 or 0x0 the record shows zeros although
    // 30 and 40 are still stored.
    const Case cases[] = {{0x3, 30, 40}, {0x1, 30, 40}, {0x2, 0, 0}, {0x0, 0, 0}};
    Driver().SetParam(kMouse0, FN_SNAPSTOP_DELAY, 40);
    Driver().SetParam(kMouse0, FN_SNAPSTOP_THRESHOLD, 30);
    Driver().SetParam(kMouse0, FN_SCROLL_DROP_RATE, 8);
    Driver().SetParam(kMouse0, FN_SCROLL_DROP_THRESHOLD, 7);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << c.flags);
        Driver().SetParam(kMouse0, FN_SNAPSTOP_FLAGS, c.flags);
        // Filling the record with 99 tells a zero that was written from a field that was left
        // alone.
        tVdWheelFilterRecord record{20, 99, 99, 99, 99};
        auto result = Send(mouse, VD_GET_MOUSE_WHEEL_FILTER, record);
        EXPECT_EQ(result.status, VD_SUCCESS);
        EXPECT_EQ(result.returnedSize, 20u);
        EXPECT_EQ(record.SnapStopThreshold, c.threshold);
        EXPECT_EQ(record.SnapStopDelay, c.delay);
        EXPECT_EQ(record.ScrollDropRate, 8u);
        EXPECT_EQ(record.DropThreshold, 7u);
    }
    // A signalling device whose values differ from its defaults is reported, then read.
    tDevice* signalling = AddDevice(kMouse0, kModelSnapSignal);
    // The last case left threshold 30 and delay 40 in place, so both comparisons fail and are
    // traced, yet the request still succeeds.
    ClearLines();
    tVdWheelFilterRecord record{20, 0, 0, 0, 0};
    EXPECT_EQ(Send(signalling, VD_GET_MOUSE_WHEEL_FILTER, record).status, VD_SUCCESS);
    EXPECT_TRUE(Traced("assert ulThreshold == 100"));
    EXPECT_TRUE(Traced("assert ulDelay == 250"));

    Driver().AnswerStatus(VIOCTL_GETPARAM, -1, FN_SCROLL_DROP_THRESHOLD);
    auto result = Send(mouse, VD_GET_MOUSE_WHEEL_FILTER, record);
    EXPECT_EQ(result.status, VD_DEVICE_REMOVAL);
    EXPECT_EQ(result.returnedSize, 0u);
}

}  // namespace
}  // namespace teskpx::test
