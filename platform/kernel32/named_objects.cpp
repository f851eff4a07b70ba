// Named objects shared between the processes of one simulated machine.
#include "kernel32/named_objects.h"

#include <fcntl.h>
#include <os/machine.h>
#include <os/syscalls.h>
#include <os/termination.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "kernel32/time_scale.h"

namespace k32 {
namespace {

constexpr uint32_t kRecordMagic = 0x4F32334Bu;  // "K32O"
constexpr size_t kFileSize = 4096;
constexpr int64_t kDirectoryLockBoundNs = 5000000000;  // real time; the lock is held for microseconds

// This process's named objects by key, so that a second create or open in the process
// reaches the same object.
struct ProcessNames {
    std::recursive_mutex lock;
    std::map<std::string, std::weak_ptr<KernelObject>> objects;
};

ProcessNames& Names() {
    static ProcessNames* names = new ProcessNames;  // used from exit paths: never destroyed
    return *names;
}

std::string KeyOf(const char* name) {
    std::string key = name;
    if (key.rfind("Local\\", 0) == 0) key.erase(0, 6);  // one session: Local\X is X
    return key;
}

std::string ObjectFolder() { return os::Prefix() + "/objects"; }

std::string FileOf(const std::string& key) {
    uint64_t hash = 1469598103934665603ull;  // FNV-1a
    for (unsigned char c : key) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char file[32];
    std::snprintf(file, sizeof file, "/%016llx.k32", static_cast<unsigned long long>(hash));
    return ObjectFolder() + file;
}

// The machine-wide lock over creating, opening and removing named-object files.
class DirectoryLock {
public:
    DirectoryLock() {
        std::string folder = ObjectFolder();
        mkdir(folder.c_str(), 0777);
        m_fd = os::sys::Open((folder + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (m_fd < 0) return;
        int64_t giveUp = RealMonotonicNanos() + kDirectoryLockBoundNs;
        while (!(m_locked = flock(m_fd, LOCK_EX | LOCK_NB) == 0)) {
            if (errno != EWOULDBLOCK && errno != EINTR) break;
            if (RealMonotonicNanos() >= giveUp) break;
            std::this_thread::yield();
        }
    }
    ~DirectoryLock() {
        if (m_fd >= 0) close(m_fd);  // closing drops the lock
    }
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;
    bool Held() const { return m_fd >= 0 && m_locked; }

private:
    int m_fd = -1;
    bool m_locked = false;
};

// Maps the record of an open object file; null with the last error set on failure.
SharedObjectRecord* MapRecord(int fd) {
    void* address = os::sys::Map(nullptr, kFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return static_cast<SharedObjectRecord*>(address);
}

// True when no other process holds the file open (its shared lock).
bool Unheld(int fd) { return flock(fd, LOCK_EX | LOCK_NB) == 0; }

std::unique_ptr<NamedSegment> OpenSegment(const std::string& key, NamedKind kind, bool create, NamedInit init,
                                          bool* existed) {
    DirectoryLock directory;
    if (!directory.Held()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    std::string path = FileOf(key);
    int fd = os::sys::Open(path.c_str(), O_RDWR | O_CLOEXEC, 0);
    bool fresh = false;
    if (fd >= 0 && Unheld(fd)) {
        // Left behind by processes that ended without closing it: the object is gone.
        unlink(path.c_str());
        close(fd);
        fd = -1;
    }
    if (fd < 0) {
        if (!create) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return nullptr;
        }
        fd = os::sys::Open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 || os::sys::Truncate(fd, kFileSize) != 0) {
            if (fd >= 0) {
                unlink(path.c_str());
                close(fd);
            }
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        fresh = true;
    }
    SharedObjectRecord* record = MapRecord(fd);
    if (!record) {
        if (fresh) unlink(path.c_str());
        close(fd);
        return nullptr;
    }
    if (fresh) {
        record->dwKind = static_cast<uint32_t>(kind);
        record->state.store(init.state, std::memory_order_relaxed);
        record->waiters.store(0, std::memory_order_relaxed);
        record->dwManualReset = init.manualReset;
        std::snprintf(record->szName, sizeof record->szName, "%s", key.c_str());
        record->dwMagic = kRecordMagic;
    } else if (record->dwMagic != kRecordMagic || std::strncmp(record->szName, key.c_str(), sizeof record->szName) != 0 ||
               record->dwKind != static_cast<uint32_t>(kind)) {
        // Another kind of object under this name (or, never in practice, a hash clash).
        os::sys::Unmap(record, kFileSize);
        close(fd);
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    flock(fd, LOCK_SH);  // this process has the object open
    *existed = !fresh;
    return std::make_unique<NamedSegment>(key, path, fd, record);
}

}  // namespace

NamedSegment::NamedSegment(std::string key, std::string path, int fd, SharedObjectRecord* record)
    : m_key(std::move(key)), m_path(std::move(path)), m_fd(fd), m_record(record) {}

NamedSegment::~NamedSegment() {
    ProcessNames& names = Names();
    os::KernelLock<std::recursive_mutex> guard(names.lock);  // the object may go on any path
    auto it = names.objects.find(m_key);
    if (it != names.objects.end() && it->second.expired()) names.objects.erase(it);
    {
        DirectoryLock directory;
        // The last process to close the object removes its file.
        if (directory.Held() && Unheld(m_fd)) unlink(m_path.c_str());
        os::sys::Unmap(m_record, kFileSize);
        close(m_fd);
    }
}

HANDLE CreateOrOpenNamed(LPCSTR name, NamedKind kind, ObjectType type, bool create, NamedInit init,
                         const NamedFactory& make, bool* existed) {
    *existed = false;
    if (std::strlen(name) > MAX_PATH) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return nullptr;
    }
    std::string key = KeyOf(name);
    std::shared_ptr<KernelObject> object;  // outlives the lock: its end may take the lock
    HANDLE handle = nullptr;
    {
        ProcessNames& names = Names();
        // Held as kernel code, with the object's file made and the handle inserted under it.
        os::KernelLock<std::recursive_mutex> guard(names.lock);
        auto it = names.objects.find(key);
        if (it != names.objects.end()) object = it->second.lock();
        if (object) {
            if (object->Type() != type) {
                SetLastError(ERROR_INVALID_HANDLE);
                return nullptr;
            }
            *existed = true;
        } else {
            std::unique_ptr<NamedSegment> segment = OpenSegment(key, kind, create, init, existed);
            if (!segment) return nullptr;
            object = make(std::move(segment));
            names.objects[key] = object;
        }
        handle = InsertHandle(object);
    }
    return handle;
}

}  // namespace k32
