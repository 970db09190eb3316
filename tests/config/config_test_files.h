// Test helpers: configuration files written into a fresh temporary directory.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/ConfigurationMessage.h"

// A directory under the test temporary directory, removed with its files at the end.
class TempConfigDir {
  public:
    TempConfigDir();
    ~TempConfigDir();
    TempConfigDir(const TempConfigDir&) = delete;
    TempConfigDir& operator=(const TempConfigDir&) = delete;

    // Writes bytes as they are and returns the file's path.
    std::filesystem::path Write(const std::string& name, std::string_view bytes) const;
    const std::filesystem::path& Path() const { return m_path; }

  private:
    std::filesystem::path m_path;
};

// The UTF-16LE bytes of text (ASCII only), with the byte-order mark when bom is set.
std::string Utf16LeBytes(std::string_view text, bool bom);
// Lines joined with CR LF, each one ended by CR LF.
std::string CrLf(std::initializer_list<std::string_view> lines);

// One row of `columns` fields, empty except the given (column, text) pairs.
using ColumnValues = std::vector<std::pair<int, std::string>>;
std::string Fields(size_t columns, const ColumnValues& values);
// A table: its header line, a column-name line and the rows, each ended by CR LF.
std::string Table(std::string_view name, const std::vector<std::string>& rows);

// Keeps every loader message, and gives them formatted as quorlin-config prints them.
class RecordingSink : public IConfigurationMessageSink {
  public:
    void OnConfigurationMessage(const ConfigurationMessage& message) override {
        messages.push_back(message);
    }
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        for (const auto& m : messages) lines.push_back(FormatConfigurationMessage(m));
        return lines;
    }
    std::vector<ConfigurationMessage> messages;
};

// Rows of the tree tables with the columns most tests need; extra adds or overrides columns.
std::string PortRow(int id, const std::string& name, const std::string& fileName,
                    ColumnValues extra = {});
std::string DeviceRow(int id, int portId, const std::string& name, ColumnValues extra = {});
std::string FolderRow(int id, int deviceId, int parentFolderId, const std::string& name,
                      ColumnValues extra = {});
// A data item of ObjectKind kind and DataType dataType.
std::string ItemRow(int id, int parentId, const std::string& name, int kind, int dataType,
                    ColumnValues extra = {});
std::string TemplateRootRow(int id, const std::string& name);
std::string TemplateFolderRow(int id, int templateId, int parentFolderId, const std::string& name);
