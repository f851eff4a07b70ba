// Request handling of the simulated mouse driver: one control request in, its record
// answered in place. Records are copied into a local buffer of the request's exact size
// first, so nothing is read or written past the caller's buffers.
#include <driver/MouseDriver.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace driver {
namespace {

// Answers control requests from the driver's in-memory state. IoControl copies the input into a
// local record and takes the lock, then lets scripted expectations, call rules and status rules
// speak before Handle works on the record. Handlers never signal by themselves: they add to a list
// that Fire delivers once the lock is released and the answer written. Each size RecordSize
// returns must fit in this constant, because the answer is copied out of a buffer of this length.
constexpr DWORD kLargestRecord = sizeof(tMouseIoDevicePath);

// Requests that need a mouse: a receiver alone answers "not capable".
bool NeedsMouse(ULONG request) {
    switch (request) {
    case VIOCTL_GETACCELERATION:
    case VIOCTL_SETACCELERATION:
    case VIOCTL_GETSPEED:
    case VIOCTL_SETSPEED:
    case VIOCTL_SETBUTTONSWAP:
    case VIOCTL_GETBUTTONMAPPING:
    case VIOCTL_SETBUTTONMAPPING:
    case VIOCTL_GETORIENTATION:
    case VIOCTL_SETORIENTATION:
    case VIOCTL_GETCHORDINGDELAY:
    case VIOCTL_SETCHORDINGDELAY:
        return true;
    // Requests not listed here go ahead without a mouse or check the device's role themselves, as
    // the channel status request does.
    default:
        return false;
    }
}

// Views the record's bytes as a request's type. The caller must know that the buffer holds at
// least sizeof(T) bytes and that T is the type the request number calls for.
template <typename T>
T& As(BYTE* record) {
    return *reinterpret_cast<T*>(record);
}

// Tries before blocking: about a microsecond and a half, longer than a report or a fetch
// holds the lock, shorter than a futex sleep and wake-up.
constexpr int kLockTries = 32;

}  // namespace

// Gives the one size that both buffers must have for a request to be carried out. 0 marks a number
// the driver does not know, which IoControl turns into a failed call, so a new request needs a
// case here as well as in Handle.
DWORD RecordSize(ULONG request) {
    switch (request) {
    case VIOCTL_GETDEVICECOUNT: return sizeof(tMouseIoDeviceCount);
    case VIOCTL_SETGLOBALPARAM: return sizeof(tMouseIoGlobalParam);
    case VIOCTL_GETLASTMOVED: return sizeof(tMouseIoLastMoved);
    case VIOCTL_WMDENABLEMSG: return sizeof(tMouseIoWmEnableMsg);
    case VIOCTL_DISABLENOTIF: return sizeof(tMouseIoDisableNotif);
    case VIOCTL_GETMSGLIST: return sizeof(tMsgList);
    case VIOCTL_GETTIMESTAMP: return sizeof(tMouseIoTimeStamp);
    case VIOCTL_GETCONNECTION: return sizeof(tMouseIoConnection);
    case VIOCTL_GETDEVICEMODEL:
    case VIOCTL_GETORIENTATION:
    case VIOCTL_SETORIENTATION:
    case VIOCTL_GETCHORDINGDELAY:
    case VIOCTL_SETCHORDINGDELAY:
    case VIOCTL_SETDEVICEVALUE:
    case VIOCTL_GETPLUGGEDMODEL: return sizeof(tMouseIoDeviceValue);
    case VIOCTL_GETACCELERATION:
    case VIOCTL_SETACCELERATION:
    case VIOCTL_SETBUTTONSWAP:
    case VIOCTL_GETCHANNELSTATUS: return sizeof(tMouseIoDeviceValue2);
    case VIOCTL_GETSPEED:
    case VIOCTL_SETSPEED: return sizeof(tMouseIoSpeed);
    case VIOCTL_GETBUTTONMAPPING:
    case VIOCTL_SETBUTTONMAPPING: return sizeof(tMouseIoButtonMapping);
    case VIOCTL_ENABLENOTIF: return sizeof(tMouseIoEnableNotif);
    case VIOCTL_GETDEVICEPATH: return sizeof(tMouseIoDevicePath);
    case VIOCTL_GETPARAM:
    case VIOCTL_SETPARAM: return sizeof(tMouseIoParam);
    case VIOCTL_SETINUSEEVENT: return sizeof(tMouseIoInUseEvent);
    default: return 0;
    }
}

// A device whose function map lacks the unique id answers 0, so 0 cannot be told apart from a
// stored id of 0.
ULONG SimDevice::UniqueId() const {
    auto it = params.find(FN_UNIQUE_ID);
    return it == params.end() ? 0 : it->second;
}

// Spins for up to kLockTries attempts and then falls back to a blocking lock, so the returned Lock
// owns the mutex either way.
MouseDriver::Lock MouseDriver::LockBriefly() const {
    for (int i = 0; i < kLockTries; ++i) {
        // try_lock has already taken the mutex here; adopt_lock hands over that ownership instead
        // of locking a second time.
        if (mutex_.try_lock()) return Lock(mutex_, std::adopt_lock);
#if defined(__x86_64__) || defined(__i386__)
        // Tells the processor that this is a spin wait, which eases the load on a sibling thread
        // between attempts.
        __builtin_ia32_pause();
#endif
    }
    return Lock(mutex_);
}

MouseDriver::MouseDriver(Hooks hooks) : hooks_(std::move(hooks)) {}

MouseDriver::~MouseDriver() { ClearFaults(); }

DWORD MouseDriver::Open() {
    std::lock_guard lock(mutex_);
    ++openHandles_;
    return ERROR_SUCCESS;
}

void MouseDriver::Close() {
    std::lock_guard lock(mutex_);
    // A Close without a matching Open leaves the count at zero instead of taking it below.
    if (openHandles_ > 0) --openHandles_;
}

// Reports failure on two levels. A call error is returned when the request is unknown, its buffers
// are too small for a status, or a call rule says so; in every other case the call returns
// ERROR_SUCCESS and the verdict stands in lStatus of the record.
DWORD MouseDriver::IoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                             DWORD* bytesReturned) {
    // Cleared first, so that the early returns below report nothing written.
    if (bytesReturned) *bytesReturned = 0;
    const ULONG request = VIOCTL_NUMBER(code);
    const DWORD size = RecordSize(request);

    LoggedRequest entry;
    entry.request = request;
    entry.code = code;
    entry.inSize = inSize;
    entry.outSize = outSize;

    // The record, copied in as far as the caller's input buffer reaches.
    std::array<BYTE, kLargestRecord> record{};
    // The record starts zeroed, so fields past the end of a short input read as zero, and an input
    // longer than the buffer is cut.
    if (in) std::memcpy(record.data(), in, std::min<size_t>(inSize, record.size()));
    if ((request == VIOCTL_GETPARAM || request == VIOCTL_SETPARAM) && inSize >= sizeof(tMouseIoParam))
        entry.function = As<tMouseIoParam>(record.data()).ulFunction;
    // The excluded requests do not name a device in their input, so the bytes at that place mean
    // something else. The first eight bytes must be present because they hold the status and the
    // device number.
    if (inSize >= 8 && request != VIOCTL_GETDEVICECOUNT && request != VIOCTL_SETGLOBALPARAM &&
        request != VIOCTL_GETLASTMOVED && request != VIOCTL_WMDENABLEMSG && request != VIOCTL_DISABLENOTIF &&
        request != VIOCTL_GETMSGLIST && request != VIOCTL_GETTIMESTAMP && size != 0)
        entry.deviceNumber = As<tMouseIoParam>(record.data()).ulDeviceNumber;

    std::vector<PendingSignal> signals;
    Lock lock = LockBriefly();
    // A fetch, answered or failed: messages queued from now on signal again.
    if (request == VIOCTL_GETMSGLIST) signalledSinceFetch_.clear();

    // A code that is not one of ours, or a buffer that cannot even hold lStatus: the call fails.
    if (size == 0 || out == nullptr || outSize < sizeof(LONG) || in == nullptr || inSize < sizeof(LONG)) {
        // An unknown request number outranks a short buffer: when both apply, the call fails with
        // ERROR_INVALID_FUNCTION.
        entry.callError = size == 0 ? ERROR_INVALID_FUNCTION : ERROR_INSUFFICIENT_BUFFER;
        CheckExpectationLocked(entry);  // first, as below: a mismatch names this request's number
        LogLocked(entry);
        changed_.notify_all();
        return entry.callError;
    }

    // The expectation is checked for each request, but its answer is used only if no call rule
    // fails the call and both buffer sizes match.
    std::optional<LONG> answer = CheckExpectationLocked(entry);

    // The first rule that matches wins, so the order of the rules matters. A rule with times 2
    // fails two requests and is erased on the second; one whose times is 0 is not counted down and
    // stays.
    for (auto it = callRules_.begin(); it != callRules_.end(); ++it) {
        if (it->request != request && it->request != kAnyRequest) continue;
        entry.callError = it->error;
        // The erase invalidates the iterator. The error has been copied into the entry before, and
        // the function returns without another turn of the loop.
        if (it->times > 0 && --it->times == 0) callRules_.erase(it);
        LogLocked(entry);
        changed_.notify_all();
        return entry.callError;
    }

    // Two passes: one for the request whatever its device, then one for the request on its own
    // device, made only if the input carried a device number.
    WaitIfBlocked(lock, request, std::nullopt);
    if (entry.deviceNumber) WaitIfBlocked(lock, request, entry.deviceNumber);

    LONG status;
    // Both sizes must match exactly. A mismatch outranks the scripted answer and the status rules,
    // and no status rule is counted down for it.
    if (inSize != size || outSize != size) {
        status = VSTATUS_INVALID_PARAMETER;
    } else if (answer) {
        status = *answer;
    } else {
        std::optional<LONG> injected;
        for (auto it = statusRules_.begin(); it != statusRules_.end(); ++it) {
            // A rule that names a function matches only requests logged with that same function; a
            // rule without one ignores the function.
            if ((it->request != request && it->request != kAnyRequest) ||
                (it->function && it->function != entry.function))
                continue;
            injected = it->status;
            if (it->times > 0 && --it->times == 0) statusRules_.erase(it);
            break;
        }
        // An injected status replaces the handler altogether. A set request answered this way
        // changes nothing in the driver, and a get request hands back the record as the caller
        // sent it, apart from the status.
        status = injected ? *injected : Handle(request, record.data(), signals);
    }

    entry.status = status;
    LogLocked(entry);
    changed_.notify_all();
    lock.unlock();

    // The answer is the request's own copy: written out without the lock.
    As<tMouseIoParam>(record.data()).lStatus = status;
    // Answer the whole record when its size fits, else only lStatus.
    const DWORD answered = (inSize == size && outSize == size) ? size : DWORD(sizeof(LONG));
    // This stays within the caller's buffer: answered is either the size that outSize was found
    // equal to, or that of a LONG, for which room was checked above.
    std::memcpy(out, record.data(), answered);
    if (bytesReturned) *bytesReturned = answered;
    // Comes last, so a reader woken by the event finds this answer already written and the lock
    // free for its own request.
    Fire(signals);
    return ERROR_SUCCESS;
}

// Dispatches in two stages: first the requests that name no device or whose own handlers look it
// up, then the rest after a shared lookup. It expects the lock to be held and the record's size to
// be checked. The record is input and output at once, so fields a case does not write go back as
// they came.
LONG MouseDriver::Handle(ULONG request, BYTE* record, std::vector<PendingSignal>& signals) {
    switch (request) {
    case VIOCTL_GETDEVICECOUNT:
        As<tMouseIoDeviceCount>(record).ullDeviceCount = devices_.size();
        return VSTATUS_SUCCESS;
    case VIOCTL_SETGLOBALPARAM: {
        auto& r = As<tMouseIoGlobalParam>(record);
        // A later value for the same selector replaces the earlier one; GlobalParam reads it back.
        global_[r.ulSelector] = r.ulValue;
        return VSTATUS_SUCCESS;
    }
    case VIOCTL_GETLASTMOVED: {
        auto& r = As<tMouseIoLastMoved>(record);
        // The mouse is remembered by serial because numbers shift when a device is unplugged. If
        // number 1 moved last and number 0 is then removed, the answer is 0. If nothing has moved
        // yet, or the mouse that moved is gone, the loop finds nothing.
        for (size_t i = 0; lastMovedSerial_ && i < devices_.size(); ++i) {
            if (devices_[i].serial != *lastMovedSerial_) continue;
            r.ulDeviceNumber = ULONG(i);
            return VSTATUS_SUCCESS;
        }
        return VSTATUS_DEVICE_REMOVED;
    }
    case VIOCTL_WMDENABLEMSG: {
        auto& r = As<tMouseIoWmEnableMsg>(record);
        // There is one listener at a time: a later request replaces window, message, parameter and
        // event together.
        mainWnd_ = reinterpret_cast<HWND>(static_cast<uintptr_t>(r.ullWnd));
        deviceChangeMsg_ = r.uMsg;
        deviceChangeParam_ = r.ullParam;
        notifyEvent_ = r.hNotificationEvent;
        deviceChangeEnabled_ = true;
        // A new listener: what was signalled before went to events that may be gone (and
        // whose handle values the new ones may reuse). Messages that waited for a
        // listener are announced to the new one.
        signalledSinceFetch_.clear();
        if (!queue_.empty() && notifyEvent_) {
            // Only the event is signalled, with no window post. Noting it as signalled keeps the
            // next queued message from signalling it again before a fetch.
            signals.push_back(PendingSignal{notifyEvent_, nullptr, {}, false});
            signalledSinceFetch_.push_back(notifyEvent_);
        }
        return VSTATUS_SUCCESS;
    }
    case VIOCTL_DISABLENOTIF:
        return HandleDisable(As<tMouseIoDisableNotif>(record));
    case VIOCTL_GETMSGLIST:
        return HandleMsgList(As<tMsgList>(record));
    case VIOCTL_GETTIMESTAMP: {
        auto& r = As<tMouseIoTimeStamp>(record);
        // The time belongs to the latest button, movement or wheel report. Once the device that
        // made it is unplugged, the time is no longer given out.
        for (size_t i = 0; lastReportSerial_ && i < devices_.size(); ++i) {
            if (devices_[i].serial != *lastReportSerial_) continue;
            r.ulDeviceNumber = ULONG(i);
            r.ullTimeStamp = lastReportTime_;
            return VSTATUS_SUCCESS;
        }
        return VSTATUS_DEVICE_REMOVED;
    }
    case VIOCTL_ENABLENOTIF:
        return HandleEnable(As<tMouseIoEnableNotif>(record));
    case VIOCTL_GETPARAM:
        return HandleGetParam(As<tMouseIoParam>(record));
    case VIOCTL_SETPARAM:
        return HandleSetParam(As<tMouseIoParam>(record));
    default:
        break;
    }

    // The rest concern one device, named at offset 4.
    SimDevice* dev = Find(As<tMouseIoDeviceValue>(record).ulDeviceNumber);
    if (!dev) return VSTATUS_DEVICE_REMOVED;
    // Tested after the lookup, so a number past the end of the list is answered as removed and not
    // as incapable.
    if (NeedsMouse(request) && !dev->HasMouse()) return VSTATUS_NOT_CAPABLE;

    switch (request) {
    case VIOCTL_GETCONNECTION: {
        auto& r = As<tMouseIoConnection>(record);
        r.usConnection = dev->connection;
        // Node, vendor and product are filled in for USB alone; on another connection these fields
        // keep what the caller sent.
        if (dev->connection == VCONNECTION_USB) {
            // The node is split into two 16-bit halves: 0x00120034 gives low 0x0034 and high
            // 0x0012.
            r.usNodeLow = USHORT(dev->node & 0xFFFF);
            r.usNodeHigh = USHORT(dev->node >> 16);
            r.usVendorId = dev->vendorId;
            r.usProductId = dev->productId;
        }
        return VSTATUS_SUCCESS;
    }
    case VIOCTL_GETDEVICEMODEL:
        As<tMouseIoDeviceValue>(record).ulValue = dev->deviceModel;
        return VSTATUS_SUCCESS;
    case VIOCTL_GETPLUGGEDMODEL:
        As<tMouseIoDeviceValue>(record).ulValue = dev->pluggedModel;
        return VSTATUS_SUCCESS;
    case VIOCTL_GETACCELERATION:
        As<tMouseIoDeviceValue2>(record).ulValue = dev->acceleration;
        return VSTATUS_SUCCESS;
    case VIOCTL_SETACCELERATION:
        dev->acceleration = As<tMouseIoDeviceValue2>(record).ulValue;
        return VSTATUS_SUCCESS;
    case VIOCTL_GETSPEED: {
        auto& r = As<tMouseIoSpeed>(record);
        r.ulSpeed1 = dev->speed1;
        r.ulSpeed2 = dev->speed2;
        return VSTATUS_SUCCESS;
    }
    case VIOCTL_SETSPEED: {
        auto& r = As<tMouseIoSpeed>(record);
        dev->speed1 = r.ulSpeed1;
        dev->speed2 = r.ulSpeed2;
        return VSTATUS_SUCCESS;
    }
    case VIOCTL_SETBUTTONSWAP:
        dev->swap = As<tMouseIoDeviceValue2>(record).ulValue;
        return VSTATUS_SUCCESS;
    case VIOCTL_GETBUTTONMAPPING:
    case VIOCTL_SETBUTTONMAPPING: {
        auto& r = As<tMouseIoButtonMapping>(record);
        // Buttons count from 1 to 16, here as in PressButton and ReleaseButton. The check covers
        // reading and setting alike.
        if (r.ulButton < 1 || r.ulButton > 16) return VSTATUS_INVALID_PARAMETER;
        if (request == VIOCTL_SETBUTTONMAPPING) {
            dev->buttonMapping[r.ulButton] = r.ulMapping;
        } else {
            auto it = dev->buttonMapping.find(r.ulButton);
            // A button that was never mapped stands for itself: reading button 3 without an entry
            // gives 3.
            r.ulMapping = it == dev->buttonMapping.end() ? r.ulButton : it->second;
        }
        return VSTATUS_SUCCESS;
    }
    case VIOCTL_GETORIENTATION:
        As<tMouseIoDeviceValue>(record).ulValue = dev->orientation;
        return VSTATUS_SUCCESS;
    case VIOCTL_SETORIENTATION:
        dev->orientation = As<tMouseIoDeviceValue>(record).ulValue;
        return VSTATUS_SUCCESS;
    case VIOCTL_GETCHANNELSTATUS:
        // The test is on the role and not on a paired mouse, so a receiver without a mouse can
        // still report its channel.
        if (dev->role == Role::CordedMouse || dev->role == Role::Slave) return VSTATUS_NOT_CAPABLE;
        As<tMouseIoDeviceValue2>(record).ulValue = dev->channelStatus;
        return VSTATUS_SUCCESS;
    case VIOCTL_GETCHORDINGDELAY:
        As<tMouseIoDeviceValue>(record).ulValue = dev->chordingDelay;
        return VSTATUS_SUCCESS;
    case VIOCTL_SETCHORDINGDELAY:
        dev->chordingDelay = As<tMouseIoDeviceValue>(record).ulValue;
        return VSTATUS_SUCCESS;
    case VIOCTL_SETDEVICEVALUE:
        dev->deviceValue = As<tMouseIoDeviceValue>(record).ulValue;
        return VSTATUS_SUCCESS;
    case VIOCTL_GETDEVICEPATH: {
        auto& r = As<tMouseIoDevicePath>(record);
        // A path longer than VDEVICE_PATH_UNITS is cut to that length. The array is cleared before
        // the copy, so a shorter path is followed by zeros and not by the caller's old bytes.
        const size_t n = std::min<size_t>(dev->path.size(), VDEVICE_PATH_UNITS);
        std::fill(std::begin(r.wszPath), std::end(r.wszPath), u'\0');
        std::copy_n(dev->path.begin(), n, r.wszPath);
        return VSTATUS_SUCCESS;
    }
    case VIOCTL_SETINUSEEVENT:
        dev->inUseEvent = As<tMouseIoInUseEvent>(record).hInUseEvent;
        return VSTATUS_SUCCESS;
    default:
        // Catches a request that was added to RecordSize but not to this switch; numbers unknown
        // to both have already failed in IoControl.
        return VSTATUS_NOT_SUPPORTED;
    }
}

// The device's function map decides what it supports: a function without an entry is answered as
// not supported.
LONG MouseDriver::HandleGetParam(tMouseIoParam& r) {
    SimDevice* dev = Find(r.ulDeviceNumber);
    if (!dev) return VSTATUS_DEVICE_REMOVED;
    ULONG fn = r.ulFunction;
    if (fn == FN_RIVIZODE_SCALE) {
        // The scale of the current table entry while a table is on.
        auto size = dev->params.find(FN_RIVIZODE_TABLESIZE);
        auto index = dev->params.find(FN_GET_RIVIZODE_INDEX);
        // With a table size of 3 and an index of 2, a read of the scale is turned into a read of
        // FN_RIVIZODE_ENTRY_X + 2. Without a table or a usable index, the scale's own stored value
        // is read.
        if (size != dev->params.end() && size->second > 0 && index != dev->params.end() &&
            index->second < FN_RIVIZODE_ENTRY_COUNT)
            fn = FN_RIVIZODE_ENTRY_X + index->second;
    }
    auto it = dev->params.find(fn);
    if (it == dev->params.end()) return VSTATUS_NOT_SUPPORTED;
    r.ulValue = it->second;
    return VSTATUS_SUCCESS;
}

// Changes a function the device already has and never adds one; only the script's SetParam can do
// that.
LONG MouseDriver::HandleSetParam(tMouseIoParam& r) {
    SimDevice* dev = Find(r.ulDeviceNumber);
    if (!dev) return VSTATUS_DEVICE_REMOVED;
    // Functions set under one number and read under another share one stored value.
    ULONG fn = r.ulFunction;
    if (fn == FN_SET_SENSOR_RESOLUTION) fn = FN_GET_SENSOR_RESOLUTION;
    if (fn == FN_SET_PRESCALER) fn = FN_GET_PRESCALER;
    if (fn == FN_SET_RIVIZODE_INDEX) fn = FN_GET_RIVIZODE_INDEX;
    auto it = dev->params.find(fn);
    if (it == dev->params.end()) return VSTATUS_NOT_SUPPORTED;
    // The index counts from 0 and must stay below the entry count, while the size is a count and
    // may equal it. The index is not compared with the current table size; StepResolutionTable
    // pulls it into range when it steps.
    if (fn == FN_GET_RIVIZODE_INDEX && r.ulValue >= FN_RIVIZODE_ENTRY_COUNT) return VSTATUS_INVALID_PARAMETER;
    if (fn == FN_RIVIZODE_TABLESIZE && r.ulValue > FN_RIVIZODE_ENTRY_COUNT) return VSTATUS_INVALID_PARAMETER;
    it->second = r.ulValue;
    return VSTATUS_SUCCESS;
}

LONG MouseDriver::HandleEnable(tMouseIoEnableNotif& r) {
    SimDevice* dev = Find(r.ulDeviceNumber);
    if (!dev) return VSTATUS_DEVICE_REMOVED;
    if (r.ulNotifType != DEMT_BUTTON_MASK && r.ulNotifType != DEMT_CORDLESS_MASK && r.ulNotifType != DEMT_MOVEMENT)
        return VSTATUS_INVALID_PARAMETER;
    if (r.uMsg < VMSG_EVENT_FIRST || r.uMsg > VMSG_EVENT_LAST) return VSTATUS_INVALID_PARAMETER;

    Notification n;
    // With reuse on, the lowest freed value is given out first: of 8 and 4, the next notification
    // gets 4. Otherwise values rise in steps of 4 and none comes back.
    if (reuseNotifs_ && !freeNotifs_.empty()) {
        auto lowest = std::min_element(freeNotifs_.begin(), freeNotifs_.end());
        n.hNotif = reinterpret_cast<HANDLE>(*lowest);
        freeNotifs_.erase(lowest);
    } else {
        n.hNotif = reinterpret_cast<HANDLE>(nextNotif_);
        nextNotif_ += 4;
    }
    // The serial ties the notification to its device even after numbers shift; the number kept
    // beside it is the one used at enabling.
    n.deviceSerial = dev->serial;
    n.deviceNumber = r.ulDeviceNumber;
    n.hWnd = r.hWnd;
    n.uMsg = r.uMsg;
    n.type = r.ulNotifType;
    n.mask = r.ulNotifMask;
    // hNotif carries the caller's event in and the notification handle out, so it has to be read
    // before it is overwritten below.
    n.event = r.hNotif;
    notifications_.push_back(n);
    // The event named here gets its next message's signal even if a handle of the same
    // value was signalled before.
    std::erase(signalledSinceFetch_, n.event);

    r.hNotif = n.hNotif;
    // Tells the caller which buttons are down now, since later messages come only when something
    // changes. The requested mask is already stored in the notification, so overwriting this field
    // affects the answer alone.
    if (r.ulNotifType == DEMT_BUTTON_MASK) r.ulNotifMask = dev->buttonState & 0xFFFF;
    return VSTATUS_SUCCESS;
}

LONG MouseDriver::HandleDisable(tMouseIoDisableNotif& r) {
    auto it = std::find_if(notifications_.begin(), notifications_.end(),
                           [&](const Notification& n) { return n.hNotif == r.hNotif; });
    if (it == notifications_.end() || r.hNotif == nullptr) return VSTATUS_INVALID_HANDLE;
    // Has to come before the erase, while the iterator is still valid. It drops the notification's
    // queued messages, so no later fetch returns them.
    WithdrawLocked(*it);
    notifications_.erase(it);
    return VSTATUS_SUCCESS;
}

LONG MouseDriver::HandleMsgList(tMsgList& r) {
    // Limited by the caller's count and by the record's fixed array. A count of 0 takes nothing
    // but still learns whether messages wait.
    const UINT room = std::min<UINT>(r.uNbMsgsAllocated, MAX_MSG_PER_IOCTL);
    UINT n = 0;
    while (n < room && !queue_.empty()) {
        r.Msgs[n++] = queue_.front().msg;
        queue_.pop_front();
    }
    r.uNbMsgsRetrieved = n;
    // With room for 2 and 3 messages queued, the caller gets 2 and TRUE here. It must then fetch
    // again, since the remaining message may not be signalled anew.
    r.bMoreMsgs = queue_.empty() ? FALSE : TRUE;
    return VSTATUS_SUCCESS;
}

// Null means that no device has this number. The pointer leads into the device list, so it is good
// only while the lock is held and the list unchanged.
SimDevice* MouseDriver::Find(ULONG deviceNumber) {
    return deviceNumber < devices_.size() ? &devices_[deviceNumber] : nullptr;
}

// Must be called without the lock, as the hooks run outside code. For each entry the window post
// goes before the event, and a hook that is not set is skipped.
void MouseDriver::Fire(std::vector<PendingSignal>& signals) {
    for (auto& s : signals) {
        if (s.post && hooks_.postMessage) hooks_.postMessage(s.window, s.msg.uMsg, s.msg.wParam, s.msg.lParam);
        if (s.event && hooks_.signalEvent) hooks_.signalEvent(s.event);
    }
    signals.clear();
}

}  // namespace driver
