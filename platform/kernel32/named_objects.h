// Named mutexes and events of the simulated machine. The state of a named object lives in
// a small file of the machine's prefix ("<prefix>/objects/<hash>.k32") mapped shared by
// every process that has it open, so the futex words in it work across processes. Each
// process holds a shared lock on the file while it has the object open; the last process
// to close it removes the file, and a file left by processes that died is taken as gone.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "kernel32/object.h"

namespace k32 {

enum class NamedKind : uint32_t { Mutex = 1, Event = 2 };

// The shared record of one named object.
struct SharedObjectRecord {
    uint32_t dwMagic;
    uint32_t dwKind;  // NamedKind
    std::atomic<uint32_t> state;
    std::atomic<uint32_t> waiters;
    uint32_t dwManualReset;  // events
    uint32_t dwReserved;
    char szName[MAX_PATH + 12];
};
static_assert(sizeof(std::atomic<uint32_t>) == 4, "futex words are 32 bits");
static_assert(offsetof(SharedObjectRecord, state) == 8, "shared record layout");
static_assert(offsetof(SharedObjectRecord, szName) == 24, "shared record layout");
static_assert(sizeof(SharedObjectRecord) == 296, "shared record layout");

// One process's mapping of a named object's file.
class NamedSegment {
public:
    NamedSegment(std::string key, std::string path, int fd, SharedObjectRecord* record);
    ~NamedSegment();
    NamedSegment(const NamedSegment&) = delete;
    NamedSegment& operator=(const NamedSegment&) = delete;

    SharedObjectRecord* Record() const { return m_record; }

private:
    std::string m_key;
    std::string m_path;
    int m_fd;
    SharedObjectRecord* m_record;
};

// What a new named object starts with when this call creates it.
struct NamedInit {
    uint32_t state = 0;
    uint32_t manualReset = 0;
};

using NamedFactory = std::function<std::shared_ptr<KernelObject>(std::unique_ptr<NamedSegment>)>;

// Creates (create true) or opens the named object and returns a new handle to it, or NULL
// with the last error set. `*existed` tells that the object existed before (the caller
// then sets ERROR_ALREADY_EXISTS). An object of another kind under the name answers
// ERROR_INVALID_HANDLE; opening a missing one ERROR_FILE_NOT_FOUND.
HANDLE CreateOrOpenNamed(LPCSTR name, NamedKind kind, ObjectType type, bool create, NamedInit init,
                         const NamedFactory& make, bool* existed);

}  // namespace k32
