// Diagnostic name tables: names, printed forms of misses, duplicates and sizes.
#include <set>

#include <gtest/gtest.h>

#include "TraceNames.h"
#include "VdEvents.h"
#include "VdRequestCodes.h"
#include "VdStatus.h"

namespace teskpx::test {
namespace {

// One lookup with its expected text. The table label serves only the failure message, since a
// function pointer would say nothing there.
struct NameCase {
    LPCSTR (*lookup)(ULONG);
    const char* table;
    ULONG value;
    const char* name;
};

TEST(TraceNamesTest, LookupsGiveTheNameOrThePrintedValue) {
    // The rows fix how a miss is printed: decimal up to 100000, eight hex digits above it. So
    // 100000 gives "100000" and 100001 gives "0x000186A1". Gaps inside a table, such as lock 27,
    // are misses like any other.
    const NameCase cases[] = {
        {GetLockIdName, "lock", 27, "27"},
        {GetLockIdName, "lock", 29, "29"},
        {GetLockIdName, "lock", 30, "30"},
        {GetLockIdName, "lock", 200000, "0x00030D40"},
        {GetLockIdName, "lock", 100000, "100000"},
        {GetLockIdName, "lock", 100001, "0x000186A1"},
        {GetLockIdName, "lock", 20, "LOCK_PointixMouseExtraButtonsCallback"},
        {GetLockIdName, "lock", 26, "LOCK_PointixDispatchEvent"},
        {GetUmdName, "umd", 12, "12"},
        {GetUmdName, "umd", 1, "UMD_POINTIX"},
        {GetUmdName, "umd", 0, "UMD_DEVICE_MGR"},
        {GetUmdName, "umd", 13, "UMD_MAX_INDEX"},
        {GetDbtName, "dbt", 0x8006, "DBT_CUSTOMEVENT"},
        {GetDbtName, "dbt", 7, "DBT_DEVNODES_CHANGED"},
        {GetDbtName, "dbt", 0xFFFF, "DBT_USERDEFINED"},
        {GetDbtName, "dbt", 0x8007, "32775"},
        {GetStatusName, "status", VD_SUCCESS, "VD_SUCCESS"},
        {GetStatusName, "status", VD_NOT_IMPLEMENTED, "VD_NOT_IMPLEMENTED"},
        {GetStatusName, "status", VD_MUTEX_ERROR, "VD_MUTEX_ERROR"},
        {GetStatusName, "status", 2, "2"},
        {GetStatusName, "status", 0x80000009, "0x80000009"},
        {GetFunctionCodeName, "function", 0x01000000, "VD_GET_MOUSE_SPEED"},
        {GetFunctionCodeName, "function", 0x0000001F, "VD_SET_MOUSE_WHEEL_RESOLUTION_WITH_PRIORITY"},
        {GetFunctionCodeName, "function", 0x0100003D, "VD_SET_MOUSE_BUTTON_INJECTION"},
        {GetFunctionCodeName, "function", 0x06000000, "VD_LAST_FUNCTION"},
        {GetFunctionCodeName, "function", 0, "VD_REGISTER_EVENT"},
        {GetFunctionCodeName, "function", 25, "25"},
        {GetFunctionCodeName, "function", 0x0100003B, "0x0100003B"},
        {GetEventName, "event", 0, "VD_EVENT_DEVICE_ARRIVAL"},
        {GetEventName, "event", 0x1000005, "VD_EVENT_MOUSE_H_SCROLL"},
        {GetEventName, "event", 0x6000001, "VD_EVENT_NO_EVENT"},
        {GetEventName, "event", 6, "6"},
        {GetEventName, "event", 0x1000007, "0x01000007"},
    };
    for (const NameCase& c : cases) {
        // The text is compared before the next lookup, which matters because a later miss in the
        // same table overwrites it.
        EXPECT_STREQ(c.lookup(c.value), c.name) << c.table << " " << c.value;
    }
}

TEST(TraceNamesTest, DuplicateDeviceChangeEntryIsNeverReached) {
    int customEvents = 0;
    const tIdName* first = nullptr;
    // The tables carry no length; an entry with a null name ends them, so each table must keep
    // that last entry.
    for (const tIdName* entry = g_DbtNames; entry->pszName; ++entry) {
        if (entry->ulId == 0x8006) {
            ++customEvents;
            if (!first) first = entry;
        }
    }
    EXPECT_EQ(customEvents, 2);
    // Compares pointers, not text: the lookup must return the string of the earlier of the two
    // entries, which means that it searches from the front and stops at the first hit.
    EXPECT_EQ(GetDbtName(0x8006), first->pszName);
}

TEST(TraceNamesTest, TablesHoldTheirEntries) {
    // Counts up to the entry with the null name and leaves that one out, so the numbers below are
    // those of real names. Adding or removing a name means changing its number here.
    auto count = [](const tIdName* table) {
        size_t n = 0;
        while (table[n].pszName) ++n;
        return n;
    };
    EXPECT_EQ(count(g_FunctionCodeNames), 113u);
    EXPECT_EQ(count(g_EventNames), 28u);
    EXPECT_EQ(count(g_UmdNames), 13u);
    EXPECT_EQ(count(g_LockIdNames), 67u);
    EXPECT_EQ(count(g_StatusNames), 34u);
    size_t guids = 0;
    while (g_GuidNames[guids].pszName) ++guids;
    EXPECT_EQ(guids, 10u);

    // Every request code is named once, and the names are those of the codes.
    std::set<ULONG> codes;
    for (const tIdName* entry = g_FunctionCodeNames; entry->pszName; ++entry) {
        // insert reports false for a value already in the set. Unlike the device change table,
        // this one may not hold a code twice, as the second name could never be returned.
        EXPECT_TRUE(codes.insert(entry->ulId).second) << entry->pszName;
        ULONG cls = VD_REQUEST_CLASS(entry->ulId);
        EXPECT_LE(cls, 6u) << entry->pszName;
    }
}

TEST(TraceNamesTest, GuidLookupGivesTheNameOrTheBracedForm) {
    const GUID mouseFilter = {0xEFBBD94F, 0x3314, 0x42EF, {0xA4, 0x95, 0x43, 0x89, 0xF3, 0x71, 0x57, 0x04}};
    EXPECT_STREQ(GetGuidName(&mouseFilter), "GUID_INTERFACE_RAWPDO_VMOUFILT");
    const GUID keyboard = {0x78BB0AFC, 0x68EA, 0x4FC2, {0x84, 0x99, 0x9A, 0xE9, 0xD5, 0x4A, 0x3A, 0x0E}};
    EXPECT_STREQ(GetGuidName(&keyboard), "GUID_CLASS_VANTREL_USB_KBD");
    // Not in the table, so the braced form is expected. The first two bytes of Data4 form the
    // fourth group and the other six the last, with leading zeros kept: "A148-00001C2053DE".
    const GUID driver = {0xF117B9B3, 0x6E65, 0x11D2, {0xA1, 0x48, 0x00, 0x00, 0x1C, 0x20, 0x53, 0xDE}};
    EXPECT_STREQ(GetGuidName(&driver), "{F117B9B3-6E65-11D2-A148-00001C2053DE}");
    // One byte off is a miss.
    GUID almost = mouseFilter;
    // Flips the lowest bit of the last byte, 0x04 to 0x05, to prove that the comparison reaches
    // the end of the structure.
    almost.Data4[7] ^= 1;
    EXPECT_STREQ(GetGuidName(&almost), "{EFBBD94F-3314-42EF-A495-4389F3715705}");
    EXPECT_STREQ(GetGuidName(nullptr), "(null)");
}

TEST(TraceNamesTest, MissesShareTheTableBufferAndHitsDoNot) {
    // The returned pointer is good only until the next miss in this table: after the second call,
    // first reads "28" as well. A caller that needs both texts has to copy the first.
    LPCSTR first = GetLockIdName(27);
    LPCSTR second = GetLockIdName(28);
    EXPECT_EQ(first, second);
    EXPECT_STREQ(second, "28");
    // Misses from two different tables can therefore be used together, for example in one trace
    // line.
    EXPECT_NE(GetUmdName(12), first) << "each table has its own buffer";
}

}  // namespace
}  // namespace teskpx::test
