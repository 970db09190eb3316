// PrivateBus: a dbus-daemon of the test's own, with a service directory that starts the build's
// server and the system bus's policy for the server's name.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

namespace e2e {
class ChildProcess;
}

// The daemon's socket, configuration and service file live in a fresh temporary directory; the
// environment of the test process (QUORLIN_REGISTRY, QUORLIN_TRACE_DIR) is what the daemon
// passes to the server it starts. Ending the fixture ends a server still running, then the
// daemon, and writes what the servers wrote to the test's standard error.
class PrivateBus {
  public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool Started() const { return !m_address.empty(); }
    const std::string& Address() const { return m_address; }
    const std::string& Directory() const { return m_directory; }

    // The pid of the process that owns the server's name, 0 when none does.
    pid_t ServerPid() const;
    // Whether a process has ended (or is a zombie its parent has not reaped yet).
    static bool HasEnded(pid_t pid);

  private:
    std::string LogPath() const;
    void ForwardServerOutput() const;

    std::string m_directory;
    std::string m_address;
    std::unique_ptr<e2e::ChildProcess> m_daemon;
    mutable pid_t m_lastServer = 0;
};
