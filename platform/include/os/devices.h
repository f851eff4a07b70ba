// The simulated machine's device tree: device nodes with instance ids, parents and
// setup classes, the device interfaces they expose, and pending installations.
// setupapi and cfgmgr32 read this tree; the host, the driver and the tests shape it.
// The tree is one per process and is shared by all threads of it.
#pragma once

#include <cfgmgr32.h>
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace os {

// The root node ("HTREE\ROOT\0"); it always exists and has no parent.
DEVINST RootDeviceNode();

// Adds a node under `parent` (the root when 0). Returns its DEVINST, or 0 when the
// instance id is empty, too long, already present (compared without regard to case) or
// the parent does not exist. Posts WM_DEVICECHANGE(DBT_DEVNODES_CHANGED) to the
// top-level windows, as the change carries no data.
DEVINST AddDeviceNode(const std::string& instanceId, const GUID& setupClass, DEVINST parent = 0);

// Removes a node, its children and their interfaces (each interface removal is
// broadcast as DBT_DEVICEREMOVECOMPLETE), then posts DBT_DEVNODES_CHANGED. The root
// cannot be removed.
bool RemoveDeviceNode(DEVINST node);

// Adds a device interface of class `interfaceClass` to `node` and returns its device
// path ("\\?\" + instance id with '\' as '#' + "#{guid}", plus "\reference" when given),
// or an empty text when the node does not exist or the interface is already there.
// Broadcasts DBT_DEVICEARRIVAL to the windows registered for that class.
std::string AddDeviceInterface(DEVINST node, const GUID& interfaceClass, const std::string& reference = {});

// Removes an interface by its device path (compared without regard to case) and
// broadcasts DBT_DEVICEREMOVECOMPLETE for it. False when there is no such interface.
bool RemoveDeviceInterface(const std::string& devicePath);

struct DeviceNodeInfo {
    DEVINST node = 0;
    DEVINST parent = 0;  // 0 for the root
    std::string instanceId;
    GUID setupClass{};
};
struct DeviceInterfaceInfo {
    DEVINST node = 0;
    GUID interfaceClass{};
    std::string devicePath;
};

// Snapshots of the tree, in the order the nodes and interfaces were added.
std::vector<DeviceNodeInfo> DeviceNodes();
std::vector<DeviceInterfaceInfo> DeviceInterfaces();
std::optional<DeviceNodeInfo> FindDeviceNode(DEVINST node);

// Empties the tree back to the root alone (without broadcasts); for tests.
void ResetDeviceTree();

// Pending installations: while any is pending, CMP_WaitNoPendingInstallEvents waits.
// BeginPendingInstall returns a token for EndPendingInstall; HoldPendingInstall keeps
// one pending for `nominalMs` milliseconds of the machine's (scaled) time.
unsigned BeginPendingInstall();
void EndPendingInstall(unsigned token);
void HoldPendingInstall(DWORD nominalMs);
bool InstallPending();

// The device path an interface of `interfaceClass` on `instanceId` gets.
std::string MakeDeviceInterfacePath(const std::string& instanceId, const GUID& interfaceClass,
                                    const std::string& reference = {});

// Text form of a GUID, "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" (upper case by default).
std::string GuidToString(const GUID& guid, bool lowerCase = false);

}  // namespace os
