// How an operation hands one task per port group to a worker pool.
#pragma once

#include <functional>

// Runs work on a worker thread; false when it could not be queued (work is then dropped).
// The server passes one that schedules on one of its pools (never the pool whose task waits
// for the work, if that pool could run out of threads); tests pass one over std::thread. An
// empty runner makes an operation run its port groups one after the other on its own thread.
using PlcTaskRunner = std::function<bool(std::function<void()> work)>;
