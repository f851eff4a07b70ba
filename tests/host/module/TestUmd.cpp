// The stand-in module. Built twice (slot 1 and slot 4) from this file, so that one
// host can run two modules side by side.
#include "TestUmd.h"

#include <windows.h>

#include <string>

#ifndef TEST_UMD_SLOT
// Keeps one file-local state object per built module, which the exported entry points fill and the
// test reads and steers through the pointer from TestUmdGetState. Initialisation stores the host's
// api and creates a window; exit notifies the host and asks that window to close. The control,
// cleanup, register, unregister and device control entries log themselves through Record before
// choosing their answer, so refused requests show up too. The slot number picks the event flag
// bit, the per-event record and the device control reply.
#define TEST_UMD_SLOT 1
#endif
#ifndef TEST_UMD_CLASS
#define TEST_UMD_CLASS "TestUmd_Window"
#endif

namespace {

TestUmdState g_state;

// Stamps the entry with the calling thread before taking the lock, so a test can tell which host
// thread made the call. The mutex is the one Calls() and Reset() take, so a test may read while
// the host is calling.
void Record(TestUmdCall call) {
    call.threadId = GetCurrentThreadId();
    std::lock_guard lock(g_state.mutex);
    g_state.calls.push_back(std::move(call));
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY) g_state.windowDestroyed = true;
    return DefWindowProcA(window, message, wParam, lParam);
}

ULONG CountSoftwareEvents(const tHardwareEvent* event) {
    ULONG count = 0;
    for (const tSoftwareEvent* sw = event->pSWEventList ? event->pSWEventList->pFirst : nullptr; sw; sw = sw->pNext)
        ++count;
    return count;
}

}  // namespace

extern "C" {

__declspec(dllexport) TestUmdState* TestUmdGetState() { return &g_state; }

__declspec(dllexport) BOOL PointixMainInit(tDevMgrApi* api, ULONG, ULONG_PTR) {
    g_state.api = api;
    // Stored and counted before the refusals below, so mainInit also counts attempts that return
    // FALSE.
    g_state.initThreadId = GetCurrentThreadId();
    ++g_state.mainInit;
    if (!api || !api->pGbl || api->pGbl->ulProcessType == PROCESS_CLIENT) return FALSE;
    if (!g_state.initResult) return FALSE;
    WNDCLASSA wc{};
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = api->pMain->hInstance;
    wc.lpszClassName = TEST_UMD_CLASS;
    RegisterClassA(&wc);
    // Cleared before creation, so after a second initialisation the flag speaks of the new window.
    g_state.windowDestroyed = false;
    g_state.window = CreateWindowExA(0x80, TEST_UMD_CLASS, TEST_UMD_CLASS, 0x80000000u, 0, 0, 0, 0, nullptr,
                                     nullptr, api->pMain->hInstance, nullptr);
    return TRUE;
}

__declspec(dllexport) BOOL PointixMainExit(ULONG, ULONG_PTR) {
    ++g_state.mainExit;
    if (g_state.api) g_state.api->DevMgrNotifyDriverGone(0, 0, 0, 1, 1);
    // Sampled after the host was notified and before the close is posted, so it tells whether the
    // window outlived the notification.
    g_state.windowExistedAtExit = g_state.window && IsWindow(g_state.window);
    // Posted because only the owning thread can destroy a window; windowDestroyed turns true once
    // that thread pumps WM_CLOSE.
    if (g_state.window) PostMessageA(g_state.window, WM_CLOSE, 0, 0);
    return TRUE;
}

__declspec(dllexport) BOOL PointixControl(ULONG code, PVOID buffer, ULONG, ULONG_PTR) {
    TestUmdCall call;
    call.what = "control";
    call.code = code;
    Record(call);
    // Codes 0 to 4 succeed, 5 and above give FALSE.
    return code < 5;
}

__declspec(dllexport) BOOL PointixDeviceCleanup(tDevice* device, ULONG flags, ULONG_PTR) {
    TestUmdCall call;
    call.what = "cleanup";
    call.duid = device ? device->DUID : 0;
    call.code = flags;
    Record(call);
    return TRUE;
}

__declspec(dllexport) BOOL PointixEvaluateEventCompatibility(const tEventRegistration* request,
                                                             const tEventRegistration* requestEvent,
                                                             const tHardwareEvent* event, ULONG_PTR) {
    return request && requestEvent && event && (event->EventUMDFlag & UMD_BIT(TEST_UMD_SLOT)) &&
           request->DUID == event->DUID && requestEvent->EventType == event->EventType;
}

__declspec(dllexport) ULONG PointixRegisterEvent(tDevice* device, tHardwareEvent* event, ULONG_PTR) {
    TestUmdCall call;
    call.what = "register";
    call.duid = event->DUID;
    call.hEvent = event->hEvent;
    call.eventType = event->EventType;
    call.eventUmdFlag = event->EventUMDFlag;
    call.softwareEvents = CountSoftwareEvents(event);
    Record(call);
    // The walked length must equal the stored count: three linked entries with ulCount 2 are an
    // internal error.
    if (event->pSWEventList && call.softwareEvents != event->pSWEventList->ulCount) return VD_INTERNAL_ERROR;
    // One matching entry refuses the whole set, before a record is hung on the event. A
    // refuseEventType of zero turns the type test off.
    for (const tSoftwareEvent* sw = event->pSWEventList->pFirst; sw; sw = sw->pNext)
        if ((g_state.refuseEventType && sw->EventType == g_state.refuseEventType) ||
            (sw->ulEventFlags & VD_SWEVENT_FLAG_SNIFF))
            return VD_INVALID_EVENT;
    // Hangs a record of its own on the event, as the mouse module does.
    if (!event->pEventUMDinfo[TEST_UMD_SLOT])
        event->pEventUMDinfo[TEST_UMD_SLOT] = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, 16);
    return VD_SUCCESS;
}

__declspec(dllexport) ULONG PointixUnregisterEvent(tDevice* device, tHardwareEvent* event, ULONG_PTR) {
    TestUmdCall call;
    call.what = "unregister";
    call.duid = event->DUID;
    call.hEvent = event->hEvent;
    call.eventType = event->EventType;
    call.softwareEvents = CountSoftwareEvents(event);
    Record(call);
    return VD_SUCCESS;
}

__declspec(dllexport) ULONG PointixDeviceControl(tDevice* device, ULONG code, PVOID buffer, PULONG returned, ULONG,
                                                 ULONG_PTR) {
    TestUmdCall call;
    call.what = "devicecontrol";
    call.duid = device ? device->DUID : 0;
    call.code = code;
    Record(call);
    // Zero means nothing is forwarded. A forwarded request leaves the buffer and the returned size
    // untouched.
    if (g_state.forwardCode && code == g_state.forwardCode) return VD_FORWARD_TO_ANOTHER_UMD;
    // The second ULONG names the module that answered: slot 4 writes 0xA004.
    static_cast<ULONG*>(buffer)[1] = 0xA000u + TEST_UMD_SLOT;
    *returned = 8;
    return VD_SUCCESS;
}

}  // extern "C"
