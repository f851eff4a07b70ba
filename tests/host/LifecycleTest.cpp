// Loading and starting a module, the client-process refusal, shutdown, and the host's
// blocks as the module receives them.
#include <cfgmgr32.h>

#include <filesystem>
#include <fstream>

#include "HostFixture.h"
#include "support/temp_prefix.h"

namespace teskpx::host::test {
namespace {

// Follows a device manager from Start to Stop and checks what it reports when it cannot start. The
// tests adjust a copy of DefaultOptions, pass it to StartHost, and look for fragments of the
// message in error. What the module saw is read from its recorded state, and GetModuleHandleA
// tells whether its library is still loaded. One device manager runs per process at a time, so a
// refused start has to leave the process free for the next.
TEST_F(HostTest, StartsTheModuleOnItsWindowThreadAndShutsItDown) {
    ASSERT_TRUE(StartHost()) << error;
    EXPECT_TRUE(host->Running());
    EXPECT_EQ(umd->mainInit, 1);
    // The module was handed the very table that the host returns from Table().
    EXPECT_EQ(umd->api, api);
    EXPECT_NE(umd->initThreadId, GetCurrentThreadId()) << "PointixMainInit runs on the host's window thread";
    ASSERT_NE(umd->window, nullptr);
    EXPECT_TRUE(IsWindow(umd->window));

    // The table's data entries and the blocks they point at.
    ASSERT_NE(api->pMainShare, nullptr);
    EXPECT_EQ(api->pGbl->ulProcessType, 1u);
    EXPECT_NE(api->pGbl->hDeviceListMutex, nullptr);
    EXPECT_NE(api->pMain->hHWEventListMutex, nullptr);
    EXPECT_NE(api->pMain->hInUseEvent, nullptr);
    EXPECT_EQ(api->pMain->HWEventList.pFirst, nullptr);
    EXPECT_EQ(api->pMain->HWEventList.ulCount, 0u);
    EXPECT_EQ(api->pMain->ulModelCount, host->Models().Entries().size());
    EXPECT_EQ(api->pMain->pModelTable[0].ulModelId, host->Models().Entries()[0].modelId);
    EXPECT_GT(api->pMainShare->Header.lSize, static_cast<LONG>(sizeof(tMainShare)));
    EXPECT_EQ(api->pMainShare->DeviceList.ulItemSize, LIST_ITEM_HEADER_SIZE + sizeof(tDevice));
    // An empty device list in the shared area is marked by VD_INVALID_POS, unlike the hardware
    // event list above, whose first entry is a null pointer.
    EXPECT_EQ(api->pMainShare->DeviceList.First, VD_INVALID_POS);
    EXPECT_EQ(api->CM_Get_Parent, &CM_Get_Parent);
    EXPECT_NE(api->CM_Get_Child, nullptr);
    EXPECT_NE(api->CM_Get_Sibling, nullptr);
    EXPECT_EQ(api->CM_Locate_DevNodeA, &CM_Locate_DevNodeA);
    EXPECT_EQ(api->CMP_WaitNoPendingInstallEvents, &CMP_WaitNoPendingInstallEvents);

    // PointixControl reaches the module.
    EXPECT_TRUE(host->Control(1));
    // The module gives the answer: it is called for 7 as well as for 1, so two control calls are
    // recorded although one returns false.
    EXPECT_FALSE(host->Control(7));
    ASSERT_EQ(umd->Calls("control").size(), 2u);

    // What is left at shutdown is discarded, nothing leaks (checked by the sanitizer builds).
    tDevice* left = NewDevice();
    const auto sub = host->Subscribe(left->DUID, VD_EVENT_MOUSE_MOVE);
    ASSERT_EQ(sub.status, VD_SUCCESS);

    TestUmdState* state = umd;
    // This second reference is dropped by FreeLibrary at the end. The module being gone after that
    // shows that the host gave up its own reference in Stop.
    HMODULE pin = LoadLibraryA("teskpx_test_umd");  // keeps the state readable after the host unloads it
    host->Stop();
    EXPECT_FALSE(host->Running());
    EXPECT_EQ(state->mainExit, 1);
    EXPECT_TRUE(state->windowExistedAtExit);
    EXPECT_TRUE(state->windowDestroyed) << "the host pumps until the hidden window is gone";
    EXPECT_FALSE(IsWindow(state->window));
    // The handle can still be asked about after Stop, and reads as closed.
    EXPECT_TRUE(host->SubscriptionClosed(sub.handle));
    EXPECT_TRUE(host->Devices().empty());
    host->Stop();  // idempotent
    EXPECT_EQ(state->mainExit, 1);
    FreeLibrary(pin);
    EXPECT_EQ(GetModuleHandleA("teskpx_test_umd"), nullptr) << "the module is unloaded at the end";
}

TEST_F(HostTest, AClientProcessSeesTheModuleRefuse) {
    HostOptions options = DefaultOptions();
    // Everything else stays at its default, so the refusal comes from the process type alone.
    options.processType = PROCESS_CLIENT;
    EXPECT_FALSE(StartHost(options));
    EXPECT_NE(error.find("refused to start"), std::string::npos) << error;
    EXPECT_NE(error.find("client process"), std::string::npos) << error;
    EXPECT_FALSE(host->Running());
    EXPECT_EQ(GetModuleHandleA("teskpx_test_umd"), nullptr);
    // The machine is free again for a device manager of the main process.
    EXPECT_TRUE(StartHost()) << error;
}

TEST_F(HostTest, StartFailuresAreReported) {
    struct Case {
        const char* what;
        HostOptions options;
        const char* expected;
    };
    HostOptions missing = DefaultOptions();
    missing.modules = {ModuleEntry{"no_such_module", 1}};
    HostOptions noExports = DefaultOptions();
    // This library can be loaded, so the start gets past loading and fails on the missing exports.
    noExports.modules = {ModuleEntry{"teskpx_platform", 1}};
    HostOptions badSlot = DefaultOptions();
    badSlot.modules = {ModuleEntry{"teskpx_test_umd", 13}};
    HostOptions twice = DefaultOptions();
    // Two different libraries claim slot 1. The first entry is valid and takes it, so it is the
    // second that is turned down.
    twice.modules = {ModuleEntry{"teskpx_test_umd", 1}, ModuleEntry{"teskpx_test_umd4", 1}};
    HostOptions tooMany = DefaultOptions();
    tooMany.maxDevices = 100000;
    for (Case& c : std::vector<Case>{{"missing library", missing, "cannot load module \"no_such_module\""},
                                     {"no exports", noExports, "lacks the exports PointixMainInit"},
                                     {"slot out of range", badSlot, "UMD slot 13"},
                                     {"slot taken twice", twice, "UMD slot 1 is not free"},
                                     {"area too large", tooMany, "cannot hold 100000 device records"}}) {
        EXPECT_FALSE(StartHost(c.options)) << c.what;
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.what << ": " << error;
        // Destroys the failed manager before the next case builds its own.
        host.reset();
    }
}

TEST_F(HostTest, AMalformedModelDatabaseIsRefusedClearly) {
    const std::string folder = teskpx::test::MakeTempFolder("hostmodels");
    const std::string path = folder + "/models.json";
    std::ofstream(path) << R"({ "models": [ { "name": "Ok", "class": "mouse", "number": 1 },
                                           { "name": "Bad", "class": "mouse", "number": 2, "pid": "x" } ] })";
    HostOptions options = DefaultOptions();
    // The defaults come with a loaded database. Clearing it makes Start read the broken file by
    // its path.
    options.models.reset();
    options.modelDatabasePath = path;
    EXPECT_FALSE(StartHost(options));
    EXPECT_NE(error.find(path), std::string::npos) << error;
    // Entries are counted from zero, so "model 1" is the second entry. The message has to name the
    // file, the entry and the field, to let a user find the mistake.
    EXPECT_NE(error.find("model 1 (\"Bad\")"), std::string::npos) << error;
    EXPECT_NE(error.find("field \"pid\""), std::string::npos) << error;
    EXPECT_EQ(GetModuleHandleA("teskpx_test_umd"), nullptr) << "nothing is loaded for a broken database";
    std::filesystem::remove_all(folder);
}

TEST_F(HostTest, OnlyOneDeviceManagerRunsPerProcess) {
    ASSERT_TRUE(StartHost()) << error;
    // A separate object beside the fixture's host. Its failed start must also leave the running
    // one undisturbed, as checked last.
    DeviceManager second(DefaultOptions());
    std::string message;
    EXPECT_FALSE(second.Start(&message));
    EXPECT_NE(message.find("another device manager"), std::string::npos) << message;
    EXPECT_TRUE(host->Running());
}

TEST_F(HostTest, SessionStateEnumerationsAndDriverGoneAreReported) {
    HostOptions options = DefaultOptions();
    options.keepDevNodeNotification = true;
    options.traceLevel = 0x21;
    ASSERT_TRUE(StartHost(options)) << error;
    EXPECT_TRUE(api->pMain->bKeepDevNodeNotification);
    EXPECT_EQ(api->pMainShare->dwDebugLevel, 0x21u);
    EXPECT_TRUE(host->SessionConnected());
    host->SetSessionConnected(false);
    // Tests just the one bit here; after reconnecting, the whole state must be back to zero.
    EXPECT_EQ(api->pMain->ulSessionState & VD_SESSION_NOT_CONNECTED, VD_SESSION_NOT_CONNECTED);
    EXPECT_FALSE(host->SessionConnected());
    host->SetSessionConnected(true);
    EXPECT_EQ(api->pMain->ulSessionState, 0u);

    EXPECT_EQ(host->EnumerationCount(), 0u);
    EXPECT_FALSE(host->WaitEnumerationDone(0, 50)) << "a bounded wait ends without a pass";
    api->DevMgrEnumerationDone();
    // The first argument is the number of passes already seen, so the wait asks for a count above
    // 0. A pass that finished before the call satisfies it.
    EXPECT_TRUE(host->WaitEnumerationDone(0, 1000));
    EXPECT_EQ(host->EnumerationCount(), 1u);

    api->DevMgrReportUnknownModel(1, 200, 0);
    api->DevMgrReportUnknownModel(1, 200, 0);
    api->DevMgrReportUnknownModel(1, 7, 0);
    const auto unknown = host->UnknownModels();
    // Three reports give two entries: 200 is counted twice and 7 once. They stand in the order
    // first reported, not by number.
    ASSERT_EQ(unknown.size(), 2u);
    EXPECT_EQ(unknown[0].model, 200u);
    EXPECT_EQ(unknown[0].count, 2u);
    EXPECT_EQ(unknown[1].model, 7u);

    api->DevMgrNotifyDriverGone(0, 0, 0, 1, 0);
    EXPECT_EQ(host->DriverGoneCount(), 1u);
}

}  // namespace
}  // namespace teskpx::host::test
