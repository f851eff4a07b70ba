// The table of simulated device kinds. Model numbers match the default model database
// (models/default.json) so that a scan of these devices finds their records.
#include <driver/DeviceKinds.h>

#include <MouseIoctl.h>

#include <stdexcept>

namespace driver {
namespace {

// Builds a fixed table of simulated device descriptions and finds them by name. One builder fills
// in a wired device; the receiver and slave builders start from its result and replace what
// differs, while the cordless builder starts from an empty description because such a mouse has no
// bus or path of its own. Each description carries a map of initial parameter values keyed by
// function code. The table is built on the first request and then shared unchanged, so references
// to its entries stay valid.
constexpr ULONG kUnitScale = 0x10001000;  // a factor pair of 1.0 and 1.0 (4.12)

// Every parameter function of a mouse, with neutral initial values.
std::map<ULONG, ULONG> MouseParams(ULONG uniqueId) {
    std::map<ULONG, ULONG> p{
        {FN_UNIQUE_ID, uniqueId},
        {FN_GET_SENSOR_RESOLUTION, 0},
        {FN_SPECIAL_BUTTONS, 0},
        {FN_DEVICE_OPTION, 0},
        {FN_GET_PRESCALER, kUnitScale},
        {FN_COMPENSATION, 0x1000},
        {FN_DISPLAY_ICONS, 0},
        {FN_RIVIZODE_TABLESIZE, 0},
        {FN_RIVIZODE_INC_BTN, 0},
        {FN_RIVIZODE_DEC_BTN, 0},
        {FN_RIVIZODE_WRAP, 0},
        {FN_GET_RIVIZODE_INDEX, 0},
        {FN_RIVIZODE_SCALE, kUnitScale},
        {FN_WHEEL_ACCELERATION, 1},
        {FN_WHEEL_MIN_SPEED, 0x01000100},
        {FN_WHEEL_MAX_SPEED, 0x08000800},
        {FN_WHEEL_MAX_FACTOR, 0x04000400},
        {FN_SNAPSTOP_THRESHOLD, 10},
        {FN_SNAPSTOP_DELAY, 100},
        {FN_SCROLL_DROP_RATE, 4},
        {FN_SCROLL_DROP_THRESHOLD, 8},
        {FN_WHEEL_SPEED, 0x01000100},
        {FN_SNAPSTOP_FLAGS, 0},
    };
    // Gives each of the FN_RIVIZODE_ENTRY_COUNT consecutive function codes from
    // FN_RIVIZODE_ENTRY_X a factor pair of 1.0. Another parameter whose code fell in that range
    // would be overwritten, as this runs after the list above.
    for (ULONG i = 0; i < FN_RIVIZODE_ENTRY_COUNT; ++i) p[FN_RIVIZODE_ENTRY_X + i] = kUnitScale;
    return p;
}

std::map<ULONG, ULONG> CordlessMouseParams(ULONG uniqueId) {
    auto p = MouseParams(uniqueId);
    // Adds an entry that corded mice lack: their map has no FN_BATTERY_STATUS key at all, rather
    // than a zero.
    p[FN_BATTERY_STATUS] = 0x05;
    return p;
}

std::map<ULONG, ULONG> ReceiverParams(ULONG uniqueId) {
    return {{FN_RECEIVER_LOCK, 0}, {FN_BATTERY_STATUS, 0x05}, {FN_UNIQUE_ID, uniqueId}, {FN_DEVICE_OPTION, 0}};
}

std::u16string HidPath(const char* instance) {
    // With the escapes resolved the prefix is \\?\HID#, followed by the instance text and the
    // interface class in braces, the usual shape of a Windows device interface path.
    std::string s = std::string("\\\\?\\HID#") + instance + "#{F117B9B3-6E65-11D2-A148-00001C2053DE}";
    // Widens one char to one UTF-16 unit, which is correct for ASCII only, so instance texts in
    // the table must stay ASCII.
    return std::u16string(s.begin(), s.end());
}

DeviceKind Corded(const char* name, ULONG model, Bus bus, USHORT pid, ULONG node, const char* instance,
                  ULONG buttons, ULONG uniqueId) {
    DeviceKind k;
    k.name = name;
    k.role = Role::CordedMouse;
    k.model = model;
    k.pluggedModel = model;
    k.uniqueId = uniqueId;
    k.bus = bus;
    // A PS/2 device keeps the DeviceKind defaults for these three fields. The pid and node
    // arguments are ignored for it, and its table rows pass 0.
    if (bus == Bus::USB) {
        k.vendorId = 0x1A2B;
        k.productId = pid;
        k.node = node;
    }
    k.path = HidPath(instance);
    k.buttons = buttons;
    k.params = MouseParams(uniqueId);
    return k;
}

DeviceKind Receiver(const char* name, ULONG model, Bus bus, USHORT pid, ULONG node, const char* instance,
                    ULONG uniqueId) {
    // Passes 0 buttons, since a receiver has none itself. The mouse parameters set by Corded are
    // then replaced as a whole, leaving just the four receiver entries.
    DeviceKind k = Corded(name, model, bus, pid, node, instance, 0, uniqueId);
    k.role = Role::Receiver;
    k.params = ReceiverParams(uniqueId);
    return k;
}

DeviceKind Cordless(const char* name, ULONG model, ULONG buttons, ULONG uniqueId) {
    DeviceKind k;
    k.name = name;
    k.role = Role::CordlessMouse;
    k.model = model;
    k.pluggedModel = 0;  // given by the receiver it is paired to
    k.uniqueId = uniqueId;
    k.buttons = buttons;
    k.params = CordlessMouseParams(uniqueId);
    return k;
}

// A slave keeps the full mouse parameters from Corded and has three buttons. The plugged model is
// a separate argument so that it can differ from the model.
DeviceKind Slave(const char* name, ULONG model, ULONG plugged, const char* instance, ULONG uniqueId) {
    DeviceKind k = Corded(name, model, Bus::USB, 0xC0F0, 0x00010002, instance, 3, uniqueId);
    k.role = Role::Slave;
    k.pluggedModel = plugged;
    return k;
}

// Names must be unique, because Kind returns the first match and a later duplicate could never be
// reached.
std::vector<DeviceKind> BuildTable() {
    return {
        Corded("usb-wheel-mouse", 101, Bus::USB, 0xC001, 0x00020001, "VID_1A2B&PID_C001#7&1a2b0001&0&0000", 5, 0x1001),
        Corded("usb-smart-scroll-mouse", 155, Bus::USB, 0xC002, 0x00020002, "VID_1A2B&PID_C002#7&1a2b0002&0&0000", 6,
               0x1002),
        Corded("usb-gaming-mouse", 180, Bus::USB, 0xC003, 0x00020003, "VID_1A2B&PID_C003#7&1a2b0003&0&0000", 8, 0x1003),
        Corded("usb-limited-mouse", 181, Bus::USB, 0xC004, 0x00020004, "VID_1A2B&PID_C004#7&1a2b0004&0&0000", 5,
               0x1004),
        Corded("ps2-wheel-mouse", 60, Bus::PS2, 0, 0, "PS2_MOUSE#4&0a0b0c0d&0&0000", 3, 0x1010),
        Corded("ps2-display-mouse", 120, Bus::PS2, 0, 0, "PS2_MOUSE#4&0a0b0c0e&0&0000", 5, 0x1011),
        Receiver("usb-receiver", 200, Bus::USB, 0xC501, 0x00030001, "VID_1A2B&PID_C501#7&1a2b0501&0&0000", 0x2001),
        Receiver("ps2-receiver", 201, Bus::PS2, 0, 0, "PS2_RECEIVER#4&0a0b0c0f&0&0000", 0x2002),
        Receiver("slave-receiver", 174, Bus::USB, 0xC0F1, 0x00030002, "VID_1A2B&PID_C0F1&MI_00#8&1a2b00f1&0&0000",
                 0x2003),
        Cordless("cordless-8-button-mouse", 140, 8, 0x3001),
        Cordless("cordless-16-button-mouse", 141, 16, 0x3002),
        Cordless("cordless-default-mouse", 190, 5, 0x3003),
        Slave("slave-mouse", 192, 192, "VID_1A2B&PID_C0F0&MI_00#8&1a2b00f0&0&0000", 0x4001),
        Slave("slave-mouse-other-interface", 211, 211, "VID_1A2B&PID_C0F2&MI_01#8&1a2b00f2&0&0001", 0x4002),
    };
}

}  // namespace

const std::vector<DeviceKind>& Kinds() {
    // A function-local static is initialised once, even when several threads make the first call
    // together.
    static const std::vector<DeviceKind> table = BuildTable();
    return table;
}

const DeviceKind& Kind(std::string_view name) {
    for (const auto& k : Kinds())
        if (k.name == name) return k;
    // Derives from std::exception, so a script line naming an unknown kind becomes a failed result
    // in RunScriptLine instead of ending the program.
    throw std::out_of_range("unknown device kind '" + std::string(name) + "'");
}

}  // namespace driver
