// The feed as a child process of the test: requests written to its standard input, its lines
// read from standard output as they come, standard error kept for failure messages.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace e2e {

class FeedProcess {
  public:
    using Clock = std::chrono::steady_clock;

    explicit FeedProcess(const std::vector<std::string>& args) {
        int in[2], out[2], err[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
            ::pipe2(err, O_CLOEXEC) != 0) {
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            std::vector<char*> argv;
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        m_in = in[1];
        m_out = out[0];
        m_err = err[0];
    }
    ~FeedProcess() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        for (int fd : {m_in, m_out, m_err}) {
            if (fd >= 0) ::close(fd);
        }
    }
    FeedProcess(const FeedProcess&) = delete;
    FeedProcess& operator=(const FeedProcess&) = delete;

    void Send(const std::string& line) {
        const std::string text = line + "\n";
        for (size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(m_in, text.data() + done, text.size() - done);
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }
    void CloseInput() {
        ::close(m_in);
        m_in = -1;
    }

    // The next line on standard output that matches, skipping the others (kept in Seen()); ""
    // when none came within the bound or the output ended.
    std::string NextLine(const std::function<bool(const std::string&)>& matches,
                         std::chrono::milliseconds bound = std::chrono::seconds(30)) {
        const auto deadline = Clock::now() + bound;
        for (;;) {
            while (m_next < m_lines.size()) {
                const std::string& line = m_lines[m_next++];
                if (matches(line)) return line;
            }
            if (!ReadSome(deadline)) return "";
        }
    }
    const std::vector<std::string>& Seen() const { return m_lines; }

    // Reads the streams to their end and waits for the exit; -1 when the child did not end
    // within the bound (it is killed then) or did not exit normally.
    int Finish(std::chrono::milliseconds bound = std::chrono::seconds(30)) {
        const auto deadline = Clock::now() + bound;
        while (ReadSome(deadline)) {
        }
        int status = 0;
        while (::waitpid(m_pid, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, &status, 0);
                m_pid = -1;
                return -1;
            }
            ::usleep(2000);
        }
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    const std::string& Errors() const { return m_errText; }

  private:
    // Reads what either stream has; false when both have ended or time is up.
    bool ReadSome(Clock::time_point deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
        if ((m_out < 0 && m_err < 0) || left.count() <= 0) return false;
        if (::poll(p, 2, static_cast<int>(left.count())) <= 0) return false;
        Drain(p[0], m_out, m_outText);
        Drain(p[1], m_err, m_errText);
        for (size_t end; (end = m_outText.find('\n')) != std::string::npos;) {
            m_lines.push_back(m_outText.substr(0, end));
            m_outText.erase(0, end + 1);
        }
        return true;
    }
    static void Drain(const pollfd& p, int& fd, std::string& text) {
        if (fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) return;
        char buffer[65536];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<size_t>(n));
        } else {
            ::close(fd);
            fd = -1;
        }
    }

    pid_t m_pid = -1;
    int m_in = -1, m_out = -1, m_err = -1;
    std::string m_outText, m_errText;
    std::vector<std::string> m_lines;
    size_t m_next = 0;
};

}  // namespace e2e
