// The viewer's watch over its client processes: live ones keep it running, ended
// ones (even those that ended before it looked) free their slot and let it end.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "client_watch.h"
#include "support/child_process.h"

namespace teskpx::test {
namespace {

constexpr const char* kReleaseEvent = "Local\\ViewerClientsTestRelease";

// Child: stays alive until the test sets the release event (at most 30 s).
TESKPX_CHILD(es_idle) {
    HANDLE release = CreateEventA(NULL, TRUE, FALSE, kReleaseEvent);
    if (!release) return 2;
    WaitForSingleObject(release, 30000);
    CloseHandle(release);
    return 0;
}

struct WatchedArea {
    std::unique_ptr<tEsSharedArea> area = std::make_unique<tEsSharedArea>();
    WatchedArea() { std::memset(area.get(), 0, sizeof(tEsSharedArea)); }
};

TEST(ViewerClientsTest, LiveClientKeepsTheViewerAndItsEndReleasesIt) {
    HANDLE release = CreateEventA(NULL, TRUE, FALSE, kReleaseEvent);
    ASSERT_NE(release, nullptr);
    HANDLE child = StartChild("es_idle");
    ASSERT_NE(child, nullptr);
    WatchedArea watched;
    watched.area->alClientPids[3] = static_cast<LONG>(GetProcessId(child));

    vantescp::ClientWatch watch;
    EXPECT_FALSE(watch.AllGone());  // nothing known yet
    watch.Update(watched.area.get());
    EXPECT_FALSE(watch.AllGone());
    EXPECT_EQ(watch.LiveCount(), 1u);

    SetEvent(release);
    EXPECT_EQ(WaitChild(child), 0);
    watch.Update(watched.area.get());
    EXPECT_TRUE(watch.AllGone());
    EXPECT_EQ(watched.area->alClientPids[3], 0);  // free for the next client
    CloseHandle(release);
}

// A process id left in a slot by a client that ended before the viewer looked (a run
// of earlier, a client killed without clearing its slot) is no client of this viewer:
// its slot is freed and the viewer does not end for it.
TEST(ViewerClientsTest, ClientThatEndedBeforeTheViewerLookedIsNone) {
    HANDLE child = StartChild("es_idle_missing");  // unknown command: ends at once
    ASSERT_NE(child, nullptr);
    DWORD pid = GetProcessId(child);
    WaitChild(child);
    WatchedArea watched;
    watched.area->alClientPids[0] = static_cast<LONG>(pid);

    vantescp::ClientWatch watch;
    watch.Update(watched.area.get());
    EXPECT_FALSE(watch.AllGone());
    EXPECT_FALSE(watch.AnySeen());
    EXPECT_EQ(watched.area->alClientPids[0], 0);
}

TEST(ViewerClientsTest, ViewerItselfIsNoClient) {
    WatchedArea watched;
    watched.area->alClientPids[0] = static_cast<LONG>(GetCurrentProcessId());
    vantescp::ClientWatch watch;
    watch.Saw(GetCurrentProcessId());
    EXPECT_EQ(watch.LiveCount(), 0u);
}

}  // namespace
}  // namespace teskpx::test
