// The scan when a lock cannot be had (a record whose removal is pending, a list mutex
// another thread holds past the critical region's limit), and the re-registration of a
// receiver's events after its unique id changed.
#include <MouseIoctl.h>
#include <PointixEvents.h>
#include <SynchUtil.h>

#include <thread>

#include "scan_rig.h"

namespace teskpx::test {
namespace {

// Holds a mutex on its own thread from construction to destruction: critical regions
// of other threads on it give up after their limit (10 s, scaled down by the rig).
class HeldMutex {
public:
    explicit HeldMutex(HANDLE mutex) : mutex_(mutex), release_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
        HANDLE taken = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        thread_ = std::thread([this, taken] {
            WaitForSingleObject(mutex_, INFINITE);
            SetEvent(taken);
            WaitForSingleObject(release_, INFINITE);
            ReleaseMutex(mutex_);
        });
        WaitForSingleObject(taken, INFINITE);
        CloseHandle(taken);
    }
    ~HeldMutex() {
        SetEvent(release_);
        thread_.join();
        CloseHandle(release_);
    }

private:
    HANDLE mutex_;
    HANDLE release_;
    std::thread thread_;
};

class ScanLockTest : public ScanTest {
protected:
    // A removal pending on the record's lock entry of this module: its lock cannot be taken.
    void SetRemovalPending(uint64_t duid, bool pending) {
        tDevice* record = Record(duid);
        ASSERT_NE(record, nullptr);
        InterlockedExchange(&record->RemoveLock[UMD_POINTIX].lRemoval, pending ? 1 : 0);
    }
    tHardwareEvent* FindEvent(uint64_t duid, ULONG type) const {
        for (tHardwareEvent* e = api->pMain->HWEventList.pFirst; e; e = e->pNext)
            if (e->DUID == duid && e->EventType == type) return e;
        return nullptr;
    }
    // A client's subscription to the receiver's status, registered with the module as the
    // host would (no module is loaded here).
    tHardwareEvent* SubscribeReceiverStatus(uint64_t receiver, uint64_t* subscription) {
        const auto sub = hostManager->Subscribe(receiver, VD_EVENT_RECEIVER_STATUS);
        EXPECT_EQ(sub.status, VD_SUCCESS);
        *subscription = sub.handle;
        tHardwareEvent* event = FindEvent(receiver, VD_EVENT_RECEIVER_STATUS);
        EXPECT_NE(event, nullptr);
        if (!event) return nullptr;
        EXPECT_TRUE(CriticalRegionEnter(api->pMain->hHWEventListMutex, nullptr));
        EXPECT_EQ(PointixRegisterEvent(Record(receiver), event, 0), VD_SUCCESS);
        CriticalRegionLeave(api->pMain->hHWEventListMutex);
        return event;
    }
    std::vector<driver::Notification> NotificationsOf(ULONG number) {
        std::vector<driver::Notification> of;
        for (const auto& n : Driver().Notifications())
            if (n.deviceNumber == number) of.push_back(n);
        return of;
    }
};

TEST_F(ScanLockTest, AMouseThatCannotBeLockedIsAssertedAndLeftInactiveUntilItCanBe) {
    Driver().PlugCorded("usb-wheel-mouse");
    Start();
    Pass();
    const auto mouse = OfType(VD_DEVICETYPE_MOUSE).at(0);

    SetRemovalPending(mouse.duid, true);
    Pass();
    EXPECT_TRUE(Traced("PointixScanDeviceNumber - .\\Pointix line 1601: assert bGotMouseLock"));
    ASSERT_EQ(Own().size(), 1u) << "the sweep cannot lock it either: it stays";
    EXPECT_FALSE(Own()[0].active) << "found, not marked";

    SetRemovalPending(mouse.duid, false);
    Pass();
    ASSERT_EQ(Own().size(), 1u);
    EXPECT_EQ(Own()[0].duid, mouse.duid);
    EXPECT_TRUE(Own()[0].active);
}

TEST_F(ScanLockTest, AReceiverThatCannotBeLockedIsDeclaredButKeepsItsUniqueId) {
    const ULONG number = Driver().PlugReceiver("usb-receiver");
    Driver().PairMouse(number, "cordless-8-button-mouse");
    Start();
    Pass();
    const auto rx = OfType(VD_DEVICETYPE_RECEIVER).at(0);

    SetRemovalPending(rx.duid, true);
    Driver().SetUniqueId(number, 0x7777);
    Pass();
    const auto receivers = OfType(VD_DEVICETYPE_RECEIVER);
    ASSERT_EQ(receivers.size(), 1u);
    EXPECT_EQ(receivers[0].duid, rx.duid);
    EXPECT_TRUE(receivers[0].active) << "marked and declared without its lock";
    EXPECT_EQ(receivers[0].uniqueId, rx.uniqueId) << "not updated without its lock";
    EXPECT_FALSE(Traced("UniqueId changed from"));
    EXPECT_FALSE(Traced("Re-Registering Events"));
    SetRemovalPending(rx.duid, false);
}

TEST_F(ScanLockTest, ADeviceListThatCannotBeLockedLeavesTheRecordsAsTheyWere) {
    Driver().PlugCorded("usb-wheel-mouse");
    Start();
    Pass();
    const auto before = Own();
    ASSERT_EQ(before.size(), 1u);
    {
        HeldMutex held(api->pGbl->hDeviceListMutex);
        Pass();
    }
    EXPECT_TRUE(Traced("PointixOnDeviceChange - .\\Pointix line"));
    EXPECT_TRUE(Traced("PointixFindMouse - .\\Pointix line 1045: assert FALSE"));
    // Whatever the scan made while it could not look, the next pass brings the records
    // back into line: one mouse, the one there was.
    Pass();
    const auto after = Own();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].duid, before[0].duid);
    EXPECT_TRUE(after[0].active);
}

// The receiver's unique id changes (a new mouse locked on): the driver knows the old
// notifications no more, and the receiver's events are registered again, each with a
// new notification, so that its status keeps reaching the clients.
TEST_F(ScanLockTest, AReceiversEventsAreRegisteredAgainAfterItsUniqueIdChanged) {
    const ULONG number = Driver().PlugReceiver("usb-receiver");
    Driver().PairMouse(number, "cordless-8-button-mouse");
    Start();
    Pass();
    const auto rx = OfType(VD_DEVICETYPE_RECEIVER).at(0);
    uint64_t subscription = 0;
    tHardwareEvent* status = SubscribeReceiverStatus(rx.duid, &subscription);
    ASSERT_NE(status, nullptr);
    const ULONGLONG oldNotif = PXEVTINFO(status)->hNotif;
    ASSERT_NE(oldNotif, 0u);
    ASSERT_EQ(NotificationsOf(number).size(), 1u);

    // The driver forgets the notification with the old mouse.
    tMouseIoDisableNotif forget{};
    forget.hNotif = reinterpret_cast<HANDLE>(oldNotif);
    ASSERT_TRUE(MouseIoDeviceControl(VIOCTL_DISABLENOTIF, &forget, sizeof(forget)));
    Driver().SetUniqueId(number, 0x4242);
    Pass();

    EXPECT_TRUE(Traced("Re-Registering Events"));
    EXPECT_TRUE(Traced("PointixReRegisterEvent - Status:0x00000000 ."));
    EXPECT_FALSE(Traced("assert status == VD_INVALID_HANDLE")) << "the driver answered as expected";
    const ULONGLONG newNotif = PXEVTINFO(status)->hNotif;
    EXPECT_NE(newNotif, 0u);
    EXPECT_NE(newNotif, oldNotif);
    const auto notifications = NotificationsOf(number);
    ASSERT_EQ(notifications.size(), 1u);
    EXPECT_EQ(reinterpret_cast<ULONGLONG>(notifications[0].hNotif), newNotif);
    EXPECT_EQ(notifications[0].uMsg, POINTIX_SLOT_MESSAGE_BASE + PointixFindEventSlot(status->hEvent));
    EXPECT_EQ(PXDEVINFO(Record(rx.duid))->pStatusChange, status);

    // The receiver's status reaches the client through the new notification.
    hostManager->TakeEvents(subscription);
    Driver().RaiseCordlessStatus(number, DEMF_LOCK_REQUEST);
    std::vector<host::EventValue> values;
    ASSERT_TRUE(hostManager->WaitEvents(subscription, 1, 300000, &values));
    EXPECT_EQ(values[0].data, 0x302u) << "lock request";
}

TEST_F(ScanLockTest, AHardwareEventListThatCannotBeLockedRegistersNothingAgain) {
    const ULONG number = Driver().PlugReceiver("usb-receiver");
    Driver().PairMouse(number, "cordless-8-button-mouse");
    Start();
    Pass();
    const auto rx = OfType(VD_DEVICETYPE_RECEIVER).at(0);
    uint64_t subscription = 0;
    tHardwareEvent* status = SubscribeReceiverStatus(rx.duid, &subscription);
    ASSERT_NE(status, nullptr);
    const ULONGLONG notif = PXEVTINFO(status)->hNotif;

    Driver().SetUniqueId(number, 0x4343);
    {
        HeldMutex held(api->pMain->hHWEventListMutex);
        Pass();
    }
    EXPECT_TRUE(Traced("Re-Registering Events"));
    EXPECT_TRUE(Traced("PointixScanDeviceNumber - .\\Pointix line 1812: assert FALSE"));
    EXPECT_EQ(PXEVTINFO(status)->hNotif, notif) << "nothing registered again";
    EXPECT_EQ(OfType(VD_DEVICETYPE_RECEIVER).at(0).uniqueId, 0x4343u) << "the new id is kept all the same";
}

}  // namespace
}  // namespace teskpx::test
