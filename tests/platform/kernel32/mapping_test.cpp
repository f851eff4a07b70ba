// File mappings: paging-file sections, named ones shared in and between processes of
// one machine, views and their lifetime.
#include <gtest/gtest.h>
#include <windows.h>

#ifndef _WIN32
#include <os/syscalls.h>

#include <cerrno>
#include <filesystem>

#include "support/temp_prefix.h"
#endif

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/conformance.h"
#include "support/child_process.h"

namespace {

// Tests sections of shared memory by writing through one view and reading through another, in this
// process or in a child. CreateSection makes paging-file sections under names from UniqueName; the
// child bodies receive such a name as an argument and report back through words in the section and
// an exit code. Whether a create made a section or found one is told by the last error alone, so
// it has to be read before another call can change it. Blocks outside Windows also make system
// calls fail on purpose, to check which error the caller gets.
constexpr DWORD kSize = 128 * 1024;

std::string UniqueName(const char* tag) {
    static int counter = 0;
    return "Local\\k32map-" + std::string(tag) + "-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(++counter);
}

// Passing INVALID_HANDLE_VALUE in place of a file asks for paging-file memory. An empty name
// becomes NULL, which makes the section unnamed; one with no name cannot be found by a second
// create.
HANDLE CreateSection(const std::string& name, DWORD size = kSize, DWORD protect = PAGE_READWRITE) {
    return CreateFileMappingA(INVALID_HANDLE_VALUE, NULL, protect, 0, size, name.empty() ? NULL : name.c_str());
}

bool AllZero(const void* memory, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(memory);
    for (size_t i = 0; i < size; ++i) {
        if (bytes[i]) return false;
    }
    return true;
}

// Child: opens the named section, checks the parent's word, answers with its own.
TESKPX_CHILD(mapping_peer) {
    // Each failure has its own exit code. 20 is kept for a name that does not exist, so a parent
    // can tell that from a failed open of another kind.
    if (argc < 1) return 10;
    HANDLE section = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, argv[0]);
    if (!section) return GetLastError() == ERROR_FILE_NOT_FOUND ? 20 : 11;
    // Size 0 maps from the offset to the section's end. The words are volatile because another
    // process reads and writes them too.
    auto* words = static_cast<volatile uint32_t*>(MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    if (!words) return 12;
    int result = words[0] == 0xC0FFEE ? 0 : 13;
    // Written even when the parent's word was wrong, so the exit code and this word report
    // separately on the two directions.
    words[1] = 0xBEEF;
    UnmapViewOfFile(const_cast<uint32_t*>(words));
    CloseHandle(section);
    return result;
}

// Child: creates (or finds) the section, counts itself and whether it created it, waits
// until all `count` peers are in, and exits 0 when exactly one of them created it.
TESKPX_CHILD(mapping_race) {
    if (argc < 2) return 10;
    HANDLE section = CreateFileMappingA(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, kSize, argv[0]);
    if (!section) return 11;
    // Read before MapViewOfFile, which could change the last error and lose the answer.
    bool created = GetLastError() != ERROR_ALREADY_EXISTS;
    auto* words = static_cast<LONG*>(MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    if (!words) return 12;
    // Must come before the count of arrivals below. Once words[0] reaches 8, all eight peers are
    // past this line, so words[1] holds its final value.
    if (created) InterlockedIncrement(&words[1]);
    InterlockedIncrement(&words[0]);
    LONG count = static_cast<LONG>(std::strtol(argv[1], nullptr, 10));
    // Exchanging 0 for 0 is an atomic read. Waiting also keeps this peer's handle open until the
    // others are in; if it left early, the section could vanish and a late peer would create
    // another. The limit is 2000 sleeps of 5 ms, about ten seconds.
    for (int wait = 0; wait < 2000 && InterlockedCompareExchange(&words[0], 0, 0) < count; ++wait) Sleep(5);
    int result = InterlockedCompareExchange(&words[0], 0, 0) == count && words[1] == 1 ? 0 : 13;
    UnmapViewOfFile(words);
    CloseHandle(section);
    return result;
}

TEST(FileMapping, RacingCreatorsAgreeOnOneNewSection) {
    constexpr int kPeers = 8;
    std::string name = UniqueName("race");
    std::vector<HANDLE> children;
    // All peers are started before the first wait, because each one stays until it has counted all
    // eight.
    for (int i = 0; i < kPeers; ++i) children.push_back(teskpx::test::StartChild("mapping_race", {name, std::to_string(kPeers)}));
    for (HANDLE child : children) EXPECT_EQ(teskpx::test::WaitChild(child), 0);
}

TEST(FileMapping, NewSectionIsZeroedAndSecondCreateFindsIt) {
    std::string name = UniqueName("create");
    // An earlier error that the create has to overwrite: success on a new section sets the last
    // error to ERROR_SUCCESS and does not leave 77 in place.
    SetLastError(77);
    HANDLE first = CreateSection(name);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    auto* view = static_cast<uint32_t*>(MapViewOfFile(first, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(AllZero(view, kSize));
    view[5] = 42;

    HANDLE second = CreateSection(name, kSize * 2);  // the existing one, with its own size
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    auto* other = static_cast<uint32_t*>(MapViewOfFile(second, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, view);  // two addresses, one memory
    EXPECT_EQ(other[5], 42u);
    // Written after both views exist, so seeing it through the other one shows shared memory and
    // not a copy made when mapping.
    view[6] = 7;
    EXPECT_EQ(other[6], 7u);
    // The second create asked for 256 KiB, yet one byte past 128 KiB is refused: the size from the
    // first create still holds.
    EXPECT_EQ(MapViewOfFile(second, FILE_MAP_READ, 0, 0, kSize + 1), nullptr);

    EXPECT_TRUE(UnmapViewOfFile(other));
    EXPECT_TRUE(UnmapViewOfFile(view));
    CloseHandle(second);
    CloseHandle(first);
}

TEST(FileMapping, LocalAndPlainNamesMeetGlobalDoesNot) {
    std::string name = UniqueName("scope");
    HANDLE local = CreateSection(name);
    ASSERT_NE(local, nullptr);
    // substr(6) leaves the name without Local\, which has to lead to the same section.
    HANDLE plain = OpenFileMappingA(FILE_MAP_READ, FALSE, name.substr(6).c_str());
    EXPECT_NE(plain, nullptr);
    HANDLE global = OpenFileMappingA(FILE_MAP_READ, FALSE, ("Global\\" + name.substr(6)).c_str());
    EXPECT_EQ(global, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    CloseHandle(plain);
    CloseHandle(local);
}

TEST(FileMapping, LivesWhileAHandleOrViewDoes) {
    std::string name = UniqueName("lifetime");
    HANDLE section = CreateSection(name);
    ASSERT_NE(section, nullptr);
    auto* view = static_cast<uint32_t*>(MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    view[0] = 99;
    // This was the sole handle, so from here on just the view holds the memory.
    CloseHandle(section);
    // The view keeps the section's memory, but its name goes with the last handle: a
    // create now makes a new section.
    HANDLE again = CreateSection(name);
    ASSERT_NE(again, nullptr);
    // Kept at once, before later calls can change the last error.
    DWORD created = GetLastError();
    // On the simulated machine the check inside is expected to fail, because the create still
    // finds the section through its view. If it passed there, the marker would fail the test.
    KNOWN_DEVIATION("a mapped view keeps a section's name after its last handle is closed") {
        EXPECT_EQ(created, static_cast<DWORD>(ERROR_SUCCESS));
    }
    // Holds whichever way the create went: the old view still shows its own data.
    EXPECT_EQ(view[0], 99u);
    // Both the handle and the view have to go before the open below, which expects to find
    // nothing.
    CloseHandle(again);
    UnmapViewOfFile(view);

    // With every handle and view gone, it is gone: open fails, create is fresh.
    EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, FALSE, name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    HANDLE fresh = CreateSection(name);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    auto* clean = static_cast<uint32_t*>(MapViewOfFile(fresh, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(clean, nullptr);
    // The 99 written earlier must not turn up in the new section.
    EXPECT_TRUE(AllZero(clean, kSize));
    UnmapViewOfFile(clean);
    CloseHandle(fresh);
}

TEST(FileMapping, SeenFromAChildProcess) {
    std::string name = UniqueName("child");
    HANDLE section = CreateSection(name);
    ASSERT_NE(section, nullptr);
    auto* words = static_cast<volatile uint32_t*>(MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(words, nullptr);
    // Written before the child starts, since the child checks this word as soon as it has mapped
    // the section.
    words[0] = 0xC0FFEE;
    EXPECT_EQ(teskpx::test::WaitChild(teskpx::test::StartChild("mapping_peer", {name})), 0);
    // Read after the child has exited, so its answer is already in place.
    EXPECT_EQ(words[1], 0xBEEFu);
    UnmapViewOfFile(const_cast<uint32_t*>(words));
    CloseHandle(section);
}

#ifndef _WIN32
// Simulated machines only: a second machine is a second prefix.
TEST(FileMapping, AnotherMachineDoesNotSeeIt) {
    std::string name = UniqueName("machine");
    HANDLE section = CreateSection(name);
    ASSERT_NE(section, nullptr);
    std::string other = teskpx::test::MakeTempFolder("othermachine");
    char saved[4096];
    DWORD length = GetEnvironmentVariableA("TESKPX_PREFIX", saved, sizeof(saved));
    // The old prefix must be known before it is replaced, or it could not be put back.
    ASSERT_GT(length, 0u);
    // The child takes over this environment when it starts, and with it the other prefix. The
    // parent's section stays open meanwhile, so the name does exist on the first machine.
    ASSERT_TRUE(SetEnvironmentVariableA("TESKPX_PREFIX", other.c_str()));
    HANDLE child = teskpx::test::StartChild("mapping_peer", {name});
    // Put back as soon as the child is started, so the rest of this process keeps its own prefix.
    SetEnvironmentVariableA("TESKPX_PREFIX", saved);
    EXPECT_EQ(teskpx::test::WaitChild(child), 20);  // not found there
    CloseHandle(section);
    std::error_code ignored;
    // The overload with an error code does not throw, so a failed cleanup does not fail the test.
    std::filesystem::remove_all(other, ignored);
}
#endif

TEST(FileMapping, UnnamedSectionsAndArgumentErrors) {
    HANDLE unnamed = CreateSection("");
    ASSERT_NE(unnamed, nullptr);
    auto* a = static_cast<char*>(MapViewOfFile(unnamed, FILE_MAP_WRITE, 0, 0, 0));
    // Maps just the first 4096 bytes, and for reading only; the two views need not agree in size
    // or access.
    auto* b = static_cast<char*>(MapViewOfFile(unnamed, FILE_MAP_READ, 0, 0, 4096));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    std::strcpy(a, "shared");
    EXPECT_STREQ(b, "shared");
    // Offsets follow the 64 KiB allocation granularity.
    void* second = MapViewOfFile(unnamed, FILE_MAP_READ, 0, 65536, 0);
    // The section is 128 KiB, so offset 65536 leaves its second half to map.
    EXPECT_NE(second, nullptr);
    UnmapViewOfFile(second);
    // 4096 is a whole page but not a multiple of 65536, and that is the multiple an offset needs.
    EXPECT_EQ(MapViewOfFile(unnamed, FILE_MAP_READ, 0, 4096, 0), nullptr);
    EXPECT_EQ(GetLastError(), 1132u);  // ERROR_MAPPED_ALIGNMENT
    UnmapViewOfFile(a);
    UnmapViewOfFile(b);

    // A section of the paging file needs a size.
    EXPECT_EQ(CreateSection(UniqueName("bad"), 0, PAGE_READWRITE), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    HANDLE executable = CreateSection(UniqueName("exec"), kSize, 0x40 /* PAGE_EXECUTE_READWRITE */);
    KNOWN_DEVIATION("CreateFileMappingA refuses executable sections") {
        EXPECT_NE(executable, nullptr);
    }
    // Closes the handle where executable sections are supported; elsewhere it is null.
    if (executable) CloseHandle(executable);
    HANDLE readOnly = CreateSection(UniqueName("ro"), kSize, PAGE_READONLY);
    ASSERT_NE(readOnly, nullptr);
    // A view cannot ask for more access than the section was created with.
    EXPECT_EQ(MapViewOfFile(readOnly, FILE_MAP_WRITE, 0, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(readOnly);

    // A local variable's address lies in no mapped view, so unmapping it must be refused.
    int local = 0;
    EXPECT_FALSE(UnmapViewOfFile(&local));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ADDRESS));
#ifndef _WIN32
    {
        // The simulated machine runs out of address space.
        os::ScopedSysCallFailure failure(os::SysCall::Map, 1, ENOMEM);
        // The section is still open and mapped without trouble before, so the null comes from the
        // forced failure. ENOMEM has to reach the caller as ERROR_NOT_ENOUGH_MEMORY.
        EXPECT_EQ(MapViewOfFile(unnamed, FILE_MAP_READ, 0, 0, 0), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    }
#endif
    CloseHandle(unnamed);
}

TEST(FileMapping, FileBackedSection) {
    char temp[MAX_PATH];
    GetTempPathA(sizeof(temp), temp);
    // The temporary path already ends in a backslash, so the name is added directly.
    std::string path = std::string(temp) + "k32map-" + std::to_string(GetCurrentProcessId()) + ".bin";
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // The file is empty at this point, so creating a section of 4096 bytes has to grow it.
    HANDLE section = CreateFileMappingA(file, NULL, PAGE_READWRITE, 0, 4096, NULL);
    ASSERT_NE(section, nullptr);
    auto* view = static_cast<char*>(MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    std::memcpy(view, "mapped", 6);
    // Starts inside the view, not at its base; size 0 means up to the end of the mapping.
    EXPECT_TRUE(FlushViewOfFile(view + 2, 0));
    UnmapViewOfFile(view);
    CloseHandle(section);
    char buffer[8] = {};
    DWORD read = 0;
    // Writing through the view did not move the file's position, so this reads from the start. Six
    // bytes go into a zeroed buffer of eight, which leaves a terminator for the comparison.
    ASSERT_TRUE(ReadFile(file, buffer, 6, &read, NULL));
    EXPECT_STREQ(buffer, "mapped");
    // The file keeps the section's size, not the six bytes written.
    EXPECT_EQ(GetFileSize(file, NULL), 4096u);
    CloseHandle(file);
    // Comes after the close, because the file was opened without sharing and could not be deleted
    // while open.
    DeleteFileA(path.c_str());
}

#ifndef _WIN32
// Simulated machine only (its disk is made full). Sections get their storage when they
// are made: a disk without room fails the create
// with ERROR_DISK_FULL, where a sparse file would fault at the first write into a page.
TEST(FileMapping, StorageComesUpFrontSoAFullDiskFailsTheCreate) {
    const std::string name = UniqueName("full");
    {
        os::ScopedSysCallFailure full(os::SysCall::Allocate, 1, ENOSPC);
        // The forced failure ends with this block, so the create further down works again under
        // the same name.
        EXPECT_EQ(CreateSection(name), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
    }
    // Opens instead of creating, since a create would make the section itself and hide what the
    // failed one left.
    HANDLE fresh = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name.c_str());
    EXPECT_EQ(fresh, nullptr) << "the failed create left no section behind";
    HANDLE section = CreateSection(name);
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)) << "a fresh section";
    CloseHandle(section);

    // A file-backed section that would grow its file: the file keeps its size.
    char temp[MAX_PATH];
    GetTempPathA(sizeof(temp), temp);
    const std::string path = std::string(temp) + "k32map-full-" + std::to_string(GetCurrentProcessId()) + ".bin";
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    // Three bytes are in the file, so the section of 65536 asked for below needs room for the
    // rest.
    ASSERT_TRUE(WriteFile(file, "abc", 3, &written, NULL));
    {
        os::ScopedSysCallFailure full(os::SysCall::Allocate, 1, ENOSPC);
        EXPECT_EQ(CreateFileMappingA(file, NULL, PAGE_READWRITE, 0, 65536, NULL), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
    }
    // Still 3 and not 65536: a create that fails must not leave the file grown.
    EXPECT_EQ(GetFileSize(file, NULL), 3u);
    CloseHandle(file);
    DeleteFileA(path.c_str());
}
#endif

}  // namespace
