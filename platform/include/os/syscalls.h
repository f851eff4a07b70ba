// The system calls of the platform layer, through one table that a test can override.
// Platform code calls os::sys::Open, os::sys::Write, ... instead of the POSIX calls, so
// that a test can replace an entry or make the Nth call of one kind fail.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <cstdint>

namespace os {

// The kinds of call a test can make fail.
enum class SysCall : uint32_t {
    Open,
    Read,
    Write,
    Truncate,
    Sync,
    Rename,
    Map,
    Unmap,
    SharedMemoryOpen,
    ThreadCreate,
    ProcessSpawn,
    LibraryLoad,
    Allocate,
    Count,
};

// The table: each entry has the signature of the POSIX call it stands for.
struct SysCallTable {
    int (*open)(const char* path, int flags, mode_t mode);
    ssize_t (*read)(int fd, void* buffer, size_t size);
    ssize_t (*write)(int fd, const void* buffer, size_t size);
    int (*ftruncate)(int fd, off_t length);
    int (*fsync)(int fd);
    // renameat2 in the current folder: flags 0 or RENAME_NOREPLACE.
    int (*rename)(const char* from, const char* to, unsigned flags);
    void* (*mmap)(void* address, size_t length, int protection, int flags, int fd, off_t offset);
    int (*munmap)(void* address, size_t length);
    int (*shm_open)(const char* name, int flags, mode_t mode);
    int (*pthread_create)(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                          void* argument);
    // posix_spawn-like: starts `path` with `argv` and `envp` in `folder` (null: the current
    // one), with descriptors stdFds[0..2] (null, or -1 for one: inherited) as its standard
    // input, output and error; returns 0 and the pid, or an errno value.
    int (*spawn)(pid_t* pid, const char* path, char* const argv[], char* const envp[], const char* folder,
                 const int* stdFds);
    void* (*dlopen)(const char* path, int flags);
    // posix_fallocate: returns 0 or an errno value.
    int (*fallocate)(int fd, off_t offset, off_t length);
};

// The live table. Replace entries for a test and put the saved table back afterwards.
SysCallTable& SysCalls();
// The table of the real system calls.
const SysCallTable& RealSysCalls();

// Makes the `nth` following call of `kind` (1 = the next one) fail with `error`
// (an errno value); the calls before and after it go through. One pending failure per
// kind; 0 clears it.
void InjectSysCallFailure(SysCall kind, uint32_t nth, int error);
void ClearSysCallFailures();

// Scoped form for tests: fails the nth call of `kind` while it lives.
class ScopedSysCallFailure {
public:
    ScopedSysCallFailure(SysCall kind, uint32_t nth, int error) : m_kind(kind) {
        InjectSysCallFailure(kind, nth, error);
    }
    ~ScopedSysCallFailure() { InjectSysCallFailure(m_kind, 0, 0); }
    ScopedSysCallFailure(const ScopedSysCallFailure&) = delete;
    ScopedSysCallFailure& operator=(const ScopedSysCallFailure&) = delete;

private:
    SysCall m_kind;
};

// The calls platform code makes. Each consults the pending failure of its kind (and sets
// errno when it fires), then calls the table entry.
namespace sys {
int Open(const char* path, int flags, mode_t mode = 0);
ssize_t Read(int fd, void* buffer, size_t size);
ssize_t Write(int fd, const void* buffer, size_t size);
int Truncate(int fd, off_t length);
int Sync(int fd);
int Rename(const char* from, const char* to, unsigned flags = 0);
void* Map(void* address, size_t length, int protection, int flags, int fd, off_t offset);  // MAP_FAILED on failure
int Unmap(void* address, size_t length);
int SharedMemoryOpen(const char* name, int flags, mode_t mode);
int ThreadCreate(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* argument);  // errno value
int Spawn(pid_t* pid, const char* path, char* const argv[], char* const envp[], const char* folder,
          const int* stdFds = nullptr);  // errno value
void* LibraryOpen(const char* path, int flags);
// Gives the file real storage for [offset, offset + length); 0, or -1 with errno set.
int Allocate(int fd, off_t offset, off_t length);
}  // namespace sys

}  // namespace os
