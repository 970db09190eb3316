// The loop that reads one table and hands each row, converted to its record, to a row handler.
#pragma once

#include <functional>
#include <string_view>

#include "config/LoadReporter.h"
#include "config/SectionIndex.h"
#include "config/TableRecord.h"

// The loader's fixed messages.
inline constexpr const char* kMsgOpenFailed = "Failed opening loader for \"%s\" in DBExchange.";
inline constexpr const char* kMsgRowsFailed = "Failed loading rows in DBExchange.";
inline constexpr const char* kMsgCreateFailed = "Failed creating node in DBExchange.";
inline constexpr const char* kMsgAddFailed = "Failed adding node in DBExchange.";
inline constexpr const char* kMsgNoRecursiveParent =
    "Failed to find recursive parent in DBExchange.";
inline constexpr const char* kMsgNoParent =
    "Failed to find parent or recursive parent in DBExchange.";

// A row handler fails the row by returning an error; when it sent no failure message of its
// own, the loop sends "Failed loading rows in DBExchange." for it.
using RowHandler = std::function<HRESULT(const TableRecord& record)>;

// Opens the table `schema` with `connection` (the configuration path, or empty when the table
// is a file of its own) and runs the handler on every row: the record is cleared, each column
// present in both the row and the table is converted and stored when the conversion succeeds,
// and missing columns stay empty. Stops at the first error and returns it; S_OK at the end of
// the table. Rows with fewer fields, fields that were cut and fields that do not convert are
// reported as notes and loaded. The tables of one load share `sections`, so that their file is
// scanned once (without it each table scans the file itself).
HRESULT LoadTable(const TableSchema& schema, std::u16string_view connection, LoadReporter& reporter,
                  const RowHandler& handler, SectionIndex* sections = nullptr);
