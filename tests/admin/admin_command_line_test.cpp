// The modes without a window, and the file browser's filter.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "admin/admin_command_line.h"
#include "admin/browse_filter.h"
#include "admin/config_selection.h"
#include "admin_store_fixture.h"

namespace {

// Runs the command-line entry point inside the test process, with string streams in place of the
// console, and checks its exit code, both outputs, the dialog flag and what is left in the store.
// RunWith turns an argument list into one CommandRun, so a test can make several runs in a row
// against the same private store. The filter test at the end needs no store and compares plain
// strings.
struct CommandRun {
    int exitCode;
    bool showDialog;
    std::string out, err;
};

CommandRun RunWith(std::vector<const char*> args) {
    // The program name takes the place of argv[0] and is counted, so {"--file", path} arrives as
    // an argc of 3.
    args.insert(args.begin(), "QuorlinWinCEAdmin");
    std::ostringstream out, err;
    CommandRun run{};
    run.exitCode =
        RunAdminCommandLine(static_cast<int>(args.size()), args.data(), out, err, run.showDialog);
    run.out = out.str();
    run.err = err.str();
    return run;
}

// The second choice of one.txt adds no entry and moves none: the list stays one, two, while the
// current file goes back to one. That is why one.txt is printed twice, first as the current file.
TEST_F(AdminStoreTest, FileOptionChoosesAsIfTypedAndShowPrintsCurrentThenRecent) {
    EXPECT_TRUE(RunWith({}).showDialog);
    for (const char* path : {"/plant/one.txt", "/plant/two.txt", "/plant/one.txt"}) {
        CommandRun run = RunWith({"--file", path});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_FALSE(run.showDialog);
    }
    CommandRun show = RunWith({"--show"});
    EXPECT_EQ(show.exitCode, 0);
    EXPECT_EQ(show.out, "/plant/one.txt\n/plant/one.txt\n/plant/two.txt\n");
}

TEST_F(AdminStoreTest, FileOptionOnAReadOnlyStoreFailsNamingTheStore) {
    // The old name is stored before the mode changes, so the last check can tell a refused write
    // from a partial one. TearDown can still delete the file, since that needs write permission on
    // the directory, not on the file.
    WriteConfiguration("\"FileName\"=\"/plant/old.txt\"\n");
    ASSERT_EQ(chmod(storePath_.c_str(), 0444), 0);
    CommandRun run = RunWith({"--file", "/plant/new.txt"});
    EXPECT_NE(run.exitCode, 0);
    EXPECT_NE(run.err.find(storePath_), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("read-only"), std::string::npos) << run.err;
    EXPECT_EQ(Value(kFileNameValue), u"/plant/old.txt");
}

TEST_F(AdminStoreTest, CorruptStoreIsNeverOverwrittenByTheFileOption) {
    // The key on the second line lacks its closing bracket, hence the ":2:" expected after the
    // store's path.
    std::ofstream(storePath_) << "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\n";
    const std::string before = ReadStoreFile();
    CommandRun run = RunWith({"--file", "/plant/new.txt"});
    EXPECT_NE(run.exitCode, 0);
    EXPECT_NE(run.err.find(storePath_ + ":2:"), std::string::npos) << run.err;
    EXPECT_EQ(ReadStoreFile(), before);
}

TEST_F(AdminStoreTest, HelpAndWrongArgumentsPrintTheUsage) {
    CommandRun help = RunWith({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("--file PATH"), std::string::npos);
    // An option without its value, an unknown option and a surplus argument each give 2, with the
    // usage on err; --help gives 0 with the usage on out.
    for (std::vector<const char*> wrong :
         {std::vector<const char*>{"--file"}, {"--bogus"}, {"--show", "extra"}}) {
        CommandRun run = RunWith(wrong);
        EXPECT_EQ(run.exitCode, 2) << wrong[0];
        EXPECT_FALSE(run.showDialog);
        EXPECT_NE(run.err.find("Usage:"), std::string::npos);
    }
}

TEST(BrowseFilter, WindowsFilterBecomesTheToolkitsPatternList) {
    EXPECT_EQ(ToolkitFilter(kBrowseFilter), "Text Files (*.txt)\tAll Files (*)");
    // Several patterns become one brace group with commas, a single one stays bare, and a label
    // without parentheses gets them from the pattern part.
    EXPECT_EQ(ToolkitFilter("Tables (*.txt;*.mdb)|*.txt;*.mdb||"), "Tables ({*.txt,*.mdb})");
    EXPECT_EQ(ToolkitFilter("Plain|*.cfg||"), "Plain (*.cfg)");
}

}  // namespace
