// Device records: creation, lookup, model, parent and lists, the device list seen from a
// second mapping, for-each, and removal waiting for its holders.
#include <ListMgr.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "HostFixture.h"
#include "support/child_process.h"

// Another process of the machine: maps the shared area by name, walks the device list by
// positions and answers with the number of records whose DUID it was told of, in order.
TESKPX_CHILD(walk_device_list) {
    // argv[0] is the name of the shared area and the rest are the expected DUIDs. Exit codes from
    // 100 up tell the failures apart from a count of matches.
    HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, argv[0]);
    if (!mapping) return 100;
    auto* view = static_cast<tMainShare*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
    if (!view) return 101;
    int matched = 0;
    // The position is carried from call to call, and each record is resolved against this
    // process's own view, so no address from the host process is needed.
    POS pos = VD_INVALID_POS;
    for (auto* d = static_cast<tDevice*>(ListGetFirst(view, &view->DeviceList, &pos)); d;
         d = static_cast<tDevice*>(ListGetNext(view, &view->DeviceList, &pos))) {
        // The bound is tested before argv is read, so a record beyond the expected ones also gives
        // 102. A list that is too short ends normally with a smaller count, which the parent
        // notices.
        if (matched + 1 >= argc || std::stoull(argv[matched + 1]) != d->DUID) return 102;
        ++matched;
    }
    UnmapViewOfFile(view);
    CloseHandle(mapping);
    return matched;
}

namespace teskpx::host::test {
namespace {

TEST_F(HostTest, CreateGivesAFreshHeldActiveRecord) {
    ASSERT_TRUE(StartHost()) << error;
    tDevice* a = api->DevMgrCreateDevice(LOCK_PointixScanDeviceMouse, VD_DEVICETYPE_MOUSE, UMD_POINTIX, 0, 0, VD_USB,
                                         sizeof(tPointixDeviceInfo));
    tDevice* b = api->DevMgrCreateDevice(LOCK_PointixScanDeviceReceiver, VD_DEVICETYPE_RECEIVER, UMD_POINTIX, 0, 0,
                                         VD_PS2, sizeof(tPointixDeviceInfo));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a->DUID, b->DUID);
    for (tDevice* d : {a, b}) {
        EXPECT_EQ(d->EventDUID, d->DUID);
        // No parent has been set yet, so there is no receiver to name.
        EXPECT_EQ(d->ReceiverDUID, VD_INVALID_HANDLE_VALUE);
        EXPECT_TRUE(d->bActive) << "a display that the module never marks is not swept while its mouse is there";
        EXPECT_EQ(d->DeviceUMDFlag, UMD_POINTIX_BIT);
        // Creation itself counts as the first hold, so the creator must release it even if it
        // never acquires the record.
        EXPECT_EQ(d->RemoveLock[UMD_POINTIX].lLock, 1) << "held under the caller's lock id";
        ASSERT_NE(PXDEVINFO(d), nullptr);
        const auto* bytes = reinterpret_cast<const BYTE*>(PXDEVINFO(d));
        // The module's private part must start out zeroed over the whole size asked for.
        EXPECT_TRUE(std::all_of(bytes, bytes + sizeof(tPointixDeviceInfo), [](BYTE x) { return x == 0; }));
        EXPECT_NE(d->szDeviceName[0], '\0');
    }
    EXPECT_EQ(a->BusType, VD_USB);
    EXPECT_EQ(b->DeviceType, VD_DEVICETYPE_RECEIVER);

    // Acquire pins the same record under another id; unknown ids and foreign slots get none.
    EXPECT_EQ(api->DevMgrAcquireDevice(UMD_POINTIX, LOCK_PointixDispatchEvent, a->DUID), a);
    // The creation hold plus this one make 2; the release that follows names the id used to
    // acquire.
    EXPECT_EQ(a->RemoveLock[UMD_POINTIX].lLock, 2);
    ReleaseRemoveLock(UMD_POINTIX, LOCK_PointixDispatchEvent, a);
    // A refused acquire adds no hold, so there is nothing to release after it or the next one.
    EXPECT_EQ(api->DevMgrAcquireDevice(UMD_POINTIX, LOCK_PointixDispatchEvent, 0xDEAD), nullptr);
    EXPECT_EQ(api->DevMgrAcquireDevice(5, LOCK_PointixDispatchEvent, a->DUID), nullptr) << "slot 5 has no part in it";

    // Refused shapes.
    EXPECT_EQ(api->DevMgrCreateDevice(24, VD_DEVICETYPE_MOUSE, UMD_DEVICE_MGR, 0, 0, VD_USB, 72), nullptr);
    EXPECT_EQ(api->DevMgrCreateDevice(24, VD_DEVICETYPE_MOUSE, UMD_MAX_INDEX, 0, 0, VD_USB, 72), nullptr);
    EXPECT_EQ(api->DevMgrCreateDevice(24, 99, UMD_POINTIX, 0, 0, VD_USB, 72), nullptr);
    EXPECT_EQ(api->DevMgrCreateDevice(24, VD_DEVICETYPE_MOUSE, UMD_POINTIX, 0, 0, VD_USB, 1u << 20), nullptr);
    Release(a);
    // This record was created under the receiver's lock id, so its release has to name that id.
    ReleaseRemoveLock(UMD_POINTIX, LOCK_PointixScanDeviceReceiver, b);
}

TEST_F(HostTest, ModelParentAndListsAreKeptAndShown) {
    ASSERT_TRUE(StartHost()) << error;
    tDevice* receiver = NewDevice(VD_DEVICETYPE_RECEIVER);
    tDevice* mouse = NewDevice();
    tDevice* corded = NewDevice();
    ASSERT_TRUE(receiver && mouse && corded);

    // The predicate captures nothing; the wanted PXID reaches it as the key argument of the
    // search.
    auto byPxid = [](const tModelIdent* ident, ULONG key, ULONG64) -> BOOL { return ident->PXID == key; };
    const tModelIdent* receiverModel = api->DevMgrFindModel(nullptr, byPxid, 200, 0);
    ASSERT_NE(receiverModel, nullptr);
    EXPECT_EQ(receiverModel->ulModelId, 0x03000001u);
    EXPECT_TRUE(api->DevMgrSetDeviceModel(1, receiver, receiverModel));
    // Model 140 under this receiver is its own entry; without a parent the search skips it.
    const tModelIdent* cordless = api->DevMgrFindModel(receiver, byPxid, 140, 0);
    ASSERT_NE(cordless, nullptr);
    EXPECT_EQ(cordless->ulModelId, 0x01000014u);
    EXPECT_EQ(api->DevMgrFindModel(nullptr, byPxid, 140, 0), nullptr);
    EXPECT_EQ(api->DevMgrFindModel(nullptr, byPxid, 4242, 0), nullptr);
    EXPECT_EQ(api->DevMgrFindModel(nullptr, nullptr, 140, 0), nullptr);
    EXPECT_TRUE(api->DevMgrSetDeviceModel(1, mouse, cordless));
    // The address of an unrelated object: a model must be refused for not being in the table,
    // whatever its bytes hold.
    EXPECT_FALSE(api->DevMgrSetDeviceModel(1, mouse, reinterpret_cast<const tModelIdent*>(&error)))
        << "only records of the model table";

    // Model values: the model's own, else the caller's default.
    EXPECT_EQ(api->DevMgrGetModelValue(mouse, 30, 9), 5u);
    EXPECT_EQ(api->DevMgrGetModelValue(mouse, 32, 0), 0x08u);
    // A 0 alone could be either a stored value or the default. Asking again with 0x77 and getting
    // 0x77 back shows that the model has no value 37.
    EXPECT_EQ(api->DevMgrGetModelValue(mouse, 37, 0), 0u);
    EXPECT_EQ(api->DevMgrGetModelValue(mouse, 37, 0x77), 0x77u);
    EXPECT_EQ(api->DevMgrGetModelValue(corded, 30, 9), 9u) << "no model at all: the default";

    // A receiver parent sets ReceiverDUID; another parent does not.
    EXPECT_TRUE(api->DevMgrSetDeviceParent(1, mouse, receiver->DUID, 1));
    EXPECT_EQ(mouse->ReceiverDUID, receiver->DUID);
    EXPECT_EQ(mouse->ParentDUID, receiver->DUID);
    // The parent here is a mouse, so the display gets a parent but its ReceiverDUID stays invalid.
    tDevice* display = NewDevice(VD_DEVICETYPE_DISPLAY, 1, 0, VD_PS2);
    EXPECT_TRUE(api->DevMgrSetDeviceParent(1, display, corded->DUID, 1));
    EXPECT_EQ(display->ReceiverDUID, VD_INVALID_HANDLE_VALUE);
    EXPECT_FALSE(api->DevMgrSetDeviceParent(1, mouse, 0xDEAD, 1));

    const auto shown = host->Device(mouse->DUID);
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->modelId, 0x01000014u);
    EXPECT_EQ(shown->modelName, cordless->pszName);
    EXPECT_EQ(shown->parentDuid, receiver->DUID);
    EXPECT_EQ(shown->receiverDuid, receiver->DUID);
    EXPECT_EQ(shown->claimFlags, 0x80000000u);
    EXPECT_EQ(shown->requestCodes, (std::vector<uint32_t>{VD_GET_MOUSE_SPEED, VD_SET_MOUSE_SPEED,
                                                          VD_GET_MOUSE_RESOLUTION_LIST, VD_SEND_INPUT}));
    EXPECT_EQ(shown->eventCodes.size(), 5u);
    EXPECT_TRUE(shown->active);

    // These fields are written straight into the shared record, as a module would do; the next
    // query must pick them up without any further call to the host.
    PXDEVINFO(mouse)->ulDeviceNumber = 3;
    PXDEVINFO(mouse)->ulDeviceModel = 140;
    PXDEVINFO(mouse)->ulDeviceUniqueId = 77;
    mouse->bActive = FALSE;
    const auto snap = host->Device(mouse->DUID);
    EXPECT_EQ(snap->deviceNumber, 3u);
    EXPECT_EQ(snap->deviceModel, 140u);
    EXPECT_EQ(snap->uniqueId, 77u);
    EXPECT_FALSE(snap->active);
    // The receiver, the cordless mouse, the corded mouse and the display.
    EXPECT_EQ(host->Devices().size(), 4u);
    for (tDevice* d : {receiver, mouse, corded, display}) Release(d);
}

TEST_F(HostTest, DeviceListIsWalkedByPositionsFromASecondMapping) {
    HostOptions options = DefaultOptions();
    // The area needs a known name here, because the second mapping and the child process open it
    // by that name.
    options.shareName = "Local\\HostTestShare";
    ASSERT_TRUE(StartHost(options)) << error;
    std::vector<tDevice*> made;
    // Types alternate to show that one list holds both kinds.
    for (int i = 0; i < 5; ++i) made.push_back(NewDevice(i % 2 ? VD_DEVICETYPE_RECEIVER : VD_DEVICETYPE_MOUSE));
    // A hole in the middle: the walk must skip freed slots.
    ASSERT_TRUE(api->DevMgrRemoveDevice(LOCK_PointixScanDeviceMouse, 1, made[2], 0));

    HANDLE mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "Local\\HostTestShare");
    ASSERT_NE(mapping, nullptr);
    // The view is read-only, so a walk that tried to write to the list would fault.
    auto* view = static_cast<tMainShare*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    // With two different base addresses, a list linked by plain pointers would lead out of this
    // view; only positions relative to the area work in both.
    EXPECT_NE(static_cast<void*>(view), static_cast<void*>(api->pMainShare)) << "a second address for the same area";
    EXPECT_EQ(view->Header.lSize, api->pMainShare->Header.lSize);

    std::vector<ULONGLONG> seen;
    POS pos = VD_INVALID_POS;
    for (auto* d = static_cast<tDevice*>(ListGetFirst(view, &view->DeviceList, &pos)); d;
         d = static_cast<tDevice*>(ListGetNext(view, &view->DeviceList, &pos)))
        seen.push_back(d->DUID);
    std::vector<ULONGLONG> expected;
    for (int i : {0, 1, 3, 4}) expected.push_back(made[static_cast<size_t>(i)]->DUID);
    // Comparing whole vectors checks the order of creation as well as the skipped slot.
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(view->DeviceList.ulItemCount, 4u);

    // The child expects the name first and then the DUIDs in list order.
    std::vector<std::string> args{"Local\\HostTestShare"};
    for (ULONGLONG duid : expected) args.push_back(std::to_string(duid));
    EXPECT_EQ(teskpx::test::WaitChild(teskpx::test::StartChild("walk_device_list", args)), 4)
        << "another process walks the same list";
    UnmapViewOfFile(view);
    CloseHandle(mapping);
    for (int i : {0, 1, 3, 4}) Release(made[static_cast<size_t>(i)]);
}

TEST_F(HostTest, ForEachStopsAtTheDeviceTheCallbackLooksFor) {
    ASSERT_TRUE(StartHost()) << error;
    std::vector<tDevice*> made;
    for (ULONG n = 0; n < 4; ++n) {
        made.push_back(NewDevice());
        PXDEVINFO(made.back())->ulDeviceNumber = n;
    }
    // This record has no part for slot 1, so a walk for slot 1 must pass it by.
    tDevice* other = NewDevice(VD_DEVICETYPE_MOUSE, 4);  // another slot's record
    // Walk travels through the untyped data pointer, since the callback captures nothing.
    struct Walk {
        ULONG wanted;
        std::vector<ULONG> visited;
    } walk{2, {}};
    auto callback = [](tDevice* d, ULONG arg, PVOID data) -> ULONG {
        auto* w = static_cast<Walk*>(data);
        EXPECT_EQ(arg, 0x55u);
        // A record without slot 1's part would be entered as 99 and so show up in the visited
        // list.
        const ULONG number = PXDEVINFO(d) ? PXDEVINFO(d)->ulDeviceNumber : 99;
        w->visited.push_back(number);
        // Returning 0 ends the walk and makes this device its result; 1 carries on. With 2 wanted,
        // devices 0 and 1 return 1 and device 2 returns 0.
        return number == w->wanted ? 0 : 1;
    };
    EXPECT_EQ(api->DevMgrForEachDevice(callback, 0x55, &walk, 1), made[2]);
    EXPECT_EQ(walk.visited, (std::vector<ULONG>{0, 1, 2})) << "the walk stops at the first 0";
    // No device has number 42, so the walk runs to its end and finds nothing. The record of slot 4
    // would have made the count 5.
    walk = Walk{42, {}};
    EXPECT_EQ(api->DevMgrForEachDevice(callback, 0x55, &walk, 1), nullptr);
    EXPECT_EQ(walk.visited.size(), 4u) << "slot 1's devices only";
    for (tDevice* d : made) Release(d);
    Release(other, 4);
    EXPECT_EQ(api->DevMgrForEachDevice(nullptr, 0, nullptr, 1), nullptr);
}

TEST_F(HostTest, RemovalWaitsForTheOtherHoldersAndReleasesEverything) {
    ASSERT_TRUE(StartHost()) << error;
    tDevice* mouse = NewDevice();
    tDevice* display = NewDevice(VD_DEVICETYPE_DISPLAY, 1, 0, VD_PS2);
    ASSERT_TRUE(api->DevMgrSetDeviceParent(1, display, mouse->DUID, 1));
    // The display goes away along with the mouse, so its own hold is given up beforehand; the
    // mouse's lock is to be the only one waited for.
    Release(display);
    // The DUIDs are copied now because the records may not be read once the removal is done.
    const ULONGLONG duid = mouse->DUID;
    const ULONGLONG displayDuid = display->DUID;
    const auto sub = host->Subscribe(duid, VD_EVENT_MOUSE_BUTTON, 1);
    ASSERT_EQ(sub.status, VD_SUCCESS);

    // Another thread of the module holds the record.
    ASSERT_EQ(api->DevMgrAcquireDevice(UMD_POINTIX, LOCK_PointixDispatchEvent, duid), mouse);
    std::atomic<bool> done{false};
    std::atomic<BOOL> result{FALSE};
    // The removal blocks until the other hold is gone, so it needs its own thread; this one still
    // has to release that hold.
    std::thread remover([&] {
        result = api->DevMgrRemoveDevice(LOCK_PointixScanDeviceMouse, UMD_POINTIX, mouse, 0);
        done = true;
    });
    // Once the removal is requested it waits for the other holder (its own bound is 30 s).
    auto removalRequested = [&] { return InterlockedCompareExchange(&mouse->RemoveLock[UMD_POINTIX].lRemoval, 0, 0) == 1; };
    // The poll is bounded, so a removal that never starts fails the test instead of hanging it.
    for (int polls = 0; !removalRequested() && polls < 5000; ++polls) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(removalRequested());
    // Gives a removal that does not wait time to finish and set done, yet stays far below the 30 s
    // bound.
    Sleep(500);
    EXPECT_FALSE(done) << "the removal waits for the other holder";
    EXPECT_EQ(api->DevMgrAcquireDevice(UMD_POINTIX, LOCK_PointixDispatchEvent, duid), nullptr)
        << "no new holder while a removal is pending";
    // Must come before the join, which would otherwise sit out the removal's own time limit.
    ReleaseRemoveLock(UMD_POINTIX, LOCK_PointixDispatchEvent, mouse);
    remover.join();
    // The join orders the threads, so the result is final here.
    EXPECT_TRUE(result);

    EXPECT_FALSE(host->Device(duid).has_value());
    EXPECT_FALSE(host->Device(displayDuid).has_value()) << "a display goes with its mouse";
    EXPECT_TRUE(host->WaitDeviceGone(duid, 100));
    EXPECT_EQ(api->pMainShare->DeviceList.ulItemCount, 0u);
    EXPECT_EQ(api->pMain->HWEventList.ulCount, 0u);
    EXPECT_EQ(umd->Calls("unregister").size(), 1u) << "the device's hardware events are withdrawn from the module";
    EXPECT_TRUE(host->SubscriptionClosed(sub.handle)) << "the client is told";
    // The subscription outlives its device: it is marked closed, but the client still has to give
    // the handle back, and that succeeds.
    EXPECT_EQ(host->Unsubscribe(sub.handle), VD_SUCCESS);
    EXPECT_EQ(api->DevMgrAcquireDevice(UMD_POINTIX, LOCK_PointixDispatchEvent, duid), nullptr);
}

TEST_F(HostTest, RemovalRefusals) {
    ASSERT_TRUE(StartHost()) << error;
    tDevice* mouse = NewDevice();
    EXPECT_FALSE(api->DevMgrRemoveDevice(24, 4, mouse, 0)) << "slot 4 has no part to remove";
    EXPECT_FALSE(api->DevMgrRemoveDevice(24, 1, nullptr, 0));
    // A well-formed record on the stack, outside the shared area and with an unknown DUID.
    tDevice stray{};
    stray.DUID = 0xDEAD;
    EXPECT_FALSE(api->DevMgrRemoveDevice(24, 1, &stray, 0)) << "not a record of this host";
    // The valid removal comes last, showing that the refusals left the record and its hold intact.
    EXPECT_TRUE(api->DevMgrRemoveDevice(24, 1, mouse, 0));
}

TEST_F(HostTest, ASiblingModuleSharesTheRecordOfTheSameDeviceNode) {
    HostOptions options = DefaultOptions();
    options.modules.push_back(ModuleEntry{"teskpx_test_umd4", 4});
    ASSERT_TRUE(StartHost(options)) << error;
    tDevice* mine = NewDevice(VD_DEVICETYPE_MOUSE, 1, 0x77);
    // Both calls pass the node value 0x77 and the same type; the slot is the only difference.
    tDevice* theirs = NewDevice(VD_DEVICETYPE_MOUSE, 4, 0x77);
    ASSERT_EQ(mine, theirs) << "one record per device node and type";
    EXPECT_EQ(mine->DeviceUMDFlag, UMD_BIT(1) | UMD_BIT(4));
    EXPECT_NE(mine->pUMDinfo[4], nullptr);
    EXPECT_EQ(mine->RemoveLock[4].lLock, 1);
    // Drops only slot 4's hold; slot 1's remains for the removal that follows.
    Release(theirs, 4);
    // The first module's removal leaves the sibling's part and the record.
    EXPECT_TRUE(api->DevMgrRemoveDevice(24, 1, mine, 0));
    // The pointer may still be read because slot 4's part keeps the record alive.
    ASSERT_TRUE(host->Device(mine->DUID).has_value());
    EXPECT_EQ(mine->DeviceUMDFlag, UMD_BIT(4));
    EXPECT_EQ(mine->pUMDinfo[1], nullptr);
    // Slot 4 gave up its creation hold above, so it takes a new one under id 24, the id it then
    // passes to the removal.
    ASSERT_EQ(api->DevMgrAcquireDevice(4, 24, mine->DUID), mine);
    // Removing the last part ends the record, so the DUID is saved first for the lookup.
    const ULONGLONG duid = mine->DUID;
    EXPECT_TRUE(api->DevMgrRemoveDevice(24, 4, mine, 0));
    EXPECT_FALSE(host->Device(duid).has_value());
}

}  // namespace
}  // namespace teskpx::host::test
