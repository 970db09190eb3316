// One scheduled callback of a TaskScheduler: its due time, period, mode and counted object.
#pragma once

#include <set>
#include <utility>

#include "common/instance_counter.h"
#include "platform/com/IUnknown.h"
#include "platform/win32/types.h"

using TaskCallback = void (*)(void* context);

// The scheduler's queue: (due time, handle), earliest first.
using TaskQueue = std::set<std::pair<ULONGLONG, DWORD>>;

// How a periodic task's next due time is found.
enum : DWORD {
    kTaskModeFixedRate = 0,   // previous due time + period
    kTaskModeFixedDelay = 1,  // completion time + period
};

// Counted as "SchedulerTask" (live) and "SchedulerTask(Total)" through Counts(). The scheduler
// owns each task; its fields are guarded by the scheduler's lock.
struct SchedulerTask : CountedInstance<SchedulerTask> {
    DWORD handle = 0;
    ULONGLONG serial = 0;  // unique for the scheduler's lifetime, unlike handles after a wrap
    ULONGLONG due = 0;     // FILETIME units
    DWORD periodMs = 0;    // 0 = one-shot
    DWORD mode = kTaskModeFixedRate;
    TaskCallback callback = nullptr;
    void* context = nullptr;
    IUnknown* object = nullptr;  // one reference held while the task exists
    bool queued = false;         // in the queue (waiting), else handed to a worker
    // While out of the queue the task keeps its queue node, so that putting it back at its
    // completion needs no memory.
    TaskQueue::node_type node;
};
