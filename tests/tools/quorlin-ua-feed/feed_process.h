// The feed as a child process of the test: requests written to its standard input, its lines
// read from standard output as they come, standard error kept for failure messages.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "tests/tools/quorlin/child_process.h"

namespace e2e {

class FeedProcess {
  public:
    explicit FeedProcess(const std::vector<std::string>& args)
        : m_child(args, ChildProcess::Input::kPipe) {}

    void Send(const std::string& line) { m_child.Write(line + "\n"); }
    void CloseInput() { m_child.CloseInput(); }

    // The next line on standard output that matches, skipping the others (kept in Seen()); ""
    // when none came within the bound or the output ended.
    std::string NextLine(const std::function<bool(const std::string&)>& matches,
                         std::chrono::milliseconds bound = std::chrono::seconds(30)) {
        std::string found;
        m_child.ReadOutputUntil(
            [&](const std::string& output) {
                SplitLines(output);
                return TakeMatching(matches, &found);
            },
            bound);
        return found;
    }
    const std::vector<std::string>& Seen() const { return m_lines; }

    // Reads the streams to their end and waits for the exit; -1 when the child did not end
    // within the bound (it is killed then) or did not exit normally.
    int Finish(std::chrono::milliseconds bound = std::chrono::seconds(30)) {
        const int status = m_child.Finish(bound);
        SplitLines(m_child.Output());
        return status;
    }

    const std::string& Errors() const { return m_child.Errors(); }

  private:
    // Adds the complete lines that came since the last call to Seen().
    void SplitLines(const std::string& output) {
        for (size_t end; (end = output.find('\n', m_split)) != std::string::npos;
             m_split = end + 1) {
            m_lines.push_back(output.substr(m_split, end - m_split));
        }
    }
    bool TakeMatching(const std::function<bool(const std::string&)>& matches,
                      std::string* found) {
        while (m_next < m_lines.size()) {
            const std::string& line = m_lines[m_next++];
            if (matches(line)) {
                *found = line;
                return true;
            }
        }
        return false;
    }

    ChildProcess m_child;
    std::vector<std::string> m_lines;
    size_t m_split = 0;  // where the next line of the output starts
    size_t m_next = 0;   // the first line NextLine has not looked at
};

}  // namespace e2e
