// Rows of a generated configuration file: the sample's table format, columns by position.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

// One row of `columns` fields, the given (column, text) pairs filled in, ended by CR LF.
inline std::string Row(int columns, std::initializer_list<std::pair<int, std::string>> values) {
    std::vector<std::string> fields(static_cast<size_t>(columns));
    for (const auto& [column, text] : values) fields[static_cast<size_t>(column)] = text;
    std::string row;
    for (int i = 0; i < columns; ++i) {
        if (i) row += ',';
        row += fields[static_cast<size_t>(i)];
    }
    return row + "\r\n";
}

// A table header and its column-name line.
inline std::string Table(const char* name) {
    return std::string("#") + name + "\r\nnames\r\n";
}

inline std::string N(long value) {
    return std::to_string(value);
}
