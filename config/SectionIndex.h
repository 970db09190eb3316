// SectionIndex: where each table of a configuration file starts, found by one scan of the file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/win32/types.h"

// A load reads a dozen and a half tables from one file; without an index each table's reader
// scans the file from its start for the table's header. One loader keeps one index for its
// load; the first reader that opens a table of the file fills it, the others start at the
// header they look for. A file that the first reader read in one piece is kept too, so the
// others read it from memory instead of opening it again. Used on the loading thread only.
class SectionIndex {
  public:
    struct Header {
        uint64_t nextLineOffset;  // the first byte after the header line
        DWORD line;               // the header's line (1 for the first)
    };
    // How the scan ended: S_OK at the end of the file, or the failure of the line it stopped on.
    struct ScanEnd {
        HRESULT result = S_OK;
        DWORD line = 0;
        bool lineTooLong = false;
    };

    // True when the index holds a finished scan of the file `path`.
    bool IsFor(std::u16string_view path) const { return m_scanned && m_path == path; }
    // Forgets what it held and starts a scan of `path`.
    void Begin(std::u16string_view path);
    // A header line: `key` is what follows the "#". The first of equal keys stays, as a scan
    // from the file's start would find it.
    void Add(std::u16string key, Header header) { m_headers.try_emplace(std::move(key), header); }
    void Finish(ScanEnd end);
    // The whole file's bytes, kept for the readers that come after the scan.
    void KeepContents(const BYTE* data, size_t size) {
        m_contents = std::make_shared<const std::vector<BYTE>>(data, data + size);
    }
    // The whole file when it was kept, else null. A reader holds it while it reads, so a later
    // scan of another file cannot take it away.
    const std::shared_ptr<const std::vector<BYTE>>& Contents() const { return m_contents; }

    // The first header with this key; null when the scan did not meet one.
    const Header* Find(const std::u16string& key) const;
    const ScanEnd& End() const { return m_end; }

  private:
    std::u16string m_path;
    bool m_scanned = false;
    std::unordered_map<std::u16string, Header> m_headers;
    ScanEnd m_end;
    std::shared_ptr<const std::vector<BYTE>> m_contents;
};
