// Positions and position lists: conversions, every list operation on private and
// shared storage, walks from two mappings, stale positions.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "ListMgr.h"
#include "area.h"
#include "trace_capture.h"

namespace {

using teskpx::test::TestArea;
using teskpx::test::TraceCapture;

// Eight bytes of payload. Order identifies items by ulId.
struct Record {
    ULONG ulId;
    ULONG ulSpare;
};

// The item header takes 24 bytes, so an item is 24 + 8 = 32 bytes, the size that the ListInit
// trace is checked for further down.
constexpr ULONG kItemSize = LIST_ITEM_HEADER_SIZE + sizeof(Record);

// An area with a list header at offset 64 and its storage at offset 128.
struct ListArea {
    // Four slots need 128 + 4 * 32 = 256 bytes. TestArea has written lSize before ListInit runs,
    // which the positions made there depend on.
    explicit ListArea(ULONG slots) : area(128 + slots * kItemSize) {
        ListInit(area.Base(), List(), Storage(), slots * kItemSize, sizeof(Record), FALSE);
    }
    PVOID Base() { return area.Base(); }
    tList* List() { return reinterpret_cast<tList*>(area.At(64)); }
    BYTE* Storage() { return area.At(128); }
    // Addresses storage by place, not by order in the chain; the two differ once a freed slot has
    // been used again.
    tListItem* Slot(ULONG i) { return reinterpret_cast<tListItem*>(Storage() + i * kItemSize); }
    // Writes the id only if a slot was found, so a full list simply hands VD_INVALID_POS back to
    // the caller.
    POS Add(ULONG id) {
        POS pos = ListCreate(Base(), List());
        if (pos != VD_INVALID_POS) {
            static_cast<Record*>(ListGetAt(Base(), List(), pos))->ulId = id;
        }
        return pos;
    }
    TestArea area;
};

// Ids in chain order, walking forward; checks the backward links on the way.
std::vector<ULONG> Order(PVOID base, tList* list) {
    std::vector<ULONG> ids;
    POS pos = VD_INVALID_POS;
    POS previous = VD_INVALID_POS;
    for (auto* rec = static_cast<Record*>(ListGetFirst(base, list, &pos)); rec != nullptr;
         rec = static_cast<Record*>(ListGetNext(base, list, &pos))) {
        // The position leads to the item header, where the links are, while the list functions
        // return the payload behind it.
        auto* item = static_cast<tListItem*>(PosToPtr(base, pos));
        EXPECT_EQ(item->Previous, previous) << "backward link of item " << rec->ulId;
        previous = pos;
        ids.push_back(rec->ulId);
    }
    // After the loop previous is the last item visited, or VD_INVALID_POS for an empty list, so an
    // empty list must have an invalid Last too.
    EXPECT_EQ(list->Last, previous) << "Last is the end of the chain";
    EXPECT_EQ(list->ulItemCount, ids.size());
    return ids;
}

TEST(PositionTest, ConversionsAtBelowAndPastTheArea) {
    struct Case {
        const char* name;
        ptrdiff_t offset;
        LONG counterBefore;
        bool valid;
        bool counterAdvances;
    };
    // The upper bound is inclusive: 4096 is accepted and 4097 refused. A pointer past the end
    // still uses up a generation, while one below the base is turned away before the counter
    // moves. In the last row 0x1FFF + 1 is 0x2000, whose low 12 bits are 0.
    const Case cases[] = {
        {"base itself", 0, 0, true, true},
        {"inside", 0x40, 7, true, true},
        {"exactly lSize past the base", 4096, 0, true, true},
        {"one byte past lSize", 4097, 0, false, true},
        {"below the base", -8, 5, false, false},
        {"generation wraps in 12 bits", 0x10, 0x1FFF, true, true},
    };
    // Base starts 64 bytes into the block, so the pointer 8 bytes below it still lies inside the
    // vector, as does the one at 4097.
    std::vector<BYTE> block(8192 + 64);
    BYTE* base = block.data() + 64;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* header = reinterpret_cast<tShareHeader*>(base);
        header->lSize = 4096;
        header->lPosCounter = c.counterBefore;
        POS pos = PtrToPos(base, base + c.offset);
        EXPECT_EQ(header->lPosCounter, c.counterAdvances ? c.counterBefore + 1 : c.counterBefore);
        if (!c.valid) {
            EXPECT_EQ(pos, VD_INVALID_POS);
            continue;
        }
        // A position keeps to the low 32 bits: a 20-bit offset and a 12-bit generation above it.
        EXPECT_EQ(pos >> 32, 0u);
        EXPECT_EQ(POS_OFFSET(pos), static_cast<ULONG>(c.offset));
        EXPECT_EQ((pos & POS_GENERATION_MASK) >> POS_GENERATION_SHIFT,
                  static_cast<ULONG>(c.counterBefore + 1) & 0xFFFu);
        EXPECT_EQ(PosToPtr(base, pos), base + c.offset);
    }
    EXPECT_EQ(PosToPtr(base, VD_INVALID_POS), nullptr);
}

TEST(PositionTest, ConcurrentConversionsEachUseUpOneGeneration) {
    TestArea area(4096);
    constexpr int kThreads = 4;
    constexpr int kEach = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&area, t] {
            for (int i = 0; i < kEach; i++) {
                PtrToPos(area.Base(), area.At(64 + t * 8));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // 4 * 2000 = 8000, reached only if no increment is lost between threads. The stored counter
    // runs on past 4095; only the generation inside a position is cut to 12 bits.
    EXPECT_EQ(area.Header()->lPosCounter, kThreads * kEach);
}

TEST(PositionTest, OffsetBeyondTwentyBitsIsRefusedNotAliased) {
    TraceCapture trace;
    TestArea area(0x180000);  // an area larger than positions can address
    // The offset lies within lSize, so only its width can rule it out. Cut to 20 bits, 0x100010
    // would become 0x10 and name a different place in the area.
    POS pos = PtrToPos(area.Base(), area.At(0x100010));
    EXPECT_EQ(pos, VD_INVALID_POS);
    EXPECT_TRUE(trace.Has("assert offset <= POS_OFFSET_MASK")) << trace.Dump();
}

TEST(ListTest, InitPreparesPrivateStorageAndLeavesSharedStorage) {
    TraceCapture trace;
    TestArea area(128 + 4 * kItemSize);
    auto* list = reinterpret_cast<tList*>(area.At(64));
    // A pattern that differs from zero, so both an unwanted write and a skipped clearing show up.
    std::memset(area.At(128), 0xAB, 4 * kItemSize);
    // With shared storage another list may already have items in these slots, so init has to leave
    // every byte as it was.
    ListInit(area.Base(), list, area.At(128), 4 * kItemSize, sizeof(Record), TRUE);
    for (ULONG i = 0; i < 4 * kItemSize; i++) {
        ASSERT_EQ(area.At(128)[i], 0xAB) << "shared storage changed at byte " << i;
    }
    // The same call for private storage must turn the pattern into free slots: all three positions
    // of an item invalid and its payload zero.
    ListInit(area.Base(), list, area.At(128), 4 * kItemSize, sizeof(Record), FALSE);
    EXPECT_EQ(list->ulItemSize, kItemSize);
    EXPECT_EQ(list->ulListSize, 4u);
    EXPECT_EQ(list->First, VD_INVALID_POS);
    EXPECT_EQ(list->Last, VD_INVALID_POS);
    EXPECT_EQ(list->ulItemCount, 0u);
    // Only the offset is compared, because the generation depends on how many positions were made
    // before.
    EXPECT_EQ(POS_OFFSET(list->Storage), 128u);
    for (ULONG i = 0; i < 4; i++) {
        auto* item = reinterpret_cast<tListItem*>(area.At(128 + i * kItemSize));
        EXPECT_EQ(item->Previous, VD_INVALID_POS);
        EXPECT_EQ(item->Next, VD_INVALID_POS);
        EXPECT_EQ(item->This, VD_INVALID_POS);
        const BYTE* data = reinterpret_cast<BYTE*>(item) + LIST_ITEM_HEADER_SIZE;
        for (ULONG b = 0; b < sizeof(Record); b++) {
            EXPECT_EQ(data[b], 0);
        }
    }
    EXPECT_TRUE(trace.Has("ListInit - Item size 32. Max list size 4.")) << trace.Dump();
}

TEST(ListTest, FullPrivateListRefusesWithoutTrace) {
    TraceCapture trace;
    ListArea la(5);
    for (ULONG i = 0; i < 5; i++) {
        ASSERT_NE(la.Add(i), VD_INVALID_POS) << "item " << i;
    }
    trace.Clear();
    // All five slots are taken, so the sixth create fails. For a private list this happens
    // silently, unlike the shared case in the next test.
    EXPECT_EQ(ListCreate(la.Base(), la.List()), VD_INVALID_POS);
    EXPECT_FALSE(trace.Has("ListCreate")) << trace.Dump();
    EXPECT_EQ(Order(la.Base(), la.List()), (std::vector<ULONG>{0, 1, 2, 3, 4}));
}

TEST(ListTest, ListsOnSharedStorageDrawFromOneBlockUntilFull) {
    TraceCapture trace;
    ListArea la(3);  // a private init prepares the slots; then both lists share them
    // Set by hand after the private init. Starting with a shared init would have left the slots
    // without the invalid This that marks a free one.
    la.List()->bSharedStorage = TRUE;
    // The second list header fits between the area header at 0 and the first list header at 64.
    auto* other = reinterpret_cast<tList*>(la.area.At(8));
    ListInit(la.Base(), other, la.Storage(), 3 * kItemSize, sizeof(Record), TRUE);
    ASSERT_NE(la.Add(1), VD_INVALID_POS);
    ASSERT_NE(ListCreate(la.Base(), other), VD_INVALID_POS);
    ASSERT_NE(la.Add(2), VD_INVALID_POS);
    trace.Clear();
    // The two lists hold 2 + 1 = 3 items, which fills the block. The trace still says ItemCount 1,
    // because each list counts only its own items while the slots are common to both.
    EXPECT_EQ(ListCreate(la.Base(), other), VD_INVALID_POS);
    EXPECT_TRUE(trace.Has("ListCreate - List is FULL. ItemCount 1. ListSize 3. Shared 1.")) << trace.Dump();
    EXPECT_FALSE(trace.Has("assert")) << trace.Dump();
    EXPECT_EQ(la.List()->ulItemCount, 2u);
    EXPECT_EQ(other->ulItemCount, 1u);
}

TEST(ListTest, TwoMappingsAtDifferentAddressesWalkTheSameList) {
    constexpr DWORD kSize = 128 + 8 * kItemSize;
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kSize, nullptr);
    ASSERT_NE(mapping, nullptr);
    auto* view1 = static_cast<BYTE*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, kSize));
    // A second view of the same mapping gives one process two base addresses for the same bytes,
    // the situation of two processes sharing the area.
    auto* view2 = static_cast<BYTE*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, kSize));
    ASSERT_NE(view1, nullptr);
    ASSERT_NE(view2, nullptr);
    ASSERT_NE(view1, view2);

    // Written once through the first view; the second view reads the same header.
    reinterpret_cast<tShareHeader*>(view1)->lSize = kSize;
    auto* list1 = reinterpret_cast<tList*>(view1 + 64);
    ListInit(view1, list1, view1 + 128, 8 * kItemSize, sizeof(Record), FALSE);
    for (ULONG id = 10; id < 15; id++) {
        POS pos = ListCreate(view1, list1);
        static_cast<Record*>(ListGetAt(view1, list1, pos))->ulId = id;
    }

    // The second mapping walks both ways and gets addresses inside its own view.
    auto* list2 = reinterpret_cast<tList*>(view2 + 64);
    std::vector<ULONG> seen;
    POS pos = ListGetFirstPosition(list2);
    // Everything is resolved from view2 although the links were written through view1, which works
    // only because they are offsets and not pointers.
    while (auto* rec = static_cast<Record*>(ListGetAtMoveNext(view2, list2, &pos))) {
        EXPECT_GE(reinterpret_cast<BYTE*>(rec), view2);
        EXPECT_LT(reinterpret_cast<BYTE*>(rec), view2 + kSize);
        seen.push_back(rec->ulId);
    }
    EXPECT_EQ(seen, (std::vector<ULONG>{10, 11, 12, 13, 14}));
    EXPECT_EQ(Order(view2, list2), seen);

    // A change through the second mapping is what the first one walks.
    POS third = VD_INVALID_POS;
    ListGetFirst(view2, list2, &third);
    ListGetNext(view2, list2, &third);
    ListGetNext(view2, list2, &third);
    // First plus two steps leads to id 12, the middle of the five, so its neighbours 11 and 13
    // have to be joined.
    ASSERT_TRUE(ListRemoveAt(view2, list2, third));
    EXPECT_EQ(Order(view1, list1), (std::vector<ULONG>{10, 11, 13, 14}));

    EXPECT_TRUE(UnmapViewOfFile(view1));
    EXPECT_TRUE(UnmapViewOfFile(view2));
    EXPECT_TRUE(CloseHandle(mapping));
}

TEST(ListTest, RemovingEachItemRightAfterItIsReturnedVisitsAll) {
    ListArea la(6);
    for (ULONG i = 0; i < 6; i++) {
        la.Add(i);
    }
    std::vector<ULONG> seen;
    POS pos = ListGetFirstPosition(la.List());
    // pos already names the following item when the record is returned, so removing that record
    // does not cut the walk short.
    while (auto* rec = static_cast<Record*>(ListGetAtMoveNext(la.Base(), la.List(), &pos))) {
        seen.push_back(rec->ulId);
        // ListGetPos turns the payload address back into the item's position, which the walk
        // itself no longer holds.
        ASSERT_TRUE(ListRemoveAt(la.Base(), la.List(), ListGetPos(la.Base(), la.List(), rec)));
    }
    EXPECT_EQ(seen, (std::vector<ULONG>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(ListGetCount(la.List()), 0u);
    EXPECT_EQ(la.List()->First, VD_INVALID_POS);
    EXPECT_EQ(la.List()->Last, VD_INVALID_POS);
}

TEST(ListTest, RemoveFirstMiddleLastAndOnly) {
    struct Case {
        ULONG count;
        ULONG removeIndex;
        std::vector<ULONG> expected;
    };
    const Case cases[] = {
        {3, 0, {1, 2}},
        {3, 1, {0, 2}},
        {3, 2, {0, 1}},
        {1, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " items, remove " << c.removeIndex);
        ListArea la(4);
        std::vector<POS> positions;
        for (ULONG i = 0; i < c.count; i++) {
            positions.push_back(la.Add(i));
        }
        // On a fresh list the i-th item takes slot i, so removeIndex serves both as index into
        // positions and as slot number below.
        ASSERT_TRUE(ListRemoveAt(la.Base(), la.List(), positions[c.removeIndex]));
        EXPECT_EQ(la.Slot(c.removeIndex)->This, VD_INVALID_POS) << "slot freed";
        EXPECT_EQ(Order(la.Base(), la.List()), c.expected);
        // Removing the only item must reset both ends, or the next append would link to a freed
        // slot.
        if (c.expected.empty()) {
            EXPECT_EQ(la.List()->First, VD_INVALID_POS);
            EXPECT_EQ(la.List()->Last, VD_INVALID_POS);
        }
    }
}

TEST(ListTest, SwapNeighboursInBothOrdersEndsAndSelf) {
    struct Case {
        ULONG a;
        ULONG b;
        std::vector<ULONG> expected;
    };
    // Neighbours are the delicate case, because each one's link names the other; exchanging links
    // blindly would make an item point to itself. The order of the two arguments must not change
    // the result.
    const Case cases[] = {
        {1, 2, {0, 2, 1, 3}},  // neighbours, A before B
        {2, 1, {0, 2, 1, 3}},  // neighbours, B before A
        {0, 1, {1, 0, 2, 3}},  // at the head
        {3, 2, {0, 1, 3, 2}},  // at the tail
        {0, 3, {3, 1, 2, 0}},  // both ends
        {1, 3, {0, 3, 2, 1}},  // apart
        {2, 2, {0, 1, 2, 3}},  // with itself
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "swap " << c.a << " and " << c.b);
        ListArea la(4);
        std::vector<POS> positions;
        for (ULONG i = 0; i < 4; i++) {
            positions.push_back(la.Add(i));
        }
        // Order then checks the backward links and Last as well, so a swap that repairs only the
        // forward chain fails.
        EXPECT_TRUE(ListSwap(la.Base(), la.List(), positions[c.a], positions[c.b]));
        EXPECT_EQ(Order(la.Base(), la.List()), c.expected);
    }
}

TEST(ListTest, StalePositionAfterSlotReuseIsDetected) {
    TraceCapture trace;
    // With a single slot the second item has to land where the first one was.
    ListArea la(1);
    POS old = la.Add(1);
    ASSERT_TRUE(ListRemoveAt(la.Base(), la.List(), old));
    POS fresh = la.Add(2);
    ASSERT_NE(fresh, VD_INVALID_POS);
    ASSERT_EQ(POS_OFFSET(fresh), POS_OFFSET(old)) << "the one slot is reused";
    // Same offset but a new generation: this difference alone lets a stale position be recognised.
    ASSERT_NE(fresh, old);
    trace.Clear();

    EXPECT_FALSE(ListAssertPosition(la.Base(), old));
    EXPECT_TRUE(trace.Has("Position is OBSOLETE")) << trace.Dump();
    // The full position is compared with the item's This, so the caller gets null and not the
    // record that now occupies the slot.
    EXPECT_EQ(ListGetAt(la.Base(), la.List(), old), nullptr);
    EXPECT_TRUE(trace.Has("ListGetAt - Position THIS mismatch")) << trace.Dump();

    // Changing the list through the stale position is refused and changes nothing.
    EXPECT_FALSE(ListRemoveAt(la.Base(), la.List(), old));
    // One stale argument is enough for a refusal, even though the other is current.
    EXPECT_FALSE(ListSwap(la.Base(), la.List(), old, fresh));
    EXPECT_EQ(ListGetCount(la.List()), 1u);

    EXPECT_TRUE(ListAssertPosition(la.Base(), fresh));
    auto* rec = static_cast<Record*>(ListGetAt(la.Base(), la.List(), fresh));
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->ulId, 2u);
    EXPECT_EQ(ListGetPos(la.Base(), la.List(), rec), fresh) << "the item's This, generation included";
}

TEST(ListTest, AssertPositionRejectsInvalidAndTooLarge) {
    TraceCapture trace;
    ListArea la(2);
    EXPECT_FALSE(ListAssertPosition(la.Base(), VD_INVALID_POS));
    EXPECT_TRUE(trace.Has("ListAssertPosition - Base or Position is NULL.")) << trace.Dump();
    // Its offset, 0xFFFF0, is far beyond the 192 bytes of this area, so it must be rejected before
    // anything is read there.
    EXPECT_FALSE(ListAssertPosition(la.Base(), 0x000FFFF0));
    EXPECT_TRUE(trace.Has("ListAssertPosition - Position is TOO LARGE.")) << trace.Dump();
}

TEST(ListTest, NullArgumentsAreAnsweredWithoutTouchingAnything) {
    ListArea la(2);
    POS pos = la.Add(1);
    // A copy used as the walking position; the refused calls must leave it equal to pos.
    POS cursor = pos;
    EXPECT_EQ(ListCreate(nullptr, la.List()), VD_INVALID_POS);
    EXPECT_EQ(ListCreate(la.Base(), nullptr), VD_INVALID_POS);
    EXPECT_EQ(ListGetFirstPosition(nullptr), VD_INVALID_POS);
    EXPECT_EQ(ListGetCount(nullptr), 0u);
    EXPECT_EQ(ListGetFirst(la.Base(), la.List(), nullptr), nullptr);
    EXPECT_EQ(ListGetFirst(nullptr, la.List(), &cursor), nullptr);
    EXPECT_EQ(ListGetNext(la.Base(), la.List(), nullptr), nullptr);
    EXPECT_EQ(ListGetAtMoveNext(nullptr, la.List(), &cursor), nullptr);
    EXPECT_EQ(ListGetAt(nullptr, la.List(), pos), nullptr);
    EXPECT_EQ(ListGetAt(la.Base(), la.List(), VD_INVALID_POS), nullptr);
    EXPECT_EQ(ListGetPos(la.Base(), la.List(), nullptr), VD_INVALID_POS);
    EXPECT_FALSE(ListAssertPosition(nullptr, pos));
    EXPECT_FALSE(ListSwap(la.Base(), la.List(), pos, VD_INVALID_POS));
    EXPECT_FALSE(ListRemoveAt(la.Base(), la.List(), VD_INVALID_POS));
    EXPECT_FALSE(ListRemoveAt(la.Base(), nullptr, pos));
    EXPECT_EQ(PtrToPos(nullptr, la.Base()), VD_INVALID_POS);
    EXPECT_EQ(cursor, pos);
    // After all the refused calls the list still holds its one item with intact links.
    EXPECT_EQ(Order(la.Base(), la.List()), (std::vector<ULONG>{1}));
}

TEST(ListTest, AppendsFindTheSlotAfterTheLastOneTaken) {
    ListArea la(4);
    POS p0 = la.Add(0);
    la.Add(1);
    ASSERT_TRUE(ListRemoveAt(la.Base(), la.List(), p0));
    // Slot 0 is free again, yet this item goes to slot 2, because the search continues after the
    // last slot taken. Ids 3 and 4 then get slots 3 and 0.
    POS p2 = la.Add(2);
    // PtrToPos makes a new position with a generation of its own, so only the offsets can be
    // compared.
    EXPECT_EQ(POS_OFFSET(p2), POS_OFFSET(PtrToPos(la.Base(), la.Slot(2)))) << "search starts after slot 1";
    la.Add(3);
    POS p4 = la.Add(4);
    EXPECT_EQ(POS_OFFSET(p4), POS_OFFSET(PtrToPos(la.Base(), la.Slot(0))))
        << "search wraps to the freed slot";
    // The chain keeps the order of insertion, although id 4 occupies the first slot in storage.
    EXPECT_EQ(Order(la.Base(), la.List()), (std::vector<ULONG>{1, 2, 3, 4}));
}

}  // namespace
