// Shared records: the accessors and code helpers over the pinned layouts.
#include <gtest/gtest.h>
#include <windows.h>

#include <TeskpxShared.h>

namespace teskpx::test {
namespace {

// Checks the helpers over the shared records without loading the module: slot accessors, splitting
// of request codes and model ids, the error test and the positions in the host table. Each test
// builds its own zeroed records or works on constants, so order does not matter.
TEST(SharedRecordsTest, AccessorsReachTheModulesOwnRecords) {
    tPointixDeviceInfo info{};
    tDevice device{};
    device.pUMDinfo[UMD_POINTIX] = &info;
    EXPECT_EQ(PXDEVINFO(&device), &info);

    tPointixHardwareEventInfo eventInfo{};
    tHardwareEvent event{};
    event.pEventUMDinfo[UMD_POINTIX] = &eventInfo;
    EXPECT_EQ(PXEVTINFO(&event), &eventInfo);
    EXPECT_EQ(UMD_POINTIX_BIT, 0x2u);
}

TEST(SharedRecordsTest, CodesSplitIntoClassAndIndex) {
    const struct {
        ULONG code, cls, index;
    } cases[] = {
        {VD_GET_MOUSE_SPEED, 1, 0},
        {VD_SET_MOUSE_WHEEL_RESOLUTION_WITH_PRIORITY, 0, 31},
        {VD_SET_MOUSE_BUTTON_INJECTION, 1, 61},
        {VD_SET_RCV_FLOCK_STATE, 3, 3},
        {VD_SET_DISPLAY_CONTROL, 4, 2},
        {VD_SET_AUDIO_FEATURE, 5, 2},
        {VD_LAST_FUNCTION, 6, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VD_REQUEST_CLASS(c.code), c.cls) << std::hex << c.code;
        EXPECT_EQ(VD_REQUEST_INDEX(c.code), c.index) << std::hex << c.code;
    }
    // Type and number must survive being packed together; 0x123456 comes back whole, untouched by
    // the type.
    EXPECT_EQ(MODEL_ID_TYPE(MAKE_MODEL_ID(VD_DEVICETYPE_DISPLAY, 0x123456)), VD_DEVICETYPE_DISPLAY);
    EXPECT_EQ(MODEL_ID_NUMBER(MAKE_MODEL_ID(VD_DEVICETYPE_DISPLAY, 0x123456)), 0x123456u);
}

TEST(SharedRecordsTest, StatusCodesTellErrorsFromSuccesses) {
    // These codes do not count as errors, VD_HARDWARE_ERROR included, so a caller that must notice
    // one of them has to compare the code itself.
    for (ULONG status : {VD_SUCCESS, VD_MORE_PROCESSING_REQUIRED, VD_HARDWARE_ERROR, VD_CLIENT_UNLOADED,
                         VD_FORWARD_TO_ANOTHER_UMD})
        EXPECT_FALSE(VD_IS_ERROR(status)) << std::hex << status;
    for (ULONG status : {VD_INVALID_PARAMETER, VD_IOCONTROL_ERROR, VD_NOT_IMPLEMENTED, VD_MUTEX_ERROR})
        EXPECT_TRUE(VD_IS_ERROR(status)) << std::hex << status;
}

TEST(SharedRecordsTest, HostTableEntriesSitAtTheirIndexes) {
    tDevMgrApi api{};
    // Views the table as an array of pointers, which ties each index constant to its member's
    // offset. Moving, adding or removing an entry before a checked one breaks the match.
    PVOID* entries = reinterpret_cast<PVOID*>(&api);
    // The addresses are distinct markers that are compared and never called.
    api.DevMgrRemoveDevice = reinterpret_cast<PFN_DEVMGR_REMOVE_DEVICE>(0x1010);
    api.CM_Locate_DevNodeA = reinterpret_cast<PFN_CM_LOCATE_DEVNODE>(0x4848);
    EXPECT_EQ(entries[DEVMGR_API_REMOVE_DEVICE], reinterpret_cast<PVOID>(0x1010));
    EXPECT_EQ(entries[DEVMGR_API_CM_LOCATE_DEVNODE], reinterpret_cast<PVOID>(0x4848));
}

}  // namespace
}  // namespace teskpx::test
