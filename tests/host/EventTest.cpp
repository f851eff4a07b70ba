// Hardware events per device and type, the module told as their software events
// change, refusals that leave no trace, and posting to callbacks and subscriptions.
#include <SynchUtil.h>

#include <thread>

#include "HostFixture.h"
#include "HostState.h"

namespace teskpx::host::test {
namespace {

// Checks how the host joins receivers to a module's hardware events and carries posted values to
// them. Clients enter through Subscribe and Unsubscribe, modules through DevMgrRegisterEvent and
// DevMgrUnregisterEvent, and both become software events under a hardware event in
// api->pMain->HWEventList. DevMgrPostEvent then takes a value from the posting thread to those
// receivers. The tests read the module's side from the calls recorded in umd and clear them with
// umd->Reset before a step whose calls are counted afresh. StartHost has to succeed first, since
// it sets the api and umd pointers used by the rest.
TEST_F(HostTest, HardwareEventsPerDeviceAndTypeFollowTheirSoftwareEvents) {
    ASSERT_TRUE(StartHost()) << error;
    tDevice* mouse = NewDevice();
    tDevice* other = NewDevice();

    // The third argument picks the button. Being the first subscription for this device and type,
    // it creates the hardware event, and the module hears of a set of one.
    const auto b3 = host->Subscribe(mouse->DUID, VD_EVENT_MOUSE_BUTTON, 3);
    ASSERT_EQ(b3.status, VD_SUCCESS);
    auto regs = umd->Calls("register");
    ASSERT_EQ(regs.size(), 1u);
    EXPECT_EQ(regs[0].duid, mouse->DUID);
    EXPECT_EQ(regs[0].eventType, VD_EVENT_MOUSE_BUTTON);
    EXPECT_EQ(regs[0].eventUmdFlag, UMD_POINTIX_BIT) << "the module that declared the type";
    EXPECT_EQ(regs[0].softwareEvents, 1u);
    EXPECT_NE(regs[0].threadId, 0u);
    const ULONGLONG buttonEvent = regs[0].hEvent;

    // Same device and type as b3, so this joins its event. The wheel differs in type and the last
    // subscription in device, so each of those gets its own: four register calls in all, but three
    // hardware events.
    const auto b1 = host->Subscribe(mouse->DUID, VD_EVENT_MOUSE_BUTTON, 1);
    const auto wheel = host->Subscribe(mouse->DUID, VD_EVENT_MOUSE_WHEEL);
    const auto otherButton = host->Subscribe(other->DUID, VD_EVENT_MOUSE_BUTTON, 0);
    ASSERT_EQ(b1.status | wheel.status | otherButton.status, VD_SUCCESS);
    regs = umd->Calls("register");
    ASSERT_EQ(regs.size(), 4u);
    EXPECT_EQ(regs[1].hEvent, buttonEvent) << "the same hardware event for the same device and type";
    EXPECT_EQ(regs[1].softwareEvents, 2u);
    EXPECT_NE(regs[2].hEvent, buttonEvent);
    EXPECT_NE(regs[3].hEvent, buttonEvent);
    EXPECT_NE(regs[2].hEvent, regs[3].hEvent);

    // The list the modules walk.
    ASSERT_EQ(api->pMain->HWEventList.ulCount, 3u);
    ULONG walked = 0;
    for (tHardwareEvent* e = api->pMain->HWEventList.pFirst; e; e = e->pNext) {
        ++walked;
        EXPECT_EQ(e->EventUMDFlag, UMD_POINTIX_BIT);
        // The mouse's button event holds b3 and b1; the wheel event and the other device's button
        // event hold one subscription each.
        EXPECT_EQ(e->pSWEventList->ulCount, e->hEvent == buttonEvent ? 2u : 1u);
        // Acquiring by handle finds the same record and takes its remove lock, which is why the
        // count reads 1 on the next line and a release has to follow in each round.
        ASSERT_EQ(api->DevMgrAcquireHWEvent(e->hEvent), e);
        EXPECT_EQ(e->RemoveLock.lLock, 1);
        ReleaseRemoveLock(&e->RemoveLock);
    }
    EXPECT_EQ(walked, 3u);
    // An unknown handle gives null, so there is no lock to release.
    EXPECT_EQ(api->DevMgrAcquireHWEvent(0xBAD), nullptr);

    // Leaving: the set changes (register again), then empties (unregister).
    umd->Reset();
    // The set shrinks from two to one, so the module gets a register call with the new count and
    // no unregister. Only when b1 goes too, from one to zero, is the event taken away.
    EXPECT_EQ(host->Unsubscribe(b3.handle), VD_SUCCESS);
    ASSERT_EQ(umd->Calls("register").size(), 1u);
    EXPECT_EQ(umd->Calls("register")[0].softwareEvents, 1u);
    EXPECT_TRUE(umd->Calls("unregister").empty());
    EXPECT_EQ(host->Unsubscribe(b1.handle), VD_SUCCESS);
    ASSERT_EQ(umd->Calls("unregister").size(), 1u);
    EXPECT_EQ(umd->Calls("unregister")[0].hEvent, buttonEvent);
    EXPECT_EQ(umd->Calls("unregister")[0].softwareEvents, 0u);
    EXPECT_EQ(api->pMain->HWEventList.ulCount, 2u);
    EXPECT_EQ(api->DevMgrAcquireHWEvent(buttonEvent), nullptr) << "the empty event is gone";
    // The handle was used up by the first Unsubscribe; a second one is told so and leaves the
    // wheel and the other device's events alone.
    EXPECT_EQ(host->Unsubscribe(b1.handle), VD_INVALID_HANDLE);
    EXPECT_EQ(host->Unsubscribe(wheel.handle), VD_SUCCESS);
    EXPECT_EQ(host->Unsubscribe(otherButton.handle), VD_SUCCESS);
    EXPECT_EQ(api->pMain->HWEventList.pFirst, nullptr);
    Release(mouse);
    Release(other);
}

// One accepted subscription is the baseline. After each refusal the host must again show exactly
// one hardware event with one software event, whichever side refused.
TEST_F(HostTest, ARefusedSubscriptionLeavesNoTrace) {
    ASSERT_TRUE(StartHost()) << error;
    tDevice* mouse = NewDevice();
    const auto kept = host->Subscribe(mouse->DUID, VD_EVENT_MOUSE_MOVE);
    ASSERT_EQ(kept.status, VD_SUCCESS);

    struct Case {
        const char* what;
        ULONG eventType;
        ULONG flags;
        ULONGLONG duid;
        ULONG expected;
        // True where the module itself says no, so a register call is recorded. False where the
        // host turns the request down before calling the module.
        bool reachesModule;
    } cases[] = {
        {"refused by the module", VD_EVENT_MOUSE_WHEEL, 0, mouse->DUID, VD_INVALID_EVENT, true},
        {"sniffing, on an existing event", VD_EVENT_MOUSE_MOVE, VD_SWEVENT_FLAG_SNIFF, mouse->DUID, VD_INVALID_EVENT,
         true},
        {"a type no module declared", VD_EVENT_KEYBOARD_KEY, 0, mouse->DUID, VD_INVALID_EVENT, false},
        {"an unknown device", VD_EVENT_MOUSE_MOVE, 0, 0xDEAD, VD_INVALID_DUID, false},
    };
    umd->refuseEventType = VD_EVENT_MOUSE_WHEEL;
    for (const Case& c : cases) {
        umd->Reset();
        const auto result = host->Subscribe(c.duid, c.eventType, 0, c.flags);
        EXPECT_EQ(result.status, c.expected) << c.what;
        EXPECT_EQ(result.handle, 0u) << c.what;
        EXPECT_EQ(!umd->Calls("register").empty(), c.reachesModule) << c.what;
        // A leftover from the refused wheel subscription would show here as a second hardware
        // event.
        EXPECT_EQ(api->pMain->HWEventList.ulCount, 1u) << c.what;
        // A leftover from the sniffing case would show here instead, because that request joins
        // the existing move event: its list would hold two entries, not one.
        EXPECT_EQ(api->pMain->HWEventList.pFirst->pSWEventList->ulCount, 1u) << c.what;
    }
    // A refusal on a new event: the module hears it go again.
    umd->Reset();
    EXPECT_EQ(host->Subscribe(mouse->DUID, VD_EVENT_MOUSE_WHEEL).status, VD_INVALID_EVENT);
    EXPECT_EQ(umd->Calls("unregister").size(), 1u);
    // A refusal on an existing event: the module is given the old set back.
    umd->Reset();
    EXPECT_EQ(host->Subscribe(mouse->DUID, VD_EVENT_MOUSE_MOVE, 0, VD_SWEVENT_FLAG_SNIFF).status, VD_INVALID_EVENT);
    // The first call offers the set with the sniffing subscription and is refused; the second
    // repeats the set without it, which is the one kept subscription.
    ASSERT_EQ(umd->Calls("register").size(), 2u);
    EXPECT_EQ(umd->Calls("register")[1].softwareEvents, 1u);
    Release(mouse);
}

TEST_F(HostTest, PostedValuesReachCallbacksAndSubscriptionsInOrder) {
    ASSERT_TRUE(StartHost()) << error;
    tDevice* mouse = NewDevice();

    // The module's own registration, with its callback.
    struct Seen {
        DWORD thread = 0;
        std::vector<std::pair<ULONGLONG, ULONGLONG>> posts;  // DUID, data
        ULONGLONG handle = 0;
    };
    // A lambda can become the plain function pointer pfnCallback only if it captures nothing, so
    // what it records must have static storage. The assignment below clears what an earlier run in
    // the same process left behind.
    static Seen seen;
    seen = Seen{};
    tEventRegistration reg{};
    reg.DUID = mouse->DUID;
    reg.EventType = VD_EVENT_MOUSE_BUTTON;
    reg.ulRegFlags = VD_REG_FLAGS_EXTRA_BUTTONS;
    reg.ulRegMode = VD_REG_MODE_CALLBACK;
    // An arbitrary value that the host has to hand back unchanged as the callback's first
    // argument.
    reg.pContext = 0x1234;
    reg.pfnCallback = [](ULONG_PTR context, tPostedEvent* posted) -> ULONG {
        EXPECT_EQ(context, 0x1234u);
        seen.thread = GetCurrentThreadId();
        seen.posts.emplace_back(posted->DUID, posted->ulData);
        // HostField carries the handle of the registration being served; it is compared with
        // reg.hRegistration further down.
        seen.handle = posted->HostField;
        return TRUE;
    };
    ULONG_PTR out = 0;
    // On success the host writes the new handle into reg.hRegistration, which is needed later to
    // unregister.
    ASSERT_EQ(api->DevMgrRegisterEvent(mouse, &reg, &out, 0, 0), VD_SUCCESS);
    EXPECT_NE(reg.hRegistration, 0u);

    const auto button2 = host->Subscribe(mouse->DUID, VD_EVENT_MOUSE_BUTTON, 2);
    // Button 0 means no filter: this subscription receives the values of all the buttons.
    const auto all = host->Subscribe(mouse->DUID, VD_EVENT_MOUSE_BUTTON, 0);
    std::vector<uint32_t> called;
    const auto withCallback = host->Subscribe(mouse->DUID, VD_EVENT_MOUSE_BUTTON, 1, 0,
                                              [&](const EventValue& v) { called.push_back(v.data); });
    ASSERT_EQ(button2.status | all.status | withCallback.status, VD_SUCCESS);
    // The module's registration and the three subscriptions share one device and type, hence one
    // hardware event with four receivers.
    ASSERT_EQ(api->pMain->HWEventList.ulCount, 1u);
    tHardwareEvent* event = api->pMain->HWEventList.pFirst;

    // The low 16 bits name the button that the filter compares. 0x10002 and 0x20002 therefore
    // reach button 2, 0x10001 and 0x20001 reach button 1, and 0x10003 reaches just the two
    // receivers without a filter.
    const ULONG posts[] = {0x10001, 0x10002, 0x20002, 0x20001, 0x10003};
    DWORD poster = 0;
    // Posting from a thread of its own lets the recorded thread id show where callbacks run. The
    // join comes before any result is read, as the vectors filled by the callbacks have no lock.
    std::thread posting([&] {
        poster = GetCurrentThreadId();
        // The poster looks the event up by handle and keeps its remove lock across all five posts,
        // releasing it once at the end.
        ASSERT_EQ(api->DevMgrAcquireHWEvent(event->hEvent), event);
        for (ULONG data : posts) api->DevMgrPostEvent(mouse, event, data, 0, 0);
        ReleaseRemoveLock(&event->RemoveLock);
    });
    posting.join();

    EXPECT_EQ(seen.thread, poster) << "callbacks run on the posting thread";
    ASSERT_EQ(seen.posts.size(), 5u);
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(seen.posts[i], std::make_pair(mouse->DUID, ULONGLONG{posts[i]}));
    EXPECT_EQ(seen.handle, reg.hRegistration);

    // Reduces the received values to their data, so that content and order are checked in one
    // comparison.
    auto data = [](const std::vector<EventValue>& values) {
        std::vector<uint32_t> d;
        for (const EventValue& v : values) d.push_back(v.data);
        return d;
    };
    std::vector<EventValue> values;
    // The posting thread has already ended, so the five values are queued and the wait can return
    // at once. It also takes them off the queue.
    EXPECT_TRUE(host->WaitEvents(all.handle, 5, 1000, &values));
    EXPECT_EQ(data(values), (std::vector<uint32_t>{0x10001, 0x10002, 0x20002, 0x20001, 0x10003}));
    EXPECT_EQ(values[0].duid, mouse->DUID);
    EXPECT_EQ(values[0].eventType, VD_EVENT_MOUSE_BUTTON);
    EXPECT_EQ(data(host->TakeEvents(button2.handle)), (std::vector<uint32_t>{0x10002, 0x20002}))
        << "a button subscription sees its own button only";
    EXPECT_EQ(called, (std::vector<uint32_t>{0x10001, 0x20001}));
    // Empty because WaitEvents above consumed the five values; a value is handed out once.
    EXPECT_TRUE(host->TakeEvents(all.handle).empty());
    // Nothing more is posted, so the wait for one value must give up after its timeout and return
    // false.
    EXPECT_FALSE(host->WaitEvents(all.handle, 1, 50, &values)) << "bounded";

    // Unregistering the module's own registration.
    ULONGLONG handle = reg.hRegistration;
    // The handle goes in by pointer, from a copy that leaves reg untouched. Repeating the call
    // with it is refused, as the registration no longer exists.
    EXPECT_EQ(api->DevMgrUnregisterEvent(mouse, &handle, &out, 0, 0), VD_SUCCESS);
    EXPECT_EQ(api->DevMgrUnregisterEvent(mouse, &handle, &out, 0, 0), VD_INVALID_HANDLE);
    // The three subscriptions keep the hardware event alive, so this post still reaches the
    // unfiltered one, while the module's callback stays at five values.
    api->DevMgrPostEvent(mouse, event, 0x10001, 0, 0);
    EXPECT_EQ(seen.posts.size(), 5u);
    EXPECT_EQ(host->TakeEvents(all.handle).size(), 1u);

    // Posts on an event the host does not know are dropped.
    tHardwareEvent stray{};
    // A record built on the stack and never entered in the host's list. Neither this post nor the
    // one with a null event returns a result, so the test asks only that both calls come back.
    stray.hEvent = 0xBAD;
    api->DevMgrPostEvent(mouse, &stray, 1, 0, 0);
    api->DevMgrPostEvent(mouse, nullptr, 1, 0, 0);
    Release(mouse);
}

// A post takes the receivers as the set last changed: it does not wait for the event
// list mutex that another thread holds (a registration calling into a slow module), nor
// drop the value should that wait end.
TEST_F(HostTest, APostIsDeliveredWhileAnotherThreadHoldsTheEventList) {
    ASSERT_TRUE(StartHost()) << error;
    tDevice* mouse = NewDevice();
    // Both events are manual-reset and start unset, so a signal given before the other thread
    // begins to wait is still seen.
    HANDLE held = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE delivered = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::vector<uint32_t> called;
    const auto sub = host->Subscribe(mouse->DUID, VD_EVENT_MOUSE_MOVE, 0, 0, [&](const EventValue& v) {
        called.push_back(v.data);
        SetEvent(delivered);
    });
    ASSERT_EQ(sub.status, VD_SUCCESS);
    tHardwareEvent* event = api->pMain->HWEventList.pFirst;
    ASSERT_NE(event, nullptr);

    bool deliveredWhileHeld = false;
    // The holder enters the mutex, says so, and keeps it until the callback signals or five
    // seconds pass. If the post needed the mutex, the callback could not run in that time and
    // deliveredWhileHeld would stay false.
    std::thread holder([&] {
        HANDLE mutex = api->pMain->hHWEventListMutex;
        if (!CriticalRegionEnter(mutex, nullptr)) return;
        SetEvent(held);
        deliveredWhileHeld = WaitForSingleObject(delivered, 5000) == WAIT_OBJECT_0;
        CriticalRegionLeave(mutex);
    });
    // The post may begin only once the mutex is really held; an earlier one would prove nothing.
    ASSERT_EQ(WaitForSingleObject(held, 5000), WAIT_OBJECT_0);
    api->DevMgrPostEvent(mouse, event, 0x00010001, 0, 0);
    // The join has to precede closing the handles the holder uses and reading the plain bool it
    // writes.
    holder.join();
    CloseHandle(held);
    CloseHandle(delivered);
    EXPECT_TRUE(deliveredWhileHeld);
    EXPECT_EQ(called, (std::vector<uint32_t>{0x00010001}));
    Release(mouse);
}

// Three stages call back into the host from inside a delivery, on the posting thread itself: a
// sole receiver leaves, one receiver is swapped for another, and a device is removed. Each must
// complete without blocking on the post that is under way.
TEST_F(HostTest, AReceiverMayLeaveOrRemoveTheDeviceWhileAValueIsDelivered) {
    ASSERT_TRUE(StartHost()) << error;
    tDevice* mouse = NewDevice();
    // The record outlives its creation lock: the stages below still subscribe by its DUID, and the
    // last one takes a lock of its own before removing it.
    Release(mouse);
    // Captured by reference because the handle is known only after Subscribe returns. It is filled
    // in before the post, the first moment the callback can need it.
    uint64_t handle = 0;
    int calls = 0;
    // The only subscription leaves from inside its own callback: the event is discarded
    // while the post still holds it.
    const auto sub = host->Subscribe(mouse->DUID, VD_EVENT_MOUSE_MOVE, 0, 0, [&](const EventValue&) {
        ++calls;
        EXPECT_EQ(host->Unsubscribe(handle), VD_SUCCESS);
    });
    ASSERT_EQ(sub.status, VD_SUCCESS);
    handle = sub.handle;
    tHardwareEvent* event = api->pMain->HWEventList.pFirst;
    ASSERT_NE(event, nullptr);
    api->DevMgrPostEvent(mouse, event, 0x00010001, 0, 0);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(api->pMain->HWEventList.ulCount, 0u);

    // The first of two subscriptions leaves from inside its callback, and a third comes:
    // the value being delivered still reaches the second (the receivers walked are those
    // of the post's start), and the next value the second and the third.
    std::vector<std::pair<int, uint32_t>> got;
    uint64_t first = 0;
    uint64_t third = 0;
    first = host->Subscribe(mouse->DUID, VD_EVENT_MOUSE_MOVE, 0, 0, [&](const EventValue& v) {
                    got.emplace_back(1, v.data);
                    EXPECT_EQ(host->Unsubscribe(first), VD_SUCCESS);
                    // Subscribed during the delivery of the first value, so it must not see that
                    // value, only the following one.
                    third = host->Subscribe(mouse->DUID, VD_EVENT_MOUSE_MOVE, 0, 0, [&](const EventValue& w) {
                                    got.emplace_back(3, w.data);
                                }).handle;
                }).handle;
    const auto second =
        host->Subscribe(mouse->DUID, VD_EVENT_MOUSE_MOVE, 0, 0, [&](const EventValue& v) { got.emplace_back(2, v.data); });
    ASSERT_NE(first, 0u);
    ASSERT_EQ(second.status, VD_SUCCESS);
    // Fetched again, since the earlier event was discarded together with its only subscription.
    event = api->pMain->HWEventList.pFirst;
    ASSERT_NE(event, nullptr);
    // The first post starts with receivers 1 and 2 and serves both, although 1 leaves and 3 joins
    // meanwhile. The second post starts with 2 and 3, which gives the four entries expected below
    // in that order.
    api->DevMgrPostEvent(mouse, event, 0x00020002, 0, 0);
    api->DevMgrPostEvent(mouse, event, 0x00030003, 0, 0);
    EXPECT_NE(third, 0u);
    EXPECT_EQ(got, (std::vector<std::pair<int, uint32_t>>{{1, 0x00020002}, {2, 0x00020002}, {2, 0x00030003},
                                                          {3, 0x00030003}}));
    // Both leave so that the move event disappears; the status event registered next is then the
    // first in the list, where the last post looks for it.
    EXPECT_EQ(host->Unsubscribe(second.handle), VD_SUCCESS);
    EXPECT_EQ(host->Unsubscribe(third), VD_SUCCESS);

    // A module callback removes the device it is told about.
    tEventRegistration reg{};
    reg.DUID = mouse->DUID;
    reg.EventType = VD_EVENT_MOUSE_STATUS;
    // The callback cannot capture, so the function table travels to it as the context value.
    reg.pContext = reinterpret_cast<ULONG_PTR>(api);
    reg.pfnCallback = [](ULONG_PTR context, tPostedEvent* posted) -> ULONG {
        auto* table = reinterpret_cast<tDevMgrApi*>(context);
        tDevice* device = table->DevMgrAcquireDevice(UMD_POINTIX, LOCK_PointixReceiverStatusChangeCallbackDevice,
                                                     posted->DUID);
        EXPECT_NE(device, nullptr);
        if (device) {
            EXPECT_TRUE(table->DevMgrRemoveDevice(LOCK_PointixReceiverStatusChangeCallbackDevice, UMD_POINTIX, device, 0));
        }
        return TRUE;
    };
    ULONG_PTR out = 0;
    ASSERT_EQ(api->DevMgrRegisterEvent(mouse, &reg, &out, 0, 0), VD_SUCCESS);
    // Copied before the post, because the callback removes the device and its record must not be
    // read afterwards.
    const ULONGLONG duid = mouse->DUID;
    api->DevMgrPostEvent(mouse, api->pMain->HWEventList.pFirst, 0x303, 0, 0);
    EXPECT_FALSE(host->Device(duid).has_value());
    // Nobody unregistered the callback: its registration and the hardware event went with the
    // device.
    EXPECT_EQ(api->pMain->HWEventList.ulCount, 0u);
}

// Receiver lists replaced while no post runs are freed with the change, not kept until
// a post comes: a client that subscribes and leaves again and again on an event nobody
// posts would otherwise grow the host without bound.
TEST_F(HostTest, ChangesOfTheReceiversWhileNothingIsPostedKeepNoOldLists) {
    ASSERT_TRUE(StartHost()) << error;
    tDevice* mouse = NewDevice();
    // Keeps the hardware event alive through the loop. Without it each round would end with an
    // empty event being discarded, and no single event would go through the 100 changes of its
    // receivers.
    const auto stays = host->Subscribe(mouse->DUID, VD_EVENT_MOUSE_MOVE, 0);
    ASSERT_EQ(stays.status, VD_SUCCESS);
    for (int i = 0; i < 50; ++i) {
        const auto passing = host->Subscribe(mouse->DUID, VD_EVENT_MOUSE_MOVE, 0);
        ASSERT_EQ(passing.status, VD_SUCCESS);
        ASSERT_EQ(host->Unsubscribe(passing.handle), VD_SUCCESS);
    }
    tHardwareEvent* event = api->pMain->HWEventList.pFirst;
    ASSERT_NE(event, nullptr);
    DeviceManager::State* state = CurrentHost();
    ASSERT_NE(state, nullptr);
    HostHardwareEvent* ev = nullptr;
    {
        // The handle map is read under the state's mutex. The pointer remains usable after the
        // block because the remaining subscription keeps the event in place.
        std::lock_guard lock(state->mutex);
        ev = state->hwByHandle.at(event->hEvent);
    }
    // Null means that no replaced receiver list is waiting to be freed. The post that follows
    // shows that the current list still works.
    EXPECT_EQ(ev->retired.load(), nullptr);
    api->DevMgrPostEvent(mouse, event, 0x00010001, 0, 0);
    EXPECT_EQ(host->TakeEvents(stays.handle).size(), 1u);
    Release(mouse);
}

TEST_F(HostTest, ModuleRegistrationsAreCheckedAndRefusedOnceShuttingDown) {
    ASSERT_TRUE(StartHost()) << error;
    tDevice* receiver = NewDevice(VD_DEVICETYPE_RECEIVER);
    tEventRegistration reg{};
    reg.DUID = receiver->DUID;
    reg.EventType = VD_EVENT_RECEIVER_STATUS;
    reg.ulRegMode = VD_REG_MODE_CALLBACK;
    reg.pfnCallback = [](ULONG_PTR, tPostedEvent*) -> ULONG { return TRUE; };
    ULONG_PTR out = 0;

    // Each variant copies the valid registration and spoils one field, so a refusal can be put
    // down to that field.
    tEventRegistration noCallback = reg;
    noCallback.pfnCallback = nullptr;
    EXPECT_EQ(api->DevMgrRegisterEvent(receiver, &noCallback, &out, 0, 0), VD_INVALID_CALLBACK);
    tEventRegistration wrongDevice = reg;
    // The device pointer passed along is valid; the unknown DUID inside the registration is enough
    // for the refusal.
    wrongDevice.DUID = 0xDEAD;
    EXPECT_EQ(api->DevMgrRegisterEvent(receiver, &wrongDevice, &out, 0, 0), VD_INVALID_DUID);
    EXPECT_EQ(api->DevMgrRegisterEvent(receiver, nullptr, &out, 0, 0), VD_INVALID_POINTER);

    ASSERT_EQ(api->DevMgrRegisterEvent(receiver, &reg, &out, 0, 0), VD_SUCCESS);
    // The calls were not reset since the start, so a count of one also shows that the refused
    // registrations above did not reach the module.
    EXPECT_EQ(umd->Calls("register").size(), 1u) << "the module's own registration changes the set too";

    api->DevMgrNotifyDriverGone(0, 0, 0, 1, 1);  // what PointixMainExit says first
    tEventRegistration late = reg;
    // The copy carries the handle of the accepted registration. It is cleared so that the zero
    // checked below shows the refused call wrote none.
    late.hRegistration = 0;
    EXPECT_EQ(api->DevMgrRegisterEvent(receiver, &late, &out, 0, 0), VD_CLIENT_UNLOADED);
    EXPECT_EQ(late.hRegistration, 0u);
    EXPECT_EQ(host->Subscribe(receiver->DUID, VD_EVENT_RECEIVER_STATUS).status, VD_CLIENT_UNLOADED);
    Release(receiver);
}

}  // namespace
}  // namespace teskpx::host::test
