// Device-change registrations and the machine's WM_DEVICECHANGE broadcasts.
#include <dbt.h>
#include <gtest/gtest.h>
#include <os/broadcast.h>
#include <os/devices.h>
#include <windows.h>

#include <atomic>

#include "desktop_test_support.h"

using namespace desktop_test;

namespace {

// Registers windows for device notifications, triggers events through the os calls, and compares
// what each window's Recorder saw with what its filter allows. Changes to the device tree and
// direct broadcasts both end in WM_DEVICECHANGE, delivered while the triggering call waits; the
// bare tree-changed notice is posted instead and stays queued until pumped. Most windows live on
// the test thread, which therefore needs no message loop to receive the sent events. A PumpThread
// supplies the window where delivery across threads or the end of a thread matters.
const GUID kMouseInterface = {0xF117B9B3, 0x6E65, 0x11D2, {0xA1, 0x48, 0x00, 0x00, 0x1C, 0x20, 0x53, 0xDE}};
const GUID kOtherInterface = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
const GUID kHidClass = {0x745A17A0, 0x74D3, 0x11D0, {0xB6, 0xFE, 0x00, 0xA0, 0xC9, 0x0F, 0x57, 0xDA}};

// The class GUID goes into the filter whatever the flags are, so a test can pair a non-matching
// class with the all-classes flag and see that the flag wins.
HDEVNOTIFY RegisterInterface(HWND hwnd, const GUID& interfaceClass, DWORD flags = DEVICE_NOTIFY_WINDOW_HANDLE) {
    DEV_BROADCAST_DEVICEINTERFACE_A filter{};
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = interfaceClass;
    return RegisterDeviceNotificationA(hwnd, &filter, flags);
}

HDEVNOTIFY RegisterHandle(HWND hwnd, HANDLE handle) {
    DEV_BROADCAST_HANDLE filter{};
    filter.dbch_size = sizeof(filter);
    filter.dbch_devicetype = DBT_DEVTYP_HANDLE;
    filter.dbch_handle = handle;
    return RegisterDeviceNotificationA(hwnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
}

// Returns the event codes in arrival order. DBT_DEVNODES_CHANGED is dropped because it accompanies
// tree changes whatever the filter, and would blur the comparison of filtered events.
std::vector<WPARAM> DeviceEvents(Recorder& recorder) {
    std::vector<WPARAM> events;
    for (auto& m : recorder.Of(WM_DEVICECHANGE))
        if (m.wParam != DBT_DEVNODES_CHANGED) events.push_back(m.wParam);
    return events;
}

// The tree is shared by the process, so it is reset on both sides of a test: two tests add a node
// with the same instance id, and leftovers must not reach the next one.
class DeviceNotifications : public testing::Test {
protected:
    void SetUp() override { os::ResetDeviceTree(); }
    void TearDown() override { os::ResetDeviceTree(); }
};

TEST_F(DeviceNotifications, BroadcastsReachOnlyMatchingFilters) {
    ScopedWindow mouseClass, otherClass, allClasses, handleA, handleB;
    HANDLE fileA = CreateEventA(nullptr, TRUE, FALSE, nullptr);  // any handle value serves as a filter
    HANDLE fileB = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // The second and third windows name the same unrelated class and differ only in the
    // all-classes flag, so a difference in what they receive comes from that flag.
    HDEVNOTIFY registrations[] = {
        RegisterInterface(mouseClass.hwnd, kMouseInterface),
        RegisterInterface(otherClass.hwnd, kOtherInterface),
        RegisterInterface(allClasses.hwnd, kOtherInterface,
                          DEVICE_NOTIFY_WINDOW_HANDLE | DEVICE_NOTIFY_ALL_INTERFACE_CLASSES),
        RegisterHandle(handleA.hwnd, fileA),
        RegisterHandle(handleB.hwnd, fileB),
    };
    for (HDEVNOTIFY r : registrations) ASSERT_NE(r, nullptr);

    // The node's setup class differs from the interface class added to it; the filters match on
    // the interface class.
    DEVINST node = os::AddDeviceNode("HID\\VID_1234&PID_5678\\7&1A2B&0&0000", kHidClass);
    std::string path = os::AddDeviceInterface(node, kMouseInterface);
    ASSERT_FALSE(path.empty());
    // The count of 1 shows that the window registered for fileB and the interface registrations
    // were passed over.
    EXPECT_EQ(os::BroadcastHandleEvent(DBT_DEVICEQUERYREMOVE, fileA).delivered, 1u);
    EXPECT_EQ(os::BroadcastHandleEvent(DBT_DEVICEREMOVECOMPLETE, fileA).delivered, 1u);
    EXPECT_EQ(os::BroadcastHandleEventWhere(DBT_DEVICEREMOVEPENDING, [&](HANDLE h) { return h == fileB; }).delivered,
              1u);
    // Removal must come before the comparison, since it supplies the second event expected by the
    // two matching interface windows.
    ASSERT_TRUE(os::RemoveDeviceInterface(path));

    // Holds references to the recorders, and the vectors are compared whole, so a missing, extra
    // or misordered event fails the row that names it.
    struct Expected {
        const char* what;
        Recorder& recorder;
        std::vector<WPARAM> events;
    } expected[] = {
        {"class of the interface", mouseClass.recorder, {DBT_DEVICEARRIVAL, DBT_DEVICEREMOVECOMPLETE}},
        {"other class", otherClass.recorder, {}},
        {"all classes", allClasses.recorder, {DBT_DEVICEARRIVAL, DBT_DEVICEREMOVECOMPLETE}},
        {"the handle", handleA.recorder, {DBT_DEVICEQUERYREMOVE, DBT_DEVICEREMOVECOMPLETE}},
        {"handle picked by a predicate", handleB.recorder, {DBT_DEVICEREMOVEPENDING}},
    };
    for (auto& e : expected) EXPECT_EQ(DeviceEvents(e.recorder), e.events) << e.what;

    for (HDEVNOTIFY r : registrations) EXPECT_TRUE(UnregisterDeviceNotification(r));
    // The window already holds the query and the removal from above, so a size still at 2 proves
    // this broadcast added nothing.
    os::BroadcastHandleEvent(DBT_DEVICEREMOVECOMPLETE, fileA);
    EXPECT_EQ(DeviceEvents(handleA.recorder).size(), 2u);  // nothing after unregistering
    // A registration handle is good for one release; the second attempt must fail and set the
    // error.
    EXPECT_FALSE(UnregisterDeviceNotification(registrations[0]));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_FALSE(UnregisterDeviceNotification(nullptr));
    CloseHandle(fileA);
    CloseHandle(fileB);
}

TEST_F(DeviceNotifications, HeaderIsValidWhileTheProcedureRunsOnItsThread) {
    PumpThread owner;
    HANDLE file = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HDEVNOTIFY byClass = RegisterInterface(owner.hwnd, kMouseInterface);
    HDEVNOTIFY byHandle = RegisterHandle(owner.hwnd, file);
    ASSERT_NE(byClass, nullptr);
    ASSERT_NE(byHandle, nullptr);

    struct Captured {
        WPARAM event = 0;
        // Starts at 1 so that the later check for 0 passes only if the field was really copied
        // from the header.
        DWORD size = 0, type = 0, reserved = 1;
        GUID guid{};
        std::string name;
        HANDLE handle = nullptr;
        HDEVNOTIFY notify = nullptr;
        DWORD threadId = 0;
    };
    std::vector<Captured> captured;
    // Guards captured, which the hook fills on the owner's thread while the test reads it on its
    // own.
    std::mutex lock;
    owner.recorder.SetHook([&](HWND, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
        // Other messages must leave before touching the captured locals: owner is declared first
        // and so destroyed last, and its closing messages still run this hook after those locals
        // are gone.
        if (message != WM_DEVICECHANGE || wParam == DBT_DEVNODES_CHANGED) return false;
        Sleep(10);  // the broadcaster keeps waiting, and the header stays
        Captured c;
        c.event = wParam;
        auto* header = (DEV_BROADCAST_HDR*)lParam;
        c.size = header->dbch_size;
        c.type = header->dbch_devicetype;
        c.reserved = header->dbch_reserved;
        // The common header's type decides which structure lParam really points to. Values are
        // copied out, since the pointer is relied on only during the call.
        if (c.type == DBT_DEVTYP_DEVICEINTERFACE) {
            auto* iface = (DEV_BROADCAST_DEVICEINTERFACE_A*)lParam;
            c.guid = iface->dbcc_classguid;
            c.name = iface->dbcc_name;
        } else if (c.type == DBT_DEVTYP_HANDLE) {
            auto* handle = (DEV_BROADCAST_HANDLE*)lParam;
            c.handle = handle->dbch_handle;
            c.notify = handle->dbch_hdevnotify;
        }
        c.threadId = GetCurrentThreadId();
        std::lock_guard<std::mutex> guard(lock);
        captured.push_back(c);
        *result = TRUE;
        return true;
    });

    DEVINST node = os::AddDeviceNode("HID\\VID_1234&PID_5678\\7&1A2B&0&0000", kHidClass);
    std::string path = os::AddDeviceInterface(node, kMouseInterface);
    {
        // Held in a scope of its own: the next broadcast waits for the hook, which needs this lock
        // on the other thread, so keeping it would deadlock.
        std::lock_guard<std::mutex> guard(lock);
        ASSERT_EQ(captured.size(), 1u);  // delivered before AddDeviceInterface returned
    }
    os::BroadcastHandleEvent(DBT_DEVICEREMOVEPENDING, file);

    std::lock_guard<std::mutex> guard(lock);
    ASSERT_EQ(captured.size(), 2u);
    const Captured& arrival = captured[0];
    EXPECT_EQ(arrival.event, (WPARAM)DBT_DEVICEARRIVAL);
    EXPECT_EQ(arrival.type, DBT_DEVTYP_DEVICEINTERFACE);
    // The size covers the fixed part, the path and its terminating zero, not sizeof the structure.
    // With the name at offset 28, a path of 60 characters gives 89.
    EXPECT_EQ(arrival.size, offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name) + path.size() + 1);
    EXPECT_EQ(arrival.reserved, 0u);
    EXPECT_TRUE(arrival.guid == kMouseInterface);
    EXPECT_EQ(arrival.name, path);
    EXPECT_EQ(arrival.threadId, owner.ThreadId());
    const Captured& pending = captured[1];
    EXPECT_EQ(pending.event, (WPARAM)DBT_DEVICEREMOVEPENDING);
    EXPECT_EQ(pending.type, DBT_DEVTYP_HANDLE);
    EXPECT_EQ(pending.size, sizeof(DEV_BROADCAST_HANDLE));
    EXPECT_EQ(pending.handle, file);
    // The header carries the recipient's own registration handle, so a window with several can
    // tell which one fired.
    EXPECT_EQ(pending.notify, byHandle);
    UnregisterDeviceNotification(byClass);
    UnregisterDeviceNotification(byHandle);
    CloseHandle(file);
}

TEST_F(DeviceNotifications, QueryRemoveCanBeRefused) {
    ScopedWindow window;
    HANDLE file = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HDEVNOTIFY registration = RegisterHandle(window.hwnd, file);
    window.recorder.SetHook([](HWND, UINT message, WPARAM wParam, LPARAM, LRESULT* result) {
        // Only the query is answered. The later DBT_DEVICEQUERYREMOVEFAILED falls through to
        // DefWindowProcA, so it must not count as denied.
        if (message != WM_DEVICECHANGE || wParam != DBT_DEVICEQUERYREMOVE) return false;
        *result = BROADCAST_QUERY_DENY;
        return true;
    });
    EXPECT_TRUE(os::BroadcastHandleEvent(DBT_DEVICEQUERYREMOVE, file).denied);
    EXPECT_FALSE(os::BroadcastHandleEvent(DBT_DEVICEQUERYREMOVEFAILED, file).denied);
    UnregisterDeviceNotification(registration);
    CloseHandle(file);
}

TEST_F(DeviceNotifications, DestroyedWindowsAndEndedThreadsGetNothing) {
    HWND gone;
    HDEVNOTIFY registration;
    {
        // The inner scope destroys the window while its registration is still held.
        ScopedWindow window;
        gone = window.hwnd;
        registration = RegisterInterface(window.hwnd, kMouseInterface);
    }
    auto ended = std::make_unique<PumpThread>();
    HDEVNOTIFY endedRegistration = RegisterInterface(ended->hwnd, kMouseInterface);
    // Closes the window and joins the thread here, so the registration outlives both before
    // anything is broadcast.
    ended.reset();
    DEVINST node = os::AddDeviceNode("USB\\VID_1111&PID_2222\\1", kHidClass);
    EXPECT_EQ(os::BroadcastInterfaceEvent(DBT_DEVICEARRIVAL, kMouseInterface, "\\\\?\\x").delivered, 0u);
    EXPECT_FALSE(os::AddDeviceInterface(node, kMouseInterface).empty());
    EXPECT_FALSE(IsWindow(gone));
    // The handles stay valid after their windows are gone, and the caller still has to release
    // them.
    EXPECT_TRUE(UnregisterDeviceNotification(registration));
    EXPECT_TRUE(UnregisterDeviceNotification(endedRegistration));
}

TEST_F(DeviceNotifications, BadRegistrations) {
    ScopedWindow window;
    // A valid filter to start from, so that a case using it fails for its recipient or flags
    // alone.
    DEV_BROADCAST_DEVICEINTERFACE_A iface{};
    iface.dbcc_size = sizeof(iface);
    iface.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    DEV_BROADCAST_DEVICEINTERFACE_A tooSmall = iface;
    // Large enough for the common header but too short for an interface filter.
    tooSmall.dbcc_size = sizeof(DEV_BROADCAST_HDR);
    DEV_BROADCAST_HANDLE noHandle{};
    noHandle.dbch_size = sizeof(noHandle);
    noHandle.dbch_devicetype = DBT_DEVTYP_HANDLE;
    DEV_BROADCAST_OEM oem{};
    oem.dbco_size = sizeof(oem);
    oem.dbco_devicetype = DBT_DEVTYP_OEM;

    struct Case {
        const char* what;
        HANDLE recipient;
        void* filter;
        DWORD flags;
        DWORD error;
    } cases[] = {
        {"not a window", (HANDLE)(ULONG_PTR)0x4321, &iface, DEVICE_NOTIFY_WINDOW_HANDLE, ERROR_INVALID_WINDOW_HANDLE},
        {"no filter", window.hwnd, nullptr, DEVICE_NOTIFY_WINDOW_HANDLE, ERROR_INVALID_PARAMETER},
        {"filter too small", window.hwnd, &tooSmall, DEVICE_NOTIFY_WINDOW_HANDLE, ERROR_INVALID_DATA},
        {"no handle", window.hwnd, &noHandle, DEVICE_NOTIFY_WINDOW_HANDLE, ERROR_INVALID_HANDLE},
        {"unsupported type", window.hwnd, &oem, DEVICE_NOTIFY_WINDOW_HANDLE, ERROR_INVALID_DATA},
        {"service recipient", window.hwnd, &iface, DEVICE_NOTIFY_SERVICE_HANDLE, ERROR_NOT_SUPPORTED},
        {"unknown flags", window.hwnd, &iface, 0x100, ERROR_INVALID_FLAGS},
    };
    for (const auto& c : cases) {
        // Cleared on each pass, so an error left by an earlier case cannot satisfy this one.
        SetLastError(0);
        EXPECT_EQ(RegisterDeviceNotificationA(c.recipient, c.filter, c.flags), nullptr) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
}

TEST_F(DeviceNotifications, UnfilteredBroadcastsGoToTopLevelWindows) {
    ScopedWindow topLevel;
    ScopedWindow child(topLevel.hwnd);
    Recorder messageOnlyRecorder;
    // Relies on the class that creating topLevel has registered.
    HWND messageOnly = CreateWindowExA(0, kClassName, "mo", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                                       &messageOnlyRecorder);
    ASSERT_NE(messageOnly, nullptr);

    DWORD seenUnitMask = 0;
    // Returning false lets default handling continue; the hook only looks at the volume while the
    // broadcast is in progress.
    topLevel.recorder.SetHook([&](HWND, UINT message, WPARAM wParam, LPARAM lParam, LRESULT*) {
        if (message == WM_DEVICECHANGE && wParam == DBT_DEVICEARRIVAL)
            seenUnitMask = ((DEV_BROADCAST_VOLUME*)lParam)->dbcv_unitmask;
        return false;
    });
    DEV_BROADCAST_VOLUME volume{};
    volume.dbcv_size = sizeof(volume);
    volume.dbcv_devicetype = DBT_DEVTYP_VOLUME;
    volume.dbcv_unitmask = 0x8;
    // One delivery for three windows: the child and the message-only window are left out.
    EXPECT_EQ(os::BroadcastDeviceChange(DBT_DEVICEARRIVAL, &volume).delivered, 1u);
    EXPECT_EQ(seenUnitMask, 0x8u);

    // A change of the tree is posted to top-level windows as DBT_DEVNODES_CHANGED.
    os::AddDeviceNode("ROOT\\DESKTEST\\0000", kHidClass);
    MSG msg;
    // The notice is still in the queue because nothing has pumped it. Removing it without
    // dispatching keeps it away from the window procedure.
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_DEVICECHANGE, WM_DEVICECHANGE, PM_REMOVE));
    EXPECT_EQ(msg.hwnd, topLevel.hwnd);
    EXPECT_EQ(msg.wParam, (WPARAM)DBT_DEVNODES_CHANGED);
    EXPECT_EQ(msg.lParam, 0);
    // All three windows share this thread's queue, so an empty queue shows that neither of the
    // others was posted a copy.
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, WM_DEVICECHANGE, WM_DEVICECHANGE, PM_REMOVE));
    EXPECT_TRUE(child.recorder.Of(WM_DEVICECHANGE).empty());
    EXPECT_TRUE(messageOnlyRecorder.Of(WM_DEVICECHANGE).empty());
    // Destroyed while its recorder is alive, because the window procedure still writes the
    // destruction messages there.
    DestroyWindow(messageOnly);
}

}  // namespace
