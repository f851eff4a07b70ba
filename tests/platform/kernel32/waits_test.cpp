// Wait results of WaitForSingleObject and WaitForMultipleObjects: signalled, abandoned,
// timed out and failed, the lowest-index rule, wait-all, and waking a blocked waiter.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/conformance.h"
#include "sync_test_util.h"

namespace {

using k32test::Handle;

// The states an object can be in when a wait looks at it. A WaitCase lists kinds in handle order,
// Make turns each into a new object, and WaitResults waits on the resulting array.
enum class Kind { SetEvent, UnsetEvent, SetAutoEvent, FreeMutex, AbandonedMutex, EndedThread };

HANDLE Make(Kind kind) {
    switch (kind) {
        case Kind::SetEvent: return CreateEventA(nullptr, TRUE, TRUE, nullptr);
        case Kind::UnsetEvent: return CreateEventA(nullptr, TRUE, FALSE, nullptr);
        case Kind::SetAutoEvent: return CreateEventA(nullptr, FALSE, TRUE, nullptr);
        case Kind::FreeMutex: return CreateMutexA(nullptr, FALSE, nullptr);
        case Kind::AbandonedMutex: return k32test::MakeAbandonedMutex();
        // A thread handle becomes signalled when the thread ends and stays so. Waiting here first
        // matters because the table's waits have a timeout of 0 and would report WAIT_TIMEOUT for
        // a thread still running.
        case Kind::EndedThread: {
            HANDLE thread = k32test::StartThread([] { return DWORD{7}; });
            WaitForSingleObject(thread, 5000);
            return thread;
        }
    }
    return nullptr;
}

// The order of objects is part of the case, since expected holds a base code plus an index into
// it: {UnsetEvent, SetEvent} gives WAIT_OBJECT_0 + 1.
struct WaitCase {
    const char* name;
    std::vector<Kind> objects;
    bool waitAll;
    DWORD expected;
};

class WaitResults : public ::testing::TestWithParam<WaitCase> {};

// Each case builds its own objects, because a successful wait changes some of them: it takes a
// mutex and resets an auto-reset event. The owned vector keeps the handles open while the plain
// array is passed to the wait.
TEST_P(WaitResults, GiveTheDocumentedResult) {
    const WaitCase& c = GetParam();
    std::vector<Handle> owned;
    std::vector<HANDLE> handles;
    for (Kind kind : c.objects) {
        owned.emplace_back(Make(kind));
        ASSERT_TRUE(owned.back());
        handles.push_back(owned.back().Get());
    }
    // Rows with one object and no wait-all go through WaitForSingleObject, the rest through
    // WaitForMultipleObjects, so one table covers both. The timeout of 0 reports the present state
    // without blocking.
    DWORD result = handles.size() == 1 && !c.waitAll
                       ? WaitForSingleObject(handles[0], 0)
                       : WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), c.waitAll, 0);
    // WAIT_ABANDONED_0 is 128 and MAXIMUM_WAIT_OBJECTS is 64, so this picks expected codes from
    // 128 to 191; WAIT_OBJECT_0 (0) and WAIT_TIMEOUT (258) fall outside and are compared exactly.
    // For the row with two objects and an expected 129, both 128 and 129 pass.
    if (c.waitAll && c.expected >= WAIT_ABANDONED_0 && c.expected < WAIT_ABANDONED_0 + MAXIMUM_WAIT_OBJECTS) {
        // A wait-all names some abandoned mutex among the objects, not which one.
        EXPECT_GE(result, WAIT_ABANDONED_0);
        EXPECT_LT(result, WAIT_ABANDONED_0 + handles.size());
    } else {
        EXPECT_EQ(result, c.expected);
    }
}

// In a wait-any, an abandoned mutex counts as signalled and competes by index alone. The two rows
// that pair it with a set event in either order show this: whichever stands first decides both the
// index and the base code.
const WaitCase kWaitCases[] = {
    {"SetEvent", {Kind::SetEvent}, false, WAIT_OBJECT_0},
    {"UnsetEventTimesOut", {Kind::UnsetEvent}, false, WAIT_TIMEOUT},
    {"FreeMutex", {Kind::FreeMutex}, false, WAIT_OBJECT_0},
    {"AbandonedMutex", {Kind::AbandonedMutex}, false, WAIT_ABANDONED_0},
    {"EndedThread", {Kind::EndedThread}, false, WAIT_OBJECT_0},
    {"BothSignalledLowestWins", {Kind::SetEvent, Kind::FreeMutex}, false, WAIT_OBJECT_0},
    {"SecondSignalled", {Kind::UnsetEvent, Kind::SetEvent}, false, WAIT_OBJECT_0 + 1},
    {"ThirdSignalled", {Kind::UnsetEvent, Kind::UnsetEvent, Kind::EndedThread}, false, WAIT_OBJECT_0 + 2},
    {"NoneSignalled", {Kind::UnsetEvent, Kind::UnsetEvent}, false, WAIT_TIMEOUT},
    {"AbandonedSecond", {Kind::UnsetEvent, Kind::AbandonedMutex}, false, WAIT_ABANDONED_0 + 1},
    {"AbandonedFirstBeatsSignalled", {Kind::AbandonedMutex, Kind::SetEvent}, false, WAIT_ABANDONED_0},
    {"SignalledFirstBeatsAbandoned", {Kind::SetEvent, Kind::AbandonedMutex}, false, WAIT_OBJECT_0},
    {"AllSignalled", {Kind::SetEvent, Kind::FreeMutex, Kind::SetAutoEvent}, true, WAIT_OBJECT_0},
    {"AllButOne", {Kind::SetEvent, Kind::UnsetEvent}, true, WAIT_TIMEOUT},
    {"AllWithAnAbandonedMutex", {Kind::SetEvent, Kind::AbandonedMutex}, true, WAIT_ABANDONED_0 + 1},
};

// The row's name becomes the last part of the test name, so names must be unique and hold just
// letters, digits and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Table, WaitResults, ::testing::ValuesIn(kWaitCases),
                         [](const ::testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.name); });

TEST(Waits, FailuresSetTheLastError) {
    Handle event(CreateEventA(nullptr, TRUE, TRUE, nullptr));
    // Closed at once to get a handle value that is no longer valid. No handle may be created
    // between here and the waits that use it, since a new one could receive the same value and
    // make it valid again.
    HANDLE closed = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    CloseHandle(closed);
    // Serves both ways of waiting: refused in a wait-all, accepted in the wait-any at the end. It
    // also backs the case with a count of 0, so that the count is the sole thing wrong there.
    HANDLE sameTwice[] = {event.Get(), event.Get()};
    HANDLE withClosed[] = {event.Get(), closed};
    // 65 entries, one over the limit of 64, and all of them open, so the count is the reason for
    // the refusal.
    std::vector<HANDLE> tooMany(MAXIMUM_WAIT_OBJECTS + 1, event.Get());
    const struct {
        const char* what;
        DWORD count;
        const HANDLE* handles;
        BOOL waitAll;
        DWORD error;
        // Null for cases that run everywhere; otherwise the text handed to WineDiffers, which
        // decides whether the case is skipped.
        const char* wineDiffers = nullptr;
    } cases[] = {
        {"closed handle", 1, &closed, FALSE, ERROR_INVALID_HANDLE},
        {"closed among open ones", 2, withClosed, FALSE, ERROR_INVALID_HANDLE},
        {"no handles", 0, sameTwice, FALSE, ERROR_INVALID_PARAMETER},
#ifndef _WIN32
        // Ours refuses it; Windows reads the array unchecked and faults.
        {"null array", 1, nullptr, FALSE, ERROR_INVALID_PARAMETER},
#endif
        {"more than the maximum", MAXIMUM_WAIT_OBJECTS + 1, tooMany.data(), FALSE, ERROR_INVALID_PARAMETER},
        {"one object twice in a wait-all", 2, sameTwice, TRUE, ERROR_INVALID_PARAMETER,
         "Wine waits on one object twice in a wait-all"},
    };
    for (const auto& c : cases) {
        if (c.wineDiffers && conformance::WineDiffers(c.wineDiffers)) continue;
        // Several cases in a row expect ERROR_INVALID_PARAMETER. Without this reset, a call that
        // failed without setting the error would pass on the value left by the case before.
        SetLastError(0);
        EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles, c.waitAll, 0), WAIT_FAILED) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // The same object twice is fine in a wait-any.
    EXPECT_EQ(WaitForMultipleObjects(2, sameTwice, FALSE, 0), WAIT_OBJECT_0);
}

// An auto-reset event and a free mutex both change when a wait takes them, so they show whether a
// wait-all that fails on the third object has touched the first two.
TEST(Waits, WaitAllTakesNothingUnlessItTakesEverything) {
    Handle autoEvent(CreateEventA(nullptr, FALSE, TRUE, nullptr));
    Handle mutex(CreateMutexA(nullptr, FALSE, nullptr));
    Handle unset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    HANDLE handles[] = {autoEvent.Get(), mutex.Get(), unset.Get()};
    EXPECT_EQ(WaitForMultipleObjects(3, handles, TRUE, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(autoEvent.Get(), 0), WAIT_OBJECT_0) << "the auto-reset event kept its signal";
    // ReleaseMutex fails for a thread that does not own the mutex, so FALSE here proves that the
    // timed-out wait did not acquire it.
    EXPECT_FALSE(ReleaseMutex(mutex.Get())) << "the mutex was not taken";

    // The single wait above used up the event's signal, so it has to be set again along with the
    // object that was missing.
    SetEvent(autoEvent.Get());
    SetEvent(unset.Get());
    EXPECT_EQ(WaitForMultipleObjects(3, handles, TRUE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(autoEvent.Get(), 0), WAIT_TIMEOUT) << "the auto-reset event was consumed";
    EXPECT_TRUE(ReleaseMutex(mutex.Get())) << "the mutex is owned";
}

// Both events are auto-reset and start set, so the results step through the array: index 0 uses up
// the first, index 1 then uses up the second, and the third wait finds nothing left.
TEST(Waits, WaitAnyConsumesOnlyTheObjectItReturns) {
    Handle first(CreateEventA(nullptr, FALSE, TRUE, nullptr));
    Handle second(CreateEventA(nullptr, FALSE, TRUE, nullptr));
    HANDLE handles[] = {first.Get(), second.Get()};
    EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 0), WAIT_TIMEOUT);
}

// A blocked waiter is woken by each way an object can become signalled.
struct Pending {
    Handle object;  // not signalled yet; becomes signalled about 20 ms later
    Handle helper;  // the thread that signals it, if any
};

// The helper captures the plain handle value because p is returned to the caller. The Pending must
// therefore stay alive until the helper has ended, or the helper would signal a closed handle.
Pending EventSetLater() {
    Pending p{Handle(CreateEventA(nullptr, FALSE, FALSE, nullptr)), {}};
    HANDLE event = p.object.Get();
    p.helper = Handle(k32test::StartThread([event] {
        Sleep(20);
        return DWORD(SetEvent(event));
    }));
    return p;
}

Pending MutexReleasedLater() {
    Pending p{Handle(CreateMutexA(nullptr, FALSE, nullptr)), {}};
    // Tells this thread that the helper owns the mutex. Without that step the caller could find
    // the mutex still free, take it at once and never block. The helper also has to do the release
    // itself, since a mutex can be released just by its owning thread.
    Handle held(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    HANDLE mutex = p.object.Get(), heldEvent = held.Get();
    p.helper = Handle(k32test::StartThread([mutex, heldEvent] {
        WaitForSingleObject(mutex, INFINITE);
        SetEvent(heldEvent);
        Sleep(20);
        return DWORD(ReleaseMutex(mutex));
    }));
    WaitForSingleObject(held.Get(), 5000);
    return p;
}

// The thread is itself the object waited on, so there is no separate helper and that handle stays
// empty.
Pending ThreadEndingLater() {
    return {Handle(k32test::StartThread([] {
                Sleep(20);
                return DWORD{0};
            })),
            {}};
}

TEST(Waits, BlockedWaiterWakesWhenAnObjectBecomesSignalled) {
    const struct {
        const char* what;
        Pending (*start)();
    } cases[] = {
        {"event set", EventSetLater},
        {"mutex released", MutexReleasedLater},
        {"thread ended", ThreadEndingLater},
    };
    for (const auto& c : cases) {
        // Stays unsignalled at index 0, so the expected result is WAIT_OBJECT_0 + 1 and shows
        // which object woke the waiter.
        Handle never(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        Pending pending = c.start();
        HANDLE handles[] = {never.Get(), pending.object.Get()};
        // The 10 s limit is far above the 20 ms delay, so a slow machine does not fail the test
        // while a lost wake-up still ends it.
        EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 10000), WAIT_OBJECT_0 + 1) << c.what;
        // The waiter can wake while the helper is still returning from its signalling call.
        // Joining it here keeps the object's handle open until the helper is done with it.
        if (pending.helper) {
            EXPECT_EQ(WaitForSingleObject(pending.helper.Get(), 5000), WAIT_OBJECT_0) << c.what;
        }
    }
}

TEST(Waits, BlockedWaitAllWakesOnlyWhenTheLastObjectIsSignalled) {
    Handle first(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    Handle second(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    // 0xDEAD is none of the wait's results, so it means that the wait has not returned yet. The
    // value is atomic because this thread reads it while the waiter may be writing.
    std::atomic<DWORD> result{0xDEAD};
    HANDLE handles[] = {first.Get(), second.Get()};
    Handle waiter(k32test::StartThread([&] {
        result = WaitForMultipleObjects(2, handles, TRUE, 10000);
        return DWORD{0};
    }));
    SetEvent(first.Get());
    Sleep(20);
    EXPECT_EQ(result.load(), 0xDEADu) << "one of two is not enough";
    SetEvent(second.Get());
    // Joining the waiter first guarantees that its result has been stored before the last check
    // reads it.
    ASSERT_EQ(WaitForSingleObject(waiter.Get(), 5000), WAIT_OBJECT_0);
    EXPECT_EQ(result.load(), WAIT_OBJECT_0);
}

}  // namespace
