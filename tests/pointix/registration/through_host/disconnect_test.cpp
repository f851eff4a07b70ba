// Disconnect and reconnect (PointixControl codes 3 and 4): every notification of the
// module withdrawn and the driver closed, then the driver opened again and every event
// registered anew with a new slot and handle.
#include "registration_rig.h"

#include <set>

namespace teskpx::test {
namespace {

// A disconnect visits the module's events, withdraws those that hold a notification, clears their
// handles and the status pointers, and closes the driver. The event records keep their type and
// mask, which is what lets a reconnect enable the same set again. The result is true when no event
// was left undone, so it depends on the events present as well as on reaching the driver. The
// driver's counters run on through a test, so most checks compare a count taken before a control
// call with one taken after it.
class DisconnectTest : public RegistrationTest {
protected:
    size_t Opens() { return Driver().Count(VIOCTL_WMDENABLEMSG); }  // each opening names the window
};

TEST_F(DisconnectTest, DisconnectWithdrawsEverythingAndReconnectEnablesEachEventAgain) {
    tDevice* receiver = AddDevice(kReceiver, VD_DEVICETYPE_RECEIVER);
    tDevice* cordless = AddDevice(kReceiver, VD_DEVICETYPE_MOUSE, kModelPlain, VD_USB, receiver);
    tDevice* mouse0 = AddDevice(kMouse0);
    tDevice* mouse1 = AddDevice(kMouse1);
    Sub(mouse0, VD_EVENT_MOUSE_BUTTON, 3);
    Sub(mouse1, VD_EVENT_MOUSE_MOVE);
    Sub(mouse1, VD_EVENT_MOUSE_WHEEL);
    Sub(receiver, VD_EVENT_RECEIVER_STATUS);
    Sub(cordless, VD_EVENT_MOUSE_STATUS);  // delivered through the receiver: no notification
    struct Bound {
        tHardwareEvent* event;
        ULONG type;
        ULONG mask;
        ULONGLONG hNotif;
    };
    // Values are copied here because the disconnect clears the handle in the record itself, and
    // the old one is needed later for comparison.
    std::vector<Bound> bound;
    for (auto [device, kind] : {std::pair{mouse0, VD_EVENT_MOUSE_BUTTON}, std::pair{mouse1, VD_EVENT_MOUSE_MOVE},
                                std::pair{mouse1, VD_EVENT_MOUSE_WHEEL}, std::pair{receiver, VD_EVENT_RECEIVER_STATUS}}) {
        tHardwareEvent* e = Event(device, kind);
        ASSERT_NE(Info(e), nullptr);
        bound.push_back({e, Info(e)->ulNotifType, Info(e)->ulNotifMask, Info(e)->hNotif});
    }
    // Five subscriptions give four notifications, since the cordless status has none of its own.
    ASSERT_EQ(Driver().Notifications().size(), 4u);
    ASSERT_EQ(Driver().OpenHandles(), 1u);

    EXPECT_TRUE(hostManager->Control(POINTIX_CONTROL_DISCONNECT));
    EXPECT_EQ(Disables(), 4u);
    EXPECT_TRUE(Driver().Notifications().empty());
    EXPECT_EQ(Driver().OpenHandles(), 0u);
    for (const Bound& b : bound) {
        EXPECT_EQ(Info(b.event)->hNotif, 0u);
        EXPECT_EQ(Info(b.event)->ulNotifMask, b.mask);  // the list is not empty: the mask stays
    }
    EXPECT_EQ(PXDEVINFO(receiver)->pStatusChange, nullptr);
    // The cordless mouse had no notification to withdraw, but its status pointer has to be cleared
    // by the walk all the same.
    EXPECT_EQ(PXDEVINFO(cordless)->pStatusChange, nullptr);

    const size_t opens = Opens();
    EXPECT_TRUE(hostManager->Control(POINTIX_CONTROL_RECONNECT));
    EXPECT_EQ(Opens(), opens + 1);
    EXPECT_EQ(Driver().OpenHandles(), 1u);
    ASSERT_EQ(Driver().Notifications().size(), 4u);
    // A set drops duplicates, so its size equals the number of events only if no two share a
    // message.
    std::set<UINT> messages;
    for (const Bound& b : bound) {
        auto n = NotificationOf(b.event);
        ASSERT_TRUE(n.has_value());
        EXPECT_NE(Info(b.event)->hNotif, b.hNotif);
        EXPECT_EQ(n->type, b.type);
        // The record holds the plain mask and the driver gets it with the extra bits added, for
        // button 3 as 0x4 joined with them.
        EXPECT_EQ(n->mask, b.mask | DEMT_MASK_EXTRA_BITS);
        messages.insert(n->uMsg);
    }
    EXPECT_EQ(messages.size(), bound.size());  // a slot of its own each
    EXPECT_EQ(PXDEVINFO(receiver)->pStatusChange, Event(receiver, VD_EVENT_RECEIVER_STATUS));
    EXPECT_EQ(PXDEVINFO(cordless)->pStatusChange, Event(cordless, VD_EVENT_MOUSE_STATUS));
    EXPECT_TRUE(Traced("PointixDisconnect( 1 ) - Entry."));
    EXPECT_TRUE(Traced("PointixDisconnect - Exit 1."));
}

TEST_F(DisconnectTest, DisconnectOpensAClosedDriverAndClosesItAgain) {
    tDevice* mouse = AddDevice(kMouse0);
    Sub(mouse, VD_EVENT_MOUSE_BUTTON, 1);
    ASSERT_TRUE(hostManager->Control(POINTIX_CONTROL_DISCONNECT));
    ASSERT_EQ(Driver().OpenHandles(), 0u);

    const size_t opens = Opens();
    const size_t disables = Disables();
    EXPECT_TRUE(hostManager->Control(POINTIX_CONTROL_DISCONNECT));
    // The driver was already closed, so the second disconnect has to open it before it can do its
    // work, and then closes it again.
    EXPECT_EQ(Opens(), opens + 1);
    EXPECT_EQ(Disables(), disables);  // nothing left to withdraw
    EXPECT_EQ(Driver().OpenHandles(), 0u);

    EXPECT_TRUE(hostManager->Control(POINTIX_CONTROL_RECONNECT));
    EXPECT_EQ(Driver().OpenHandles(), 1u);
    EXPECT_TRUE(NotificationOf(Event(mouse, VD_EVENT_MOUSE_BUTTON)).has_value());
    // Reconnecting twice changes nothing: same set, notification in place.
    const size_t enables = Enables();
    EXPECT_TRUE(hostManager->Control(POINTIX_CONTROL_RECONNECT));
    EXPECT_EQ(Enables(), enables);
}

TEST_F(DisconnectTest, WithoutEventsBothWaysAnswerTrue) {
    const size_t opens = Opens();
    EXPECT_TRUE(hostManager->Control(POINTIX_CONTROL_DISCONNECT));
    EXPECT_EQ(Driver().OpenHandles(), 0u);
    EXPECT_TRUE(hostManager->Control(POINTIX_CONTROL_RECONNECT));
    EXPECT_EQ(Driver().OpenHandles(), 1u);
    // One opening in all: the disconnect found the driver open from start-up, and the reconnect
    // opened it once.
    EXPECT_EQ(Opens(), opens + 1);
    EXPECT_EQ(Enables() + Disables(), 0u);
}

TEST_F(DisconnectTest, AFailingEventMakesTheResultFalseAndTheWalkGoesOn) {
    tDevice* mouse0 = AddDevice(kMouse0);
    tDevice* mouse1 = AddDevice(kMouse1);
    Sub(mouse0, VD_EVENT_MOUSE_BUTTON, 1);
    Sub(mouse1, VD_EVENT_MOUSE_BUTTON, 1);
    ASSERT_TRUE(hostManager->Control(POINTIX_CONTROL_DISCONNECT));

    // The answer is scripted for one request, so the first event of the walk is refused and the
    // second is accepted.
    Driver().AnswerStatus(VIOCTL_ENABLENOTIF, VSTATUS_NOT_CAPABLE, std::nullopt, 1);
    EXPECT_FALSE(hostManager->Control(POINTIX_CONTROL_RECONNECT));
    EXPECT_EQ(Enables(), 4u);  // two at subscription, two on reconnect
    // One notification after two attempts shows that the refusal did not stop the walk.
    EXPECT_EQ(Driver().Notifications().size(), 1u);
    EXPECT_TRUE(Traced("PointixDisconnect - Exit 0."));
}

TEST_F(DisconnectTest, UnreachableDriverIsNotReportedAsSuccess) {
    tDevice* mouse = AddDevice(kMouse0);
    Sub(mouse, VD_EVENT_MOUSE_BUTTON, 1);
    ASSERT_TRUE(hostManager->Control(POINTIX_CONTROL_DISCONNECT));
    // The driver goes away after a successful disconnect, so no handle is outstanding and the
    // reconnect fails at opening.
    installed->Vanish();
    EXPECT_FALSE(hostManager->Control(POINTIX_CONTROL_RECONNECT));
    EXPECT_EQ(Info(Event(mouse, VD_EVENT_MOUSE_BUTTON))->hNotif, 0u);
    // There is nothing to withdraw here, but an event exists and the driver cannot be opened, so
    // the answer is false.
    EXPECT_FALSE(hostManager->Control(POINTIX_CONTROL_DISCONNECT));

    installed->Appear();
    // The failed attempts left the event and its mask in place, so no new subscription is needed
    // once the driver is back.
    EXPECT_TRUE(hostManager->Control(POINTIX_CONTROL_RECONNECT));
    EXPECT_TRUE(NotificationOf(Event(mouse, VD_EVENT_MOUSE_BUTTON)).has_value());
}

TEST_F(DisconnectTest, UnreachableDriverWithoutEventsLeavesNothingUndone) {
    ASSERT_TRUE(hostManager->Control(POINTIX_CONTROL_DISCONNECT));
    installed->Vanish();
    // The driver is just as unreachable as in the test before, but with no event to serve there is
    // nothing to fail, and both directions answer true.
    EXPECT_TRUE(hostManager->Control(POINTIX_CONTROL_RECONNECT));
    EXPECT_TRUE(hostManager->Control(POINTIX_CONTROL_DISCONNECT));
}

}  // namespace
}  // namespace teskpx::test
