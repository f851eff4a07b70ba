// The device utilities and the model comparison callbacks, in tables of cases.
#include <WndDevice.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// ---- Device tree -------------------------------------------------------------------

std::map<DEVINST, DEVINST> g_parents;  // node -> parent; absent: the lookup fails
// Lookups made through FakeGetParent. It runs on across tests, so a test that reads it has to set
// it to zero first.
int g_parentCalls = 0;

// Stands in for the parent lookup on the tree in g_parents. It writes *parent only on success, so
// a walk that ignored the result would carry on with a stale node.
CONFIGRET FakeGetParent(PDEVINST parent, DEVINST node, ULONG) {
    ++g_parentCalls;
    // Uses find, not operator[], which would insert a missing node with parent 0 and turn the
    // failure that ends a walk into a success.
    auto it = g_parents.find(node);
    if (it == g_parents.end()) return CR_NO_SUCH_DEVNODE;
    *parent = it->second;
    return CR_SUCCESS;
}
// Serves as both the child and the sibling lookup. It fails on every call, so the walks below can
// reach their expected counts through the parent lookup alone; the two entries merely have to be
// present.
CONFIGRET FakeGetOther(PDEVINST, DEVINST, ULONG) { return CR_FAILURE; }

// Fills just the three entries the tree walk asks for and leaves the rest zero. It returns a new
// table each time, so a test can blank one entry without affecting the next case.
tDevMgrApi TreeApi() {
    tDevMgrApi api{};
    api.CM_Get_Parent = FakeGetParent;
    api.CM_Get_Child = FakeGetOther;
    api.CM_Get_Sibling = FakeGetOther;
    return api;
}

TEST(WndBuildDeviceTree, WalksParentsUpToTheSizeOrTheFirstFailure) {
    g_parents = {{10, 20}, {20, 30}, {30, 40}, {40, 50}};
    struct Case {
        DEVINST start;
        ULONG size;
        std::vector<DEVINST> expected;
    };
    // The start node is itself the first entry and counts towards the size. From 10 with size 4
    // the walk stops at 40 because the array is full, although 40 has a parent; from 30 it stops
    // after 50, whose lookup fails, and returns 3; from 50 it returns 1.
    for (const Case& c : {Case{10, 4, {10, 20, 30, 40}}, Case{30, 4, {30, 40, 50}}, Case{50, 4, {50}},
                          Case{10, 2, {10, 20}}}) {
        tDevMgrApi api = TreeApi();
        // Six entries, two more than the largest size passed, all holding a value that is no node
        // of the tree. A write past the count therefore shows up in the last loop instead of
        // running off the array.
        std::vector<DEVINST> tree(6, 0xEEEE);
        const ULONG count = WndBuildDeviceTree(&api, c.start, tree.data(), c.size);
        // ASSERT, because the next loop indexes expected by count and would read past its end if
        // the walk returned too many.
        ASSERT_EQ(count, c.expected.size()) << c.start;
        for (ULONG i = 0; i < count; ++i) EXPECT_EQ(tree[i], c.expected[i]) << c.start << " entry " << i;
        for (size_t i = count; i < tree.size(); ++i) EXPECT_EQ(tree[i], 0xEEEEu) << "entries beyond are untouched";
    }
}

TEST(WndBuildDeviceTree, NeedsEntries45To47) {
    g_parents = {{10, 20}};
    // Takes away one entry per round. The result has to be 0 even when only the child or sibling
    // lookup is gone and the parent lookup would work, and g_parentCalls shows that the check
    // comes before the first lookup.
    for (int missing = 0; missing < 3; ++missing) {
        tDevMgrApi api = TreeApi();
        if (missing == 0) api.CM_Get_Parent = nullptr;
        if (missing == 1) api.CM_Get_Child = nullptr;
        if (missing == 2) api.CM_Get_Sibling = nullptr;
        g_parentCalls = 0;
        DEVINST tree[4] = {};
        EXPECT_EQ(WndBuildDeviceTree(&api, 10, tree, 4), 0u) << missing;
        EXPECT_EQ(g_parentCalls, 0) << missing;
    }
    // A null table gives 0 as well, with a null array passed alongside it.
    EXPECT_EQ(WndBuildDeviceTree(nullptr, 10, nullptr, 4), 0u);
}

// ---- Pending installations -----------------------------------------------------------

std::vector<DWORD> g_waitAnswers;  // answers in turn; WAIT_TIMEOUT once they run out
// The time-out of each wait call, in order. Its size also selects the next answer, so it must be
// cleared whenever g_waitAnswers is set anew.
std::vector<DWORD> g_waitCalls;

// Records the call first, so the size is the number of the current call counted from 1, and its
// answer sits at size - 1. With two answers, calls 1 and 2 take them and call 3 gets WAIT_TIMEOUT.
DWORD FakeWaitNoPending(DWORD timeout) {
    g_waitCalls.push_back(timeout);
    if (g_waitCalls.size() <= g_waitAnswers.size()) return g_waitAnswers[g_waitCalls.size() - 1];
    return WAIT_TIMEOUT;
}

TEST(WndWaitForPendingInstall, CountsTheTimeOutInWholePollPeriods) {
    struct Case {
        const char* what;
        std::vector<DWORD> answers;
        DWORD timeout, poll;
        BOOL expected;
        size_t calls;
    };
    // The fake returns at once, so elapsed time can only be counted in calls. 1000 with a period
    // of 300 takes 4 calls: three cover 900, which is short of 1000, and the fourth brings it to
    // 1200. A time-out of 100 still gets one call.
    const Case cases[] = {
        {"every call times out", {}, 1000, 300, FALSE, 4},
        {"second call finds nothing pending", {WAIT_TIMEOUT, WAIT_OBJECT_0}, 1000, 300, TRUE, 2},
        {"a failing call ends the wait", {WAIT_FAILED}, 1000, 300, FALSE, 1},
        {"a time-out below one period", {}, 100, 300, FALSE, 1},
    };
    for (const Case& c : cases) {
        tDevMgrApi api{};
        api.CMP_WaitNoPendingInstallEvents = FakeWaitNoPending;
        g_waitAnswers = c.answers;
        g_waitCalls.clear();
        EXPECT_EQ(WndWaitForPendingInstall(&api, nullptr, c.timeout, c.poll), c.expected) << c.what;
        EXPECT_EQ(g_waitCalls.size(), c.calls) << c.what;
        // Each call gets the full period, the last one too: it is 300 and not the 100 left over
        // from 1000.
        for (DWORD t : g_waitCalls) EXPECT_EQ(t, c.poll) << c.what;
    }
}

TEST(WndWaitForPendingInstall, ASignalledCancelEventOrAMissingEntryEndsIt) {
    tDevMgrApi api{};
    EXPECT_FALSE(WndWaitForPendingInstall(&api, nullptr, 1000, 300)) << "entry 49 absent";

    api.CMP_WaitNoPendingInstallEvents = FakeWaitNoPending;
    g_waitAnswers.clear();
    g_waitCalls.clear();
    // Manual reset and signalled from the start, so the event is already set before the first
    // wait. One call is still made, which shows that the cancel event is looked at after a poll;
    // without it these values would take 4 calls.
    HANDLE cancel = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    ASSERT_NE(cancel, nullptr);
    EXPECT_FALSE(WndWaitForPendingInstall(&api, cancel, 1000, 300));
    EXPECT_EQ(g_waitCalls.size(), 1u) << "ends after the first call that timed out";
    CloseHandle(cancel);
}

// ---- Path strings ----------------------------------------------------------------------

TEST(WndPathStrings, NormalizeAppendsOneBackslash) {
    struct Case {
        const char* in;
        const char* out;
    };
    // A path that already ends in a backslash stays as it is, and an empty one stays empty instead
    // of becoming the root "\". The function gets no buffer size, so the caller must leave room
    // for one more character.
    for (const Case& c : {Case{"C:\\dir\\", "C:\\dir\\"}, Case{"C:\\dir", "C:\\dir\\"}, Case{"", ""}}) {
        char buffer[32] = {};
        std::strcpy(buffer, c.in);
        WndNormalizePathString(buffer);
        EXPECT_STREQ(buffer, c.out) << c.in;
    }
    WndNormalizePathString(nullptr);  // asserted, nothing else
}

TEST(WndPathStrings, ModulePathKeepsTheDirectoryWithItsSeparator) {
    struct Case {
        std::string in;
        BOOL ok;
        const char* out;
    };
    // The colon of a drive counts as a separator, so "C:file.dll" leaves "C:". A bare file name
    // succeeds with an empty directory, but an empty input fails. The two long names test the
    // input limit, 260 accepted and 261 refused; the output buffer of 300 is large enough for
    // both.
    const Case cases[] = {
        {"C:\\Program\\mod.dll", TRUE, "C:\\Program\\"},
        {"mod.dll", TRUE, ""},
        {"C:file.dll", TRUE, "C:"},
        {"\\mod.dll", TRUE, "\\"},
        {std::string(260, 'a'), TRUE, ""},
        {std::string(261, 'a'), FALSE, nullptr},
        {"", FALSE, nullptr},
    };
    for (const Case& c : cases) {
        // Filled beforehand, so a row that expects "" passes only if the function really wrote to
        // the buffer.
        char out[300] = "untouched";
        EXPECT_EQ(WndGetModulePath(c.in.c_str(), out, sizeof(out)), c.ok) << c.in.size();
        if (c.ok) {
            EXPECT_STREQ(out, c.out) << c.in;
        }
    }
    // Source and destination may be the same buffer.
    char inPlace[64] = "D:\\a\\b\\c.dll";
    EXPECT_TRUE(WndGetModulePath(inPlace, inPlace, sizeof(inPlace)));
    EXPECT_STREQ(inPlace, "D:\\a\\b\\");
    // Six bytes hold "C:\di" and the terminator. Cutting that after its last separator gives
    // "C:\", so a short buffer yields a shorter directory and still TRUE, not a failure.
    char small[6] = {};
    EXPECT_TRUE(WndGetModulePath("C:\\dir\\x.dll", small, sizeof(small))) << "bounded by the buffer";
    EXPECT_STREQ(small, "C:\\");
}

// ---- Comparison callbacks ------------------------------------------------------------

tModelIdent Ident(ULONG modelId) {
    // Everything but the model id stays zero or null, and some cases below depend on that, such as
    // the receiver whose ID is 0.
    tModelIdent m{};
    m.ulModelId = modelId;
    return m;
}

TEST(WndCompare, KeyedCallbacks) {
    tModelIdent m = Ident(MAKE_MODEL_ID(VD_DEVICETYPE_MOUSE, 7));
    m.ulModelQualifier = 3;
    m.PXID = 140;
    m.PID = 0xC001;
    m.ID = 0x12;
    m.SubID = 0x105;
    m.QuadID = 0x4321;
    struct Case {
        const char* what;
        PFN_MODEL_COMPARE compare;
        ULONG key;
        ULONG64 extra;
        BOOL expected;
    };
    // The first key shows the layout of a model id: device class in the top byte, number in the
    // lower 24 bits. A qualifier of 0 is compared like any other value and is no wildcard. Of
    // 0x100000003 only the low half, 3, counts. The key 0x1C001 has 0xC001 in its low 16 bits and
    // must still fail, so keys are compared at full width.
    const Case cases[] = {
        {"model id and qualifier", WndCompareDeviceModel, 0x01000007, 3, TRUE},
        {"model id, other qualifier", WndCompareDeviceModel, 0x01000007, 0, FALSE},
        {"qualifier from the low 32 bits", WndCompareDeviceModel, 0x01000007, 0x100000003ull, TRUE},
        {"other model id", WndCompareDeviceModel, 0x01000008, 3, FALSE},
        {"pxid", WndCompareModelPXID, 140, 99, TRUE},
        {"other pxid", WndCompareModelPXID, 141, 0, FALSE},
        {"pid", WndCompareModelPID, 0xC001, 0, TRUE},
        {"other pid", WndCompareModelPID, 0x1C001, 0, FALSE},
        {"id", WndCompareModelID, 0x12, 0, TRUE},
        {"other id", WndCompareModelID, 0x13, 0, FALSE},
        {"sub id", WndCompareModelSubID, 0x105, 0, TRUE},
        {"other sub id", WndCompareModelSubID, 0x104, 0, FALSE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.compare(&m, c.key, c.extra), c.expected) << c.what;
        EXPECT_FALSE(c.compare(nullptr, c.key, c.extra)) << c.what << " without a record";
    }
}

// The last argument carries a name pointer as an integer. A null or empty name leaves the QuadID
// alone to decide, and so does a record without a name; when both have one they must agree in case
// too. A matching name does not make up for a wrong key.
TEST(WndCompare, QuadIdWithAnOptionalName) {
    tModelIdent named = Ident(0x01000001);
    named.QuadID = 0x55;
    named.pszName = "ABC";
    tModelIdent unnamed = named;
    unnamed.pszName = nullptr;
    const char* abc = "abc";
    const char* ABC = "ABC";
    const char* empty = "";
    struct Case {
        const tModelIdent* record;
        ULONG key;
        const char* name;
        BOOL expected;
    };
    for (const Case& c : {Case{&named, 0x55, nullptr, TRUE}, Case{&named, 0x55, empty, TRUE},
                          Case{&named, 0x55, ABC, TRUE}, Case{&named, 0x55, abc, FALSE},
                          Case{&unnamed, 0x55, abc, TRUE}, Case{&named, 0x56, nullptr, FALSE}})
        EXPECT_EQ(WndCompareQuadID(c.record, c.key, reinterpret_cast<ULONG64>(c.name)), c.expected)
            << (c.name ? c.name : "(null)") << " " << c.key;
}

// The key packs two values: 0x00050012 is id 0x12 in the low word and sub code 5 in the high word.
// A keyboard needs SubID 256 + 5 = 0x105, while a receiver's SubID is ignored, hence the unrelated
// 0x999.
TEST(WndCompare, Ps2KeysMatchReceiversByIdAndKeyboardsByIdAndSubCode) {
    tModelIdent receiver = Ident(MAKE_MODEL_ID(VD_DEVICETYPE_RECEIVER, 1));
    receiver.ID = 0x12;
    receiver.SubID = 0x999;
    tModelIdent keyboard = Ident(MAKE_MODEL_ID(VD_DEVICETYPE_KEYBOARD, 1));
    keyboard.ID = 0x12;
    keyboard.SubID = 0x105;
    tModelIdent otherKeyboard = keyboard;
    otherKeyboard.SubID = 0x104;
    // A copy of the receiver with only the class changed, so its refusal can come from nothing but
    // the device class.
    tModelIdent mouse = receiver;
    mouse.ulModelId = MAKE_MODEL_ID(VD_DEVICETYPE_MOUSE, 1);
    // Its ID is 0 and equals the low word of key 0x00050000, yet it must not match: an ID of 0
    // counts as none.
    tModelIdent zeroReceiver = Ident(MAKE_MODEL_ID(VD_DEVICETYPE_RECEIVER, 2));
    struct Case {
        const char* what;
        const tModelIdent* record;
        ULONG key;
        BOOL expected;
    };
    const Case cases[] = {
        {"receiver, any sub id", &receiver, 0x00050012, TRUE},
        {"keyboard with sub code + 256", &keyboard, 0x00050012, TRUE},
        {"keyboard with another sub id", &otherKeyboard, 0x00050012, FALSE},
        {"a mouse never", &mouse, 0x00050012, FALSE},
        {"a receiver with id 0 never", &zeroReceiver, 0x00050000, FALSE},
        {"other id", &receiver, 0x00050013, FALSE},
    };
    for (const Case& c : cases) EXPECT_EQ(WndCompareModelPS2(c.record, c.key, 0), c.expected) << c.what;
}

TEST(WndCompare, UsbKeyRecordsWithRevisionAndName) {
    tModelIdent m = Ident(0x01000001);
    m.VID = 0x1A2B;
    m.PID = 0xC001;
    m.RevisionMask = 0xFF00;
    m.Revision = 0x1200;
    m.pszName = "Wheel";
    auto key = [](USHORT vid, USHORT pid, USHORT rev, const char* name) {
        tWndUsbKeyName k{};
        k.Key.VID = vid;
        k.Key.PID = pid;
        k.Key.Revision = rev;
        // Copies at most one character less than the field holds. The record was zeroed first, so
        // the name stays terminated even when it is cut.
        std::strncpy(k.szName, name, sizeof(k.szName) - 1);
        return k;
    };
    struct Case {
        const char* what;
        tWndUsbKeyName key;
        BOOL plain, named;
    };
    // The key's revision is masked before comparing: 0x1234 & 0xFF00 is 0x1200 and matches, 0x1300
    // does not. The last two rows separate the callbacks: the plain one ignores the name, the
    // other compares it with case and takes an empty name as no condition.
    const Case cases[] = {
        {"same ids, revision within the mask", key(0x1A2B, 0xC001, 0x1234, "Wheel"), TRUE, TRUE},
        {"revision outside the mask", key(0x1A2B, 0xC001, 0x1300, "Wheel"), FALSE, FALSE},
        {"other vendor", key(0x1A2C, 0xC001, 0x1200, "Wheel"), FALSE, FALSE},
        {"other product", key(0x1A2B, 0xC002, 0x1200, "Wheel"), FALSE, FALSE},
        {"other name", key(0x1A2B, 0xC001, 0x1200, "wheel"), TRUE, FALSE},
        {"empty name", key(0x1A2B, 0xC001, 0x1200, ""), TRUE, TRUE},
    };
    for (const Case& c : cases) {
        // The key argument is the size of the record behind the pointer, 12 for the ids alone and
        // 272 with the name. Either callback refuses the other's size, as the checks after the
        // loop show, even though the ids match.
        EXPECT_EQ(WndCompareModelUsbId(&m, 12, reinterpret_cast<ULONG64>(&c.key.Key)), c.plain) << c.what;
        EXPECT_EQ(WndCompareModelUsbIdName(&m, 272, reinterpret_cast<ULONG64>(&c.key)), c.named) << c.what;
    }
    const tWndUsbKeyName good = key(0x1A2B, 0xC001, 0x1200, "Wheel");
    EXPECT_FALSE(WndCompareModelUsbId(&m, 272, reinterpret_cast<ULONG64>(&good))) << "wrong size";
    EXPECT_FALSE(WndCompareModelUsbIdName(&m, 12, reinterpret_cast<ULONG64>(&good))) << "wrong size";
    EXPECT_FALSE(WndCompareModelUsbId(&m, 12, 0)) << "no key record";
    EXPECT_FALSE(WndCompareModelUsbId(nullptr, 12, reinterpret_cast<ULONG64>(&good)));

    // A Revision of 0 accepts any revision. The mask alone would not do it, since 0xFFFF & 0xFF00
    // is 0xFF00 and not 0. A null name in the record likewise accepts any name.
    tModelIdent anyRevision = m;
    anyRevision.Revision = 0;
    anyRevision.pszName = nullptr;
    const tWndUsbKeyName odd = key(0x1A2B, 0xC001, 0xFFFF, "Anything");
    EXPECT_TRUE(WndCompareModelUsbIdName(&anyRevision, 272, reinterpret_cast<ULONG64>(&odd)));
}

// The last argument points to a model id that is updated in place. The callback returns FALSE for
// each record, so a search using it does not stop early and gets to see the whole table. The
// records are unsorted, with the highest mouse number in third place.
TEST(WndCompare, FindNextModelNumberRaisesPastTheHighestOfItsClass) {
    const std::vector<tModelIdent> table = {Ident(0x01000003), Ident(0x03000009), Ident(0x01000010),
                                            Ident(0x01000001)};
    struct Case {
        ULONG start, expected;
    };
    // From 0x01000000 the record 0x01000010 raises the value to 0x01000011, and the lower
    // 0x01000001 after it changes nothing. The 0x03 record counts only for its own class. A start
    // already above the highest number stays, and so does one whose class has no records.
    for (const Case& c : {Case{0x01000000, 0x01000011}, Case{0x01000011, 0x01000011}, Case{0x03000000, 0x0300000A},
                          Case{0x04000000, 0x04000000}}) {
        ULONG modelId = c.start;
        for (const auto& m : table) EXPECT_FALSE(WndFindNextModelNumber(&m, 0, reinterpret_cast<ULONG64>(&modelId)));
        EXPECT_EQ(modelId, c.expected) << std::hex << c.start;
    }
    // The number after 0xFFFFFF does not fit in 24 bits. It wraps to 0 and must not carry into the
    // top byte, which would turn the id into one of class 0x02.
    ULONG wrap = 0x01000000;
    tModelIdent top = Ident(0x01FFFFFF);
    WndFindNextModelNumber(&top, 0, reinterpret_cast<ULONG64>(&wrap));
    EXPECT_EQ(wrap, 0x01000000u) << "kept to 24 bits";
}

}  // namespace
