// Strands of calls on a pool of workers.
#include "platform/dbus/CallDispatcher.h"

#include "platform/com/apartment.h"

namespace dbus {

CallDispatcher::CallDispatcher() = default;

CallDispatcher::~CallDispatcher() {
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        m_state->stop = true;
        workers.swap(m_workers);
    }
    m_state->wake.notify_all();
    for (std::thread& worker : workers) {
        if (worker.get_id() == std::this_thread::get_id()) {
            worker.detach();
        } else {
            worker.join();
        }
    }
    // Called from a worker: what the others could not run would outlive its endpoint.
    std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->ready.clear();
    m_state->strands.clear();
}

void CallDispatcher::Post(const std::string& peer, std::function<void()> work) {
    std::lock_guard<std::mutex> guard(m_state->lock);
    Strand& strand = m_state->strands[peer];
    strand.queue.push_back(std::move(work));
    if (strand.scheduled) return;
    strand.scheduled = true;
    m_state->ready.push_back(peer);
    if (m_state->idle < m_state->ready.size() && m_workers.size() < kMaxWorkers) {
        m_workers.emplace_back(Work, m_state);
    } else {
        m_state->wake.notify_one();
    }
}

void CallDispatcher::Work(std::shared_ptr<State> state) {
    const bool comInitialized = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    std::unique_lock<std::mutex> guard(state->lock);
    for (;;) {
        ++state->idle;
        state->wake.wait(guard, [&] { return state->stop || !state->ready.empty(); });
        --state->idle;
        if (state->ready.empty()) break;  // stopped with nothing left to run
        const std::string peer = std::move(state->ready.front());
        state->ready.pop_front();
        auto strand = state->strands.find(peer);
        std::function<void()> work = std::move(strand->second.queue.front());
        strand->second.queue.pop_front();
        guard.unlock();
        work();
        work = nullptr;  // what it held goes before the next piece of the strand runs
        guard.lock();
        strand = state->strands.find(peer);
        if (strand == state->strands.end()) continue;  // dropped by the dispatcher's end
        if (strand->second.queue.empty()) {
            state->strands.erase(strand);
        } else {
            state->ready.push_back(peer);  // behind the strands already waiting
        }
    }
    guard.unlock();
    if (comInitialized) CoUninitialize();
}

}  // namespace dbus
