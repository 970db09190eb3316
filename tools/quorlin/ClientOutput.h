// ClientOutput: where quorlin's lines go, records to standard output and failures to standard
// error, each line whole and flushed at once.
#pragma once

#include <mutex>
#include <string>

#include "platform/win32/types.h"

// m_lock guards both streams, so that lines of callback threads and of the main thread never mix
// and come out in the order they were written.
class ClientOutput {
  public:
    explicit ClientOutput(bool json) : m_json(json) {}

    bool Json() const { return m_json; }
    // One line (without its newline) on standard output.
    void Record(const std::string& line);
    // One line on standard error.
    void Failure(const std::string& line);
    // An item that failed: its error line on standard error and, in JSON, its record as well.
    void ItemFailure(const std::string& item, HRESULT error, const std::string& detail = "");

  private:
    const bool m_json;
    std::mutex m_lock;
};
