// Window classes, windows and message queues, written against Win32 semantics.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>

#include "desktop_test_support.h"
#include "platform/conformance.h"

using namespace desktop_test;

namespace {

// Exercises window classes, windows, posted and sent messages and message waits by calling Win32
// and comparing return values, last errors and the messages that window procedures saw. Most
// windows report to a recorder, which keeps their messages in order and runs a test's hook: a hook
// that returns true supplies the answer through its result pointer, one that returns false lets
// the usual handling go on. The tests share the queue of the thread that runs them, so a message
// left there by one would turn up in another's unfiltered peek. Work that needs a second thread
// goes to PumpThread or Win32Thread, and events or joins order what the two sides read and write.
LRESULT CALLBACK PlainProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

TEST(WindowClasses, SecondRegistrationFailsAndDoesNoHarm) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = PlainProc;
    wc.lpszClassName = "DeskTwiceClass";
    ASSERT_NE(RegisterClassA(&wc), 0);
    wc.lpszClassName = "DESKTWICECLASS";  // class names ignore case
    // Cleared first, so that the error checked below must come from this call and not from an
    // earlier one.
    SetLastError(0);
    EXPECT_EQ(RegisterClassA(&wc), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_CLASS_ALREADY_EXISTS);

    // A window made after the failed registration shows that the first class is still there and
    // usable.
    HWND hwnd = CreateWindowExA(0, "DeskTwiceClass", "t", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(hwnd, nullptr);
    EXPECT_EQ((WNDPROC)GetWindowLongPtrA(hwnd, GWLP_WNDPROC), &PlainProc);
    // A class cannot go while one of its windows exists, so the window is destroyed before the
    // second attempt; the third finds nothing left to unregister.
    EXPECT_FALSE(UnregisterClassA("DeskTwiceClass", nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_CLASS_HAS_WINDOWS);
    EXPECT_TRUE(DestroyWindow(hwnd));
    EXPECT_TRUE(UnregisterClassA("DeskTwiceClass", nullptr));
    EXPECT_FALSE(UnregisterClassA("DeskTwiceClass", nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_CLASS_DOES_NOT_EXIST);
}

TEST(WindowClasses, BadRegistrationsAndUnknownClasses) {
    // Windows refuses a class without a name (the last error it leaves is not documented;
    // ours is ERROR_INVALID_PARAMETER).
    for (const char* name : {(const char*)nullptr, ""}) {
        WNDCLASSA wc{};
        wc.lpfnWndProc = PlainProc;
        wc.lpszClassName = name;
        SetLastError(0);
        EXPECT_EQ(RegisterClassA(&wc), 0) << (name ? "empty" : "null");
#ifndef _WIN32
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
#endif
    }
    // Value initialisation leaves lpfnWndProc null; the name is the one thing this class has.
    WNDCLASSA noProc{};
    noProc.lpszClassName = "DeskNoProc";
    KNOWN_DEVIATION("RegisterClassA refuses a class without a window procedure") {
        // Windows takes it; its windows would fault at their first message.
        EXPECT_NE(RegisterClassA(&noProc), 0);
        UnregisterClassA("DeskNoProc", GetModuleHandleA(nullptr));
    }
    SetLastError(0);
    EXPECT_EQ(CreateWindowExA(0, "DeskNoSuchClass", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
    UNLESS_WINE("Wine answers ERROR_CLASS_DOES_NOT_EXIST for a window of an unknown class") {
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_CANNOT_FIND_WND_CLASS);
    }
}

TEST(Windows, CreationAndDestructionSequence) {
    ScopedWindow window;
    ASSERT_TRUE(IsWindow(window.hwnd));
    // A hidden pop-up: its frame is worked out before WM_CREATE, its size and place follow.
    std::vector<UINT> creation{WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_SIZE, WM_MOVE};
    // The whole list is compared, without a filter, so an extra, missing or swapped message during
    // creation fails the test.
    std::vector<UINT> seen;
    for (auto& m : window.recorder.Seen()) seen.push_back(m.message);
    EXPECT_EQ(seen, creation);
    EXPECT_EQ(GetWindowThreadProcessId(window.hwnd, nullptr), GetCurrentThreadId());

    // Showing and hiding tell the window first (Windows sends more after it: activation,
    // focus, position), and only when the visibility changes.
    struct Step {
        int command;
        // ShowWindow returns whether the window was visible before the call, not whether it
        // succeeded, so this is also the expected return value.
        BOOL wasVisible;
        // Whether the step changes the visibility: SW_SHOW on a visible window and SW_HIDE on a
        // hidden one must send nothing.
        bool told;
    } steps[] = {{SW_HIDE, FALSE, false}, {SW_SHOW, FALSE, true}, {SW_SHOW, TRUE, false}, {SW_HIDE, TRUE, true}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.command);
        // The recorder keeps adding to one list, so its length before the call marks where this
        // step's messages begin.
        size_t before = window.recorder.Seen().size();
        EXPECT_EQ(ShowWindow(window.hwnd, step.command), step.wasVisible);
        EXPECT_EQ(IsWindowVisible(window.hwnd), step.command == SW_SHOW);
        auto after = window.recorder.Seen();
        std::vector<SeenMessage> told(after.begin() + (ptrdiff_t)before, after.end());
        if (!step.told) {
            EXPECT_TRUE(told.empty());
            continue;
        }
        // Stops the test here rather than letting the next lines read the first element of an
        // empty list.
        ASSERT_FALSE(told.empty());
        EXPECT_EQ(told[0].message, (UINT)WM_SHOWWINDOW);
        // The message's wParam is 1 when the window is being shown and 0 when it is being hidden:
        // 1 for the second step, 0 for the last.
        EXPECT_EQ(told[0].wParam, (WPARAM)(step.command == SW_SHOW));
    }
    // The last step left the window hidden, and it is still found by class and title: the search
    // does not ask for visibility.
    EXPECT_EQ(FindWindowA(kClassName, "test"), window.hwnd);

    bool validDuringDestroy = false;
    size_t beforeDestroy = window.recorder.Seen().size();
    // Looks at the window from inside its own WM_DESTROY, when the handle must still be valid, and
    // returns false so that destruction takes its normal course.
    window.recorder.SetHook([&](HWND hwnd, UINT message, WPARAM, LPARAM, LRESULT*) {
        if (message == WM_DESTROY) validDuringDestroy = IsWindow(hwnd);
        return false;
    });
    ASSERT_TRUE(DestroyWindow(window.hwnd));
    EXPECT_TRUE(validDuringDestroy);
    EXPECT_FALSE(IsWindow(window.hwnd));
    // WM_DESTROY, then WM_NCDESTROY last (Windows may deactivate the window in between).
    auto all = window.recorder.Seen();
    std::vector<UINT> destruction;
    for (size_t i = beforeDestroy; i < all.size(); ++i)
        if (all[i].message == WM_DESTROY || all[i].message == WM_NCDESTROY) destruction.push_back(all[i].message);
    EXPECT_EQ(destruction, (std::vector<UINT>{WM_DESTROY, WM_NCDESTROY}));
    // The filter above drops other messages, so this separately checks that nothing at all follows
    // WM_NCDESTROY.
    EXPECT_EQ(all.back().message, (UINT)WM_NCDESTROY);
    SetLastError(0);
    EXPECT_FALSE(DestroyWindow(window.hwnd));
    UNLESS_WINE("Wine answers ERROR_ACCESS_DENIED for a destroyed window") {
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_WINDOW_HANDLE);
    }
}

// A window made visible by its style is shown once created: it is hidden while it
// handles WM_CREATE, learns its size and place, is told WM_SHOWWINDOW, and is visible
// when the creation returns.
TEST(Windows, AVisibleStyleShowsTheWindowAfterItsCreation) {
    Recorder recorder;
    // Starts as true, the wrong answer, so the check below fails if the hook does not run for
    // WM_CREATE.
    bool visibleDuringCreate = true;
    LONG_PTR styleDuringCreate = 0;
    recorder.SetHook([&](HWND hwnd, UINT message, WPARAM, LPARAM, LRESULT*) {
        if (message != WM_CREATE) return false;
        // Visibility and style are both read here because they must agree: WS_VISIBLE was asked
        // for, yet during WM_CREATE neither may report it.
        visibleDuringCreate = IsWindowVisible(hwnd) != FALSE;
        styleDuringCreate = GetWindowLongPtrA(hwnd, GWL_STYLE);
        return false;
    });
    HWND hwnd = CreateTestWindow(&recorder, nullptr, WS_POPUP | WS_VISIBLE);
    ASSERT_NE(hwnd, nullptr);
    EXPECT_FALSE(visibleDuringCreate);
    EXPECT_EQ(styleDuringCreate & WS_VISIBLE, 0);
    EXPECT_TRUE(IsWindowVisible(hwnd));
    EXPECT_EQ(GetWindowLongPtrA(hwnd, GWL_STYLE) & WS_VISIBLE, (LONG_PTR)WS_VISIBLE);
    std::vector<UINT> order;
    std::vector<SeenMessage> shown;
    for (auto& m : recorder.Seen()) {
        // Other messages may be mixed in when a window is really shown, so the order is checked
        // among these four alone.
        if (m.message == WM_CREATE || m.message == WM_SIZE || m.message == WM_MOVE || m.message == WM_SHOWWINDOW)
            order.push_back(m.message);
        if (m.message == WM_SHOWWINDOW) shown.push_back(m);
    }
    EXPECT_EQ(order, (std::vector<UINT>{WM_CREATE, WM_SIZE, WM_MOVE, WM_SHOWWINDOW}));
    // Exactly one is required; this also protects the two reads of shown[0] that follow.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].wParam, (WPARAM)TRUE);
    EXPECT_EQ(shown[0].lParam, (LPARAM)0);
    // Shown already: showing it again tells it nothing.
    EXPECT_TRUE(ShowWindow(hwnd, SW_SHOW));
    EXPECT_EQ(recorder.Of(WM_SHOWWINDOW).size(), 1u);
    // The style's visible bit follows the window's visibility.
    EXPECT_TRUE(ShowWindow(hwnd, SW_HIDE));
    EXPECT_EQ(GetWindowLongPtrA(hwnd, GWL_STYLE) & WS_VISIBLE, 0);
    EXPECT_TRUE(DestroyWindow(hwnd));
}

// A procedure can refuse creation at two points, with a different answer at each: FALSE to
// WM_NCCREATE or -1 to WM_CREATE. Either way the caller gets a null window, and WM_NCDESTROY still
// arrives, which is where a procedure can release what it attached to the window.
TEST(Windows, CreationRefusedByTheProcedure) {
    struct Case {
        UINT refusing;
        LRESULT answer;
    } cases[] = {{WM_NCCREATE, FALSE}, {WM_CREATE, -1}};
    for (const auto& c : cases) {
        // A fresh recorder for each case, so that a WM_NCDESTROY from the first cannot satisfy the
        // second.
        Recorder recorder;
        recorder.SetHook([&](HWND, UINT message, WPARAM, LPARAM, LRESULT* result) {
            if (message != c.refusing) return false;
            *result = c.answer;
            return true;
        });
        EXPECT_EQ(CreateTestWindow(&recorder), nullptr) << c.refusing;
        EXPECT_FALSE(recorder.Of(WM_NCDESTROY).empty()) << c.refusing;
    }
}

// Answers WM_USER with twice its wParam, so the return value tells which procedure ran: 21 gives
// 42 here, while PlainProc passes the message to DefWindowProcA and gives 0.
LRESULT CALLBACK DoublingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_USER) return (LRESULT)wParam * 2;
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

TEST(Windows, AttributesAndSubclassing) {
    // A class is looked up by the instance that registered it (NULL finds the system's).
    HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSA wc{};
    wc.lpfnWndProc = PlainProc;
    // Room for two pointer-sized values, reached by byte offset. In a 64-bit build that is 16
    // bytes: offsets 0 and 8 are valid, and 16 is the first one past the end.
    wc.cbWndExtra = 2 * sizeof(LONG_PTR);
    wc.hInstance = instance;
    wc.lpszClassName = "DeskExtraBytes";
    ATOM atom = RegisterClassA(&wc);
    ASSERT_NE(atom, 0);
    WNDCLASSA info{};
    // Looked up in lower case, since class names ignore case here as they do at registration.
    ASSERT_TRUE(GetClassInfoA(instance, "deskextrabytes", &info));
    EXPECT_EQ(info.lpfnWndProc, &PlainProc);
    EXPECT_EQ(info.cbWndExtra, wc.cbWndExtra);

    // The atom returned by the registration stands in for the class name.
    HWND hwnd = CreateWindowExA(WS_EX_TOOLWINDOW, MAKEINTATOM(atom), "Title", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                instance, nullptr);
    ASSERT_NE(hwnd, nullptr);
    char text[32];
    // The returned length leaves out the terminating null: 14 characters for the class name, and 5
    // for the title below.
    EXPECT_EQ(GetClassNameA(hwnd, text, sizeof(text)), 14);
    EXPECT_STREQ(text, "DeskExtraBytes");
    EXPECT_EQ(GetWindowTextA(hwnd, text, sizeof(text)), 5);
    EXPECT_EQ(GetWindowLongPtrA(hwnd, GWL_EXSTYLE), (LONG_PTR)WS_EX_TOOLWINDOW);

    struct Case {
        int index;
        LONG_PTR value;
    } cases[] = {{GWLP_USERDATA, 0x1234}, {0, -5}, {(int)sizeof(LONG_PTR), 77}};
    for (const auto& c : cases) {
        // SetWindowLongPtrA returns the value it replaces, so 0 shows that the slot started out
        // zeroed and that writing the first extra slot did not spill into the second. The value -5
        // also checks that the sign survives the full width.
        EXPECT_EQ(SetWindowLongPtrA(hwnd, c.index, c.value), 0) << c.index;
        EXPECT_EQ(GetWindowLongPtrA(hwnd, c.index), c.value) << c.index;
    }
    SetLastError(0);
    EXPECT_EQ(GetWindowLongPtrA(hwnd, 2 * sizeof(LONG_PTR)), 0);  // past the extra bytes
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_INDEX);

    // Replacing the procedure hands back the old one, which a subclass needs in order to pass
    // messages on.
    auto previous = (WNDPROC)SetWindowLongPtrA(hwnd, GWLP_WNDPROC, (LONG_PTR)DoublingProc);
    EXPECT_EQ(previous, &PlainProc);
    EXPECT_EQ(SendMessageA(hwnd, WM_USER, 21, 0), 42);
    // The same message sent through the saved procedure gives 0 instead of 42, so the old
    // procedure can still be called after being replaced.
    EXPECT_EQ(CallWindowProcA(previous, hwnd, WM_USER, 21, 0), 0);
    // The window has to go first: its class could not be unregistered while it exists.
    EXPECT_TRUE(DestroyWindow(hwnd));
    EXPECT_TRUE(UnregisterClassA("DeskExtraBytes", instance));
}

TEST(Windows, ChildrenAndOwnedWindowsGoWithTheirParent) {
    // A child is not top-level; a pop-up given a parent is a top-level window it owns.
    struct Case {
        const char* what;
        DWORD style;
        // Whether FindWindowA may return the window, as that function searches top-level windows.
        bool topLevel;
    } cases[] = {{"child", WS_CHILD, false}, {"owned pop-up", WS_POPUP, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedWindow parent;
        ScopedWindow sub(parent.hwnd, c.style);
        ASSERT_NE(sub.hwnd, nullptr);
        EXPECT_EQ(GetParent(sub.hwnd), parent.hwnd);
        // A null title matches any title, so parent and sub both qualify by class and being
        // top-level decides.
        HWND found = FindWindowA(kClassName, nullptr);
        if (c.topLevel) {
            // Either one may come first in the search order, which this test leaves open.
            EXPECT_TRUE(found == parent.hwnd || found == sub.hwnd);
        } else {
            EXPECT_EQ(found, parent.hwnd);
        }
        ASSERT_TRUE(DestroyWindow(parent.hwnd));
        EXPECT_FALSE(IsWindow(sub.hwnd));
        // Exactly one WM_DESTROY: the window is told of its end, and not told twice.
        EXPECT_EQ(sub.recorder.Messages(WM_DESTROY).size(), 1u);
    }
}

// Window messages and thread messages share one queue and come out in the order they were posted.
// The quit request does not take a place in that order: WM_QUIT is handed out once no posted
// message is left, so the message posted after PostQuitMessage still comes before it.
TEST(MessageQueue, PostedMessagesComeInOrderThenQuit) {
    ScopedWindow a, b;
    ASSERT_TRUE(PostMessageA(a.hwnd, WM_USER + 1, 1, 10));
    ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_USER + 2, 2, 20));
    ASSERT_TRUE(PostMessageA(b.hwnd, WM_USER + 3, 3, 30));
    ASSERT_TRUE(PostMessageA(nullptr, WM_USER + 4, 4, 40));  // no window: a thread message
    PostQuitMessage(5);
    ASSERT_TRUE(PostMessageA(a.hwnd, WM_USER + 6, 6, 60));  // posted after the quit, still first

    struct Expected {
        HWND hwnd;
        UINT message;
        WPARAM wParam;
    } expected[] = {{a.hwnd, WM_USER + 1, 1}, {nullptr, WM_USER + 2, 2}, {b.hwnd, WM_USER + 3, 3},
                    {nullptr, WM_USER + 4, 4}, {a.hwnd, WM_USER + 6, 6}};
    MSG msg;
    for (const auto& e : expected) {
        // Compared with TRUE itself, because GetMessageA answers -1 on an error, and a plain truth
        // test would accept that.
        ASSERT_EQ(GetMessageA(&msg, nullptr, 0, 0), TRUE);
        EXPECT_EQ(msg.hwnd, e.hwnd);
        EXPECT_EQ(msg.message, e.message);
        EXPECT_EQ(msg.wParam, e.wParam);
        // Messages without a window reach no procedure when dispatched, which is why the recorders
        // below list just 1 and 6 for a, and 3 for b.
        DispatchMessageA(&msg);
    }
    // WM_QUIT is the message for which GetMessageA returns 0; its wParam carries the exit code
    // given to PostQuitMessage.
    EXPECT_EQ(GetMessageA(&msg, nullptr, 0, 0), FALSE);
    EXPECT_EQ(msg.message, (UINT)WM_QUIT);
    EXPECT_EQ(msg.wParam, 5u);
    EXPECT_EQ(a.recorder.Messages(), (std::vector<UINT>{WM_USER + 1, WM_USER + 6}));
    EXPECT_EQ(b.recorder.Messages(), (std::vector<UINT>{WM_USER + 3}));
    // The quit request is used up by being retrieved, and the queue is left empty for the tests
    // that follow.
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST(MessageQueue, PeekFiltersAndRemoval) {
    ScopedWindow a, b;
    PostMessageA(a.hwnd, WM_USER + 1, 0, 0);
    PostMessageA(b.hwnd, WM_USER + 2, 0, 0);
    PostThreadMessageA(GetCurrentThreadId(), WM_APP + 1, 0, 0);

    struct Case {
        const char* what;
        // Null takes both window and thread messages, a window's handle takes that window's, and
        // -1 takes those posted without a window.
        HWND hwnd;
        // Both bounds are inclusive, and 0 with 0 means no filter by message. The range row spans
        // WM_USER + 2 and WM_APP + 1 and must give the one posted first.
        UINT low, high;
        UINT expected;  // 0: nothing
    } cases[] = {
        {"any", nullptr, 0, 0, WM_USER + 1},
        {"window b", b.hwnd, 0, 0, WM_USER + 2},
        {"thread messages only", (HWND)(LONG_PTR)-1, 0, 0, WM_APP + 1},
        {"range", nullptr, WM_USER + 2, WM_APP + 5, WM_USER + 2},
        {"empty range", nullptr, WM_TIMER, WM_TIMER, 0},
    };
    for (const auto& c : cases) {
        MSG msg{};
        // Nothing is removed, so each row looks at the same three messages and the rows do not
        // depend on their order.
        BOOL found = PeekMessageA(&msg, c.hwnd, c.low, c.high, PM_NOREMOVE);
        EXPECT_EQ(found != FALSE, c.expected != 0) << c.what;
        if (found) {
            EXPECT_EQ(msg.message, c.expected) << c.what;
        }
    }
    MSG msg;
    // Takes a message out of the middle of the queue; the peeks below check that its neighbours
    // stay, in their order.
    ASSERT_TRUE(PeekMessageA(&msg, b.hwnd, 0, 0, PM_REMOVE));
    EXPECT_FALSE(PeekMessageA(&msg, b.hwnd, 0, 0, PM_REMOVE));
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER + 1u);
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_APP + 1u);
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    // An error is -1, neither TRUE nor FALSE, which is why a message loop should test for a result
    // above 0.
    EXPECT_EQ(GetMessageA(&msg, (HWND)(ULONG_PTR)0x12345678, 0, 0), -1);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_WINDOW_HANDLE);
}

TEST(MessageQueue, DestroyedWindowsTakeNoMessages) {
    // Declared outside the block so that the handle's value can still be used after its window is
    // gone.
    HWND hwnd;
    {
        ScopedWindow window;
        hwnd = window.hwnd;
        PostMessageA(hwnd, WM_USER, 0, 0);  // dropped with the window
    }
    SetLastError(0);
    EXPECT_FALSE(PostMessageA(hwnd, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_WINDOW_HANDLE);
    // A send to a destroyed window returns at once with 0. A procedure may also answer 0, so the
    // last error is what tells the two apart.
    EXPECT_EQ(SendMessageA(hwnd, WM_USER, 0, 0), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_WINDOW_HANDLE);
    MSG msg;
    // The message posted while the window existed must not come out of the queue after the
    // window's end.
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));

    EXPECT_FALSE(PostThreadMessageA(0xFFFFFF0u, WM_USER, 0, 0));
    UNLESS_WINE("Wine answers ERROR_INVALID_PARAMETER for a thread that does not exist") {
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_THREAD_ID);
    }
}

TEST(MessageQueue, AFullQueueRefusesMorePosts) {
    ScopedWindow window;
    // Windows' default limit: 10000 posted messages a queue.
    for (int i = 0; i < 10000; ++i) ASSERT_TRUE(PostMessageA(window.hwnd, WM_USER, (WPARAM)i, 0)) << i;
    UNLESS_WINE("Wine's posted-message queue has no limit") {
        SetLastError(0);
        EXPECT_FALSE(PostMessageA(window.hwnd, WM_USER, 0, 0));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_ENOUGH_QUOTA);
    }
    MSG msg;
    // Taking one message out makes room for exactly one more: after 10000 posts the queue goes to
    // 9999, and the last post fills it again.
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 0u);  // nothing lost or reordered
    EXPECT_TRUE(PostMessageA(window.hwnd, WM_USER, 10000, 0));
}

TEST(MessageQueue, WindowsBelongToTheirThread) {
    // Makes a window on a second thread, which runs the message loop for it.
    PumpThread owner;
    ASSERT_NE(owner.hwnd, nullptr);
    EXPECT_EQ(GetWindowThreadProcessId(owner.hwnd, nullptr), owner.ThreadId());
    // A window can be destroyed by the thread that made it and by no other; this is why the test
    // ends it by posting WM_CLOSE.
    EXPECT_FALSE(DestroyWindow(owner.hwnd));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);

    ASSERT_TRUE(PostMessageA(owner.hwnd, WM_USER + 1, 1, 0));
    ASSERT_TRUE(PostMessageA(owner.hwnd, WM_USER + 2, 2, 0));
    // WM_CLOSE reaches DefWindowProcA, which destroys the window on its own thread.
    ASSERT_TRUE(PostMessageA(owner.hwnd, WM_CLOSE, 0, 0));
    // The loop result and the recorder are read after this, when the owner has finished writing
    // them.
    ASSERT_TRUE(owner.Join());
    EXPECT_FALSE(IsWindow(owner.hwnd));
    EXPECT_EQ(owner.loopResult, 7);
    EXPECT_EQ(owner.recorder.Messages(), (std::vector<UINT>{WM_USER + 1, WM_USER + 2, WM_CLOSE, WM_DESTROY}));
    // Although this thread posted the messages, the procedure must have run on the owner's thread
    // for each of them.
    for (auto& m : owner.recorder.Seen()) EXPECT_EQ(m.threadId, owner.ThreadId()) << m.message;
}

TEST(SentMessages, OwnThreadCallsTheProcedureDirectly) {
    ScopedWindow window;
    // Answers with the sum of both parameters, so 40 and 2 must come back as 42 and both are shown
    // to arrive.
    window.recorder.SetHook([](HWND, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
        if (message != WM_USER) return false;
        *result = (LRESULT)(wParam + lParam);
        return true;
    });
    EXPECT_EQ(SendMessageA(window.hwnd, WM_USER, 40, 2), 42);
    EXPECT_EQ(window.recorder.Messages(), (std::vector<UINT>{WM_USER}));
    MSG msg;
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));  // never queued
}

TEST(SentMessages, OtherThreadWaitsUntilTheOwnerHandledIt) {
    PumpThread owner;
    // Written on the owner's thread and read on this one, hence atomic.
    std::atomic<bool> handled{false};
    owner.recorder.SetHook([&](HWND, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
        if (message != WM_USER) return false;
        // The delay exposes a send that does not wait: it would return while handled is still
        // false.
        Sleep(20);
        handled = true;
        *result = (LRESULT)(wParam * 2);
        return true;
    });
    // Unlike the send to the thread's own window, this one has to cross to the owner's thread,
    // which calls the procedure from its message loop while the sender waits.
    EXPECT_EQ(SendMessageA(owner.hwnd, WM_USER, 21, 0), 42);
    EXPECT_TRUE(handled.load());
    ASSERT_EQ(owner.recorder.Of(WM_USER).size(), 1u);
    EXPECT_EQ(owner.recorder.Of(WM_USER)[0].threadId, owner.ThreadId());

    DWORD_PTR answer = 0;
    // The return value only reports that the message was handled; the procedure's own answer comes
    // through the last argument, here 5 * 2 = 10.
    EXPECT_TRUE(SendMessageTimeoutA(owner.hwnd, WM_USER, 5, 0, SMTO_NORMAL, 5000, &answer));
    EXPECT_EQ(answer, 10u);
}

TEST(SentMessages, ThreadsSendingToEachOtherDoNotDeadlock) {
    PumpThread a, b;
    // a's window asks b's window, which asks a's window back while a waits.
    a.recorder.SetHook([&](HWND, UINT message, WPARAM wParam, LPARAM, LRESULT* result) {
        if (message == WM_USER) {
            *result = SendMessageA(b.hwnd, WM_USER, wParam, 0) + 1;
            return true;
        }
        if (message == WM_USER + 1) {
            *result = 100;
            return true;
        }
        return false;
    });
    // Runs on b's thread while a's thread is still waiting inside its own send, so the send back
    // to a succeeds only if a waiting sender handles messages sent to it.
    b.recorder.SetHook([&](HWND, UINT message, WPARAM, LPARAM, LRESULT* result) {
        if (message != WM_USER) return false;
        *result = SendMessageA(a.hwnd, WM_USER + 1, 0, 0) + 10;
        return true;
    });
    // The nested answers add up on the way back: a gives 100 to the inner question, b adds 10, and
    // a adds 1, making 111. A missing step would change the sum.
    EXPECT_EQ(SendMessageA(a.hwnd, WM_USER, 0, 0), 111);
}

TEST(SentMessages, EndedOwnerAnswersZeroAndTimeoutsAreBounded) {
    // The owner makes its window and then waits without looking at its queue.
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE created = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    Recorder recorder;
    HWND hwnd = nullptr;
    Win32Thread owner([&] {
        hwnd = CreateTestWindow(&recorder);
        SetEvent(created);
        // The plain wait handles no messages, so sends to this window stay undelivered. The limit
        // of 10 seconds keeps the thread from lasting forever if the test fails before the
        // release.
        WaitForSingleObject(release, 10000);
    });
    // The window handle is written by the owner's thread and may be read here only after this
    // event.
    ASSERT_EQ(WaitForSingleObject(created, 10000), WAIT_OBJECT_0);

    DWORD_PTR answer = 99;
    SetLastError(0);
    // Returns 0 after about 50 ms. The message is also withdrawn: the recorder check at the end
    // would find it if the owner still handled it later.
    EXPECT_EQ(SendMessageTimeoutA(hwnd, WM_USER, 0, 0, SMTO_NORMAL, 50, &answer), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_TIMEOUT);

    // Starts at -1 because 0 is the expected answer; otherwise a send that did not return would
    // look like a success.
    std::atomic<LRESULT> sent{-1};
    Win32Thread sender([&] { sent = SendMessageA(hwnd, WM_USER, 0, 0); });
    EXPECT_FALSE(sender.Join(50));  // still waiting for the owner
    // Lets the owner's thread end without ever reading its queue. Its window goes with it, and the
    // waiting sender must then be answered with 0.
    SetEvent(release);
    ASSERT_TRUE(owner.Join());
    ASSERT_TRUE(sender.Join());
    EXPECT_EQ(sent.load(), 0);
    EXPECT_FALSE(IsWindow(hwnd));  // the window ended with its thread
    EXPECT_TRUE(recorder.Of(WM_USER).empty());
    CloseHandle(release);
    CloseHandle(created);
}

TEST(SentMessages, DestroyedWindowAnswersWaitingSenders) {
    // The owner destroys its window without looking at its queue, and stays alive.
    HANDLE created = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE destroy = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    Recorder recorder;
    HWND hwnd = nullptr;
    // Here the thread outlives its window, so an answer to the sender must come from the window's
    // destruction and not from the thread's end.
    Win32Thread owner([&] {
        hwnd = CreateTestWindow(&recorder);
        SetEvent(created);
        WaitForSingleObject(destroy, 10000);
        DestroyWindow(hwnd);
        WaitForSingleObject(release, 10000);
    });
    ASSERT_EQ(WaitForSingleObject(created, 10000), WAIT_OBJECT_0);
    std::atomic<LRESULT> sent{-1};
    Win32Thread sender([&] { sent = SendMessageA(hwnd, WM_USER, 0, 0); });
    // Still blocked after 50 ms, which shows that the send is pending before the window is
    // destroyed.
    EXPECT_FALSE(sender.Join(50));
    SetEvent(destroy);
    // Joined before release is set: the sender has to get its answer while the owner is still
    // alive and waiting.
    EXPECT_TRUE(sender.Join());
    EXPECT_EQ(sent.load(), 0);
    EXPECT_TRUE(recorder.Of(WM_USER).empty());
    SetEvent(release);
    EXPECT_TRUE(owner.Join());
    for (HANDLE h : {created, destroy, release}) CloseHandle(h);
}

TEST(SentMessages, OwnerTerminatedInsideTheProcedureAnswersZero) {
    PumpThread owner;
    // No one sets this event; it only holds the owner inside its procedure.
    HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE entered = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    owner.recorder.SetHook([&](HWND, UINT message, WPARAM, LPARAM, LRESULT* result) {
        if (message != WM_USER) return false;
        SetEvent(entered);
        WaitForSingleObject(never, 10000);  // ended here by TerminateThread
        *result = 5;
        return true;
    });
    std::atomic<LRESULT> sent{-1};
    Win32Thread sender([&] { sent = SendMessageA(owner.hwnd, WM_USER, 0, 0); });
    // Waits until the procedure is running, so that the thread is terminated with the message in
    // hand and not still queued.
    ASSERT_EQ(WaitForSingleObject(entered, 10000), WAIT_OBJECT_0);
    ASSERT_TRUE(TerminateThread(owner.ThreadHandle(), 9));
    EXPECT_TRUE(owner.Join());
    if (conformance::WineDiffers("Wine leaves the sender waiting when the receiving thread is terminated")) {
        // Ended here, so that it does not outlive what it writes to.
        if (!sender.Join(1000)) TerminateThread(sender.Handle(), 0);
        sender.Join();
    } else {
        EXPECT_TRUE(sender.Join(5000));
        // The answer is 0 and not the 5 that the procedure would have given, since it did not get
        // that far.
        EXPECT_EQ(sent.load(), 0);
    }
    CloseHandle(never);
    CloseHandle(entered);
}

TEST(MsgWait, HandlesAndMessagesWakeTheWaiter) {
    // Auto-reset events: the wait that reports one also clears it, so events[1] does not satisfy
    // the later waits.
    HANDLE events[2] = {CreateEventA(nullptr, FALSE, FALSE, nullptr), CreateEventA(nullptr, FALSE, FALSE, nullptr)};
    EXPECT_EQ(MsgWaitForMultipleObjects(2, events, FALSE, 10, QS_ALLINPUT), WAIT_TIMEOUT);

    SetEvent(events[1]);
    EXPECT_EQ(MsgWaitForMultipleObjects(2, events, FALSE, 1000, QS_ALLINPUT), WAIT_OBJECT_0 + 1);

    // Taken here because the same call inside the lambda would name the poster's thread.
    DWORD self = GetCurrentThreadId();
    Win32Thread poster([&] {
        Sleep(20);
        PostThreadMessageA(self, WM_USER, 0, 0);
    });
    // Input is reported as the index after the last handle, so with two handles it is
    // WAIT_OBJECT_0 + 2.
    EXPECT_EQ(MsgWaitForMultipleObjects(2, events, FALSE, 5000, QS_ALLINPUT), WAIT_OBJECT_0 + 2);
    MSG msg;
    // Looks at the message and leaves it queued, which sets up the case below: input that is
    // waiting but no longer new.
    EXPECT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));
    KNOWN_DEVIATION("MsgWaitForMultipleObjects also wakes for input already looked at") {
        // Windows wakes only for input that arrived since the queue was last looked at;
        // ours also for input still waiting, so that a loop never sleeps on it.
        EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_ALLINPUT), WAIT_TIMEOUT);
    }
    EXPECT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, (UINT)WM_USER);
    // With the message removed and no handles given there is nothing to wake for, so a wait of 0
    // ms times out.
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_ALLINPUT), WAIT_TIMEOUT);

    // Sent messages wake it too when the mask asks for them; the peek handles them.
    ScopedWindow window;
    Win32Thread sender([&] { SendMessageA(window.hwnd, WM_USER + 5, 0, 0); });
    // No handles are given, so input has index 0 and the result is WAIT_OBJECT_0 itself.
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 5000, QS_SENDMESSAGE), WAIT_OBJECT_0);
    // Called for its side effect: peeking runs the procedure for the waiting sent message, which
    // is not returned in msg. Without it the sender would stay blocked and the join below could
    // not succeed.
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
    EXPECT_TRUE(sender.Join());
    EXPECT_EQ(window.recorder.Messages(WM_USER + 5).size(), 1u);

    // The queue takes one of the wait's places, so at most MAXIMUM_WAIT_OBJECTS - 1 handles are
    // accepted and the full number is refused.
    EXPECT_EQ(MsgWaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, events, FALSE, 0, QS_ALLINPUT), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    CloseHandle(events[0]);
    CloseHandle(events[1]);
}

TEST(MessageQueue, TerminatedThreadLeavesItsMessageLoop) {
    HANDLE created = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    Recorder recorder;
    HWND hwnd = nullptr;
    Win32Thread looper([&] {
        hwnd = CreateTestWindow(&recorder);
        SetEvent(created);
        MSG msg;
        while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
    });
    ASSERT_EQ(WaitForSingleObject(created, 10000), WAIT_OBJECT_0);
    // Gives the looper time to block in GetMessageA, the state in which it is to be terminated.
    Sleep(20);
    ASSERT_TRUE(TerminateThread(looper.Handle(), 3));
    // The thread must really end although it was waiting for a message that does not come.
    ASSERT_TRUE(looper.Join());
    UNLESS_WINE("Wine keeps a terminated thread's windows") {
        EXPECT_FALSE(IsWindow(hwnd));
        EXPECT_FALSE(PostMessageA(hwnd, WM_USER, 0, 0));
    }
    CloseHandle(created);
}

TEST(MessageQueue, RegisteredMessagesAreSharedByName) {
    UINT first = RegisterWindowMessageA("DeskTest_Message");
    // Registered messages are numbered from 0xC000 up, above the WM_USER and WM_APP ranges, so
    // they do not collide with a program's own messages.
    EXPECT_GE(first, 0xC000u);
    // The same name in another case gives the same number: the names ignore case.
    EXPECT_EQ(RegisterWindowMessageA("desktest_message"), first);
    EXPECT_NE(RegisterWindowMessageA("DeskTest_Other"), first);
    EXPECT_EQ(RegisterWindowMessageA(""), 0u);
}

}  // namespace
