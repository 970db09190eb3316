// Names and short texts of the result codes that the server and its clients meet: the generic
// COM and OLE Automation codes, every OPC Data Access and Alarms and Events code, and the Win32
// errors of the platform layer (platform/win32/error_text.h) in their HRESULT form.
#pragma once

#include <span>
#include <string>

#include "platform/win32/types.h"

struct HResultInfo {
    HRESULT value;
    const char* name;  // as Windows and the OPC headers spell it: "OPC_E_UNKNOWNITEMID"
    const char* text;  // a short explanation for people, without a final period
};

// Every entry, one per value. OPC_E_INVALIDBRANCHNAME shares its value with OPC_E_INVALID_PID:
// the entry carries the Data Access name and mentions the other in its text.
std::span<const HResultInfo> HResultTable();

// The entry of hr, or null when the table has none.
const HResultInfo* FindHResult(HRESULT hr);

// "OPC_E_UNKNOWNITEMID"; empty for a code the table does not know.
std::string HResultName(HRESULT hr);

// "0xC0040007 OPC_E_UNKNOWNITEMID (no such item in the server's address space)". A code the
// table does not know still gets a hint from its facility: "0x800700AA (Win32 error 170)".
std::string DescribeHResult(HRESULT hr);
