// The scripting face of the simulated mouse driver: devices come and go, report input
// and cordless status; every report becomes driver messages for the notifications that
// want it, queued and announced on the notification event.
#include <driver/MouseDriver.h>

#include <algorithm>
#include <stdexcept>

namespace driver {
namespace {

// Changes the driver's devices from the script's side and turns what clients should hear about
// into queued messages. A method that produces messages edits the state under the mutex, collects
// signals, and calls Fire after the lock is gone; the helpers ending in Locked expect the mutex to
// be held. NotifyLocked and DeviceListChangedLocked build the messages, and QueueLocked stores
// them and decides whether the event needs a signal. Devices are addressed by their position in
// the list, while notifications and the last report refer to them by serial, which outlasts a
// change of position.
void ApplyKind(SimDevice& d, const DeviceKind& k) {
    d.kind = k.name;
    d.role = k.role;
    d.deviceModel = k.model;
    d.pluggedModel = k.pluggedModel;
    d.path = k.path;
    d.connection = k.bus == Bus::USB ? USHORT(VCONNECTION_USB) : USHORT(VCONNECTION_PS2);
    d.vendorId = k.vendorId;
    d.productId = k.productId;
    d.node = k.node;
    d.buttons = k.buttons;
    d.params = k.params;
}

}  // namespace

// Throws on a bad number where Find returns null: here the script made the mistake, there a client
// is owed a status. The reference is good only under the lock and until the list changes.
const SimDevice& MouseDriver::At(ULONG deviceNumber) const {
    if (deviceNumber >= devices_.size())
        throw std::out_of_range("no device number " + std::to_string(deviceNumber));
    return devices_[deviceNumber];
}

SimDevice& MouseDriver::At(ULONG deviceNumber) {
    // The cast removes just the const that the inner call added; the object itself is not const
    // here.
    return const_cast<SimDevice&>(static_cast<const MouseDriver*>(this)->At(deviceNumber));
}

ULONG MouseDriver::PlugLocked(const DeviceKind& kind, std::vector<PendingSignal>& signals) {
    if (kind.role == Role::CordlessMouse)
        throw std::invalid_argument("a cordless mouse is paired to a receiver, not plugged: " + kind.name);
    SimDevice d;
    // Serials only count up, so a device plugged later is not taken for one that was unplugged,
    // even under the same number.
    d.serial = nextSerial_++;
    ApplyKind(d, kind);
    devices_.push_back(std::move(d));
    DeviceListChangedLocked(signals);
    // New devices join at the end, so the first one plugged gets number 0 and the numbers of the
    // others stay as they are.
    return ULONG(devices_.size() - 1);
}

ULONG MouseDriver::Plug(const DeviceKind& kind) {
    std::vector<PendingSignal> signals;
    ULONG n;
    {
        std::lock_guard lock(mutex_);
        n = PlugLocked(kind, signals);
    }
    Fire(signals);
    return n;
}

ULONG MouseDriver::PlugCorded(std::string_view kind) {
    const DeviceKind& k = Kind(kind);
    // The role is checked before the driver is touched, so a wrong kind leaves the list unchanged
    // and sends no message.
    if (k.role != Role::CordedMouse) throw std::invalid_argument("not a corded mouse: " + k.name);
    return Plug(k);
}

ULONG MouseDriver::PlugReceiver(std::string_view kind) {
    const DeviceKind& k = Kind(kind);
    if (k.role != Role::Receiver) throw std::invalid_argument("not a receiver: " + k.name);
    return Plug(k);
}

ULONG MouseDriver::PlugSlave(std::string_view kind) {
    const DeviceKind& k = Kind(kind);
    if (k.role != Role::Slave) throw std::invalid_argument("not a slave device: " + k.name);
    return Plug(k);
}

// Lays a mouse over an existing receiver. The device keeps its number, serial, kind and plugged
// model, so notifications enabled on it stay in force; pairing again replaces the former mouse.
void MouseDriver::PairMouse(ULONG receiver, std::string_view mouseKind) {
    const DeviceKind& m = Kind(mouseKind);
    if (m.role != Role::CordlessMouse) throw std::invalid_argument("not a cordless mouse: " + m.name);
    std::vector<PendingSignal> signals;
    {
        std::lock_guard lock(mutex_);
        SimDevice& d = At(receiver);
        if (d.role != Role::Receiver) throw std::invalid_argument("device " + std::to_string(receiver) + " is no receiver");
        const DeviceKind& r = Kind(d.kind);
        d.mouseKind = m.name;
        d.deviceModel = m.model;
        d.buttons = m.buttons;
        // The mouse's functions join the receiver's, which keep their current values
        // (the lock state); unique id and battery are the mouse's.
        std::map<ULONG, ULONG> params = m.params;
        // r is the receiver's plain kind and tells which functions are its own. If one of those
        // now holds 5, the 5 survives the pairing, while functions left by a former mouse are not
        // in r and drop out.
        for (const auto& [fn, value] : d.params)
            if (r.params.count(fn) && fn != FN_UNIQUE_ID && fn != FN_BATTERY_STATUS) params.insert_or_assign(fn, value);
        d.params = std::move(params);
        d.buttonState = 0;
        d.buttonMapping.clear();
        DeviceListChangedLocked(signals);
    }
    Fire(signals);
}

void MouseDriver::UnpairMouse(ULONG receiver) {
    std::vector<PendingSignal> signals;
    {
        std::lock_guard lock(mutex_);
        SimDevice& d = At(receiver);
        // A device that is no receiver, or has no mouse, is left alone and no message is sent; a
        // number without a device still throws.
        if (d.role != Role::Receiver || d.mouseKind.empty()) return;
        const DeviceKind& r = Kind(d.kind);
        d.mouseKind.clear();
        d.deviceModel = r.model;
        d.buttons = r.buttons;
        // Back to the receiver's own functions, with their current values.
        std::map<ULONG, ULONG> params = r.params;
        // Starting from the receiver's kind makes the mouse's functions disappear. Unique id and
        // battery go back to the kind's values, as does a function that was removed in the
        // meantime.
        for (auto& [fn, value] : params)
            if (fn != FN_UNIQUE_ID && fn != FN_BATTERY_STATUS && d.params.count(fn)) value = d.params[fn];
        d.params = std::move(params);
        d.buttonState = 0;
        DeviceListChangedLocked(signals);
    }
    Fire(signals);
}

void MouseDriver::Unplug(ULONG deviceNumber) {
    std::vector<PendingSignal> signals;
    {
        std::lock_guard lock(mutex_);
        // Saved before the erase, after which this number belongs to the next device in the list,
        // if there is one.
        const uint64_t serial = At(deviceNumber).serial;
        // The devices behind it move down by one: with three plugged, removing number 0 turns 1
        // and 2 into 0 and 1.
        devices_.erase(devices_.begin() + deviceNumber);
        // Its notifications go with it: their handles are no longer known.
        std::erase_if(notifications_, [&](const Notification& n) {
            if (n.deviceSerial != serial) return false;
            // Allowed inside the erase because it touches the queue and the freed handles, not the
            // notification list being walked.
            WithdrawLocked(n);
            return true;
        });
        DeviceListChangedLocked(signals);
    }
    Fire(signals);
}

// Sends one device change for the whole list, not one for each device, and none if the list was
// empty already.
void MouseDriver::UnplugAll() {
    std::vector<PendingSignal> signals;
    {
        std::lock_guard lock(mutex_);
        if (devices_.empty()) return;
        devices_.clear();
        for (const auto& n : notifications_) WithdrawLocked(n);
        notifications_.clear();
        DeviceListChangedLocked(signals);
    }
    Fire(signals);
}

void MouseDriver::SetUniqueId(ULONG deviceNumber, ULONG uniqueId) { SetParam(deviceNumber, FN_UNIQUE_ID, uniqueId); }

size_t MouseDriver::DeviceCount() const {
    std::lock_guard lock(mutex_);
    return devices_.size();
}

// Returns a copy made under the lock. Changes to it do not reach the driver; UpdateDevice is there
// for that.
SimDevice MouseDriver::Device(ULONG deviceNumber) const {
    std::lock_guard lock(mutex_);
    return At(deviceNumber);
}

void MouseDriver::UpdateDevice(ULONG deviceNumber, const std::function<void(SimDevice&)>& change) {
    std::lock_guard lock(mutex_);
    SimDevice& d = At(deviceNumber);
    const uint64_t serial = d.serial;
    // Runs with the mutex held, so the callback must not call the driver's locking methods.
    change(d);
    // The callback may overwrite the whole device, but notifications find it by its serial, so the
    // old one is put back.
    d.serial = serial;
}

void MouseDriver::SetParam(ULONG deviceNumber, ULONG function, ULONG value) {
    std::lock_guard lock(mutex_);
    // Adds the function if the device lacks it, without the range checks of HandleSetParam and
    // without telling clients.
    At(deviceNumber).params[function] = value;
}

void MouseDriver::RemoveParam(ULONG deviceNumber, ULONG function) {
    std::lock_guard lock(mutex_);
    At(deviceNumber).params.erase(function);
}

std::optional<ULONG> MouseDriver::Param(ULONG deviceNumber, ULONG function) const {
    std::lock_guard lock(mutex_);
    // Reads the stored value as it is: the scale is not redirected to the current table entry as
    // in HandleGetParam. An empty result means the device lacks the function, unlike a stored 0.
    const auto& p = At(deviceNumber).params;
    auto it = p.find(function);
    if (it == p.end()) return std::nullopt;
    return it->second;
}

// ---- input -------------------------------------------------------------------

void MouseDriver::NoteReportLocked(const SimDevice& dev) {
    lastReportSerial_ = dev.serial;
    // Without a clock hook the time goes up by one for each report, so later reports still carry
    // later times.
    lastReportTime_ = hooks_.now ? hooks_.now() : lastReportTime_ + 1;
}

namespace {

// The resolution table's buttons: a press of the increase (decrease) button steps the
// index up (down); at the last (first) entry it wraps round when the button's bit is in
// the wrap mask, else it stays. The current scale (function 135) follows the index.
void StepResolutionTable(SimDevice& d, ULONG pressed) {
    // A missing function reads as 0, so a device without a wrap mask does not wrap and one without
    // button masks does not step.
    auto value = [&](ULONG fn) { auto it = d.params.find(fn); return it == d.params.end() ? 0u : it->second; };
    const ULONG size = std::min<ULONG>(value(FN_RIVIZODE_TABLESIZE), FN_RIVIZODE_ENTRY_COUNT);
    auto index = d.params.find(FN_GET_RIVIZODE_INDEX);
    if (size == 0 || index == d.params.end()) return;
    const ULONG wrap = value(FN_RIVIZODE_WRAP);
    const ULONG up = pressed & value(FN_RIVIZODE_INC_BTN);
    const ULONG down = pressed & value(FN_RIVIZODE_DEC_BTN);
    // The stored index can lie past the end of the table, for example after the size was lowered,
    // so it is pulled to the last entry before stepping.
    ULONG i = std::min(index->second, size - 1);
    // With size 3 and index 2, an increase goes to 0 if the button's wrap bit is set and otherwise
    // stays at 2.
    if (up) i = i + 1 < size ? i + 1 : (wrap & up) ? 0 : size - 1;
    // Works on the result of the increase, so pressing both at index 1 of 3 goes to 2 and back to
    // 1.
    if (down) i = i > 0 ? i - 1 : (wrap & down) ? size - 1 : 0;
    // Written only if a table button was pressed; other presses leave even an out-of-range index
    // as it is.
    if (up || down) index->second = i;
}

}  // namespace

void MouseDriver::SetButtons(ULONG deviceNumber, ULONG state) {
    std::vector<PendingSignal> signals;
    {
        std::lock_guard lock(mutex_);
        SimDevice& d = At(deviceNumber);
        // XOR keeps the buttons that differ: going from 0001 to 0011 gives 0010. Bits above the
        // sixteenth button are dropped.
        const ULONG changed = (d.buttonState ^ state) & 0xFFFF;
        d.buttonState = state & 0xFFFF;
        // A repeated state is no report: it leaves the timestamp alone and queues nothing.
        if (changed == 0) return;
        // Changed and now down means newly pressed, so a release does not step the table.
        StepResolutionTable(d, changed & d.buttonState);
        NoteReportLocked(d);
        // The changed buttons decide who is told, but the message carries the state of all
        // sixteen.
        NotifyLocked(d, DEMT_BUTTON_MASK, changed, LPARAM(d.buttonState), signals);
    }
    Fire(signals);
}

void MouseDriver::PressButton(ULONG deviceNumber, ULONG button) {
    if (button < 1 || button > 16) throw std::out_of_range("buttons are 1 to 16");
    // Button n is bit n - 1, so button 3 adds 4 to the state. Pressing a button that is already
    // down ends in SetButtons as no change.
    SetButtons(deviceNumber, Device(deviceNumber).buttonState | (1u << (button - 1)));
}

void MouseDriver::ReleaseButton(ULONG deviceNumber, ULONG button) {
    if (button < 1 || button > 16) throw std::out_of_range("buttons are 1 to 16");
    SetButtons(deviceNumber, Device(deviceNumber).buttonState & ~(1u << (button - 1)));
}

void MouseDriver::Move(ULONG deviceNumber, int dx, int dy) {
    if (dx < -128 || dx > 127 || dy < -128 || dy > 127) throw std::out_of_range("movement is -128 to 127");
    std::vector<PendingSignal> signals;
    {
        Lock lock = LockBriefly();
        SimDevice& d = At(deviceNumber);
        // Only movement sets this, not buttons or the wheel, and it is set even if no notification
        // wants the movement.
        lastMovedSerial_ = d.serial;
        NoteReportLocked(d);
        // X in bits 0 to 7, Y in bits 8 to 15, each a signed 8-bit value.
        const LPARAM lParam = LPARAM((dx & 0xFF) | ((dy & 0xFF) << 8));
        // A step of 1 and -1 is sent as 0xFF01: -1 becomes 0xFF in the second byte and 1 stays in
        // the first.
        NotifyLocked(d, DEMT_MOVEMENT, 0, lParam, signals);
    }
    Fire(signals);
}

void MouseDriver::Wheel(ULONG deviceNumber, int delta) {
    if (delta < -128 || delta > 127) throw std::out_of_range("wheel steps are -128 to 127");
    std::vector<PendingSignal> signals;
    {
        std::lock_guard lock(mutex_);
        SimDevice& d = At(deviceNumber);
        // Moves the time of the last report but not the last moved device. A step of -1 is sent as
        // 0xFF0000.
        NoteReportLocked(d);
        // The wheel travels in bits 16 to 23, to the notifications that asked for it (mask bit 0).
        NotifyLocked(d, DEMT_MOVEMENT, 1, LPARAM((delta & 0xFF) << 16), signals);
    }
    Fire(signals);
}

void MouseDriver::RaiseCordlessStatus(ULONG deviceNumber, ULONG demfBits) {
    std::vector<PendingSignal> signals;
    {
        std::lock_guard lock(mutex_);
        SimDevice& d = At(deviceNumber);
        // Only bits within DEMF_CORDLESS_ALL can select a notification. The time of the last
        // report is not changed.
        NotifyLocked(d, DEMT_CORDLESS_MASK, demfBits & DEMF_CORDLESS_ALL, LPARAM(demfBits), signals);
    }
    Fire(signals);
}

void MouseDriver::ReportBattery(ULONG deviceNumber, ULONG reading) {
    // Stored before the status is raised, so a listener woken by the message reads the new value.
    // ReportChannel keeps the same order.
    SetParam(deviceNumber, FN_BATTERY_STATUS, reading);
    RaiseCordlessStatus(deviceNumber, DEMF_BATTERY_STATUS);
}

void MouseDriver::ReportChannel(ULONG deviceNumber, ULONG channel) {
    UpdateDevice(deviceNumber, [&](SimDevice& d) { d.channelStatus = channel; });
    RaiseCordlessStatus(deviceNumber, DEMF_CHANNEL_CHANGED);
}

// Queue one message per notification of the device and type that wants the report.
// For buttons and cordless status `maskBits` are the bits the report concerns; for
// movement 0 means a movement (wanted by notifications without mask bit 0) and 1 the
// wheel (wanted by those with it).
void MouseDriver::NotifyLocked(const SimDevice& dev, ULONG type, ULONG maskBits, LPARAM lParam,
                               std::vector<PendingSignal>& signals) {
    // The number is worked out from the address, so dev must be an element of devices_ and not a
    // copy. It is the device's current number, which may differ from the one used at enabling.
    const ULONG number = ULONG(&dev - devices_.data());
    for (const auto& n : notifications_) {
        if (n.deviceSerial != dev.serial || n.type != type) continue;
        if (type != DEMT_MOVEMENT && (n.mask & maskBits) == 0) continue;
        // Mask bit 0 of a movement notification asks for the wheel, and then for the
        // wheel alone: movement goes to the notifications without it.
        if (type == DEMT_MOVEMENT && (n.mask & 1) != maskBits) continue;
        tDriverMsg m{};
        m.hWnd = n.hWnd;
        m.uMsg = n.uMsg;
        m.wParam = number;
        // Each notification sees only the status bits it asked for: with mask 1, a status of 3
        // arrives as 1.
        m.lParam = type == DEMT_CORDLESS_MASK ? LPARAM(ULONG(lParam) & n.mask) : lParam;
        // A notification enabled without an event of its own uses that of the device change
        // listener.
        QueueLocked(m, n.event ? n.event : notifyEvent_, signals, n.hNotif);
    }
}

void MouseDriver::QueueLocked(const tDriverMsg& msg, HANDLE event, std::vector<PendingSignal>& signals,
                              HANDLE notification) {
    // The message is queued whether or not anything gets signalled, so a client that polls finds
    // it too.
    queue_.push_back(QueuedMessage{msg, notification});
    PendingSignal s;
    // An event signalled since the last fetch began needs no second signal: the reader it
    // wakes fetches after this message was queued and keeps fetching while more wait.
    auto& signalled = signalledSinceFetch_;
    if (event && std::find(signalled.begin(), signalled.end(), event) != signalled.end()) {
        // Three messages for one event before a fetch cause a single signal. Clearing the event
        // leaves the window post below unaffected.
        event = nullptr;
    } else if (event) {
        signalled.push_back(event);
    }
    s.event = event;
    s.window = msg.hWnd;
    s.msg = msg;
    s.post = postToWindow_ && msg.hWnd != nullptr;
    if (s.event || s.post) signals.push_back(s);
    changed_.notify_all();
}

// Drops the traces of a notification but leaves the entry itself to the caller, which may be
// walking the list. Its handle value becomes free for reuse only while reuse is on.
void MouseDriver::WithdrawLocked(const Notification& n) {
    if (reuseNotifs_) freeNotifs_.push_back(reinterpret_cast<uintptr_t>(n.hNotif));
    std::erase_if(queue_, [&](const QueuedMessage& q) { return q.notification == n.hNotif; });
}

void MouseDriver::DeviceListChangedLocked(std::vector<PendingSignal>& signals) {
    // Before a client has registered through VIOCTL_WMDENABLEMSG there is nobody to tell, so the
    // change is not queued for later.
    if (!deviceChangeEnabled_) return;
    tDriverMsg m{};
    m.hWnd = mainWnd_;
    m.uMsg = deviceChangeMsg_;
    m.wParam = WPARAM(deviceChangeParam_);
    QueueLocked(m, notifyEvent_, signals);
}

void MouseDriver::SignalDeviceChange() {
    std::vector<PendingSignal> signals;
    {
        std::lock_guard lock(mutex_);
        // Queues the same message as a real plug or unplug but leaves the device list as it is.
        DeviceListChangedLocked(signals);
    }
    Fire(signals);
}

void MouseDriver::QueueMessage(const tDriverMsg& msg) {
    std::vector<PendingSignal> signals;
    {
        std::lock_guard lock(mutex_);
        QueueLocked(msg, notifyEvent_, signals);
    }
    Fire(signals);
}

size_t MouseDriver::PendingMessages() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

void MouseDriver::SetReuseNotificationHandles(bool reuse) {
    std::lock_guard lock(mutex_);
    reuseNotifs_ = reuse;
    // Forgets the values freed so far, so turning reuse on again starts with handles freed from
    // then on.
    if (!reuse) freeNotifs_.clear();
}

void MouseDriver::SetPostToWindow(bool post) {
    std::lock_guard lock(mutex_);
    // Read when a message is queued, so it does not affect signals collected before.
    postToWindow_ = post;
}

std::vector<Notification> MouseDriver::Notifications() const {
    std::lock_guard lock(mutex_);
    return notifications_;
}

HWND MouseDriver::MainWindow() const {
    std::lock_guard lock(mutex_);
    return mainWnd_;
}

HANDLE MouseDriver::NotificationEvent() const {
    std::lock_guard lock(mutex_);
    return notifyEvent_;
}

bool MouseDriver::DeviceChangeEnabled() const {
    std::lock_guard lock(mutex_);
    return deviceChangeEnabled_;
}

std::optional<ULONG> MouseDriver::GlobalParam(ULONG selector) const {
    std::lock_guard lock(mutex_);
    auto it = global_.find(selector);
    // An empty result means that the selector was never set, which differs from a stored 0.
    if (it == global_.end()) return std::nullopt;
    return it->second;
}

std::optional<ULONG> MouseDriver::LastMoved() const {
    std::lock_guard lock(mutex_);
    // Gives the same answer as VIOCTL_GETLASTMOVED: the mouse's current number, or nothing once it
    // is unplugged.
    for (size_t i = 0; lastMovedSerial_ && i < devices_.size(); ++i)
        if (devices_[i].serial == *lastMovedSerial_) return ULONG(i);
    return std::nullopt;
}

}  // namespace driver
