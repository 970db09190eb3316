// CallDispatcher: incoming calls on worker threads, in order per caller.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dbus {

// As in the multithreaded apartment of a COM local server: the bus loop only hands a call over,
// and a worker runs it. Each peer has a strand (its work runs one at a time, in the order it
// came); strands of different peers run at once on a pool that grows on demand up to kMaxWorkers.
// The bound keeps a crowd of clients from costing a thread each; a strand waiting for a worker
// is served in turn, one piece of work a turn, so no peer starves another. m_state->lock guards
// the strands and the ready list; work runs outside it.
class CallDispatcher {
  public:
    static constexpr size_t kMaxWorkers = 32;

    CallDispatcher();
    // Runs what is queued, then ends the workers. A worker that destroys its own dispatcher
    // (the last reference of an endpoint went in a call) ends after that call.
    ~CallDispatcher();
    CallDispatcher(const CallDispatcher&) = delete;
    CallDispatcher& operator=(const CallDispatcher&) = delete;

    // Runs work on a worker after all earlier work of peer.
    void Post(const std::string& peer, std::function<void()> work);

  private:
    struct Strand {
        std::deque<std::function<void()>> queue;
        bool scheduled = false;  // ready or running
    };
    // Shared with the workers, so that a worker outliving the dispatcher still has it.
    struct State {
        std::mutex lock;
        std::condition_variable wake;
        std::map<std::string, Strand> strands;
        std::deque<std::string> ready;
        size_t idle = 0;
        bool stop = false;
    };

    static void Work(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state = std::make_shared<State>();
    std::vector<std::thread> m_workers;  // guarded by m_state->lock
};

}  // namespace dbus
