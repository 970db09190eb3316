// TableReader: reads one table of the configuration file through a read buffer, line by line.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/instance_counter.h"
#include "config/ITableReader.h"
#include "config/SectionIndex.h"
#include "platform/com/ComObject.h"

// Used by one loader on one thread at a time: no lock of its own. Several readers may have the
// same file open, each with its own handle and position. The read buffer is 64 KiB rather than
// the device's 128 bytes: at 128 bytes per read call a large file would cost millions of system
// calls; what the reader hands out is the same.
//
// In section mode the reader finds its table through a SectionIndex: a shared one that already
// holds a scan of the file, else it scans the file once into it (or into its own index when it
// has none to share). When the shared index kept the file's bytes, the reader reads those and
// does not open the file. Messages, rows and positions are those of a scan from the file's start.
class TableReader final : public ComObject<TableReader, ITableReader>,
                          private CountedInstance<TableReader> {
  public:
    TableReader();
    ~TableReader() override;

    // The index that readers of one load share; it must outlive the reader's opens.
    void ShareSectionIndex(SectionIndex* sections) { m_sharedSections = sections; }

    HRESULT Open(LPCOLESTR source, LPCOLESTR connection, LONG cursorType, LONG lockType,
                 LONG options) override;
    HRESULT MoveNext() override;
    HRESULT GetRows(LONG count, VARIANT start, VARIANT fields, VARIANT* rows) override;
    HRESULT Close() override;
    HRESULT GetPosition(TableRowPosition* position) override;

  private:
    struct FieldSpan {
        size_t offset;
        size_t length;
        bool quoted;
    };

    HRESULT Fill();
    HRESULT ReadByte(BYTE& byte);
    HRESULT ReadLine();
    HRESULT ReadAnsiLine();
    HRESULT ReadWideLine();
    HRESULT FindSection(const std::u16string& path, std::u16string_view name);
    void ScanSections(const std::u16string& path, SectionIndex& sections);
    std::u16string HeaderKey(std::u16string_view name) const;
    std::u16string LineHeaderKey() const;
    void SizeBufferForFile();
    HRESULT MoveTo(uint64_t offset);
    char16_t LineChar(size_t index) const;
    void SplitFields();
    void CloseFile();

    bool IsOpen() const { return m_file != INVALID_HANDLE_VALUE || m_keptContents; }
    bool OpenKeptContents(const std::u16string& path);

    HANDLE m_file;
    bool m_sectionMode = false;
    bool m_utf16 = false;
    bool m_atEnd = false;
    bool m_hasRow = false;
    SectionIndex* m_sharedSections = nullptr;
    SectionIndex m_ownSections;
    std::unique_ptr<BYTE[]> m_buffer;
    // The shared index's copy of the file, when the reader reads that instead of the file.
    std::shared_ptr<const std::vector<BYTE>> m_keptContents;
    const BYTE* m_data = nullptr;  // what the reader reads: its buffer, or the kept contents
    DWORD m_bufferBytes = 0;
    uint64_t m_bufferOffset = 0;  // where the buffer's first byte lies in the file
    DWORD m_readPos = 0;
    DWORD m_fill = 0;
    // The current line: bytes of an ANSI file, or UTF-16 units.
    std::array<char, kTableLineMaxAnsiChars + 1> m_ansiLine{};
    std::array<char16_t, kTableLineMaxWideChars + 1> m_wideLine{};
    size_t m_lineLength = 0;
    DWORD m_row = 0;
    DWORD m_line = 0;
    // GetRows' scratch: the field texts one after another, and where each one lies.
    std::u16string m_fieldText;
    std::vector<FieldSpan> m_fields;
    LONG m_firstCut = -1;
    DWORD m_cutCount = 0;
    bool m_lineTooLong = false;
};
