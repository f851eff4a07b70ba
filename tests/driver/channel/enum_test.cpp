// The enumeration queries against the simulated driver.
#include "channel_rig.h"

#include <cstring>

namespace teskpx::test {
namespace {

// Plugs devices into the simulated driver, asks for their count, models, ids, paths and
// connections, and compares the answers with what was plugged in. The driver numbers devices from
// 0 in the order they are plugged, and each query takes such a number. None of the tests opens the
// channel: the first query does, which is why an enable request leads the log in the last test. A
// failed query returns FALSE and leaves the caller's output alone, except that an unknown
// connection kind is still recorded.
TEST_F(ChannelTest, ModelsAndUniqueIdsOfEachDeviceNumber) {
    driver::MouseDriver& drv = Install();
    ULONGLONG count = 5;
    ASSERT_TRUE(MouseEnumGetDeviceCount(&count));
    EXPECT_EQ(0u, count) << "no device: every scan loop is empty";

    ULONG corded = drv.PlugCorded("ps2-display-mouse");
    ULONG receiver = drv.PlugReceiver("usb-receiver");
    ULONG paired = drv.PlugReceiver("ps2-receiver");
    drv.PairMouse(paired, "cordless-16-button-mouse");
    struct Case {
        // The two models differ only when a mouse is paired. A receiver by itself reports 200 for
        // both; with a mouse paired, the model is the mouse's 141 and the plugged model stays the
        // receiver's 201.
        ULONG number, model, plugged, id;
    } cases[] = {
        {corded, 120, 120, 0x1011},
        {receiver, 200, 200, 0x2001},
        {paired, 141, 201, 0x3002},
    };
    ASSERT_TRUE(MouseEnumGetDeviceCount(&count));
    EXPECT_EQ(3u, count);
    for (const auto& c : cases) {
        ULONG model = 0, plugged = 0, id = 0;
        EXPECT_TRUE(MouseEnumGetDeviceModel(c.number, &model));
        EXPECT_TRUE(MouseEnumGetPluggedModel(c.number, &plugged));
        EXPECT_TRUE(GetMouseUniqueId(c.number, &id));
        EXPECT_EQ(c.model, model);
        EXPECT_EQ(c.plugged, plugged);
        EXPECT_EQ(c.id, id);
    }

    // A device number beyond the count, or a refusing driver: FALSE, outputs kept.
    ULONG model = 0xAAAA, id = 0xBBBB;
    // Three devices have the numbers 0 to 2, so 3 is the first one beyond the count.
    EXPECT_FALSE(MouseEnumGetDeviceModel(3, &model));
    EXPECT_FALSE(MouseEnumGetPluggedModel(3, &model));
    EXPECT_FALSE(GetMouseUniqueId(3, &id));
    drv.AnswerStatus(VIOCTL_GETDEVICECOUNT, -12, std::nullopt, 1);
    EXPECT_FALSE(MouseEnumGetDeviceCount(&count));
    // The count from the earlier successful query is still there after the refusal.
    EXPECT_EQ(3u, count);
    EXPECT_EQ(0xAAAAu, model);
    EXPECT_EQ(0xBBBBu, id);
}

TEST_F(ChannelTest, PathsBecomeNarrowStringsOfTheLowBytes) {
    struct Case {
        const char* what;
        // A path of 260 units fills its field and leaves no room for a terminator, so the function
        // has to add one.
        std::u16string path;
        // Each UTF-16 unit is cut to its low byte: 0x0141 gives 0x41, 0x0262 gives 0x62 and 0x7F41
        // gives 0x41 again. Different paths can therefore end as the same string.
        std::string expected;
    } cases[] = {
        {"short", u"\\\\?\\HID#VID_1A2B&PID_C001", "\\\\?\\HID#VID_1A2B&PID_C001"},
        {"full, no terminator", std::u16string(260, u'p'), std::string(260, 'p')},
        {"units above 0xFF", u"\u0141\u0262\u7F41z", "\x41\x62\x41z"},
        {"empty", u"", ""},
    };
    driver::MouseDriver& drv = Install();
    ULONG n = drv.PlugCorded("usb-wheel-mouse");
    for (const auto& c : cases) {
        drv.UpdateDevice(n, [&](driver::SimDevice& d) { d.path = c.path; });
        char buffer[300];
        // The filler makes stray writes visible, and a missing terminator too, since the string
        // would then run on into it. 260 characters and the terminator take the indexes 0 to 260,
        // so index 261 must keep its 0x7E.
        std::memset(buffer, 0x7E, sizeof(buffer));
        ClearLines();
        ASSERT_TRUE(MouseEnumGetDevicePath(n, buffer)) << c.what;
        EXPECT_EQ(c.expected, std::string(buffer)) << c.what;
        EXPECT_EQ(0x7E, buffer[MOUSEENUM_PATH_BUFFER_SIZE]) << c.what << ": nothing past 261 bytes";
        EXPECT_TRUE(Traced("MouseEnumGetDevicePath - Path:'" + c.expected + "'.")) << c.what;
    }
    char buffer[MOUSEENUM_PATH_BUFFER_SIZE] = "kept";
    ClearLines();
    EXPECT_FALSE(MouseEnumGetDevicePath(7, buffer));
    EXPECT_STREQ("kept", buffer);
    EXPECT_TRUE(Traced("MouseEnumGetDevicePath - IOCTL Failed."));
    // A null buffer is refused, even for a device that exists.
    EXPECT_FALSE(MouseEnumGetDevicePath(n, nullptr));
}

TEST_F(ChannelTest, ConnectionsByKind) {
    driver::MouseDriver& drv = Install();
    ULONG usb = drv.PlugCorded("usb-wheel-mouse");
    drv.UpdateDevice(usb, [](driver::SimDevice& d) {
        d.node = 0x9ABC5678;
        d.vendorId = 0x1234;
        d.productId = 0x00C5;
    });
    ULONG ps2 = drv.PlugCorded("ps2-wheel-mouse");
    ULONG odd = drv.PlugCorded("usb-gaming-mouse");
    // A connection kind that is neither USB nor PS2.
    drv.UpdateDevice(odd, [](driver::SimDevice& d) { d.connection = 7; });

    // Every field starts with a value of its own, so the comparison shows which ones a query
    // wrote.
    const tMouseEnumConnection before = {0x11111111, 0x22, 0x3333, 0x4444, 0x55555555};
    struct Case {
        ULONG number;
        BOOL result;
        // USB fills the bus, both ids and the node; PS2 fills the bus alone. The unknown kind
        // returns FALSE yet still sets VD_BUS_UNKNOWN, while a missing device changes nothing.
        tMouseEnumConnection expected;
        const char* trace;
    } cases[] = {
        {usb, TRUE, {0x11111111, VD_USB, 0x1234, 0x00C5, 0x9ABC5678},
         "MouseEnumGetDeviceConnection - 0 : USB - VID=0x1234 - PID=0x00C5 - pNode=0x9ABC5678."},
        {ps2, TRUE, {0x11111111, VD_PS2, 0x3333, 0x4444, 0x55555555}, "MouseEnumGetDeviceConnection - 1 : PS2."},
        {odd, FALSE, {0x11111111, VD_BUS_UNKNOWN, 0x3333, 0x4444, 0x55555555},
         "<error> MouseEnumGetDeviceConnection - MouseEnumGetDeviceConnection - .\\MouseEnum line 251: assert FALSE"},
        {9, FALSE, before, nullptr},
    };
    for (const auto& c : cases) {
        tMouseEnumConnection got = before;
        ClearLines();
        EXPECT_EQ(c.result, MouseEnumGetDeviceConnection(c.number, &got)) << c.number;
        EXPECT_EQ(0, std::memcmp(&c.expected, &got, sizeof(got))) << c.number;
        if (c.trace) {
            EXPECT_TRUE(Traced(c.trace)) << c.trace;
        }
    }
}

TEST_F(ChannelTest, TheWrappersNothingIssuesReachTheDriver) {
    driver::MouseDriver& drv = Install();
    ULONG n = drv.PlugCorded("usb-wheel-mouse");
    // The value ends up in the device itself, whereas the option below travels as the parameter
    // FN_DEVICE_OPTION.
    EXPECT_TRUE(MouseEnumSetDeviceValue(n, 9));
    EXPECT_EQ(9u, drv.Device(n).deviceValue);
    EXPECT_TRUE(MouseEnumSetDeviceOption(n, 4));
    EXPECT_EQ(std::optional<ULONG>(4), drv.Param(n, FN_DEVICE_OPTION));
    EXPECT_FALSE(MouseEnumSetDeviceValue(5, 1));
    EXPECT_FALSE(MouseEnumSetDeviceOption(5, 1));
}

TEST_F(ChannelTest, EveryRecordHasExactlyTheSizeOfItsRequest) {
    driver::MouseDriver& drv = Install();
    ULONG n = drv.PlugCorded("usb-wheel-mouse");
    ULONGLONG count;
    ULONG value;
    char path[MOUSEENUM_PATH_BUFFER_SIZE];
    tMouseEnumConnection connection{};
    // The answers do not matter here; the calls are made to fill the driver's log.
    MouseEnumGetDeviceCount(&count);
    MouseEnumGetDeviceModel(n, &value);
    MouseEnumGetPluggedModel(n, &value);
    GetMouseUniqueId(n, &value);
    MouseEnumGetDevicePath(n, path);
    MouseEnumGetDeviceConnection(n, &connection);
    MouseIoSetParam(n, FN_SPECIAL_BUTTONS, 0);
    MouseIoSetGlobalParam(VGLOBAL_SPEED_ACCEL, 1);
    MouseEnumSetDeviceValue(n, 0);
    auto log = drv.Log();
    // Nine calls and the enable sent by the open make ten. The check is an ASSERT because log[0]
    // is read next.
    ASSERT_EQ(size_t(10), log.size());  // with VIOCTL_WMDENABLEMSG first
    EXPECT_EQ(ULONG(VIOCTL_WMDENABLEMSG), log[0].request);
    for (const auto& r : log) {
        EXPECT_EQ(driver::RecordSize(r.request), r.inSize) << driver::MouseDriver::Describe(r);
        // One record serves as both input and output, so the two sizes must agree.
        EXPECT_EQ(r.inSize, r.outSize) << driver::MouseDriver::Describe(r);
        EXPECT_EQ(VSTATUS_SUCCESS, r.status) << driver::MouseDriver::Describe(r);
    }
}

}  // namespace
}  // namespace teskpx::test
