// One worker thread of a TaskScheduler's pool and the task it has been given.
#pragma once

#include "host/SchedulerTask.h"
#include "platform/win32/types.h"

class TaskScheduler;

// Fields other than the handles are written by the dispatcher before it signals `start` and read
// by the worker after it wakes, so the event orders them.
struct SchedulerWorker {
    enum Command : DWORD { kQuit = 1, kRun = 2 };

    // Null once a Stop from this worker's own task has taken it out of the pool; from then on
    // the record belongs to the worker's thread alone.
    TaskScheduler* owner = nullptr;
    HANDLE thread = nullptr;
    HANDLE start = nullptr;  // auto-reset
    DWORD threadId = 0;
    DWORD command = 0;
    DWORD taskHandle = 0;
    ULONGLONG taskSerial = 0;
    TaskCallback callback = nullptr;
    void* context = nullptr;
    IUnknown* object = nullptr;
};
