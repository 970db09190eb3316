// The Win32 registry calls over one text store file in the registry-editor export syntax.
//
// Where this differs from Windows:
// - The store is one file, "Windows Registry Editor Version 5.00" syntax, kept as UTF-8 (regedit
//   exports UTF-16) so that operators can read and edit it with any editor. Its path is
//   $QUORLIN_REGISTRY, else $XDG_CONFIG_HOME/quorlin/registry.reg, else
//   ~/.config/quorlin/registry.reg. Comments in the file are not kept when it is rewritten.
// - Every write is durable at once (RegFlushKey has nothing left to do) and atomic across
//   processes; a file that cannot be parsed fails every call with ERROR_BADDB and is never
//   overwritten. A store file or directory without write permission bits is read-only even for
//   root: writes fail with ERROR_ACCESS_DENIED.
// - registry::RunTransaction makes several calls one atomic read-modify-write (Windows would
//   need the transacted registry calls for this).
// - Key and value names compare case-insensitively in ASCII only. Keys carry no security
//   descriptors, classes or per-key write times (enumeration reports the store file's time).
// - Deleting a key needs a handle opened with write access (Windows checks DELETE on the key).
// - On ERROR_MORE_DATA the enumeration calls also return the needed name size in characters.
#pragma once

#include <functional>
#include <string>

#include "platform/win32/types.h"

using REGSAM = DWORD;
using PHKEY = HKEY*;
using LPDWORD = DWORD*;
using LPBYTE = BYTE*;
using PFILETIME = FILETIME*;
struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000000));
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000001));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000002));

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;

constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM DELETE = 0x00010000;
constexpr REGSAM READ_CONTROL = 0x00020000;
constexpr REGSAM KEY_READ = READ_CONTROL | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY;
constexpr REGSAM KEY_WRITE = READ_CONTROL | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;
constexpr REGSAM KEY_EXECUTE = KEY_READ;
constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;

constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Longest key name component, in characters (without the terminator).
constexpr DWORD kMaxRegKeyNameLength = 255;
// Deepest key below a root key, as on Windows; it also bounds every walk over the tree.
constexpr size_t kMaxRegKeyDepth = 512;

LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM desired, PHKEY result);
LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options,
                     REGSAM desired, LPSECURITY_ATTRIBUTES security, PHKEY result,
                     LPDWORD disposition);
LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD dataSize);
LONG RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD dataSize);
LONG RegDeleteValueW(HKEY key, LPCWSTR valueName);
// Deletes a key that has no subkeys; a key with subkeys gives ERROR_ACCESS_DENIED.
LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey);
// Deletes the subkey with everything below it; a null subKey empties the key itself.
LONG RegDeleteTreeW(HKEY key, LPCWSTR subKey);
LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD reserved,
                   LPWSTR keyClass, LPDWORD classLength, PFILETIME lastWriteTime);
LONG RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, LPDWORD valueNameLength,
                   LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataSize);
LONG RegCloseKey(HKEY key);
LONG RegFlushKey(HKEY key);

namespace registry {

// The store file that calls use now (it follows QUORLIN_REGISTRY as it changes).
std::string StorePath();
// What went wrong in this thread's last failed store call, naming the file and, for a file
// that cannot be parsed, the line: "/path/registry.reg:12: ...". Empty after a success.
std::string StoreProblem();

// Runs `body` with the store locked against every other writer (process or thread): the
// registry calls it makes see one tree that nobody else changes meanwhile, and their changes
// are saved together when body returns ERROR_SUCCESS, else dropped. Returns body's result, or
// the store's own error when it cannot be locked, read or saved (a read-only store fails at
// once with ERROR_ACCESS_DENIED). Other threads' registry calls wait until it ends; a
// transaction started inside another joins it.
LONG RunTransaction(const std::function<LONG()>& body);

}  // namespace registry
