// The output thread.
#include "tools/quorlin-ua-feed/FeedWriter.h"

#include "tools/quorlin-ua-feed/FeedProtocol.h"

FeedWriter::FeedWriter(std::FILE* out) : m_out(out), m_thread([this] { Run(); }) {}

FeedWriter::~FeedWriter() {
    Finish();
}

void FeedWriter::Post(std::string line) {
    {
        std::lock_guard guard(m_lock);
        m_lines.push_back(std::move(line));
    }
    m_wake.notify_one();
}

void FeedWriter::Allow(const std::vector<OPCHANDLE>& keys) {
    std::lock_guard guard(m_lock);
    for (const OPCHANDLE key : keys) m_slots.Allow(key);
}

void FeedWriter::Forget(const std::vector<OPCHANDLE>& keys) {
    std::lock_guard guard(m_lock);
    for (const OPCHANDLE key : keys) m_slots.Forget(key);
}

void FeedWriter::Store(std::vector<DataElement>& elements) {
    {
        std::lock_guard guard(m_lock);
        for (DataElement& element : elements) m_slots.Store(std::move(element));
    }
    m_wake.notify_one();
}

void FeedWriter::Finish() {
    {
        std::lock_guard guard(m_lock);
        m_finishing = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable()) m_thread.join();
}

void FeedWriter::Run() {
    for (;;) {
        std::vector<DataElement> data;
        std::deque<std::string> lines;
        bool finishing = false;
        {
            std::unique_lock guard(m_lock);
            m_wake.wait(guard, [&] { return m_finishing || !m_lines.empty() || m_slots.Dirty(); });
            data = m_slots.Take();
            lines.swap(m_lines);
            finishing = m_finishing;
        }
        if (!data.empty()) Write(feed::DataEventJson(data));
        for (const std::string& line : lines) Write(line);
        if (!m_broken && std::fflush(m_out) != 0) m_broken = true;
        if (finishing && data.empty() && lines.empty()) return;
    }
}

void FeedWriter::Write(const std::string& line) {
    if (m_broken) return;
    if (std::fwrite(line.data(), 1, line.size(), m_out) != line.size() ||
        std::fputc('\n', m_out) == EOF) {
        m_broken = true;
    }
}
