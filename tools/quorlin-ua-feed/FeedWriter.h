// FeedWriter: the one thread that writes the feed's standard output. Callbacks only store data
// into the slots and replies and events are queued, so a gateway that reads slowly holds up
// neither the server's callbacks nor the requests.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/quorlin-ua-feed/DataSlots.h"

// m_lock guards the slots, the queue and m_finishing. Each round takes the pending data and the
// queued lines together and writes the data line first, so a reply never overtakes data that
// was stored before it was posted.
class FeedWriter {
  public:
    // Lines go to out, each flushed at the end of its round.
    explicit FeedWriter(std::FILE* out);
    ~FeedWriter();
    FeedWriter(const FeedWriter&) = delete;
    FeedWriter& operator=(const FeedWriter&) = delete;

    // A reply or an event line (without its newline); never conflated or dropped.
    void Post(std::string line);
    void Allow(const std::vector<OPCHANDLE>& keys);
    void Forget(const std::vector<OPCHANDLE>& keys);
    // Data elements, from the callback threads.
    void Store(std::vector<DataElement>& elements);
    // Writes everything pending, then ends the thread.
    void Finish();

  private:
    void Run();
    void Write(const std::string& line);

    std::FILE* const m_out;
    std::mutex m_lock;
    std::condition_variable m_wake;
    DataSlots m_slots;
    std::deque<std::string> m_lines;
    bool m_finishing = false;
    bool m_broken = false;  // the reader is gone; only the writer thread touches it
    std::thread m_thread;
};
