// TableRecord: one row of a table converted to its columns' types.
#include "config/TableRecord.h"

#include "platform/oleaut/CVariant.h"
#include "platform/oleaut/variant_change_type.h"

namespace {

// Turns the variants of one row into typed column values. The column index picks both the column's
// spec in the schema and its slot in m_values. Clear has to run before each row, because Store
// leaves the slot alone for an empty or unconvertible field and the previous row's value would
// show through.
VARTYPE VariantTypeOf(ColumnType type) {
    switch (type) {
        case ColumnType::Int:
            return VT_I4;
        case ColumnType::Double:
            return VT_R8;
        case ColumnType::Bool:
            return VT_BOOL;
        case ColumnType::Text:
            break;
    }
    return VT_BSTR;
}

}  // namespace

TableRecord::TableRecord(const TableSchema& schema)
    : m_schema(&schema), m_values(schema.ColumnCount()) {}

void TableRecord::Clear() {
    for (Value& value : m_values) {
        value.integer = 0;
        value.real = 0.0;
        value.flag = false;
        value.text.clear();
    }
}

FieldResult TableRecord::Store(int column, const VARIANT& field) {
    if (field.vt == VT_EMPTY) return FieldResult::Empty;
    const ColumnSpec spec = m_schema->columns[column];
    Value& value = m_values[column];
    if (spec.type == ColumnType::Text && field.vt == VT_BSTR) {
        const UINT length = SysStringLen(field.bstrVal);
        // Text is copied without a type change. With a width of 10, a text of 12 characters keeps
        // its first 10 and reports Cut.
        value.text.assign(field.bstrVal ? field.bstrVal : u"",
                          length < spec.width ? length : spec.width);
        return length > spec.width ? FieldResult::Cut : FieldResult::Stored;
    }
    // A quoted empty field arrives as a zero-length string; for a column that is not text it
    // counts as no value instead of a failed conversion.
    if (field.vt == VT_BSTR && SysStringLen(field.bstrVal) == 0) return FieldResult::Empty;
    CVariant converted;
    // Converts into a separate variant, so a failure leaves the column at its default.
    if (FAILED(VariantChangeTypeEx(&converted, &field, LOCALE_USER_DEFAULT, 0,
                                   VariantTypeOf(spec.type)))) {
        return FieldResult::NotConverted;
    }
    switch (spec.type) {
        case ColumnType::Int:
            value.integer = converted.lVal;
            break;
        case ColumnType::Double:
            value.real = converted.dblVal;
            break;
        case ColumnType::Bool:
            value.flag = converted.boolVal != VARIANT_FALSE;
            break;
        case ColumnType::Text:
            value.text.assign(converted.bstrVal, SysStringLen(converted.bstrVal));
            break;
    }
    return FieldResult::Stored;
}
