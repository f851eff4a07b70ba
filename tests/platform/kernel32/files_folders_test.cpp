// Files and folders by name: move (with replace), copy, delete, folders, attributes.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "files_test_util.h"
#include "platform/conformance.h"

namespace {

using teskpx::test::FreshFolder;
using teskpx::test::Open;
using teskpx::test::ReadAll;
using teskpx::test::WriteNewFile;

// Runs the calls that move, copy, remove and describe files and folders by path, and checks their
// results together with the last error. Each test takes its own folder from FreshFolder, puts
// files there with WriteNewFile, makes a call and, after a refusal, asks for the last error before
// any other file call can change it. ReadAll then shows what the files hold, so that a refused
// move or copy is also seen to have left them alone. Where a file must be in use, a handle from
// Open holds it with chosen share flags until CloseHandle.
TEST(FileMove, ReplaceOnlyWhenAsked) {
    struct Case {
        bool targetExists;
        DWORD flags;
        bool moves;
        // Compared only when the move fails, so ERROR_SUCCESS in the rows that move demands
        // nothing of the last error after a success.
        DWORD error;
    } cases[] = {
        {false, 0, true, ERROR_SUCCESS},
        {true, 0, false, ERROR_ALREADY_EXISTS},
        {true, MOVEFILE_REPLACE_EXISTING, true, ERROR_SUCCESS},
        {false, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH, true, ERROR_SUCCESS},
    };
    std::string folder = FreshFolder("move");
    int index = 0;
    for (const auto& c : cases) {
        std::string from = folder + "\\from" + std::to_string(index) + ".txt";
        // The index grows only after both names are built, so the pair shares a number. The
        // messages below therefore count from 1: the files from0.txt and to0.txt belong to row 1.
        std::string to = folder + "\\to" + std::to_string(index++) + ".txt";
        WriteNewFile(from, "moved");
        if (c.targetExists) WriteNewFile(to, "target");
        BOOL result = MoveFileExA(from.c_str(), to.c_str(), c.flags);
        EXPECT_EQ(result != FALSE, c.moves) << index;
        if (!result) {
            EXPECT_EQ(GetLastError(), c.error) << index;
        }
        // The one row that is refused has a target, so its old text must survive. A refused row
        // without a target would need another expected text here.
        EXPECT_EQ(ReadAll(to), c.moves ? "moved" : "target") << index;
        EXPECT_EQ(ReadAll(from), c.moves ? "<missing>" : "moved") << index;
    }
}

TEST(FileMove, MissingSourceAndOpenFiles) {
    std::string folder = FreshFolder("move-errors");
    // The folder exists and only the file is missing, hence "file not found" and not "path not
    // found".
    EXPECT_FALSE(MoveFileExA((folder + "\\none.txt").c_str(), (folder + "\\x.txt").c_str(), 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    // A file open without delete sharing cannot be moved; with it, it can (the log file's way).
    std::string busy = folder + "\\busy.txt";
    WriteNewFile(busy, "busy");
    HANDLE holder = Open(busy, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    // Nothing is named moved.txt yet, so the refusal comes from the open source and not from the
    // target.
    EXPECT_FALSE(MoveFileExA(busy.c_str(), (folder + "\\moved.txt").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    CloseHandle(holder);
    holder = Open(busy, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    // The holder is still open during this move; it is closed only afterwards.
    EXPECT_TRUE(MoveFileExA(busy.c_str(), (folder + "\\moved.txt").c_str(), MOVEFILE_REPLACE_EXISTING));
    CloseHandle(holder);
    EXPECT_EQ(ReadAll(folder + "\\moved.txt"), "busy");
}

TEST(FileCopyDelete, CopyAndDelete) {
    std::string folder = FreshFolder("copy");
    std::string source = folder + "\\a.txt";
    std::string target = folder + "\\b.txt";
    WriteNewFile(source, "content");
    EXPECT_TRUE(CopyFileA(source.c_str(), target.c_str(), TRUE));
    EXPECT_EQ(ReadAll(target), "content");
    // The source gets a new text so that the copies below can be told apart: "content" in the
    // target means nothing was copied, "newer" means it was replaced.
    WriteNewFile(source, "newer");
    EXPECT_FALSE(CopyFileA(source.c_str(), target.c_str(), TRUE));
    // A refused copy reports ERROR_FILE_EXISTS, while a refused move onto an existing file reports
    // ERROR_ALREADY_EXISTS.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    EXPECT_TRUE(CopyFileA(source.c_str(), target.c_str(), FALSE));
    EXPECT_EQ(ReadAll(target), "newer");
    // Copying a file onto itself must not destroy it.
    EXPECT_FALSE(CopyFileA(source.c_str(), source.c_str(), FALSE));
    EXPECT_EQ(ReadAll(source), "newer");

    // Sharing for reading alone does not allow deletion; that takes FILE_SHARE_DELETE.
    HANDLE holder = Open(target, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    EXPECT_FALSE(DeleteFileA(target.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    CloseHandle(holder);
    EXPECT_TRUE(DeleteFileA(target.c_str()));
    EXPECT_EQ(GetFileAttributesA(target.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_FALSE(DeleteFileA(target.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(DeleteFileA(folder.c_str()));  // a folder is no file
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST(Folders, CreateRemoveAndTheirErrors) {
    std::string folder = FreshFolder("folders");
    std::string child = folder + "\\child";
    EXPECT_TRUE(CreateDirectoryA(child.c_str(), NULL));
    EXPECT_FALSE(CreateDirectoryA(child.c_str(), NULL));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // Only the last folder of a path is created, so the missing parent "no" makes this fail.
    EXPECT_FALSE(CreateDirectoryA((folder + "\\no\\deeper").c_str(), NULL));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

    WriteNewFile(child + "\\f.txt", "x");
    EXPECT_FALSE(RemoveDirectoryA(child.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
    // The name exists but is a file, which gives a different error from a missing name.
    EXPECT_FALSE(RemoveDirectoryA((child + "\\f.txt").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
    // The folder must be empty before the next removal can succeed, so a failure here ends the
    // test.
    ASSERT_TRUE(DeleteFileA((child + "\\f.txt").c_str()));
    EXPECT_TRUE(RemoveDirectoryA(child.c_str()));
    EXPECT_FALSE(RemoveDirectoryA(child.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(Folders, Attributes) {
    std::string folder = FreshFolder("attributes");
    WriteNewFile(folder + "\\f.txt", "x");
    // A new file carries the archive mark.
    EXPECT_EQ(GetFileAttributesA((folder + "\\f.txt").c_str()), FILE_ATTRIBUTE_ARCHIVE);
    // Only the folder bit is tested, since a folder may carry other attributes too.
    EXPECT_TRUE(GetFileAttributesA(folder.c_str()) & FILE_ATTRIBUTE_DIRECTORY);
    struct Missing {
        std::string path;
        DWORD error;
        // Null where Wine must give the same error; otherwise the reason why its answer may
        // differ.
        const char* wineDiffers;
    } missing[] = {
        {folder + "\\none.txt", ERROR_FILE_NOT_FOUND, nullptr},
        {folder + "\\none\\x.txt", ERROR_PATH_NOT_FOUND, nullptr},
        {"R:\\x", ERROR_PATH_NOT_FOUND, "Wine answers ERROR_FILE_NOT_FOUND for a path on a missing drive"},
    };
    for (const auto& m : missing) {
        EXPECT_EQ(GetFileAttributesA(m.path.c_str()), INVALID_FILE_ATTRIBUTES) << m.path;
        // Saved at once, because the calls made by WineDiffers could change the last error.
        DWORD error = GetLastError();
        // Skips the error code alone: that the call failed has been checked above, on Wine as
        // well.
        if (m.wineDiffers && conformance::WineDiffers(m.wineDiffers)) continue;
        EXPECT_EQ(error, m.error) << m.path;
    }
}

}  // namespace
