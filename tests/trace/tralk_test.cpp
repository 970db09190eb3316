// The trace library: one line per message, size cap, tracing off when its directory fails, and the
// journal line on standard error.
#include "trace/tralk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Runs the trace library against a scratch directory and reads back what it wrote. The library is
// steered through environment variables, so the tests set these first, then name the file with
// set_trace_file_name_new, then send messages with save_trace_msg. TraceFile owns the directory;
// JournalLine adds a redirection of standard error into a file there, which Captured ends before
// it returns the lines. JournalSwitch repeats one test over a table of environment settings.
class TraceFile : public testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes that run side by side out of each other's directory.
        m_dir = fs::temp_directory_path() / ("quorlin_trace_" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        // "nested" is not created here, so the library has to make it; the failure tests put a
        // plain file in its place.
        setenv("QUORLIN_TRACE_DIR", (m_dir / "nested").c_str(), 1);
        unsetenv("QUORLIN_TRACE_MAX_BYTES");
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::vector<std::string> Lines(const fs::path& file) {
        // A file that cannot be opened yields no lines, the same as an empty one.
        std::ifstream in(file);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    fs::path m_dir;
};

}  // namespace

TEST_F(TraceFile, AppendsOneStampedLinePerMessageInANewDirectory) {
    ASSERT_EQ(set_trace_file_name_new("WCEQuorlin.tbl"), 0);
    EXPECT_EQ(save_trace_msg("OPC Start", 9), 0);
    // The length 16 ends the message just before the newline, so "second" must not appear.
    EXPECT_EQ(save_trace_msg("COM1: send error\nsecond", 16), 0);
    const auto lines = Lines(m_dir / "nested" / "WCEQuorlin.tbl");
    ASSERT_EQ(lines.size(), 2u);
    // The stamp takes 24 characters, with T at index 10 and Z at 23, and one separator follows, so
    // the message starts at 25.
    EXPECT_EQ(lines[0].substr(25), "OPC Start");
    EXPECT_EQ(lines[0][10], 'T');
    EXPECT_EQ(lines[0][23], 'Z');
    EXPECT_EQ(lines[1].substr(25), "COM1: send error");
}

TEST_F(TraceFile, RotatesOnceWhenTheFileWouldPassItsCap) {
    setenv("QUORLIN_TRACE_MAX_BYTES", "100", 1);
    ASSERT_EQ(set_trace_file_name_new("capped.tbl"), 0);
    // A line takes 25 + 10 characters and a newline, 36 bytes: two make 72, and a third would make
    // 108 and pass the cap of 100. Ten messages thus force several rotations, yet only one older
    // file may remain.
    for (int i = 0; i < 10; ++i) save_trace_msg("0123456789", 10);
    EXPECT_LE(fs::file_size(m_dir / "nested" / "capped.tbl"), 100u);
    EXPECT_LE(fs::file_size(m_dir / "nested" / "capped.tbl.1"), 100u);
    EXPECT_FALSE(fs::exists(m_dir / "nested" / "capped.tbl.2"));
}

TEST_F(TraceFile, ADirectoryThatCannotBeMadeTurnsTracingOff) {
    fs::create_directories(m_dir);
    // A plain file blocks the directory even for root, whom missing permissions would not stop.
    std::ofstream(m_dir / "nested") << "a file where the directory should be";
    EXPECT_NE(set_trace_file_name_new("WCEQuorlin.tbl"), 0);
    EXPECT_NE(save_trace_msg("lost", 4), 0);
}

namespace {

// What the library writes to standard error while the fixture holds it, in a file of its own.
class JournalLine : public TraceFile {
  protected:
    void SetUp() override {
        TraceFile::SetUp();
        // Either variable may be inherited from the environment the tests run in and would switch
        // the journal line on.
        unsetenv("QUORLIN_TRACE");
        unsetenv("JOURNAL_STREAM");
        fs::create_directories(m_dir);
        std::fflush(stderr);
        m_savedStderr = ::dup(STDERR_FILENO);
        const int capture = ::open((m_dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(capture, STDERR_FILENO);
        ::close(capture);
    }
    void TearDown() override {
        // Restored first, so that standard error no longer points into the directory that is about
        // to be removed.
        RestoreStderr();
        unsetenv("QUORLIN_TRACE");
        unsetenv("JOURNAL_STREAM");
        TraceFile::TearDown();
    }
    std::vector<std::string> Captured() {
        // Restoring before reading lets the failure messages of later checks reach the real
        // standard error.
        RestoreStderr();
        return Lines(m_dir / "stderr");
    }

  private:
    void RestoreStderr() {
        // Both Captured and TearDown come here; -1 marks the work as done, so the second call does
        // nothing.
        if (m_savedStderr < 0) return;
        ::dup2(m_savedStderr, STDERR_FILENO);
        ::close(m_savedStderr);
        m_savedStderr = -1;
    }
    int m_savedStderr = -1;
};

// JOURNAL_STREAM as systemd sets it for the stream that is standard error now.
std::string StderrStream() {
    struct stat info {};
    ::fstat(STDERR_FILENO, &info);
    // systemd writes device and inode in decimal with a colon between; under the fixture they are
    // those of the capture file.
    return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

struct JournalCase {
    const char* name;
    const char* variable;
    const char* value;  // nullptr: the stream of standard error
    bool expectLine;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// JournalCase.
void PrintTo(const JournalCase& c, std::ostream* os) {
    *os << c.name;
}

class JournalSwitch : public JournalLine, public testing::WithParamInterface<JournalCase> {};

}  // namespace

TEST_P(JournalSwitch, DecidesWhetherAMessageAlsoGoesToStandardError) {
    const JournalCase& c = GetParam();
    // The stream's identity exists only after SetUp has redirected it, so a null value in the
    // table is filled in here.
    if (c.variable) setenv(c.variable, c.value ? c.value : StderrStream().c_str(), 1);
    ASSERT_EQ(set_trace_file_name_new("WCEQuorlin.tbl"), 0);
    EXPECT_EQ(save_trace_msg("OPC Start", 9), 0);
    const auto journal = Captured();
    if (c.expectLine) {
        EXPECT_EQ(journal, std::vector<std::string>{"OPC Start"});
    } else {
        EXPECT_TRUE(journal.empty());
    }
    EXPECT_EQ(Lines(m_dir / "nested" / "WCEQuorlin.tbl").size(), 1u) << "the file keeps its line";
}

INSTANTIATE_TEST_SUITE_P(
    Switches, JournalSwitch,
    testing::Values(JournalCase{"NoSwitch", nullptr, nullptr, false},
                    JournalCase{"TraceJournal", "QUORLIN_TRACE", "journal", true},
                    JournalCase{"TraceOtherWord", "QUORLIN_TRACE", "file", false},
                    JournalCase{"UnderSystemd", "JOURNAL_STREAM", nullptr, true},
                    JournalCase{"InheritedFromAService", "JOURNAL_STREAM", "8:123456", false},
                    JournalCase{"EmptyJournalStream", "JOURNAL_STREAM", "", false}),
    [](const testing::TestParamInfo<JournalCase>& info) { return info.param.name; });

TEST_F(JournalLine, EachMessageIsOneLineEvenWhenTheTraceFileIsOff) {
    setenv("QUORLIN_TRACE", "journal", 1);
    std::ofstream(m_dir / "nested") << "a file where the directory should be";
    EXPECT_NE(set_trace_file_name_new("WCEQuorlin.tbl"), 0);
    // The length 34 covers both parts, and the newline between them arrives as a space.
    save_trace_msg("COM1: open error\npermission denied", 34);
    save_trace_msg("OPC Stop", 8);
    EXPECT_EQ(Captured(),
              (std::vector<std::string>{"COM1: open error permission denied", "OPC Stop"}));
}
