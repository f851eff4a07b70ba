// The simulated driver's answers to each request, called directly.
#include "driver_rig.h"

#include <driver/DeviceKinds.h>

#include <array>
#include <cstring>

namespace teskpx::test {
namespace {

using driver::MouseDriver;

// The codes follow the Windows control code layout. In 0x000F245C the upper half 0x000F is the
// device type, bits 2 to 13 hold function 0x917, and the method and access bits are zero. The
// mapping is checked in both directions.
TEST(ControlCode, RequestNumbersMapOntoMouseDeviceCodes) {
    struct Case {
        ULONG request;
        DWORD code;
    } cases[] = {
        {VIOCTL_GETDEVICECOUNT, 0x000F2420}, {VIOCTL_SETGLOBALPARAM, 0x000F243C}, {VIOCTL_WMDENABLEMSG, 0x000F245C},
        {VIOCTL_GETMSGLIST, 0x000F2470},     {VIOCTL_GETCONNECTION, 0x000F2800},  {VIOCTL_ENABLENOTIF, 0x000F28B8},
        {VIOCTL_GETDEVICEPATH, 0x000F28C4},  {VIOCTL_SETPARAM, 0x000F2924},       {VIOCTL_SETINUSEEVENT, 0x000F2930},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.code, VIOCTL_CODE(c.request)) << c.request;
        EXPECT_EQ(c.request, VIOCTL_NUMBER(c.code)) << std::hex << c.code;
    }
    // Codes of another device type, method or access are not ours.
    for (DWORD foreign : {DWORD(0x00222420), DWORD(0x000F2421), DWORD(0x000F6420), DWORD(0x000F0000)})
        EXPECT_EQ(DWORD(-1), VIOCTL_NUMBER(foreign)) << std::hex << foreign;
}

TEST(DriverRequests, EveryRequestTakesExactlyItsRecordSize) {
    struct Case {
        ULONG request;
        // Written as numbers rather than sizeof, so a change in a record's layout fails here. For
        // example, 532 is 260 path units of two bytes each plus 12 bytes for the other fields.
        DWORD size;
    } cases[] = {
        {VIOCTL_GETDEVICECOUNT, 16}, {VIOCTL_SETGLOBALPARAM, 12}, {VIOCTL_GETLASTMOVED, 16},
        {VIOCTL_WMDENABLEMSG, 40},   {VIOCTL_DISABLENOTIF, 16},   {VIOCTL_GETMSGLIST, 160},
        {VIOCTL_GETTIMESTAMP, 16},   {VIOCTL_GETCONNECTION, 20},  {VIOCTL_GETDEVICEMODEL, 12},
        {VIOCTL_GETACCELERATION, 16}, {VIOCTL_SETSPEED, 16},      {VIOCTL_GETBUTTONMAPPING, 16},
        {VIOCTL_GETORIENTATION, 12}, {VIOCTL_GETCHANNELSTATUS, 16}, {VIOCTL_SETCHORDINGDELAY, 12},
        {VIOCTL_SETDEVICEVALUE, 12}, {VIOCTL_ENABLENOTIF, 56},    {VIOCTL_GETDEVICEPATH, 532},
        {VIOCTL_GETPARAM, 16},       {VIOCTL_SETPARAM, 16},       {VIOCTL_GETPLUGGEDMODEL, 12},
        {VIOCTL_SETINUSEEVENT, 16},
    };
    DriverRig rig;
    rig.driver.PlugCorded("usb-wheel-mouse");
    for (const auto& c : cases) {
        EXPECT_EQ(c.size, driver::RecordSize(c.request)) << c.request;
        // One byte short or one too many: invalid parameter, only lStatus written,
        // nothing beyond the buffer touched.
        for (DWORD size : {c.size - 1, c.size + 1}) {
            // Larger than the longest size tried, 533, so a write past the stated length lands in
            // bytes that are checked below.
            std::array<BYTE, 600> buffer;
            // This fill also turns a device number in the record into 0xABABABAB, which is out of
            // range. The answer is still invalid parameter and not device removed, so the size is
            // checked before the device.
            buffer.fill(0xAB);
            DWORD bytes = 99;
            // There are two levels of result: the call succeeds as soon as a status can be
            // delivered, and the refusal itself is in lStatus. Callers have to check both.
            ASSERT_EQ(DWORD(ERROR_SUCCESS),
                      rig.driver.IoControl(VIOCTL_CODE(c.request), buffer.data(), size, buffer.data(), size, &bytes));
            LONG status;
            std::memcpy(&status, buffer.data(), sizeof(status));
            EXPECT_EQ(VSTATUS_INVALID_PARAMETER, status) << c.request << " size " << size;
            EXPECT_EQ(DWORD(4), bytes);
            for (size_t i = 4; i < buffer.size(); ++i) ASSERT_EQ(0xAB, buffer[i]) << c.request << " byte " << i;
        }
    }
}

TEST(DriverRequests, BuffersTooSmallForAStatusOrForeignCodesFailTheCall) {
    DriverRig rig;
    BYTE tiny[3] = {};
    // Starts nonzero so that the zero expected below must have been written by the failing call.
    DWORD bytes = 7;
    // The status is a four-byte LONG, so three bytes cannot carry even a refusal and the call
    // itself has to fail. A null buffer is treated the same way, whatever length is stated.
    EXPECT_EQ(DWORD(ERROR_INSUFFICIENT_BUFFER),
              rig.driver.IoControl(VIOCTL_CODE(VIOCTL_GETPARAM), tiny, 3, tiny, 3, &bytes));
    EXPECT_EQ(DWORD(0), bytes);
    EXPECT_EQ(DWORD(ERROR_INSUFFICIENT_BUFFER),
              rig.driver.IoControl(VIOCTL_CODE(VIOCTL_GETPARAM), nullptr, 16, nullptr, 16, &bytes));
    tMouseIoParam p{};
    // This code has a different device type, 0x22. The next one is built with the right type but
    // for a request number the driver does not serve; both end in the same error.
    EXPECT_EQ(DWORD(ERROR_INVALID_FUNCTION), rig.driver.IoControl(0x00222000, &p, 16, &p, 16, &bytes));
    EXPECT_EQ(DWORD(ERROR_INVALID_FUNCTION), rig.driver.IoControl(VIOCTL_CODE(300), &p, 16, &p, 16, &bytes));
    // Calls that fail are logged as well: four calls, four entries.
    EXPECT_EQ(size_t(4), rig.driver.Log().size());
}

// A driver that serves requests for hours keeps only its newest requests in the log (a
// long run would otherwise grow without bound); counts and the numbers that failed
// expectations name stay those of the whole run.
TEST(DriverRequests, TheLogKeepsTheNewestRequestsAndNumbersThemFromTheStart) {
    DriverRig rig;
    // With the GETPARAM sent after the loop, kLogKept + 4 requests are made, so the four oldest
    // must have been dropped from the log.
    const size_t beyond = MouseDriver::kLogKept + 3;
    tMouseIoDeviceCount count{};
    for (size_t i = 0; i < beyond; ++i) ASSERT_EQ(DWORD(ERROR_SUCCESS), rig.Send(VIOCTL_GETDEVICECOUNT, count));
    tMouseIoParam p{};
    p.ulFunction = FN_WHEEL_SPEED;
    rig.Status(VIOCTL_GETPARAM, p);
    auto log = rig.driver.Log();
    ASSERT_EQ(MouseDriver::kLogKept, log.size());
    EXPECT_EQ(ULONG(VIOCTL_GETPARAM), log.back().request);
    EXPECT_EQ(ULONG(VIOCTL_GETDEVICECOUNT), log.front().request);
    // This count is larger than the log itself, so it has to be kept apart from the entries;
    // counting what the log holds would come out too low.
    EXPECT_EQ(beyond, rig.driver.Count(VIOCTL_GETDEVICECOUNT));
    EXPECT_EQ(size_t(1), rig.driver.Count(VIOCTL_GETPARAM, FN_WHEEL_SPEED));

    driver::ExpectedRequest setParam;
    setParam.request = VIOCTL_SETPARAM;
    rig.driver.Expect(setParam);
    // Sent where a SETPARAM is expected, so that the expectation fails and the report has to name
    // this request.
    rig.Send(VIOCTL_GETDEVICECOUNT, count);
    const std::string report = rig.driver.VerifyExpectations();
    // Numbering starts at 1: the loop used 1 to beyond, the GETPARAM took beyond + 1, and this
    // request is beyond + 2. A position in the shortened log would give a smaller number.
    EXPECT_NE(std::string::npos, report.find("(request " + std::to_string(beyond + 2) + ")")) << report.substr(0, 300);
    EXPECT_NE(std::string::npos, report.find("\n  " + std::to_string(beyond + 2) + ": ")) << report.substr(0, 300);

    // Clearing resets the running counts too, not just the entries.
    rig.driver.ClearLog();
    EXPECT_TRUE(rig.driver.Log().empty());
    EXPECT_EQ(size_t(0), rig.driver.Count(VIOCTL_GETDEVICECOUNT));
}

TEST(DriverRequests, DeviceNumbersOutOfRangeAnswerDeviceRemoved) {
    DriverRig rig;
    rig.driver.PlugCorded("usb-wheel-mouse");
    tMouseIoDeviceValue value{};
    // One mouse is plugged and numbers start at 0, so 1 is the first number out of range.
    value.ulDeviceNumber = 1;
    // These requests can share one variable because each takes the same 12-byte record; a request
    // with a different record size would answer invalid parameter instead.
    for (ULONG request : {VIOCTL_GETDEVICEMODEL, VIOCTL_GETPLUGGEDMODEL, VIOCTL_GETORIENTATION, VIOCTL_SETCHORDINGDELAY,
                          VIOCTL_SETDEVICEVALUE})
        EXPECT_EQ(VSTATUS_DEVICE_REMOVED, rig.Status(request, value)) << request;
    tMouseIoSpeed speed{};
    speed.ulDeviceNumber = 0xFFFFFFFF;
    EXPECT_EQ(VSTATUS_DEVICE_REMOVED, rig.Status(VIOCTL_GETSPEED, speed));
    tMouseIoConnection connection{};
    connection.ulDeviceNumber = 5;
    EXPECT_EQ(VSTATUS_DEVICE_REMOVED, rig.Status(VIOCTL_GETCONNECTION, connection));
    tMouseIoDevicePath path{};
    path.ulDeviceNumber = 1;
    EXPECT_EQ(VSTATUS_DEVICE_REMOVED, rig.Status(VIOCTL_GETDEVICEPATH, path));
    EXPECT_EQ(VSTATUS_DEVICE_REMOVED, rig.GetParam(1, FN_UNIQUE_ID, nullptr));
    EXPECT_EQ(VSTATUS_DEVICE_REMOVED, rig.SetParam(1, FN_SPECIAL_BUTTONS, 1));
    // Type and mask are valid here, so the status can only be about the device number.
    tMouseIoEnableNotif enable = rig.Enable(1, DEMT_BUTTON_MASK, 0x1);
    EXPECT_EQ(VSTATUS_DEVICE_REMOVED, enable.lStatus);
}

TEST(DriverRequests, CountModelsAndIdsFollowWhatIsPlugged) {
    DriverRig rig;
    tMouseIoDeviceCount count{};
    EXPECT_EQ(VSTATUS_SUCCESS, rig.Status(VIOCTL_GETDEVICECOUNT, count));
    EXPECT_EQ(0u, count.ullDeviceCount);

    struct Case {
        const char* kind;
        const char* paired;  // mouse paired to a receiver, or nullptr
        // Pairing changes what a receiver's number stands for. Alone, usb-receiver answers 200 for
        // both models and id 0x2001; with the 8-button mouse paired, the device model becomes 140
        // and the id 0x3001, while the plugged model stays 200.
        ULONG deviceModel, pluggedModel, uniqueId;
        bool answersSpeed;
    } cases[] = {
        {"usb-wheel-mouse", nullptr, 101, 101, 0x1001, true},
        {"usb-receiver", nullptr, 200, 200, 0x2001, false},
        {"usb-receiver", "cordless-8-button-mouse", 140, 200, 0x3001, true},
        {"ps2-receiver", "cordless-default-mouse", 190, 201, 0x3003, true},
        {"slave-mouse", nullptr, 192, 192, 0x4001, true},
        {"slave-mouse-other-interface", nullptr, 211, 211, 0x4002, true},
    };
    for (const auto& c : cases) {
        const driver::DeviceKind& kind = driver::Kind(c.kind);
        // Devices pile up in the one driver, so n runs from 0 to 5 and the count after the loop
        // must equal the number of cases.
        ULONG n = rig.driver.Plug(kind);
        if (c.paired) rig.driver.PairMouse(n, c.paired);
        tMouseIoDeviceValue model{};
        model.ulDeviceNumber = n;
        EXPECT_EQ(VSTATUS_SUCCESS, rig.Status(VIOCTL_GETDEVICEMODEL, model));
        EXPECT_EQ(c.deviceModel, model.ulValue) << c.kind;
        EXPECT_EQ(VSTATUS_SUCCESS, rig.Status(VIOCTL_GETPLUGGEDMODEL, model));
        EXPECT_EQ(c.pluggedModel, model.ulValue) << c.kind;
        ULONG id = 0;
        EXPECT_EQ(VSTATUS_SUCCESS, rig.GetParam(n, FN_UNIQUE_ID, &id));
        EXPECT_EQ(c.uniqueId, id) << c.kind;
        tMouseIoSpeed speed{};
        speed.ulDeviceNumber = n;
        // The bare receiver is the one case without speed: the device exists, so the answer is not
        // capable rather than device removed.
        EXPECT_EQ(c.answersSpeed ? VSTATUS_SUCCESS : VSTATUS_NOT_CAPABLE, rig.Status(VIOCTL_GETSPEED, speed))
            << c.kind;
    }
    EXPECT_EQ(VSTATUS_SUCCESS, rig.Status(VIOCTL_GETDEVICECOUNT, count));
    EXPECT_EQ(std::size(cases), count.ullDeviceCount);

    // Unplugging shifts the later device numbers down.
    rig.driver.Unplug(0);
    tMouseIoDeviceValue model{};
    EXPECT_EQ(VSTATUS_SUCCESS, rig.Status(VIOCTL_GETDEVICEMODEL, model));
    // The unpaired receiver was number 1 and is now 0, hence model 200. Device numbers held from
    // before an unplug may name another device.
    EXPECT_EQ(200u, model.ulValue);
    // Replaces the id 0x2001 that came with the kind, so two devices of one kind can be told
    // apart.
    rig.driver.SetUniqueId(0, 0x77);
    ULONG id = 0;
    EXPECT_EQ(VSTATUS_SUCCESS, rig.GetParam(0, FN_UNIQUE_ID, &id));
    EXPECT_EQ(0x77u, id);
}

TEST(DriverRequests, PathsFillUpTo260UnitsWithoutTerminatorWhenFull) {
    struct Case {
        std::u16string path;
        // Counted in UTF-16 units, not bytes: the path with two non-ASCII letters followed by "ab"
        // has its zero at 4, while in UTF-8 it would take 7 bytes.
        size_t zeroAt;  // first zero unit, 260 for none
    } cases[] = {
        {u"\\\\?\\HID#VID_1A2B", 16},
        {std::u16string(260, u'x'), 260},
        {std::u16string(300, u'y'), 260},  // longer paths are cut to the record
        {u"\u0141\u20ACab", 4},
        {u"", 0},
    };
    DriverRig rig;
    ULONG n = rig.driver.PlugCorded("usb-wheel-mouse");
    for (const auto& c : cases) {
        rig.driver.UpdateDevice(n, [&](driver::SimDevice& d) { d.path = c.path; });
        tMouseIoDevicePath record;
        // Filled with a nonzero pattern so that the zero found below was written by the driver and
        // is not left over from initialization.
        std::memset(&record, 0xEE, sizeof(record));
        record.ulDeviceNumber = n;
        ASSERT_EQ(VSTATUS_SUCCESS, rig.Status(VIOCTL_GETDEVICEPATH, record));
        size_t i = 0;
        // The bound has to be tested first: a path of 260 units or more fills the array without a
        // terminator, and any reader relying on the zero would run past the record.
        while (i < VDEVICE_PATH_UNITS && record.wszPath[i] != 0) {
            ASSERT_EQ(c.path[i], record.wszPath[i]);
            ++i;
        }
        EXPECT_EQ(c.zeroAt, i);
    }
}

TEST(DriverRequests, ConnectionsSplitTheNodeAroundTheVendorId) {
    DriverRig rig;
    ULONG usb = rig.driver.PlugCorded("usb-wheel-mouse");
    rig.driver.UpdateDevice(usb, [](driver::SimDevice& d) {
        // The four halves and ids all differ, so a swapped field shows. The node 0x9ABC5678 comes
        // back as low word 0x5678 and high word 0x9ABC, which a reader must join again.
        d.node = 0x9ABC5678;
        d.vendorId = 0x1234;
        d.productId = 0x00C5;
    });
    ULONG ps2 = rig.driver.PlugCorded("ps2-wheel-mouse");

    tMouseIoConnection c{};
    c.ulDeviceNumber = usb;
    ASSERT_EQ(VSTATUS_SUCCESS, rig.Status(VIOCTL_GETCONNECTION, c));
    EXPECT_EQ(VCONNECTION_USB, c.usConnection);
    EXPECT_EQ(0x5678, c.usNodeLow);
    EXPECT_EQ(0x1234, c.usVendorId);
    EXPECT_EQ(0x9ABC, c.usNodeHigh);
    EXPECT_EQ(0x00C5, c.usProductId);

    tMouseIoConnection p{};
    p.ulDeviceNumber = ps2;
    // Set beforehand to a recognizable value: on a PS/2 connection this field holds whatever the
    // caller sent, so it must not be read as a vendor id.
    p.usVendorId = 0x5555;
    ASSERT_EQ(VSTATUS_SUCCESS, rig.Status(VIOCTL_GETCONNECTION, p));
    EXPECT_EQ(VCONNECTION_PS2, p.usConnection);
    EXPECT_EQ(0x5555, p.usVendorId);  // the other fields are left as sent
}

TEST(DriverRequests, StoredValuesRoundTrip) {
    DriverRig rig;
    ULONG n = rig.driver.PlugCorded("usb-gaming-mouse");

    tMouseIoSpeed speed{};
    speed.ulDeviceNumber = n;
    speed.ulSpeed1 = 14;
    speed.ulSpeed2 = 3;
    EXPECT_EQ(VSTATUS_SUCCESS, rig.Status(VIOCTL_SETSPEED, speed));
    // Cleared before reading back, so that 14 and 3 can only come from the driver.
    speed = {};
    speed.ulDeviceNumber = n;
    EXPECT_EQ(VSTATUS_SUCCESS, rig.Status(VIOCTL_GETSPEED, speed));
    EXPECT_EQ(14u, speed.ulSpeed1);
    EXPECT_EQ(3u, speed.ulSpeed2);

    struct ValueCase {
        ULONG set, get;
        ULONG value;
    } values[] = {
        {VIOCTL_SETORIENTATION, VIOCTL_GETORIENTATION, 270},
        {VIOCTL_SETCHORDINGDELAY, VIOCTL_GETCHORDINGDELAY, 150},
    };
    for (const auto& c : values) {
        tMouseIoDeviceValue r{};
        r.ulDeviceNumber = n;
        r.ulValue = c.value;
        EXPECT_EQ(VSTATUS_SUCCESS, rig.Status(c.set, r));
        r.ulValue = 0;
        EXPECT_EQ(VSTATUS_SUCCESS, rig.Status(c.get, r));
        EXPECT_EQ(c.value, r.ulValue) << c.get;
    }
    // Acceleration and button swap use the 16-byte record, while orientation and chording delay
    // use the 12-byte one. As sizes must match exactly, the two record types cannot be exchanged.
    tMouseIoDeviceValue2 accel{};
    accel.ulDeviceNumber = n;
    accel.ulValue = 2;
    EXPECT_EQ(VSTATUS_SUCCESS, rig.Status(VIOCTL_SETACCELERATION, accel));
    accel.ulValue = 0;
    EXPECT_EQ(VSTATUS_SUCCESS, rig.Status(VIOCTL_GETACCELERATION, accel));
    EXPECT_EQ(2u, accel.ulValue);
    accel.ulValue = 1;
    EXPECT_EQ(VSTATUS_SUCCESS, rig.Status(VIOCTL_SETBUTTONSWAP, accel));
    // Checked in the driver's own state, since no request in this test reads the swap back.
    EXPECT_EQ(1u, rig.driver.Device(n).swap);

    tMouseIoButtonMapping map{};
    map.ulDeviceNumber = n;
    map.ulButton = 3;
    EXPECT_EQ(VSTATUS_SUCCESS, rig.Status(VIOCTL_GETBUTTONMAPPING, map));
    EXPECT_EQ(3u, map.ulMapping);  // identity until set
    map.ulMapping = 7;
    EXPECT_EQ(VSTATUS_SUCCESS, rig.Status(VIOCTL_SETBUTTONMAPPING, map));
    map.ulMapping = 0;
    EXPECT_EQ(VSTATUS_SUCCESS, rig.Status(VIOCTL_GETBUTTONMAPPING, map));
    EXPECT_EQ(7u, map.ulMapping);
    // Buttons are numbered 1 to 16, so 17 is the first past the end.
    map.ulButton = 17;
    EXPECT_EQ(VSTATUS_INVALID_PARAMETER, rig.Status(VIOCTL_GETBUTTONMAPPING, map));

    tMouseIoInUseEvent inUse{};
    inUse.ulDeviceNumber = n;
    // An arbitrary value, not an opened event; the test compares the stored handle and does not
    // signal it.
    inUse.hInUseEvent = reinterpret_cast<HANDLE>(uintptr_t(0x44));
    EXPECT_EQ(VSTATUS_SUCCESS, rig.Status(VIOCTL_SETINUSEEVENT, inUse));
    EXPECT_EQ(inUse.hInUseEvent, rig.driver.Device(n).inUseEvent);

    tMouseIoGlobalParam global{};
    global.ulSelector = VGLOBAL_SPEED_ACCEL;
    global.ulValue = 1;
    EXPECT_EQ(VSTATUS_SUCCESS, rig.Status(VIOCTL_SETGLOBALPARAM, global));
    EXPECT_EQ(std::optional<ULONG>(1), rig.driver.GlobalParam(VGLOBAL_SPEED_ACCEL));

    // Channel status is a cordless matter.
    tMouseIoDeviceValue2 channel{};
    channel.ulDeviceNumber = n;
    EXPECT_EQ(VSTATUS_NOT_CAPABLE, rig.Status(VIOCTL_GETCHANNELSTATUS, channel));
    ULONG receiver = rig.driver.PlugReceiver("usb-receiver");
    // Set on a receiver with no mouse paired: channel status belongs to the receiver itself, so it
    // answers even then.
    rig.driver.UpdateDevice(receiver, [](driver::SimDevice& d) { d.channelStatus = 3; });
    channel.ulDeviceNumber = receiver;
    EXPECT_EQ(VSTATUS_SUCCESS, rig.Status(VIOCTL_GETCHANNELSTATUS, channel));
    EXPECT_EQ(3u, channel.ulValue);
}

TEST(DriverRequests, ParameterFunctionsAreStoredValues) {
    DriverRig rig;
    ULONG n = rig.driver.PlugCorded("usb-gaming-mouse");
    struct Case {
        // Some parameters are written under one function number and read under another, others use
        // the same number for both. Either way the read must see what the write stored.
        ULONG set, get;
        ULONG value;
    } cases[] = {
        {FN_SET_SENSOR_RESOLUTION, FN_GET_SENSOR_RESOLUTION, 2},
        {FN_SET_PRESCALER, FN_GET_PRESCALER, 0x08000C00},
        {FN_RIVIZODE_TABLESIZE, FN_RIVIZODE_TABLESIZE, 3},
        {FN_SET_RIVIZODE_INDEX, FN_GET_RIVIZODE_INDEX, 1},
        {FN_SET_RIVIZODE_ENTRY(1), FN_RIVIZODE_ENTRY_X + 1, 0x20002000},
        {FN_WHEEL_SPEED, FN_WHEEL_SPEED, 0x02000200},
        {FN_SNAPSTOP_FLAGS, FN_SNAPSTOP_FLAGS, 5},
    };
    // The cases run in order on one mouse and build on each other: they leave a table of size 3
    // with index 1 and entry 1 set to 0x20002000, which the scale check after the loop needs.
    for (const auto& c : cases) {
        EXPECT_EQ(VSTATUS_SUCCESS, rig.SetParam(n, c.set, c.value)) << c.set;
        ULONG v = 0;
        EXPECT_EQ(VSTATUS_SUCCESS, rig.GetParam(n, c.get, &v)) << c.get;
        EXPECT_EQ(c.value, v) << c.get;
    }
    // The table scale follows the current entry while the table is on.
    ULONG scale = 0;
    EXPECT_EQ(VSTATUS_SUCCESS, rig.GetParam(n, FN_RIVIZODE_SCALE, &scale));
    EXPECT_EQ(0x20002000u, scale);

    // A known function with a bad value answers invalid parameter, whereas the unknown function 77
    // answers not supported. Callers can thus tell a wrong argument from a missing feature.
    EXPECT_EQ(VSTATUS_INVALID_PARAMETER, rig.SetParam(n, FN_SET_RIVIZODE_INDEX, 16));
    EXPECT_EQ(VSTATUS_NOT_SUPPORTED, rig.GetParam(n, 77, nullptr));
    EXPECT_EQ(VSTATUS_NOT_SUPPORTED, rig.SetParam(n, 77, 1));
    // Taking the parameter away makes a function that worked in the loop answer like an unknown
    // one, which lets a test imitate a device without that feature.
    rig.driver.RemoveParam(n, FN_WHEEL_SPEED);
    EXPECT_EQ(VSTATUS_NOT_SUPPORTED, rig.GetParam(n, FN_WHEEL_SPEED, nullptr));
    // A corded mouse has no battery; a receiver has one and a lock.
    EXPECT_EQ(VSTATUS_NOT_SUPPORTED, rig.GetParam(n, FN_BATTERY_STATUS, nullptr));
    ULONG receiver = rig.driver.PlugReceiver("usb-receiver");
    EXPECT_EQ(VSTATUS_SUCCESS, rig.SetParam(receiver, FN_RECEIVER_LOCK, 1));
    EXPECT_EQ(std::optional<ULONG>(1), rig.driver.Param(receiver, FN_RECEIVER_LOCK));
    rig.driver.PairMouse(receiver, "cordless-16-button-mouse");
    // Pairing must leave the receiver's own parameters alone, so the lock set before it is still
    // 1. Under the same number the wheel speed now answers as well.
    EXPECT_EQ(std::optional<ULONG>(1), rig.driver.Param(receiver, FN_RECEIVER_LOCK));
    EXPECT_EQ(VSTATUS_SUCCESS, rig.GetParam(receiver, FN_WHEEL_SPEED, nullptr));
}

// The resolution-table buttons: a press of the increase or decrease button steps the
// table's index, wrapping at the ends when the button's bit is in the wrap mask; the
// current scale (function 135) follows the index.
TEST(DriverRequests, ResolutionButtonsStepTheTable) {
    struct Case {
        const char* what;
        // The wrap mask uses the buttons' own bits, 0x8 for button 4 and 0x10 for button 5. At
        // index 3 of 4, button 4 goes to 0 with wrap 0x8 but stays at 3 with wrap 0x10, since that
        // bit belongs to the other button.
        ULONG size, index, wrap;
        // Pressed one after another, each stepping from where the last one left the index. With
        // size 3 and index 1, the presses 4, 5, 5 go to 2, 1 and 0.
        std::vector<ULONG> presses;  // buttons 1 to 16
        ULONG expected;
    } cases[] = {
        {"increase", 4, 0, 0, {4}, 1},
        {"increase twice", 4, 1, 0, {4, 4}, 3},
        {"increase stops at the end", 4, 3, 0, {4}, 3},
        {"increase wraps", 4, 3, 0x8, {4}, 0},
        {"decrease", 4, 2, 0, {5}, 1},
        {"decrease stops at 0", 4, 0, 0, {5}, 0},
        {"decrease wraps", 4, 0, 0x10, {5}, 3},
        {"wrap of the other button only", 4, 3, 0x10, {4}, 3},
        {"up and down", 3, 1, 0, {4, 5, 5}, 0},
        {"no table", 0, 0, 0x18, {4}, 0},
        {"other buttons", 4, 1, 0x18, {1, 3}, 1},
    };
    for (const auto& c : cases) {
        DriverRig rig;
        const ULONG n = rig.driver.PlugCorded("usb-gaming-mouse");
        // Each entry gets a different scale, 0x04000400 times its position plus one, so the scale
        // read back tells which entry is current; index 2 gives 0x0C000C00.
        for (ULONG i = 0; i < 4; ++i) rig.driver.SetParam(n, FN_RIVIZODE_ENTRY_X + i, 0x04000400 * (i + 1));
        rig.driver.SetParam(n, FN_RIVIZODE_TABLESIZE, c.size);
        // This writes the stored value directly and not through a request, so the index goes under
        // the function number it is read by, the same one Param is asked for below.
        rig.driver.SetParam(n, FN_GET_RIVIZODE_INDEX, c.index);
        rig.driver.SetParam(n, FN_RIVIZODE_INC_BTN, 0x8);   // button 4
        rig.driver.SetParam(n, FN_RIVIZODE_DEC_BTN, 0x10);  // button 5
        rig.driver.SetParam(n, FN_RIVIZODE_WRAP, c.wrap);
        for (ULONG b : c.presses) {
            rig.driver.PressButton(n, b);
            // Released after each press so that the same button twice in a row counts as two
            // presses.
            rig.driver.ReleaseButton(n, b);
        }
        EXPECT_EQ(std::optional<ULONG>(c.expected), rig.driver.Param(n, FN_GET_RIVIZODE_INDEX)) << c.what;
        ULONG scale = 0;
        ASSERT_EQ(VSTATUS_SUCCESS, rig.GetParam(n, FN_RIVIZODE_SCALE, &scale)) << c.what;
        // Without a table there is no entry to compare with, but the request above must still
        // succeed.
        if (c.size > 0) {
            EXPECT_EQ(0x04000400u * (c.expected + 1), scale) << c.what << ": the current entry's scale";
        }
    }
}

TEST(DriverRequests, LastMovedAndTimeStampAnswerAfterAReport) {
    DriverRig rig;
    rig.driver.PlugCorded("usb-wheel-mouse");
    ULONG second = rig.driver.PlugCorded("ps2-wheel-mouse");
    tMouseIoLastMoved last{};
    // Two mice are plugged, but none has reported yet. The status is the same as for a bad device
    // number, so here it means that there is no device to name.
    EXPECT_EQ(VSTATUS_DEVICE_REMOVED, rig.Status(VIOCTL_GETLASTMOVED, last));
    tMouseIoTimeStamp stamp{};
    EXPECT_EQ(VSTATUS_DEVICE_REMOVED, rig.Status(VIOCTL_GETTIMESTAMP, stamp));

    // The second mouse is used because its number is 1; a driver that left the zeroed record
    // untouched would otherwise pass.
    rig.driver.Move(second, 3, -2);
    EXPECT_EQ(VSTATUS_SUCCESS, rig.Status(VIOCTL_GETLASTMOVED, last));
    EXPECT_EQ(second, last.ulDeviceNumber);
    EXPECT_EQ(VSTATUS_SUCCESS, rig.Status(VIOCTL_GETTIMESTAMP, stamp));
    EXPECT_EQ(second, stamp.ulDeviceNumber);
    const ULONGLONG first = stamp.ullTimeStamp;
    // A button press on the other mouse moves the time stamp and its device number on to 0, while
    // the last moved device stays 1. The two answers may therefore name different devices.
    rig.driver.PressButton(0, 1);
    EXPECT_EQ(VSTATUS_SUCCESS, rig.Status(VIOCTL_GETTIMESTAMP, stamp));
    EXPECT_EQ(0u, stamp.ulDeviceNumber);
    EXPECT_GT(stamp.ullTimeStamp, first);
    EXPECT_EQ(std::optional<ULONG>(second), rig.driver.LastMoved());  // buttons are no movement
}

TEST(DriverKinds, UnknownKindsAndWrongRolesAreRefused) {
    DriverRig rig;
    // Misuse by a test throws instead of answering a status. A name, device number, distance or
    // button that is out of range gives out_of_range; a known kind used in the wrong role gives
    // invalid_argument.
    EXPECT_THROW(rig.driver.PlugCorded("no-such-mouse"), std::out_of_range);
    EXPECT_THROW(rig.driver.PlugCorded("usb-receiver"), std::invalid_argument);
    // A cordless mouse has no number of its own and is reached by pairing it to a receiver. For
    // the same reason, pairing it to a corded mouse is refused below.
    EXPECT_THROW(rig.driver.Plug(driver::Kind("cordless-8-button-mouse")), std::invalid_argument);
    ULONG mouse = rig.driver.PlugCorded("usb-wheel-mouse");
    EXPECT_THROW(rig.driver.PairMouse(mouse, "cordless-8-button-mouse"), std::invalid_argument);
    EXPECT_THROW(rig.driver.Unplug(9), std::out_of_range);
    // A movement message has one signed byte for each axis, and 200 is above the 127 such a byte
    // can hold.
    EXPECT_THROW(rig.driver.Move(mouse, 200, 0), std::out_of_range);
    EXPECT_THROW(rig.driver.PressButton(mouse, 17), std::out_of_range);
    for (const auto& k : driver::Kinds()) EXPECT_NO_THROW(driver::Kind(k.name));
}

}  // namespace
}  // namespace teskpx::test
