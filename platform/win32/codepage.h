// Conversions between UTF-16, UTF-8 and the ANSI code page (Windows-1252).
#pragma once

#include <string>
#include <string_view>

#include "platform/win32/types.h"

constexpr UINT CP_ACP = 0;      // the ANSI code page: Windows-1252 here
constexpr UINT CP_1252 = 1252;
constexpr UINT CP_UTF8 = 65001;

// Win32 semantics: a length of -1 means zero-terminated (the terminator is converted and
// counted); a destination size of 0 asks for the needed size. Bytes of 1252 that have no
// character (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 control of the same value, as Windows
// does; characters that 1252 cannot show become defaultChar ('?' when null).
int MultiByteToWideChar(UINT codePage, DWORD flags, const char* source, int sourceLength,
                        WCHAR* destination, int destinationSize);
int WideCharToMultiByte(UINT codePage, DWORD flags, const WCHAR* source, int sourceLength,
                        char* destination, int destinationSize, const char* defaultChar,
                        BOOL* usedDefaultChar);

// The same for whole strings. Invalid UTF-8 or lone surrogates become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);
std::u16string AnsiToUtf16(std::string_view text);
std::string Utf16ToAnsi(std::u16string_view text);

// Length of a zero-terminated UTF-16 string.
size_t WideLength(const WCHAR* text);
