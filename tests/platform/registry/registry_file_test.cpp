// The store file: hand-written files, files that cannot be parsed, read-only stores.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "registry_store_fixture.h"

namespace {

// Feeds the parser the liberties a person or another editor takes: a byte order mark, CRLF
// endings, a comment, spaces around names and '=', a short dword and a hex value split over two
// lines.
TEST_F(RegistryStoreTest, HandWrittenFileWithCommentsCrLfBomAndContinuationsIsRead) {
    // The last escape of the byte order mark ends at the W because W is no hex digit; a header
    // starting with a letter from A to F would be swallowed by it.
    WriteStoreFile(
        "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
        "\r\n"
        "; the operator's note\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brevane\\Quorlin DA and Quorlin AE]\r\n"
        "\"ScanRate\"=dword:32\r\n"
        "  \"Format\" = \"%s %s\"\r\n"
        "\"Path\"=hex(2):25,00,41,00,\\\r\n"
        "  25,00,00,00\r\n"
        "[hkey_local_machine\\SOFTWARE\\Brevane\\Quorlin DA and Quorlin AE\\Configuration]\r\n"
        "\"FileName\"=\"C:\\\\Quorlin\\\\Plant.txt\"\r\n");
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Brevane\\Quorlin DA and Quorlin AE", 0,
                            KEY_READ, &key),
              ERROR_SUCCESS)
        << registry::StoreProblem();
    DWORD rate = 0, size = sizeof rate, type = 0;
    EXPECT_EQ(
        RegQueryValueExW(key, u"ScanRate", nullptr, &type, reinterpret_cast<BYTE*>(&rate), &size),
        ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    // Dword digits are hexadecimal even without padding: 32 is 3 * 16 + 2 = 50.
    EXPECT_EQ(rate, 50u);
    EXPECT_EQ(QueryString(key, u"Format"), u"%s %s");
    // The trailing backslash joins the two lines into eight bytes, which decode to %A% and a
    // terminator.
    EXPECT_EQ(QueryString(key, u"Path"), u"%A%");
    HKEY config = nullptr;
    // This section spells its root in lower case, yet it must land below the key opened above, so
    // root names also match without regard to case.
    ASSERT_EQ(RegOpenKeyExW(key, u"Configuration", 0, KEY_READ, &config), ERROR_SUCCESS);
    EXPECT_EQ(QueryString(config, u"FileName"), u"C:\\Quorlin\\Plant.txt");
    RegCloseKey(config);
    RegCloseKey(key);
}

// One damaged file with the place and the reason that must be reported. The suite name comes from
// the first field, so it must be unique.
struct CorruptFile {
    const char* what;
    const char* text;
    // Counted from 1 in physical lines, including blank ones.
    int line;
    // Only a fragment of the message, matched directly after the line prefix, so it has to be the
    // beginning of the reason.
    const char* message;
};

void PrintTo(const CorruptFile& file, std::ostream* out) {
    *out << file.what;
}

class CorruptRegistryStore : public RegistryStoreTest,
                             public ::testing::WithParamInterface<CorruptFile> {};

// Tries a read, a create, a value write and a tree delete against a file that does not parse. Each
// must fail with ERROR_BADDB, because saving from a tree that was never fully read would destroy
// what the operator wrote.
TEST_P(CorruptRegistryStore, IsReportedWithItsLineAndNeverOverwritten) {
    const CorruptFile& corrupt = GetParam();
    WriteStoreFile(corrupt.text);
    const std::string before = ReadStoreFile();
    // Builds the "path:line: " prefix that every reported problem is expected to carry.
    const std::string where = storePath_ + ":" + std::to_string(corrupt.line) + ": ";

    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_READ, &key), ERROR_BADDB);
    EXPECT_NE(registry::StoreProblem().find(where + corrupt.message), std::string::npos)
        << registry::StoreProblem();
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\New", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_BADDB);
    EXPECT_EQ(SetString(HKEY_LOCAL_MACHINE, u"V", u"x"), ERROR_BADDB);
    // Emptying a whole root would be the most destructive call, so it is tried here as well.
    EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, nullptr), ERROR_BADDB);
    // The refused writes must not replace the parse problem with a less useful one.
    EXPECT_NE(registry::StoreProblem().find(where), std::string::npos);
    EXPECT_EQ(ReadStoreFile(), before);
}

// Serves the tests that build their text at run time. The table below repeats the header, since
// adjacent literals can be joined only with other literals and not with this pointer.
constexpr const char* kHeader = "Windows Registry Editor Version 5.00\n";

INSTANTIATE_TEST_SUITE_P(
    EveryKindOfFault, CorruptRegistryStore,
    ::testing::Values(
        CorruptFile{"WrongHeader", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n", 1, "expected the first"},
        CorruptFile{"ValueBeforeKey", "Windows Registry Editor Version 5.00\n\n\"A\"=\"b\"\n", 3,
                    "a value comes before"},
        CorruptFile{"UnknownRoot", "Windows Registry Editor Version 5.00\n[HKEY_NOWHERE\\A]\n", 2,
                    "unknown root key \"HKEY_NOWHERE\""},
        CorruptFile{"UnclosedKey", "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\A\n",
                    2, "a key line must end with ']'"},
        CorruptFile{"EmptyKeyName",
                    "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\A\\\\B]\n", 2,
                    "empty key name"},
        CorruptFile{"UnclosedText",
                    "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\A]\n\"A\"=\"b\n", 3,
                    "a quoted text has no closing"},
        CorruptFile{
            "BadEscape",
            "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\A]\n\"A\"=\"\\n\"\n", 3,
            "unknown escape"},
        CorruptFile{"BadDword",
                    "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\A]\n\n"
                    "\"A\"=dword:123456789\n",
                    4, "dword: takes 1 to 8 hex digits"},
        CorruptFile{"BadHexByte",
                    "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\A]\n"
                    "\"A\"=hex:01,0g\n",
                    3, "expected two hex digits"},
        CorruptFile{"HexContinuedPastTheEnd",
                    "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\A]\n"
                    "\"A\"=hex:01,\\\n",
                    3, "a hex value continues past the end"},
        CorruptFile{"ErrorOnAContinuationLine",
                    "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\A]\n"
                    "\"A\"=hex:01,\\\n  02,zz\n",
                    4, "expected two hex digits"},
        CorruptFile{"MissingEquals",
                    "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\A]\n\"A\" \"b\"\n",
                    3, "expected '='"},
        CorruptFile{
            "UnknownValueKind",
            "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\A]\n\"A\"=qword:1\n", 3,
            "expected a value"},
        CorruptFile{"DeletionSection",
                    "Windows Registry Editor Version 5.00\n[-HKEY_LOCAL_MACHINE\\A]\n", 2,
                    "key deletion"},
        CorruptFile{
            "InvalidUtf8",
            "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\A]\n\"A\"=\"\xC3(\"\n", 3,
            "the line is not valid UTF-8"},
        CorruptFile{"StrayText",
                    "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\A]\nFileName=x\n",
                    3, "expected a [key] line"}),
    [](const auto& info) { return info.param.what; });

// The tree is walked by recursion bounded by the depth limit: a deeper file is refused, not a
// stack overflow, and no call can make a key that the file could not hold.
TEST_F(RegistryStoreTest, KeysDeeperThanTheLimitAreRefusedInTheFileAndInCalls) {
    // Joins exactly kMaxRegKeyDepth names with backslashes. The root is not counted, so this path
    // is the deepest one a call may create.
    std::u16string deepest;
    for (size_t i = 0; i < kMaxRegKeyDepth; ++i) deepest += i == 0 ? u"K" : u"\\K";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, deepest.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // One level more is refused as a bad parameter, which marks the exact edge of the limit.
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (deepest + u"\\K").c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_INVALID_PARAMETER);

    // Far beyond the limit, so a parser that recursed once per level before checking the depth
    // would be likely to exhaust the stack here.
    std::string path = "HKEY_CURRENT_USER";
    for (int i = 0; i < 200000; ++i) path += "\\K";
    WriteStoreFile("Windows Registry Editor Version 5.00\n[" + path + "]\n\"V\"=dword:1\n");
    // K itself is shallow, but one bad section makes the whole file unreadable.
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"K", 0, KEY_READ, &key), ERROR_BADDB);
    // The limit is a literal in this text, so it has to follow any change to the number that the
    // parser reports.
    EXPECT_NE(registry::StoreProblem().find(":2: the key path is deeper than 512 levels"),
              std::string::npos)
        << registry::StoreProblem();
}

TEST_F(RegistryStoreTest, ParseProblemIsPrintedOnStderrOnceAndStaysAvailable) {
    WriteStoreFile(std::string(kHeader) + "garbage\n");
    HKEY key = nullptr;
    ::testing::internal::CaptureStderr();
    // Two failing opens of the same file: both return the error, but the message may reach stderr
    // only once.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_READ, &key), ERROR_BADDB);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_READ, &key), ERROR_BADDB);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    const std::string expected = storePath_ + ":2: ";
    ASSERT_NE(printed.find(expected), std::string::npos) << printed;
    // The first and the last occurrence are at the same position only if the text was printed
    // exactly once.
    EXPECT_EQ(printed.find(expected), printed.rfind(expected)) << printed;
    EXPECT_NE(registry::StoreProblem().find(expected), std::string::npos);

    // Once the file parses, calls succeed again and the stored problem is cleared, so an old
    // message cannot be taken for a current one.
    WriteStoreFile(std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\SOFTWARE]\n");
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(registry::StoreProblem(), "");
    RegCloseKey(key);
}

TEST_F(RegistryStoreTest, ReadOnlyStoreFileMakesWritesFailAndStaysUnchanged) {
    HKEY key = CreateTestKey();
    ASSERT_EQ(SetString(key, u"FileName", u"old"), ERROR_SUCCESS);
    const std::string before = ReadStoreFile();
    // The key stays open with its earlier access rights, so the refusals below come from the file
    // mode and not from the handle.
    ASSERT_EQ(chmod(storePath_.c_str(), 0444), 0);

    EXPECT_EQ(SetString(key, u"FileName", u"new"), ERROR_ACCESS_DENIED);
    EXPECT_NE(registry::StoreProblem().find(storePath_), std::string::npos);
    EXPECT_NE(registry::StoreProblem().find("read-only"), std::string::npos);
    EXPECT_EQ(SetString(key, u"FileName", u"old"), ERROR_ACCESS_DENIED);  // even unchanged
    EXPECT_EQ(RegDeleteValueW(key, u"FileName"), ERROR_ACCESS_DENIED);
    // The refused write and delete must not linger in memory either; otherwise readers would see a
    // value that the file does not hold.
    EXPECT_EQ(QueryString(key, u"FileName"), u"old");
    EXPECT_EQ(ReadStoreFile(), before);
    RegCloseKey(key);
}

TEST_F(RegistryStoreTest, ReadOnlyStoreDirectoryMakesTheFirstWriteFail) {
    // No store file exists yet, and without write permission on the directory none can be created.
    // The test therefore covers the first write, where the previous one covered an existing file.
    ASSERT_EQ(chmod(directory_.c_str(), 0555), 0);
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Test", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_ACCESS_DENIED);
    // The problem has to name the directory, as that is what the operator must look at.
    EXPECT_NE(registry::StoreProblem().find(directory_), std::string::npos)
        << registry::StoreProblem();
    EXPECT_EQ(SetString(HKEY_LOCAL_MACHINE, u"V", u"x"), ERROR_ACCESS_DENIED);
    // The struct keyword is required because the function stat hides the type of the same name.
    struct stat st {};
    // A failing stat shows that the refused writes left no file behind, not even an empty one.
    EXPECT_NE(stat(storePath_.c_str(), &st), 0);
}

}  // namespace
