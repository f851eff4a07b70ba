/*
 * Maps a named shared memory block and opens the event that belongs to it, whether or not another
 * process made them first. Open works on local handles and hands them to the object only after the
 * mapping, the size check and the event have all succeeded, so a failed call leaves the object
 * closed. Close and the moves null what they release or take, so no handle is closed twice.
 */
#include "shared_area.h"

#include <cstring>
#include <utility>

namespace vantescp {

SharedArea::~SharedArea() { Close(); }

SharedArea::SharedArea(SharedArea&& other) noexcept
    : m_mapping(std::exchange(other.m_mapping, nullptr)),
      m_event(std::exchange(other.m_event, nullptr)),
      m_area(std::exchange(other.m_area, nullptr)),
      m_created(other.m_created) {}

SharedArea& SharedArea::operator=(SharedArea&& other) noexcept {
    // Assigning an object to itself must skip Close, which would release the very handles about to
    // be taken.
    if (this != &other) {
        Close();
        m_mapping = std::exchange(other.m_mapping, nullptr);
        m_event = std::exchange(other.m_event, nullptr);
        m_area = std::exchange(other.m_area, nullptr);
        m_created = other.m_created;
    }
    return *this;
}

void SharedArea::Close() {
    if (m_area) UnmapViewOfFile(m_area);
    if (m_mapping) CloseHandle(m_mapping);
    if (m_event) CloseHandle(m_event);
    m_area = nullptr;
    m_mapping = nullptr;
    m_event = nullptr;
}

bool SharedArea::Open(const std::string& name, std::string* error) {
    Close();
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, ES_MAPPING_SIZE, name.c_str());
    if (!mapping) {
        *error = "cannot create or open the shared area " + name + " (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    // Read before the next API call can overwrite it: creation succeeds either way, and only the
    // last error tells an existing object from a new one.
    bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    // Exactly the area's size: a smaller object of that name cannot be mapped.
    auto* area = static_cast<tEsSharedArea*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, ES_MAPPING_SIZE));
    if (!area) {
        *error = "cannot map the shared area " + name + " (error " + std::to_string(GetLastError()) + ")";
        CloseHandle(mapping);
        return false;
    }
    if (!existed) {
        std::memset(area, 0, ES_SIZE_WORD);
        // Stored after the clearing, so a process that loads this value finds the area already
        // zeroed.
        __atomic_store_n(&area->dwSizeWord, ES_SIZE_WORD, __ATOMIC_SEQ_CST);
    } else {
        DWORD sizeWord = __atomic_load_n(&area->dwSizeWord, __ATOMIC_SEQ_CST);
        if (sizeWord != ES_SIZE_WORD) {
            *error = "the shared area " + name + " has size word " + std::to_string(sizeWord) + ", not " +
                     std::to_string(ES_SIZE_WORD) + ": not a trace ring";
            UnmapViewOfFile(area);
            CloseHandle(mapping);
            return false;
        }
    }
    std::string eventName = name + ES_EVENT_SUFFIX;
    // Auto-reset and initially unsignalled: each signal releases one wait, then the event resets
    // itself.
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, eventName.c_str());
    if (!event) {
        *error = "cannot create or open the event " + eventName + " (error " + std::to_string(GetLastError()) + ")";
        UnmapViewOfFile(area);
        CloseHandle(mapping);
        return false;
    }
    m_mapping = mapping;
    m_area = area;
    m_event = event;
    m_created = !existed;
    return true;
}

}  // namespace vantescp
