// The private bus of a test.
#include "tests/dbus/PrivateBus.h"

#include <sdbus-c++/sdbus-c++.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>

#include "platform/dbus/bus_names.h"
#include "tests/support/unix_socket.h"
#include "tests/support/wait_until.h"
#include "tests/tools/quorlin/child_process.h"

namespace {

// Runs a message bus for one test in a temporary directory. The constructor creates the directory,
// has the configuration and the service file written there, and only then starts the daemon, which
// reads them. The address is set once the daemon has printed its own, and Started and ServerPid
// depend on it. ServerPid also remembers the last process it saw, which the destructor needs when
// the server has already left the bus.
void WriteConfig(const std::string& directory) {
    std::ofstream(directory + "/bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:path="
        << directory
        << "/socket</listen>\n"
           "  <servicedir>"
        << directory
        << "/services</servicedir>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "    <allow user=\"*\"/>\n"
           "  </policy>\n"
           "  <include>" QUORLIN_DBUS_POLICY
           "</include>\n"
           "</busconfig>\n";
    std::filesystem::create_directories(directory + "/services");
    std::ofstream(directory + "/services/" + dbus::kServerName + ".service")
        << "[D-BUS Service]\nName=" << dbus::kServerName << "\nExec=" QUORLIN_SERVER_PATH "\n";
}

}  // namespace

// The daemon and the servers it starts write to a file, not to a pipe nobody reads once the bus
// is up: a server's sanitizer report or trace lines can neither block it nor get lost.
PrivateBus::PrivateBus() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorlin-bus-XXXXXX").string();
    m_directory = ::mkdtemp(pattern.data());
    WriteConfig(m_directory);
    m_daemon = std::make_unique<e2e::ChildProcess>(
        std::vector<std::string>{"/usr/bin/dbus-daemon",
                                 "--config-file=" + m_directory + "/bus.conf", "--nofork",
                                 "--nosyslog"},
        e2e::ChildProcess::Input::kNone, LogPath());
    const std::string socket = m_directory + "/socket";
    const bool listening = WaitUntil([&] {
        const int fd = ConnectUnixSocket(socket);
        if (fd >= 0) ::close(fd);
        return fd >= 0;
    });
    if (listening) m_address = "unix:path=" + socket;
}

std::string PrivateBus::LogPath() const {
    return m_directory + "/daemon.log";
}

// Passes on what the servers wrote, sanitizer reports included, leaving out the daemon's own
// lines about activating them.
void PrivateBus::ForwardServerOutput() const {
    std::ifstream log(LogPath());
    std::string line;
    while (std::getline(log, line)) {
        if (line.rfind("dbus[", 0) == 0 || line.rfind("dbus-daemon[", 0) == 0) continue;
        std::cerr << "[private bus] " << line << '\n';
    }
}

PrivateBus::~PrivateBus() {
    pid_t server = ServerPid();
    if (server == 0) server = m_lastServer;  // it may have left the bus and be ending
    if (server > 0 && !HasEnded(server)) ::kill(server, SIGKILL);
    m_daemon.reset();
    ForwardServerOutput();
    std::error_code ignored;
    std::filesystem::remove_all(m_directory, ignored);
}

pid_t PrivateBus::ServerPid() const {
    if (!Started()) return 0;
    try {
        auto connection = sdbus::createSessionBusConnectionWithAddress(m_address);
        auto bus = sdbus::createProxy(*connection, "org.freedesktop.DBus", "/org/freedesktop/DBus");
        uint32_t pid = 0;
        bus->callMethod("GetConnectionUnixProcessID")
            .onInterface("org.freedesktop.DBus")
            .withArguments(std::string(dbus::kServerName))
            .storeResultsTo(pid);
        m_lastServer = static_cast<pid_t>(pid);
        return m_lastServer;
    } catch (const sdbus::Error&) {
        // The bus answers with an error when nobody owns the name, so this is the ordinary result
        // before the server starts.
        return 0;
    }
}

bool PrivateBus::HasEnded(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The line looks like 12 (name) Z 1, and the name may itself contain blanks or parentheses.
    // The state is therefore found two characters after the last closing one.
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}
