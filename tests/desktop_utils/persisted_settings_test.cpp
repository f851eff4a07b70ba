// The driver type and the function-lock state: read from the current user, then
// the machine; written for the current user.
#include <gtest/gtest.h>

#include "desktop_fixture.h"

namespace teskpx::test {
namespace {

// Plants registry values under kTeskKey, calls the driver type and function-lock functions, and
// compares the result, the registry afterwards and the trace lines. The table tests call SetUp()
// again for each row, because rows build on an empty registry and the calls themselves may write
// to it. Reading the driver type can store a value for the user, while loading the function lock
// is checked through its result and trace alone.
class PersistedSettingsTest : public DesktopTest {};

TEST_F(PersistedSettingsTest, DriverTypeLooksInTheUserThenTheMachineBranch) {
    struct Case {
        const char* name;
        std::optional<DWORD> user;
        std::optional<DWORD> machine;
        bool askFirstTime;
        INT expectedType;
        BOOL expectedFirstTime;
        std::optional<DWORD> userAfter;
    } cases[] = {
        {"in neither branch", std::nullopt, std::nullopt, true, 0, TRUE, 0u},
        {"in neither branch, first time not asked", std::nullopt, std::nullopt, false, 0, TRUE, std::nullopt},
        {"only in the machine branch", std::nullopt, 2u, true, 2, TRUE, 2u},
        {"the user's wins", 1u, 2u, true, 1, FALSE, 1u},
        {"only the user's", 3u, std::nullopt, true, 3, FALSE, 3u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first row leaves a user value of 0 behind and the second expects none, so values
        // must not carry over from row to row.
        SetUp();
        if (c.user) WriteDword(HKEY_CURRENT_USER, kTeskKey, "DriverType", *c.user);
        if (c.machine) WriteDword(HKEY_LOCAL_MACHINE, kTeskKey, "DriverType", *c.machine);
        // No row expects -5 or 7, so an output the call fails to write shows up.
        INT type = -5;
        BOOL firstTime = 7;
        EXPECT_TRUE(WndGetDriverType(&type, c.askFirstTime ? &firstTime : nullptr));
        EXPECT_EQ(type, c.expectedType);
        if (c.askFirstTime) {
            EXPECT_EQ(firstTime, c.expectedFirstTime);
        }
        // Asking for the first-time flag is what makes the read store a value. With only a machine
        // value of 2, the flag comes back TRUE and the user branch then holds 2; when the flag is
        // not asked for, the user branch stays empty.
        EXPECT_EQ(ReadDword(HKEY_CURRENT_USER, kTeskKey, "DriverType"), c.userAfter);
        // The exit line carries the flag even in the row that passes null for it, so it is worked
        // out whether or not the caller wants it.
        EXPECT_TRUE(Trace().Has("WndGetDriverType - Exit( DriverTypeValue:" + std::to_string(c.expectedType) +
                                ", FirstTime:" + std::to_string(c.expectedFirstTime) + " )"))
            << Trace().Dump();
    }
    // Both outputs are optional, even together.
    EXPECT_TRUE(WndGetDriverType(nullptr, nullptr));
}

TEST_F(PersistedSettingsTest, DriverTypeTracesTheValueReadAndItsType) {
    WriteDword(HKEY_LOCAL_MACHINE, kTeskKey, "DriverType", 2);
    INT type = 0;
    WndGetDriverType(&type, nullptr);
    EXPECT_TRUE(Trace().Has("WndGetDriverType - SetupMouseCohabitation - GLOBAL DriverType:2 (0x2).")) << Trace().Dump();
    EXPECT_FALSE(Trace().Has("assert"));

    // A value of another type is still taken, with an assertion.
    WriteString(HKEY_CURRENT_USER, kTeskKey, "DriverType", "");
    // Clearing here means the assertion looked for below can come from the second call alone.
    Trace().Clear();
    BOOL firstTime = TRUE;
    WndGetDriverType(&type, &firstTime);
    // A string in the user branch counts as found, so this is not a first time.
    EXPECT_FALSE(firstTime);
    EXPECT_TRUE(Trace().Has(AssertAt(1998) + "dwDataType == REG_DWORD")) << Trace().Dump();
}

TEST_F(PersistedSettingsTest, SetDriverTypeAcceptsZeroToThree) {
    struct Case {
        INT type;
        // Both ends of the accepted range, and the nearest value outside each end.
        BOOL result;
    } cases[] = {{0, TRUE}, {3, TRUE}, {4, FALSE}, {-1, FALSE}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        SetUp();
        EXPECT_EQ(WndSetDriverType(c.type), c.result);
        auto stored = ReadDword(HKEY_CURRENT_USER, kTeskKey, "DriverType");
        if (c.result) {
            // An empty optional never equals a number, so this also fails when nothing was stored.
            EXPECT_EQ(stored, (DWORD)c.type);
        } else {
            EXPECT_FALSE(stored.has_value()) << "nothing is written";
            EXPECT_TRUE(Trace().Has(AssertAt(2062) + "FALSE"));
        }
        EXPECT_TRUE(Trace().Has("WndSetDriverType - Entry "));
        EXPECT_TRUE(Trace().Has("WndSetDriverType - Exit"));
    }
}

TEST_F(PersistedSettingsTest, FunctionLockIsOnUnlessAStoredValueSaysOtherwise) {
    struct Case {
        const char* name;
        std::optional<DWORD> user;
        std::optional<DWORD> machine;
        bool userAsText;
        BOOL expected;
    } cases[] = {
        {"nothing stored", std::nullopt, std::nullopt, false, TRUE},
        {"user off", 0u, 1u, false, FALSE},
        {"machine off", std::nullopt, 0u, false, FALSE},
        {"user on over machine off", 5u, 0u, false, TRUE},
        {"user value of another type ends the search", 0u, 0u, true, TRUE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // In the text row the user number is ignored and "0" is stored as a string. The result is
        // still TRUE although the machine value is 0, so the text is neither converted nor skipped
        // in favour of the machine branch.
        if (c.userAsText)
            WriteString(HKEY_CURRENT_USER, kTeskKey, "FMode", "0");
        else if (c.user)
            WriteDword(HKEY_CURRENT_USER, kTeskKey, "FMode", *c.user);
        if (c.machine) WriteDword(HKEY_LOCAL_MACHINE, kTeskKey, "FMode", *c.machine);
        Trace().Clear();
        EXPECT_EQ(WndLoadFLockState(), c.expected);
        EXPECT_TRUE(Trace().Has("WndLoadFLockState - Entry"));
        EXPECT_TRUE(Trace().Has("WndLoadFLockState - Opening Branch 80000001."));
        EXPECT_TRUE(Trace().Has("WndLoadFLockState - Exit " + std::to_string(c.expected)));
        EXPECT_EQ(Trace().Has(AssertAt(2169) + "FALSE"), c.userAsText) << Trace().Dump();
    }
}

TEST_F(PersistedSettingsTest, FunctionLockTracesEachBranchItMisses) {
    EXPECT_TRUE(WndLoadFLockState());
    EXPECT_EQ(Trace().Count("WndLoadFLockState - Branch Not Found."), 2u) << Trace().Dump();
    EXPECT_TRUE(Trace().Has("WndLoadFLockState - Opening Branch 80000002."));

    WriteDword(HKEY_CURRENT_USER, kTeskKey, "DriverType", 1);  // the key, without "FMode"
    Trace().Clear();
    EXPECT_TRUE(WndLoadFLockState());
    // A key without the value counts as a different miss from an absent key, and the search still
    // moves on: one line for the user's key, one for the machine branch.
    EXPECT_EQ(Trace().Count("WndLoadFLockState - KEY Not Found."), 1u) << Trace().Dump();
    EXPECT_EQ(Trace().Count("WndLoadFLockState - Branch Not Found."), 1u);
}

TEST_F(PersistedSettingsTest, SavedFunctionLockIsLoadedBack) {
    // FALSE is the telling state, since TRUE is also what a load gives with nothing stored.
    for (BOOL state : {FALSE, TRUE}) {
        SCOPED_TRACE(state);
        WndSaveFLockState(state);
        EXPECT_EQ(ReadDword(HKEY_CURRENT_USER, kTeskKey, "FMode"), (DWORD)state);
        EXPECT_EQ(WndLoadFLockState(), state);
        EXPECT_TRUE(Trace().Has("WndSaveFLockState - Entry " + std::to_string(state)));
        EXPECT_TRUE(Trace().Has("WndSaveFLockState - Exit."));
        EXPECT_FALSE(Trace().Has("assert"));
    }
}

}  // namespace
}  // namespace teskpx::test
