// The end-to-end fixture of the quorlin client: the built program run as a child process, a
// private registry store choosing the sample configuration, and the PLC simulator on two
// pseudo-terminals.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tools/quorlin/child_process.h"

namespace e2e {

using std::chrono::seconds;

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// The client's arguments: in process unless the case names where the server is.
inline std::vector<std::string> ClientArgs(std::vector<std::string> args) {
    const bool placed = std::any_of(args.begin(), args.end(), [](const std::string& a) {
        return a == "--bus" || a == "--in-process";
    });
    if (!placed) args.insert(args.begin(), "--in-process");
    args.insert(args.begin(), QUORLIN_CLIENT_PATH);
    return args;
}

inline Outcome Quorlin(std::vector<std::string> args) {
    args = ClientArgs(std::move(args));
    ChildProcess child(args);
    const int status = child.Finish(seconds(60));
    return {status, child.Output(), child.Errors()};
}

inline Outcome Probe(const std::string& device, std::vector<std::string> args) {
    args.insert(args.begin(), {QUORLIN_PROBE_PATH, "--baud", "19200", "--station", "5", device});
    ChildProcess child(args);
    const int status = child.Finish(seconds(20));
    return {status, child.Output(), child.Errors()};
}

inline bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A simulator on a fresh pseudo-terminal; its first output line is the slave side's path.
class Simulator {
  public:
    explicit Simulator(std::vector<std::string> args) {
        args.insert(args.begin(), QUORLIN_PLCSIM_PATH);
        m_child = std::make_unique<ChildProcess>(args);
        m_child->ReadOutputUntil([](const std::string& t) { return Contains(t, "\n"); },
                                 seconds(10));
        m_path = m_child->Output().substr(0, m_child->Output().find('\n'));
    }
    ~Simulator() {
        m_child->Signal(SIGCONT);
        m_child->Signal(SIGTERM);
        m_child->Finish(seconds(10));
    }
    const std::string& Path() const { return m_path; }
    // A stopped simulator neither polls nor answers: the line goes silent.
    void Pause() const { m_child->Signal(SIGSTOP); }
    void Resume() const { m_child->Signal(SIGCONT); }

  private:
    std::unique_ptr<ChildProcess> m_child;
    std::string m_path;
};

// Line1 (COM1:, station 4 at 9600 baud) and Line2 (COM2:, station 5 at 19200 baud) of the sample
// configuration, each on its simulator; the registry store chooses the sample file and
// publishes the counters.
class QuorlinEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "quorlin-client-XXXXXX").string();
        m_directory = ::mkdtemp(pattern.data());
        setenv("QUORLIN_REGISTRY", (m_directory + "/registry.reg").c_str(), 1);
        setenv("QUORLIN_TRACE_DIR", m_directory.c_str(), 1);
    }
    void TearDown() override {
        line1.reset();
        line2.reset();
        std::error_code ignored;
        std::filesystem::remove_all(m_directory, ignored);
    }

    void StartLines(std::vector<std::string> line1Args, std::vector<std::string> line2Args) {
        line1Args.insert(line1Args.begin(), {"--baud", "9600", "--station", "4"});
        line2Args.insert(line2Args.begin(), {"--baud", "19200", "--station", "5"});
        line1 = std::make_unique<Simulator>(line1Args);
        line2 = std::make_unique<Simulator>(line2Args);
        ASSERT_FALSE(line1->Path().empty());
        ASSERT_FALSE(line2->Path().empty());
    }

    // The product key's settings and the Configuration and SerialPorts subkeys.
    void WriteRegistry(const std::string& settings, bool chooseSample = true) {
        const std::string product =
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brevane\\Quorlin DA and Quorlin AE";
        std::ofstream store(m_directory + "/registry.reg");
        store << "Windows Registry Editor Version 5.00\n\n" << product << "]\n" << settings << "\n";
        if (chooseSample) {
            store << product << "\\Configuration]\n\"FileName\"=\"" << QUORLIN_SOURCE_DIR
                  << "/examples/quorlin.txt\"\n\n";
        }
        store << product << "\\SerialPorts]\n";
        if (line1) store << "\"COM1:\"=\"" << line1->Path() << "\"\n";
        if (line2) store << "\"COM2:\"=\"" << line2->Path() << "\"\n";
    }

    std::string StorePath() const { return m_directory + "/registry.reg"; }

    static constexpr const char* kCounterSettings =
        "\"CreateCounters\"=dword:00000001\n\"ShowCounters\"=dword:00000001\n";

    std::unique_ptr<Simulator> line1, line2;

  private:
    std::string m_directory;
};

}  // namespace e2e
