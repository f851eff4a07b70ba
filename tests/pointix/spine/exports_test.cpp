// The module as the device manager sees it: loaded by name, found by export name,
// refusing a client process, and the answers of its simple exports.
#include <os/machine.h>

#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "fake_device_manager.h"

namespace teskpx::test {
namespace {

// Loads the module by name once for the suite, fetches its exports with GetProcAddress and calls
// them as a host would. The list here serves both as the names that must be found and as the exact
// set the library may export. The tests share one module, one fake host and one list of captured
// trace lines; SetUp empties the lines, and Host resets the process type and the driver-gone
// count. A test that starts the module has to stop it again, because others expect that no main
// window exists.
const char* const kExports[] = {
    "DllMain",
    POINTIX_EXPORT_MAIN_INIT,
    POINTIX_EXPORT_MAIN_EXIT,
    POINTIX_EXPORT_CONTROL,
    POINTIX_EXPORT_DEVICE_CLEANUP,
    POINTIX_EXPORT_EVALUATE_EVENT_COMPATIBILITY,
    POINTIX_EXPORT_REGISTER_EVENT,
    POINTIX_EXPORT_UNREGISTER_EVENT,
    POINTIX_EXPORT_DEVICE_CONTROL,
};

// The caller must name the export's true function type, since the casts remove any check by the
// compiler. A name that is not found stays null through both casts.
template <typename T>
T Export(HMODULE module, const char* name) {
    // Through void (*)(void), the usual way to silence the cast between function types.
    return reinterpret_cast<T>(reinterpret_cast<void (*)(void)>(GetProcAddress(module, name)));
}

// The state is static because it must outlive the single tests and be reachable from the sink,
// which captures nothing. s_mutex guards s_lines, so a trace line arriving from another thread
// cannot disturb a search.
class ModuleExportsTest : public ::testing::Test {
protected:
    // The order matters: the registry value, the sink and the host all exist before the module is
    // loaded and first called. A failed assertion returns early with s_module still null, and
    // SetUp then stops the test.
    static void SetUpTestSuite() {
        // Trace lines of the module reach the debugger's output from its second line on.
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Vantrel", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        DWORD routing = 0x7;
        RegSetValueExA(key, "EsTesk", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&routing), sizeof(routing));
        RegCloseKey(key);
        os::SetDebugSink([](const char* text) {
            std::lock_guard<std::mutex> guard(s_mutex);
            s_lines.emplace_back(text);
        });
        // The module keeps the host's blocks once it has seen them: they live as long as it does.
        s_host = new FakeDeviceManager(1);
        // The load goes by name, as a host would do it; the handle is shared by the whole suite
        // and released in TearDownTestSuite.
        s_module = LoadLibraryA(POINTIX_MODULE_NAME);
        ASSERT_NE(s_module, nullptr) << "LoadLibraryA(TESKPX) failed: " << GetLastError();
        // The module reads its routing at its first line, after that line's debugger output.
        Export<PFN_POINTIX_CONTROL>(s_module, POINTIX_EXPORT_CONTROL)(POINTIX_CONTROL_NOTHING, nullptr, 0, 0);
    }
    // Unloads the module first, while the host's blocks and the sink still exist, because the
    // module holds pointers into the host until it is gone.
    static void TearDownTestSuite() {
        if (s_module) FreeLibrary(s_module);
        s_module = nullptr;
        delete s_host;
        s_host = nullptr;
        os::SetDebugSink(nullptr);
    }
    void SetUp() override {
        ASSERT_NE(s_module, nullptr);
        std::lock_guard<std::mutex> guard(s_mutex);
        s_lines.clear();
    }

    // Looks for a substring, so expected text matches whatever prefix stands before it in the
    // line.
    static bool Traced(const std::string& text) {
        std::lock_guard<std::mutex> guard(s_mutex);
        for (const std::string& line : s_lines)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    // Handles what is queued for the calling thread's windows and returns when the queue is empty;
    // it does not wait for later messages.
    static void PumpMessages() {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    }

    // Changes the one shared host in place. A fresh object would not do, since the module keeps
    // the blocks it saw first.
    static FakeDeviceManager& Host(ULONG processType) {
        s_host->SetProcessType(processType);
        return *s_host;
    }

    static inline HMODULE s_module = nullptr;
    static inline FakeDeviceManager* s_host = nullptr;
    static inline std::mutex s_mutex;
    static inline std::vector<std::string> s_lines;
};

// Internal names are looked up as well, so a function or global that becomes visible by accident
// fails here.
TEST_F(ModuleExportsTest, EveryExportIsFoundByNameAndNothingInternal) {
    for (const char* name : kExports) EXPECT_NE(GetProcAddress(s_module, name), nullptr) << name;
    for (const char* name : {"DllPointixProcessAttach", "DllPointixProcessDetach", "PointixDisconnect",
                             "WndCreateMainWindow", "TraceInit", "TracePrint", "g_pPXMain", "g_pDevMgrApi",
                             "PointixWindowProc", "PointixQueueEnumerator", "GetLockIdName"}) {
        EXPECT_EQ(GetProcAddress(s_module, name), nullptr) << name;
    }
}

// Reads the dynamic symbol table with nm, which also catches exports nobody thought to list in the
// test above.
TEST_F(ModuleExportsTest, LibraryExportsExactlyTheModuleInterface) {
    char path[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameA(s_module, path, sizeof(path)), 0u);
    // The shell started by popen needs the path in POSIX form.
    std::string posixPath = os::ToPosixPath(path);
    std::string command = "nm -D --defined-only '" + posixPath + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) GTEST_SKIP() << "nm is not available";
    std::set<std::string> found;
    char line[1024];
    while (fgets(line, sizeof(line), pipe)) {
        // The scan widths are one less than the buffer sizes, which leaves room for the
        // terminating zero.
        char address[128], type[8], name[900];
        if (sscanf(line, "%127s %7s %899s", address, type, name) != 3) continue;
        std::string symbol = name;
        // Cuts off a symbol version, so "name@@V1" becomes "name". Without an '@', find returns
        // npos and the whole name is kept.
        symbol = symbol.substr(0, symbol.find('@'));
        // Loader and sanitizer runtime symbols are not ours; nor is the type information of
        // function types (_ZTIF, _ZTSF) that Clang's function-call check emits.
        if (symbol.rfind("__", 0) == 0 || symbol == "_init" || symbol == "_fini" || symbol == "_edata" ||
            symbol == "_end" || symbol.rfind("_ZTIF", 0) == 0 || symbol.rfind("_ZTSF", 0) == 0)
            continue;
        found.insert(symbol);
    }
    int status = pclose(pipe);
    // A missing nm shows up here, not at popen, because the shell itself still starts. If some
    // symbols were read, the comparison goes ahead despite the status.
    if (status != 0 && found.empty()) GTEST_SKIP() << "nm could not read the library";
    std::set<std::string> expected(std::begin(kExports), std::end(kExports));
    // Comparing sets makes a missing export and an extra one both fail.
    EXPECT_EQ(found, expected);
}

// Calls DllMain directly, without the loader, with the two thread reasons.
TEST_F(ModuleExportsTest, DllMainAnswersTrueForThreadNotifications) {
    using DllMainFn = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);
    auto dllMain = Export<DllMainFn>(s_module, "DllMain");
    ASSERT_NE(dllMain, nullptr);
    EXPECT_TRUE(dllMain(reinterpret_cast<HINSTANCE>(s_module), DLL_THREAD_ATTACH, nullptr));
    EXPECT_TRUE(dllMain(reinterpret_cast<HINSTANCE>(s_module), DLL_THREAD_DETACH, nullptr));
}

TEST_F(ModuleExportsTest, ClientProcessIsRefusedBeforeAnythingStarts) {
    FakeDeviceManager& host = Host(PROCESS_CLIENT);
    auto init = Export<PFN_POINTIX_MAIN_INIT>(s_module, POINTIX_EXPORT_MAIN_INIT);
    EXPECT_FALSE(init(host.Api(), 0, 0));
    EXPECT_TRUE(Traced("MouseMainInit - NOT RUNNING IN MAIN PROCESS !!!.\n"));
    EXPECT_TRUE(Traced("<error> MouseMainInit - MouseMainInit - "));
    EXPECT_TRUE(Traced("assert g_pGbl->ulProcessType != PROCESS_CLIENT\n"));
    // A null title matches any title, so this shows that no window of the class was created.
    EXPECT_EQ(FindWindowA(POINTIX_MAIN_WINDOW_CLASS, nullptr), nullptr);
}

TEST_F(ModuleExportsTest, MissingTableOrDataPointerIsReportedAndRefused) {
    auto init = Export<PFN_POINTIX_MAIN_INIT>(s_module, POINTIX_EXPORT_MAIN_INIT);
    EXPECT_FALSE(init(nullptr, 0, 0));
    EXPECT_TRUE(Traced("assert ( pDevMgrApi != NULL ) && ( pDevMgrApi->pMainShare != NULL ) && "
                       "( pDevMgrApi->pGbl != NULL ) && ( pDevMgrApi->pMain != NULL )"));
    FakeDeviceManager& host = Host(1);
    // Works on a copy of the table, so clearing pMain does not damage the host the other tests
    // share.
    tDevMgrApi partial = *host.Api();
    partial.pMain = nullptr;
    EXPECT_FALSE(init(&partial, 0, 0));
    EXPECT_EQ(FindWindowA(POINTIX_MAIN_WINDOW_CLASS, nullptr), nullptr);
}

// Runs a full cycle: init creates a hidden window, exit reports the driver gone once and posts
// WM_CLOSE, and the window disappears after its messages are pumped.
TEST_F(ModuleExportsTest, MainProcessStartsAndStopsTheModule) {
    FakeDeviceManager& host = Host(1);
    auto init = Export<PFN_POINTIX_MAIN_INIT>(s_module, POINTIX_EXPORT_MAIN_INIT);
    auto exit = Export<PFN_POINTIX_MAIN_EXIT>(s_module, POINTIX_EXPORT_MAIN_EXIT);
    auto control = Export<PFN_POINTIX_CONTROL>(s_module, POINTIX_EXPORT_CONTROL);

    ASSERT_TRUE(init(host.Api(), 0, 0)) << "the module runs without a driver";
    EXPECT_TRUE(Traced("MouseMainInit - Exit.\n"));
    HWND window = FindWindowA(POINTIX_MAIN_WINDOW_CLASS, POINTIX_MAIN_WINDOW_CLASS);
    EXPECT_NE(window, nullptr);
    EXPECT_FALSE(IsWindowVisible(window));

    EXPECT_TRUE(exit(0, 0));
    EXPECT_EQ(FakeDeviceManager::s_driverGoneCalls.load(), 1);
    // The first three arguments are 0 and the last two are 1; the loop names the index that
    // differs.
    const ULONG expectedGone[5] = {0, 0, 0, 1, 1};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(FakeDeviceManager::s_lastDriverGone.args[i], expectedGone[i]) << i;
    EXPECT_TRUE(Traced("PointixMainExit - Posting WM_CLOSE.\n"));
    // WM_CLOSE is handled when the window's thread pumps: the default handling destroys it.
    PumpMessages();
    EXPECT_EQ(FindWindowA(POINTIX_MAIN_WINDOW_CLASS, nullptr), nullptr);

    // With the work list stopped, enumeration requests still answer TRUE.
    EXPECT_TRUE(control(POINTIX_CONTROL_ENUMERATE, nullptr, 0, 0));
    EXPECT_TRUE(control(POINTIX_CONTROL_ENUMERATE_AGAIN, nullptr, 0, 0));
}

TEST_F(ModuleExportsTest, ControlAnswersEachCodeAsItsTableSays) {
    auto control = Export<PFN_POINTIX_CONTROL>(s_module, POINTIX_EXPORT_CONTROL);
    const struct {
        ULONG code;
        BOOL result;
    } cases[] = {
        {0, TRUE}, {1, TRUE}, {2, TRUE}, {3, TRUE}, {4, TRUE}, {5, FALSE}, {6, TRUE}, {7, FALSE}, {8, FALSE},
        {9, FALSE}, {0x7FFFFFFF, FALSE}, {0xFFFFFFFF, FALSE},
    };
    for (const auto& c : cases) {
        // The fill pattern shows which elements were written: code 0 stores 0 and 1 in the first
        // two, and the others leave the first element as it was.
        ULONG buffer[4] = {0xCCCCCCCC, 0xCCCCCCCC, 0xCCCCCCCC, 0xCCCCCCCC};
        EXPECT_EQ(control(c.code, buffer, 0, 0), c.result) << c.code;
        char entry[64];
        snprintf(entry, sizeof(entry), "PointixControl( 0x%X ) - Entry.\n", c.code);
        EXPECT_TRUE(Traced(entry)) << c.code;
        if (c.code == 0) {
            EXPECT_EQ(buffer[0], 0u);
            EXPECT_EQ(buffer[1], 1u);
        } else {
            EXPECT_EQ(buffer[0], 0xCCCCCCCCu) << c.code;
        }
        EXPECT_EQ(buffer[2], 0xCCCCCCCCu) << "code " << c.code << " writes at most two values";
        EXPECT_EQ(buffer[3], 0xCCCCCCCCu);
    }
    // Both exit lines can be checked once after the loop, since the table contains codes with
    // either result.
    EXPECT_TRUE(Traced("PointixControl - Exit 1.\n"));
    EXPECT_TRUE(Traced("PointixControl - Exit 0.\n"));
    EXPECT_FALSE(control(0, nullptr, 0, 0)) << "code 0 has nothing to write into";
}

// Every refusing row differs from the first one in a single input, so each condition is tested
// alone. The module's flag is tested as a bit: 0x3 contains 0x2 and passes, 0x4 does not.
TEST_F(ModuleExportsTest, EventCompatibilityNeedsThisModuleTheDeviceAndTheType) {
    auto evaluate = Export<PFN_POINTIX_EVALUATE_EVENT_COMPATIBILITY>(s_module,
                                                                     POINTIX_EXPORT_EVALUATE_EVENT_COMPATIBILITY);
    const struct {
        ULONG umdFlag;
        ULONGLONG requestDuid;
        ULONG requestType;
        BOOL compatible;
    } cases[] = {
        {UMD_POINTIX_BIT, 0x55, VD_EVENT_MOUSE_BUTTON, TRUE},
        {UMD_POINTIX_BIT | 0x1, 0x55, VD_EVENT_MOUSE_BUTTON, TRUE},
        {0x4, 0x55, VD_EVENT_MOUSE_BUTTON, FALSE},
        {0x0, 0x55, VD_EVENT_MOUSE_BUTTON, FALSE},
        {UMD_POINTIX_BIT, 0x56, VD_EVENT_MOUSE_BUTTON, FALSE},
        {UMD_POINTIX_BIT, 0x55, VD_EVENT_MOUSE_MOVE, FALSE},
    };
    for (const auto& c : cases) {
        tHardwareEvent event{};
        event.DUID = 0x55;
        event.EventType = VD_EVENT_MOUSE_BUTTON;
        event.EventUMDFlag = c.umdFlag;
        // The DUID is taken from the first registration and the event type from the second, so
        // each one has just that field set.
        tEventRegistration request{};
        request.DUID = c.requestDuid;
        tEventRegistration requestEvent{};
        requestEvent.EventType = c.requestType;
        EXPECT_EQ(evaluate(&request, &requestEvent, &event, 0), c.compatible)
            << std::hex << c.umdFlag << " " << c.requestDuid << " " << c.requestType;
    }
    tHardwareEvent event{};
    tEventRegistration request{};
    EXPECT_FALSE(evaluate(nullptr, &request, &event, 0));
    EXPECT_FALSE(evaluate(&request, nullptr, &event, 0));
    EXPECT_FALSE(evaluate(&request, &request, nullptr, 0));
}

// Clearing needs bit 0 of the cleanup flags and bit 0x200 of the settings; it then removes 0x200
// and 0x400 together. So 0x610 becomes 0x010, while 0x400 alone stays as it is.
TEST_F(ModuleExportsTest, DeviceCleanupClearsTheModifierStateOnlyWhenAskedAndSet) {
    auto cleanup = Export<PFN_POINTIX_DEVICE_CLEANUP>(s_module, POINTIX_EXPORT_DEVICE_CLEANUP);
    const struct {
        ULONG cleanupFlags;
        ULONG settingsBefore;
        ULONG settingsAfter;
    } cases[] = {
        {0x1, 0x610, 0x010},
        {0x1, 0x200, 0x000},
        {0x3, 0x600, 0x000},
        {0x0, 0x600, 0x600},
        {0x2, 0x600, 0x600},
        {0x1, 0x400, 0x400},
        {0x1, 0x0B0, 0x0B0},
    };
    for (const auto& c : cases) {
        tPointixDeviceInfo info{};
        info.ulDeviceNumber = 3;
        tDevice device{};
        device.DeviceType = VD_DEVICETYPE_MOUSE;
        device.pUMDinfo[UMD_POINTIX] = &info;
        device.dwSettingsFlags = c.settingsBefore;
        EXPECT_TRUE(cleanup(&device, c.cleanupFlags, 0));
        EXPECT_EQ(device.dwSettingsFlags, c.settingsAfter) << std::hex << c.cleanupFlags << " " << c.settingsBefore;
    }
    EXPECT_TRUE(Traced("PointixDeviceCleanup - Disabling RIVIZODE modifier\n"));
    // A null device is accepted and still answers TRUE.
    EXPECT_TRUE(cleanup(nullptr, 0x1, 0));
}

}  // namespace
}  // namespace teskpx::test
