// Per-thread message queues.
#include "platform/win32/message_queue.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "platform/win32/clock.h"
#include "platform/win32/thread.h"

namespace {

// Gives each thread id a first-in, first-out message queue, created on first use. One lock guards
// the map and all queues, while each queue has its own condition variable, so a post wakes only
// readers of that queue. WM_QUIT travels as an ordinary message, behind those posted earlier.
struct Queue {
    std::deque<MSG> messages;
    std::condition_variable arrived;
};

std::mutex g_queuesLock;
std::map<DWORD, std::shared_ptr<Queue>> g_queues;

// The caller must hold g_queuesLock, as this may insert into the map.
std::shared_ptr<Queue> QueueOf(DWORD threadId) {
    auto& queue = g_queues[threadId];
    if (!queue) queue = std::make_shared<Queue>();
    return queue;
}

}  // namespace

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    std::lock_guard guard(g_queuesLock);
    auto queue = QueueOf(threadId);
    queue->messages.push_back(MSG{nullptr, message, wParam, lParam, GetTickCount()});
    queue->arrived.notify_all();
    return TRUE;
}

void PostQuitMessage(int exitCode) {
    PostThreadMessageW(GetCurrentThreadId(), WM_QUIT, static_cast<WPARAM>(exitCode), 0);
}

BOOL GetMessageW(MSG* msg, HWND, UINT, UINT) {
    std::unique_lock lock(g_queuesLock);
    auto queue = QueueOf(GetCurrentThreadId());
    // Waiting releases the lock so that others can post; the condition also covers spurious
    // wakeups.
    queue->arrived.wait(lock, [&] { return !queue->messages.empty(); });
    *msg = queue->messages.front();
    queue->messages.pop_front();
    return msg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL PeekMessageW(MSG* msg, HWND, UINT, UINT, UINT removeFlags) {
    std::lock_guard guard(g_queuesLock);
    auto queue = QueueOf(GetCurrentThreadId());
    if (queue->messages.empty()) return FALSE;
    *msg = queue->messages.front();
    // Without PM_REMOVE the message stays at the front for the next read.
    if (removeFlags & PM_REMOVE) queue->messages.pop_front();
    return TRUE;
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

// Thread messages have no window procedure to go to.
LRESULT DispatchMessageW(const MSG*) { return 0; }
