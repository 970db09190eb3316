// ITableReader: one table of the configuration file, handed out row by row like a record set.
#pragma once

#include "platform/com/IUnknown.h"
#include "platform/oleaut/variant.h"

inline constexpr IID IID_ITableReader = com::GuidOf("6C1E2B40-93A7-4F0C-9D3E-51A0C7E2B401");

// Longest field the reader hands out; longer fields are cut to this length (and reported).
constexpr UINT kTableFieldMaxChars = 248;
// Longest line: 4095 characters in an ANSI file, 2047 in a UTF-16 file.
constexpr UINT kTableLineMaxAnsiChars = 4095;
constexpr UINT kTableLineMaxWideChars = 2047;

// Where the current row came from, for messages.
struct TableRowPosition {
    DWORD row;   // 1 for the first row of the table; after a failed MoveNext the row it failed on
    DWORD line;  // line of the file (1 for the first) of that row
    // Filled by the last GetRows of the current row (0 and -1 before it):
    DWORD fieldCount;     // fields of the row, as GetRows handed them out
    LONG firstCutField;   // index of the first field cut to kTableFieldMaxChars, -1 for none
    DWORD cutFieldCount;  // how many fields of the row were cut
    // Set when the last MoveNext (or Open) failed on a line longer than the limit.
    BOOL lineTooLong;
};

// Open(source, connection, ...): with a non-empty connection (section mode) the connection names
// the file and the source names the table "#source" inside it; with an empty connection the
// source names a file that is all rows. Either name has its extension replaced by ".txt".
// The file is ANSI (Windows-1252) unless it starts with FF FE (UTF-16LE). Lines end at CR; the
// character after the CR is dropped, and a last line without CR LF is not read.
//
// Open: S_OK (also when the table is absent: it is empty), E_HANDLE when the file cannot be
//   opened, the error of a failing read while looking for the table (E_FAIL for a line that is
//   too long or a read error). cursorType, lockType and options are accepted and not used.
// MoveNext: S_OK with a new row; S_FALSE at the end of the table (a line starting with "#" in
//   section mode, or the end of the file); E_FAIL for a line that is too long or a read error.
// GetRows: the current row as a VT_ARRAY | VT_VARIANT vector with lower bound 0, one element per
//   field: VT_EMPTY for an empty unquoted field, VT_BSTR otherwise. The row is handed out with
//   the fields it has, never padded. count, start and fields are ignored. E_FAIL without a
//   current row; E_OUTOFMEMORY when the array cannot be made.
// Close: S_OK; E_FAIL when no file is open.
struct ITableReader : IUnknown {
    static constexpr const IID& iid = IID_ITableReader;
    using Base = IUnknown;

    virtual HRESULT Open(LPCOLESTR source, LPCOLESTR connection, LONG cursorType, LONG lockType,
                         LONG options) = 0;
    virtual HRESULT MoveNext() = 0;
    virtual HRESULT GetRows(LONG count, VARIANT start, VARIANT fields, VARIANT* rows) = 0;
    virtual HRESULT Close() = 0;
    // Not a record-set operation: where the current row is, for the loader's messages.
    virtual HRESULT GetPosition(TableRowPosition* position) = 0;

  protected:
    ~ITableReader() = default;
};

class SectionIndex;
// A new reader with no file open. Readers given the same index scan their file once between
// them (see SectionIndex); the index must outlive the reader.
HRESULT CreateTableReader(ITableReader** reader, SectionIndex* sections = nullptr);
