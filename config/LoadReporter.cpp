// LoadReporter: tells the message sink where in the file each loader message arose.
#include "config/LoadReporter.h"

#include "platform/win32/codepage.h"

// Stamps each loader message with the current table, row and line and passes it to the sink.
// BeginTable, BeginRow and EndTable move that shared position, and Fail and Note both go through
// Send, which reads it.
void LoadReporter::BeginTable(const TableSchema& table) {
    m_table = Utf16ToUtf8(table.Name());
    m_row = m_line = 0;
    m_failedInRow = false;
}

void LoadReporter::BeginRow(DWORD row, DWORD line) {
    m_row = row;
    m_line = line;
    m_failedInRow = false;
}

void LoadReporter::EndTable() {
    m_table.clear();
    m_row = m_line = 0;
}

HRESULT LoadReporter::Fail(HRESULT hr, std::string text, std::string detail) {
    // Set even when there is no sink, and it stays set until the next BeginRow or BeginTable,
    // since EndTable does not clear it.
    m_failedInRow = true;
    Send(ConfigurationMessageKind::Failure, hr, std::move(text), std::move(detail));
    return hr;
}

void LoadReporter::Note(std::string text) {
    Send(ConfigurationMessageKind::Note, S_OK, std::move(text), {});
}

void LoadReporter::Send(ConfigurationMessageKind kind, HRESULT hr, std::string text,
                        std::string detail) {
    if (!m_sink) return;
    ConfigurationMessage message;
    message.kind = kind;
    message.table = m_table;
    message.row = m_row;
    message.line = m_line;
    message.result = hr;
    message.text = std::move(text);
    message.detail = std::move(detail);
    m_sink->OnConfigurationMessage(message);
}
