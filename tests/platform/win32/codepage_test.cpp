// UTF-8, UTF-16 and Windows-1252 conversions.
#include "platform/win32/codepage.h"

#include <gtest/gtest.h>

// Checks text conversion between UTF-16 and both Windows-1252 and UTF-8, first through the helper
// functions, then through the Win32 calls. The helpers substitute for what they cannot convert,
// while the calls also have to report sizes, short buffers and the use of a default character.
TEST(Codepage, AnsiMapsTheWindows1252HighRange) {
    EXPECT_EQ(AnsiToUtf16("\x80\x9F\xE9"), u"\u20AC\u0178\u00E9");
    EXPECT_EQ(AnsiToUtf16("\x81"), u"\u0081");  // no character in 1252: kept as the C1 control
    EXPECT_EQ(Utf16ToAnsi(u"\u20AC\u00E9\u4E2D"), "\x80\xE9?");
}

TEST(Codepage, Utf8RoundTripsAllPlanesAndReplacesBadInput) {
    // The four characters take one, two, three and four bytes in UTF-8, and the last is a
    // surrogate pair in UTF-16.
    const std::u16string text = u"A\u00E9\u20AC\U0001F600";
    EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(text)), text);
    EXPECT_EQ(Utf16ToUtf8(u"\u00E9"), "\xC3\xA9");
    EXPECT_EQ(Utf8ToUtf16("\xC3"), u"\uFFFD");          // truncated sequence
    // The pair yields a single replacement character, not one per byte.
    EXPECT_EQ(Utf8ToUtf16("\xC0\xAF"), u"\uFFFD");      // overlong form
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD");  // lone surrogate
}

TEST(Codepage, Win32CallsAnswerSizesAndFailOnShortBuffers) {
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, nullptr, 0), 4);  // terminator counted
    WCHAR wide[4];
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, wide, 4), 4);
    EXPECT_EQ(std::u16string(wide), u"abc");
    // Three characters do not fit in two, so the answer is 0 and not a partial count.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, wide, 2), 0);
    char narrow[8];
    BOOL usedDefault = FALSE;
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"a\u4E2D", 2, narrow, 8, "#", &usedDefault), 2);
    // With an explicit length of 2 no terminator is written, hence the counted string.
    EXPECT_EQ(std::string(narrow, 2), "a#");
    EXPECT_TRUE(usedDefault);
}
