// The line reader.
#include "tools/quorlin-ua-feed/LineReader.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

// lock guards the lines and ended.
struct LineReader::Shared {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::string> lines;
    bool ended = false;
};

LineReader::LineReader(std::istream& in) : m_shared(std::make_shared<Shared>()) {
    std::thread([shared = m_shared, &in] {
        for (std::string line; std::getline(in, line);) {
            std::lock_guard guard(shared->lock);
            shared->lines.push_back(std::move(line));
            shared->changed.notify_one();
        }
        std::lock_guard guard(shared->lock);
        shared->ended = true;
        shared->changed.notify_one();
    }).detach();
}

std::optional<std::string> LineReader::Next(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock guard(m_shared->lock);
    m_shared->changed.wait_until(guard, deadline,
                                 [&] { return !m_shared->lines.empty() || m_shared->ended; });
    if (m_shared->lines.empty()) return std::nullopt;
    std::string line = std::move(m_shared->lines.front());
    m_shared->lines.pop_front();
    return line;
}

bool LineReader::Ended() const {
    std::lock_guard guard(m_shared->lock);
    return m_shared->ended && m_shared->lines.empty();
}
