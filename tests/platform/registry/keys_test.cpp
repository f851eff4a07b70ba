// Registry keys: create and open with dispositions, intermediate keys, bad paths,
// names without case, enumeration, delete rules, deleted and closed handles, access.
#include <cstring>
#include <string>

#include "platform/conformance.h"
#include "registry_fixture.h"

namespace regtest {
namespace {

using KeysTest = RegistryTest;

// The disposition speaks of the last key in the path alone. The first call makes A, A\B and A\B\C
// and reports a new key; A\B\D is also reported as new although its parents were already there.
TEST_F(KeysTest, CreateReportsDispositionAndMakesIntermediateKeys) {
    Key key;
    DWORD disposition = 0;
    ASSERT_EQ(ERROR_SUCCESS, Create(Root(), "A\\B\\C", key, &disposition));
    EXPECT_EQ(REG_CREATED_NEW_KEY, disposition);

    ASSERT_EQ(ERROR_SUCCESS, Create(Root(), "A\\B\\C", key, &disposition));
    EXPECT_EQ(REG_OPENED_EXISTING_KEY, disposition);

    // The intermediate keys exist on their own.
    Key middle;
    // An open, unlike a create, does not make a missing key, so success shows that the first
    // create left A\B behind as a key of its own.
    EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExA(Root(), "A\\B", 0, KEY_READ, middle.Out()));
    ASSERT_EQ(ERROR_SUCCESS, Create(Root(), "A\\B\\D", key, &disposition));
    EXPECT_EQ(REG_CREATED_NEW_KEY, disposition);

    // A trailing backslash names the same key.
    ASSERT_EQ(ERROR_SUCCESS, Create(Root(), "A\\B\\", key, &disposition));
    EXPECT_EQ(REG_OPENED_EXISTING_KEY, disposition);
}

TEST_F(KeysTest, OpenMissingAndMalformedPaths) {
    // A marker for the table and not an error code: the loop then accepts any result other than
    // ERROR_SUCCESS.
    constexpr LONG kAnyFailure = -1;  // refused, with a code Windows does not name
#ifdef _WIN32
    constexpr LONG kEmptyLevel = kAnyFailure;
#else
    constexpr LONG kEmptyLevel = ERROR_BAD_PATHNAME;  // ours names it
#endif
    struct Case {
        const char* path;
        LONG open;
    };
    const Case cases[] = {
        {"Missing", ERROR_FILE_NOT_FOUND},
        {"Missing\\Deeper", ERROR_FILE_NOT_FOUND},
        {"\\Leading", ERROR_BAD_PATHNAME},
        {"Double\\\\Separator", kEmptyLevel},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // A junk value goes in, so the NULL check below proves that a failed open clears the
        // caller's handle and does not merely leave it alone.
        HKEY key = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x1234));
        LONG result = RegOpenKeyExA(Root(), c.path, 0, KEY_READ, &key);
        if (c.open == kAnyFailure) {
            EXPECT_NE(ERROR_SUCCESS, result);
        } else {
            EXPECT_EQ(c.open, result);
        }
        EXPECT_EQ(NULL, key);
    }
    Key key;
    EXPECT_EQ(ERROR_BAD_PATHNAME, Create(Root(), "\\Leading", key));
    // The limit is 255 characters without the terminator: 255 is accepted here and 256 is refused
    // below.
    EXPECT_EQ(ERROR_SUCCESS, Create(Root(), std::string(255, 'n').c_str(), key));
    UNLESS_WINE("Wine takes key names longer than 255 characters") {
        LONG tooLong = Create(Root(), std::string(256, 'n').c_str(), key);
        EXPECT_NE(ERROR_SUCCESS, tooLong);
#ifndef _WIN32
        EXPECT_EQ(ERROR_INVALID_PARAMETER, tooLong);  // ours; Windows does not name the code
#endif
    }
#ifndef _WIN32
    // No result pointer: ours refuses it; Windows does not promise to look before writing.
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegOpenKeyExA(Root(), "X", 0, KEY_READ, NULL));
#endif
}

// The two forms of naming no subkey differ. RegOpenKeyExA with an empty string gives a second
// handle to the same key, shown by reading back the value V, while RegOpenKeyA with NULL gives
// back the very handle passed in.
TEST_F(KeysTest, EmptySubkeyOpensTheSameKey) {
    ASSERT_EQ(ERROR_SUCCESS, Set("V", REG_DWORD, DwordBytes(3)));
    Key again;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(Root(), "", 0, KEY_READ, again.Out()));
    EXPECT_NE(Root(), again.Get());
    DWORD type = 0;
    std::vector<BYTE> data;
    EXPECT_EQ(ERROR_SUCCESS, Get(again.Get(), "V", type, data));

    // A plain HKEY and not a Key, because it ends up equal to the fixture's own handle and must
    // not be closed here.
    HKEY same = NULL;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyA(Root(), NULL, &same));
    EXPECT_EQ(Root(), same);
}

// The first create fixes the spelling. Later paths in another case find that same key and do not
// rename it, so the enumeration still returns "Vantrel".
TEST_F(KeysTest, NamesIgnoreCaseAndKeepTheirSpelling) {
    Key key;
    ASSERT_EQ(ERROR_SUCCESS, Create(Root(), "Vantrel\\TESK", key));
    DWORD disposition = 0;
    ASSERT_EQ(ERROR_SUCCESS, Create(Root(), "VANTREL\\tesk", key, &disposition));
    EXPECT_EQ(REG_OPENED_EXISTING_KEY, disposition);
    Key opened;
    EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExA(Root(), "vantrel\\Tesk", 0, KEY_READ, opened.Out()));

    char name[32];
    // Goes in as the buffer size, 32, and comes out as the name's length without the terminator,
    // 7.
    DWORD chars = sizeof(name);
    ASSERT_EQ(ERROR_SUCCESS, RegEnumKeyExA(Root(), 0, name, &chars, NULL, NULL, NULL, NULL));
    EXPECT_STREQ("Vantrel", name);
    EXPECT_EQ(7u, chars);
}

// The names are created out of order and in mixed case so that the sort rule shows. Plain byte
// order would give Bravo, Charlie, alpha, delta, since capitals come before small letters;
// ignoring case puts alpha first.
TEST_F(KeysTest, EnumerationIsInNameOrderWithoutCase) {
    const char* created[] = {"delta", "Bravo", "alpha", "Charlie"};
    const char* expected[] = {"alpha", "Bravo", "Charlie", "delta"};
    for (const char* name : created) {
        Key key;
        ASSERT_EQ(ERROR_SUCCESS, Create(Root(), name, key));
    }
    for (DWORD i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        char name[32];
        // Must be set again in each round, because the call overwrites it with the length of the
        // name. After "alpha" it would be 5, one too few for "Bravo" and its terminator.
        DWORD chars = sizeof(name);
        FILETIME written{};
        ASSERT_EQ(ERROR_SUCCESS, RegEnumKeyExA(Root(), i, name, &chars, NULL, NULL, NULL, &written));
        EXPECT_STREQ(expected[i], name);
        EXPECT_NE(0u, written.dwHighDateTime);
    }
    char name[32];
    DWORD chars = sizeof(name);
    // Indexes start at 0, so with four subkeys 4 is the first one past the end.
    EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumKeyExA(Root(), 4, name, &chars, NULL, NULL, NULL, NULL));

    // A name that does not fit with its terminator.
    chars = 5;
    // Index 0 is "alpha", which needs 6 characters with its terminator, so a size of 5 is short by
    // exactly one.
    EXPECT_EQ(ERROR_MORE_DATA, RegEnumKeyExA(Root(), 0, name, &chars, NULL, NULL, NULL, NULL));
#ifndef _WIN32
    // No name buffer: ours refuses it; Windows does not promise to look before writing.
    chars = sizeof(name);
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegEnumKeyExA(Root(), 0, NULL, &chars, NULL, NULL, NULL, NULL));
#endif
}

// The maxima are taken separately and may come from different entries: the longest value name, 16
// characters, belongs to a 4-byte DWORD, while the largest data, 40 bytes, belongs to "Value".
// Name lengths leave out the terminator, so "MuchLongerName" counts as 14.
TEST_F(KeysTest, QueryInfoCountsSubkeysAndValues) {
    Key key;
    ASSERT_EQ(ERROR_SUCCESS, Create(Root(), "Short", key));
    ASSERT_EQ(ERROR_SUCCESS, Create(Root(), "MuchLongerName", key));
    ASSERT_EQ(ERROR_SUCCESS, Set("Value", REG_BINARY, std::vector<BYTE>(40)));
    ASSERT_EQ(ERROR_SUCCESS, Set("LongestValueName", REG_DWORD, DwordBytes(1)));
    DWORD subKeys = 0, maxSubKey = 0, values = 0, maxValueName = 0, maxValue = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyA(Root(), NULL, NULL, NULL, &subKeys, &maxSubKey, NULL, &values,
                                              &maxValueName, &maxValue, NULL, NULL));
    EXPECT_EQ(2u, subKeys);
    EXPECT_EQ(14u, maxSubKey);
    EXPECT_EQ(2u, values);
    EXPECT_EQ(16u, maxValueName);
    EXPECT_EQ(40u, maxValue);
}

// The order matters: Parent is refused while Child exists and can be deleted once Child is gone.
// Deleting the child as "parent\CHILD" also shows that deletion ignores case.
TEST_F(KeysTest, DeleteRules) {
    Key key;
    ASSERT_EQ(ERROR_SUCCESS, Create(Root(), "Parent\\Child", key));
    key.Reset();

    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyA(Root(), "Parent"));  // it has a subkey
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteKeyA(Root(), "Parent\\Missing"));
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyA(Root(), "parent\\CHILD"));
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyA(Root(), "Parent"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(Root(), "Parent", 0, KEY_READ, key.Out()));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteKeyA(Root(), "Parent"));
    // RegDeleteKeyA needs a subkey name; RegDeleteTreeA, by contrast, takes NULL to mean the
    // contents of the key itself.
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegDeleteKeyA(Root(), NULL));
}

// Were the values to outlive their key, the new key of the same name would show the old V. Both
// the disposition and the failed read are checked, since the first alone would not reveal leftover
// values.
TEST_F(KeysTest, DeleteTakesTheValuesAndARecreatedKeyIsEmpty) {
    Key key;
    ASSERT_EQ(ERROR_SUCCESS, Create(Root(), "Gone", key));
    ASSERT_EQ(ERROR_SUCCESS, Set(key.Get(), "V", REG_DWORD, DwordBytes(1)));
    key.Reset();
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyA(Root(), "Gone"));
    DWORD disposition = 0;
    ASSERT_EQ(ERROR_SUCCESS, Create(Root(), "Gone", key, &disposition));
    EXPECT_EQ(REG_CREATED_NEW_KEY, disposition);
    DWORD type = 0;
    std::vector<BYTE> data;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, Get(key.Get(), "V", type, data));
}

// The tree has two branches, one of them two levels deep and holding a value, so success needs a
// walk through all the levels, where RegDeleteKeyA would refuse a key that has subkeys.
TEST_F(KeysTest, DeleteTreeRemovesEverythingBelow) {
    Key key;
    ASSERT_EQ(ERROR_SUCCESS, Create(Root(), "Tree\\One\\Two", key));
    ASSERT_EQ(ERROR_SUCCESS, Set(key.Get(), "Deep", REG_DWORD, DwordBytes(1)));
    ASSERT_EQ(ERROR_SUCCESS, Create(Root(), "Tree\\Three", key));
    key.Reset();
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeA(Root(), "Tree"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(Root(), "Tree", 0, KEY_READ, key.Out()));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteTreeA(Root(), "Tree"));

    // Without a subkey: the key stays, emptied.
    ASSERT_EQ(ERROR_SUCCESS, Create(Root(), "Sub", key));
    ASSERT_EQ(ERROR_SUCCESS, Set("V", REG_DWORD, DwordBytes(1)));
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeA(Root(), NULL));
    // Both start at 9, so the zeros checked below must have been written by the call.
    DWORD subKeys = 9, values = 9;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyA(Root(), NULL, NULL, NULL, &subKeys, NULL, NULL, &values, NULL, NULL,
                                              NULL, NULL));
    EXPECT_EQ(0u, subKeys);
    EXPECT_EQ(0u, values);
}

// Deleting a key leaves its open handles open but detached: reading, writing, enumerating and
// creating below them answer ERROR_KEY_DELETED, not ERROR_INVALID_HANDLE. The handle still has to
// be closed, and closing it succeeds.
TEST_F(KeysTest, HandleOfADeletedKeyAnswersKeyDeleted) {
    Key key;
    ASSERT_EQ(ERROR_SUCCESS, Create(Root(), "Doomed", key));
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyA(Root(), "Doomed"));

    DWORD type = 0, size = 0;
    char name[8];
    DWORD chars = sizeof(name);
    Key child;
    EXPECT_EQ(ERROR_KEY_DELETED, RegQueryValueExA(key.Get(), "V", NULL, &type, NULL, &size));
    EXPECT_EQ(ERROR_KEY_DELETED, Set(key.Get(), "V", REG_DWORD, DwordBytes(1)));
    EXPECT_EQ(ERROR_KEY_DELETED, RegEnumKeyExA(key.Get(), 0, name, &chars, NULL, NULL, NULL, NULL));
    EXPECT_EQ(ERROR_KEY_DELETED, Create(key.Get(), "Child", child));
    // Recreating the name does not bring the old handle back.
    Key recreated;
    // A handle belongs to the key it was opened on and not to the path, so a new key called
    // "Doomed" is a different key to the old handle.
    ASSERT_EQ(ERROR_SUCCESS, Create(Root(), "Doomed", recreated));
    EXPECT_EQ(ERROR_KEY_DELETED, RegQueryValueExA(key.Get(), "V", NULL, &type, NULL, &size));
    // Release gives the handle up to this call, so the close happens once and its result can be
    // checked.
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(key.Release()));
}

TEST_F(KeysTest, ClosedAndUnknownHandles) {
    Key key;
    ASSERT_EQ(ERROR_SUCCESS, Create(Root(), "Closing", key));
    // Taken out of the wrapper because the test closes it by hand and goes on using the old value.
    // No key is opened between that close and the checks on stale, so the value cannot have been
    // given to another key.
    HKEY stale = key.Release();
    ASSERT_EQ(ERROR_SUCCESS, RegCloseKey(stale));
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(stale));
    DWORD size = 0;
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegQueryValueExA(stale, "V", NULL, NULL, NULL, &size));
    EXPECT_EQ(ERROR_INVALID_HANDLE, Set(stale, "V", REG_DWORD, DwordBytes(1)));
    HKEY opened = NULL;
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegOpenKeyExA(NULL, "X", 0, KEY_READ, &opened));
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(NULL));

    // Predefined keys are always open; closing one does nothing.
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(HKEY_CURRENT_USER));
    Key again;
    // Opening a path below HKEY_CURRENT_USER after closing it shows that the close had no effect.
    EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, Path().c_str(), 0, KEY_READ, again.Out()));
}

// Rights belong to the handle and not to the key: reader and writer are open on the same key at
// once, and each is refused what the other may do.
TEST_F(KeysTest, AccessRightsOfTheHandleAreEnforced) {
    ASSERT_EQ(ERROR_SUCCESS, Set("V", REG_DWORD, DwordBytes(1)));
    Key reader;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, Path().c_str(), 0, KEY_READ, reader.Out()));
    DWORD type = 0;
    std::vector<BYTE> data;
    EXPECT_EQ(ERROR_SUCCESS, Get(reader.Get(), "V", type, data));
    EXPECT_EQ(ERROR_ACCESS_DENIED, Set(reader.Get(), "V", REG_DWORD, DwordBytes(2)));
    // Deleting a value needs KEY_SET_VALUE, the same right as writing one, and KEY_READ does not
    // include it.
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteValueA(reader.Get(), "V"));
    Key child;
    UNLESS_WINE("Wine creates subkeys through a handle without KEY_CREATE_SUB_KEY") {
        EXPECT_EQ(ERROR_ACCESS_DENIED, Create(reader.Get(), "New", child));
    }

    Key writer;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, Path().c_str(), 0, KEY_SET_VALUE, writer.Out()));
    EXPECT_EQ(ERROR_SUCCESS, Set(writer.Get(), "V", REG_DWORD, DwordBytes(2)));
    DWORD size = 0;
    // KEY_SET_VALUE does not bring KEY_QUERY_VALUE with it, so even asking for the size of a value
    // just written is refused.
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegQueryValueExA(writer.Get(), "V", NULL, NULL, NULL, &size));

    // RegOpenKeyA and RegCreateKeyA ask for all the access there is.
    Key any;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_CURRENT_USER, (Path() + "\\Any").c_str(), any.Out()));
    EXPECT_EQ(ERROR_SUCCESS, Set(any.Get(), "V", REG_DWORD, DwordBytes(1)));
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyA(HKEY_CURRENT_USER, (Path() + "\\Any").c_str(), any.Out()));
    EXPECT_EQ(ERROR_SUCCESS, Get(any.Get(), "V", type, data));
}

// The same path is created under HKEY_LOCAL_MACHINE and looked up under HKEY_CURRENT_USER, so
// finding it there would mean that the two roots share their keys.
TEST_F(KeysTest, PredefinedRootsAreSeparate) {
    const std::string path = Path() + "\\Roots";
    Key machine, user;
    ASSERT_EQ(ERROR_SUCCESS, Create(HKEY_LOCAL_MACHINE, path.c_str(), machine));
    ASSERT_EQ(ERROR_SUCCESS, Set(machine.Get(), "Where", REG_SZ, Bytes("machine")));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, user.Out()));
    machine.Reset();
    // The test removes what it made under the machine root itself, from the top key down, so that
    // no intermediate keys stay behind.
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE\\TeskpxTests"));
}

}  // namespace
}  // namespace regtest
