// Running for a while.
#include "tools/quorlin/timed_run.h"

#include "platform/win32/clock.h"
#include "tools/quorlin/interrupt.h"
#include "tools/quorlin/write_command.h"

namespace {

// Waiting is done by polling: WaitWhileRunning checks for an interrupt, done() and the elapsed
// time between short sleeps, and RunWithWrites calls it twice with the writes in between.
constexpr DWORD kWaitSliceMs = 20;

}  // namespace

void WaitWhileRunning(std::optional<ULONGLONG> ms, const std::function<bool()>& done) {
    const ULONGLONG start = GetTickCount64();
    while (!Interrupted() && !done()) {
        if (ms && GetTickCount64() - start >= *ms) return;
        Sleep(kWaitSliceMs);
    }
}

ExitStatus RunWithWrites(const CommandContext& context, const std::function<bool()>& ready) {
    const ClientOptions& o = context.options;
    const auto never = [] { return false; };
    std::optional<ULONGLONG> firstHalf, secondHalf;
    if (o.seconds) {
        // 5 seconds become 2500 ms before the writes and 2500 ms after.
        firstHalf = *o.seconds * 1000ull / 2;
        secondHalf = *o.seconds * 1000ull - *firstHalf;
    }
    // ready() counts only without --seconds; a timed run writes at its halfway point regardless.
    WaitWhileRunning(firstHalf, [&] { return !firstHalf && ready(); });
    ExitStatus status = kExitOk;
    if (!o.writes.empty() && !Interrupted()) status = WriteItems(context, o.writes, false);
    WaitWhileRunning(secondHalf, never);
    return status;
}
