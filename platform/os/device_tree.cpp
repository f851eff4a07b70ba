// The machine's device tree: nodes, their parents and children, and the device
// interfaces they expose. Changes are broadcast after the tree's lock is released.
#include <dbt.h>
#include <os/broadcast.h>
#include <os/devices.h>
#include <os/termination.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>

#include "os/device_tree_store.h"
#include "user32/desktop_state.h"

namespace os {
namespace {

constexpr const char* kRootInstanceId = "HTREE\\ROOT\\0";
constexpr DEVINST kRootNode = 1;

// Children are kept as ids in the order they were added, which is the order sibling walks follow.
struct Node {
    DeviceNodeInfo info;
    std::vector<DEVINST> children;
};

// The methods take no lock themselves: callers hold `lock` for the call and for as long as they
// use a returned Node pointer.
struct Tree {
    std::mutex lock;
    std::map<DEVINST, Node> nodes;
    std::vector<DeviceInterfaceInfo> interfaces;
    // Reset leaves this counter alone, so an id from before a reset is not handed out again for a
    // new node.
    DEVINST next = kRootNode + 1;

    Tree() { Reset(); }
    void Reset() {
        nodes.clear();
        interfaces.clear();
        Node root;
        root.info.node = kRootNode;
        root.info.instanceId = kRootInstanceId;
        nodes[kRootNode] = root;
    }
    Node* Find(DEVINST node) {
        auto it = nodes.find(node);
        return it == nodes.end() ? nullptr : &it->second;
    }
    // A linear scan that folds case on both sides; the map is keyed by id, not by name.
    Node* Locate(const std::string& instanceId) {
        std::string key = u32::LowerAscii(instanceId);
        for (auto& [id, node] : nodes)
            if (u32::LowerAscii(node.info.instanceId) == key) return &node;
        return nullptr;
    }
};

Tree& GetTree() {
    static Tree* tree = new Tree;
    return *tree;
}

bool ValidInstanceId(const std::string& id) {
    // An id of exactly MAX_DEVICE_ID_LEN characters is refused, which leaves room for the
    // terminator in a buffer of that size.
    if (id.empty() || id.size() >= MAX_DEVICE_ID_LEN) return false;
    // Accepts printable ASCII except space and comma. Bytes from 0x80 up fail whether char is
    // signed (below ' ') or unsigned (above 0x7F).
    return std::all_of(id.begin(), id.end(), [](char c) { return c > ' ' && c < 0x7F && c != ','; });
}

bool SamePath(const std::string& a, const std::string& b) { return u32::LowerAscii(a) == u32::LowerAscii(b); }

// Tells the top-level windows that the tree changed; posted, as it carries no data.
void AnnounceNodesChanged() {
    for (auto& window : u32::TopLevelWindows()) u32::PostToWindow(window, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
}

}  // namespace

std::string GuidToString(const GUID& g, bool lowerCase) {
    // The text is 38 characters with braces and dashes, 39 with the terminator.
    char text[40];
    snprintf(text, sizeof(text),
             lowerCase ? "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}"
                       : "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
             g.Data1, g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5],
             g.Data4[6], g.Data4[7]);
    return text;
}

std::string MakeDeviceInterfacePath(const std::string& instanceId, const GUID& interfaceClass,
                                    const std::string& reference) {
    std::string path = "\\\\?\\" + instanceId;
    // Starts after the four-character prefix, whose own backslashes must stay. "USB\A\1" becomes
    // "\\?\USB#A#1", then "#" and the lower-case class GUID follow, and "\" with the reference if
    // there is one.
    std::replace(path.begin() + 4, path.end(), '\\', '#');
    path += "#" + GuidToString(interfaceClass, true);
    if (!reference.empty()) path += "\\" + reference;
    return path;
}

DEVINST RootDeviceNode() { return kRootNode; }

DEVINST AddDeviceNode(const std::string& instanceId, const GUID& setupClass, DEVINST parent) {
    DEVINST added;
    {
        Tree& tree = GetTree();
        os::KernelLock<std::mutex> guard(tree.lock);
        // Zero stands for "no parent given" and attaches the node to the root.
        if (parent == 0) parent = kRootNode;
        Node* parentNode = tree.Find(parent);
        // All checks come before the id is taken, so a refused call returns 0 and leaves the tree
        // and the counter unchanged. Instance ids are unique in the whole tree, not just under one
        // parent.
        if (!parentNode || !ValidInstanceId(instanceId) || tree.Locate(instanceId)) return 0;
        added = tree.next++;
        parentNode->children.push_back(added);
        Node node;
        node.info.node = added;
        node.info.parent = parent;
        node.info.instanceId = instanceId;
        node.info.setupClass = setupClass;
        tree.nodes[added] = node;
    }
    AnnounceNodesChanged();
    return added;
}

bool RemoveDeviceNode(DEVINST node) {
    std::vector<DeviceInterfaceInfo> removed;
    {
        Tree& tree = GetTree();
        os::KernelLock<std::mutex> guard(tree.lock);
        Node* target = tree.Find(node);
        if (!target || node == kRootNode) return false;
        // Collects the whole subtree level by level; the list grows while the index walks it. If 2
        // has children 3 and 4, and 3 has child 5, it ends as 2, 3, 4, 5.
        std::vector<DEVINST> doomed{node};
        for (size_t i = 0; i < doomed.size(); ++i)
            for (DEVINST child : tree.nodes[doomed[i]].children) doomed.push_back(child);
        Node* parent = tree.Find(target->info.parent);
        // Only the top node has to be unlinked, as the other parents in the subtree are erased
        // together with their child lists.
        if (parent) std::erase(parent->children, node);
        for (auto it = tree.interfaces.begin(); it != tree.interfaces.end();) {
            if (std::find(doomed.begin(), doomed.end(), it->node) != doomed.end()) {
                // Copied out before erasing, because the broadcasts below need the class and path
                // once the lock is gone.
                removed.push_back(*it);
                it = tree.interfaces.erase(it);
            } else {
                ++it;
            }
        }
        for (DEVINST gone : doomed) tree.nodes.erase(gone);
    }
    // These sends wait for window procedures, which may call back into the tree; with the
    // non-recursive lock held that would deadlock. The general change notice follows the interface
    // removals.
    for (const auto& iface : removed)
        BroadcastInterfaceEvent(DBT_DEVICEREMOVECOMPLETE, iface.interfaceClass, iface.devicePath);
    AnnounceNodesChanged();
    return true;
}

std::string AddDeviceInterface(DEVINST node, const GUID& interfaceClass, const std::string& reference) {
    DeviceInterfaceInfo added;
    {
        Tree& tree = GetTree();
        os::KernelLock<std::mutex> guard(tree.lock);
        Node* owner = tree.Find(node);
        // The root exposes no interfaces. Every refusal here returns an empty path and broadcasts
        // nothing.
        if (!owner || node == kRootNode) return {};
        added.node = node;
        added.interfaceClass = interfaceClass;
        added.devicePath = MakeDeviceInterfacePath(owner->info.instanceId, interfaceClass, reference);
        // Paths are unique regardless of case, so the same node, class and reference cannot be
        // added twice.
        for (const auto& existing : tree.interfaces)
            if (SamePath(existing.devicePath, added.devicePath)) return {};
        tree.interfaces.push_back(added);
    }
    BroadcastInterfaceEvent(DBT_DEVICEARRIVAL, added.interfaceClass, added.devicePath);
    return added.devicePath;
}

bool RemoveDeviceInterface(const std::string& devicePath) {
    DeviceInterfaceInfo removed;
    {
        Tree& tree = GetTree();
        os::KernelLock<std::mutex> guard(tree.lock);
        auto it = std::find_if(tree.interfaces.begin(), tree.interfaces.end(),
                               [&](const DeviceInterfaceInfo& i) { return SamePath(i.devicePath, devicePath); });
        if (it == tree.interfaces.end()) return false;
        // The broadcast uses the stored path, which may differ in case from the one the caller
        // passed.
        removed = *it;
        tree.interfaces.erase(it);
    }
    BroadcastInterfaceEvent(DBT_DEVICEREMOVECOMPLETE, removed.interfaceClass, removed.devicePath);
    return true;
}

// Returns copies in ascending id order, so the root comes first.
std::vector<DeviceNodeInfo> DeviceNodes() {
    Tree& tree = GetTree();
    os::KernelLock<std::mutex> guard(tree.lock);
    std::vector<DeviceNodeInfo> result;
    for (auto& [id, node] : tree.nodes) result.push_back(node.info);
    return result;
}

std::vector<DeviceInterfaceInfo> DeviceInterfaces() {
    Tree& tree = GetTree();
    os::KernelLock<std::mutex> guard(tree.lock);
    return tree.interfaces;
}

std::optional<DeviceNodeInfo> FindDeviceNode(DEVINST node) {
    Tree& tree = GetTree();
    os::KernelLock<std::mutex> guard(tree.lock);
    Node* found = tree.Find(node);
    if (!found) return std::nullopt;
    return found->info;
}

// Drops everything but a fresh root, without telling any window.
void ResetDeviceTree() {
    Tree& tree = GetTree();
    os::KernelLock<std::mutex> guard(tree.lock);
    tree.Reset();
}

namespace detail {

// Writes `relative` only when it returns Found; otherwise the caller's variable keeps its value.
RelationResult RelativeOf(DEVINST node, Relation relation, DEVINST* relative) {
    Tree& tree = GetTree();
    os::KernelLock<std::mutex> guard(tree.lock);
    Node* found = tree.Find(node);
    if (!found) return RelationResult::NoSuchNode;
    switch (relation) {
        case Relation::Parent:
            if (found->info.parent == 0) return RelationResult::NoRelative;
            *relative = found->info.parent;
            return RelationResult::Found;
        case Relation::FirstChild:
            if (found->children.empty()) return RelationResult::NoRelative;
            *relative = found->children.front();
            return RelationResult::Found;
        case Relation::NextSibling: {
            // The root has no sibling: its parent id is not in the map, as ids start at 1.
            Node* parent = tree.Find(found->info.parent);
            if (!parent) return RelationResult::NoRelative;
            auto it = std::find(parent->children.begin(), parent->children.end(), node);
            // Steps to the next entry inside the test, so the last child has no sibling. With
            // children 2 and 5, node 2 yields 5 and node 5 yields NoRelative.
            if (it == parent->children.end() || ++it == parent->children.end()) return RelationResult::NoRelative;
            *relative = *it;
            return RelationResult::Found;
        }
    }
    return RelationResult::NoRelative;
}

std::optional<DeviceNodeInfo> LocateDeviceNode(const std::string& instanceId) {
    Tree& tree = GetTree();
    os::KernelLock<std::mutex> guard(tree.lock);
    Node* found = tree.Locate(instanceId);
    if (!found) return std::nullopt;
    return found->info;
}

}  // namespace detail
}  // namespace os
