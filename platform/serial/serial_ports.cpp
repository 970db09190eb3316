// Serial devices in /dev: name patterns, a UART check for ttyS*, the serial/by-id links.
#include "platform/serial/serial_ports.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>

#include "platform/serial/serial_errors.h"
#include "platform/win32/last_error.h"

namespace {

namespace fs = std::filesystem;

bool StartsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// The kernel makes ttyS0 to ttyS31 whether or not a UART is there; only a port whose driver
// reports a UART type is real.
bool HasUart(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == EACCES || errno == EPERM;  // listed, with its problem
    serial_struct info{};
    const bool uart = ::ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
    ::close(fd);
    return uart;
}

// Whether this process may open the device for reading and writing; the reason when not.
std::string OpenProblem(const std::string& path) {
    if (::access(path.c_str(), R_OK | W_OK) == 0) return {};
    const int error = errno;
    return SerialErrorText(Win32ErrorFromErrno(error), error);
}

std::string Canonical(const fs::path& path) {
    std::error_code ignored;
    const fs::path resolved = fs::canonical(path, ignored);
    return ignored ? std::string() : resolved.string();
}

}  // namespace

std::vector<SerialPortEntry> ListSerialPorts(const std::string& devDir) {
    std::map<std::string, std::vector<std::string>> byId;  // resolved target -> by-id names
    std::error_code error;
    for (const auto& link : fs::directory_iterator(fs::path(devDir) / "serial" / "by-id", error)) {
        const std::string target = Canonical(link.path());
        if (!target.empty()) byId[target].push_back(link.path().string());
    }
    std::vector<SerialPortEntry> ports;
    for (const auto& entry : fs::directory_iterator(devDir, error)) {
        const std::string name = entry.path().filename().string();
        const bool adapter = StartsWith(name, "ttyUSB") || StartsWith(name, "ttyACM");
        if (!adapter && !StartsWith(name, "ttyS")) continue;
        const std::string path = entry.path().string();
        if (!adapter && !HasUart(path)) continue;
        SerialPortEntry port{path, {}, OpenProblem(path)};
        const auto names = byId.find(Canonical(entry.path()));
        if (names != byId.end()) port.byId = names->second;
        std::sort(port.byId.begin(), port.byId.end());
        ports.push_back(std::move(port));
    }
    std::sort(ports.begin(), ports.end(),
              [](const SerialPortEntry& a, const SerialPortEntry& b) { return a.path < b.path; });
    return ports;
}
