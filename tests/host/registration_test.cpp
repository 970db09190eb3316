// The command line and the HKEY_CLASSES_ROOT entries, in-process and through BrevaneQuorlinRun.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/command_line.h"
#include "host/server_guids.h"
#include "host/server_main.h"
#include "host/server_registration.h"
#include "platform/win32/codepage.h"
#include "tests/support/registry_sandbox.h"
#include "tests/support/run_at_once.h"

namespace {

// Checks how a command line is turned into an action and which HKEY_CLASSES_ROOT entries
// registration writes and removes. A table of lines drives the parser alone; the fixture's tests
// register and unregister inside a sandboxed store, first by direct calls, then through the entry
// point, then by starting the executable as separate processes. Each path ends in the same two
// checks, one for the full set of entries and one for their absence. The absence check also
// demands two foreign keys, so a test must create those before it unregisters.
struct SwitchCase {
    const char16_t* line;
    CommandLineAction action;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show a parameter in its
// messages; without it the struct would be printed as raw bytes, mostly a pointer.
void PrintTo(const SwitchCase& c, std::ostream* os) {
    *os << '"' << Utf16ToUtf8(c.line) << '"';
}

class CommandLineTest : public ::testing::TestWithParam<SwitchCase> {};

// A switch with extra letters does not end the search: in "-RegServerX -UnregServer" the first
// word matches nothing, and the second decides.
TEST_P(CommandLineTest, TheFirstWholeWordSwitchBehindADashOrSlashDecides) {
    EXPECT_EQ(ParseCommandLine(GetParam().line), GetParam().action) << Utf16ToUtf8(GetParam().line);
}

constexpr auto kRun = CommandLineAction::kRunServer;
constexpr auto kReg = CommandLineAction::kRegServer;
constexpr auto kUnreg = CommandLineAction::kUnregServer;
constexpr auto kHelp = CommandLineAction::kHelp;

// Order matters, not rank: "-RegServer -h" registers and "--help -RegServer" prints help. Prefixes
// are strict per switch, so "--RegServer", "/h" and "-help" match nothing and fall back to running
// the server.
INSTANTIATE_TEST_SUITE_P(
    Switches, CommandLineTest,
    ::testing::Values(SwitchCase{u"-RegServer", kReg}, SwitchCase{u"/regserver", kReg},
                      SwitchCase{u"-REGSERVER", kReg}, SwitchCase{u"\t/RegServer\t", kReg},
                      SwitchCase{u"-UnregServer", kUnreg}, SwitchCase{u"/unregSERVER", kUnreg},
                      SwitchCase{u"-RegServer -UnregServer", kReg},
                      SwitchCase{u"/UnregServer /RegServer", kUnreg},
                      SwitchCase{u"-Embedding -regserver", kReg}, SwitchCase{u"-RegServerX", kRun},
                      SwitchCase{u"-RegServerX -UnregServer", kUnreg},
                      SwitchCase{u"RegServer", kRun}, SwitchCase{u"x-RegServer", kRun},
                      SwitchCase{u"-Reg Server", kRun}, SwitchCase{u"--RegServer", kRun},
                      SwitchCase{u"-Embedding", kRun}, SwitchCase{u"", kRun},
                      SwitchCase{u"-", kRun}, SwitchCase{u"--help", kHelp},
                      SwitchCase{u"-h", kHelp}, SwitchCase{u"-Embedding --help", kHelp},
                      SwitchCase{u"-RegServer -h", kReg}, SwitchCase{u"--help -RegServer", kHelp},
                      SwitchCase{u"/h", kRun}, SwitchCase{u"-help", kRun},
                      SwitchCase{u"--helpme", kRun}, SwitchCase{u"x--help", kRun}));

// Text of a value under HKEY_CLASSES_ROOT (nullptr name: the default value); "<missing>" when
// the key or value does not exist.
std::u16string ClassesText(const std::u16string& path, const char16_t* name = nullptr) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return u"<missing>";
    // The size passed is in bytes, 2048 for 1024 UTF-16 units. The zero fill ends a shorter string
    // that was stored without its terminator. A value too long for the buffer makes the query fail
    // and so reads as "<missing>".
    WCHAR buffer[1024] = {};
    DWORD size = sizeof buffer;
    DWORD type = 0;
    const LONG result =
        RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    // Closed before the result is looked at, so the failure return below does not leak the handle.
    RegCloseKey(key);
    if (result != ERROR_SUCCESS) return u"<missing>";
    // A value of another type gets its own marker, so a failed comparison tells a wrong type from
    // an absent value.
    return type == REG_SZ ? std::u16string(buffer) : u"<not REG_SZ>";
}

// Any failure to open counts as absent, not just a key that was not found.
bool ClassesKeyExists(const std::u16string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// RegCreateKeyExW creates missing parents too and opens a key that already exists, so one call is
// enough for a nested path. The ASSERT needs a void function and, on failure, leaves only this
// helper, not the calling test.
void CreateClassesKey(const std::u16string& path) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// A GUID in braces takes 38 characters and the terminator one more, so 40 is enough.
std::u16string Braced(REFGUID guid) {
    WCHAR text[40];
    StringFromGUID2(guid, text, 40);
    return text;
}

const std::u16string kOtherClass = u"CLSID\\{00000000-1111-2222-3333-444444444444}";
const std::u16string kOtherApp = u"AppID\\{55555555-1111-2222-3333-444444444444}";

// Every key and value the three classes, the AppID and the type library write.
void ExpectRegistered(const std::u16string& module) {
    const std::u16string da = Braced(CLSID_QuorvexDA), ae = Braced(CLSID_QuorvexAE),
                         manager = Braced(CLSID_QuorvexManager), app = Braced(APPID_Quorlin);
    EXPECT_EQ(ClassesText(u"Brevane.QuorvexDA.3"), u"Brevane QuorvexDA");
    EXPECT_EQ(ClassesText(u"Brevane.QuorvexDA.3\\CLSID"), da);
    EXPECT_EQ(ClassesText(u"Brevane.QuorvexDA.3\\OPC", u"Vendor"), u"Brevane");
    EXPECT_EQ(ClassesText(u"Brevane.QuorvexDA"), u"Brevane QuorvexDA");
    EXPECT_EQ(ClassesText(u"Brevane.QuorvexDA\\CLSID"), da);
    EXPECT_EQ(ClassesText(u"Brevane.QuorvexDA\\CurVer"), u"Brevane.QuorvexDA.3");
    EXPECT_EQ(ClassesText(u"Brevane.QuorvexDA\\OPC", u"Vendor"), u"Brevane");
    EXPECT_EQ(ClassesText(u"Brevane.QuorvexAE.1\\CLSID"), ae);
    EXPECT_EQ(ClassesText(u"Brevane.QuorvexAE\\CurVer"), u"Brevane.QuorvexAE.1");
    // The OPC subkey with its vendor belongs to the DA names only, so its absence here is part of
    // the expected result.
    EXPECT_FALSE(ClassesKeyExists(u"Brevane.QuorvexAE.1\\OPC"));
    EXPECT_FALSE(ClassesKeyExists(u"Brevane.QuorvexAE\\OPC"));
    EXPECT_EQ(ClassesText(u"Brevane.Quorvex.Manager.1"), u"Brevane Quorvex OPC Administrator");
    EXPECT_EQ(ClassesText(u"Brevane.Quorvex.Manager.1\\CLSID"), manager);
    // CurVer leads from the version-independent name to the versioned one; the versioned name must
    // not carry it.
    EXPECT_FALSE(ClassesKeyExists(u"Brevane.Quorvex.Manager.1\\CurVer"));
    EXPECT_EQ(ClassesText(u"Brevane.Quorvex.Manager\\CurVer"), u"Brevane.Quorvex.Manager.1");

    struct ClassKey {
        std::u16string clsid, description, progId, independent;
    };
    for (const ClassKey& c :
         {ClassKey{da, u"Brevane QuorvexDA", u"Brevane.QuorvexDA.3", u"Brevane.QuorvexDA"},
          ClassKey{ae, u"Brevane QuorvexAE", u"Brevane.QuorvexAE.1", u"Brevane.QuorvexAE"},
          ClassKey{manager, u"Brevane Quorvex OPC Administrator", u"Brevane.Quorvex.Manager.1",
                   u"Brevane.Quorvex.Manager"}}) {
        const std::u16string key = u"CLSID\\" + c.clsid;
        EXPECT_EQ(ClassesText(key), c.description);
        EXPECT_EQ(ClassesText(key, u"AppID"), app);
        EXPECT_EQ(ClassesText(key + u"\\ProgID"), c.progId);
        EXPECT_EQ(ClassesText(key + u"\\VersionIndependentProgID"), c.independent);
        EXPECT_TRUE(ClassesKeyExists(key + u"\\Programmable"));
        // The path is stored inside quotes, since this value is a command line in which a space
        // would otherwise end the program name. The type library entry below holds the bare path.
        EXPECT_EQ(ClassesText(key + u"\\LocalServer32"), u"\"" + module + u"\"");
    }
    EXPECT_EQ(ClassesText(u"AppID\\" + app), u"Brevane Quorvex DA and Quorvex AE");
    EXPECT_EQ(ClassesText(u"AppID\\" + app, u"RunAs"), u"Interactive User");
    // This key name is fixed: it stays Quorlin.EXE whatever file name the module path ends in.
    EXPECT_EQ(ClassesText(u"AppID\\Quorlin.EXE", u"AppID"), app);
    const std::u16string typeLib = u"TypeLib\\" + Braced(LIBID_MODBUSLib) + u"\\1.0";
    EXPECT_EQ(ClassesText(typeLib), u"Modbus 1.0 Type Library");
    EXPECT_EQ(ClassesText(typeLib, u"Name"), u"MODBUSLib");
    EXPECT_EQ(ClassesText(typeLib + u"\\0\\linux"), module);
}

// Call this only after kOtherClass and kOtherApp have been created, or the last checks fail even
// when the removal was right.
void ExpectUnregistered() {
    for (const char16_t* key :
         {u"Brevane.QuorvexDA.3", u"Brevane.QuorvexDA", u"Brevane.QuorvexAE.1",
          u"Brevane.QuorvexAE", u"Brevane.Quorvex.Manager.1", u"Brevane.Quorvex.Manager",
          u"AppID\\Quorlin.EXE"})
        EXPECT_FALSE(ClassesKeyExists(key)) << Utf16ToUtf8(key);
    for (REFGUID guid : {CLSID_QuorvexDA, CLSID_QuorvexAE, CLSID_QuorvexManager})
        EXPECT_FALSE(ClassesKeyExists(u"CLSID\\" + Braced(guid)));
    EXPECT_FALSE(ClassesKeyExists(u"AppID\\" + Braced(APPID_Quorlin)));
    EXPECT_FALSE(ClassesKeyExists(u"TypeLib\\" + Braced(LIBID_MODBUSLib)));
    // The shared keys stay, with what other programs keep there.
    EXPECT_TRUE(ClassesKeyExists(kOtherClass));
    EXPECT_TRUE(ClassesKeyExists(kOtherApp));
    EXPECT_TRUE(ClassesKeyExists(u"TypeLib"));
}

class RegistrationTest : public ::testing::Test {
  protected:
    // Reads the file itself instead of going through the registry calls, so a test can compare the
    // store's exact text, even when that text does not parse.
    std::string StoreText() const {
        std::ifstream file(sandbox.Path());
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    RegistrySandbox sandbox;
};

TEST_F(RegistrationTest, ARoundTripWritesTheTabledEntriesAndRemovesOnlyItsOwn) {
    CreateClassesKey(kOtherClass);
    CreateClassesKey(kOtherApp);
    const std::u16string da = u"CLSID\\" + Braced(CLSID_QuorvexDA);
    CreateClassesKey(da + u"\\Stale");  // force-remove: an old class key is replaced whole
    // Programmable is a key that registration writes itself, so a leftover below it would survive
    // if the new entries were merely merged into the old tree.
    CreateClassesKey(da + u"\\Programmable\\Stale");

    // The test does not create this file; the path is expected to pass into the entries as plain
    // text.
    const std::u16string module = u"/opt/quorlin/bin/BrevaneQuorlinRun";
    ASSERT_EQ(RegisterServer(module), S_OK);
    ExpectRegistered(module);
    EXPECT_FALSE(ClassesKeyExists(da + u"\\Stale"));
    EXPECT_FALSE(ClassesKeyExists(da + u"\\Programmable\\Stale"));
    ASSERT_EQ(RegisterServer(module), S_OK);  // again: the same entries
    ExpectRegistered(module);

    ASSERT_EQ(UnregisterServer(module), S_OK);
    ExpectUnregistered();
    EXPECT_EQ(UnregisterServer(module), S_OK);  // nothing left to remove is no failure
}

TEST_F(RegistrationTest, TheEntryPointReturnsTheRegistrationResultAsItsExitCode) {
    CreateClassesKey(kOtherClass);
    CreateClassesKey(kOtherApp);
    EXPECT_EQ(QuorlinRunMain(u"-RegServer"), S_OK);
    ExpectRegistered(host::ModulePath());
    // Both switches are given and the first one wins, so the entries must be gone afterwards.
    EXPECT_EQ(QuorlinRunMain(u"/unregserver -RegServer"), S_OK);
    ExpectUnregistered();

    // The key line lacks its closing bracket, so the store cannot be parsed. Registration must
    // report that and leave the damaged text as it is, not replace it with a new store.
    sandbox.WriteFile("Windows Registry Editor Version 5.00\n\n[HKEY_CLASSES_ROOT\\CLSID\n");
    const std::string corrupt = StoreText();
    EXPECT_EQ(QuorlinRunMain(u"/RegServer"), HRESULT_FROM_WIN32(ERROR_BADDB));
    EXPECT_EQ(StoreText(), corrupt);

    // This store parses, so the refusal comes from the file mode alone.
    sandbox.WriteFile("Windows Registry Editor Version 5.00\n");
    chmod(sandbox.Path().c_str(), 0444);
    EXPECT_EQ(QuorlinRunMain(u"-regserver"), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    EXPECT_EQ(StoreText(), "Windows Registry Editor Version 5.00\n");
}

// Runs the real executable with the sandbox's store and trace directory; its exit status.
int RunExecutable(const RegistrySandbox& sandbox, const std::string& arguments) {
    // The assignment in front sets the variable for this one command. The quotes keep spaces in
    // the paths together, while the arguments stay unquoted so that "-Embedding --help" reaches
    // the program as two words.
    const std::string command =
        "QUORLIN_TRACE_DIR='" + sandbox.Directory() + "' '" + QUORLIN_RUN_PATH + "' " + arguments;
    const int status = std::system(command.c_str());
    // The exit code sits in the second byte of the wait status: 256 gives 1. Only its low eight
    // bits survive, so an HRESULT of 0x80070005 would arrive as 5.
    return (status >> 8) & 0xFF;  // the shell's exit status
}

struct Output {
    // Stays -1 if the pipe cannot be opened, which no exit code can equal after the mask.
    int status = -1;
    std::string text;
};

// Runs the real executable as RunExecutable does and collects what it prints on standard
// output, or with `standardError` on standard error.
Output RunExecutableOutput(const RegistrySandbox& sandbox, const std::string& arguments,
                           bool standardError = false) {
    // Redirections apply from left to right: standard error first takes over the pipe, then
    // standard output is dropped. In the reverse order both would be lost.
    const std::string command = "QUORLIN_TRACE_DIR='" + sandbox.Directory() + "' '" +
                                QUORLIN_RUN_PATH + "' " + arguments +
                                (standardError ? " 2>&1 >/dev/null" : " 2>/dev/null");
    Output output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    // The output is read to its end before pclose waits for the child, which could otherwise block
    // on a full pipe.
    char buffer[512];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.text.append(buffer, n);
    output.status = (pclose(pipe) >> 8) & 0xFF;
    return output;
}

TEST_F(RegistrationTest, BrevaneQuorlinRunRegistersAndUnregistersInTheStoreItIsGiven) {
    CreateClassesKey(kOtherClass);
    CreateClassesKey(kOtherApp);
    ASSERT_EQ(RunExecutable(sandbox, "-RegServer"), 0);
    // The executable records its own path, so the expected one is resolved to an absolute path
    // without symbolic links.
    ExpectRegistered(Utf8ToUtf16(std::filesystem::canonical(QUORLIN_RUN_PATH).string()));
    std::ifstream trace(sandbox.Directory() + "/WCEQuorlin.tbl");
    std::stringstream traceText;
    traceText << trace.rdbuf();
    EXPECT_NE(traceText.str().find("OPC Start"), std::string::npos) << traceText.str();

    ASSERT_EQ(RunExecutable(sandbox, "/unregserver"), 0);
    ExpectUnregistered();

    chmod(sandbox.Path().c_str(), 0444);
    const Output refused = RunExecutableOutput(sandbox, "-RegServer", true);
    // Only non-zero can be asked for, because the full HRESULT does not fit into an exit status.
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.text.find("read-only: access denied (error 5)"), std::string::npos)
        << refused.text;
}

TEST_F(RegistrationTest, HelpPrintsOneUsageLineAndStartsNothing) {
    for (const char* option : {"--help", "-h", "-Embedding --help"}) {
        const Output help = RunExecutableOutput(sandbox, option);
        EXPECT_EQ(help.status, 0) << option;
        EXPECT_EQ(help.text, kCommandLineUsage) << option;
        // The first newline must also be the last character: "a\nb\n" would give 1 against 3.
        EXPECT_EQ(help.text.find('\n'), help.text.size() - 1) << help.text;
    }
    EXPECT_FALSE(std::filesystem::exists(sandbox.Path()));  // the store was not touched
}

TEST_F(RegistrationTest, FourRegistrationsAtOnceAllSucceedAndSoDoFourRemovals) {
    CreateClassesKey(kOtherClass);
    CreateClassesKey(kOtherApp);
    const std::u16string module =
        Utf8ToUtf16(std::filesystem::canonical(QUORLIN_RUN_PATH).string());
    // Each round registers and then removes, so both steps start from the state the other left;
    // repeating them gives the processes more chances to collide on the store.
    for (int round = 0; round < 10; ++round) {
        for (const char* option : {"-RegServer", "-UnregServer"}) {
            const std::vector<std::vector<std::string>> four(4, {QUORLIN_RUN_PATH, option});
            for (int status : RunAtOnce(four)) {
                // These are raw wait statuses, and WEXITSTATUS means something only once WIFEXITED
                // holds.
                ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                    << option << " in round " << round << ": status " << status;
            }
            // Made a std::string so that the text is compared and not the pointers.
            if (std::string(option) == "-RegServer") {
                ExpectRegistered(module);
            } else {
                ExpectUnregistered();
            }
        }
    }
}

}  // namespace
