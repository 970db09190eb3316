// TableReader: reads one table of the configuration file through a read buffer, line by line.
#include "config/TableReader.h"

#include <cstring>
#include <new>

#include "common/out_of_memory.h"
#include "config/configuration_file_name.h"
#include "host/ExeModule.h"
#include "platform/oleaut/safearray.h"
#include "platform/win32/codepage.h"
#include "platform/win32/file.h"

namespace {

// Pulls one table out of a text file. Open finds the table, MoveNext reads one line into a line
// buffer, and GetRows splits that line into fields and hands them out as variants. All reading
// draws on one byte buffer that Fill replaces and m_readPos walks through. S_FALSE for the end of
// the file travels up from Fill through the line readers, and m_atEnd then keeps MoveNext at the
// end until the next Open.
constexpr DWORD kReadBufferBytes = 64 * 1024;
constexpr BYTE kCR = 0x0D;

// Windows-1252 byte -> UTF-16, built once from the platform's code-page conversion.
const std::array<char16_t, 256>& AnsiTable() {
    static const std::array<char16_t, 256> table = [] {
        std::array<char16_t, 256> t{};
        for (int b = 0; b < 256; ++b) {
            const char byte = static_cast<char>(b);
            WCHAR wide = 0;
            // A byte the conversion does not turn into exactly one unit reads as a question mark,
            // so every index has a character.
            t[b] = MultiByteToWideChar(CP_ACP, 0, &byte, 1, &wide, 1) == 1 ? wide : u'?';
        }
        return t;
    }();
    return table;
}

}  // namespace

// A reader keeps the server process from going idle while a load uses it.
TableReader::TableReader() : m_file(INVALID_HANDLE_VALUE) {
    ExeModule::Instance().Lock();
}

TableReader::~TableReader() {
    CloseFile();
    ExeModule::Instance().Unlock();
}

void TableReader::CloseFile() {
    if (m_file != INVALID_HANDLE_VALUE) CloseHandle(m_file);
    m_file = INVALID_HANDLE_VALUE;
    m_keptContents.reset();
    m_hasRow = false;
}

HRESULT TableReader::Open(LPCOLESTR source, LPCOLESTR connection, LONG, LONG, LONG) {
    return GuardOutOfMemory([&]() -> HRESULT {
        CloseFile();
        const std::u16string_view sourceText = source ? source : u"";
        const std::u16string_view connectionText = connection ? connection : u"";
        m_sectionMode = !connectionText.empty();
        const std::u16string path =
            ConfigurationTextFileName(m_sectionMode ? connectionText : sourceText);
        m_bufferOffset = m_readPos = m_fill = 0;
        m_atEnd = false;
        m_utf16 = false;
        m_row = m_line = 0;
        m_fields.clear();
        m_firstCut = -1;
        m_cutCount = 0;
        m_lineTooLong = false;
        if (!OpenKeptContents(path)) {
            m_file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (m_file == INVALID_HANDLE_VALUE) return E_HANDLE;
            SizeBufferForFile();
            const HRESULT hr = Fill();
            if (FAILED(hr)) return hr;
        }
        if (m_fill == 0) {
            m_atEnd = true;
            return S_OK;
        }
        // A byte-order mark makes the file UTF-16LE; otherwise the two bytes are text.
        if (m_fill >= 2 && m_data[0] == 0xFF && m_data[1] == 0xFE) {
            m_utf16 = true;
            m_readPos = 2;
        }
        return m_sectionMode ? FindSection(path, sourceText) : S_OK;
    });
}

// A reader after the first of a load reads the file's copy in the shared index, when the first
// one kept it, as if it had read the whole file into its buffer.
bool TableReader::OpenKeptContents(const std::u16string& path) {
    if (!m_sectionMode || !m_sharedSections || !m_sharedSections->IsFor(path)) return false;
    m_keptContents = m_sharedSections->Contents();
    if (!m_keptContents) return false;
    m_data = m_keptContents->data();
    m_fill = static_cast<DWORD>(m_keptContents->size());
    return true;
}

// A load opens a reader per table and most files are far smaller than the read buffer: the
// buffer holds at most the file and one byte more, so that the first read also meets the end.
void TableReader::SizeBufferForFile() {
    DWORD high = 0;
    const DWORD low = GetFileSize(m_file, &high);
    const DWORD wanted = (high != 0 || low == INVALID_FILE_SIZE || low >= kReadBufferBytes)
                             ? kReadBufferBytes
                             : low + 1;
    if (!m_buffer || m_bufferBytes < wanted) {
        m_buffer.reset(new BYTE[wanted]);
        m_bufferBytes = wanted;
    }
    m_data = m_buffer.get();
}

// Positions the reader as a scan from the file's start would leave it: on the line after the
// table's header (the column names), or at the end of the file or the line the scan failed on.
HRESULT TableReader::FindSection(const std::u16string& path, std::u16string_view name) {
    SectionIndex& sections = m_sharedSections ? *m_sharedSections : m_ownSections;
    if (!m_sharedSections || !sections.IsFor(path)) {
        // The first read took the whole file when it left room in the buffer.
        const bool whole = m_bufferOffset == 0 && m_fill < m_bufferBytes;
        ScanSections(path, sections);
        if (whole && m_sharedSections) sections.KeepContents(m_data, m_bufferOffset + m_fill);
    }
    const SectionIndex::Header* header = sections.Find(HeaderKey(name));
    if (!header) {
        const SectionIndex::ScanEnd& end = sections.End();
        m_line = end.line;
        m_lineTooLong = end.lineTooLong;
        m_atEnd = SUCCEEDED(end.result);
        return end.result;
    }
    HRESULT hr = MoveTo(header->nextLineOffset);
    if (FAILED(hr)) return hr;
    m_line = header->line;
    // The line after the header holds the column names for a human reader.
    hr = ReadLine();
    if (hr == S_FALSE) m_atEnd = true;
    return FAILED(hr) ? hr : S_OK;
}

void TableReader::ScanSections(const std::u16string& path, SectionIndex& sections) {
    sections.Begin(path);
    for (;;) {
        const HRESULT hr = ReadLine();
        if (hr != S_OK) {
            sections.Finish({hr == S_FALSE ? S_OK : hr, m_line, m_lineTooLong});
            return;
        }
        const bool header =
            m_lineLength > 0 && (m_utf16 ? m_wideLine[0] == u'#' : m_ansiLine[0] == '#');
        if (header) sections.Add(LineHeaderKey(), {m_bufferOffset + m_readPos, m_line});
    }
}

// Headers of an ANSI file match byte by byte with the name converted to the code page, so their
// keys hold one byte per unit.
std::u16string TableReader::HeaderKey(std::u16string_view name) const {
    if (m_utf16) return std::u16string(name);
    const std::string bytes = Utf16ToAnsi(name);
    std::u16string key(bytes.size(), u'\0');
    for (size_t i = 0; i < bytes.size(); ++i) key[i] = static_cast<BYTE>(bytes[i]);
    return key;
}

std::u16string TableReader::LineHeaderKey() const {
    if (m_utf16) return std::u16string(m_wideLine.data() + 1, m_lineLength - 1);
    std::u16string key(m_lineLength - 1, u'\0');
    for (size_t i = 1; i < m_lineLength; ++i) key[i - 1] = static_cast<BYTE>(m_ansiLine[i]);
    return key;
}

HRESULT TableReader::MoveTo(uint64_t offset) {
    if (offset >= m_bufferOffset && offset <= m_bufferOffset + m_fill) {
        m_readPos = static_cast<DWORD>(offset - m_bufferOffset);
        return S_OK;
    }
    LONG high = static_cast<LONG>(offset >> 32);
    const DWORD low =
        SetFilePointer(m_file, static_cast<LONG>(offset & 0xFFFFFFFF), &high, FILE_BEGIN);
    if (((static_cast<uint64_t>(static_cast<DWORD>(high)) << 32) | low) != offset) return E_FAIL;
    m_bufferOffset = offset;
    m_readPos = m_fill = 0;
    return S_OK;
}

char16_t TableReader::LineChar(size_t index) const {
    // The cast to BYTE keeps bytes from 0x80 up from becoming negative indexes where char is
    // signed.
    return m_utf16 ? m_wideLine[index] : AnsiTable()[static_cast<BYTE>(m_ansiLine[index])];
}

HRESULT TableReader::Fill() {
    DWORD got = 0;
    // The kept contents are all there is: the next read meets the end.
    if (!m_keptContents && !ReadFile(m_file, m_buffer.get(), m_bufferBytes, &got, nullptr)) {
        return E_FAIL;
    }
    m_bufferOffset += m_fill;
    m_readPos = 0;
    m_fill = got;
    return got == 0 ? S_FALSE : S_OK;
}

HRESULT TableReader::ReadByte(BYTE& byte) {
    if (m_readPos == m_fill) {
        const HRESULT hr = Fill();
        if (hr != S_OK) return hr;
    }
    byte = m_data[m_readPos++];
    return S_OK;
}

HRESULT TableReader::ReadLine() {
    // Counted before reading, so that after a failure m_line names the line that failed.
    ++m_line;
    m_lineLength = 0;
    m_lineTooLong = false;
    return m_utf16 ? ReadWideLine() : ReadAnsiLine();
}

HRESULT TableReader::ReadAnsiLine() {
    for (;;) {
        if (m_readPos == m_fill) {
            const HRESULT hr = Fill();
            if (hr != S_OK) return hr;  // the end of the file loses a partial line
        }
        const BYTE* start = m_data + m_readPos;
        const DWORD available = m_fill - m_readPos;
        const auto* cr = static_cast<const BYTE*>(std::memchr(start, kCR, available));
        const size_t take = cr ? static_cast<size_t>(cr - start) : available;
        if (m_lineLength + take > kTableLineMaxAnsiChars) {
            m_lineTooLong = true;
            return E_FAIL;
        }
        std::memcpy(m_ansiLine.data() + m_lineLength, start, take);
        m_lineLength += take;
        m_readPos += static_cast<DWORD>(take);
        if (cr) {
            ++m_readPos;
            BYTE dropped;  // the LF, or whatever follows the CR
            return ReadByte(dropped);
        }
    }
}

// Going through ReadByte lets a unit straddle two buffer fills. The low byte comes first: 41 00
// becomes 0x0041. The CR is tested before the limit, so 2047 units followed by a CR still fit.
HRESULT TableReader::ReadWideLine() {
    for (;;) {
        BYTE low, high;
        HRESULT hr = ReadByte(low);
        if (hr == S_OK) hr = ReadByte(high);
        if (hr != S_OK) return hr;
        const char16_t unit = static_cast<char16_t>(low | (high << 8));
        if (unit == kCR) {
            hr = ReadByte(low);
            if (hr == S_OK) hr = ReadByte(high);
            return hr;
        }
        if (m_lineLength + 1 > kTableLineMaxWideChars) {
            m_lineTooLong = true;
            return E_FAIL;
        }
        m_wideLine[m_lineLength++] = unit;
    }
}

HRESULT TableReader::MoveNext() {
    if (!IsOpen()) return E_FAIL;
    m_hasRow = false;
    if (m_atEnd) return S_FALSE;
    ++m_row;
    const HRESULT hr = ReadLine();
    if (hr == S_FALSE || (hr == S_OK && m_sectionMode && m_lineLength > 0 && LineChar(0) == u'#')) {
        --m_row;
        m_atEnd = true;
        return S_FALSE;
    }
    if (FAILED(hr)) return hr;
    m_hasRow = true;
    m_fields.clear();
    m_firstCut = -1;
    m_cutCount = 0;
    return S_OK;
}

// A field that starts with a double quote is read in quoted mode. In quoted mode a double quote
// is dropped and ends quoted mode; outside it a comma ends the field and a double quote is kept
// and starts quoted mode. So "" inside a field stands for one double quote.
void TableReader::SplitFields() {
    m_fieldText.clear();
    m_fields.clear();
    m_firstCut = -1;
    m_cutCount = 0;
    size_t i = 0;
    for (;;) {
        // Example: the line "x,""y""",z gives two fields, x,"y" and z. The first comma lies inside
        // quotes and is kept, and each doubled quote leaves one behind.
        const bool quoted = i < m_lineLength && LineChar(i) == u'"';
        bool inQuotes = quoted;
        if (quoted) ++i;
        const size_t offset = m_fieldText.size();
        bool more = false;
        while (i < m_lineLength) {
            const char16_t c = LineChar(i++);
            if (inQuotes) {
                if (c == u'"') {
                    inQuotes = false;
                } else {
                    m_fieldText.push_back(c);
                }
            } else if (c == u',') {
                more = true;
                break;
            } else {
                if (c == u'"') inQuotes = true;
                m_fieldText.push_back(c);
            }
        }
        size_t length = m_fieldText.size() - offset;
        if (length > kTableFieldMaxChars) {
            if (m_firstCut < 0) m_firstCut = static_cast<LONG>(m_fields.size());
            ++m_cutCount;
            length = kTableFieldMaxChars;
            // Drops the excess from the shared text as well, so the next field starts right behind
            // the kept part. Of 300 characters, 248 stay.
            m_fieldText.resize(offset + length);
        }
        // Offsets are stored rather than pointers, because m_fieldText may move while later fields
        // are appended.
        m_fields.push_back({offset, length, quoted});
        // Only a comma asks for another field: "a," gives two, the second empty, and an empty line
        // gives one empty field.
        if (!more) return;
    }
}

// Does not advance: a second call splits the same line again and returns a new array, which the
// caller must release. On failure rows is left as VT_EMPTY.
HRESULT TableReader::GetRows(LONG, VARIANT, VARIANT, VARIANT* rows) {
    if (!rows) return E_POINTER;
    VariantInit(rows);
    if (!m_hasRow) return E_FAIL;
    return GuardOutOfMemory([&]() -> HRESULT {
        SplitFields();
        SAFEARRAY* array =
            SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(m_fields.size()));
        if (!array) return NoteIfOutOfMemory(E_OUTOFMEMORY);
        VARIANT* elements = nullptr;
        SafeArrayAccessData(array, reinterpret_cast<void**>(&elements));
        for (size_t f = 0; f < m_fields.size(); ++f) {
            const FieldSpan& span = m_fields[f];
            // A field written as "" is quoted and so becomes a zero-length string, which keeps it
            // apart from a field with nothing between its commas.
            if (span.length == 0 && !span.quoted) continue;  // stays VT_EMPTY: no value
            BSTR text =
                SysAllocStringLen(m_fieldText.data() + span.offset, static_cast<UINT>(span.length));
            if (!text) {
                // The array must be unlocked before it can be destroyed; destroying it also frees
                // the strings already stored in it.
                SafeArrayUnaccessData(array);
                SafeArrayDestroy(array);
                return NoteIfOutOfMemory(E_OUTOFMEMORY);
            }
            elements[f].vt = VT_BSTR;
            elements[f].bstrVal = text;
        }
        SafeArrayUnaccessData(array);
        rows->vt = VT_ARRAY | VT_VARIANT;
        rows->parray = array;
        return S_OK;
    });
}

HRESULT TableReader::Close() {
    if (!IsOpen()) return E_FAIL;
    CloseFile();
    return S_OK;
}

HRESULT TableReader::GetPosition(TableRowPosition* position) {
    if (!position) return E_POINTER;
    *position = {m_row,      m_line,     static_cast<DWORD>(m_fields.size()),
                 m_firstCut, m_cutCount, m_lineTooLong ? TRUE : FALSE};
    return S_OK;
}

HRESULT CreateTableReader(ITableReader** reader, SectionIndex* sections) {
    if (!reader) return E_POINTER;
    *reader = nullptr;
    ComPtr<TableReader> made;
    const HRESULT hr = NoteIfOutOfMemory(CreateComObject(made));
    if (FAILED(hr)) return hr;
    made->ShareSectionIndex(sections);
    *reader = made.Detach();
    return S_OK;
}
