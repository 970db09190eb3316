// Threads and thread message queues.
#include "platform/win32/thread.h"

#include <gtest/gtest.h>

#include "platform/win32/message_queue.h"

namespace {

// Checks that a thread's exit code reaches its handle and that a message loop on another thread
// receives what is posted to it. RunLoop and the test share a LoopResult: the thread publishes its
// id, signals ready, counts messages and keeps the quit code, and the test reads the totals after
// waiting for the thread to end.
DWORD ReturnsParameter(LPVOID parameter) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(parameter)); }

struct LoopResult {
    DWORD threadId = 0;
    int messages = 0;
    WPARAM quitCode = 0;
    HANDLE ready = nullptr;
};

DWORD RunLoop(LPVOID parameter) {
    auto* result = static_cast<LoopResult*>(parameter);
    result->threadId = GetCurrentThreadId();
    // The id has to be stored before this signal, because the test posts to it as soon as the wait
    // returns.
    SetEvent(result->ready);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0)) ++result->messages;
    // GetMessageW answers 0 for WM_QUIT, so that message ends the loop uncounted, and msg still
    // holds its parameter.
    result->quitCode = msg.wParam;
    return 0;
}

}  // namespace

TEST(Thread, HandleIsSignalledWithTheExitCodeWhenTheThreadEnds) {
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, ReturnsParameter, reinterpret_cast<LPVOID>(42), 0, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, GetCurrentThreadId());
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 42u);
    CloseHandle(thread);
}

TEST(MessageQueue, LoopRunsUntilTheQuitMessage) {
    LoopResult result;
    result.ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, RunLoop, &result, 0, nullptr);
    WaitForSingleObject(result.ready, INFINITE);
    // These posts may arrive before the loop's first GetMessageW, and the queue must keep them in
    // order: two counted messages, then quit code 7.
    PostThreadMessageW(result.threadId, WM_USER, 0, 0);
    PostThreadMessageW(result.threadId, WM_USER + 1, 0, 0);
    PostThreadMessageW(result.threadId, WM_QUIT, 7, 0);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(result.messages, 2);
    EXPECT_EQ(result.quitCode, 7u);
    CloseHandle(thread);
    CloseHandle(result.ready);
}

TEST(MessageQueue, QuitPostedBeforeTheLoopStartsIsNotLost) {
    PostQuitMessage(3);
    MSG msg;
    // PM_NOREMOVE leaves the quit message queued for GetMessageW to find.
    EXPECT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_FALSE(GetMessageW(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(msg.wParam, 3u);
}
