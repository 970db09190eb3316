// The table of Win32 error names and texts.
#include "platform/win32/error_text.h"

#include <cctype>
#include <cstring>

namespace {

// clang-format off
constexpr Win32ErrorInfo kTable[] = {
    {ERROR_SUCCESS,             "ERROR_SUCCESS",             "success"},
    {ERROR_INVALID_FUNCTION,    "ERROR_INVALID_FUNCTION",    "incorrect function"},
    {ERROR_FILE_NOT_FOUND,      "ERROR_FILE_NOT_FOUND",      "file not found"},
    {ERROR_PATH_NOT_FOUND,      "ERROR_PATH_NOT_FOUND",      "path not found"},
    {ERROR_ACCESS_DENIED,       "ERROR_ACCESS_DENIED",       "access denied"},
    {ERROR_INVALID_HANDLE,      "ERROR_INVALID_HANDLE",      "invalid handle"},
    {ERROR_NOT_ENOUGH_MEMORY,   "ERROR_NOT_ENOUGH_MEMORY",   "not enough memory"},
    {ERROR_INVALID_DATA,        "ERROR_INVALID_DATA",        "the data are not valid"},
    {ERROR_OUTOFMEMORY,         "ERROR_OUTOFMEMORY",         "out of memory"},
    {ERROR_WRITE_PROTECT,       "ERROR_WRITE_PROTECT",       "the medium is write-protected"},
    {ERROR_NOT_READY,           "ERROR_NOT_READY",           "the device is not ready"},
    {ERROR_GEN_FAILURE,         "ERROR_GEN_FAILURE",         "the device does not work"},
    {ERROR_SHARING_VIOLATION,   "ERROR_SHARING_VIOLATION",   "the file or device is in use"},
    {ERROR_HANDLE_EOF,          "ERROR_HANDLE_EOF",          "end of file reached"},
    {ERROR_NOT_SUPPORTED,       "ERROR_NOT_SUPPORTED",       "not supported"},
    {ERROR_FILE_EXISTS,         "ERROR_FILE_EXISTS",         "the file exists"},
    {ERROR_INVALID_PARAMETER,   "ERROR_INVALID_PARAMETER",   "an argument is not valid"},
    {ERROR_BROKEN_PIPE,         "ERROR_BROKEN_PIPE",         "the other end has closed the line"},
    {ERROR_INSUFFICIENT_BUFFER, "ERROR_INSUFFICIENT_BUFFER", "the buffer is too small"},
    {ERROR_INVALID_NAME,        "ERROR_INVALID_NAME",        "the name is not valid"},
    {ERROR_BAD_PATHNAME,        "ERROR_BAD_PATHNAME",        "the path is not valid"},
    {ERROR_ALREADY_EXISTS,      "ERROR_ALREADY_EXISTS",      "it exists already"},
    {ERROR_MORE_DATA,           "ERROR_MORE_DATA",           "more data are available"},
    {ERROR_NO_MORE_ITEMS,       "ERROR_NO_MORE_ITEMS",       "no more entries"},
    {ERROR_BADDB,               "ERROR_BADDB",               "the registry store cannot be parsed"},
    {ERROR_BADKEY,              "ERROR_BADKEY",              "the registry key is not valid"},
    {ERROR_CANTOPEN,            "ERROR_CANTOPEN",            "the registry key cannot be opened"},
    {ERROR_CANTREAD,            "ERROR_CANTREAD",            "the registry key cannot be read"},
    {ERROR_CANTWRITE,           "ERROR_CANTWRITE",           "the registry key cannot be written"},
    {ERROR_KEY_DELETED,         "ERROR_KEY_DELETED",         "the registry key was deleted"},
    {ERROR_IO_DEVICE,           "ERROR_IO_DEVICE",           "input/output error on the device"},
    {ERROR_TIMEOUT,             "ERROR_TIMEOUT",             "timed out"},
};
// clang-format on

}  // namespace

// The span views the constant table itself, so it stays valid for the whole run and nothing has to
// be freed.
std::span<const Win32ErrorInfo> Win32ErrorTable() {
    return kTable;
}

// Searches from the top and returns a pointer into the table, which the caller must not free.
// ERROR_SUCCESS has an entry too, so a non-null result does not mean that the code stands for a
// failure.
const Win32ErrorInfo* FindWin32Error(DWORD error) {
    // The loop variable must stay a reference: its address is returned, and the address of a copy
    // would dangle after the loop.
    for (const Win32ErrorInfo& entry : kTable) {
        if (entry.code == error) return &entry;
    }
    return nullptr;
}

std::string DescribeWin32Error(DWORD error) {
    const Win32ErrorInfo* entry = FindWin32Error(error);
    // Covers codes without an entry, so the caller gets a usable text for any number; entry must
    // not be read before this test.
    if (!entry) return "Win32 error " + std::to_string(error);
    // The first operand has to be a std::string, because two character pointers cannot be added.
    // Code 0 gives "success (error 0)".
    return std::string(entry->text) + " (error " + std::to_string(error) + ")";
}

std::string DescribeErrno(int errnoValue) {
    // Copied into a string at once, since strerror may reuse its buffer on a later call and the
    // text is changed below.
    std::string text = std::strerror(errnoValue);
    // Only the first letter is lowered, so the text can follow a colon in a message: "No such file
    // or directory" becomes "no such file or directory". The cast to unsigned char is needed
    // because tolower is undefined for negative values other than EOF, and the test keeps text[0]
    // off an empty string.
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    // The number is the value passed in, not the current errno, which strerror may itself have
    // changed.
    return text + " (errno " + std::to_string(errnoValue) + ")";
}
