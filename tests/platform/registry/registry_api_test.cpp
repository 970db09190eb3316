// The Win32 registry calls: value types, sizes, access rights, deletes and enumeration.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "registry_store_fixture.h"

namespace {

// Copies the code units as raw bytes in host order and appends one two-byte terminator unless told
// not to: u"abc" becomes 8 bytes, or 6 without it. Nothing is re-encoded and the length comes from
// size(), so lone surrogates and embedded NULs reach the registry call unchanged.
std::vector<BYTE> Utf16(const std::u16string& text, bool terminator = true) {
    std::vector<BYTE> bytes(reinterpret_cast<const BYTE*>(text.data()),
                            reinterpret_cast<const BYTE*>(text.data() + text.size()));
    if (terminator) bytes.insert(bytes.end(), {0, 0});
    return bytes;
}

// One round-trip case. An empty name addresses the key's default value, and data holds the exact
// bytes expected back, including any terminator.
struct TypedValue {
    // Doubles as the test name suffix, so it must be unique in the table and made only of
    // characters that gtest accepts in test names.
    const char* what;
    std::u16string name;
    DWORD type;
    std::vector<BYTE> data;
};

// gtest finds this by argument-dependent lookup when it reports a parameter; without it a failure
// would show the struct as a dump of raw bytes.
void PrintTo(const TypedValue& value, std::ostream* out) {
    *out << value.what;
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second testing::Test
// base beside the one the fixture already supplies.
class RegistryValueRoundTrip : public RegistryStoreTest,
                               public ::testing::WithParamInterface<TypedValue> {};

// Stores one value, drops to the file and back, then compares type, size and bytes, so a loss in
// either writing or parsing fails the case.
TEST_P(RegistryValueRoundTrip, ValueReadsBackIdenticallyAfterTheFileIsParsedAgain) {
    const TypedValue& value = GetParam();
    HKEY key = CreateTestKey();
    ASSERT_EQ(RegSetValueExW(key, value.name.c_str(), 0, value.type, value.data.data(),
                             static_cast<DWORD>(value.data.size())),
              ERROR_SUCCESS);
    // The handle is given up before the reload, and the variable is reused for the key as it is
    // found afterwards.
    RegCloseKey(key);
    ReloadFromFile();

    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Test", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    DWORD type = 0;
    // Eight spare bytes filled with 0xEE expose a size reported too large, since the filler would
    // then show up in the comparison. They also keep the buffer non-empty for the case without
    // data.
    std::vector<BYTE> data(value.data.size() + 8, 0xEE);
    DWORD size = static_cast<DWORD>(data.size());
    ASSERT_EQ(RegQueryValueExW(key, value.name.c_str(), nullptr, &type, data.data(), &size),
              ERROR_SUCCESS)
        << ReadStoreFile();
    // Cut to the reported size, so the vector comparison below checks the length as well as the
    // content.
    data.resize(size);
    EXPECT_EQ(type, value.type);
    EXPECT_EQ(data, value.data) << ReadStoreFile();
    RegCloseKey(key);
}

// The table covers data that a text file could easily alter. EmptyText still holds a two-byte
// terminator while EmptyBinary holds nothing, and ShortDword has only two bytes, so size may not
// be derived from type. MultiText passes an explicit length of 4 to keep its inner NULs; with the
// terminator from Utf16 it is 10 bytes. A lone surrogate has no valid UTF-8 form, and quotes,
// backslashes and line breaks clash with the quoted, line-based syntax.
INSTANTIATE_TEST_SUITE_P(
    EveryType, RegistryValueRoundTrip,
    ::testing::Values(
        TypedValue{"PlainText", u"Text", REG_SZ, Utf16(u"C:\\Quorlin\\Plant \"A\".txt")},
        TypedValue{"TextWithSeparators", u"RecentFileNames", REG_SZ,
                   Utf16(u"a.txt\u0001b\u00e9.txt\u0001\u20ac\u0001")},
        TypedValue{"EmptyText", u"Empty", REG_SZ, Utf16(u"")},
        TypedValue{"TextWithoutTerminator", u"Bare", REG_SZ, Utf16(u"abc", false)},
        TypedValue{"TextWithLineBreak", u"Lines", REG_SZ, Utf16(u"one\r\ntwo")},
        TypedValue{"TextWithLoneSurrogate", u"Odd", REG_SZ, Utf16(std::u16string(1, 0xD800))},
        TypedValue{"ExpandText", u"Path", REG_EXPAND_SZ, Utf16(u"%HOME%\\Quorlin.txt")},
        TypedValue{"Dword", u"ScanRate", REG_DWORD, {0x0a, 0x00, 0x00, 0x00}},
        TypedValue{"DwordAllOnes", u"Max", REG_DWORD, {0xff, 0xff, 0xff, 0xff}},
        TypedValue{"ShortDword", u"Short", REG_DWORD, {0x01, 0x02}},
        TypedValue{"Binary", u"Blob", REG_BINARY, std::vector<BYTE>(100, 0xA5)},
        TypedValue{"EmptyBinary", u"Nothing", REG_BINARY, {}},
        TypedValue{"MultiText", u"Multi", REG_MULTI_SZ, Utf16(std::u16string(u"a\0b\0", 4))},
        TypedValue{"DefaultValue", u"", REG_SZ, Utf16(u"Brevane QuorvexDA")},
        TypedValue{"NameWithQuoteAndBackslash", u"a\"b\\c", REG_DWORD, {1, 0, 0, 0}}),
    [](const auto& info) { return info.param.what; });

// Compares the whole file, so section order, blank lines and value order are all fixed here.
// Parent keys get a section of their own even when they hold no values.
TEST_F(RegistryStoreTest, WrittenFileUsesTheRegistryEditorSyntax) {
    HKEY key = CreateTestKey(u"Configuration");
    // Inside quotes the file puts a backslash before each backslash and quote, so C:\a "b".txt is
    // stored as C:\\a \"b\".txt.
    SetString(key, u"FileName", u"C:\\a \"b\".txt");
    // The value with the empty name is written as @ instead of a quoted name.
    SetString(key, u"", u"default");
    // A dword is padded to eight lower-case hex digits: 10 becomes 0000000a.
    DWORD ten = 10;
    RegSetValueExW(key, u"ScanRate", 0, REG_DWORD, reinterpret_cast<BYTE*>(&ten), 4);
    // Expandable text is written as hex(2) with little-endian UTF-16 bytes. %A% is three
    // characters plus the terminator, which makes the eight bytes expected below.
    SetString(key, u"Exp", u"%A%", REG_EXPAND_SZ);
    BYTE blob[] = {1, 2, 0xff};
    RegSetValueExW(key, u"Blob", 0, REG_BINARY, blob, 3);
    RegCloseKey(key);
    EXPECT_EQ(ReadStoreFile(),
              "Windows Registry Editor Version 5.00\n"
              "\n[HKEY_LOCAL_MACHINE\\SOFTWARE]\n"
              "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Test]\n"
              "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Test\\Configuration]\n"
              "\"FileName\"=\"C:\\\\a \\\"b\\\".txt\"\n"
              "@=\"default\"\n"
              "\"ScanRate\"=dword:0000000a\n"
              "\"Exp\"=hex(2):25,00,41,00,25,00,00,00\n"
              "\"Blob\"=hex:01,02,ff\n");
}

TEST_F(RegistryStoreTest, MissingStoreReadsAsEmptyAndTheFirstWriteCreatesItsDirectory) {
    // Neither directory of this path exists yet. The member and the environment variable are
    // changed together, because the fixture helpers and the registry code have to mean the same
    // file.
    storePath_ = directory_ + "/deeper/still/registry.reg";
    setenv("QUORLIN_REGISTRY", storePath_.c_str(), 1);
    HKEY key = nullptr;
    // With no file, a read reports a missing key and not a damaged store.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(registry::StorePath(), storePath_);
    key = CreateTestKey();
    EXPECT_EQ(SetString(key, u"FileName", u"x"), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_TRUE(std::filesystem::exists(storePath_));
}

// Each call names something absent below a key that does exist, so the error can only come from
// the name and not from the handle.
TEST_F(RegistryStoreTest, MissingKeysAndValuesAreFileNotFound) {
    HKEY key = CreateTestKey();
    HKEY other = nullptr;
    EXPECT_EQ(RegOpenKeyExW(key, u"Nope", 0, KEY_READ, &other), ERROR_FILE_NOT_FOUND);
    // Two levels are missing here, which gives the same error as one.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Nope\\Deeper", 0, KEY_READ, &other),
              ERROR_FILE_NOT_FOUND);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(key, u"Nope", nullptr, nullptr, nullptr, &size),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteValueW(key, u"Nope"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyW(key, u"Nope"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteTreeW(key, u"Nope"), ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
}

TEST_F(RegistryStoreTest, QuerySizesCountBytesWithTheTerminatorAndShortBuffersGetMoreData) {
    HKEY key = CreateTestKey();
    SetString(key, u"FileName", u"abcd");  // 5 characters with the terminator: 10 bytes
    DWORD type = 0, size = 0;
    // A null buffer with a size pointer is a pure size query and succeeds, although no data is
    // copied.
    EXPECT_EQ(RegQueryValueExW(key, u"FileName", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, 10u);
    BYTE buffer[16] = {};
    // One byte short of the 10 needed: the call fails but still stores the required size, so a
    // caller can enlarge its buffer and retry.
    size = 9;
    EXPECT_EQ(RegQueryValueExW(key, u"FileName", nullptr, nullptr, buffer, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 10u);
    size = 10;
    EXPECT_EQ(RegQueryValueExW(key, u"FileName", nullptr, nullptr, buffer, &size), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(buffer)), u"abcd");
    // A buffer without a size pointer is refused because its capacity is unknown. With both null,
    // as in the next call, only the type is asked for and that is valid.
    EXPECT_EQ(RegQueryValueExW(key, u"FileName", nullptr, nullptr, buffer, nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegQueryValueExW(key, u"FileName", nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
    RegCloseKey(key);
}

TEST_F(RegistryStoreTest, KeyOpenedForReadingRefusesEveryWrite) {
    HKEY key = CreateTestKey(u"Sub");
    SetString(key, u"V", u"1");
    RegCloseKey(key);
    // Taken before the refused calls and compared at the end, which shows that none of them
    // reached the file.
    const std::string before = ReadStoreFile();
    HKEY readOnly = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Test", 0, KEY_READ, &readOnly),
              ERROR_SUCCESS);
    HKEY sub = nullptr;
    EXPECT_EQ(SetString(readOnly, u"V", u"2"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueW(readOnly, u"V"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(
        RegCreateKeyExW(readOnly, u"New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
        ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyW(readOnly, u"Sub"), ERROR_ACCESS_DENIED);
    // A null subkey means the contents of the opened key itself, so the right is checked on that
    // handle.
    EXPECT_EQ(RegDeleteTreeW(readOnly, nullptr), ERROR_ACCESS_DENIED);
    // Opening an existing key through RegCreateKeyExW needs no right to create.
    EXPECT_EQ(RegCreateKeyExW(readOnly, u"Sub", 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(sub);
    RegCloseKey(readOnly);

    // The reverse case: KEY_WRITE does not include the right to query values, so even a size query
    // is denied.
    HKEY writeOnly = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Test\\Sub", 0, KEY_WRITE, &writeOnly),
              ERROR_SUCCESS);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(writeOnly, u"V", nullptr, nullptr, nullptr, &size),
              ERROR_ACCESS_DENIED);
    RegCloseKey(writeOnly);
    EXPECT_EQ(ReadStoreFile(), before);
}

TEST_F(RegistryStoreTest, CreateReportsTheDispositionAndMakesEveryMissingKeyOfThePath) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    // Creates all missing levels in one call; the disposition speaks for the last key of the path.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Brevane\\Quorlin\\Configuration", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    RegCloseKey(key);
    // The same path in other letter case, one level shorter, must find the existing key. The file
    // check below then confirms the first spelling survived.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"software\\BREVANE\\quorlin", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    RegCloseKey(key);
    EXPECT_NE(
        ReadStoreFile().find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brevane\\Quorlin\\Configuration]"),
        std::string::npos);
    // A leading backslash, like the doubled one in the next call, leaves an empty key name in the
    // path.
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"\\Lead", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_BAD_PATHNAME);
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"A\\\\B", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_BAD_PATHNAME);
    // Key names may have at most 255 characters, so 256 is the first length refused.
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, std::u16string(256, u'k').c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_INVALID_PARAMETER);
    // A key occupies one bracketed line in the file, so a name holding a line break could not be
    // written there.
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Line\nBreak", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryStoreTest, DeleteKeyRefusesKeysWithSubkeysAndDeleteTreeRemovesEverythingBelow) {
    // This handle stays open across the deletion of its key, so the stale handle can be tested
    // below.
    HKEY leaf = CreateTestKey(u"CLSID\\{1}\\Programmable");
    SetString(leaf, u"", u"");
    HKEY clsid = CreateTestKey(u"CLSID");
    HKEY classKey = nullptr;
    ASSERT_EQ(RegOpenKeyExW(clsid, u"{1}", 0, KEY_ALL_ACCESS, &classKey), ERROR_SUCCESS);

    // Full access does not help: {1} still has the subkey Programmable, and RegDeleteKeyW takes
    // only keys without subkeys.
    EXPECT_EQ(RegDeleteKeyW(clsid, u"{1}"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyW(clsid, u"{1}\\Programmable"), ERROR_SUCCESS);
    // The handle is still open but its key is gone, which is reported differently from a closed
    // handle.
    EXPECT_EQ(SetString(leaf, u"x", u"y"), ERROR_KEY_DELETED);

    // Rebuilds {1} with two branches, one of them two levels deep, so the tree delete has to
    // descend further than direct children.
    RegCloseKey(CreateTestKey(u"CLSID\\{1}\\LocalServer32"));
    RegCloseKey(CreateTestKey(u"CLSID\\{1}\\ProgID\\Deep"));
    EXPECT_EQ(RegDeleteTreeW(clsid, u"{1}"), ERROR_SUCCESS);
    HKEY gone = nullptr;
    EXPECT_EQ(RegOpenKeyExW(clsid, u"{1}", 0, KEY_READ, &gone), ERROR_FILE_NOT_FOUND);
    LONG error = 0;
    // classKey was opened before the tree delete, so it now refers to a removed key; the helper
    // hands the error out through its last argument.
    QueryString(classKey, u"", &error);
    EXPECT_EQ(error, ERROR_KEY_DELETED);

    // The never-removed parent stays; a null subkey empties a key but keeps it.
    RegCloseKey(CreateTestKey(u"CLSID\\{2}"));
    SetString(clsid, u"Kept?", u"no");
    EXPECT_EQ(RegDeleteTreeW(clsid, nullptr), ERROR_SUCCESS);
    DWORD length = 64;
    char16_t name[64];
    EXPECT_EQ(RegEnumKeyExW(clsid, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Test\\CLSID", 0, KEY_READ, &gone),
              ERROR_SUCCESS);
    // Handles of deleted keys are closed like the others, since deleting a key does not release
    // the handles to it.
    for (HKEY k : {leaf, clsid, classKey, gone}) RegCloseKey(k);
}

TEST_F(RegistryStoreTest, EnumerationListsSubkeysByNameAndValuesInCreationOrder) {
    HKEY key = CreateTestKey();
    // Created in an order that differs from the expected one. A case-sensitive sort would give
    // Alpha, GAMMA, beta, so the result below proves that case is ignored.
    for (const char16_t* sub : {u"beta", u"Alpha", u"GAMMA"}) RegCloseKey(CreateTestKey(sub));
    // Zed is created before alpha, so finding alpha at index 1 shows that values are not sorted.
    SetString(key, u"Zed", u"1");
    SetString(key, u"alpha", u"22");
    // After the reload the order of the values can only come from the file.
    ReloadFromFile();

    std::vector<std::u16string> keys;
    char16_t name[256];
    DWORD length = 0;
    for (DWORD i = 0;; ++i) {
        // The length goes in as capacity and comes out as name length, so it must be reset before
        // each call.
        length = 256;
        LONG error = RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (error == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(error, ERROR_SUCCESS);
        EXPECT_EQ(length, std::u16string(name).size());
        keys.emplace_back(name);
    }
    EXPECT_EQ(keys, (std::vector<std::u16string>{u"Alpha", u"beta", u"GAMMA"}));
    length = 5;  // "Alpha" needs 6 with its terminator
    // On success the length leaves out the terminator (5 for Alpha), but this failure reports the
    // capacity needed, which is 6.
    EXPECT_EQ(RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
              ERROR_MORE_DATA);
    EXPECT_EQ(length, 6u);

    DWORD type = 0;
    BYTE data[16];
    DWORD size = sizeof data;
    length = 256;
    // The text "22" with its terminator is three code units, hence the 6 bytes checked below.
    ASSERT_EQ(RegEnumValueW(key, 1, name, &length, nullptr, &type, data, &size), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name), u"alpha");
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, 6u);
    length = 256;
    // The name still fits; only the data buffer is too small, and the needed size comes back as 6.
    size = 2;
    EXPECT_EQ(RegEnumValueW(key, 1, name, &length, nullptr, &type, data, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 6u);
    length = 256;
    EXPECT_EQ(RegEnumValueW(key, 2, name, &length, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    RegCloseKey(key);
}

TEST_F(RegistryStoreTest, NamesMatchWithoutRegardToCaseAndKeepTheirFirstSpelling) {
    HKEY key = CreateTestKey(u"Configuration");
    SetString(key, u"FileName", u"one");
    // Overwrites the data under a name that differs only in case; the entry keeps the name
    // FileName and no second one appears.
    SetString(key, u"FILENAME", u"two");
    EXPECT_EQ(QueryString(key, u"filename"), u"two");
    RegCloseKey(key);
    EXPECT_NE(ReadStoreFile().find("\"FileName\"=\"two\""), std::string::npos);
    EXPECT_EQ(ReadStoreFile().find("FILENAME"), std::string::npos);
}

TEST_F(RegistryStoreTest, ClosedOrUnknownHandlesAreRefused) {
    HKEY key = CreateTestKey();
    EXPECT_EQ(RegFlushKey(key), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
    EXPECT_EQ(SetString(key, u"V", u"1"), ERROR_INVALID_HANDLE);
    // A pointer that was never handed out as a handle. The call has to recognise that without
    // treating the int behind it as a key.
    int notAKey = 0;
    EXPECT_EQ(RegFlushKey(reinterpret_cast<HKEY>(&notAKey)), ERROR_INVALID_HANDLE);
    // Closing a predefined root succeeds, so callers need not tell roots from opened keys.
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
    // Starts as a non-null value, so the null check after the failed open proves that the call
    // clears the output.
    HKEY out = reinterpret_cast<HKEY>(&notAKey);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"Nope", 0, KEY_READ, &out), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(out, nullptr);
}

}  // namespace
