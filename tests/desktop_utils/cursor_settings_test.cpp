// The cursor settings snapshot: reading the system, saving and retrieving the
// snapshot, clearing to neutral settings and restoring, and the variation against
// the control panel's snapshot.
#include <gtest/gtest.h>

#include <climits>

#include "desktop_fixture.h"

namespace teskpx::test {
namespace {

// Checks the cursor settings functions against the mouse settings of the os layer and registry
// values under the current user. Settings are read from the system into a tCursorSettings, saved
// as DWORD values, replaced by neutral ones on a clear and put back on a restore, with the
// "MouseSettingsCleared" value deciding whether an unforced call acts. The module's own snapshot
// lives under kTeskKey and the control panel's under kCplKey. Table tests call SetUp again for
// each row to start from a fresh state. Expected assert traces name source lines of the code under
// test, so moving that code means updating the numbers here.
os::MouseSettings UserSettings() {
    os::MouseSettings s;
    s.speed = 15;
    s.threshold1 = 4;
    s.threshold2 = 8;
    s.acceleration = 2;
    s.wheelScrollLines = 5;
    s.buttonsSwapped = true;
    return s;
}

// The neutral settings of a clear, over whatever the scroll lines were.
void ExpectNeutral(const os::MouseSettings& before) {
    os::MouseSettings now = os::GetMouseSettings();
    EXPECT_EQ(now.speed, 10);
    EXPECT_EQ(now.threshold1, 0);
    EXPECT_EQ(now.threshold2, 0);
    EXPECT_EQ(now.acceleration, 0);
    EXPECT_FALSE(now.buttonsSwapped);
    EXPECT_EQ(now.wheelScrollLines, before.wheelScrollLines) << "a clear leaves the scrolling alone";
}

// Writes the seven snapshot values but not "MouseSettingsCleared", so each test chooses the flag
// separately.
void WriteSnapshot(const char* path, const tCursorSettings& s) {
    WriteDword(HKEY_CURRENT_USER, path, "MouseSensitivity", (DWORD)s.Sensitivity);
    WriteDword(HKEY_CURRENT_USER, path, "MouseSpeed", (DWORD)s.Speed);
    WriteDword(HKEY_CURRENT_USER, path, "MouseThreshold1", (DWORD)s.Threshold1);
    WriteDword(HKEY_CURRENT_USER, path, "MouseThreshold2", (DWORD)s.Threshold2);
    WriteDword(HKEY_CURRENT_USER, path, "MouseVerticalScroll", (DWORD)s.VertScroll);
    WriteDword(HKEY_CURRENT_USER, path, "MouseHorizontalScroll", (DWORD)s.HorizScroll);
    WriteDword(HKEY_CURRENT_USER, path, "MouseButtonSwapping", (DWORD)s.ButtonSwap);
}

class CursorSettingsTest : public DesktopTest {};

// The field names cross over: Sensitivity takes the system's pointer speed (15), while Speed takes
// its acceleration (2). Mixing them up would restore the wrong setting later.
TEST_F(CursorSettingsTest, CurrentSettingsComeFromTheSystemWithHorizontalScrollThree) {
    os::SetMouseSettings(UserSettings());
    tCursorSettings s = {};
    ASSERT_TRUE(WndGetCurrentCursorSettings(&s));
    EXPECT_EQ(s.Sensitivity, 15);
    EXPECT_EQ(s.Threshold1, 4);
    EXPECT_EQ(s.Threshold2, 8);
    EXPECT_EQ(s.Speed, 2);
    EXPECT_EQ(s.ButtonSwap, 1);
    EXPECT_EQ(s.VertScroll, 5);
    // UserSettings sets no horizontal scroll, so this 3 does not come from the values written
    // above.
    EXPECT_EQ(s.HorizScroll, 3);
    EXPECT_TRUE(Trace().Has("WndGetCurrentCursorSettings - CURRENT: Sensitivity: 15, ButtonSwap 1, VertScroll 5, "
                            "HorizScroll 3, Speed 2"))
        << Trace().Dump();
    EXPECT_TRUE(Trace().Has("WndGetCurrentCursorSettings - exit - bStatus:1."));

    Trace().Clear();
    // A null target is refused with an assert trace rather than written to.
    EXPECT_FALSE(WndGetCurrentCursorSettings(nullptr));
    EXPECT_TRUE(Trace().Has("<error> WndGetCurrentCursorSettings - WndGetCurrentCursorSettings - " + AssertAt(1773) +
                            "FALSE"))
        << Trace().Dump();
}

TEST_F(CursorSettingsTest, SaveAndRetrieveUseTheSevenDwordValues) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kTeskKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // In field order: ButtonSwap 1, VertScroll 7, HorizScroll 2, Sensitivity 12, Threshold1 3,
    // Threshold2 9, Speed 1. The other initializer lists of this type in these tests follow the
    // same order.
    const tCursorSettings saved = {1, 7, 2, 12, 3, 9, 1};
    EXPECT_TRUE(WndSaveCursorSettings(key, &saved));
    const struct {
        const char* name;
        DWORD value;
    } expected[] = {{"MouseButtonSwapping", 1}, {"MouseVerticalScroll", 7}, {"MouseHorizontalScroll", 2},
                    {"MouseSensitivity", 12},   {"MouseThreshold1", 3},     {"MouseThreshold2", 9},
                    {"MouseSpeed", 1}};
    for (const auto& e : expected) EXPECT_EQ(ReadDword(HKEY_CURRENT_USER, kTeskKey, e.name), e.value) << e.name;

    tCursorSettings read = {};
    EXPECT_TRUE(WndRetrieveCursorSettings(key, &read));
    // Compares the whole structure, so a value read back into the wrong field would show as well.
    EXPECT_EQ(memcmp(&read, &saved, sizeof(read)), 0);
    EXPECT_TRUE(Trace().Has("WndRetrieveCursorSettings - exit - bStatus:1."));

    // A missing value and a value of another type are both failed reads.
    RegDeleteValueA(key, "MouseThreshold2");
    // The data would read as 1, but it is stored as a string, and a read that expects a DWORD must
    // reject it.
    WriteString(HKEY_CURRENT_USER, kTeskKey, "MouseButtonSwapping", "1");
    Trace().Clear();
    EXPECT_FALSE(WndRetrieveCursorSettings(key, &read));
    EXPECT_TRUE(Trace().Has(AssertAt(1873) + "FALSE")) << Trace().Dump();
    EXPECT_TRUE(Trace().Has(AssertAt(1915) + "FALSE")) << Trace().Dump();
    // Two asserts from one call show that the read goes on after the first bad value and reports
    // each of them.
    EXPECT_EQ(Trace().Count("assert"), 2u);
    EXPECT_FALSE(WndRetrieveCursorSettings(key, nullptr));
    EXPECT_TRUE(Trace().Has(AssertAt(1826) + "FALSE"));
    EXPECT_FALSE(WndSaveCursorSettings(key, nullptr));
    RegCloseKey(key);
}

// A missing value and a 0 both mean not cleared, and any other number means cleared, as the 2
// shows. Asking also creates the key when it is missing, so the query is not free of side effects.
TEST_F(CursorSettingsTest, ClearedFlagCountsOnlyWhenSetAndNotZero) {
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kTeskKey));
    EXPECT_FALSE(WndAreCursorSettingsCleared());
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, kTeskKey)) << "the key is made when missing";
    WriteDword(HKEY_CURRENT_USER, kTeskKey, "MouseSettingsCleared", 0);
    EXPECT_FALSE(WndAreCursorSettingsCleared());
    WriteDword(HKEY_CURRENT_USER, kTeskKey, "MouseSettingsCleared", 2);
    EXPECT_TRUE(WndAreCursorSettingsCleared());
}

// The snapshot must keep the user's settings from before the first clear. If a second clear saved
// again, the neutral values or a later change would replace them and a restore could no longer
// bring them back.
TEST_F(CursorSettingsTest, ClearSavesOnlyTheFirstTimeAndForceNeverSaves) {
    struct Case {
        const char* name;
        bool clearedBefore;   // a first clear has run, then the user changed the speed to 7
        BOOL force;
        bool neutralAfter;    // the system was switched to the neutral settings
        int savedSensitivity; // the snapshot's "MouseSensitivity" afterwards, 0 for none
    } cases[] = {
        {"first clear saves the snapshot", false, FALSE, true, 15},
        {"second clear changes nothing", true, FALSE, false, 15},
        {"forced clear does not save", false, TRUE, true, 0},
        {"forced clear when cleared switches again", true, TRUE, true, 15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each row without the values of the previous one; the forced row expects no saved
        // sensitivity and would otherwise find the 15 of the first row.
        SetUp();
        os::SetMouseSettings(UserSettings());
        if (c.clearedBefore) {
            // This first clear saves speed 15 before the speed is changed to 7. A second clear
            // leaves the 7 in place, a forced one switches to 10, and the snapshot stays at 15 in
            // both rows.
            ASSERT_TRUE(WndClearCursorSettings(FALSE));
            os::MouseSettings changed = os::GetMouseSettings();
            changed.speed = 7;
            os::SetMouseSettings(changed);
        }
        os::MouseSettings before = os::GetMouseSettings();
        // Drops the lines of the preparing clear, so that the check for a save below sees only the
        // call under test.
        Trace().Clear();
        EXPECT_TRUE(WndClearCursorSettings(c.force));
        if (c.neutralAfter) {
            ExpectNeutral(before);
        } else {
            EXPECT_EQ(os::GetMouseSettings().speed, 7);
        }
        // The flag ends up as 1 in each row, also after a forced clear that saved no snapshot.
        EXPECT_EQ(ReadDword(HKEY_CURRENT_USER, kTeskKey, "MouseSettingsCleared"), 1u);
        EXPECT_EQ(ReadDword(HKEY_CURRENT_USER, kTeskKey, "MouseSensitivity").value_or(0), (DWORD)c.savedSensitivity);
        EXPECT_TRUE(Trace().Has("WndClearCursorSettings - entry - bForceAndDontSave:" + std::to_string(c.force)));
        EXPECT_TRUE(Trace().Has("WndClearCursorSettings - exit (bStatus:1)")) << Trace().Dump();
        // Saving is expected in one case only: not cleared before and not forced.
        EXPECT_EQ(Trace().Has("WndSaveCursorSettings - entry"), !c.clearedBefore && !c.force);
    }
}

TEST_F(CursorSettingsTest, ClearThenRestoreGivesBackTheUserSettings) {
    os::SetMouseSettings(UserSettings());
    ASSERT_TRUE(WndClearCursorSettings(FALSE));
    EXPECT_TRUE(WndAreCursorSettingsCleared());
    // Neither forced nor taken from the control panel's snapshot, so this relies on the flag that
    // the clear has just set.
    ASSERT_TRUE(WndRestoreCursorSettings(FALSE, FALSE));
    os::MouseSettings now = os::GetMouseSettings();
    EXPECT_EQ(now.speed, 15);
    EXPECT_EQ(now.threshold1, 4);
    EXPECT_EQ(now.threshold2, 8);
    EXPECT_EQ(now.acceleration, 2);
    EXPECT_TRUE(now.buttonsSwapped);
    // The restore resets the flag, so the next unforced clear counts as a first one and saves a
    // new snapshot.
    EXPECT_FALSE(WndAreCursorSettingsCleared());
    EXPECT_TRUE(Trace().Has("WndRestoreMouseSpeedAndAccel - restoring SPI_SETMOUSESPEED = 15."));
    EXPECT_TRUE(Trace().Has("WndRestoreMouseSpeedAndAccel - restoring SPI_SETMOUSE = (4,8,2)."));
    EXPECT_TRUE(Trace().Has("WndRestoreMouseButtonsSwitch - Restoring SPI_SETMOUSEBUTTONSWAP = 1"));
}

// The flag that counts is the one stored beside the snapshot being restored. In the row "snapshot
// without its flag" the module's own flag is 1, but the control panel's key has none, so nothing
// is restored. Force overrides a flag that is 0 or missing.
TEST_F(CursorSettingsTest, RestoreFollowsTheFlagOfTheKeyItRestoresFrom) {
    const tCursorSettings own = {1, 5, 3, 15, 4, 8, 2};
    const tCursorSettings cpl = {0, 5, 3, 6, 2, 3, 1};
    struct Case {
        const char* name;
        std::optional<DWORD> ownFlag;
        std::optional<DWORD> cplFlag;
        BOOL force;
        BOOL fromCpl;
        int expectedSpeed;  // 10: left on the neutral settings
    } cases[] = {
        {"flag set", 1u, std::nullopt, FALSE, FALSE, 15},
        {"flag 0 without force", 0u, std::nullopt, FALSE, FALSE, 10},
        {"flag missing without force", std::nullopt, std::nullopt, FALSE, FALSE, 10},
        {"flag 0 with force", 0u, std::nullopt, TRUE, FALSE, 15},
        {"snapshot without its flag", 1u, std::nullopt, FALSE, TRUE, 10},
        {"snapshot with its flag", 1u, 1u, FALSE, TRUE, 6},
        {"snapshot with force", 1u, std::nullopt, TRUE, TRUE, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // The speed is left at its default of 10, the value that rows without a restore expect to
        // find unchanged.
        os::MouseSettings neutral;
        neutral.threshold1 = neutral.threshold2 = neutral.acceleration = 0;
        os::SetMouseSettings(neutral);
        WriteSnapshot(kTeskKey, own);
        WriteSnapshot(kCplKey, cpl);
        // An empty optional leaves the value out altogether, which is a different case from
        // writing 0.
        if (c.ownFlag) WriteDword(HKEY_CURRENT_USER, kTeskKey, "MouseSettingsCleared", *c.ownFlag);
        if (c.cplFlag) WriteDword(HKEY_CURRENT_USER, kCplKey, "MouseSettingsCleared", *c.cplFlag);
        Trace().Clear();

        // The call returns TRUE even when the flag stops it from restoring anything, so only the
        // mouse settings show whether it acted.
        EXPECT_TRUE(WndRestoreCursorSettings(c.force, c.fromCpl)) << Trace().Dump();
        os::MouseSettings now = os::GetMouseSettings();
        EXPECT_EQ(now.speed, c.expectedSpeed);
        bool restored = c.expectedSpeed != 10;
        if (restored) {
            // The two snapshots differ in each field checked here, so a restore from the wrong key
            // cannot pass unnoticed.
            const tCursorSettings& from = c.fromCpl ? cpl : own;
            EXPECT_EQ(now.threshold1, from.Threshold1);
            EXPECT_EQ(now.threshold2, from.Threshold2);
            EXPECT_EQ(now.acceleration, from.Speed);
            EXPECT_EQ(now.buttonsSwapped, from.ButtonSwap != 0);
            EXPECT_EQ(ReadDword(HKEY_CURRENT_USER, c.fromCpl ? kCplKey : kTeskKey, "MouseSettingsCleared"), 0u);
            // After any restore the system is off the neutral settings.
            EXPECT_FALSE(WndAreCursorSettingsCleared());
        }
        // Both snapshots hold 5 scroll lines, so a 3 here means that the stored value was not
        // applied.
        EXPECT_EQ(now.wheelScrollLines, 3u) << "restores leave the scrolling alone";
        EXPECT_TRUE(Trace().Has("WndRestoreCursorSettings - entry (bForce:" + std::to_string(c.force) +
                                ",bToLastMCPLSnapshot:" + std::to_string(c.fromCpl) + ")"));
        EXPECT_TRUE(Trace().Has("WndRestoreCursorSettings - exit"));
    }
}

// With no key to open, even a forced restore fails, and it returns before its exit line is traced.
// Code that pairs entry and exit lines must allow for that.
TEST_F(CursorSettingsTest, RestoreWithoutItsKeyFailsWithoutExitLine) {
    for (BOOL fromCpl : {FALSE, TRUE}) {
        SetUp();
        EXPECT_FALSE(WndRestoreCursorSettings(TRUE, fromCpl));
        EXPECT_TRUE(Trace().Has("WndRestoreCursorSettings - entry"));
        EXPECT_FALSE(Trace().Has("WndRestoreCursorSettings - exit"));
    }
}

// Each single restore reads its own values, and one bad value must make it fail. Where missingLine
// and typeLine are equal, a single assert covers both faults; where they differ, a missing value
// and a wrong type are reported from separate places.
TEST_F(CursorSettingsTest, SingleRestoresAssertOnMissingOrMistypedValues) {
    using Restore = BOOL (*)(HKEY);
    struct Case {
        const char* name;
        Restore restore;
        const char* value;
        int missingLine;
        int typeLine;
    } cases[] = {
        {"speed", WndRestoreMouseSpeedAndAccel, "MouseSensitivity", 1268, 1287},
        {"speed: acceleration", WndRestoreMouseSpeedAndAccel, "MouseSpeed", 1300, 1300},
        {"speed: threshold 1", WndRestoreMouseSpeedAndAccel, "MouseThreshold1", 1309, 1309},
        {"speed: threshold 2", WndRestoreMouseSpeedAndAccel, "MouseThreshold2", 1318, 1318},
        {"vertical", WndRestoreVerticalScrolling, "MouseVerticalScroll", 1351, 1363},
        {"horizontal", WndRestoreHorizontalScrolling, "MouseHorizontalScroll", 1386, 1399},
        {"swap", WndRestoreMouseButtonsSwitch, "MouseButtonSwapping", 1423, 1435},
    };
    const tCursorSettings snapshot = {1, 7, 6, 15, 4, 8, 2};
    for (const auto& c : cases) {
        for (bool mistyped : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (mistyped ? ", mistyped" : ", missing"));
            SetUp();
            WriteSnapshot(kTeskKey, snapshot);
            HKEY key = nullptr;
            ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kTeskKey, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
            // Succeeds with the full snapshot first, so the failure below can only come from the
            // one value that is then spoiled.
            EXPECT_TRUE(c.restore(key));
            if (mistyped)
                WriteString(HKEY_CURRENT_USER, kTeskKey, c.value, "1");
            else
                RegDeleteValueA(key, c.value);
            // Removes the lines of the successful call before the assert line is looked for.
            Trace().Clear();
            EXPECT_FALSE(c.restore(key));
            EXPECT_TRUE(Trace().Has(AssertAt(mistyped ? c.typeLine : c.missingLine) + "FALSE")) << Trace().Dump();
            RegCloseKey(key);
        }
    }
}

// Clear and restore leave scrolling alone, so the scroll functions are called directly here. A
// restore applies the stored 7 lines and 6 characters, and a clear sets both to 3 instead of
// reading the snapshot.
TEST_F(CursorSettingsTest, ScrollingStandsAloneFromClearAndRestore) {
    const tCursorSettings snapshot = {0, 7, 6, 10, 0, 0, 0};
    WriteSnapshot(kTeskKey, snapshot);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kTeskKey, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    EXPECT_TRUE(WndRestoreVerticalScrolling(key));
    EXPECT_TRUE(WndRestoreHorizontalScrolling(key));
    EXPECT_EQ(os::GetMouseSettings().wheelScrollLines, 7u);
    EXPECT_EQ(os::GetMouseSettings().wheelScrollChars, 6u);
    EXPECT_TRUE(Trace().Has("WndRestoreVerticalScrolling - Restoring SPI_SETWHEELSCROLLLINES = 7"));
    EXPECT_TRUE(Trace().Has("WndRestoreHorizontalScrolling - restoring SPI_SETWHEELSCROLLCHARS = 6 "));
    EXPECT_TRUE(WndClearVerticalScrolling(key));
    EXPECT_TRUE(WndClearHorizontalScrolling(key));
    EXPECT_EQ(os::GetMouseSettings().wheelScrollLines, 3u);
    EXPECT_EQ(os::GetMouseSettings().wheelScrollChars, 3u);
    RegCloseKey(key);

    // A restored speed the system refuses fails the restore.
    WriteDword(HKEY_CURRENT_USER, kTeskKey, "MouseSensitivity", 0);
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kTeskKey, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    EXPECT_FALSE(WndRestoreMouseSpeedAndAccel(key));
    EXPECT_TRUE(Trace().Has(AssertAt(1327) + "bStatus != FALSE"));
    RegCloseKey(key);
}

// The result is current minus snapshot, except for the swap, which is 1 when the two differ as yes
// or no. So 2 against 1 gives 0, and 0 against 5 gives 1. In the fourth row sensitivity is 12 - 15
// = -3, vertical 5 - 3 = 2, horizontal 3 - 7 = -4 and speed 2 - 0 = 2. In the last row INT_MIN - 1
// wraps round to INT_MAX.
TEST_F(CursorSettingsTest, VariationComparesSwapAndSubtractsTheRest) {
    struct Case {
        tCursorSettings current;
        tCursorSettings snapshot;
        // This order differs from that of tCursorSettings, where the two scroll fields come before
        // the sensitivity.
        INT swap, sensitivity, vert, horiz, speed;
    } cases[] = {
        {{1, 3, 3, 10, 0, 0, 1}, {0, 3, 3, 10, 0, 0, 1}, 1, 0, 0, 0, 0},
        {{2, 3, 3, 10, 0, 0, 1}, {1, 3, 3, 10, 0, 0, 1}, 0, 0, 0, 0, 0},
        {{0, 3, 3, 10, 0, 0, 1}, {5, 3, 3, 10, 0, 0, 1}, 1, 0, 0, 0, 0},
        {{0, 5, 3, 12, 0, 0, 2}, {0, 3, 7, 15, 0, 0, 0}, 0, -3, 2, -4, 2},
        {{0, 0, 0, INT_MIN, 0, 0, 0}, {0, 0, 0, 1, 0, 0, 0}, 0, INT_MAX, 0, 0, 0},
    };
    for (const auto& c : cases) {
        // Filled with values that no row expects, so a field left unwritten shows up. The
        // thresholds have to keep their 77 and 78.
        tCursorSettings out = {9, 9, 9, 9, 77, 78, 9};
        ASSERT_TRUE(WndComputeCursorSettingsVariation(&c.current, &c.snapshot, &out));
        EXPECT_EQ(out.ButtonSwap, c.swap);
        EXPECT_EQ(out.Sensitivity, c.sensitivity);
        EXPECT_EQ(out.VertScroll, c.vert);
        EXPECT_EQ(out.HorizScroll, c.horiz);
        EXPECT_EQ(out.Speed, c.speed);
        EXPECT_EQ(out.Threshold1, 77) << "thresholds are not compared";
        EXPECT_EQ(out.Threshold2, 78);
    }
    tCursorSettings any = {};
    // Each of the three pointers is null in turn, with the other two valid, so each one needs a
    // check of its own.
    EXPECT_FALSE(WndComputeCursorSettingsVariation(nullptr, &any, &any));
    EXPECT_FALSE(WndComputeCursorSettingsVariation(&any, nullptr, &any));
    EXPECT_FALSE(WndComputeCursorSettingsVariation(&any, &any, nullptr));
}

TEST_F(CursorSettingsTest, VariationAgainstTheControlPanelSnapshot) {
    tCursorSettings out = {};
    // Nothing has been written under kCplKey yet, so there is nothing to compare with and the call
    // fails.
    EXPECT_FALSE(WndGetCursorSettingsVariation(&out)) << "no snapshot yet";
    EXPECT_TRUE(Trace().Has(AssertAt(1640) + "FALSE"));

    os::SetMouseSettings(UserSettings());  // swapped, speed 15, acceleration 2, 5 lines
    const tCursorSettings cpl = {0, 3, 1, 10, 0, 0, 1};
    WriteSnapshot(kCplKey, cpl);
    // Compares the live system with the control panel's snapshot: sensitivity 15 - 10 = 5,
    // vertical 5 - 3 = 2, horizontal 3 - 1 = 2, acceleration 2 - 1 = 1, and the swap differs. The
    // module's own snapshot under kTeskKey is never written here and is not needed.
    ASSERT_TRUE(WndGetCursorSettingsVariation(&out));
    EXPECT_EQ(out.ButtonSwap, 1);
    EXPECT_EQ(out.Sensitivity, 5);
    EXPECT_EQ(out.VertScroll, 2);
    EXPECT_EQ(out.HorizScroll, 2) << "the current horizontal scroll is always 3";
    EXPECT_EQ(out.Speed, 1);

    // An incomplete snapshot gives no variation.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kCplKey, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    // Removing one of the seven values is enough to fail the whole comparison, and the failure is
    // traced from a different line than that of the missing key.
    RegDeleteValueA(key, "MouseSpeed");
    RegCloseKey(key);
    Trace().Clear();
    EXPECT_FALSE(WndGetCursorSettingsVariation(&out));
    EXPECT_TRUE(Trace().Has(AssertAt(1651) + "FALSE")) << Trace().Dump();
}

}  // namespace
}  // namespace teskpx::test
