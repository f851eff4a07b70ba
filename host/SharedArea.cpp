// The main shared area: a named file mapping of the simulated machine that holds the
// area header, the device list and its storage, and the trace level.
#include <ListMgr.h>
#include <os/errors.h>
#include <os/machine.h>

#include <cstring>

#include "HostState.h"

namespace teskpx::host {

namespace {

constexpr ULONG kAreaLimit = POS_OFFSET_MASK + 1;  // positions address at most 1 MiB
constexpr ULONG kDefaultTraceLevel = 0;

}  // namespace

bool CreateSharedArea(DeviceManager::State& s, std::string* error) {
    const ULONG itemSize = LIST_ITEM_HEADER_SIZE + sizeof(tDevice);
    // Dividing the room left after the header, instead of multiplying the requested count, keeps a
    // huge maxDevices from overflowing and slipping through. If the header took 576 bytes and an
    // item 1000, the limit would be (1048576 - 576) / 1000 = 1048 devices.
    if (s.options.maxDevices == 0 || s.options.maxDevices > (kAreaLimit - sizeof(tMainShare)) / itemSize) {
        if (error)
            *error = "the shared area cannot hold " + std::to_string(s.options.maxDevices) +
                     " device records (at most " +
                     std::to_string((kAreaLimit - sizeof(tMainShare)) / itemSize) + ")";
        return false;
    }
    const ULONG storageSize = itemSize * s.options.maxDevices;
    const ULONG areaSize = sizeof(tMainShare) + storageSize;

    s.hMapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, areaSize,
                                    s.options.shareName.c_str());
    if (!s.hMapping) {
        if (error) *error = "cannot create the shared area \"" + s.options.shareName + "\" in the machine folder " +
                            os::Prefix() + ": " + os::ErrorText(GetLastError());
        return false;
    }
    // For a name already in use the call still succeeds and returns a handle to the existing
    // mapping; only the last error tells the difference, so it is read before any other call can
    // change it. Leaving here keeps the memset below from wiping the running manager's list.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(s.hMapping);
        s.hMapping = nullptr;
        if (error) *error = "the shared area \"" + s.options.shareName +
                            "\" exists already: another device manager runs on this machine";
        return false;
    }
    void* view = MapViewOfFile(s.hMapping, FILE_MAP_ALL_ACCESS, 0, 0, areaSize);
    if (!view) {
        // The message is built before CloseHandle, which may replace the last error.
        if (error) *error = "cannot map the shared area: " + os::ErrorText(GetLastError());
        CloseHandle(s.hMapping);
        s.hMapping = nullptr;
        return false;
    }
    // Has to come before the header fields and ListInit, whose values it would otherwise erase.
    std::memset(view, 0, areaSize);
    s.pMainShare = static_cast<tMainShare*>(view);
    s.pMainShare->Header.lSize = static_cast<LONG>(areaSize);
    s.pMainShare->Header.lPosCounter = 0;
    s.pMainShare->dwDebugLevel = kDefaultTraceLevel;
    // The list's storage starts right behind the header and fills the rest of the view, matching
    // the sum in areaSize.
    ListInit(s.pMainShare, &s.pMainShare->DeviceList, reinterpret_cast<BYTE*>(view) + sizeof(tMainShare),
             storageSize, sizeof(tDevice), FALSE);
    return true;
}

// Each member is tested and then cleared, so a repeated call, or one after a failed
// CreateSharedArea, releases nothing twice. Pointers to device records in the area are invalid
// afterwards.
void DestroySharedArea(DeviceManager::State& s) {
    if (s.pMainShare) UnmapViewOfFile(s.pMainShare);
    s.pMainShare = nullptr;
    if (s.hMapping) CloseHandle(s.hMapping);
    s.hMapping = nullptr;
}

}  // namespace teskpx::host
