// A private position base for tests: a zeroed, 8-byte aligned block whose header
// holds its size.
#pragma once

#include <cstdint>
#include <vector>

#include "PosList.h"

namespace teskpx::test {

class TestArea {
public:
    explicit TestArea(size_t bytes) : words_((bytes + 7) / 8, 0) {
        Header()->lSize = static_cast<LONG>(bytes);
        Header()->lPosCounter = 0;
    }
    PVOID Base() { return words_.data(); }
    BYTE* At(size_t offset) { return reinterpret_cast<BYTE*>(words_.data()) + offset; }
    tShareHeader* Header() { return reinterpret_cast<tShareHeader*>(words_.data()); }

private:
    std::vector<uint64_t> words_;
};

}  // namespace teskpx::test
