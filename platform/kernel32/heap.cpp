// The process heap. Each block carries a 16-byte header with its requested size, so
// HeapSize answers exactly and HeapReAlloc can zero what it adds; blocks stay 16-byte
// aligned.
#include <windows.h>

#include <os/termination.h>

#include <cstdlib>
#include <cstring>

namespace {

// Serves the process heap calls on top of the C allocator. HeapAlloc puts a header in front of the
// caller's bytes and returns the address just past it; the other calls step back 16 bytes to reach
// that header. Resizing, freeing and measuring first go through ValidBlock, which checks the heap
// handle and the header's mark and sets the last error on failure.
struct alignas(16) BlockHeader {
    SIZE_T size;
    SIZE_T magic;
};
static_assert(sizeof(BlockHeader) == 16, "heap blocks stay 16-byte aligned");

constexpr SIZE_T kBlockMagic = 0x5045484B50534554ull;  // marks a live block of this heap
// Bounds requests so that adding the header cannot wrap: a request of SIZE_MAX bytes plus 16 would
// come out as 15.
constexpr SIZE_T kMaxBlock = (SIZE_T(1) << 47);

struct ProcessHeap {
    int unused;
};
// Only its address matters: it serves as the heap handle.
ProcessHeap g_processHeap;

HANDLE TheHeap() { return reinterpret_cast<HANDLE>(&g_processHeap); }

BlockHeader* HeaderOf(LPCVOID memory) {
    return reinterpret_cast<BlockHeader*>(const_cast<char*>(static_cast<const char*>(memory)) - sizeof(BlockHeader));
}

bool ValidBlock(HANDLE heap, LPCVOID memory) {
    if (heap != TheHeap()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    // The order matters: null and misaligned pointers are turned away before the header is read.
    if (!memory || (reinterpret_cast<uintptr_t>(memory) & 15) != 0 || HeaderOf(memory)->magic != kBlockMagic) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

HANDLE WINAPI GetProcessHeap(void) { return TheHeap(); }

LPVOID WINAPI HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes) {
    if (hHeap != TheHeap()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (dwBytes > kMaxBlock) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Not terminated inside the allocator, whose locks every other thread needs.
    os::TerminationDeferred deferred;
    void* raw = (dwFlags & HEAP_ZERO_MEMORY) ? std::calloc(1, sizeof(BlockHeader) + dwBytes)
                                             : std::malloc(sizeof(BlockHeader) + dwBytes);
    if (!raw) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto* header = static_cast<BlockHeader*>(raw);
    header->size = dwBytes;
    header->magic = kBlockMagic;
    // A zero-byte request still gets a non-null pointer, since the header alone takes 16 bytes.
    return header + 1;
}

LPVOID WINAPI HeapReAlloc(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem, SIZE_T dwBytes) {
    if (!ValidBlock(hHeap, lpMem)) return nullptr;
    if (dwBytes > kMaxBlock) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Read before realloc, which may move the block and release the old header.
    SIZE_T oldSize = HeaderOf(lpMem)->size;
    os::TerminationDeferred deferred;
    void* raw = std::realloc(HeaderOf(lpMem), sizeof(BlockHeader) + dwBytes);
    if (!raw) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;  // the old block stays valid
    }
    auto* header = static_cast<BlockHeader*>(raw);
    // realloc carried the mark over with the old contents, so only the size changes.
    header->size = dwBytes;
    if ((dwFlags & HEAP_ZERO_MEMORY) && dwBytes > oldSize) {
        // Growing from 10 to 50 bytes clears 40 bytes, starting at offset 10.
        std::memset(reinterpret_cast<char*>(header + 1) + oldSize, 0, dwBytes - oldSize);
    }
    return header + 1;
}

BOOL WINAPI HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem) {
    if (!lpMem) {
        if (hHeap != TheHeap()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        return TRUE;  // freeing NULL does nothing
    }
    if (!ValidBlock(hHeap, lpMem)) return FALSE;
    BlockHeader* header = HeaderOf(lpMem);
    os::TerminationDeferred deferred;
    // Cleared while the header still belongs to this heap; after free it may not be touched.
    header->magic = 0;
    std::free(header);
    return TRUE;
}

SIZE_T WINAPI HeapSize(HANDLE hHeap, DWORD dwFlags, LPCVOID lpMem) {
    // Failure is -1 because 0 is a valid size.
    if (!ValidBlock(hHeap, lpMem)) return static_cast<SIZE_T>(-1);
    return HeaderOf(lpMem)->size;
}

}  // extern "C"
