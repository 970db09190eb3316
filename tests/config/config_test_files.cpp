// Test helpers: configuration files written into a fresh temporary directory.
#include "tests/config/config_test_files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <random>
#include <vector>

// Builds configuration text in memory and writes it to disk for loader tests. A row helper lays
// the caller's extra columns over its defaults through With, Fields places the result by column
// index, Table adds the two leading lines, and Write stores the bytes. Column positions and row
// widths are fixed in the row helpers, so a change of table layout must be made there.
TempConfigDir::TempConfigDir() {
    static std::atomic<int> counter{0};
    // The counter separates directories within one process, the random number those of test
    // processes running at the same time.
    m_path = std::filesystem::path(testing::TempDir()) /
             ("quorlin-config-" + std::to_string(std::random_device{}()) + "-" +
              std::to_string(counter++));
    std::filesystem::create_directories(m_path);
}

TempConfigDir::~TempConfigDir() {
    std::error_code ignored;
    // The error_code overload reports a failed removal through its argument instead of throwing
    // out of the destructor.
    std::filesystem::remove_all(m_path, ignored);
}

std::filesystem::path TempConfigDir::Write(const std::string& name, std::string_view bytes) const {
    const std::filesystem::path file = m_path / name;
    // Binary mode keeps line ends and UTF-16 bytes from being translated.
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return file;
}

std::string Utf16LeBytes(std::string_view text, bool bom) {
    std::string bytes = bom ? std::string("\xFF\xFE", 2) : std::string();
    for (char c : text) {
        bytes.push_back(c);
        // An ASCII character is its own low byte and has a zero high byte, so "A" becomes 41 00.
        bytes.push_back('\0');
    }
    return bytes;
}

std::string CrLf(std::initializer_list<std::string_view> lines) {
    std::string text;
    for (std::string_view line : lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

std::string Fields(size_t columns, const ColumnValues& values) {
    std::vector<std::string> fields(columns);
    // A column outside the row throws std::out_of_range; for a column given twice the last text
    // wins.
    for (const auto& [column, text] : values) fields.at(column) = text;
    std::string row;
    for (size_t i = 0; i < fields.size(); ++i) {
        // Empty fields keep their commas: 5 columns with 0 = "1" and 2 = "Root" give "1,,Root,,".
        // Nothing is quoted, so a comma inside a text would shift the later columns.
        if (i) row += ',';
        row += fields[i];
    }
    return row;
}

std::string Table(std::string_view name, const std::vector<std::string>& rows) {
    std::string text = "#" + std::string(name) + "\r\ncolumn names\r\n";
    for (const std::string& row : rows) text += row + "\r\n";
    return text;
}

namespace {

// Works on its own copy of base: a column already there gets the new text in place, others are
// appended. This lets a test override a default without listing the column twice.
ColumnValues With(ColumnValues base, const ColumnValues& extra) {
    for (const auto& [column, text] : extra) {
        bool replaced = false;
        for (auto& [c, t] : base) {
            if (c == column) {
                t = text;
                replaced = true;
            }
        }
        if (!replaced) base.emplace_back(column, text);
    }
    return base;
}

std::string N(int value) {
    return std::to_string(value);
}

}  // namespace

std::string PortRow(int id, const std::string& name, const std::string& fileName,
                    ColumnValues extra) {
    return Fields(15, With({{0, N(id)}, {2, name}, {6, fileName}, {7, "9600"}, {8, "8"}}, extra));
}

std::string DeviceRow(int id, int portId, const std::string& name, ColumnValues extra) {
    return Fields(
        24,
        With({{0, N(id)}, {1, N(portId)}, {2, name}, {6, "3"}, {8, "1000"}, {9, "1000"}}, extra));
}

std::string FolderRow(int id, int deviceId, int parentFolderId, const std::string& name,
                      ColumnValues extra) {
    return Fields(11,
                  With({{0, N(id)}, {1, N(deviceId)}, {2, N(parentFolderId)}, {3, name}}, extra));
}

std::string ItemRow(int id, int parentId, const std::string& name, int kind, int dataType,
                    ColumnValues extra) {
    // Column 27 is derived from the id, so items with different ids get different values there: id
    // 3 gives 30.
    return Fields(38, With({{0, N(id)},
                            {1, N(parentId)},
                            {2, name},
                            {26, N(kind)},
                            {27, N(id * 10)},
                            {31, N(dataType)}},
                           extra));
}

std::string TemplateRootRow(int id, const std::string& name) {
    return Fields(5, {{0, N(id)}, {2, name}});
}

std::string TemplateFolderRow(int id, int templateId, int parentFolderId, const std::string& name) {
    return Fields(6, {{0, N(id)}, {1, N(templateId)}, {2, N(parentFolderId)}, {3, name}});
}
