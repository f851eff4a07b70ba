// The simulated kernel mouse driver behind "\\.\VMOUKE".
//
// It answers every control request of include/MouseIoctl.h on its records, keeps the
// devices it serves under device numbers 0 to count - 1, binds notifications and
// queues driver messages. Its scripting face plugs and unplugs devices, presses
// buttons, moves, raises cordless status bits and sets any stored value; its test face
// injects faults, logs every request and checks a queue of expected requests.
// Every member may be called from any thread.
#pragma once

#include <driver/DeviceKinds.h>

#include <MouseIoctl.h>
#include <os/device_object.h>

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace driver {

// What the driver needs from the machine. Tests of the request handling may replace
// them; PlatformHooks() gives the real ones.
struct Hooks {
    std::function<void(HANDLE event)> signalEvent;
    std::function<void(HWND window, UINT message, WPARAM wParam, LPARAM lParam)> postMessage;
    std::function<ULONGLONG()> now;  // time stamps of reports
};

// One device number's state. Values of the parameter functions are in `params`.
struct SimDevice {
    uint64_t serial = 0;      // stable identity while plugged; device numbers shift on unplug
    std::string kind;         // kind of the plugged unit
    std::string mouseKind;    // kind of the paired mouse of a receiver, empty when none
    Role role = Role::CordedMouse;
    ULONG deviceModel = 0;
    ULONG pluggedModel = 0;
    std::u16string path;
    USHORT connection = VCONNECTION_USB;  // any value may be set to test other answers
    USHORT vendorId = 0;
    USHORT productId = 0;
    ULONG node = 0;
    ULONG buttons = 0;
    std::map<ULONG, ULONG> params;
    ULONG speed1 = 10;
    ULONG speed2 = 6;
    ULONG acceleration = 1;
    ULONG orientation = 0;
    ULONG chordingDelay = 0;
    ULONG swap = 0;
    ULONG channelStatus = 0;
    ULONG deviceValue = 0;                // request 554
    std::map<ULONG, ULONG> buttonMapping; // button -> mapping; identity when absent
    HANDLE inUseEvent = nullptr;
    ULONG buttonState = 0;

    bool HasMouse() const { return role != Role::Receiver || !mouseKind.empty(); }
    ULONG UniqueId() const;
};

// A notification enabled by request 558.
struct Notification {
    HANDLE hNotif = nullptr;
    uint64_t deviceSerial = 0;
    ULONG deviceNumber = 0;  // at the time of the enable
    HWND hWnd = nullptr;
    UINT uMsg = 0;
    ULONG type = 0;
    ULONG mask = 0;
    HANDLE event = nullptr;
};

// One request as it arrived.
struct LoggedRequest {
    ULONG request = 0;                // request number, or (ULONG)-1 for a foreign code
    DWORD code = 0;
    std::optional<ULONG> function;    // parameter requests
    std::optional<ULONG> deviceNumber;
    DWORD inSize = 0;
    DWORD outSize = 0;
    LONG status = 0;                  // what the driver answered in lStatus
    DWORD callError = 0;              // ERROR_SUCCESS, or the error the call failed with
};

// An expected request: every field but the request number may be left open.
struct ExpectedRequest {
    ULONG request = 0;
    std::optional<ULONG> function;
    std::optional<DWORD> size;
    std::optional<ULONG> deviceNumber;
    std::optional<LONG> answer;       // answer this status instead of handling the request
};

class MouseDriver : public os::DeviceObject {
public:
    explicit MouseDriver(Hooks hooks);
    ~MouseDriver() override;
    MouseDriver(const MouseDriver&) = delete;
    MouseDriver& operator=(const MouseDriver&) = delete;

    // ---- os::DeviceObject ----
    DWORD Open() override;
    void Close() override;
    DWORD IoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                    DWORD* bytesReturned) override;

    // ---- devices ----
    // Plug a unit of the named kind at the next device number and return that number.
    ULONG PlugCorded(std::string_view kind);
    ULONG PlugReceiver(std::string_view kind);
    ULONG PlugSlave(std::string_view kind);
    ULONG Plug(const DeviceKind& kind);
    // Pair a cordless mouse with the receiver at `receiver`, or take it away.
    void PairMouse(ULONG receiver, std::string_view mouseKind);
    void UnpairMouse(ULONG receiver);
    void Unplug(ULONG deviceNumber);
    void UnplugAll();
    void SetUniqueId(ULONG deviceNumber, ULONG uniqueId);
    size_t DeviceCount() const;
    SimDevice Device(ULONG deviceNumber) const;
    // Change any stored value of a device; throws std::out_of_range for a bad number.
    void UpdateDevice(ULONG deviceNumber, const std::function<void(SimDevice&)>& change);
    void SetParam(ULONG deviceNumber, ULONG function, ULONG value);
    void RemoveParam(ULONG deviceNumber, ULONG function);
    std::optional<ULONG> Param(ULONG deviceNumber, ULONG function) const;

    // ---- input ----
    void PressButton(ULONG deviceNumber, ULONG button);    // buttons 1 to 16
    void ReleaseButton(ULONG deviceNumber, ULONG button);
    void SetButtons(ULONG deviceNumber, ULONG state);      // all 16 at once
    void Move(ULONG deviceNumber, int dx, int dy);         // each -128 to 127
    void Wheel(ULONG deviceNumber, int delta);
    void RaiseCordlessStatus(ULONG deviceNumber, ULONG demfBits);
    // A new battery reading (function 6) or radio channel (request 534), announced
    // with its cordless status bit.
    void ReportBattery(ULONG deviceNumber, ULONG reading);
    void ReportChannel(ULONG deviceNumber, ULONG channel);

    // ---- global state ----
    std::optional<ULONG> GlobalParam(ULONG selector) const;
    std::optional<ULONG> LastMoved() const;

    // ---- notifications and messages ----
    std::vector<Notification> Notifications() const;
    HWND MainWindow() const;
    HANDLE NotificationEvent() const;
    bool DeviceChangeEnabled() const;
    // Also post every queued message to its window (off by default).
    void SetPostToWindow(bool post);
    // Hand out withdrawn notification handles again, lowest first (off by default), as a
    // driver may: a stale copy of a handle then names a new notification.
    void SetReuseNotificationHandles(bool reuse);
    // Queue any message as if a device had reported it (signals as usual).
    void QueueMessage(const tDriverMsg& msg);
    size_t PendingMessages() const;
    // Tell of a change of the device list as plugging does (message 0x417).
    void SignalDeviceChange();

    // ---- fault injection ----
    static constexpr int kForever = -1;
    // Matches every request number in AnswerStatus and FailCall.
    static constexpr ULONG kAnyRequest = 0xFFFFFFFF;
    // Answer `status` in lStatus for `request` (and `function` of a parameter request;
    // with kAnyRequest, a function of the get and the set request alike).
    void AnswerStatus(ULONG request, LONG status, std::optional<ULONG> function = std::nullopt,
                      int times = kForever);
    // Fail the control call itself with a Win32 error.
    void FailCall(ULONG request, DWORD error = ERROR_GEN_FAILURE, int times = kForever);
    // Hold requests of this number (for one device number only, when given) until
    // Release; a held request gives up after `bound`.
    void Block(ULONG request, std::chrono::milliseconds bound = std::chrono::seconds(60),
               std::optional<ULONG> deviceNumber = std::nullopt);
    void Release(ULONG request, std::optional<ULONG> deviceNumber = std::nullopt);
    // Wait until `count` requests of this number (and device number) are held.
    bool WaitBlocked(ULONG request, size_t count = 1, std::chrono::milliseconds timeout = std::chrono::seconds(10),
                     std::optional<ULONG> deviceNumber = std::nullopt) const;
    void ClearFaults();  // also releases every held request

    // ---- request log ----
    // The log keeps the newest kLogKept requests: a driver serving requests for a long
    // run must not grow without bound. Count covers every request since the start (or
    // the last ClearLog), and the requests are numbered from there.
    static constexpr size_t kLogKept = size_t{1} << 16;
    std::vector<LoggedRequest> Log() const;
    size_t Count(ULONG request) const;
    size_t Count(ULONG request, ULONG function) const;
    void ClearLog();
    size_t OpenHandles() const;

    // ---- expected requests ----
    // Where a test queued an expectation. Filled at the caller by the compiler's
    // file and line builtins (std::source_location is missing in some standard
    // libraries that Clang builds with).
    struct CallSite {
        const char* file;
        unsigned line;
    };
    // Queue an expectation; requests are checked against the queue as they arrive.
    void Expect(const ExpectedRequest& expected, CallSite where = {__builtin_FILE(), __builtin_LINE()});
    // Empty when every expectation was met in order; otherwise each mismatch or unmet
    // expectation with the test's file and line, and the sequence that really came.
    std::string VerifyExpectations();

    // Text of one logged request, for messages: "584 fn 8 dev 0 size 16 -> 0".
    static std::string Describe(const LoggedRequest& r);

private:
    struct StatusRule {
        ULONG request;
        std::optional<ULONG> function;
        LONG status;
        int times;
    };
    struct CallRule {
        ULONG request;
        DWORD error;
        int times;
    };
    struct BlockRule {
        std::chrono::milliseconds bound;
        uint64_t generation = 0;  // bumped by Release
        size_t held = 0;
        bool active = true;       // false once released: later requests pass (held ones may linger)
    };
    struct PendingSignal {
        HANDLE event = nullptr;
        HWND window = nullptr;
        tDriverMsg msg{};
        bool post = false;
    };
    struct Expectation {
        ExpectedRequest expected;
        CallSite where;
    };

    using Lock = std::unique_lock<std::mutex>;

    // The lock for the paths that contend at high report rates (a report and the
    // module's fetch): tried for a short while before blocking, since both hold it
    // only briefly and a sleep and wake-up cost more than the wait.
    Lock LockBriefly() const;

    LONG Handle(ULONG request, BYTE* record, std::vector<PendingSignal>& signals);
    LONG HandleEnable(tMouseIoEnableNotif& r);
    LONG HandleDisable(tMouseIoDisableNotif& r);
    LONG HandleMsgList(tMsgList& r);
    LONG HandleGetParam(tMouseIoParam& r);
    LONG HandleSetParam(tMouseIoParam& r);
    SimDevice* Find(ULONG deviceNumber);
    const SimDevice& At(ULONG deviceNumber) const;
    SimDevice& At(ULONG deviceNumber);
    ULONG PlugLocked(const DeviceKind& kind, std::vector<PendingSignal>& signals);
    void DeviceListChangedLocked(std::vector<PendingSignal>& signals);
    // Queues `msg` and its signal; `notification` is the notification it was made for
    // (none for the device-change message and messages a test queued).
    void QueueLocked(const tDriverMsg& msg, HANDLE event, std::vector<PendingSignal>& signals,
                     HANDLE notification = nullptr);
    // Forgets a withdrawn notification's handle (or keeps it for reuse) and drops the
    // messages still queued for it.
    void WithdrawLocked(const Notification& n);
    void NotifyLocked(const SimDevice& dev, ULONG type, ULONG maskBits, LPARAM lParam,
                      std::vector<PendingSignal>& signals);
    void NoteReportLocked(const SimDevice& dev);
    void Fire(std::vector<PendingSignal>& signals);
    std::optional<LONG> CheckExpectationLocked(const LoggedRequest& r);
    void LogLocked(const LoggedRequest& entry);
    std::string SequenceLocked() const;
    void WaitIfBlocked(Lock& lock, ULONG request, std::optional<ULONG> deviceNumber);
    // Rules by request number in the low half, device number + 1 (0: any) in the high half.
    static uint64_t BlockKey(ULONG request, std::optional<ULONG> deviceNumber) {
        return uint64_t(request) | (uint64_t(deviceNumber ? *deviceNumber + 1ull : 0ull) << 32);
    }

    Hooks hooks_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<SimDevice> devices_;
    uint64_t nextSerial_ = 1;
    uintptr_t nextNotif_ = 0x1000;
    bool reuseNotifs_ = false;
    std::vector<uintptr_t> freeNotifs_;
    std::vector<Notification> notifications_;
    struct QueuedMessage {
        tDriverMsg msg;
        HANDLE notification;
    };
    std::deque<QueuedMessage> queue_;
    std::vector<HANDLE> signalledSinceFetch_;  // events signalled since a fetch last began
    HWND mainWnd_ = nullptr;
    UINT deviceChangeMsg_ = 0;
    ULONGLONG deviceChangeParam_ = 0;
    HANDLE notifyEvent_ = nullptr;
    bool deviceChangeEnabled_ = false;
    bool postToWindow_ = false;
    std::map<ULONG, ULONG> global_;
    std::optional<uint64_t> lastMovedSerial_;
    std::optional<uint64_t> lastReportSerial_;
    ULONGLONG lastReportTime_ = 0;
    std::vector<StatusRule> statusRules_;
    std::vector<CallRule> callRules_;
    std::map<uint64_t, BlockRule> blocks_;
    // Grows by blocks: a long run never copies the whole log while a request holds the lock.
    std::deque<LoggedRequest> log_;
    // What the log let go of: how many, and how many of each request (and function).
    uint64_t logDropped_ = 0;
    std::map<ULONG, size_t> droppedRequests_;
    std::map<std::pair<ULONG, ULONG>, size_t> droppedFunctions_;
    std::deque<Expectation> expected_;
    std::vector<std::string> mismatches_;
    size_t openHandles_ = 0;
};

// Expected size of the record of a request number; 0 for a number the driver does not know.
DWORD RecordSize(ULONG request);

}  // namespace driver
