// Simulated devices are data: every kind of mouse and receiver the simulated driver can
// present is one record of this table, and tests and scenarios name the kinds they need.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace driver {

enum class Role {
    CordedMouse,    // one unit: device model equals plugged model, answers the speed probe
    Receiver,       // a cordless receiver; a paired mouse gives its device number a mouse model
    CordlessMouse,  // a mouse that is paired to a receiver, never plugged on its own
    Slave,          // a mouse that another driver stack owns (slave model numbers)
};

enum class Bus { PS2, USB };

struct DeviceKind {
    std::string name;
    Role role = Role::CordedMouse;
    ULONG model = 0;         // the driver's model number of this unit
    ULONG pluggedModel = 0;  // the model of the unit plugged into the computer (slaves: as the table)
    ULONG uniqueId = 0;
    Bus bus = Bus::USB;
    USHORT vendorId = 0;
    USHORT productId = 0;
    ULONG node = 0;          // USB node value, split around the vendor id in the connection answer
    std::u16string path;     // device-interface path
    ULONG buttons = 5;
    // Parameter functions this unit answers, with their initial values. A function that
    // is absent answers "not supported".
    std::map<ULONG, ULONG> params;
};

// The kind named `name`; throws std::out_of_range naming it when the table has none.
const DeviceKind& Kind(std::string_view name);
// The kinds of the table, in table order.
const std::vector<DeviceKind>& Kinds();

}  // namespace driver
