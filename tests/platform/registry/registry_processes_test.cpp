// Several processes, and several threads of one process, sharing one store file.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/codepage.h"
#include "registry_store_fixture.h"

namespace {

// Lets two forked processes, and later four threads, write one registry store at the same time,
// then checks that no value is missing. The children wait on a pipe until the parent releases
// them, write their own values and report through their exit code; the parent waits for both
// before it enumerates the shared key. Another test has a child change a value that the parent has
// already read, and expects the parent's next read and its next save to keep that change.
constexpr int kWritesPerProcess = 300;

// Child body: waits for the start signal, then writes its own values one call at a time.
[[noreturn]] void WriteValues(int startPipe, char prefix) {
    char go = 0;
    // Blocks until the parent writes a byte. If the write ends are closed without one, read
    // returns 0 and the child exits with 3; codes 3, 4 and 5 tell which step failed. _exit skips
    // the exit handlers and buffered output inherited from the test runner.
    if (read(startPipe, &go, 1) != 1) _exit(3);
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Shared", 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr) != ERROR_SUCCESS) {
        _exit(4);
    }
    for (int i = 0; i < kWritesPerProcess; ++i) {
        // Names run from A0 to A299 or from B0 to B299 and hold their own number, so the parent
        // can check a name against its data.
        const std::u16string name = Utf8ToUtf16(std::string(1, prefix) + std::to_string(i));
        DWORD value = static_cast<DWORD>(i);
        if (RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&value),
                           sizeof value) != ERROR_SUCCESS) {
            _exit(5);
        }
    }
    RegCloseKey(key);
    _exit(0);
}

TEST_F(RegistryStoreTest, TwoProcessesWritingAtOnceLoseNeitherProcessesValues) {
    int start[2];
    ASSERT_EQ(pipe(start), 0);
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        children[c] = fork();
        ASSERT_GE(children[c], 0);
        if (children[c] == 0) {
            close(start[1]);
            // Does not return, so the child neither forks again nor runs the parent's checks
            // below.
            WriteValues(start[0], c == 0 ? 'A' : 'B');
        }
    }
    close(start[0]);
    ASSERT_EQ(write(start[1], "gg", 2), 2);  // both start together
    close(start[1]);
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    }

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Shared", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    std::set<std::u16string> seen;
    char16_t name[64];
    for (DWORD i = 0;; ++i) {
        // The call overwrites length and size, so both are set anew for every index.
        DWORD length = 64, value = 0, size = sizeof value;
        LONG error = RegEnumValueW(key, i, name, &length, nullptr, nullptr,
                                   reinterpret_cast<BYTE*>(&value), &size);
        if (error == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(error, ERROR_SUCCESS);
        // A17 must hold 17: this catches data stored under another name.
        EXPECT_EQ(Utf16ToUtf8(name).substr(1), std::to_string(value));
        seen.insert(name);
    }
    RegCloseKey(key);
    EXPECT_EQ(seen.size(), 2u * kWritesPerProcess);
    for (char prefix : {'A', 'B'}) {
        for (int i = 0; i < kWritesPerProcess; ++i) {
            EXPECT_TRUE(seen.contains(Utf8ToUtf16(std::string(1, prefix) + std::to_string(i))))
                << prefix << i;
        }
    }
}

TEST_F(RegistryStoreTest, ChangeMadeByAnotherProcessIsSeenAtTheNextRead) {
    HKEY key = CreateTestKey();
    ASSERT_EQ(SetString(key, u"FileName", u"mine"), ERROR_SUCCESS);
    EXPECT_EQ(QueryString(key, u"FileName"), u"mine");  // now held in this process's view
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child inherits the open key and a copy of the parent's memory. Its write does not touch
    // the parent's copy, so the parent has to learn of the change through the store.
    if (child == 0) _exit(SetString(key, u"FileName", u"theirs") == ERROR_SUCCESS ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(QueryString(key, u"FileName"), u"theirs");
    // ... and this process's next write keeps it.
    ASSERT_EQ(SetString(key, u"Other", u"x"), ERROR_SUCCESS);
    // Makes the check below cover what was saved, not just what is in memory.
    ReloadFromFile();
    EXPECT_EQ(QueryString(key, u"FileName"), u"theirs");
    RegCloseKey(key);
}

TEST_F(RegistryStoreTest, ThreadsWritingAndReadingAtOnceLoseNothing) {
    constexpr int kThreads = 4;
    constexpr int kWrites = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            HKEY key = nullptr;
            RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Shared", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr);
            for (int i = 0; i < kWrites; ++i) {
                const std::u16string name =
                    Utf8ToUtf16("T" + std::to_string(t) + "-" + std::to_string(i));
                SetString(key, name.c_str(), name);
                EXPECT_EQ(QueryString(key, name.c_str()), name);
            }
            RegCloseKey(key);
        });
    }
    for (std::thread& thread : threads) thread.join();
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Shared", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    DWORD count = 0;
    char16_t name[64];
    for (DWORD length = 64; RegEnumValueW(key, count, name, &length, nullptr, nullptr, nullptr,
                                          nullptr) == ERROR_SUCCESS;
         length = 64) {
        ++count;
    }
    // 4 threads with 40 names apiece, T0-0 to T3-39, make 160 values.
    EXPECT_EQ(count, static_cast<DWORD>(kThreads * kWrites));
    RegCloseKey(key);
}

}  // namespace
