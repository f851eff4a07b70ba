// Named mutexes and events: one object per name within the machine, ERROR_ALREADY_EXISTS,
// opening, kinds sharing one namespace, and the same objects seen from a child process
// (signalling, ownership and abandonment across processes).
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "support/child_process.h"
#include "sync_test_util.h"

namespace {

using k32test::Handle;

// Each test names its objects apart from the others of this process.
std::string Name(const char* what) {
    // In the first test below, "mutex" gives "k32test-SecondCreateReachesTheSameObject-mutex". It
    // needs a running test, as current_test_info() is null outside one; the child functions
    // therefore get finished names as arguments.
    return std::string("k32test-") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" + what;
}

TEST(NamedObjects, SecondCreateReachesTheSameObject) {
    std::string name = Name("mutex");
    // A leftover error is planted so that the check below shows a successful create resets it to
    // ERROR_SUCCESS.
    SetLastError(ERROR_INVALID_DATA);
    Handle first(CreateMutexA(nullptr, TRUE, name.c_str()));
    ASSERT_TRUE(first);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    Handle second(CreateMutexA(nullptr, FALSE, name.c_str()));
    ASSERT_TRUE(second);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_NE(first.Get(), second.Get());
    // One object: owned through the first handle, released through the second.
    EXPECT_TRUE(ReleaseMutex(second.Get()));
    // The second create took no ownership, so the count was 1 and the release above used it up.
    EXPECT_FALSE(ReleaseMutex(first.Get()));

    std::string eventName = Name("event");
    Handle event(CreateEventA(nullptr, TRUE, FALSE, eventName.c_str()));
    Handle again(CreateEventA(nullptr, FALSE, TRUE, eventName.c_str()));  // flags of an existing event are ignored
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // The second create asked for a signalled, auto-reset event. The timeout shows the signalled
    // state was not applied, and the two successful waits below show the reset mode was not
    // either, since auto-reset would let only one through.
    EXPECT_EQ(WaitForSingleObject(event.Get(), 0), WAIT_TIMEOUT);
    SetEvent(again.Get());
    EXPECT_EQ(WaitForSingleObject(event.Get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event.Get(), 0), WAIT_OBJECT_0) << "still manual-reset";
}

TEST(NamedObjects, OpenFindsOnlyWhatExistsAndOfItsKind) {
    std::string mutexName = Name("mutex");
    std::string eventName = Name("event");
    Handle mutex(CreateMutexA(nullptr, FALSE, mutexName.c_str()));
    Handle event(CreateEventA(nullptr, TRUE, FALSE, eventName.c_str()));
    Handle opened(OpenMutexA(SYNCHRONIZE, FALSE, mutexName.c_str()));
    EXPECT_TRUE(opened);
    // EVENT_MODIFY_STATE is enough for SetEvent but not for waiting, so the wait below uses the
    // handle from the create.
    Handle openedEvent(OpenEventA(EVENT_MODIFY_STATE, FALSE, eventName.c_str()));
    EXPECT_TRUE(openedEvent);
    EXPECT_TRUE(SetEvent(openedEvent.Get()));
    EXPECT_EQ(WaitForSingleObject(event.Get(), 0), WAIT_OBJECT_0);

    std::string missing = Name("missing");
    // Each row is a call that must return null and the error it must leave. Lambdas without
    // captures convert to the plain function pointer. The names are borrowed from strings that
    // outlive the table, and mutex and event must stay open through the loop, or their names would
    // be gone and the wrong-kind rows would no longer meet an existing object.
    const struct {
        const char* what;
        HANDLE (*call)(const char*);
        const char* name;
        DWORD error;
    } cases[] = {
        {"open a missing mutex", [](const char* n) { return OpenMutexA(SYNCHRONIZE, FALSE, n); }, missing.c_str(),
         ERROR_FILE_NOT_FOUND},
        {"open a missing event", [](const char* n) { return OpenEventA(SYNCHRONIZE, FALSE, n); }, missing.c_str(),
         ERROR_FILE_NOT_FOUND},
        {"open a mutex as an event", [](const char* n) { return OpenEventA(SYNCHRONIZE, FALSE, n); },
         mutexName.c_str(), ERROR_INVALID_HANDLE},
        {"create an event on a mutex's name", [](const char* n) { return CreateEventA(nullptr, TRUE, FALSE, n); },
         mutexName.c_str(), ERROR_INVALID_HANDLE},
        {"create a mutex on an event's name", [](const char* n) { return CreateMutexA(nullptr, FALSE, n); },
         eventName.c_str(), ERROR_INVALID_HANDLE},
        {"open without a name", [](const char* n) { return OpenMutexA(SYNCHRONIZE, FALSE, n); }, nullptr,
         ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_EQ(c.call(c.name), nullptr) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
}

TEST(NamedObjects, NameIsGoneWhenTheLastHandleCloses) {
    std::string name = Name("event");
    // Created signalled, while the later one is not, so the final wait can tell the two apart. A
    // raw HANDLE lets the test close it at an exact point.
    HANDLE event = CreateEventA(nullptr, TRUE, TRUE, name.c_str());
    ASSERT_TRUE(CloseHandle(event));
    SetLastError(0);
    EXPECT_EQ(OpenEventA(SYNCHRONIZE, FALSE, name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    Handle fresh(CreateEventA(nullptr, TRUE, FALSE, name.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(WaitForSingleObject(fresh.Get(), 0), WAIT_TIMEOUT) << "a new object, not the old one";
}

TEST(NamedObjects, LocalNamespaceIsTheSessionNamespace) {
    std::string name = Name("mutex");
    Handle plain(CreateMutexA(nullptr, FALSE, name.c_str()));
    // The prefix is added to a name that was created without one, so finding the mutex shows that
    // both spellings lead to the same place.
    Handle local(OpenMutexA(SYNCHRONIZE, FALSE, ("Local\\" + name).c_str()));
    EXPECT_TRUE(local);
}

// ---- Seen from a child process ----------------------------------------------------

// Args: event name. Opens the event, sets it; exits 0, or 1 when the event did not exist.
TESKPX_CHILD(set_named_event) {
    // argv[0] is the first argument, not the program name. This creates rather than opens, so a
    // missing event would be made anew; ERROR_ALREADY_EXISTS is what proves the parent's event was
    // reached.
    Handle event(CreateEventA(nullptr, FALSE, FALSE, argv[0]));
    if (!event || GetLastError() != ERROR_ALREADY_EXISTS) return 1;
    return SetEvent(event.Get()) ? 0 : 2;
}

// Args: mutex, held event, release event, how to end ("release", "return", "terminate").
TESKPX_CHILD(hold_named_mutex) {
    Handle mutex(OpenMutexA(SYNCHRONIZE, FALSE, argv[0]));
    Handle held(OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[1]));
    Handle release(OpenEventA(SYNCHRONIZE, FALSE, argv[2]));
    // The exit codes 1 to 4 tell the parent which step failed. Each handle is opened only with the
    // access its use needs: SYNCHRONIZE for waiting, EVENT_MODIFY_STATE for setting.
    if (!mutex || !held || !release) return 1;
    if (WaitForSingleObject(mutex.Get(), 10000) != WAIT_OBJECT_0) return 2;
    // Set only after the mutex is owned, since the parent takes this as its cue to check that the
    // mutex is busy.
    SetEvent(held.Get());
    if (WaitForSingleObject(release.Get(), 10000) != WAIT_OBJECT_0) return 3;
    std::string how = argv[3];
    if (how == "release") return ReleaseMutex(mutex.Get()) ? 0 : 4;
    // Exit code 0 here as well, so the parent can expect 0 for all three endings.
    if (how == "terminate") TerminateProcess(GetCurrentProcess(), 0);  // no clean-up at all
    return 0;                                                         // ends while owning it
}

TEST(NamedObjects, ChildSetsAnEventTheParentWaitsOnBesideALocalOne) {
    std::string name = Name("event");
    // The event must exist before the child starts, or the child returns 1.
    Handle named(CreateEventA(nullptr, FALSE, FALSE, name.c_str()));
    Handle local(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    HANDLE child = teskpx::test::StartChild("set_named_event", {name});
    ASSERT_NE(child, nullptr);
    HANDLE both[] = {local.Get(), named.Get()};
    // Nothing sets the local event, so the wait can end only through index 1, the named event, and
    // the result is WAIT_OBJECT_0 + 1.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 20000), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(teskpx::test::WaitChild(child), 0);
}

TEST(NamedObjects, OwnershipAndAbandonmentAcrossProcesses) {
    for (const char* how : {"release", "return", "terminate"}) {
        SCOPED_TRACE(how);
        // The ending is part of each name, so a round can't meet objects from the round before.
        std::string mutexName = Name((std::string("mutex-") + how).c_str());
        std::string heldName = Name((std::string("held-") + how).c_str());
        std::string releaseName = Name((std::string("release-") + how).c_str());
        // Created without an owner, so that the child can take it.
        Handle mutex(CreateMutexA(nullptr, FALSE, mutexName.c_str()));
        Handle held(CreateEventA(nullptr, TRUE, FALSE, heldName.c_str()));
        Handle release(CreateEventA(nullptr, TRUE, FALSE, releaseName.c_str()));
        HANDLE child = teskpx::test::StartChild("hold_named_mutex", {mutexName, heldName, releaseName, how});
        ASSERT_NE(child, nullptr);
        ASSERT_EQ(WaitForSingleObject(held.Get(), 20000), WAIT_OBJECT_0);
        // A zero timeout suffices because held is set only after the child's acquire.
        EXPECT_EQ(WaitForSingleObject(mutex.Get(), 0), WAIT_TIMEOUT) << "the child owns it";
        SetLastError(0);
        EXPECT_FALSE(ReleaseMutex(mutex.Get()));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
        SetEvent(release.Get());
        // Only "release" hands the mutex over properly; the other two end the child while it still
        // owns the mutex.
        DWORD expected = std::string(how) == "release" ? WAIT_OBJECT_0 : WAIT_ABANDONED_0;
        // Starts right after the release event is set, so this process may already be blocked when
        // the child ends. Waiting for the child first would test only a mutex that was already
        // given up.
        EXPECT_EQ(WaitForSingleObject(mutex.Get(), 20000), expected) << "waited while the child ends";
        // Works after abandonment too, since that wait also made this thread the owner.
        EXPECT_TRUE(ReleaseMutex(mutex.Get()));
        int code = teskpx::test::WaitChild(child);
        EXPECT_EQ(code, 0);
    }
}

}  // namespace
