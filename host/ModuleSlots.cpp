// Loading the modules, and the window thread on which they start, pump their messages
// and shut down.
#include <os/errors.h>
#include <windows.h>

#include <chrono>
#include <future>
#include <set>

#include "HostState.h"

namespace teskpx::host {

namespace {

template <typename T>
bool Resolve(HMODULE library, const char* name, T& out, std::string* missing) {
    out = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(library, name)));
    if (!out) *missing += std::string(missing->empty() ? "" : ", ") + name;
    return out != nullptr;
}

// Dispatches every queued message; remembers the windows that were asked to close.
void PumpMessages(std::set<HWND>* closing) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_CLOSE && msg.hwnd && closing) closing->insert(msg.hwnd);
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

void RunCommands(DeviceManager::State& s) {
    for (;;) {
        std::function<void()> command;
        {
            std::lock_guard lock(s.commandMutex);
            if (s.commands.empty()) return;
            command = std::move(s.commands.front());
            s.commands.pop_front();
        }
        command();
    }
}

DWORD WINAPI WindowThread(LPVOID parameter) {
    auto& s = *static_cast<DeviceManager::State*>(parameter);
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);  // makes the thread's message queue
    while (!s.windowThreadExit) {
        // Bounded, so that a missed wake-up costs at most one period.
        MsgWaitForMultipleObjects(1, &s.hCommandEvent, FALSE, 1000, QS_ALLINPUT);
        RunCommands(s);
        PumpMessages(nullptr);
    }
    RunCommands(s);
    return 0;
}

// Pumps the window thread's messages until every window that was asked to close is
// gone and the queue is empty, at most kWindowCloseTimeoutMs (nominal).
void PumpUntilClosed() {
    std::set<HWND> closing;
    const ULONGLONG deadline = GetTickCount64() + kWindowCloseTimeoutMs;
    for (;;) {
        PumpMessages(&closing);
        bool open = false;
        for (HWND window : closing) open = open || IsWindow(window);
        if (!open || GetTickCount64() >= deadline) return;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    }
}

bool LoadModule(LoadedModule& module, std::string* error) {
    module.library = LoadLibraryA(module.entry.name.c_str());
    if (!module.library) {
        if (error) *error = "cannot load module \"" + module.entry.name + "\": " + os::ErrorText(GetLastError());
        return false;
    }
    std::string missing;
    ModuleExports& e = module.exports;
    Resolve(module.library, POINTIX_EXPORT_MAIN_INIT, e.MainInit, &missing);
    Resolve(module.library, POINTIX_EXPORT_MAIN_EXIT, e.MainExit, &missing);
    Resolve(module.library, POINTIX_EXPORT_CONTROL, e.Control, &missing);
    Resolve(module.library, POINTIX_EXPORT_DEVICE_CLEANUP, e.DeviceCleanup, &missing);
    Resolve(module.library, POINTIX_EXPORT_EVALUATE_EVENT_COMPATIBILITY, e.EvaluateEventCompatibility, &missing);
    Resolve(module.library, POINTIX_EXPORT_REGISTER_EVENT, e.RegisterEvent, &missing);
    Resolve(module.library, POINTIX_EXPORT_UNREGISTER_EVENT, e.UnregisterEvent, &missing);
    Resolve(module.library, POINTIX_EXPORT_DEVICE_CONTROL, e.DeviceControl, &missing);
    if (!missing.empty()) {
        if (error) *error = "module \"" + module.entry.name + "\" lacks the exports " + missing;
        FreeLibrary(module.library);
        module.library = nullptr;
        return false;
    }
    return true;
}

bool StartWindowThread(DeviceManager::State& s, std::string* error) {
    s.hCommandEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    s.windowThreadExit = false;
    if (s.hCommandEvent)
        s.hWindowThread = CreateThread(nullptr, 0, WindowThread, &s, 0, &s.windowThreadId);
    if (!s.hWindowThread) {
        if (error) *error = "cannot start the window thread: " + os::ErrorText(GetLastError());
        if (s.hCommandEvent) CloseHandle(s.hCommandEvent);
        s.hCommandEvent = nullptr;
        return false;
    }
    return true;
}

void StopWindowThread(DeviceManager::State& s) {
    if (!s.hWindowThread) return;
    s.windowThreadExit = true;
    SetEvent(s.hCommandEvent);
    if (WaitForSingleObject(s.hWindowThread, kWindowThreadTimeoutMs) != WAIT_OBJECT_0)
        TerminateThread(s.hWindowThread, 1);
    CloseHandle(s.hWindowThread);
    CloseHandle(s.hCommandEvent);
    s.hWindowThread = nullptr;
    s.hCommandEvent = nullptr;
}

}  // namespace

bool RunOnWindow(DeviceManager::State& s, std::function<void()> work, DWORD timeoutMs) {
    if (!s.hWindowThread) return false;
    if (GetCurrentThreadId() == s.windowThreadId) {
        work();
        return true;
    }
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    {
        std::lock_guard lock(s.commandMutex);
        s.commands.push_back([work = std::move(work), done] {
            work();
            done->set_value();
        });
    }
    SetEvent(s.hCommandEvent);
    // The bound is nominal, like every wait of the simulated machine, but what it waits
    // for is real work on a real thread (a module's start-up or shutdown): it also lasts
    // as long in real time, so that a loaded machine running at a shortened time scale
    // does not give up on a module that is merely slow, and go on beside its work.
    const ULONGLONG start = GetTickCount64();
    const auto realStart = std::chrono::steady_clock::now();
    while (finished.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        if (GetTickCount64() - start >= timeoutMs &&
            std::chrono::steady_clock::now() - realStart >= std::chrono::milliseconds(timeoutMs))
            return false;
    return true;
}

LoadedModule* ModuleInSlot(DeviceManager::State& s, uint32_t slot) {
    for (LoadedModule& m : s.modules)
        if (m.entry.slot == slot) return &m;
    return nullptr;
}

LoadedModule* StartedModuleInSlot(DeviceManager::State& s, uint32_t slot) {
    LoadedModule* module = ModuleInSlot(s, slot);
    return module && module->started ? module : nullptr;
}

bool StartModules(DeviceManager::State& s, std::string* error) {
    std::set<uint32_t> slots;
    for (const ModuleEntry& entry : s.options.modules) {
        if (entry.slot == UMD_DEVICE_MGR || entry.slot >= UMD_MAX_INDEX || !slots.insert(entry.slot).second) {
            if (error) *error = "module \"" + entry.name + "\": UMD slot " + std::to_string(entry.slot) +
                                " is not free (slots 1 to 12, one module each)";
            return false;
        }
    }
    if (!StartWindowThread(s, error)) return false;
    s.modules.reserve(s.options.modules.size());
    for (const ModuleEntry& entry : s.options.modules) {
        s.modules.push_back(LoadedModule{entry, nullptr, {}, false});
        LoadedModule& module = s.modules.back();
        if (!LoadModule(module, error)) return false;
        auto started = std::make_shared<BOOL>(FALSE);
        PFN_POINTIX_MAIN_INIT init = module.exports.MainInit;
        tDevMgrApi* api = &s.api;
        if (!RunOnWindow(s, [init, api, started] { *started = init(api, 0, 0); }, kWindowThreadTimeoutMs)) {
            if (error) *error = "module \"" + entry.name + "\" did not finish its start-up in time";
            return false;
        }
        if (!*started) {
            if (error) *error = "module \"" + entry.name + "\" refused to start (PointixMainInit answered FALSE" +
                                (s.global.ulProcessType == PROCESS_CLIENT ? ": this is a client process)" : ")");
            // Outside a client process a refusal may leave the module's worker running:
            // its own shutdown stops it before the library goes.
            if (s.global.ulProcessType != PROCESS_CLIENT)
                RunOnWindow(s, [&] {
                    module.exports.MainExit(0, 0);
                    PumpUntilClosed();
                }, kWindowThreadTimeoutMs);
            return false;
        }
        module.started = true;
    }
    return true;
}

void StopModules(DeviceManager::State& s) {
    s.shuttingDown = true;
    for (auto it = s.modules.rbegin(); it != s.modules.rend(); ++it) {
        LoadedModule& module = *it;
        if (!module.started) continue;
        RunOnWindow(s, [&] {
            module.exports.MainExit(0, 0);
            PumpUntilClosed();
        }, kWindowThreadTimeoutMs + kWindowCloseTimeoutMs);
        module.started = false;
    }
    // Nothing of the modules may stay reachable once their code is gone.
    DiscardAllDevices(s);
    DiscardAllEvents(s);
    FreeRetiredEvents(s, true);
    StopWindowThread(s);
    for (auto it = s.modules.rbegin(); it != s.modules.rend(); ++it)
        if (it->library) FreeLibrary(it->library);
    s.modules.clear();
}

}  // namespace teskpx::host
