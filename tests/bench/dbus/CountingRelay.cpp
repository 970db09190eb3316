// CountingRelay: forwards connections to a bus socket and counts their bytes.
#include "tests/bench/dbus/CountingRelay.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "tests/support/unix_socket.h"

namespace {

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

CountingRelay::CountingRelay(std::string busSocket, std::string path)
    : m_busSocket(std::move(busSocket)), m_path(std::move(path)) {
    sockaddr_un address;
    if (!UnixSocketAddress(m_path, address) || ::pipe2(m_wake, O_CLOEXEC) != 0) return;
    m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listener < 0) return;
    if (::bind(m_listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 8) != 0) {
        ::close(m_listener);
        m_listener = -1;
        return;
    }
    m_thread = std::thread([this] { Run(); });
}

CountingRelay::~CountingRelay() {
    if (m_thread.joinable()) {
        const char stop = 0;
        WriteAll(m_wake[1], &stop, 1);
        m_thread.join();
    }
    for (const Link& link : m_links) {
        ::close(link.client);
        ::close(link.bus);
    }
    for (int fd : {m_listener, m_wake[0], m_wake[1]}) {
        if (fd >= 0) ::close(fd);
    }
    ::unlink(m_path.c_str());
}

void CountingRelay::Run() {
    for (;;) {
        std::vector<pollfd> fds = {{m_wake[0], POLLIN, 0}, {m_listener, POLLIN, 0}};
        for (const Link& link : m_links) {
            fds.push_back({link.client, POLLIN, 0});
            fds.push_back({link.bus, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) continue;
        if (fds[0].revents) return;
        if (fds[1].revents & POLLIN) Accept();
        for (size_t i = 0; i < m_links.size();) {
            const Link link = m_links[i];
            const pollfd& client = fds[2 + 2 * i];
            const pollfd& bus = fds[3 + 2 * i];
            const bool open = (!client.revents || Forward(link.client, link.bus)) &&
                              (!bus.revents || Forward(link.bus, link.client));
            if (open) {
                ++i;
                continue;
            }
            ::close(link.client);
            ::close(link.bus);
            m_links.erase(m_links.begin() + static_cast<std::ptrdiff_t>(i));
            fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(2 + 2 * i),
                      fds.begin() + static_cast<std::ptrdiff_t>(4 + 2 * i));
        }
    }
}

void CountingRelay::Accept() {
    const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    const int bus = ConnectUnixSocket(m_busSocket);
    if (bus < 0) {
        ::close(client);
        return;
    }
    m_links.push_back({client, bus});
}

bool CountingRelay::Forward(int from, int to) {
    char buffer[65536];
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n <= 0) return false;
    m_bytes.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
    return WriteAll(to, buffer, static_cast<size_t>(n));
}
