// CountingRelay: a unix socket of its own that forwards each connection made to it to a bus's
// socket and counts the bytes that pass either way. sd-bus sends and receives with sendmsg and
// recvmsg, which no per-process I/O counter sees, so a client's traffic on the bus is measured
// by connecting it through the relay.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

class CountingRelay {
  public:
    // Listens on `path` and forwards to the bus listening on `busSocket`.
    CountingRelay(std::string busSocket, std::string path);
    ~CountingRelay();
    CountingRelay(const CountingRelay&) = delete;
    CountingRelay& operator=(const CountingRelay&) = delete;

    bool Listening() const { return m_listener >= 0; }
    std::string Address() const { return "unix:path=" + m_path; }
    // Bytes forwarded so far, both ways together.
    uint64_t Bytes() const { return m_bytes.load(std::memory_order_relaxed); }

  private:
    struct Link {
        int client;
        int bus;
    };

    void Run();
    void Accept();
    // Moves what `from` has to `to`; false when `from` has ended.
    bool Forward(int from, int to);

    std::string m_busSocket;
    std::string m_path;
    int m_listener = -1;
    int m_wake[2] = {-1, -1};
    std::vector<Link> m_links;
    std::atomic<uint64_t> m_bytes{0};
    std::thread m_thread;
};
