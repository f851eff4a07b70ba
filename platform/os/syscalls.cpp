// The system-call table of the platform layer and its failure injection.
#include <os/syscalls.h>

#include <dlfcn.h>
#include <stdio.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>

namespace os {
namespace {

// O_CLOEXEC is added to whatever flags the caller passes, so descriptors opened here are closed
// when a program started by RealSpawn takes over the child.
int RealOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags | O_CLOEXEC, mode); }

int RealRename(const char* from, const char* to, unsigned flags) {
    int result = ::renameat2(AT_FDCWD, from, AT_FDCWD, to, flags);
    // Only EINVAL together with RENAME_NOREPLACE leads to the fallback. Other failures, including
    // an existing target reported by renameat2 itself, return at once with errno as the call left
    // it.
    if (result != 0 && errno == EINVAL && (flags & RENAME_NOREPLACE)) {
        // A file system without the no-replace flag: check, then rename.
        if (::access(to, F_OK) == 0) {
            // The same errno renameat2 gives for an existing target, so callers need not know
            // which path was taken.
            errno = EEXIST;
            return -1;
        }
        result = ::rename(from, to);
    }
    return result;
}

int RealShmOpen(const char* name, int flags, mode_t mode) { return ::shm_open(name, flags, mode); }

// Follows the posix_spawn convention: 0 on success, otherwise the error number as the result.
// `stdFds` is null or points to three descriptors for the child's 0, 1 and 2; a null `folder`
// keeps the current directory.
int RealSpawn(pid_t* pid, const char* path, char* const argv[], char* const envp[], const char* folder,
              const int* stdFds) {
    posix_spawn_file_actions_t actions;
    int result = posix_spawn_file_actions_init(&actions);
    if (result != 0) return result;
    // A negative entry leaves that stream as inherited: {-1, 7, 7} adds dup2(7, 1) and dup2(7, 2)
    // and does not touch standard input. The first error ends the loop and skips the later steps.
    for (int target = 0; stdFds && target < 3 && result == 0; ++target) {
        if (stdFds[target] >= 0) result = posix_spawn_file_actions_adddup2(&actions, stdFds[target], target);
    }
    if (folder && result == 0) result = posix_spawn_file_actions_addchdir_np(&actions, folder);
    if (result == 0) result = posix_spawn(pid, path, &actions, nullptr, argv, envp);
    // Reached on success and failure alike once the init has succeeded, since the actions own
    // memory.
    posix_spawn_file_actions_destroy(&actions);
    return result;
}

// Filled by position, so the order here must match the field order of SysCallTable.
const SysCallTable kReal = {
    RealOpen, ::read, ::write, ::ftruncate, ::fsync, RealRename, ::mmap, ::munmap, RealShmOpen,
    ::pthread_create, RealSpawn, ::dlopen, ::posix_fallocate,
};

// The working copy the sys functions call through. SysCalls() hands it out by reference, so
// entries can be replaced, while kReal keeps the originals to restore from.
SysCallTable g_table = kReal;

// Per kind: how many calls remain before the injected failure (0 = none) and its errno.
struct Pending {
    std::atomic<uint32_t> countdown{0};
    std::atomic<int> error{0};
};
// Indexed by the value of SysCall, which makes Count the array size and not a usable kind.
std::array<Pending, static_cast<size_t>(SysCall::Count)> g_pending;

// True when this call of `kind` is the one to fail; errno is then set.
bool Fires(SysCall kind) {
    auto& pending = g_pending[static_cast<size_t>(kind)];
    uint32_t left = pending.countdown.load(std::memory_order_acquire);
    // Takes one from the count with compare-exchange, so concurrent calls each claim a different
    // number and zero never wraps. With a count of 3, two calls pass, the third sees 1 and fails,
    // and later calls find 0. A failed exchange reloads `left` and tries again.
    while (left != 0) {
        if (pending.countdown.compare_exchange_weak(left, left - 1, std::memory_order_acq_rel)) {
            if (left == 1) {
                errno = pending.error.load(std::memory_order_relaxed);
                return true;
            }
            return false;
        }
    }
    return false;
}

}  // namespace

SysCallTable& SysCalls() { return g_table; }
const SysCallTable& RealSysCalls() { return kReal; }

void InjectSysCallFailure(SysCall kind, uint32_t nth, int error) {
    if (kind >= SysCall::Count) return;
    auto& pending = g_pending[static_cast<size_t>(kind)];
    // The error is stored before the count is released, so a call that sees the new count also
    // sees its errno. An `nth` of 1 fails the next call; 0 disarms the kind.
    pending.error.store(error, std::memory_order_relaxed);
    pending.countdown.store(nth, std::memory_order_release);
}

void ClearSysCallFailures() {
    // The stored errno values may stay, as they are read only when a count runs out. Replaced
    // entries of g_table are not restored by this.
    for (auto& pending : g_pending) pending.countdown.store(0, std::memory_order_release);
}

namespace sys {

int Open(const char* path, int flags, mode_t mode) {
    // The injection is checked before the table in each sys function, so an injected failure has
    // no side effect, and calls are counted even when the table entry has been replaced.
    if (Fires(SysCall::Open)) return -1;
    return g_table.open(path, flags, mode);
}

ssize_t Read(int fd, void* buffer, size_t size) {
    if (Fires(SysCall::Read)) return -1;
    return g_table.read(fd, buffer, size);
}

ssize_t Write(int fd, const void* buffer, size_t size) {
    if (Fires(SysCall::Write)) return -1;
    return g_table.write(fd, buffer, size);
}

int Truncate(int fd, off_t length) {
    if (Fires(SysCall::Truncate)) return -1;
    return g_table.ftruncate(fd, length);
}

int Sync(int fd) {
    if (Fires(SysCall::Sync)) return -1;
    return g_table.fsync(fd);
}

int Rename(const char* from, const char* to, unsigned flags) {
    if (Fires(SysCall::Rename)) return -1;
    return g_table.rename(from, to, flags);
}

void* Map(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
    // mmap reports failure as MAP_FAILED, not null.
    if (Fires(SysCall::Map)) return MAP_FAILED;
    return g_table.mmap(address, length, protection, flags, fd, offset);
}

int Unmap(void* address, size_t length) {
    if (Fires(SysCall::Unmap)) return -1;
    return g_table.munmap(address, length);
}

int SharedMemoryOpen(const char* name, int flags, mode_t mode) {
    if (Fires(SysCall::SharedMemoryOpen)) return -1;
    return g_table.shm_open(name, flags, mode);
}

int ThreadCreate(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* argument) {
    // pthread_create returns its error number, so the errno set by Fires becomes the result.
    if (Fires(SysCall::ThreadCreate)) return errno;
    return g_table.pthread_create(thread, attributes, start, argument);
}

int Spawn(pid_t* pid, const char* path, char* const argv[], char* const envp[], const char* folder,
          const int* stdFds) {
    if (Fires(SysCall::ProcessSpawn)) return errno;
    return g_table.spawn(pid, path, argv, envp, folder, stdFds);
}

void* LibraryOpen(const char* path, int flags) {
    if (Fires(SysCall::LibraryLoad)) return nullptr;
    return g_table.dlopen(path, flags);
}

int Allocate(int fd, off_t offset, off_t length) {
    if (Fires(SysCall::Allocate)) return -1;
    // posix_fallocate returns the error number and does not set errno; it is turned into the -1
    // and errno form that the other file calls use.
    const int error = g_table.fallocate(fd, offset, length);
    if (error == 0) return 0;
    errno = error;
    return -1;
}

}  // namespace sys
}  // namespace os
