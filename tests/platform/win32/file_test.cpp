// Files through the Win32 calls.
#include "platform/win32/file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/win32/codepage.h"
#include "platform/win32/last_error.h"

namespace {

// Runs files through their life on the host's temporary directory: create, write, reopen, read to
// the end and delete, then the failure for a missing file and the path of the running program.
// TempPath gives each test its own fixed file name, so a file left by an earlier run may still be
// there.
std::u16string TempPath(const char* name) {
    const char* dir = std::getenv("TMPDIR");
    return Utf8ToUtf16(std::string(dir ? dir : "/tmp") + "/quorlin_file_test_" + name);
}

}  // namespace

TEST(File, WritesReadsAndReportsItsSize) {
    const std::u16string path = TempPath("rw");
    // CREATE_ALWAYS empties a leftover file, which the size check of 5 below relies on.
    HANDLE out = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    EXPECT_TRUE(WriteFile(out, "hello", 5, &done, nullptr));
    EXPECT_EQ(done, 5u);
    // The handle was opened with share mode 0, so it has to be closed before the file is opened
    // again.
    CloseHandle(out);

    HANDLE in = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(in, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileSize(in, nullptr), 5u);
    char buffer[8] = {};
    EXPECT_TRUE(ReadFile(in, buffer, sizeof buffer, &done, nullptr));
    EXPECT_EQ(std::string(buffer, done), "hello");
    // Reading at the end still succeeds; only the zero byte count tells the caller to stop.
    EXPECT_TRUE(ReadFile(in, buffer, sizeof buffer, &done, nullptr));
    EXPECT_EQ(done, 0u);  // end of file
    CloseHandle(in);
    EXPECT_TRUE(DeleteFileW(path.c_str()));
}

TEST(File, OpeningAMissingFileFailsWithFileNotFound) {
    const std::u16string path = TempPath("missing");
    EXPECT_EQ(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    // Read straight after the failing call, since a later Win32 call may overwrite the last error.
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(File, ModuleFileNameIsTheRunningExecutable) {
    WCHAR path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    ASSERT_GT(length, 0u);
    // The returned path uses forward slashes, and the test binary has to keep the name
    // win32_tests.
    EXPECT_EQ(Utf16ToUtf8(path).substr(Utf16ToUtf8(path).rfind('/') + 1), "win32_tests");
}
