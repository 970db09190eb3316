// ComputedCounters: the diagnostic counters computed when read (IDs 161 to 232): scheduler work,
// tag statistics and the live and total instance counts of the counted classes.
#pragma once

#include "platform/win32/types.h"

class COPCScanner;
class TaskScheduler;

// Process-wide, like the counter provider of the host: the running server start attaches its
// scanner and pools, its stop detaches them; what is not attached reads 0. The class counts come
// from CountedInstance<Class>::Counts() of each listed class, so classes of later folders
// (COPCServer, COPCGroup, ...) count by deriving from CountedInstance<their own class>.
//
// Lock: one process-wide critical section guards the attached sources and is held while they are
// asked, so Detach waits for a read under way.
class ComputedCounters {
  public:
    struct Sources {
        COPCScanner* scanner = nullptr;
        TaskScheduler* generalPool = nullptr;
        TaskScheduler* daPool = nullptr;
        TaskScheduler* aePool = nullptr;
        DWORD componentNumThreads = 0;
        DWORD daComponentNumThreads = 0;
        DWORD aeComponentNumThreads = 0;
    };
    static void Attach(const Sources& sources);
    // Detaches only when the scanner is the attached one (a later start may have replaced it).
    static void Detach(COPCScanner* scanner);

    // The counter of an ID in 161..232; 0 for any other ID.
    static DWORD Compute(DWORD id);

    // The classes counted by IDs 191 to 211 (live) and 212 to 232 (total), in ID order.
    static constexpr int kClassCount = 21;
};
