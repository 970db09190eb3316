// The loop that reads one table and hands each row, converted to its record, to a row handler.
#include "config/table_loading.h"

#include <cstdio>

#include "config/ITableReader.h"
#include "config/configuration_file_name.h"
#include "platform/com/ComPtr.h"
#include "platform/oleaut/CVariant.h"
#include "platform/oleaut/safearray.h"
#include "platform/win32/codepage.h"

namespace {

// Gives the words that complete "is not ..." in the conversion note. Text leaves the switch and
// shares the final return, which also gives the function a result for a value outside the
// enumeration.
const char* TypeName(ColumnType type) {
    switch (type) {
        case ColumnType::Int:
            return "an integer";
        case ColumnType::Double:
            return "a number";
        case ColumnType::Bool:
            return "a boolean";
        case ColumnType::Text:
            break;
    }
    return "text";
}

// Only string fields can be quoted; another variant type gives an empty text. The length is taken
// from the BSTR itself, which makes a null BSTR an empty pair of quotes.
std::string Quoted(const VARIANT& field) {
    if (field.vt != VT_BSTR) return {};
    return "\"" + Utf16ToUtf8({field.bstrVal, SysStringLen(field.bstrVal)}) + "\"";
}

// The table's name is put into the fixed message; snprintf would cut the result at 159 characters
// instead of running over the buffer.
std::string OpenFailedText(const TableSchema& schema) {
    char text[160];
    std::snprintf(text, sizeof text, kMsgOpenFailed, Utf16ToUtf8(schema.Name()).c_str());
    return text;
}

// Names the file as the user knows it. With an empty connection the table is its own file, so
// "Ports" is reported as "Ports.txt"; otherwise the configured path decides. E_HANDLE is tested
// first because no line has been read in that case.
std::string OpenFailedDetail(HRESULT hr, const TableSchema& schema, std::u16string_view connection,
                             const TableRowPosition& position) {
    const std::string file =
        Utf16ToUtf8(ConfigurationTextFileName(connection.empty() ? schema.Name() : connection));
    if (hr == E_HANDLE) return "The file " + file + " cannot be opened.";
    if (position.lineTooLong) {
        return "Line " + std::to_string(position.line) + " of " + file +
               " is longer than the line limit.";
    }
    return "Reading " + file + " failed.";
}

std::string RowsFailedDetail(const TableRowPosition& position) {
    if (position.lineTooLong) {
        return "The line is longer than 4095 characters (2047 in a UTF-16 file).";
    }
    return "The file cannot be read.";
}

// Converts the fields of one row into the record; notes what was not taken as written.
void StoreFields(const SAFEARRAY& row, const TableRowPosition& position, TableRecord& record,
                 LoadReporter& reporter) {
    const TableSchema& schema = record.Schema();
    const auto* fields = static_cast<const VARIANT*>(row.pvData);
    // Bounds the loop by the shorter of row and table. Fields beyond the table's last column are
    // ignored without a note: of 14 fields in a 12-column table the last two are not looked at.
    const size_t present = std::min<size_t>(row.rgsabound[0].cElements, schema.ColumnCount());
    // These cuts were made by the reader and are known only from the position. With firstCutField
    // 3 and cutFieldCount 3 the note begins "Field 3 and 2 more". Cuts to a column's own width are
    // reported separately in the loop below.
    if (position.cutFieldCount != 0) {
        reporter.Note("Field " + std::to_string(position.firstCutField) +
                      (position.cutFieldCount > 1
                           ? " and " + std::to_string(position.cutFieldCount - 1) + " more"
                           : std::string()) +
                      " longer than 248 characters cut to 248.");
    }
    for (size_t column = 0; column < present; ++column) {
        const int c = static_cast<int>(column);
        // An empty field is normal and passes silently. A field that does not convert leaves its
        // column as Clear left it, which is why the note can say that it reads as false or 0.
        switch (record.Store(c, fields[column])) {
            case FieldResult::Stored:
            case FieldResult::Empty:
                break;
            case FieldResult::Cut:
                reporter.Note("Column " + std::to_string(column) + " is longer than " +
                              std::to_string(schema.columns[column].width) +
                              " characters; the rest is dropped.");
                break;
            case FieldResult::NotConverted:
                reporter.Note(
                    "Column " + std::to_string(column) + " " + Quoted(fields[column]) + " is not " +
                    TypeName(schema.columns[column].type) + "; the column is read as " +
                    (schema.columns[column].type == ColumnType::Bool ? "false" : "0") + ".");
                break;
        }
    }
    // Column numbers count from 0: a row of 10 fields in a 12-column table is reported with
    // "columns 10 to 11 are read as empty".
    if (present < schema.ColumnCount()) {
        reporter.Note("The row has " + std::to_string(present) + " field" +
                      (present == 1 ? "" : "s") + ", the table has " +
                      std::to_string(schema.ColumnCount()) + " columns; columns " +
                      std::to_string(present) + " to " + std::to_string(schema.ColumnCount() - 1) +
                      " are read as empty.");
    }
}

}  // namespace

HRESULT LoadTable(const TableSchema& schema, std::u16string_view connection, LoadReporter& reporter,
                  const RowHandler& handler, SectionIndex* sections) {
    reporter.BeginTable(schema);
    ComPtr<ITableReader> reader;
    HRESULT hr = CreateTableReader(reader.ReleaseAndGetAddressOf(), sections);
    if (FAILED(hr)) return reporter.Fail(hr, OpenFailedText(schema), "Out of memory.");
    const std::u16string connectionText(connection);
    const std::u16string source(schema.Name());
    hr = reader->Open(source.c_str(), connectionText.c_str(), 0, 1, 2);
    TableRowPosition position{};
    if (FAILED(hr)) {
        reader->GetPosition(&position);
        return reporter.Fail(hr, OpenFailedText(schema),
                             OpenFailedDetail(hr, schema, connection, position));
    }
    TableRecord record(schema);
    VARIANT none;
    VariantInit(&none);
    for (;;) {
        record.Clear();
        hr = reader->MoveNext();
        reader->GetPosition(&position);
        reporter.BeginRow(position.row, position.line);
        if (hr == S_FALSE) break;
        if (FAILED(hr)) return reporter.Fail(hr, kMsgRowsFailed, RowsFailedDetail(position));
        CVariant rows;
        hr = reader->GetRows(-1, none, none, &rows);
        if (FAILED(hr)) return reporter.Fail(hr, kMsgRowsFailed, "The row cannot be read.");
        reader->GetPosition(&position);
        StoreFields(*rows.parray, position, record, reporter);
        hr = handler(record);
        if (FAILED(hr)) {
            if (!reporter.FailedInRow()) reporter.Fail(hr, kMsgRowsFailed);
            return hr;
        }
    }
    reader->Close();
    reporter.EndTable();
    return S_OK;
}
