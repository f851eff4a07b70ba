// cfgmgr32: device nodes of the machine's device tree and the pending-install wait.
#include <cfgmgr32.h>
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "os/device_tree_store.h"

using os::detail::Relation;
using os::detail::RelationResult;

namespace {

// Shared body of the parent, child and sibling queries. The output is zeroed before the flags are
// checked, so each failure after the pointer check leaves 0 there.
CONFIGRET Relative(PDEVINST out, DEVINST node, ULONG flags, Relation relation) {
    if (!out) return CR_INVALID_POINTER;
    *out = 0;
    if (flags != 0) return CR_INVALID_FLAG;
    DEVINST relative = 0;
    switch (os::detail::RelativeOf(node, relation, &relative)) {
        case RelationResult::Found:
            *out = relative;
            return CR_SUCCESS;
        case RelationResult::NoSuchNode:
            return CR_INVALID_DEVNODE;
        // The node exists but has no such relative, for example the last sibling.
        // CR_NO_SUCH_DEVNODE tells a caller walking the tree that the branch ends here, while
        // CR_INVALID_DEVNODE means the starting node itself is unknown.
        case RelationResult::NoRelative:
            break;
    }
    return CR_NO_SUCH_DEVNODE;
}

}  // namespace

extern "C" {

CONFIGRET WINAPI CM_Get_Parent(PDEVINST pdnDevInst, DEVINST dnDevInst, ULONG ulFlags) {
    return Relative(pdnDevInst, dnDevInst, ulFlags, Relation::Parent);
}

CONFIGRET WINAPI CM_Get_Child(PDEVINST pdnDevInst, DEVINST dnDevInst, ULONG ulFlags) {
    return Relative(pdnDevInst, dnDevInst, ulFlags, Relation::FirstChild);
}

CONFIGRET WINAPI CM_Get_Sibling(PDEVINST pdnDevInst, DEVINST dnDevInst, ULONG ulFlags) {
    return Relative(pdnDevInst, dnDevInst, ulFlags, Relation::NextSibling);
}

CONFIGRET WINAPI CM_Locate_DevNodeA(PDEVINST pdnDevInst, DEVINSTID_A pDeviceID, ULONG ulFlags) {
    if (!pdnDevInst) return CR_INVALID_POINTER;
    *pdnDevInst = 0;
    if (ulFlags & ~CM_LOCATE_DEVNODE_BITS) return CR_INVALID_FLAG;
    if (!pDeviceID || !*pDeviceID) {  // no id: the root of the tree
        *pdnDevInst = os::RootDeviceNode();
        return CR_SUCCESS;
    }
    // The scan stops at MAX_DEVICE_ID_LEN characters even without a terminator; the longest id
    // accepted is one character shorter than that.
    if (strnlen(pDeviceID, MAX_DEVICE_ID_LEN) >= MAX_DEVICE_ID_LEN) return CR_INVALID_DEVICE_ID;
    auto node = os::detail::LocateDeviceNode(pDeviceID);
    if (!node) return CR_NO_SUCH_DEVNODE;
    *pdnDevInst = node->node;
    return CR_SUCCESS;
}

CONFIGRET WINAPI CM_Get_Device_ID_Size(PULONG pulLen, DEVINST dnDevInst, ULONG ulFlags) {
    if (!pulLen) return CR_INVALID_POINTER;
    *pulLen = 0;
    if (ulFlags != 0) return CR_INVALID_FLAG;
    auto node = os::FindDeviceNode(dnDevInst);
    if (!node) return CR_INVALID_DEVNODE;
    *pulLen = (ULONG)node->instanceId.size();
    // The terminator is not counted, so a buffer for CM_Get_Device_IDA must be one character
    // larger than this.
    return CR_SUCCESS;
}

CONFIGRET WINAPI CM_Get_Device_IDA(DEVINST dnDevInst, PSTR Buffer, ULONG BufferLen, ULONG ulFlags) {
    if (!Buffer) return CR_INVALID_POINTER;
    if (ulFlags != 0) return CR_INVALID_FLAG;
    auto node = os::FindDeviceNode(dnDevInst);
    if (!node) return CR_INVALID_DEVNODE;
    const std::string& id = node->instanceId;
    // The id is always left terminated: a buffer without room for the terminator is
    // too small, and gets as much as fits.
    if (BufferLen == 0) return CR_BUFFER_SMALL;
    // BufferLen is at least 1 here, so the subtraction cannot wrap. A 10-character id with
    // BufferLen 8 copies 7 characters plus the terminator and answers CR_BUFFER_SMALL; it needs
    // BufferLen 11 to succeed.
    size_t copied = std::min<size_t>(id.size(), BufferLen - 1);
    memcpy(Buffer, id.data(), copied);
    Buffer[copied] = '\0';
    return copied == id.size() ? CR_SUCCESS : CR_BUFFER_SMALL;
}

DWORD WINAPI CMP_WaitNoPendingInstallEvents(DWORD dwTimeout) { return os::detail::WaitNoPendingInstalls(dwTimeout); }

}  // extern "C"
