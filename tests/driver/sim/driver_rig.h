// A simulated driver with recording hooks, talked to directly through IoControl.
#pragma once

#include <driver/MouseDriver.h>

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace teskpx::test {

// Talks to a simulated mouse driver in process: typed records go through IoControl as both input
// and output buffer, while hooks record what the driver signals and posts. Send makes the raw
// call, Status adds a check that the call completed and reads the driver's own answer, and the
// helpers that fill a record build on Status. The helpers share one made-up window and event, so
// what Enable asks for is what Fetch collects. One mutex guards both recordings, which are handed
// out as a count or a copy.
struct PostedMessage {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

class DriverRig {
public:
    DriverRig() : driver(MakeHooks()) {}

    // Sends a record of its own size; returns the call's Win32 result.
    template <typename T>
    DWORD Send(ULONG request, T& record) {
        DWORD bytes = 0;
        return driver.IoControl(VIOCTL_CODE(request), &record, sizeof(T), &record, sizeof(T), &bytes);
    }

    // Sends a record and expects the call to complete; returns lStatus.
    template <typename T>
    LONG Status(ULONG request, T& record) {
        EXPECT_EQ(DWORD(ERROR_SUCCESS), Send(request, record)) << "request " << request;
        // The status is read from the first bytes of the record, so T must begin with its LONG
        // status.
        return *reinterpret_cast<LONG*>(&record);
    }

    LONG GetParam(ULONG device, ULONG function, ULONG* value) {
        tMouseIoParam p{};
        p.ulDeviceNumber = device;
        p.ulFunction = function;
        LONG s = Status(VIOCTL_GETPARAM, p);
        if (value) *value = p.ulValue;
        return s;
    }

    LONG SetParam(ULONG device, ULONG function, ULONG value) {
        tMouseIoParam p{};
        p.ulDeviceNumber = device;
        p.ulFunction = function;
        p.ulValue = value;
        return Status(VIOCTL_SETPARAM, p);
    }

    // Tells the driver the window and event, as the module does when it opens.
    void EnableDeviceChange(HWND window = Window(), HANDLE event = Event()) {
        tMouseIoWmEnableMsg r{};
        r.ullWnd = reinterpret_cast<uintptr_t>(window);
        r.uMsg = WM_USER_DEVICECHANGE;
        r.ullParam = WM_USER_DEVICECHANGE_PARAM;
        r.hNotificationEvent = event;
        // A fatal assertion leaves only this helper; the calling test carries on.
        ASSERT_EQ(VSTATUS_SUCCESS, Status(VIOCTL_WMDENABLEMSG, r));
    }

    // Enables a notification; returns the enable record as answered.
    tMouseIoEnableNotif Enable(ULONG device, ULONG type, ULONG mask, UINT slot = 0) {
        tMouseIoEnableNotif r{};
        r.ulDeviceNumber = device;
        r.hWnd = Window();
        // The slot gives each notification of a test its own message number.
        r.uMsg = VMSG_EVENT_FIRST + slot;
        r.ulNotifType = type;
        r.ulNotifMask = mask | DEMT_MASK_EXTRA_BITS;
        r.hNotif = Event();
        r.ulNotifSize = DEMT_NOTIF_SIZE;
        // The driver's status is not checked here: it stays in the returned record for the caller
        // to judge.
        Status(VIOCTL_ENABLENOTIF, r);
        return r;
    }

    tMsgList Fetch() {
        tMsgList list{};
        list.hWnd = Window();
        // One call may not empty the queue; bMoreMsgs tells the caller to fetch again.
        list.uNbMsgsAllocated = MAX_MSG_PER_IOCTL;
        EXPECT_EQ(VSTATUS_SUCCESS, Status(VIOCTL_GETMSGLIST, list));
        return list;
    }

    static HWND Window() { return reinterpret_cast<HWND>(uintptr_t(0x1234)); }
    static HANDLE Event() { return reinterpret_cast<HANDLE>(uintptr_t(0x5678)); }

    size_t Signals() {
        std::lock_guard lock(mutex_);
        return signals_.size();
    }
    std::vector<PostedMessage> Posted() {
        std::lock_guard lock(mutex_);
        return posted_;
    }

private:
    driver::Hooks MakeHooks() {
        driver::Hooks h;
        h.signalEvent = [this](HANDLE e) {
            std::lock_guard lock(mutex_);
            signals_.push_back(e);
        };
        h.postMessage = [this](HWND w, UINT m, WPARAM wp, LPARAM lp) {
            std::lock_guard lock(mutex_);
            posted_.push_back({w, m, wp, lp});
        };
        // Time moves one tick per question, starting with 1001, so no test depends on the real
        // clock.
        h.now = [this] { return ++clock_; };
        return h;
    }

    std::mutex mutex_;
    std::vector<HANDLE> signals_;
    std::vector<PostedMessage> posted_;
    ULONGLONG clock_ = 1000;

public:
    // Declared last: the hooks capture this, so the mutex, lists and clock must be built before
    // the driver and outlive it.
    driver::MouseDriver driver;
};

}  // namespace teskpx::test
