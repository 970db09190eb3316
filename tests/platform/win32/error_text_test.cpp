// Win32 errors and errno values as text for people, with their numbers.
#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>

#include "platform/win32/error_text.h"

namespace {

// Checks that error numbers become readable text that keeps the number, and that the table behind
// the Win32 texts has no duplicate codes or names.
TEST(ErrorText, Win32ErrorsReadAsWordsWithTheirNumber) {
    EXPECT_EQ(DescribeWin32Error(ERROR_KEY_DELETED), "the registry key was deleted (error 1018)");
    EXPECT_EQ(DescribeWin32Error(ERROR_ACCESS_DENIED), "access denied (error 5)");
    // A code without a table entry falls back to the bare number.
    EXPECT_EQ(DescribeWin32Error(4242), "Win32 error 4242");
    ASSERT_NE(FindWin32Error(1460), nullptr);
    EXPECT_STREQ(FindWin32Error(1460)->name, "ERROR_TIMEOUT");
}

TEST(ErrorText, ErrnoValuesReadAsTheSystemsTextWithTheirNumber) {
    // The numbers 13 and 2 are the Linux values, and the text is expected in lower case.
    EXPECT_EQ(DescribeErrno(EACCES), "permission denied (errno 13)");
    EXPECT_EQ(DescribeErrno(ENOENT), "no such file or directory (errno 2)");
}

TEST(ErrorText, EachCodeAndEachNameAppearsOnceWithAText) {
    std::set<DWORD> codes;
    std::set<std::string> names;
    for (const Win32ErrorInfo& entry : Win32ErrorTable()) {
        // insert reports false in second for a value already present, so a duplicate is named in
        // the failure message.
        EXPECT_TRUE(codes.insert(entry.code).second) << entry.name;
        EXPECT_TRUE(names.insert(entry.name).second) << entry.name;
        EXPECT_GT(std::string(entry.text).size(), 3u) << entry.name;
    }
}

}  // namespace
