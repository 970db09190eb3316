// LoadReporter: tells the message sink where in the file each loader message arose.
#pragma once

#include <string>

#include "config/ConfigurationMessage.h"
#include "config/table_schemas.h"

// Keeps the current table and row so that row handlers report with one call. Used on the
// loading thread only. Without a sink nothing is recorded, as the server wants.
class LoadReporter {
  public:
    explicit LoadReporter(IConfigurationMessageSink* sink) : m_sink(sink) {}

    void BeginTable(const TableSchema& table);
    void BeginRow(DWORD row, DWORD line);
    void EndTable();

    // Sends a failure (one of the loader's fixed texts) and hands hr back.
    HRESULT Fail(HRESULT hr, std::string text, std::string detail = {});
    void Note(std::string text);

    bool FailedInRow() const { return m_failedInRow; }
    bool HasSink() const { return m_sink != nullptr; }
    const std::string& TableName() const { return m_table; }

  private:
    void Send(ConfigurationMessageKind kind, HRESULT hr, std::string text, std::string detail);

    IConfigurationMessageSink* m_sink;
    std::string m_table;
    DWORD m_row = 0;
    DWORD m_line = 0;
    bool m_failedInRow = false;
};
