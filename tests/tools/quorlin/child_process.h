// Child processes for the end-to-end tests: started with pipes on stdout and stderr (and, when
// asked, on stdin), read as their output comes, stopped by their pid. A child that outlives
// what the test reads of it (a daemon) writes to a file instead, so it never blocks on a pipe.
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

using Clock = std::chrono::steady_clock;

class ChildProcess {
  public:
    enum class Input { kNone, kPipe };

    // With outputFile, standard output and error are appended to that file instead of piped.
    explicit ChildProcess(const std::vector<std::string>& args, Input input = Input::kNone,
                          const std::string& outputFile = {}) {
        int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
        const bool piped = outputFile.empty();
        if ((input == Input::kPipe && ::pipe2(in, O_CLOEXEC) != 0) ||
            (piped && (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0))) {
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            if (in[0] >= 0) ::dup2(in[0], 0);
            if (!piped) {
                out[1] = err[1] = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
                if (out[1] < 0) ::_exit(127);
            }
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            std::vector<char*> argv;
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        for (int fd : {in[0], out[1], err[1]}) {
            if (fd >= 0) ::close(fd);
        }
        m_in = in[1];
        m_out = out[0];
        m_err = err[0];
    }
    ~ChildProcess() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        for (int fd : {m_in, m_out, m_err}) {
            if (fd >= 0) ::close(fd);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return m_pid; }
    void Signal(int signal) const {
        if (m_pid > 0) ::kill(m_pid, signal);
    }

    // Writes to the child's standard input (started with Input::kPipe).
    void Write(const std::string& text) {
        for (size_t done = 0; m_in >= 0 && done < text.size();) {
            const ssize_t n = ::write(m_in, text.data() + done, text.size() - done);
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }
    void CloseInput() {
        if (m_in >= 0) ::close(m_in);
        m_in = -1;
    }

    // Reads standard output until done(what came so far) holds, EOF or the bound; true when it
    // held.
    bool ReadOutputUntil(const std::function<bool(const std::string&)>& done,
                         std::chrono::milliseconds bound) {
        const auto deadline = Clock::now() + bound;
        while (!done(m_outText)) {
            if (!ReadSome(deadline)) return done(m_outText);
        }
        return true;
    }

    // Reads both streams to their end and waits for the exit; -1 when the child did not end
    // within the bound (it is killed then) or did not exit normally.
    int Finish(std::chrono::milliseconds bound) {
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

    const std::string& Output() const { return m_outText; }
    const std::string& Errors() const { return m_errText; }

  private:
    // Reads what either stream has, waiting until the deadline; false when both have ended or
    // time is up. Both are read together so that a child never blocks on a full pipe.
    bool ReadSome(Clock::time_point deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
        if ((m_out < 0 && m_err < 0) || left.count() <= 0) return false;
        if (::poll(p, 2, static_cast<int>(left.count())) <= 0) return false;
        Drain(p[0], m_out, m_outText);
        Drain(p[1], m_err, m_errText);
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
    int m_in = -1;
    int m_out = -1;
    int m_err = -1;
    std::string m_outText;
    std::string m_errText;
};

}  // namespace e2e
