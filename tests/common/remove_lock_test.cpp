// Remove locks: device and single-lock forms, ranges, removal requests and their
// waits, and holders racing a removal request.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "SynchMgr.h"
#include "trace_capture.h"

namespace {

using teskpx::test::FastTime;
using teskpx::test::TraceCapture;

// Exercises the remove locks of a device, where each RemoveLock entry pairs a holder count (lLock)
// with a removal count (lRemoval) that blocks further acquires. The fixture gives each test a
// zeroed device carrying one UMD bit, plus a global block with the device list mutex, published
// through g_pGbl. The tests acquire, release and request removal through the functions under test,
// then read both counters straight from the entries. The later tests use a lone tRemoveLock
// without a device, and run holders and removers on threads of their own.
class RemoveLockTest : public testing::Test {
protected:
    void SetUp() override {
        std::memset(&device_, 0, sizeof(device_));
        device_.DUID = 0x1234;
        std::strcpy(device_.szDeviceName, "Test Mouse");
        device_.DeviceUMDFlag = UMD_POINTIX_BIT;
        global_.hDeviceListMutex = CreateMutexA(nullptr, FALSE, nullptr);
        g_pGbl = &global_;
        teskpx::test::SettleTraceSetUp();
    }
    // The global pointer is cleared before the mutex is closed, so nothing can reach a closed
    // handle through it. The handle is closed through global_, which also works for a test that
    // has already set g_pGbl to null.
    void TearDown() override {
        g_pGbl = nullptr;
        CloseHandle(global_.hDeviceListMutex);
    }
    LONG Lock(ULONG i) const { return device_.RemoveLock[i].lLock; }
    LONG Removal(ULONG i) const { return device_.RemoveLock[i].lRemoval; }
    // Entries past the end of the list are expected to be 0. So {0, 1} means a count of 1 on entry
    // 1 and nothing elsewhere, and {} means that no entry is held.
    void ExpectLocks(const std::vector<LONG>& expected) const {
        for (ULONG i = 0; i < VD_REMOVE_LOCK_COUNT; i++) {
            EXPECT_EQ(Lock(i), i < expected.size() ? expected[i] : 0) << "entry " << i;
        }
    }

    // Has no initializer, unlike global_; SetUp zeroes it before a test body reads it.
    tDevice device_;
    tGlobal global_{};
};

// An acquire works on a half-open range of entries: "Locking UMDs 1 to 2." raises entry 1 alone,
// and "0 to 13" raises entries 0 to 12. A refused acquire must leave every count at 0, even when
// the pending entry is 5 and entries 0 to 4 come before it in the range.
TEST_F(RemoveLockTest, AcquireAndReleaseSelectTheirRange) {
    struct Case {
        const char* name;
        ULONG umd;
        ULONG umdFlag;
        int pendingEntry;  // -1: none
        BOOL expected;
        std::vector<LONG> locksWhileHeld;
        const char* traced;
    };
    const std::vector<LONG> ones(UMD_MAX_INDEX, 1);
    std::vector<LONG> deviceLockOnly(VD_REMOVE_LOCK_COUNT, 0);
    deviceLockOnly[VD_DEVICE_LOCK] = 1;
    // The second and fifth rows belong together: the device manager's entry can be locked with no
    // bit set in DeviceUMDFlag, while this module's entry is refused when its own bit is missing.
    const Case cases[] = {
        {"this module's entry", UMD_POINTIX, UMD_POINTIX_BIT, -1, TRUE, {0, 1}, "Locking UMDs 1 to 2."},
        {"device manager entry without its bit", UMD_DEVICE_MGR, 0, -1, TRUE, {1}, nullptr},
        {"record lock", VD_DEVICE_LOCK, UMD_POINTIX_BIT, -1, TRUE, deviceLockOnly, "Locking UMDs 13 to 14."},
        {"all UMDs", ALL_UMDS, UMD_POINTIX_BIT, -1, TRUE, ones, "Locking UMDs 0 to 13."},
        {"not created by this module",
         UMD_POINTIX,
         0x4,
         -1,
         FALSE,
         {},
         "Device 0x00001234 Test Mouse was not created by UMD:UMD_POINTIX."},
        {"all UMDs, entry 5 pending",
         ALL_UMDS,
         UMD_POINTIX_BIT,
         5,
         FALSE,
         {},
         "REMOVAL is pending for UMD 5."},
        {"this module, own entry pending", UMD_POINTIX, UMD_POINTIX_BIT, 1, FALSE, {}, "REMOVAL is pending"},
        {"no such entry", ALL_UMDS + 1, UMD_POINTIX_BIT, -1, FALSE, {}, "assert"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one device, so counts and pending marks of the previous row have to go
        // before the next one starts.
        std::memset(device_.RemoveLock, 0, sizeof(device_.RemoveLock));
        device_.DeviceUMDFlag = c.umdFlag;
        if (c.pendingEntry >= 0) {
            device_.RemoveLock[c.pendingEntry].lRemoval = 1;
        }
        // A new capture for each row keeps a line traced by an earlier row from satisfying this
        // one.
        TraceCapture trace;
        EXPECT_EQ(AcquireRemoveLock(c.umd, LOCK_PointixDeviceInit, &device_), c.expected);
        ExpectLocks(c.locksWhileHeld);
        if (c.traced != nullptr) {
            EXPECT_TRUE(trace.Has(c.traced)) << trace.Dump();
        }
        // Only a successful acquire is paired with a release; a refused one has added nothing that
        // could be given back.
        if (c.expected) {
            EXPECT_TRUE(IsRemoveLockOwned(c.umd, &device_));
            EXPECT_TRUE(ReleaseRemoveLock(c.umd, LOCK_PointixDeviceInit, &device_));
            ExpectLocks({});
            EXPECT_FALSE(IsRemoveLockOwned(c.umd, &device_));
        }
    }
}

// Each call has to answer FALSE before it touches the device. The acquire trace spells out the
// lock id while the release trace prints it as a number, hence the two forms of expected text.
TEST_F(RemoveLockTest, NullDeviceIsAnsweredWithFalse) {
    TraceCapture trace;
    EXPECT_FALSE(AcquireRemoveLock(UMD_POINTIX, LOCK_PointixDeviceInit, nullptr));
    EXPECT_TRUE(trace.Has(
        "<error> AcquireRemoveLock - pDevice is NULL - DeviceUMD:1 - ulLockId:LOCK_PointixDeviceInit."))
        << trace.Dump();
    EXPECT_FALSE(ReleaseRemoveLock(UMD_POINTIX, LOCK_PointixDisconnect, nullptr));
    EXPECT_TRUE(trace.Has("ReleaseRemoveLock - pDevice is NULL - DeviceUMD:1 - ulLockId:27."))
        << trace.Dump();
    EXPECT_FALSE(IsRemovalPending(UMD_POINTIX, nullptr));
    EXPECT_FALSE(IsRemoveLockOwned(UMD_POINTIX, nullptr));
    EXPECT_FALSE(RequestRemoval(UMD_POINTIX, nullptr, FALSE, LOCK_PointixOnDeviceChange));
}

// The two queries treat a range in opposite ways: one pending entry is enough to make the range
// pending, but a range is owned only when each of its entries has a holder.
TEST_F(RemoveLockTest, RemovalPendingAndOwnedLookAtTheWholeRange) {
    EXPECT_FALSE(IsRemovalPending(ALL_UMDS, &device_));
    device_.RemoveLock[12].lRemoval = 1;
    EXPECT_TRUE(IsRemovalPending(ALL_UMDS, &device_));
    EXPECT_FALSE(IsRemovalPending(UMD_POINTIX, &device_));
    device_.RemoveLock[VD_DEVICE_LOCK].lRemoval = 1;
    device_.RemoveLock[12].lRemoval = 0;
    EXPECT_FALSE(IsRemovalPending(ALL_UMDS, &device_)) << "entry 13 is outside ALL_UMDS";
    EXPECT_TRUE(IsRemovalPending(VD_DEVICE_LOCK, &device_));

    // A count of 2 shows that ownership means any holder, not exactly one. Dropping entry 7 to 0
    // then breaks ownership of the whole range but not that of entry 1.
    for (ULONG i = 0; i < UMD_MAX_INDEX; i++) {
        device_.RemoveLock[i].lLock = 2;
    }
    EXPECT_TRUE(IsRemoveLockOwned(ALL_UMDS, &device_));
    device_.RemoveLock[7].lLock = 0;
    EXPECT_FALSE(IsRemoveLockOwned(ALL_UMDS, &device_));
    EXPECT_TRUE(IsRemoveLockOwned(UMD_POINTIX, &device_));
}

TEST_F(RemoveLockTest, RequestRemovalOutcomes) {
    TraceCapture trace;
    // First request with no holder: TRUE at once; later acquires fail.
    EXPECT_TRUE(RequestRemoval(UMD_POINTIX, &device_, FALSE, LOCK_PointixOnDeviceChange));
    EXPECT_EQ(Removal(UMD_POINTIX), 1);
    EXPECT_FALSE(AcquireRemoveLock(UMD_POINTIX, LOCK_PointixDeviceInit, &device_));
    ExpectLocks({});
    // Second request: FALSE at once.
    EXPECT_FALSE(RequestRemoval(UMD_POINTIX, &device_, FALSE, LOCK_PointixOnDeviceChange));
    EXPECT_TRUE(trace.Has("Device is already being removed by someone else")) << trace.Dump();
    EXPECT_EQ(Removal(UMD_POINTIX), 2) << "never decreased";

    // The caller's own hold is released first when asked.
    ASSERT_TRUE(AcquireRemoveLock(UMD_DEVICE_MGR, LOCK_PointixOnDeviceChange, &device_));
    // TRUE makes the request give up the caller's own hold, taking the count from 1 to 0, so that
    // it does not wait for itself.
    EXPECT_TRUE(RequestRemoval(UMD_DEVICE_MGR, &device_, TRUE, LOCK_PointixOnDeviceChange));
    ExpectLocks({});
}

TEST_F(RemoveLockTest, RequestRemovalWaitsThirtySecondsForAHolderThatStays) {
    // With FALSE passed for the caller's own hold below, this count is never dropped by the
    // request and stands in for a holder that stays.
    ASSERT_TRUE(AcquireRemoveLock(UMD_POINTIX, LOCK_PointixDispatchEvent, &device_));
    TraceCapture trace;
    {
        FastTime fast;  // 300 x 100 ms pass in 30 ms
        EXPECT_TRUE(RequestRemoval(UMD_POINTIX, &device_, FALSE, LOCK_PointixOnDeviceChange));
    }
    // Running out of time is traced as an assert, yet the request still returns TRUE. TRUE
    // therefore does not prove that the holders are gone, as the count of 1 below shows.
    EXPECT_TRUE(trace.Has("assert ulTimeOut < REMOVAL_TIMEOUT")) << trace.Dump();
    EXPECT_TRUE(trace.Has("RequestRemoval - Exit TRUE.")) << trace.Dump();
    EXPECT_EQ(Lock(UMD_POINTIX), 1) << "the holder keeps its count";
    EXPECT_TRUE(ReleaseRemoveLock(UMD_POINTIX, LOCK_PointixDispatchEvent, &device_));
}

TEST_F(RemoveLockTest, RecordRemovalNeedsEveryUmdGone) {
    TraceCapture trace;
    // The fixture's UMD bit is still set, so the request is refused and must not raise lRemoval;
    // otherwise the record would be condemned while a UMD still uses it.
    EXPECT_FALSE(RequestRemoval(VD_DEVICE_LOCK, &device_, FALSE, LOCK_PointixOnDeviceChange));
    EXPECT_TRUE(trace.Has("there is still a UMD created")) << trace.Dump();
    EXPECT_EQ(Removal(VD_DEVICE_LOCK), 0);

    device_.DeviceUMDFlag = 0;
    EXPECT_TRUE(RequestRemoval(VD_DEVICE_LOCK, &device_, FALSE, LOCK_PointixOnDeviceChange));
    EXPECT_EQ(Removal(VD_DEVICE_LOCK), 1);
    // ReleaseMutex fails for a thread that does not own the mutex, so FALSE here shows that the
    // request did not keep it.
    EXPECT_TRUE(ReleaseMutex(global_.hDeviceListMutex) == FALSE) << "the list mutex was left again";

    // Without the global block the request goes on without the mutex.
    g_pGbl = nullptr;
    trace.Clear();
    // The entry was condemned by the successful request above, so FALSE is expected here; the
    // trace line is what shows the mutex could not be taken.
    EXPECT_FALSE(RequestRemoval(VD_DEVICE_LOCK, &device_, FALSE, LOCK_PointixOnDeviceChange));
    EXPECT_TRUE(trace.Has("couldn't acquire mutex pDevice->hDeviceListMutex")) << trace.Dump();
}

TEST_F(RemoveLockTest, AllSlotRemovalCondemnsEveryUmdEntry) {
    EXPECT_TRUE(RequestRemovalAllUMDs(&device_));
    for (ULONG i = 0; i < UMD_MAX_INDEX; i++) {
        EXPECT_EQ(Removal(i), 1) << "entry " << i;
    }
    // Entry 13 lies outside the UMD range, so the record itself can still be locked after all UMD
    // entries are condemned.
    EXPECT_EQ(Removal(VD_DEVICE_LOCK), 0);
    EXPECT_FALSE(AcquireRemoveLock(ALL_UMDS, LOCK_PointixDeviceInit, &device_));
    ExpectLocks({});
}

TEST_F(RemoveLockTest, SingleLockForms) {
    TraceCapture trace;
    tRemoveLock lock{};
    ASSERT_TRUE(AcquireRemoveLock(&lock));
    // The caller is expected to hold the lock itself, so the wait is over once the count is 1, not
    // 0.
    EXPECT_TRUE(SignalRemovalAndWait(&lock)) << "the only holder does not wait";
    EXPECT_FALSE(trace.Has("Lock is held.")) << trace.Dump();
    EXPECT_EQ(lock.lRemoval, 1);
    EXPECT_FALSE(SignalRemoval(&lock));
    EXPECT_TRUE(trace.Has("Removal already requested.")) << trace.Dump();
    EXPECT_EQ(lock.lRemoval, 2);
    EXPECT_FALSE(AcquireRemoveLock(&lock));
    // The refused acquire took back whatever it had added, leaving just the first hold.
    EXPECT_EQ(lock.lLock, 1);
    ReleaseRemoveLock(&lock);
    EXPECT_EQ(lock.lLock, 0);
    // One release too many takes the count from 0 to -1, which is traced.
    ReleaseRemoveLock(&lock);
    EXPECT_TRUE(trace.Has("Remove Lock count (-1).")) << trace.Dump();
}

TEST_F(RemoveLockTest, WaitForLocksWaitsForTheOtherHolder) {
    tRemoveLock lock{};
    ASSERT_TRUE(AcquireRemoveLock(&lock));  // the other holder
    ASSERT_TRUE(AcquireRemoveLock(&lock));  // ours
    // The other holder lets go some time after the removal was signalled.
    std::thread other([&] {
        // The field is a plain LONG written by another thread, so it is read atomically.
        while (__atomic_load_n(&lock.lRemoval, __ATOMIC_SEQ_CST) == 0) {
            Sleep(1);
        }
        // Longer than one 100 ms wait step, so the waiter is sure to trace at least its first
        // round.
        Sleep(250);
        ReleaseRemoveLock(&lock);
    });
    TraceCapture trace;
    EXPECT_TRUE(SignalRemovalAndWait(&lock));
    EXPECT_EQ(lock.lLock, 1);
    EXPECT_TRUE(trace.Has("Lock is held. Waiting for 100 ms... (1/300)")) << trace.Dump();
    // The thread uses the lock by reference, so it must end before the lock goes out of scope.
    other.join();
    ReleaseRemoveLock(&lock);
}

TEST_F(RemoveLockTest, HoldersRacingARemovalRequest) {
    constexpr int kHolders = 6;
    std::atomic<int> inside{0};
    std::atomic<bool> removed{false};
    std::atomic<int> heldAfterRemoval{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> holders;
    for (int t = 0; t < kHolders; t++) {
        holders.emplace_back([&] {
            while (!stop) {
                if (AcquireRemoveLock(UMD_POINTIX, LOCK_PointixDispatchEvent, &device_)) {
                    // Raised after the acquire and lowered before the release, so inside never
                    // exceeds the real holder count. Once that count has drained to 0, inside must
                    // read 0 too.
                    ++inside;
                    // The flag is set only after a request has returned TRUE with the holders
                    // drained, so a holder that sees it must have acquired after the removal.
                    if (removed) {
                        ++heldAfterRemoval;
                    }
                    std::this_thread::yield();
                    --inside;
                    ReleaseRemoveLock(UMD_POINTIX, LOCK_PointixDispatchEvent, &device_);
                } else {
                    Sleep(1);  // a caller that is refused gives up for now
                }
            }
        });
    }
    Sleep(20);
    // Several removers at once: one wins and waits, the others give up at once.
    std::atomic<int> winners{0};
    // Starts at -1 so that a run without a winner cannot pass for one that found 0 holders.
    std::atomic<int> insideWhenWon{-1};
    std::vector<std::thread> removers;
    for (int r = 0; r < 3; r++) {
        removers.emplace_back([&] {
            if (RequestRemoval(UMD_POINTIX, &device_, FALSE, LOCK_PointixOnDeviceChange)) {
                // Read before removed is set, so it captures the moment at which the request
                // returned.
                insideWhenWon = inside.load();
                removed = true;
                ++winners;
            }
        });
    }
    for (auto& r : removers) {
        r.join();
    }
    // Gives the holders time to try again after the removal, which is when a wrong acquire would
    // show.
    Sleep(20);
    stop = true;
    for (auto& h : holders) {
        h.join();
    }
    EXPECT_EQ(winners.load(), 1);
    EXPECT_EQ(insideWhenWon.load(), 0) << "no holder was missed";
    EXPECT_EQ(heldAfterRemoval.load(), 0) << "no acquire succeeded after the removal";
    EXPECT_EQ(Lock(UMD_POINTIX), 0) << "no count left wrong";
    // Each of the three requests adds one to the removal count, the two that give up included.
    EXPECT_EQ(Removal(UMD_POINTIX), 3);
    ExpectLocks({});
}

}  // namespace
