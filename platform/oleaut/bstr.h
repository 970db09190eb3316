// BSTR: length-prefixed, zero-terminated UTF-16 text owned by the task allocator.
#pragma once

#include "platform/win32/types.h"

// Points at the first character; the 32-bit byte length sits just before it and a zero
// character just after the last one. Null is a valid, empty BSTR. Blocks come from
// CoTaskMemAlloc, so the allocation-failure hook and the live-block count cover BSTRs
// (Windows caches freed BSTRs; we do not, so leaks show at once).
using BSTR = OLECHAR*;
using LPBSTR = BSTR*;

// Copies psz up to its terminator; null for a null psz or when out of memory.
BSTR SysAllocString(const OLECHAR* psz);
// ui characters from strIn (which may hold zeros); a null strIn leaves them zero-filled
// (Windows leaves them undefined). Null when out of memory.
BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui);
// len bytes (an odd count is kept); a null psz leaves them zero-filled.
BSTR SysAllocStringByteLen(LPCSTR psz, UINT len);
// Replaces *pbstr by a copy of psz (which may point into *pbstr). FALSE when out of memory,
// leaving *pbstr unchanged.
INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz);
INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len);
void SysFreeString(BSTR bstrString);
// Length in characters (bytes / 2, rounded down); 0 for null.
UINT SysStringLen(BSTR pbstr);
UINT SysStringByteLen(BSTR bstr);
