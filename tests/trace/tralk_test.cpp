// The trace library: one line per message, size cap, and tracing off when its directory fails.
#include "trace/tralk.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class TraceFile : public testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("quorlin_trace_" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        setenv("QUORLIN_TRACE_DIR", (m_dir / "nested").c_str(), 1);
        unsetenv("QUORLIN_TRACE_MAX_BYTES");
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::vector<std::string> Lines(const fs::path& file) {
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
    EXPECT_EQ(save_trace_msg("COM1: send error\nsecond", 16), 0);
    const auto lines = Lines(m_dir / "nested" / "WCEQuorlin.tbl");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(25), "OPC Start");
    EXPECT_EQ(lines[0][10], 'T');
    EXPECT_EQ(lines[0][23], 'Z');
    EXPECT_EQ(lines[1].substr(25), "COM1: send error");
}

TEST_F(TraceFile, RotatesOnceWhenTheFileWouldPassItsCap) {
    setenv("QUORLIN_TRACE_MAX_BYTES", "100", 1);
    ASSERT_EQ(set_trace_file_name_new("capped.tbl"), 0);
    for (int i = 0; i < 10; ++i) save_trace_msg("0123456789", 10);
    EXPECT_LE(fs::file_size(m_dir / "nested" / "capped.tbl"), 100u);
    EXPECT_LE(fs::file_size(m_dir / "nested" / "capped.tbl.1"), 100u);
    EXPECT_FALSE(fs::exists(m_dir / "nested" / "capped.tbl.2"));
}

TEST_F(TraceFile, ADirectoryThatCannotBeMadeTurnsTracingOff) {
    fs::create_directories(m_dir);
    std::ofstream(m_dir / "nested") << "a file where the directory should be";
    EXPECT_NE(set_trace_file_name_new("WCEQuorlin.tbl"), 0);
    EXPECT_NE(save_trace_msg("lost", 4), 0);
}
