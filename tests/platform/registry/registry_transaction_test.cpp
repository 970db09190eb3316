// Transactions of the store: read-modify-write cycles that no other writer interleaves with.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "registry_store_fixture.h"

namespace {

// Checks that registry::RunTransaction makes several registry calls act as one. Four processes,
// then four threads, raise one counter 50 times apiece through IncrementCounter, so a lost update
// shows as a total below 200. Further tests pass a lambda that mixes writes, reads and a nested
// transaction, one that returns an error, and one that must not run because the file is read-only.
// The lambda's return code decides the outcome: ERROR_SUCCESS saves its changes together, while
// the error returned here drops them.
constexpr int kWriters = 4;
constexpr int kIncrements = 50;

DWORD QueryNumber(HKEY key, const char16_t* name) {
    // Starts at 0, which is the result when the value does not exist yet, so the first increment
    // stores 1.
    DWORD value = 0, size = sizeof value;
    RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
    return value;
}

LONG SetNumber(HKEY key, const char16_t* name, DWORD value) {
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                          sizeof value);
}

// Reads the counter, then writes it back one higher, in separate calls: only the transaction
// keeps another writer from slipping in between.
LONG IncrementCounter() {
    return registry::RunTransaction([] {
        HKEY key = nullptr;
        LONG error = RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Test", 0, nullptr, 0,
                                     KEY_ALL_ACCESS, nullptr, &key, nullptr);
        // Returned from the lambda, the error becomes the transaction's result, which the callers
        // check.
        if (error != ERROR_SUCCESS) return error;
        error = SetNumber(key, u"Counter", QueryNumber(key, u"Counter") + 1);
        RegCloseKey(key);
        return error;
    });
}

[[noreturn]] void IncrementInChild(int startPipe) {
    char go = 0;
    if (read(startPipe, &go, 1) != 1) _exit(3);
    for (int i = 0; i < kIncrements; ++i) {
        if (IncrementCounter() != ERROR_SUCCESS) _exit(4);
    }
    _exit(0);
}

TEST_F(RegistryStoreTest, TransactionsOfSeveralProcessesAtOnceKeepEveryIncrement) {
    int start[2];
    ASSERT_EQ(pipe(start), 0);
    std::vector<pid_t> children;
    for (int c = 0; c < kWriters; ++c) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(start[1]);
            IncrementInChild(start[0]);
        }
        children.push_back(child);
    }
    close(start[0]);
    // One byte releases one child, so the literal needs at least kWriters characters.
    ASSERT_EQ(write(start[1], "gggg", kWriters), kWriters);
    close(start[1]);
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    }
    HKEY key = CreateTestKey();
    // 4 writers * 50 increments = 200. If two writers both read 7 and both stored 8, one increment
    // would be lost and the total would be 199.
    EXPECT_EQ(QueryNumber(key, u"Counter"), static_cast<DWORD>(kWriters * kIncrements));
    RegCloseKey(key);
}

TEST_F(RegistryStoreTest, TransactionsOfSeveralThreadsAtOnceKeepEveryIncrement) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kWriters; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < kIncrements; ++i) EXPECT_EQ(IncrementCounter(), ERROR_SUCCESS);
        });
    }
    for (std::thread& thread : threads) thread.join();
    HKEY key = CreateTestKey();
    EXPECT_EQ(QueryNumber(key, u"Counter"), static_cast<DWORD>(kWriters * kIncrements));
    RegCloseKey(key);
}

TEST_F(RegistryStoreTest, TransactionSeesItsOwnChangesAndSavesThemTogetherAtItsEnd) {
    HKEY key = CreateTestKey();
    ASSERT_EQ(SetString(key, u"Kept", u"before"), ERROR_SUCCESS);
    // Taken after Kept is saved, so an equal file inside the transaction proves that none of its
    // changes were written yet.
    const std::string before = ReadStoreFile();
    const LONG result = registry::RunTransaction([&] {
        EXPECT_EQ(SetString(key, u"First", u"one"), ERROR_SUCCESS);
        HKEY made = CreateTestKey(u"Made");
        EXPECT_EQ(SetString(made, u"Second", u"two"), ERROR_SUCCESS);
        EXPECT_EQ(QueryString(made, u"Second"), u"two");
        RegCloseKey(made);
        // A nested transaction joins this one instead of waiting for it.
        EXPECT_EQ(registry::RunTransaction([&] { return RegDeleteValueW(key, u"Kept"); }),
                  ERROR_SUCCESS);
        EXPECT_EQ(ReadStoreFile(), before);  // nothing is on disk before the end
        return static_cast<LONG>(ERROR_SUCCESS);
    });
    ASSERT_EQ(result, ERROR_SUCCESS);
    ReloadFromFile();
    HKEY reread = CreateTestKey(u"Made");
    // key was opened before the reload and must still work against the copied store.
    EXPECT_EQ(QueryString(key, u"First"), u"one");
    EXPECT_EQ(QueryString(reread, u"Second"), u"two");
    LONG error = ERROR_SUCCESS;
    // The returned text is empty both for a missing value and for an empty one, so the error code
    // has to tell them apart.
    QueryString(key, u"Kept", &error);
    EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
    RegCloseKey(reread);
    RegCloseKey(key);
}

TEST_F(RegistryStoreTest, FailedTransactionDropsEveryChangeItMade) {
    HKEY key = CreateTestKey();
    ASSERT_EQ(SetString(key, u"Value", u"before"), ERROR_SUCCESS);
    const std::string before = ReadStoreFile();
    const LONG result = registry::RunTransaction([&] {
        SetString(key, u"Value", u"changed");
        // Also removes the key that the open handle refers to, so the read after the failure shows
        // that the tree is back and the handle still works.
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE");
        return static_cast<LONG>(ERROR_INVALID_DATA);
    });
    EXPECT_EQ(result, ERROR_INVALID_DATA);
    EXPECT_EQ(ReadStoreFile(), before);
    EXPECT_EQ(QueryString(key, u"Value"), u"before");  // this process's view is dropped too
    RegCloseKey(key);
}

TEST_F(RegistryStoreTest, TransactionOnAReadOnlyStoreFailsWithoutRunning) {
    HKEY key = CreateTestKey();
    ASSERT_EQ(SetString(key, u"Value", u"before"), ERROR_SUCCESS);
    // Done after the first write, because the store file has to exist before its mode can change.
    ASSERT_EQ(chmod(storePath_.c_str(), 0444), 0);
    bool ran = false;
    EXPECT_EQ(registry::RunTransaction([&] {
                  ran = true;
                  return static_cast<LONG>(ERROR_SUCCESS);
              }),
              ERROR_ACCESS_DENIED);
    // Shows that the refusal comes before the lambda is called, not when its changes would be
    // saved.
    EXPECT_FALSE(ran);
    EXPECT_NE(registry::StoreProblem().find("read-only"), std::string::npos);
    RegCloseKey(key);
}

}  // namespace
