// File handles: creation dispositions and their last errors, sharing between handles,
// reading, writing, the file pointer and the size.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>

#include "files_test_util.h"
#include "platform/conformance.h"
#include "support/child_process.h"

namespace {

using teskpx::test::FreshFolder;
using teskpx::test::Open;
using teskpx::test::ReadAll;
using teskpx::test::WriteNewFile;

// Opens files with chosen access, share mode and disposition, checks which opens succeed and with
// what last error, and then reads, writes and moves the file pointer through the handles. The
// tests work in folders of their own, and where content matters they close their handles and
// compare what ReadAll finds. Sharing is tried between two handles of this process and against a
// child process, which runs open_shared and returns the last error as its exit code. Steps depend
// on their order, since the file pointer, the share mode of an open handle and the last error
// carry over from one call to the next.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Tries each of the five dispositions on a missing and on an existing file, then the values 0 and
// 6 just outside their range, which must be refused without creating or changing anything.
TEST(FileDispositions, ResultsAndLastErrors) {
    struct Case {
        DWORD disposition;
        bool exists;
        bool opens;
        // Checked after successful opens too: with CREATE_ALWAYS and OPEN_ALWAYS,
        // ERROR_ALREADY_EXISTS is how a caller learns that the file was there before.
        DWORD lastError;
        const char* contentAfter;  // what the file holds after the handle closes
    } cases[] = {
        {CREATE_NEW, false, true, ERROR_SUCCESS, ""},
        {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
        {CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
        {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
        {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, "<missing>"},
        {OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
        {OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
        {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
        {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, "<missing>"},
        {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
        {0, true, false, ERROR_INVALID_PARAMETER, "old"},
        {6, false, false, ERROR_INVALID_PARAMETER, "<missing>"},
    };
    std::string folder = FreshFolder("dispositions");
    int index = 0;
    for (const auto& c : cases) {
        // A file name for each row, so that no row finds a file left by an earlier one.
        std::string path = folder + "\\case" + std::to_string(index++) + ".txt";
        if (c.exists) WriteNewFile(path, "old");
        // A value no row expects. Where ERROR_SUCCESS is wanted, the open itself must have cleared
        // it; leaving the old error in place would fail the row.
        SetLastError(12345);
        HANDLE file = Open(path, GENERIC_READ | GENERIC_WRITE, 0, c.disposition);
        DWORD error = GetLastError();
        EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.opens) << "disposition " << c.disposition << " exists " << c.exists;
        EXPECT_EQ(error, c.lastError) << "disposition " << c.disposition << " exists " << c.exists;
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        // Read after the handle is closed, because it was opened with share mode 0 and would keep
        // other readers out.
        EXPECT_EQ(ReadAll(path), c.contentAfter) << "disposition " << c.disposition << " exists " << c.exists;
    }
}

TEST(FileDispositions, MissingFolderAndFoldersAsFiles) {
    std::string folder = FreshFolder("paths-errors");
    // CREATE_ALWAYS creates the file but not the folders above it.
    HANDLE file = Open(folder + "\\no\\such\\file.txt", GENERIC_WRITE, 0, CREATE_ALWAYS);
    EXPECT_EQ(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    file = Open(folder, GENERIC_READ, 0, OPEN_EXISTING);
    EXPECT_EQ(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // Truncating needs write access.
    WriteNewFile(folder + "\\t.txt", "keep");
    file = Open(folder + "\\t.txt", GENERIC_READ, 0, TRUNCATE_EXISTING);
    // Saved before UNLESS_WINE, which may make calls of its own. On Windows nothing reads it,
    // hence the attribute.
    [[maybe_unused]] DWORD error = GetLastError();
    UNLESS_WINE("Wine truncates through a handle without write access") {
        EXPECT_EQ(file, INVALID_HANDLE_VALUE);
#ifndef _WIN32
        EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));  // ours; Windows does not name the code
#endif
        EXPECT_EQ(ReadAll(folder + "\\t.txt"), "keep");
    }
    // Where the open succeeds after all, as on Wine, the handle still has to be closed.
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

// Each handle's access must be allowed by the other's share mode, whichever came first. For
// example, a writer that shares reading lets a reader in, but only if that reader shares writing;
// with FILE_SHARE_READ alone the second open fails, and with FILE_SHARE_WRITE added it succeeds.
TEST(FileSharing, SecondHandleChecksBothHandlesModes) {
    struct Case {
        DWORD firstAccess, firstShare, secondAccess, secondShare;
        bool secondOpens;
    } cases[] = {
        {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},
        {GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, FILE_SHARE_READ, false},     // first does not share writing
        {GENERIC_WRITE, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, false},     // second does not share writing
        {GENERIC_WRITE, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
        {GENERIC_READ | GENERIC_WRITE, 0, GENERIC_READ, kShareAll, false},
        {GENERIC_READ | GENERIC_WRITE, kShareAll, GENERIC_READ | GENERIC_WRITE, kShareAll, true},
        {0, 0, GENERIC_READ | GENERIC_WRITE, kShareAll, true},  // a handle without data access blocks nothing
        {GENERIC_READ, kShareAll, GENERIC_READ, 0, false},
    };
    std::string folder = FreshFolder("sharing");
    std::string path = folder + "\\shared.txt";
    WriteNewFile(path, "x");
    for (const auto& c : cases) {
        // All rows use the same file, so both handles of a row must be closed before the next, or
        // this open could fail for the wrong reason.
        HANDLE first = Open(path, c.firstAccess, c.firstShare, OPEN_EXISTING);
        ASSERT_NE(first, INVALID_HANDLE_VALUE);
        HANDLE second = Open(path, c.secondAccess, c.secondShare, OPEN_EXISTING);
        EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.secondOpens)
            << std::hex << c.firstAccess << "/" << c.firstShare << " then " << c.secondAccess << "/" << c.secondShare;
        if (second == INVALID_HANDLE_VALUE) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        } else {
            CloseHandle(second);
        }
        CloseHandle(first);
    }
    // Once every handle is closed, the file opens exclusively again.
    HANDLE exclusive = Open(path, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
    // Share mode 0 with read and write access conflicts with any handle that still reads or
    // writes, so success shows that the rows left no sharing record behind.
    EXPECT_NE(exclusive, INVALID_HANDLE_VALUE);
    CloseHandle(exclusive);
}

// Child: opens the file for reading and writing with the sharing given; exits 0 when it
// opened, else with the last error.
TESKPX_CHILD(open_shared) {
    // The arguments start with the path, with no program name before it; the second is the share
    // mode in decimal, as std::to_string writes it.
    if (argc < 2) return 99;
    HANDLE file = Open(argv[0], GENERIC_READ | GENERIC_WRITE, std::strtoul(argv[1], nullptr, 10), OPEN_EXISTING);
    // The error travels as an exit code, which works for small values such as
    // ERROR_SHARING_VIOLATION, 32.
    if (file == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
    CloseHandle(file);
    return 0;
}

TEST(FileSharing, HandlesOfOtherProcessesCount) {
    std::string path = FreshFolder("sharing-process") + "\\shared.txt";
    WriteNewFile(path, "x");
    HANDLE holder = Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    // The holder does not share writing; the child wants to write.
    EXPECT_EQ(teskpx::test::WaitChild(teskpx::test::StartChild("open_shared", {path, std::to_string(kShareAll)})),
              ERROR_SHARING_VIOLATION);
    // Must come before the second child, which asks for share mode 0 and would be refused while
    // this reader is open.
    CloseHandle(holder);
    EXPECT_EQ(teskpx::test::WaitChild(teskpx::test::StartChild("open_shared", {path, "0"})), 0);
    // A handle the child left open dies with it: its records go too.
    holder = Open(path, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
    EXPECT_NE(holder, INVALID_HANDLE_VALUE);
    CloseHandle(holder);
}

// CREATE_ALWAYS empties an existing file, so the sharing check has to come before the truncation.
// A layer that truncated first would still report the violation, but the text would be gone; the
// last line catches that.
TEST(FileSharing, CreateAlwaysOnAnOpenFileNeverTruncatesIt) {
    std::string path = FreshFolder("sharing-truncate") + "\\busy.txt";
    WriteNewFile(path, "precious");
    HANDLE reader = Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Open(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    CloseHandle(reader);
    EXPECT_EQ(ReadAll(path), "precious");
}

TEST(FileIo, ReadWriteAndAccessRights) {
    std::string path = FreshFolder("io") + "\\data.bin";
    HANDLE file = Open(path, GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // A value no transfer here gives, so that the 0 expected after the refused read shows that
    // ReadFile wrote the count even on failure.
    DWORD count = 99;
    char buffer[16];
    EXPECT_FALSE(ReadFile(file, buffer, sizeof(buffer), &count, NULL));  // write-only handle
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(count, 0u);
    ASSERT_TRUE(WriteFile(file, "0123456789", 10, &count, NULL));
    EXPECT_EQ(count, 10u);
    // Writing no bytes is a success, and the reads below show that it added nothing to the ten.
    ASSERT_TRUE(WriteFile(file, "", 0, &count, NULL));
    EXPECT_EQ(count, 0u);
    CloseHandle(file);

    file = Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(WriteFile(file, "x", 1, &count, NULL));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // Takes four of the ten bytes and leaves the file pointer at 4, where the next read goes on.
    // That one asks for 16 and gets the remaining 6, as a success.
    ASSERT_TRUE(ReadFile(file, buffer, 4, &count, NULL));
    EXPECT_EQ(std::string(buffer, count), "0123");
    ASSERT_TRUE(ReadFile(file, buffer, sizeof(buffer), &count, NULL));
    EXPECT_EQ(std::string(buffer, count), "456789");
    ASSERT_TRUE(ReadFile(file, buffer, sizeof(buffer), &count, NULL));  // end of file: success, nothing read
    EXPECT_EQ(count, 0u);
    CloseHandle(file);

    // Follows the close directly: if another handle were opened in between, it might get the same
    // value and the read would reach it.
    EXPECT_FALSE(ReadFile(file, buffer, 1, &count, NULL));  // closed handle
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(FileIo, PointerSizeAndEndOfFile) {
    std::string path = FreshFolder("pointer") + "\\p.bin";
    HANDLE file = Open(path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // Leaves the file pointer at 10, which the first row of the table relies on.
    ASSERT_TRUE(teskpx::test::WriteText(file, "abcdefghij"));

    struct Move {
        LONG distance;
        DWORD method;
        DWORD expected;  // INVALID_SET_FILE_POINTER with ERROR_NEGATIVE_SEEK
    } moves[] = {
        {0, FILE_CURRENT, 10}, {2, FILE_BEGIN, 2}, {3, FILE_CURRENT, 5}, {-1, FILE_END, 9},
        {5, FILE_END, 15},     {-1, FILE_BEGIN, INVALID_SET_FILE_POINTER}, {-20, FILE_END, INVALID_SET_FILE_POINTER},
    };
    // The rows run in order on one handle, so a move from FILE_CURRENT starts where the row before
    // ended: 2, then 3 more, gives 5. With ten bytes in the file, 5 past the end gives 15, which
    // is allowed, while 20 before the end would be -10 and is refused.
    for (const auto& move : moves) {
        DWORD position = SetFilePointer(file, move.distance, NULL, move.method);
        EXPECT_EQ(position, move.expected) << move.distance << " from " << move.method;
        if (move.expected == INVALID_SET_FILE_POINTER) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
        }
    }
    // The methods are 0 to 2, so 7 is an invalid parameter and not a bad position.
    EXPECT_EQ(SetFilePointer(file, 0, NULL, 7), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    // A 64-bit move through the high part.
    LONG high = 1;
    // High half 1 and low half 0 make 4294967296. The low half comes back as the result and the
    // high half through the pointer.
    EXPECT_EQ(SetFilePointer(file, 0, &high, FILE_BEGIN), 0u);
    EXPECT_EQ(high, 1);
    // A position whose low half reads as INVALID_SET_FILE_POINTER: the cleared last
    // error tells the success.
    high = 0;
    // An error is planted first, so that ERROR_SUCCESS below can only come from the call.
    SetLastError(ERROR_INVALID_DATA);
    // With a high half given, the low half counts as unsigned: this is position 4294967295, not a
    // step of -1 from the beginning, which would be refused.
    EXPECT_EQ(SetFilePointer(file, static_cast<LONG>(0xFFFFFFFFu), &high, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(high, 0);
    LARGE_INTEGER distance;
    distance.QuadPart = 4;
    LARGE_INTEGER now;
    ASSERT_TRUE(SetFilePointerEx(file, distance, &now, FILE_BEGIN));
    EXPECT_EQ(now.QuadPart, 4);
    // Cuts the file at the pointer, from ten bytes to four. The far positions above did not make
    // it longer, because nothing was written there.
    ASSERT_TRUE(SetEndOfFile(file));

    // Starts as something other than 0, so that the check shows GetFileSize filled it in.
    DWORD sizeHigh = 7;
    EXPECT_EQ(GetFileSize(file, &sizeHigh), 4u);
    EXPECT_EQ(sizeHigh, 0u);
    LARGE_INTEGER size;
    ASSERT_TRUE(GetFileSizeEx(file, &size));
    EXPECT_EQ(size.QuadPart, 4);
    EXPECT_TRUE(FlushFileBuffers(file));
    CloseHandle(file);
    EXPECT_EQ(ReadAll(path), "abcd");
}

TEST(FileIo, OverlappedRecordsGiveTheOffsetAndSetTheEvent) {
    std::string path = FreshFolder("overlapped") + "\\o.bin";
    HANDLE file = Open(path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(teskpx::test::WriteText(file, "0123456789"));
    // Manual-reset and unset: a signal seen by the wait below must come from the read.
    HANDLE event = CreateEventA(NULL, TRUE, FALSE, NULL);
    OVERLAPPED at{};
    at.Offset = 6;
    at.hEvent = event;
    char buffer[8] = {};
    DWORD read = 0;
    // The write left the file pointer at 10, so "678" can only come from the offset in the record.
    ASSERT_TRUE(ReadFile(file, buffer, 3, &read, &at));
    EXPECT_EQ(std::string(buffer, read), "678");
    // The record holds the number of bytes transferred as well as the count variable.
    EXPECT_EQ(at.InternalHigh, 3u);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    // Beyond the end: the end of file is reported.
    at.Offset = 20;
    // Differs from a read without a record, which at the end of the file succeeds with a count of
    // 0.
    EXPECT_FALSE(ReadFile(file, buffer, 3, &read, &at));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HANDLE_EOF));
    // On a synchronous handle a positioned transfer leaves the file pointer past it.
    at.Offset = 0;
    DWORD written = 0;
    // Replaces "01" at the start and leaves the pointer at 0 + 2. The read below moves it to 4 + 3
    // in the same way.
    ASSERT_TRUE(WriteFile(file, "AB", 2, &written, &at));
    EXPECT_EQ(SetFilePointer(file, 0, NULL, FILE_CURRENT), 2u);
    at.Offset = 4;
    ASSERT_TRUE(ReadFile(file, buffer, 3, &read, &at));
    EXPECT_EQ(SetFilePointer(file, 0, NULL, FILE_CURRENT), 7u);
    CloseHandle(event);
    CloseHandle(file);
    EXPECT_EQ(ReadAll(path), "AB23456789");
}

// Both offset halves 0xFFFFFFFF write at the end of the file, whatever the handle's
// position and whatever other handles wrote meanwhile.
TEST(FileIo, OverlappedOffsetOfAllOnesWritesAtTheEnd) {
    std::string path = FreshFolder("at-end") + "\\log.txt";
    HANDLE first = Open(path, GENERIC_READ | GENERIC_WRITE, kShareAll, CREATE_ALWAYS);
    // Both handles write at once, which works only because each shares writing with the other.
    HANDLE second = Open(path, GENERIC_READ | GENERIC_WRITE, kShareAll, OPEN_EXISTING);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    OVERLAPPED atEnd{};
    atEnd.Offset = 0xFFFFFFFFu;
    atEnd.OffsetHigh = 0xFFFFFFFFu;
    DWORD written = 0;
    // The first handle writes again after the second. Its own earlier write ended at 6, but the
    // file is 12 bytes long by then, so writing at its old position would overwrite the second
    // line. The same record serves all three writes.
    for (HANDLE file : {first, second, first}) {
        ASSERT_TRUE(WriteFile(file, "line\r\n", 6, &written, &atEnd));
        EXPECT_EQ(written, 6u);
    }
    CloseHandle(first);
    CloseHandle(second);
    EXPECT_EQ(ReadAll(path), "line\r\nline\r\nline\r\n");
}

TEST(FileIo, OpenAlwaysAndAppendAtTheEnd) {
    // The log file's way: open-always, move to the end, write.
    std::string path = FreshFolder("append") + "\\log.txt";
    for (const char* line : {"one\r\n", "two\r\n"}) {
        // The first pass creates the file, the second opens it and must keep its content.
        HANDLE file = Open(path, GENERIC_READ | GENERIC_WRITE, kShareAll, OPEN_ALWAYS);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        // A new handle starts at position 0, so without this move the second line would overwrite
        // the first.
        SetFilePointer(file, 0, NULL, FILE_END);
        ASSERT_TRUE(teskpx::test::WriteText(file, line));
        CloseHandle(file);
    }
    EXPECT_EQ(ReadAll(path), "one\r\ntwo\r\n");
}

}  // namespace
