// Lookups in the machine's device tree for cfgmgr32 and setupapi.
#pragma once

#include <os/devices.h>

#include <optional>
#include <string>

namespace os::detail {

enum class Relation { Parent, FirstChild, NextSibling };
enum class RelationResult { Found, NoSuchNode, NoRelative };

RelationResult RelativeOf(DEVINST node, Relation relation, DEVINST* relative);

// Finds a node by instance id, compared without regard to case.
std::optional<DeviceNodeInfo> LocateDeviceNode(const std::string& instanceId);

// Waits until no installation is pending (WAIT_OBJECT_0), at most `timeoutMs` of scaled
// time (WAIT_TIMEOUT); WAIT_FAILED when the wait itself fails.
DWORD WaitNoPendingInstalls(DWORD timeoutMs);

}  // namespace os::detail
