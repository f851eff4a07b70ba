// The client's set-up through the trace core: event and area, the process-id slots,
// the start of the viewer (once, from the "Path" folder or the module's own) and its
// claim, an area of another layout, and shutdown.
#include <sys/stat.h>

#include <fstream>

#include "es_test_util.h"

namespace teskpx::test {
namespace {

using EsClientSetupTest = EsClientTest;

bool HasLine(const std::vector<std::string>& lines, const std::string& part) {
    for (const auto& line : lines) {
        if (line.find(part) != std::string::npos) return true;
    }
    return false;
}

std::string ProgramFolderPosix() {
    char exe[MAX_PATH];
    DWORD length = GetModuleFileNameA(NULL, exe, sizeof(exe));
    std::string posix = os::ToPosixPath(std::string(exe, length));
    return posix.substr(0, posix.find_last_of('/'));
}

TEST_F(EsClientSetupTest, FirstErrorSetsUpTheAreaAndStartsTheViewer) {
    std::string folder = MakeTempFolder("viewer-path");
    std::string program = folder + "/VantEscp.exe";
    std::ofstream(program) << "#!/bin/sh\n";
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    SetStringValue(HKEY_LOCAL_MACHINE, TRACE_SETTINGS_KEY, "Path", os::ToWindowsPath(folder));
    InitWithRouting(0x714);  // the default, and other lines to the debugger for the client's info lines

    TRACE_ERROR("Caller", "something failed");

    tEsSharedArea* area = EsGetSharedArea();
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->dwSizeWord, ES_SIZE_WORD);
    EXPECT_EQ(area->alClientPids[0], static_cast<LONG>(GetCurrentProcessId()));
    ASSERT_EQ(SpawnRecorder::Calls().size(), 1u);
    EXPECT_EQ(SpawnRecorder::Calls()[0].path, program);
    EXPECT_EQ(SpawnRecorder::Calls()[0].argv, (std::vector<std::string>{"VantEscp.exe", "MEM:Local\\VantErrScope"}));
    EXPECT_EQ(area->lLaunchClaimed, 1);
    EXPECT_EQ(area->lShutdownRequested, 0);
    // The line itself, as an error entry.
    EXPECT_EQ(RingByte(area, 1), 'e');
    EXPECT_EQ(area->lSequence, 1);
    auto lines = DebugLines();
    EXPECT_TRUE(HasLine(lines, "EsInitializeClient - EsEvent is 0x"));
    EXPECT_TRUE(HasLine(lines, "EsInitializeClient - Setting EsPresent to TRUE"));
    EXPECT_TRUE(HasLine(lines, "EsInitializeServer - Launching VantEscp.exe"));

    // A second error finds the claim set and starts nothing; the process stays
    // registered once.
    TRACE_ERROR("Caller", "failed again");
    EXPECT_EQ(SpawnRecorder::Calls().size(), 1u);
    EXPECT_EQ(area->lSequence, 2);
    EXPECT_EQ(area->alClientPids[1], 0);
}

TEST_F(EsClientSetupTest, WithoutPathTheViewerComesFromTheProgramsFolder) {
    InitWithRouting(TRACE_DEFAULT_ROUTING);
    TRACE_ERROR("Caller", "start it");
    ASSERT_EQ(SpawnRecorder::Calls().size(), 1u);
    // The built viewer lies beside the test program, without the ".exe".
    EXPECT_EQ(SpawnRecorder::Calls()[0].path, ProgramFolderPosix() + "/VantEscp");
}

TEST_F(EsClientSetupTest, FailedLaunchReleasesTheClaim) {
    struct Case {
        const char* name;
        bool missingFolder;  // else the process cannot be created
    } const cases[] = {{"no such program", true}, {"process creation fails", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EsResetClientState();
        TraceResetState();
        SpawnRecorder::Calls().clear();
        SpawnRecorder::FailWith() = c.missingFolder ? 0 : EAGAIN;
        SetStringValue(HKEY_LOCAL_MACHINE, TRACE_SETTINGS_KEY, "Path",
                       c.missingFolder ? "C:\\no\\such\\folder" : os::ToWindowsPath(ProgramFolderPosix()));
        InitWithRouting(0x714);
        ClearDebugLines();
        TRACE_ERROR("Caller", "first");
        tEsSharedArea* area = EsGetSharedArea();
        ASSERT_NE(area, nullptr);
        EXPECT_EQ(area->lLaunchClaimed, 0);
        EXPECT_TRUE(HasLine(DebugLines(), "EsInitializeServer - Setting EsPresent to FALSE"));
        // The line still reaches the ring, and the next error tries again.
        EXPECT_EQ(area->lSequence, 1);
        TRACE_ERROR("Caller", "second");
        EXPECT_EQ(SpawnRecorder::Calls().size(), c.missingFolder ? 0u : 2u);
        EXPECT_EQ(area->lLaunchClaimed, 0);
        EXPECT_EQ(area->lSequence, 2);
    }
}

TEST_F(EsClientSetupTest, ViewerIsStartedOnlyWhenRoutingAndStateAllow) {
    struct Case {
        const char* name;
        DWORD routing;
        DWORD level;
        LONG viewerRunning;
        bool starts;
    } const cases[] = {
        {"error, default routing", 0x710, TRACE_LEVEL_ERROR, 0, true},
        {"warning, default routing", 0x710, TRACE_LEVEL_WARNING, 0, false},
        {"warning, start on warnings", 0x720, TRACE_LEVEL_WARNING, 0, true},
        {"error, viewer already running", 0x710, TRACE_LEVEL_ERROR, 4242, false},
        {"error, no start bit", 0x700, TRACE_LEVEL_ERROR, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EsResetClientState();
        TraceResetState();
        SpawnRecorder::Calls().clear();
        tEsSharedArea* area = OpenArea();
        area->lViewerRunning = c.viewerRunning;
        InitWithRouting(c.routing);
        TraceSetFunction("Caller");
        TracePrint(c.level, "line");
        EXPECT_EQ(SpawnRecorder::Calls().size(), c.starts ? 1u : 0u);
        EXPECT_EQ(area->lSequence, 1);
    }
}

TEST_F(EsClientSetupTest, AreaWithAnotherSizeWordIsLeftAlone) {
    // Someone else's object of that name, of the full size.
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, ES_MAPPING_SIZE,
                                        ES_SHARED_AREA_NAME);
    ASSERT_NE(mapping, nullptr);
    auto* foreign = static_cast<tEsSharedArea*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(foreign, nullptr);
    foreign->dwSizeWord = 12345;

    InitWithRouting(0x701);
    TRACE_ERROR("Caller", "nowhere to go");
    TRACE_ERROR("Caller", "still nowhere");
    EXPECT_FALSE(EsIsPresent());
    EXPECT_EQ(foreign->dwSizeWord, 12345u);
    EXPECT_EQ(foreign->lHead, 0);
    EXPECT_EQ(foreign->lSequence, 0);
    EXPECT_EQ(foreign->alClientPids[0], 0);
    EXPECT_EQ(foreign->abRing[0], 0);
    EXPECT_TRUE(HasLine(DebugLines(), "EsInitializeClient - failed to open shared memory"));
    EXPECT_TRUE(SpawnRecorder::Calls().empty());
    UnmapViewOfFile(foreign);
    CloseHandle(mapping);
}

TEST_F(EsClientSetupTest, SmallerObjectOfTheNameIsNotUsed) {
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, 4096, ES_SHARED_AREA_NAME);
    ASSERT_NE(mapping, nullptr);
    auto* foreign = static_cast<DWORD*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(foreign, nullptr);
    foreign[0] = ES_SIZE_WORD;  // even with the right size word
    EXPECT_FALSE(EsOpenSharedMemory(ES_SHARED_AREA_NAME));
    EXPECT_FALSE(EsIsPresent());
    UnmapViewOfFile(foreign);
    CloseHandle(mapping);
}

TEST_F(EsClientSetupTest, ProcessIdTakesTheFirstFreeSlotOrClobbersTheLast) {
    const LONG self = static_cast<LONG>(GetCurrentProcessId());
    struct Case {
        const char* name;
        int taken;      // slots 0..taken-1 hold other processes
        int ownSlot;    // slot that already holds this process, or -1
        int expected;   // slot that holds this process afterwards
        bool warning;
    } const cases[] = {
        {"empty table", 0, -1, 0, false},
        {"three taken", 3, -1, 3, false},
        {"already registered", 2, 6, 6, false},
        {"nine taken", 9, -1, 9, false},
        {"eleventh process", 10, -1, 9, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EsResetClientState();
        TraceResetState();
        InitWithRouting(0x702);  // warnings to the debugger
        tEsSharedArea* area = OpenArea();
        for (int i = 0; i < c.taken; ++i) area->alClientPids[i] = 100000 + i;
        if (c.ownSlot >= 0) area->alClientPids[c.ownSlot] = self;
        ClearDebugLines();
        EXPECT_TRUE(EsClientSavePid());
        EXPECT_TRUE(EsClientSavePid());  // once is enough
        for (int i = 0; i < static_cast<int>(ES_PID_SLOTS); ++i) {
            LONG want = i == c.expected ? self : i < c.taken ? 100000 + i : (i == c.ownSlot ? self : 0);
            EXPECT_EQ(area->alClientPids[i], want) << "slot " << i;
        }
        bool warned = HasLine(DebugLines(), "no empty slot for PID in shared memory, so clobbering last slot");
        EXPECT_EQ(warned, c.warning);
    }
}

TEST_F(EsClientSetupTest, ShutdownSetsTheWordAndForgetsTheEvent) {
    EXPECT_FALSE(EsShutdownServer());
    InitWithRouting(0x700);
    TRACE_INFO("Caller", "set up");
    tEsSharedArea* area = EsGetSharedArea();
    ASSERT_NE(area, nullptr);
    HANDLE watcher = OpenEventA(SYNCHRONIZE, FALSE, ES_SHARED_AREA_NAME ES_EVENT_SUFFIX);
    ASSERT_NE(watcher, nullptr);
    WaitForSingleObject(watcher, 0);  // the line's signal
    EXPECT_TRUE(EsShutdownServer());
    EXPECT_EQ(area->lShutdownRequested, 1);
    EXPECT_EQ(WaitForSingleObject(watcher, 0), WAIT_OBJECT_0);
    // Its own line went to the ring as well; the next line opens the event again (and
    // signals it for a viewer that has read everything).
    EXPECT_EQ(area->lSequence, 2);
    area->lTail = area->lHead;
    TRACE_INFO("Caller", "after shutdown");
    EXPECT_EQ(area->lSequence, 3);
    EXPECT_EQ(WaitForSingleObject(watcher, 0), WAIT_OBJECT_0);
    CloseHandle(watcher);
    TraceExit();
}

}  // namespace
}  // namespace teskpx::test
