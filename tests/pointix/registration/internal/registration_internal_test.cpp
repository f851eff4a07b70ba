// Registration on the module's own objects: re-registration of an event whose device
// record was made anew, event records the host would not build (several event types on
// one record, unknown types), unregistration with and without software events, and
// missing records. The test plays the module's start-up against the simulated device
// manager (no module loaded) and the simulated driver.
#include <DevMgrApi.h>
#include <PointixEvents.h>
#include <SynchMgr.h>
#include <TeskpxShared.h>

#include <memory>
#include <vector>

#include "support/module_rig.h"

namespace teskpx::test {
namespace {

// Calls the register, re-register, unregister and set-notification functions directly and checks
// that three places agree: the module's record behind the event (type, mask, handle), the slot
// table and the driver's own notifications. OwnEvent supplies the hardware event with its linked
// software events, the fixture a plugged mouse and its device record. The mouse is plugged before
// the module starts, and the slot mutex and the driver channel exist before the first
// registration. The module's record appears with registration and outlives unregistration, so the
// tests can still read it afterwards.
constexpr ULONG kMouse = 0;

// A hardware event of the test's own with its software events, outside the host's list.
struct OwnEvent {
    tHardwareEvent record{};
    tSWEventList list{};
    // Held through pointers so that a software event keeps its address when the vector grows; the
    // linked list runs through those addresses.
    std::vector<std::unique_ptr<tSoftwareEvent>> events;

    OwnEvent(ULONGLONG hEvent, ULONG eventType, ULONGLONG duid) {
        record.DUID = duid;
        record.hEvent = hEvent;
        record.EventType = eventType;
        record.EventUMDFlag = UMD_POINTIX_BIT;
        // Points into this same object, which therefore has to stay where it was built.
        record.pSWEventList = &list;
    }
    ~OwnEvent() {
        // The module's record comes from the process heap and is still attached after
        // unregistration, so it is freed here; an event that was never registered has none.
        if (record.pEventUMDinfo[UMD_POINTIX]) HeapFree(GetProcessHeap(), 0, record.pEventUMDinfo[UMD_POINTIX]);
    }
    OwnEvent& Add(ULONG eventType, ULONG param = 0) {
        auto sw = std::make_unique<tSoftwareEvent>();
        sw->EventType = eventType;
        sw->ulEventParam = param;
        events.push_back(std::move(sw));
        Relink();
        return *this;
    }
    // Relinking straight after the events are destroyed keeps the list from pointing at freed
    // memory: pFirst becomes null and ulCount 0.
    void Clear() {
        events.clear();
        Relink();
    }
    // Walks backwards so that the successor is known at each step: for events A and B, B gets
    // null, A gets B, and pFirst ends at A with a count of 2.
    void Relink() {
        tSoftwareEvent* next = nullptr;
        for (auto it = events.rbegin(); it != events.rend(); ++it) {
            (*it)->pNext = next;
            next = it->get();
        }
        list.pFirst = next;
        list.ulCount = ULONG(events.size());
    }
    tPointixHardwareEventInfo* Info() { return PXEVTINFO(&record); }
};

class RegistrationInternalTest : public ModuleRig {
protected:
    void SetUp() override {
        ModuleRig::SetUp();
        // The number has to match kMouse, since the device record below names the mouse to the
        // driver by it.
        ASSERT_EQ(Driver().PlugCorded("usb-wheel-mouse"), kMouse);
        StartModule();
        // A failed ASSERT inside a helper returns from that helper alone, so SetUp has to check
        // before going on.
        if (HasFatalFailure()) return;
        CreateSlotMutex();
        OpenChannel();
        if (HasFatalFailure()) return;

        device = api->DevMgrCreateDevice(LOCK_PointixScanDeviceMouse, VD_DEVICETYPE_MOUSE, UMD_POINTIX, 0x400, 0,
                                         VD_USB, sizeof(tPointixDeviceInfo));
        ASSERT_NE(device, nullptr);
        PXDEVINFO(device)->ulDeviceNumber = kMouse;
        PXDEVINFO(device)->hExtraButtonsEvent = VD_INVALID_HANDLE_VALUE;
        // Gives back the lock under the same tag that was passed at creation.
        ReleaseRemoveLock(UMD_POINTIX, LOCK_PointixScanDeviceMouse, device);
    }

    // Withdraws a notification at the driver behind the module's back.
    void DriverForgets(ULONGLONG hNotif) {
        // Goes straight to the driver, so the module's hNotif and slot stay as they were and the
        // handle becomes stale.
        tMouseIoDisableNotif r{};
        r.hNotif = reinterpret_cast<HANDLE>(hNotif);
        ASSERT_TRUE(MouseIoDeviceControl(VIOCTL_DISABLENOTIF, &r, sizeof(r)));
        // The control call can succeed while the request itself is refused, so the status inside
        // the request is checked separately.
        ASSERT_EQ(r.lStatus, VSTATUS_SUCCESS);
    }

    tDevice* device = nullptr;
};

TEST_F(RegistrationInternalTest, ReRegistrationWithdrawsTheOldHandleAndEnablesANewOne) {
    struct Case {
        const char* what;
        bool driverForgot;
        bool asserted;  // the withdrawal of a handle the driver still knows is not expected
    };
    const Case cases[] = {{"driver forgot the handle", true, false}, {"driver still knows it", false, true}};
    // Each round takes a fresh handle, so a slot lookup cannot match the event of the round
    // before.
    ULONGLONG hEvent = 0x7100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Otherwise the status line traced in the first round would satisfy the check in the
        // second.
        ClearLines();
        OwnEvent ev(hEvent++, VD_EVENT_MOUSE_BUTTON, device->DUID);
        ev.Add(VD_EVENT_MOUSE_BUTTON, 2);
        ASSERT_EQ(PointixRegisterEvent(device, &ev.record, 0), VD_SUCCESS);
        // Saved now because re-registration overwrites the handle in the record.
        const ULONGLONG old = ev.Info()->hNotif;
        ASSERT_NE(old, 0u);
        if (c.driverForgot) DriverForgets(old);

        EXPECT_EQ(PointixReRegisterEvent(device, &ev.record), VD_SUCCESS);
        EXPECT_NE(ev.Info()->hNotif, 0u);
        EXPECT_NE(ev.Info()->hNotif, old);
        auto n = Notification(ev.Info()->hNotif);
        ASSERT_TRUE(n.has_value());
        // Button 2 is bit 1, hence 0x2; the driver is given the extra bits on top of the button
        // mask.
        EXPECT_EQ(n->mask, 0x2u | DEMT_MASK_EXTRA_BITS);
        // The driver's message number is the slot base plus the slot index, which is how a message
        // finds its event again.
        EXPECT_EQ(PointixFindEventSlot(ev.record.hEvent), int(n->uMsg - POINTIX_SLOT_MESSAGE_BASE));
        EXPECT_EQ(Traced("assert status == VD_INVALID_HANDLE"), c.asserted);
        EXPECT_TRUE(Traced("PointixReRegisterEvent - Status:0x00000000 ."));

        EXPECT_EQ(PointixUnregisterEvent(device, &ev.record, 0), VD_SUCCESS);
        EXPECT_EQ(PointixFindEventSlot(ev.record.hEvent), -1);
    }
}

TEST_F(RegistrationInternalTest, MovementAndWheelOnOneEventAskForTheWheelBit) {
    OwnEvent ev(0x7200, VD_EVENT_MOUSE_MOVE, device->DUID);
    ev.Add(VD_EVENT_MOUSE_MOVE).Add(VD_EVENT_MOUSE_WHEEL);
    ASSERT_EQ(PointixRegisterEvent(device, &ev.record, 0), VD_SUCCESS);
    EXPECT_EQ(ev.Info()->ulNotifType, ULONG(DEMT_MOVEMENT));
    // With type DEMT_MOVEMENT bit 0 asks for the wheel; it does not stand for button 1 here.
    EXPECT_EQ(ev.Info()->ulNotifMask, 0x1u);
    EXPECT_EQ(PointixUnregisterEvent(device, &ev.record, 0), VD_SUCCESS);
}

TEST_F(RegistrationInternalTest, UnregisteringKeepsTheMaskOnlyWhileSoftwareEventsRemain) {
    OwnEvent ev(0x7300, VD_EVENT_MOUSE_BUTTON, device->DUID);
    ev.Add(VD_EVENT_MOUSE_BUTTON, 3);
    ASSERT_EQ(PointixRegisterEvent(device, &ev.record, 0), VD_SUCCESS);

    EXPECT_EQ(PointixUnregisterEvent(device, &ev.record, 0), VD_SUCCESS);
    EXPECT_EQ(ev.Info()->hNotif, 0u);
    // Button 3 is bit 2, so 0x4. The handle and slot are gone, but the mask stays because a
    // software event is still linked.
    EXPECT_EQ(ev.Info()->ulNotifMask, 0x4u);
    EXPECT_EQ(PointixFindEventSlot(ev.record.hEvent), -1);

    ASSERT_EQ(PointixRegisterEvent(device, &ev.record, 0), VD_SUCCESS);
    auto n = Notification(ev.Info()->hNotif);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(n->mask, 0x4u | DEMT_MASK_EXTRA_BITS);

    // The list has to be emptied before unregistering, since that call looks at it to decide
    // whether the mask is reset to 0.
    ev.Clear();
    EXPECT_EQ(PointixUnregisterEvent(device, &ev.record, 0), VD_SUCCESS);
    EXPECT_EQ(ev.Info()->ulNotifMask, 0u);
    EXPECT_TRUE(Driver().Notifications().empty());
}

TEST_F(RegistrationInternalTest, UnknownEventTypesLeaveTheTypeUnsetAndTheDriverRefusesIt) {
    OwnEvent ev(0x7400, VD_EVENT_MOUSE_GESTURE, device->DUID);
    ev.Add(VD_EVENT_MOUSE_GESTURE);
    // The event type maps to no notification type, yet the request still goes to the driver, and
    // its refusal becomes the result.
    EXPECT_EQ(PointixRegisterEvent(device, &ev.record, 0), VD_INVALID_PARAMETER);
    EXPECT_EQ(ev.Info()->ulNotifType, PX_NOTIF_TYPE_PENDING);
    EXPECT_EQ(ev.Info()->hNotif, 0u);
    EXPECT_EQ(PointixFindEventSlot(ev.record.hEvent), -1);  // the refused enable gave its slot back
    EXPECT_TRUE(Traced("assert FALSE"));
}

TEST_F(RegistrationInternalTest, MissingRecordsAreAnsweredWithAnInternalError) {
    OwnEvent bare(0x7500, VD_EVENT_MOUSE_BUTTON, device->DUID);  // never registered: no module record
    bare.Add(VD_EVENT_MOUSE_BUTTON, 1);
    EXPECT_EQ(PointixUnregisterEvent(nullptr, &bare.record, 0), VD_INTERNAL_ERROR);
    EXPECT_EQ(PointixUnregisterEvent(device, &bare.record, 0), VD_INTERNAL_ERROR);
    EXPECT_EQ(PointixUnregisterEvent(device, nullptr, 0), VD_INTERNAL_ERROR);
    EXPECT_TRUE(Traced("PointixUnregisterEvent - pDevice:"));
    EXPECT_EQ(PointixSetNotification(nullptr, &bare.record, TRUE), VD_INTERNAL_ERROR);
    EXPECT_TRUE(Traced("PointixSetNotification - NULL POINTERS."));
    // Both pointers are valid here; what is missing is the module's record on the event, which has
    // its own trace text.
    EXPECT_EQ(PointixSetNotification(device, &bare.record, TRUE), VD_INTERNAL_ERROR);
    EXPECT_TRUE(Traced("PointixSetNotification - Invalid Event detected."));
    EXPECT_EQ(PointixRegisterEvent(nullptr, &bare.record, 0), VD_INTERNAL_ERROR);
    EXPECT_EQ(PointixRegisterEvent(device, nullptr, 0), VD_INTERNAL_ERROR);
    // The refused registrations must not have attached a module record.
    EXPECT_EQ(bare.Info(), nullptr);
    // A sum of zero shows that the calls above were turned down before any request reached the
    // driver.
    EXPECT_EQ(Driver().Count(VIOCTL_ENABLENOTIF) + Driver().Count(VIOCTL_DISABLENOTIF), 0u);
}

}  // namespace
}  // namespace teskpx::test
