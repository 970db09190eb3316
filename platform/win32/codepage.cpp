// Code-page conversions.
#include "platform/win32/codepage.h"

#include <algorithm>
#include <cstring>

#include "platform/win32/last_error.h"

namespace {

// Windows-1252 characters for the bytes 0x80 to 0x9F.
constexpr char16_t kHigh1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Outside 0x80 to 0x9F a 1252 byte equals its character's value, so only that range goes through
// the table: 0x80 reads entry 0 and gives U+20AC, while 0xE9 stays U+00E9.
char16_t AnsiChar(unsigned char c) { return (c >= 0x80 && c < 0xA0) ? kHigh1252[c - 0x80] : c; }

// The 1252 byte for a character, or -1.
int AnsiByte(char16_t c) {
    // U+0080 to U+009F are left out here on purpose: the search below finds U+0081, which the
    // table maps to itself, but not U+0080, whose byte means U+20AC.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return c;
    // The position gives the byte back: U+0178 is entry 31, so it returns 0x80 + 31 = 0x9F.
    for (int i = 0; i < 32; ++i)
        if (kHigh1252[i] == c) return 0x80 + i;
    return -1;
}

// Writes one to four bytes by the size of cp and does no checking of its own; NextUtf16 has
// already replaced lone surrogates. U+20AC takes the three-byte branch and becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void AppendUtf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out += static_cast<char16_t>(cp);
    } else {
        // The offset leaves 20 bits, ten for each surrogate. U+1F600 becomes 0xF600, whose upper
        // bits 0x3D give D83D and lower bits 0x200 give DE00.
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (cp >> 10));
        out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
}

// Decodes one UTF-8 sequence at text[i]; advances i.
char32_t NextUtf8(std::string_view text, size_t& i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    // The lead byte is consumed before any check, so each call moves i forward and the callers'
    // loops end even on invalid text. The caller must ensure i < text.size().
    const unsigned char lead = byte(i++);
    if (lead < 0x80) return lead;
    int extra;
    char32_t cp;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        cp = lead & 0x07;
    } else {
        // A continuation byte without a lead (0x80 to 0xBF) or a byte from 0xF8 up.
        return 0xFFFD;
    }
    for (int k = 0; k < extra; ++k) {
        // The offending byte is not consumed, so it starts the next sequence: E2 41 gives U+FFFD
        // and then 'A'.
        if (i >= text.size() || (byte(i) & 0xC0) != 0x80) return 0xFFFD;
        cp = (cp << 6) | (byte(i++) & 0x3F);
    }
    // The smallest value that needs this many extra bytes. C0 80 decodes to 0, below the 0x80
    // required for one extra byte, and is rejected as overlong.
    static constexpr char32_t kMinimum[4] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMinimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
    return cp;
}

// Joins a high and a low surrogate into one character: D83D DE00 gives 0x10000 + (0x3D << 10) +
// 0x200 = U+1F600. A surrogate without its partner consumes just itself, so the unit after it is
// still decoded normally.
char32_t NextUtf16(std::u16string_view text, size_t& i) {
    const char16_t unit = text[i++];
    if (unit < 0xD800 || unit > 0xDFFF) return unit;
    if (unit < 0xDC00 && i < text.size() && text[i] >= 0xDC00 && text[i] <= 0xDFFF)
        return 0x10000 + ((unit - 0xD800) << 10) + (text[i++] - 0xDC00);
    return 0xFFFD;
}

bool IsAnsi(UINT codePage) { return codePage == CP_ACP || codePage == CP_1252; }

// Copies a converted string into a Win32-style destination buffer.
template <typename Char>
int Deliver(const std::basic_string<Char>& converted, Char* destination, int destinationSize) {
    const int needed = static_cast<int>(converted.size());
    // Answered before the destination is touched, so a size query may pass a null pointer.
    if (destinationSize == 0) return needed;
    // All or nothing: a buffer that is too small is left unwritten. No terminator is added here;
    // there is one in the output only if it was part of the converted text.
    if (destinationSize < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::copy(converted.begin(), converted.end(), destination);
    return needed;
}

}  // namespace

size_t WideLength(const WCHAR* text) {
    size_t n = 0;
    while (text[n]) ++n;
    return n;
}

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    // Enough for any input, because a sequence never yields more units than it has bytes; four
    // bytes make two units.
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) AppendUtf16(out, NextUtf8(text, i));
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    // Only a starting size: a unit from U+0800 up grows to three bytes.
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) AppendUtf8(out, NextUtf16(text, i));
    return out;
}

std::u16string AnsiToUtf16(std::string_view text) {
    // Each byte gives exactly one unit, so the result can be sized up front.
    std::u16string out(text.size(), u'\0');
    std::transform(text.begin(), text.end(), out.begin(),
                   [](char c) { return AnsiChar(static_cast<unsigned char>(c)); });
    return out;
}

std::string Utf16ToAnsi(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const char32_t cp = NextUtf16(text, i);
        // The range test must come before the cast, which would cut U+120AC down to 0x20AC and
        // output the euro sign. A surrogate pair is one character here and yields a single '?'.
        const int byte = cp < 0x10000 ? AnsiByte(static_cast<char16_t>(cp)) : -1;
        out += byte < 0 ? '?' : static_cast<char>(byte);
    }
    return out;
}

int MultiByteToWideChar(UINT codePage, DWORD, const char* source, int sourceLength,
                        WCHAR* destination, int destinationSize) {
    if (!source || sourceLength < -1 || destinationSize < 0 || (!IsAnsi(codePage) && codePage != CP_UTF8)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const size_t length = sourceLength == -1 ? std::strlen(source) + 1 : static_cast<size_t>(sourceLength);
    const std::string_view text(source, length);
    const std::u16string converted = IsAnsi(codePage) ? AnsiToUtf16(text) : Utf8ToUtf16(text);
    return Deliver(converted, destination, destinationSize);
}

int WideCharToMultiByte(UINT codePage, DWORD, const WCHAR* source, int sourceLength,
                        char* destination, int destinationSize, const char* defaultChar,
                        BOOL* usedDefaultChar) {
    if (!source || sourceLength < -1 || destinationSize < 0 || (!IsAnsi(codePage) && codePage != CP_UTF8)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const size_t length = sourceLength == -1 ? WideLength(source) + 1 : static_cast<size_t>(sourceLength);
    const std::u16string_view text(source, length);
    // Cleared before the code page is chosen, so a UTF-8 conversion reports FALSE even when it
    // replaced a lone surrogate by U+FFFD.
    if (usedDefaultChar) *usedDefaultChar = FALSE;
    if (!IsAnsi(codePage)) return Deliver(Utf16ToUtf8(text), destination, destinationSize);
    std::string converted;
    // The same loop as in Utf16ToAnsi, repeated because the caller chooses the replacement and
    // wants to know whether it was used.
    for (size_t i = 0; i < text.size();) {
        const char32_t cp = NextUtf16(text, i);
        const int byte = cp < 0x10000 ? AnsiByte(static_cast<char16_t>(cp)) : -1;
        if (byte >= 0) {
            converted += static_cast<char>(byte);
        } else {
            // Only the first byte of defaultChar is used.
            converted += defaultChar ? *defaultChar : '?';
            if (usedDefaultChar) *usedDefaultChar = TRUE;
        }
    }
    return Deliver(converted, destination, destinationSize);
}
