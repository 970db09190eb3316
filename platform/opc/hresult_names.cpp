// The table of result-code names.
#include "platform/opc/hresult_names.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/com/IDispatch.h"
#include "platform/com/class_objects.h"
#include "platform/com/guid.h"
#include "platform/com/rpc_errors.h"
#include "platform/opc/opc_errors.h"
#include "platform/win32/error_text.h"

namespace {

// clang-format off
constexpr HResultInfo kComTable[] = {
    // Success and the generic COM codes.
    {S_OK,                      "S_OK",                      "success"},
    {S_FALSE,                   "S_FALSE",                   "success, but not for every entry (or nothing more to do)"},
    {E_UNEXPECTED,              "E_UNEXPECTED",              "unexpected failure"},
    {E_NOTIMPL,                 "E_NOTIMPL",                 "not implemented by this server"},
    {E_NOINTERFACE,             "E_NOINTERFACE",             "the object does not offer that interface"},
    {E_POINTER,                 "E_POINTER",                 "a required pointer is missing"},
    {E_ABORT,                   "E_ABORT",                   "the operation was aborted"},
    {E_FAIL,                    "E_FAIL",                    "the operation failed"},
    {E_ACCESSDENIED,            "E_ACCESSDENIED",            "access denied"},
    {E_HANDLE,                  "E_HANDLE",                  "invalid handle"},
    {E_OUTOFMEMORY,             "E_OUTOFMEMORY",             "out of memory"},
    {E_INVALIDARG,              "E_INVALIDARG",              "an argument is not valid"},
    {CLASS_E_NOAGGREGATION,     "CLASS_E_NOAGGREGATION",     "the class cannot be aggregated"},
    {CLASS_E_CLASSNOTAVAILABLE, "CLASS_E_CLASSNOTAVAILABLE", "the class factory cannot make that class"},
    {REGDB_E_CLASSNOTREG,       "REGDB_E_CLASSNOTREG",       "the class is not registered"},
    {CO_E_NOTINITIALIZED,       "CO_E_NOTINITIALIZED",       "COM is not initialised on this thread"},
    {CO_E_CLASSSTRING,          "CO_E_CLASSSTRING",          "not a valid class identifier"},
    {CO_E_OBJNOTREG,            "CO_E_OBJNOTREG",            "no class object is registered under that cookie"},
    {CO_E_OBJISREG,             "CO_E_OBJISREG",             "the class object is already registered"},
    {CO_E_SERVER_STOPPING,      "CO_E_SERVER_STOPPING",      "the server is stopping or not yet started"},
    {RPC_E_CHANGED_MODE,        "RPC_E_CHANGED_MODE",        "the thread is already in another apartment model"},
    {CONNECT_E_NOCONNECTION,    "CONNECT_E_NOCONNECTION",    "no such connection"},
    {RPC_E_DISCONNECTED,        "RPC_E_DISCONNECTED",        "the object's process or connection is gone"},
    {RPC_E_SERVER_UNAVAILABLE,  "RPC_E_SERVER_UNAVAILABLE",  "no bus could be reached"},
    {CO_E_SERVER_EXEC_FAILURE,  "CO_E_SERVER_EXEC_FAILURE",  "the bus could not start the server"},
    {CONNECT_E_ADVISELIMIT,     "CONNECT_E_ADVISELIMIT",     "the connection point takes no more sinks"},
    {CONNECT_E_CANNOTCONNECT,   "CONNECT_E_CANNOTCONNECT",   "the sink does not offer the callback interface"},
    // OLE Automation.
    {DISP_E_UNKNOWNINTERFACE,   "DISP_E_UNKNOWNINTERFACE",   "unknown interface"},
    {DISP_E_MEMBERNOTFOUND,     "DISP_E_MEMBERNOTFOUND",     "member not found"},
    {DISP_E_PARAMNOTFOUND,      "DISP_E_PARAMNOTFOUND",      "parameter not found"},
    {DISP_E_TYPEMISMATCH,       "DISP_E_TYPEMISMATCH",       "the value cannot be changed to that type"},
    {DISP_E_UNKNOWNNAME,        "DISP_E_UNKNOWNNAME",        "unknown name"},
    {DISP_E_BADVARTYPE,         "DISP_E_BADVARTYPE",         "not a valid variant type"},
    {DISP_E_EXCEPTION,          "DISP_E_EXCEPTION",          "exception occurred"},
    {DISP_E_OVERFLOW,           "DISP_E_OVERFLOW",           "the value is out of the type's range"},
    {DISP_E_BADINDEX,           "DISP_E_BADINDEX",           "index out of the array's bounds"},
    {DISP_E_ARRAYISLOCKED,      "DISP_E_ARRAYISLOCKED",      "the array is locked"},
    {DISP_E_BADPARAMCOUNT,      "DISP_E_BADPARAMCOUNT",      "wrong number of parameters"},
    {TYPE_E_ELEMENTNOTFOUND,    "TYPE_E_ELEMENTNOTFOUND",    "element not found"},
    {STG_E_FILENOTFOUND,        "STG_E_FILENOTFOUND",        "file not found"},
    // OPC Data Access.
    {OPC_E_INVALIDHANDLE,       "OPC_E_INVALIDHANDLE",       "the handle is not valid"},
    {OPC_E_BADTYPE,             "OPC_E_BADTYPE",             "the server cannot convert between the requested and the item's type"},
    {OPC_E_PUBLIC,              "OPC_E_PUBLIC",              "not allowed on a public group"},
    {OPC_E_BADRIGHTS,           "OPC_E_BADRIGHTS",           "the item's access rights do not allow this"},
    {OPC_E_UNKNOWNITEMID,       "OPC_E_UNKNOWNITEMID",       "no such item in the server's address space"},
    {OPC_E_INVALIDITEMID,       "OPC_E_INVALIDITEMID",       "the item ID is not well formed"},
    {OPC_E_INVALIDFILTER,       "OPC_E_INVALIDFILTER",       "the filter is not valid"},
    {OPC_E_UNKNOWNPATH,         "OPC_E_UNKNOWNPATH",         "unknown access path"},
    {OPC_E_RANGE,               "OPC_E_RANGE",               "the value is out of range"},
    {OPC_E_DUPLICATENAME,       "OPC_E_DUPLICATENAME",       "the name is already in use"},
    {OPC_S_UNSUPPORTEDRATE,     "OPC_S_UNSUPPORTEDRATE",     "the server revised the requested update rate"},
    {OPC_S_CLAMP,               "OPC_S_CLAMP",               "the value was accepted but clamped"},
    {OPC_S_INUSE,               "OPC_S_INUSE",               "removed, but clients still hold references"},
    {OPC_E_INVALIDCONFIGFILE,   "OPC_E_INVALIDCONFIGFILE",   "the server's configuration file is not valid"},
    {OPC_E_NOTFOUND,            "OPC_E_NOTFOUND",            "not found"},
    {OPC_E_INVALID_PID,         "OPC_E_INVALID_PID",         "not a property of the item (for areas: OPC_E_INVALIDBRANCHNAME, not an area name)"},
    // OPC Alarms and Events.
    {OPC_S_ALREADYACKED,        "OPC_S_ALREADYACKED",        "the condition was already acknowledged"},
    {OPC_S_INVALIDBUFFERTIME,   "OPC_S_INVALIDBUFFERTIME",   "the server revised the buffer time"},
    {OPC_S_INVALIDMAXSIZE,      "OPC_S_INVALIDMAXSIZE",      "the server revised the maximum size"},
    {OPC_S_INVALIDKEEPALIVETIME,"OPC_S_INVALIDKEEPALIVETIME","the server revised the keep-alive time"},
    {OPC_E_INVALIDTIME,         "OPC_E_INVALIDTIME",         "the time does not match the condition's last activation"},
    {OPC_E_BUSY,                "OPC_E_BUSY",                "a refresh is already running"},
    {OPC_E_NOINFO,              "OPC_E_NOINFO",              "no information for the condition"},
};
// clang-format on

// The COM and OPC entries, then each Win32 error in its HRESULT form unless a COM name has that
// value already (E_ACCESSDENIED is ERROR_ACCESS_DENIED, S_OK is ERROR_SUCCESS).
const std::vector<HResultInfo>& Table() {
    // Built once, on the first call, and not changed afterwards. That is what lets HResultTable
    // and FindHResult hand out a span and pointers into it; adding entries later could move the
    // storage under them.
    static const std::vector<HResultInfo> table = [] {
        // The COM and OPC entries go in first so that their names win over the Win32 ones. They
        // are not compared with each other, so a second entry with the same value in kComTable
        // would stay in the table, but FindHResult would not reach it.
        std::vector<HResultInfo> all(std::begin(kComTable), std::end(kComTable));
        for (const Win32ErrorInfo& error : Win32ErrorTable()) {
            // The macro leaves 0 as it is and puts other plain error codes into the Win32
            // facility: 5 becomes 0x80070005, the value of E_ACCESSDENIED, so that error is not
            // added again.
            const HRESULT hr = HRESULT_FROM_WIN32(error.code);
            const auto same = [hr](const HResultInfo& entry) { return entry.value == hr; };
            // The search covers the Win32 entries added so far as well, so of two errors with one
            // code the first is kept. The entry pushed below holds pointers, not copies, so the
            // name and text must live as long as this table.
            if (std::none_of(all.begin(), all.end(), same))
                all.push_back({hr, error.name, error.text});
        }
        return all;
    }();
    return table;
}

// The facility that COM leaves to each interface for its own codes. Two interfaces may give the
// same value different meanings, so FacilityHint can only call such a code interface-specific.
constexpr DWORD kFacilityItf = 4;

// Writes eight digits with leading zeros, so a success code such as 0x0004000D keeps the same
// width as an error.
std::string Hex(HRESULT hr) {
    char text[16];
    // %X takes an unsigned value, while HRESULT is signed and negative for errors. The result is
    // ten characters and a terminator, which fits the buffer.
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

// For codes without an entry: what their facility says about them.
std::string FacilityHint(HRESULT hr) {
    // The facility is in bits 16 to 28, and the mask drops the severity and flag bits above it:
    // 0xC0040007 shifts to 0xC004 and leaves 4, and 0x800700AA shifts to 0x8007 and leaves 7.
    const DWORD facility = (static_cast<DWORD>(hr) >> 16) & 0x1FFF;
    // HRESULT_CODE takes the low 16 bits, which hold the original Win32 number: 0x800700AA gives
    // 0xAA, written as 170.
    if (facility == FACILITY_WIN32) return "Win32 error " + std::to_string(HRESULT_CODE(hr));
    if (facility == kFacilityItf) {
        return SUCCEEDED(hr) ? "interface-specific success" : "interface-specific error";
    }
    // For other facilities only the severity bit is used, so the text says whether the call
    // succeeded and nothing more.
    return SUCCEEDED(hr) ? "success code" : "unknown error";
}

}  // namespace

// The span refers to the shared table without copying it, and its first call builds the table if
// no lookup has done so yet.
std::span<const HResultInfo> HResultTable() {
    return Table();
}

// A linear scan in table order, which returns the first entry with the value. The caller gets a
// pointer into the shared table and must not free it.
const HResultInfo* FindHResult(HRESULT hr) {
    // The loop variable has to be a reference: with a copy, the address returned below would point
    // to a local that is gone after the return.
    for (const HResultInfo& entry : Table()) {
        if (entry.value == hr) return &entry;
    }
    return nullptr;
}

std::string HResultName(HRESULT hr) {
    const HResultInfo* entry = FindHResult(hr);
    // An unknown code gives an empty string, not a null pointer or a hexadecimal form;
    // DescribeHResult is the one that returns text for each code.
    return entry ? entry->name : "";
}

std::string DescribeHResult(HRESULT hr) {
    const HResultInfo* entry = FindHResult(hr);
    // Without an entry there is no name to print, so the facility hint takes the place of the text
    // in the parentheses.
    if (!entry) return Hex(hr) + " (" + FacilityHint(hr) + ")";
    // Hex comes first and returns a std::string, which makes the rest of the line string
    // concatenation although name and text are plain character pointers.
    return Hex(hr) + " " + entry->name + " (" + entry->text + ")";
}
