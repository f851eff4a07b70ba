// Modules: loading a library by its Windows name, DllMain attach and detach in order,
// reference counts, exports and module file names.
#include <gtest/gtest.h>
#include <os/machine.h>
#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

#include "files_test_util.h"
#include "support/child_process.h"

namespace {

// Loads and frees one test library and follows its DllMain through the debug text it sends out.
// DllMainLog catches that text while it is in scope, and the tests compare the whole list of
// reports after a load or a free. Attach is expected only when the library is not loaded yet, so
// successful loads in this process are paired with FreeLibrary; a load left over would upset the
// next test. Detach at process exit can't be seen from inside, so the last test runs a child whose
// error output goes to a disk file and reads that afterwards.
constexpr const char* kLibrary = "k32testdll.dll";  // built as libk32testdll.so beside the tests

// Collects the test library's DllMain reports.
class DllMainLog {
public:
    // The sink keeps a pointer to this object, so the log has to stay where it is while installed.
    // The destructor's body removes the sink before m_lock and m_lines are destroyed.
    DllMainLog() {
        os::SetDebugSink([this](const char* text) {
            std::lock_guard<std::mutex> guard(m_lock);
            // rfind with position 0 asks whether the text starts with the prefix, so other debug
            // output is dropped. The prefix is 11 characters with its space: "k32testdll attach 0"
            // is kept as "attach 0".
            if (std::string(text).rfind("k32testdll ", 0) == 0) m_lines.emplace_back(text + 11);
        });
    }
    ~DllMainLog() { os::SetDebugSink(nullptr); }
    std::vector<std::string> Lines() {
        // The copy is made under the lock, so a caller can compare it while new reports are being
        // added.
        std::lock_guard<std::mutex> guard(m_lock);
        return m_lines;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

using Lines = std::vector<std::string>;

TEST(Modules, AttachOnFirstLoadDetachOnLastFree) {
    DllMainLog log;
    HMODULE first = LoadLibraryA(kLibrary);
    ASSERT_NE(first, nullptr) << "error " << GetLastError() << ": is tests/platform/kernel32_support in the build?";
    // The digit tells whether DllMain's reserved argument was non-NULL. It is 0 for a load or free
    // made by a call, and 1 for the detach at process exit in the last test.
    EXPECT_EQ(log.Lines(), (Lines{"attach 0"}));
    HMODULE second = LoadLibraryA("K32TESTDLL");  // another spelling, the same module
    EXPECT_EQ(second, first);
    // GetModuleHandleA adds no reference, so the two loads above need just two frees.
    EXPECT_EQ(GetModuleHandleA(kLibrary), first);
    EXPECT_EQ(log.Lines(), (Lines{"attach 0"}));

    auto loads = reinterpret_cast<int(WINAPI*)(void)>(GetProcAddress(first, "K32TestDllLoads"));
    ASSERT_NE(loads, nullptr);
    EXPECT_EQ(loads(), 1);

    // The count goes from 2 to 1 here, so nothing is reported; the free of first brings it to 0
    // and causes the detach.
    EXPECT_TRUE(FreeLibrary(second));
    EXPECT_EQ(log.Lines(), (Lines{"attach 0"}));
    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_EQ(log.Lines(), (Lines{"attach 0", "detach 0"}));
    EXPECT_EQ(GetModuleHandleA(kLibrary), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));

    // A new load is a new attach.
    HMODULE again = LoadLibraryA(kLibrary);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(FreeLibrary(again));
    EXPECT_EQ(log.Lines(), (Lines{"attach 0", "detach 0", "attach 0", "detach 0"}));
}

TEST(Modules, RefusedAttachFailsTheLoad) {
    DllMainLog log;
    ASSERT_TRUE(SetEnvironmentVariableA("K32TESTDLL_REFUSE", "1"));
    HMODULE module = LoadLibraryA(kLibrary);
    // The error is saved at once because the next call may change it. The variable is cleared
    // before the checks so that later loads in this process are not refused.
    DWORD error = GetLastError();
    SetEnvironmentVariableA("K32TESTDLL_REFUSE", NULL);
    EXPECT_EQ(module, nullptr);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
    // A refused attach is still followed by a detach, and the module is no longer found by name.
    EXPECT_EQ(log.Lines(), (Lines{"attach 0", "detach 0"}));
    EXPECT_EQ(GetModuleHandleA(kLibrary), nullptr);
}

TEST(Modules, MissingModulesAndExports) {
    EXPECT_EQ(LoadLibraryA("k32-no-such-module.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(LoadLibraryA("C:\\no\\such\\folder\\x.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));

    HMODULE module = LoadLibraryA(kLibrary);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(GetProcAddress(module, "NoSuchExport"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    FreeLibrary(module);

    int notAModule = 0;
    // The address of a local is not null but names no loaded module, so both calls below have to
    // recognise their own modules.
    EXPECT_FALSE(FreeLibrary(reinterpret_cast<HMODULE>(&notAModule)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(GetProcAddress(reinterpret_cast<HMODULE>(&notAModule), "DllMain"), nullptr);
}

TEST(Modules, FileNamesAreWindowsPaths) {
    char exe[MAX_PATH];
    DWORD length = GetModuleFileNameA(NULL, exe, sizeof(exe));
    ASSERT_GT(length, 0u);
    EXPECT_EQ(std::string(exe, 3), "Z:\\");
    // NULL and the handle from GetModuleHandleA(NULL) both mean the executable. On success the
    // result is the length without the terminator, so std::string(exe, length) below is the whole
    // path.
    EXPECT_EQ(GetModuleFileNameA(GetModuleHandleA(NULL), exe, sizeof(exe)), length);

    HMODULE module = LoadLibraryA(kLibrary);
    ASSERT_NE(module, nullptr);
    char path[MAX_PATH];
    DWORD pathLength = GetModuleFileNameA(module, path, sizeof(path));
    std::string name(path, pathLength);
    // The library was asked for under its .dll name, but the path reports the file really loaded.
    EXPECT_EQ(name.substr(name.find_last_of('\\') + 1), "libk32testdll.so");
    // The library lies beside the executable.
    std::string exeFolder(exe, std::string(exe, length).find_last_of('\\'));
    EXPECT_EQ(name.substr(0, name.find_last_of('\\')), exeFolder);
    // Loading it by that full Windows path finds the same module.
    HMODULE byPath = LoadLibraryA(path);
    EXPECT_EQ(byPath, module);
    // The load by path added a reference to the same module, so it is given back here; the free at
    // the end matches the first load.
    FreeLibrary(byPath);

    // Too small a buffer: cut, terminated, the size returned, ERROR_INSUFFICIENT_BUFFER.
    char small[8];
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameA(module, small, sizeof(small)), sizeof(small));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // Eight bytes hold seven characters and the terminator, so the first seven of the full path
    // are expected.
    EXPECT_EQ(std::string(small), name.substr(0, sizeof(small) - 1));
    FreeLibrary(module);
}

// Child: loads the library and ends without freeing it.
TESKPX_CHILD(load_and_exit) { return LoadLibraryA(kLibrary) ? 0 : 1; }

TEST(Modules, ProcessExitDetachesWhatIsStillLoaded) {
    std::string path = teskpx::test::FreshFolder("module-exit") + "\\stderr.txt";
    HANDLE file = teskpx::test::Open(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // The child gets a copy of this process's environment as it stands at CreateProcessA, since no
    // block is passed. The variable is therefore set before that call and cleared right after it.
    SetEnvironmentVariableA("TESKPX_DEBUG_OUTPUT", "stderr");
    char exe[MAX_PATH];
    GetModuleFileNameA(NULL, exe, sizeof(exe));
    char line[] = "child --child load_and_exit";
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdError = file;
    PROCESS_INFORMATION info{};
    // Handle inheritance must be TRUE, or the value in hStdError would mean nothing in the child.
    // The program comes from exe; the first word of line only fills the child's argv[0].
    BOOL started = CreateProcessA(exe, line, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &info);
    SetEnvironmentVariableA("TESKPX_DEBUG_OUTPUT", NULL);
    CloseHandle(file);
    ASSERT_TRUE(started);
    CloseHandle(info.hThread);
    // The detach is written while the child exits, so the file is complete only after this wait.
    EXPECT_EQ(teskpx::test::WaitChild(info.hProcess), 0);
    // Detach at exit carries a non-NULL reserved argument.
    EXPECT_EQ(teskpx::test::ReadAll(path), "k32testdll attach 0k32testdll detach 1");
}

}  // namespace
