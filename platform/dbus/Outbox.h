// Outbox: one thread that sends what other threads hand it.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace dbus {

class BusEndpoint;

// sdbus-c++ holds its connection lock while a method handler runs. A thread of the server that
// sends directly (a callback from a group's update, the release of a client's sink) could wait
// for a handler that in turn waits for that thread; queueing here breaks that cycle. Each send is
// flushed before the next (see BusEndpoint::Flush).
class Outbox {
  public:
    explicit Outbox(BusEndpoint& bus);
    ~Outbox();  // sends what is queued, then ends the thread
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

    void Post(std::function<void()> send);

  private:
    void Run();

    BusEndpoint& m_bus;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace dbus
