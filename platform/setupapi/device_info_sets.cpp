// setupapi: device information sets. A set is a snapshot of the machine's device tree
// taken by SetupDiGetClassDevsA: the member devices and their device interfaces.
#include <os/devices.h>
#include <setupapi.h>
#include <windows.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "user32/desktop_state.h"

namespace {

// A copy of one device node as it was when the set was built. `node` is what callers see as
// DevInst.
struct SetDevice {
    DEVINST node;
    GUID setupClass;
    std::string instanceId;
};
struct SetInterface {
    size_t device;  // index into devices
    GUID interfaceClass;
    std::string devicePath;
};
// Filled before its handle is handed out and not changed afterwards. Callers hold positions in
// these vectors, plus one, in the Reserved fields of their structures, so reordering or removing
// entries would make those name something else.
struct DeviceInfoSet {
    std::vector<SetDevice> devices;
    std::vector<SetInterface> interfaces;
};

// `lock` guards both the map and `next`. Handles are plain numbers, not pointers: the first is
// 0x5E000010, the next 0x5E000020. A destroyed set's number is not given out again, so a stale
// handle is simply not found.
struct Sets {
    std::mutex lock;
    std::map<uintptr_t, std::shared_ptr<DeviceInfoSet>> live;
    uintptr_t next = 0x5E000010;
};

Sets& GetSets() {
    // Allocated once and never destroyed, so calls made while the process exits still find it.
    static Sets* sets = new Sets;
    return *sets;
}

// Returns a shared reference, so a set stays alive for the call using it even if another thread
// destroys the handle meanwhile. The lock covers the lookup only.
std::shared_ptr<DeviceInfoSet> FindSet(HDEVINFO handle) {
    Sets& sets = GetSets();
    std::lock_guard<std::mutex> guard(sets.lock);
    auto it = sets.live.find((uintptr_t)handle);
    return it == sets.live.end() ? nullptr : it->second;
}

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Ignores case for ASCII letters only.
bool SameText(const std::string& a, const std::string& b) { return u32::LowerAscii(a) == u32::LowerAscii(b); }

// The enumerator of an instance id: the text before its first backslash.
std::string EnumeratorOf(const std::string& instanceId) { return instanceId.substr(0, instanceId.find('\\')); }

// The index of the set's device named by `data`, or -1 when it names none.
long DeviceIndex(const DeviceInfoSet& set, const SP_DEVINFO_DATA* data) {
    // Reserved is the index plus one, so a zeroed structure names no device. In a set of three,
    // Reserved 3 gives index 2 and Reserved 4 gives -1. The node must match as well, which rejects
    // most data filled from a different set.
    if (data->Reserved == 0 || data->Reserved > set.devices.size()) return -1;
    long index = (long)data->Reserved - 1;
    return set.devices[(size_t)index].node == data->DevInst ? index : -1;
}

void FillDeviceData(const DeviceInfoSet& set, size_t index, SP_DEVINFO_DATA* data) {
    data->ClassGuid = set.devices[index].setupClass;
    data->DevInst = set.devices[index].node;
    data->Reserved = index + 1;
}

}  // namespace

extern "C" {

// Failure is INVALID_HANDLE_VALUE, not null. A query that matches nothing still succeeds and
// returns an empty set. `hwndParent` is not used.
HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID* ClassGuid, PCSTR Enumerator, HWND hwndParent, DWORD Flags) {
    constexpr DWORD kKnownFlags =
        DIGCF_DEFAULT | DIGCF_PRESENT | DIGCF_ALLCLASSES | DIGCF_PROFILE | DIGCF_DEVICEINTERFACE;
    if (Flags & ~kKnownFlags) {
        SetLastError(ERROR_INVALID_FLAGS);
        return INVALID_HANDLE_VALUE;
    }
    bool allClasses = (Flags & DIGCF_ALLCLASSES) != 0;
    bool interfaces = (Flags & DIGCF_DEVICEINTERFACE) != 0;
    // Without DIGCF_ALLCLASSES a class is required; the membership tests below dereference
    // ClassGuid relying on this.
    if (!ClassGuid && !allClasses) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // Every node of this machine is present, so DIGCF_PRESENT changes nothing.
    auto set = std::make_shared<DeviceInfoSet>();
    auto nodes = os::DeviceNodes();
    // Fetched once, so the membership test and the recorded interfaces come from the same list.
    auto allInterfaces = os::DeviceInterfaces();
    // An empty enumerator string counts as no filter, just like null.
    std::string filter = Enumerator ? Enumerator : "";
    for (const auto& node : nodes) {
        // The root of the device tree is never a member, whatever the flags.
        if (node.node == os::RootDeviceNode()) continue;
        if (!filter.empty()) {
            // For interface sets the filter is a device instance id, otherwise an enumerator.
            if (interfaces ? !SameText(node.instanceId, filter) : !SameText(EnumeratorOf(node.instanceId), filter))
                continue;
        }
        bool member;
        // The flag decides what ClassGuid means: an interface class that the device must expose,
        // or the setup class of the device itself. `allClasses` is tested first, so a null
        // ClassGuid is not read.
        if (interfaces) {
            member = std::any_of(allInterfaces.begin(), allInterfaces.end(), [&](const os::DeviceInterfaceInfo& i) {
                return i.node == node.node && (allClasses || i.interfaceClass == *ClassGuid);
            });
        } else {
            member = allClasses || node.setupClass == *ClassGuid;
        }
        if (!member) continue;
        // Taken before the push, so it is the position the new device gets and the one its
        // interfaces refer to.
        size_t index = set->devices.size();
        set->devices.push_back({node.node, node.setupClass, node.instanceId});
        // All interfaces of a member are recorded, not just those of the requested class;
        // SetupDiEnumDeviceInterfaces filters by class later.
        for (const auto& i : allInterfaces)
            if (i.node == node.node) set->interfaces.push_back({index, i.interfaceClass, i.devicePath});
    }
    Sets& sets = GetSets();
    // The set is built without the lock, which is needed only to take a number and publish the set
    // under it.
    std::lock_guard<std::mutex> guard(sets.lock);
    uintptr_t handle = sets.next;
    sets.next += 16;
    sets.live[handle] = set;
    return (HDEVINFO)handle;
}

BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) {
    Sets& sets = GetSets();
    std::lock_guard<std::mutex> guard(sets.lock);
    // Drops the map's reference; calls already working on the set keep theirs. Destroying the same
    // handle twice fails the second time.
    if (sets.live.erase((uintptr_t)DeviceInfoSet) == 0) return Fail(ERROR_INVALID_HANDLE);
    return TRUE;
}

// Callers count MemberIndex up from 0 until ERROR_NO_MORE_ITEMS, which is also the immediate
// answer for an empty set.
BOOL WINAPI SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex, PSP_DEVINFO_DATA DeviceInfoData) {
    auto set = FindSet(DeviceInfoSet);
    if (!set) return Fail(ERROR_INVALID_HANDLE);
    if (!DeviceInfoData) return Fail(ERROR_INVALID_PARAMETER);
    // The caller must set cbSize beforehand; a mismatch is refused before anything is written to
    // the structure.
    if (DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
    if (MemberIndex >= set->devices.size()) return Fail(ERROR_NO_MORE_ITEMS);
    FillDeviceData(*set, MemberIndex, DeviceInfoData);
    return TRUE;
}

BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                        const GUID* InterfaceClassGuid, DWORD MemberIndex,
                                        PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData) {
    auto set = FindSet(DeviceInfoSet);
    if (!set) return Fail(ERROR_INVALID_HANDLE);
    if (!InterfaceClassGuid) return Fail(ERROR_INVALID_PARAMETER);
    if (!DeviceInterfaceData || DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA))
        return Fail(ERROR_INVALID_USER_BUFFER);
    // -1 means interfaces of every device in the set; a given DeviceInfoData narrows the search to
    // one.
    long device = -1;
    if (DeviceInfoData) {
        if (DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
        device = DeviceIndex(*set, DeviceInfoData);
        if (device < 0) return Fail(ERROR_INVALID_PARAMETER);
    }
    DWORD seen = 0;
    for (size_t i = 0; i < set->interfaces.size(); ++i) {
        const SetInterface& iface = set->interfaces[i];
        if (iface.interfaceClass != *InterfaceClassGuid) continue;
        if (device >= 0 && iface.device != (size_t)device) continue;
        // `seen` counts only interfaces that passed both filters, so MemberIndex is a position
        // among the matches. With classes A, B, A, index 1 for class A selects i = 2.
        if (seen++ != MemberIndex) continue;
        DeviceInterfaceData->InterfaceClassGuid = iface.interfaceClass;
        DeviceInterfaceData->Flags = SPINT_ACTIVE;
        // The position in the whole list plus one, not MemberIndex, so the detail call can find
        // the interface without repeating the filters.
        DeviceInterfaceData->Reserved = i + 1;
        return TRUE;
    }
    return Fail(ERROR_NO_MORE_ITEMS);
}

// Meant to be called twice: first with a null buffer and size 0 to learn the size, which fails
// with ERROR_INSUFFICIENT_BUFFER, then with a buffer of that size.
BOOL WINAPI SetupDiGetDeviceInterfaceDetailA(HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                             PSP_DEVICE_INTERFACE_DETAIL_DATA_A DeviceInterfaceDetailData,
                                             DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize,
                                             PSP_DEVINFO_DATA DeviceInfoData) {
    auto set = FindSet(DeviceInfoSet);
    if (!set) return Fail(ERROR_INVALID_HANDLE);
    if (!DeviceInterfaceData || DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA))
        return Fail(ERROR_INVALID_USER_BUFFER);
    if (DeviceInterfaceData->Reserved == 0 || DeviceInterfaceData->Reserved > set->interfaces.size())
        return Fail(ERROR_INVALID_PARAMETER);
    if (DeviceInfoData && DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
    if (DeviceInterfaceDetailData) {
        // cbSize is the fixed size of the structure, not of the caller's whole buffer; that one
        // comes in DeviceInterfaceDetailDataSize.
        if (DeviceInterfaceDetailData->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A))
            return Fail(ERROR_INVALID_USER_BUFFER);
    } else if (DeviceInterfaceDetailDataSize != 0) {
        return Fail(ERROR_INVALID_USER_BUFFER);
    }
    const SetInterface& iface = set->interfaces[DeviceInterfaceData->Reserved - 1];
    // The header before DevicePath, the path and its terminator: with the path at offset 4, 20
    // characters need 25 bytes. The next line raises a very short result to the size of the
    // structure.
    DWORD needed = (DWORD)(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + iface.devicePath.size() + 1);
    needed = std::max<DWORD>(needed, sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A));
    // The size and the owning device are written before the buffer check, so a call that only asks
    // for the size gets both despite its failure result.
    if (RequiredSize) *RequiredSize = needed;
    if (DeviceInfoData) FillDeviceData(*set, iface.device, DeviceInfoData);
    if (!DeviceInterfaceDetailData || DeviceInterfaceDetailDataSize < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
    memcpy(DeviceInterfaceDetailData->DevicePath, iface.devicePath.c_str(), iface.devicePath.size() + 1);
    return TRUE;
}

BOOL WINAPI SetupDiGetDeviceInstanceIdA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                        PSTR DeviceInstanceId, DWORD DeviceInstanceIdSize, PDWORD RequiredSize) {
    auto set = FindSet(DeviceInfoSet);
    if (!set) return Fail(ERROR_INVALID_HANDLE);
    if (!DeviceInfoData || DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
    long device = DeviceIndex(*set, DeviceInfoData);
    if (device < 0) return Fail(ERROR_INVALID_PARAMETER);
    const std::string& id = set->devices[(size_t)device].instanceId;
    // Counts the terminator: an id of 10 characters needs 11. As with the interface detail, the
    // size is reported even when the buffer is null or too small, and nothing is copied in part.
    DWORD needed = (DWORD)id.size() + 1;
    if (RequiredSize) *RequiredSize = needed;
    if (!DeviceInstanceId || DeviceInstanceIdSize < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
    memcpy(DeviceInstanceId, id.c_str(), needed);
    return TRUE;
}

}  // extern "C"
