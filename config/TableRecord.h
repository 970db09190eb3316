// TableRecord: one row of a table converted to its columns' types.
#pragma once

#include <string>
#include <vector>

#include "config/table_schemas.h"
#include "platform/oleaut/variant.h"

// What became of one field while it was stored.
enum class FieldResult {
    Stored,        // converted and stored
    Empty,         // no value (an empty field): the column keeps its default
    NotConverted,  // text that does not convert to the column's type: the column keeps its default
    Cut,           // text longer than the column's width: the first `width` characters are kept
};

// Cleared to 0, 0.0, false and empty text before each row, so a column that is empty or does
// not convert keeps that default. Booleans are kept as true/false (any non-zero value is true).
class TableRecord {
  public:
    explicit TableRecord(const TableSchema& schema);

    const TableSchema& Schema() const { return *m_schema; }
    void Clear();
    // Converts field (a GetRows element) with the locale-aware type change of the user-default
    // locale and stores it in column only when the change succeeds.
    FieldResult Store(int column, const VARIANT& field);

    LONG Int(int column) const { return m_values[column].integer; }
    double Double(int column) const { return m_values[column].real; }
    bool Bool(int column) const { return m_values[column].flag; }
    const std::u16string& Text(int column) const { return m_values[column].text; }

    // Tests and tools: set a column directly.
    void SetInt(int column, LONG value) { m_values[column].integer = value; }
    void SetDouble(int column, double value) { m_values[column].real = value; }
    void SetBool(int column, bool value) { m_values[column].flag = value; }
    void SetText(int column, std::u16string value) { m_values[column].text = std::move(value); }

  private:
    struct Value {
        LONG integer = 0;
        double real = 0.0;
        bool flag = false;
        std::u16string text;
    };
    const TableSchema* m_schema;
    std::vector<Value> m_values;
};
