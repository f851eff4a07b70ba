// Resolution: the sensor choice, the prescaler pairs, read-back with the table's
// factors, the sensor resolution through the device manager and the compensation.
#include "request_rig.h"

namespace teskpx::test {
namespace {

// Sends the resolution, sensor and report-rate requests to the module and checks the driver's
// parameters, the returned record and the values cached in the device record. Settable gives mouse
// 0 the driver functions a changeable resolution needs, and the attached model supplies the
// sensors the module may choose from. Param then reads what the driver ended up holding. Factors
// are fixed point with 0x1000 as 1.0; a pair keeps X in the low half and Y in the high half.
// Request counts come from the driver's log, so tests clear it where earlier requests would be
// counted too.
class ResolutionTest : public RequestTest {
protected:
    // The driver functions of a mouse with a settable resolution.
    void Settable(ULONG number) {
        for (ULONG fn :
             {ULONG(FN_GET_SENSOR_RESOLUTION), ULONG(FN_GET_PRESCALER), ULONG(FN_COMPENSATION),
              ULONG(FN_RIVIZODE_TABLESIZE), ULONG(FN_GET_RIVIZODE_INDEX), ULONG(FN_RIVIZODE_SCALE)})
            Driver().SetParam(number, fn, 0);
        for (ULONG i = 0; i < 16; ++i) Driver().SetParam(number, FN_RIVIZODE_ENTRY_X + i, 0);
    }
};

struct XYCase {
    const char* name;
    ULONG model;
    ULONG x, y;
    VDSTATUS status;
    ULONG sensorIndex;  // function 20 sent
    ULONG prescaler;    // function 27 sent
    ULONG sensor;       // in the record
};

// The sensor is the smallest one not below the wanted value, or the largest if none reaches it,
// and the factor is wanted x 4096 / sensor. 1000 dpi on the 1600 sensor gives 2560 = 0x0A00, and
// 700 on the 800 sensor gives 3584 = 0x0E00. Equal axes leave the high half 0. A factor can go up
// to 10, so the 100 sensor serves 1000 dpi with 0xA000 but not 1001.
const XYCase kXY[] = {
    {"equal axes send X only", kModel400To1600, 1000, 1000, VD_SUCCESS, 6, 0x0A00, 1600},
    {"unequal axes send both", kModel400To1600, 2000, 1000, VD_SUCCESS, 6, 0x0A001400, 1600},
    {"smallest sensor at least the wanted", kModel400To1600, 700, 700, VD_SUCCESS, 4, 0x0E00, 800},
    {"exactly a sensor", kModel400To1600, 400, 400, VD_SUCCESS, 3, 0x1000, 400},
    {"ten times the sensor", kModel100, 1000, 1000, VD_SUCCESS, 1, 0xA000, 100},
    {"above ten times the sensor", kModel100, 1001, 1001, VD_INVALID_PARAMETER, 0, 0, 0},
    {"no settable resolution", kModelPlain, 800, 800, VD_DEVICE_NOT_CAPABLE, 0, 0, 0},
    {"zero X", kModel400To1600, 0, 800, VD_DEVICE_NOT_CAPABLE, 0, 0, 0},
    {"zero Y", kModel400To1600, 800, 0, VD_DEVICE_NOT_CAPABLE, 0, 0, 0},
};

TEST_F(ResolutionTest, SetResolutionXYChoosesTheSensorAndThePrescaler) {
    Settable(kMouse0);
    for (const XYCase& c : kXY) {
        SCOPED_TRACE(c.name);
        // A new record per case starts without the two cache flags, which the refusal branch
        // relies on when it checks that they are still 0.
        tDevice* mouse = AddDevice(kMouse0, c.model);
        Driver().ClearLog();
        // Wiped so that a value left by the case before cannot pass for this one's. These presets
        // are not logged, otherwise the empty-log check would fail.
        Driver().SetParam(kMouse0, FN_GET_SENSOR_RESOLUTION, 0);
        Driver().SetParam(kMouse0, FN_GET_PRESCALER, 0);
        tVdResolutionXYRecord record{20, c.x, c.y, 0xEE, 0};
        auto result = Send(mouse, VD_SET_MOUSE_RESOLUTION_XY, record);
        EXPECT_EQ(result.status, c.status);
        if (c.status != VD_SUCCESS) {
            EXPECT_EQ(result.returnedSize, 0u);
            EXPECT_EQ(record.Sensor, 0xEEu);
            EXPECT_TRUE(Driver().Log().empty()) << "nothing is sent";
            EXPECT_EQ(mouse->dwSettingsFlags &
                          (VD_SETTINGS_LAST_RESOLUTION_VALID | VD_SETTINGS_LAST_PRESCALER_VALID),
                      0u);
            continue;
        }
        // 16 bytes are the first four ULONGs of the 20-byte record, up to and including the
        // sensor.
        EXPECT_EQ(result.returnedSize, 16u);
        EXPECT_EQ(record.Sensor, c.sensor);
        EXPECT_EQ(Param(kMouse0, FN_GET_SENSOR_RESOLUTION), c.sensorIndex);
        EXPECT_EQ(Param(kMouse0, FN_GET_PRESCALER), c.prescaler);
        EXPECT_EQ(mouse->ulLastPrescaler, c.prescaler);
        EXPECT_EQ(mouse->ulLastResolutionX, c.x);
        EXPECT_EQ(mouse->ulLastResolutionY, c.y);
        EXPECT_EQ(
            mouse->dwSettingsFlags & (VD_SETTINGS_LAST_RESOLUTION_VALID | VD_SETTINGS_LAST_PRESCALER_VALID),
            VD_SETTINGS_LAST_RESOLUTION_VALID | VD_SETTINGS_LAST_PRESCALER_VALID);
        EXPECT_EQ(Sets(FN_COMPENSATION), 0u) << "no limit: no compensation";
    }
    EXPECT_TRUE(Traced("MouseIoSetResolutionXY - PrescalerX:0.6250 (0x0A00).\n"));
}

TEST_F(ResolutionTest, SetResolutionXYSwitchesTheTableOffAndStopsAtTheFirstFailure) {
    Settable(kMouse0);
    tDevice* mouse = AddDevice(kMouse0, kModel400To1600);
    // A non-zero table size and both table flags are put in place first, so the zeros after the
    // request show that a plain resolution turns the table off and drops the list and button
    // state.
    Driver().SetParam(kMouse0, FN_RIVIZODE_TABLESIZE, 3);
    mouse->dwSettingsFlags |= VD_SETTINGS_RESOLUTION_LIST_SET | VD_SETTINGS_RESOLUTION_BUTTONS_SET;
    tVdResolutionXYRecord record{20, 800, 800, 0, 0};
    EXPECT_EQ(Send(mouse, VD_SET_MOUSE_RESOLUTION_XY, record).status, VD_SUCCESS);
    EXPECT_EQ(Param(kMouse0, FN_RIVIZODE_TABLESIZE), 0u);
    EXPECT_EQ(mouse->dwSettingsFlags & (VD_SETTINGS_RESOLUTION_LIST_SET | VD_SETTINGS_RESOLUTION_BUTTONS_SET),
              0u);
    EXPECT_TRUE(Traced("Mouse dwSettingsFlags ("));

    // The sensor refused: no prescaler is sent, the record and the cache stay.
    mouse->dwSettingsFlags = 0;
    Driver().ClearLog();
    Driver().AnswerStatus(VIOCTL_SETPARAM, VSTATUS_INVALID_VALUE, FN_SET_SENSOR_RESOLUTION, 1);
    tVdResolutionXYRecord refused{20, 1600, 1600, 0xEE, 0};
    auto result = Send(mouse, VD_SET_MOUSE_RESOLUTION_XY, refused);
    EXPECT_EQ(result.status, VD_INVALID_PARAMETER);
    EXPECT_EQ(result.returnedSize, 0u);
    EXPECT_EQ(refused.Sensor, 0xEEu);
    EXPECT_EQ(Sets(FN_SET_PRESCALER), 0u);
    EXPECT_EQ(mouse->dwSettingsFlags, 0u);

    // The prescaler refused: the sensor stays changed in the driver.
    Driver().AnswerStatus(VIOCTL_SETPARAM, -1, FN_SET_PRESCALER, 1);
    // The sensor fault was good for one request, so the sensor is accepted now and only the
    // prescaler fails. The first request left index 4 for 800 dpi, so the 6 below can only come
    // from this one.
    result = Send(mouse, VD_SET_MOUSE_RESOLUTION_XY, refused);
    EXPECT_EQ(result.status, VD_DEVICE_REMOVAL);
    EXPECT_EQ(Param(kMouse0, FN_GET_SENSOR_RESOLUTION), 6u);
    EXPECT_EQ(mouse->dwSettingsFlags, 0u);
}

// The compensation sent is the resolution scale times the report-rate scale. A limit of 800
// against 1600 dpi gives 800 x 4096 / 1600 = 0x800, and the rate scale is still 0x1000, so the
// product stays 0x800.
TEST_F(ResolutionTest, ResolutionAboveTheLimitIsCompensated) {
    Settable(kMouse0);
    tDevice* mouse = AddDevice(kMouse0, kModelLimited);
    tVdResolutionXYRecord record{20, 1600, 1600, 0, 0};
    EXPECT_EQ(Send(mouse, VD_SET_MOUSE_RESOLUTION_XY, record).status, VD_SUCCESS);
    EXPECT_EQ(PXDEVINFO(mouse)->ulResolutionScale, 0x800u);
    EXPECT_EQ(PXDEVINFO(mouse)->ulReportRateScale, 0x1000u);
    EXPECT_EQ(Param(kMouse0, FN_COMPENSATION), 0x800u);

    // The report rate multiplies in; at or below the limit nothing is sent.
    tVdValueRecord rate{8, 4};
    // Rate 4 gives the scale 8 / 4 = 2, or 0x2000, and 0x800 x 0x2000 / 0x1000 = 0x1000. This
    // works only because the resolution scale is kept in the device record between requests.
    EXPECT_EQ(Send(mouse, VD_SET_MOUSE_REPORT_RATE_ACC, rate).status, VD_SUCCESS);
    EXPECT_EQ(Param(kMouse0, FN_COMPENSATION), 0x1000u);
    Driver().ClearLog();
    tVdResolutionXYRecord low{20, 800, 800, 0, 0};
    EXPECT_EQ(Send(mouse, VD_SET_MOUSE_RESOLUTION_XY, low).status, VD_SUCCESS);
    EXPECT_EQ(Sets(FN_COMPENSATION), 0u);
    EXPECT_EQ(PXDEVINFO(mouse)->ulResolutionScale, 0x800u) << "kept";
}

TEST_F(ResolutionTest, ReportRateCompensation) {
    Settable(kMouse0);
    const std::tuple<ULONG, VDSTATUS, ULONG> cases[] = {
        {8, VD_SUCCESS, 0x1000},
        {4, VD_SUCCESS, 0x2000},
        {3, VD_SUCCESS, 0x2AAA},
        {0, VD_INVALID_PARAMETER, 0},
    };
    for (auto [rate, status, sent] : cases) {
        SCOPED_TRACE(testing::Message() << "rate " << rate);
        tDevice* mouse = AddDevice(kMouse0, kModel400To1600);  // no earlier scale
        Driver().ClearLog();
        tVdValueRecord record{8, rate};
        auto result = Send(mouse, VD_SET_MOUSE_REPORT_RATE_ACC, record);
        EXPECT_EQ(result.status, status);
        EXPECT_EQ(result.returnedSize, 0u);
        EXPECT_EQ(Sets(FN_COMPENSATION), status == VD_SUCCESS ? 1u : 0u);
        if (status == VD_SUCCESS) {
            EXPECT_EQ(Param(kMouse0, FN_COMPENSATION), sent);
            // No resolution was set on this new record, so its scale is the neutral 0x1000 and the
            // value sent is the rate scale alone.
            EXPECT_EQ(PXDEVINFO(mouse)->ulResolutionScale, 0x1000u);
        }
    }
}

// Reading reverses the set request: sensor x prescaler / 4096, then x table entry / 4096 when a
// table is on. In the third case 1600 x 0x0A00 / 0x1000 = 1000, which the entry 0x0800 halves to
// 500. A prescaler with an empty high half applies its X factor to Y too.
TEST_F(ResolutionTest, ReadBackAppliesPrescalerAndTableFactors) {
    Settable(kMouse0);
    tDevice* mouse = AddDevice(kMouse0, kModel400To1600);
    struct Case {
        const char* name;
        ULONG prescaler;
        ULONG tableSize;
        ULONG tableEntry;
        ULONG x, y;
    };
    const Case cases[] = {
        {"prescaler X only", 0x0A00, 0, 0, 1000, 1000},
        {"prescaler pair", 0x0A001400, 0, 0, 2000, 1000},
        {"table factors on top", 0x0A00, 1, 0x08000800, 500, 500},
        {"table factors per axis", 0x1000, 1, 0x08001000, 1600, 800},
    };
    Driver().SetParam(kMouse0, FN_GET_SENSOR_RESOLUTION, 6);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Driver().SetParam(kMouse0, FN_GET_PRESCALER, c.prescaler);
        Driver().SetParam(kMouse0, FN_RIVIZODE_TABLESIZE, c.tableSize);
        Driver().SetParam(kMouse0, FN_GET_RIVIZODE_INDEX, 0);
        Driver().SetParam(kMouse0, FN_RIVIZODE_ENTRY_X, c.tableEntry);
        Driver().SetParam(kMouse0, FN_RIVIZODE_SCALE, 0);
        tVdResolutionXYRecord record{20, 0, 0, 0, 0};
        auto result = Send(mouse, VD_GET_MOUSE_RESOLUTION_XY, record);
        EXPECT_EQ(result.status, VD_SUCCESS);
        EXPECT_EQ(result.returnedSize, 16u);
        EXPECT_EQ(record.Sensor, 1600u);
        EXPECT_EQ(record.ResolutionX, c.x);
        EXPECT_EQ(record.ResolutionY, c.y);

        tVdResolutionRecord single{16, 0, 0, 0};
        result = Send(mouse, VD_GET_MOUSE_RESOLUTION, single);
        EXPECT_EQ(result.status, VD_SUCCESS);
        EXPECT_EQ(result.returnedSize, 16u);
        EXPECT_EQ(single.ulSensor, 1600u);
        // The single-value form returns the mean of both axes, so 2000 and 1000 come back as 1500.
        EXPECT_EQ(single.ulResolution, (c.x + c.y) / 2);
    }

    // A failing prescaler read leaves the record as it was, table factors or not.
    Driver().AnswerStatus(VIOCTL_GETPARAM, -1, FN_GET_PRESCALER);
    tVdResolutionXYRecord record{20, 0xEE, 0xEE, 0xEE, 0};
    auto result = Send(mouse, VD_GET_MOUSE_RESOLUTION_XY, record);
    EXPECT_EQ(result.status, VD_DEVICE_REMOVAL);
    EXPECT_EQ(result.returnedSize, 0u);
    EXPECT_EQ(record.ResolutionX, 0xEEu);
    EXPECT_EQ(record.Sensor, 0xEEu);

    // This model has no sensor values, so the request ends as not capable.
    tDevice* plain = AddDevice(kMouse1);
    EXPECT_EQ(Send(plain, VD_GET_MOUSE_RESOLUTION_XY, record).status, VD_DEVICE_NOT_CAPABLE);
}

// The single value is treated as two equal axes, so 1000 dpi gives the same 0x0A00 as the XY
// request. Zero is answered differently in the two forms: VD_INVALID_PARAMETER here,
// VD_DEVICE_NOT_CAPABLE for XY.
TEST_F(ResolutionTest, SetResolutionGoesThroughTheXYForm) {
    Settable(kMouse0);
    tDevice* mouse = AddDevice(kMouse0, kModel400To1600);
    tVdResolutionRecord record{16, 1000, 0xEE, 0};
    auto result = Send(mouse, VD_SET_MOUSE_RESOLUTION, record);
    EXPECT_EQ(result.status, VD_SUCCESS);
    EXPECT_EQ(result.returnedSize, 16u);
    EXPECT_EQ(record.ulSensor, 0xEEu) << "the request record is not changed";
    EXPECT_EQ(Param(kMouse0, FN_GET_PRESCALER), 0x0A00u);

    Driver().ClearLog();
    tVdResolutionRecord zero{16, 0, 0, 0};
    result = Send(mouse, VD_SET_MOUSE_RESOLUTION, zero);
    EXPECT_EQ(result.status, VD_INVALID_PARAMETER);
    EXPECT_EQ(result.returnedSize, 0u);
    EXPECT_TRUE(Driver().Log().empty());
}

// Setting maps dpi to an index without asking the model: 200 and 1200 are accepted although this
// model has only 400, 800 and 1600. Since 1600 and 1800 share index 6, reading it back needs the
// model to tell them apart.
TEST_F(ResolutionTest, SensorResolutionIndexes) {
    Settable(kMouse0);
    tDevice* mouse = AddDevice(kMouse0, kModel400To1600);
    const std::tuple<ULONG, VDSTATUS, ULONG> sets[] = {
        {100, VD_SUCCESS, 1},         {200, VD_SUCCESS, 2},
        {400, VD_SUCCESS, 3},         {800, VD_SUCCESS, 4},
        {1200, VD_SUCCESS, 5},        {1600, VD_SUCCESS, 6},
        {1800, VD_SUCCESS, 6},        {300, VD_INVALID_PARAMETER, 0},
        {0, VD_INVALID_PARAMETER, 0}, {3200, VD_INVALID_PARAMETER, 0},
    };
    for (auto [dpi, status, index] : sets) {
        SCOPED_TRACE(testing::Message() << dpi << " dpi");
        Driver().SetParam(kMouse0, FN_GET_SENSOR_RESOLUTION, 0);
        tVdValueRecord record{8, dpi};
        auto result = Send(mouse, VD_SET_MOUSE_SENSOR_RESOLUTION, record);
        EXPECT_EQ(result.status, status);
        EXPECT_EQ(result.returnedSize, 0u);
        EXPECT_EQ(Param(kMouse0, FN_GET_SENSOR_RESOLUTION), index);
    }

    struct Get {
        ULONG model;
        ULONG index;
        VDSTATUS status;
        ULONG dpi;
    };
    // Index 0 succeeds and reads as 0 dpi. Index 7 has no dpi value, so the request fails and the
    // 0xEE stays in the record.
    const Get gets[] = {
        {kModel400To1600, 4, VD_SUCCESS, 800}, {kModel400To1600, 6, VD_SUCCESS, 1600},
        {kModel1800, 6, VD_SUCCESS, 1800},  // supports 1800 but not 1600
        {kModel400To1600, 0, VD_SUCCESS, 0},   {kModel400To1600, 7, VD_DEVICE_RETURNED_INVALID_DATA, 0xEE},
    };
    for (const Get& g : gets) {
        SCOPED_TRACE(testing::Message() << "index " << g.index);
        tDevice* device = AddDevice(kMouse0, g.model);
        Driver().SetParam(kMouse0, FN_GET_SENSOR_RESOLUTION, g.index);
        tVdValueRecord record{8, 0xEE};
        auto result = Send(device, VD_GET_MOUSE_SENSOR_RESOLUTION, record);
        EXPECT_EQ(result.status, g.status);
        EXPECT_EQ(result.returnedSize, g.status == VD_SUCCESS ? 8u : 0u);
        EXPECT_EQ(record.ulValue, g.dpi);
    }
}

// Calls the module's exported function directly, so its own status and size are seen without the
// device manager in between. The size starts at 9 to show that the handler sets it to 0.
TEST_F(ResolutionTest, SensorResolutionOfASiblingsDeviceIsForwarded) {
    Settable(kMouse0);
    tDevice* mouse = AddDevice(kMouse0, kModel400To1600);
    mouse->DeviceUMDFlag |= POINTIX_SIBLING_UMD_BIT;
    for (ULONG code : {VD_SET_MOUSE_SENSOR_RESOLUTION, VD_GET_MOUSE_SENSOR_RESOLUTION}) {
        tVdValueRecord record{8, 800};
        ULONG returned = 9;
        EXPECT_EQ(deviceControl(mouse, code, &record, &returned, 0, 0), VD_FORWARD_TO_ANOTHER_UMD);
        EXPECT_EQ(returned, 0u);
    }
    EXPECT_TRUE(Driver().Log().empty());
}

}  // namespace
}  // namespace teskpx::test
