// Names and texts of the Win32 error codes that the platform layer sets, and errno values as
// text, so that every program reports a failure in words together with its number.
#pragma once

#include <span>
#include <string>

#include "platform/win32/types.h"

struct Win32ErrorInfo {
    DWORD code;
    const char* name;  // as Windows spells it: "ERROR_KEY_DELETED"
    const char* text;  // a short explanation for people, without a final period
};

// Every entry, one per code.
std::span<const Win32ErrorInfo> Win32ErrorTable();

// The entry of `error`, or null when the table has none.
const Win32ErrorInfo* FindWin32Error(DWORD error);

// "the registry key was deleted (error 1018)"; a code without an entry: "Win32 error 1234".
std::string DescribeWin32Error(DWORD error);

// "permission denied (errno 13)": the system's text, starting in lower case, and the number.
std::string DescribeErrno(int errnoValue);
