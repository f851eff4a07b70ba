// Driver script text of any bytes, run against a fresh simulated driver: every line
// runs or is refused with a message; nothing else comes out.
#include <driver/DriverScript.h>
#include <driver/MouseDriver.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // No machine behind it: signals and window posts go nowhere, time stands still.
    driver::Hooks hooks;
    hooks.signalEvent = [](HANDLE) {};
    hooks.postMessage = [](HWND, UINT, WPARAM, LPARAM) {};
    hooks.now = [] { return ULONGLONG{1000}; };
    driver::MouseDriver mouseDriver(hooks);
    const driver::ScriptResult result =
        driver::RunScript(mouseDriver, std::string_view(reinterpret_cast<const char*>(data), size));
    if (!result.ok && result.message.rfind("line ", 0) != 0) std::abort();  // a refusal names its line
    return 0;
}
