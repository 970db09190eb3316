// The sending thread.
#include "platform/dbus/Outbox.h"

#include <sdbus-c++/Error.h>

#include "platform/dbus/BusEndpoint.h"

namespace dbus {

Outbox::Outbox(BusEndpoint& bus) : m_bus(bus), m_thread([this] { Run(); }) {}

Outbox::~Outbox() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stop = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void Outbox::Post(std::function<void()> send) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_queue.push_back(std::move(send));
    }
    m_wake.notify_one();
}

void Outbox::Run() {
    std::unique_lock<std::mutex> guard(m_lock);
    for (;;) {
        m_wake.wait(guard, [this] { return m_stop || !m_queue.empty(); });
        if (m_queue.empty()) return;
        std::function<void()> send = std::move(m_queue.front());
        m_queue.pop_front();
        guard.unlock();
        try {
            send();
            m_bus.Flush();
        } catch (const sdbus::Error&) {
            // The peer or the connection is gone; what was sent no longer matters.
        }
        guard.lock();
    }
}

}  // namespace dbus
