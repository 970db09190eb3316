// LineReader: the lines of an input stream, read by a thread of their own so that the main
// thread can wait for the next request with a bound.
#pragma once

#include <chrono>
#include <istream>
#include <memory>
#include <optional>
#include <string>

class LineReader {
  public:
    // Reads in from now on, to its end. The thread is detached: a reader blocked in a read
    // must not hold up the program's exit; what it shares lives as long as either side.
    explicit LineReader(std::istream& in);

    // The next line, or nullopt when none came by the deadline or the input has ended.
    std::optional<std::string> Next(std::chrono::steady_clock::time_point deadline);
    // Whether the input has ended and every line has been taken.
    bool Ended() const;

  private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};
