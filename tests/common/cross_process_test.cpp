// The device list and its remove locks seen from a second process: the child maps
// the area at its own address, walks the list by position and pins a device while
// the parent watches the count.
#include <gtest/gtest.h>

#include <cstring>

#include "ListMgr.h"
#include "SynchMgr.h"
#include "support/child_process.h"

namespace {

// Both processes find the objects by these names. The Local prefix limits them to one logon
// session, which parent and child must therefore share.
constexpr const char* kAreaName = "Local\\TeskpxSyncDeviceArea";
constexpr const char* kHeldName = "Local\\TeskpxSyncDeviceHeld";
constexpr const char* kReleaseName = "Local\\TeskpxSyncDeviceRelease";
constexpr ULONG kSlots = 4;
constexpr ULONG kItemSize = LIST_ITEM_HEADER_SIZE + sizeof(tDevice);
// 128 bytes for the headers, then four slots. Three devices are created, so one slot stays free.
constexpr DWORD kAreaSize = 128 + kSlots * kItemSize;
// The middle one of DUIDs 101 to 103, so the walk has to go past both the first item and the
// pinned one.
constexpr ULONGLONG kPinned = 102;

// Worked out from the caller's own base, since the two processes may map the area at different
// addresses.
tList* DeviceList(BYTE* area) {
    return reinterpret_cast<tList*>(area + 64);
}

}  // namespace

// Walks the device list of the named area, pins device kPinned until told to let go.
// Exit codes: 0 success, 2 no area, 3 wrong walk, 4 no pin, 5 no events.
TESKPX_CHILD(pin_device) {
    // Opens an existing mapping and never creates one, so the parent has to make it before
    // starting the child.
    HANDLE mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, kAreaName);
    if (mapping == nullptr) {
        return 2;
    }
    auto* area = static_cast<BYTE*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, kAreaSize));
    if (area == nullptr) {
        return 2;
    }
    HANDLE held = OpenEventA(EVENT_ALL_ACCESS, FALSE, kHeldName);
    HANDLE release = OpenEventA(EVENT_ALL_ACCESS, FALSE, kReleaseName);
    if (held == nullptr || release == nullptr) {
        return 5;
    }
    ULONGLONG sum = 0;
    tDevice* pinned = nullptr;
    POS pos = ListGetFirstPosition(DeviceList(area));
    // The call moves pos on before it returns an item, and a null result ends the walk.
    while (auto* device = static_cast<tDevice*>(ListGetAtMoveNext(area, DeviceList(area), &pos))) {
        // Shows that the position was resolved against this process's view; an address belonging
        // to the parent would normally fall outside it.
        if (reinterpret_cast<BYTE*>(device) < area || reinterpret_cast<BYTE*>(device) >= area + kAreaSize) {
            return 3;
        }
        sum += device->DUID;
        if (device->DUID == kPinned && AcquireRemoveLock(UMD_POINTIX, LOCK_PointixDispatchEvent, device)) {
            pinned = device;
        }
    }
    // The sum is 306, so a device left out or met twice gives another total.
    if (sum != 101 + 102 + 103) {
        return 3;
    }
    if (pinned == nullptr) {
        return 4;
    }
    // Sent only after the lock is held, so the parent does not read the count too early.
    SetEvent(held);
    // Bounded, so a parent that dies cannot leave the child waiting for good.
    WaitForSingleObject(release, 30000);
    // Has to come before the unmapping, because pinned points into the view.
    ReleaseRemoveLock(UMD_POINTIX, LOCK_PointixDispatchEvent, pinned);
    UnmapViewOfFile(area);
    CloseHandle(mapping);
    CloseHandle(held);
    CloseHandle(release);
    return 0;
}

namespace {

TEST(CrossProcessTest, ChildWalksTheListAndPinsADeviceByPosition) {
    HANDLE mapping =
        CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kAreaSize, kAreaName);
    ASSERT_NE(mapping, nullptr);
    auto* area = static_cast<BYTE*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, kAreaSize));
    ASSERT_NE(area, nullptr);
    // The pages start zeroed, so the position counter needs no set-up. The size does, and before
    // ListInit: an offset beyond lSize gets no valid position.
    reinterpret_cast<tShareHeader*>(area)->lSize = kAreaSize;
    ListInit(area, DeviceList(area), area + 128, kSlots * kItemSize, sizeof(tDevice), FALSE);
    tDevice* pinned = nullptr;
    for (ULONGLONG duid = 101; duid <= 103; duid++) {
        auto* device =
            static_cast<tDevice*>(ListGetAt(area, DeviceList(area), ListCreate(area, DeviceList(area))));
        ASSERT_NE(device, nullptr);
        device->DUID = duid;
        device->DeviceUMDFlag = UMD_POINTIX_BIT;
        if (duid == kPinned) {
            pinned = device;
        }
    }
    // Both events must exist before the child starts, since it only opens them and exits with 5 if
    // one is absent.
    HANDLE held = CreateEventA(nullptr, TRUE, FALSE, kHeldName);
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, kReleaseName);

    HANDLE child = teskpx::test::StartChild("pin_device");
    ASSERT_NE(child, nullptr);
    // Waiting for the child as well makes an early exit wake the parent with index 1 instead of
    // using up the 30 s.
    HANDLE waits[2] = {held, child};
    DWORD woke = WaitForMultipleObjects(2, waits, FALSE, 30000);
    EXPECT_EQ(woke, WAIT_OBJECT_0) << "the child pinned the device";
    if (woke == WAIT_OBJECT_0) {
        EXPECT_EQ(pinned->RemoveLock[UMD_POINTIX].lLock, 1) << "the child's hold is seen here";
        EXPECT_TRUE(IsRemoveLockOwned(UMD_POINTIX, pinned));
    }
    // Done even when the pin failed, so a child that is still waiting can end.
    SetEvent(release);
    EXPECT_EQ(teskpx::test::WaitChild(child), 0);
    // Read after the child has exited, so its release is complete and the removal request below
    // meets no hold.
    EXPECT_EQ(pinned->RemoveLock[UMD_POINTIX].lLock, 0);
    EXPECT_TRUE(RequestRemoval(UMD_POINTIX, pinned, FALSE, LOCK_PointixOnDeviceChange));

    CloseHandle(held);
    CloseHandle(release);
    UnmapViewOfFile(area);
    CloseHandle(mapping);
}

}  // namespace
