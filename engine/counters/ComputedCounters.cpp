// ComputedCounters: the computed counters by ID.
#include "engine/counters/ComputedCounters.h"

#include "common/instance_counter.h"
#include "common/locks.h"
#include "engine/counters/tag_counters.h"
#include "engine/tags/COPCScanner.h"
#include "host/SchedulerTask.h"
#include "host/TaskScheduler.h"

// The counted classes; only their instance counters are used here, so a declaration suffices.
class COPCServer;
class COPCGroup;
class COPCSubscriptionGroup;
class COPCItem;
class COPCMemoryNode;
class COPCMemoryBranch;
class COPCMemoryLeaf;
class COPCClassBranch;
class COPCProperty;
class COPCTag;
class COPCReadOperation;
class COPCWriteOperation;
class COPCChannel;
class COPCAsyncRequest;
class COPCLeafPos;
class COPCBranchPos;
class COPCEventServer;
class COPCEventSubscription;

namespace {

struct Attached {
    CriticalSection lock;
    ComputedCounters::Sources sources;
};

// Built on the first call, so the lock exists before any caller can use it, whatever the order of
// static initialisation.
Attached& State() {
    static Attached state;
    return state;
}

using CountsOf = InstanceCounts& (*)();

// IDs 191 + i (live) and 212 + i (total).
// clang-format off
constexpr CountsOf kClasses[ComputedCounters::kClassCount] = {
    &CountedInstance<COPCServer>::Counts,         &CountedInstance<COPCGroup>::Counts,
    &CountedInstance<COPCSubscriptionGroup>::Counts, &CountedInstance<COPCItem>::Counts,
    &CountedInstance<COPCMemoryNode>::Counts,     &CountedInstance<COPCMemoryBranch>::Counts,
    &CountedInstance<COPCMemoryLeaf>::Counts,     &CountedInstance<COPCClassBranch>::Counts,
    &CountedInstance<COPCProperty>::Counts,       &CountedInstance<COPCScanner>::Counts,
    &CountedInstance<COPCTag>::Counts,            &CountedInstance<COPCReadOperation>::Counts,
    &CountedInstance<COPCWriteOperation>::Counts, &CountedInstance<COPCChannel>::Counts,
    &CountedInstance<COPCAsyncRequest>::Counts,   &CountedInstance<CReadLock>::Counts,
    &CountedInstance<CWriteLock>::Counts,         &CountedInstance<COPCLeafPos>::Counts,
    &CountedInstance<COPCBranchPos>::Counts,      &CountedInstance<COPCEventServer>::Counts,
    &CountedInstance<COPCEventSubscription>::Counts,
};
// clang-format on

DWORD PoolCount(TaskScheduler* pool, LONG (TaskScheduler::*count)()) {
    // The count argument is a pointer to a member function, so one helper serves the scheduled,
    // running and completed counts; a null pool reads 0.
    return pool ? static_cast<DWORD>((pool->*count)()) : 0;
}

DWORD Statistic(const TagStatistics& s, DWORD id) {
    // IDs 180 to 190, in the order the counters are numbered.
    const DWORD values[] = {
        s.dormant,           s.requested, s.expired,        s.good,           s.bad,
        s.backgroundExpired, s.tags,      s.foregroundOnly, s.backgroundOnly, s.foreground,
        s.background};
    // The caller must keep id within 180 to 190, because nothing here checks the index: 180 picks
    // dormant, 185 backgroundExpired and 190 background.
    return values[id - 180];
}

}  // namespace

void ComputedCounters::Attach(const Sources& sources) {
    Attached& state = State();
    CWriteLock lock(state.lock);
    // Replaces the whole set at once, so fields the caller left at their defaults drop the earlier
    // values.
    state.sources = sources;
}

void ComputedCounters::Detach(COPCScanner* scanner) {
    Attached& state = State();
    CWriteLock lock(state.lock);
    // Clears the pools and thread numbers too, not just the scanner; with a different scanner
    // attached nothing changes.
    if (state.sources.scanner == scanner) state.sources = Sources{};
}

DWORD ComputedCounters::Compute(DWORD id) {
    // Class counts need no attached source, so they are answered before the lock is taken.
    if (id >= 191 && id <= 232) {
        // Both ranges are 21 long, so the remainder gives the same class in each: 200 and 221 both
        // give index 9, COPCScanner, the first as live and the second as total.
        const DWORD index = (id - 191) % kClassCount;
        InstanceCounts& counts = kClasses[index]();
        const LONG n = id < 212 ? counts.live.load() : counts.total.load();
        return static_cast<DWORD>(n);
    }
    Attached& state = State();
    CReadLock lock(state.lock);
    const Sources& s = state.sources;
    // The order general, DA, AE matches the IDs within each group of three: 172 gives pools[1],
    // the running count of daPool.
    TaskScheduler* const pools[3] = {s.generalPool, s.daPool, s.aePool};
    switch (id) {
        case 161:
            return static_cast<DWORD>(SchedulerTask::Counts().live.load());
        case 162:
            return static_cast<DWORD>(SchedulerTask::Counts().total.load());
        case 163:
            return tag_counters::RequestedTags();
        case 164:
            return tag_counters::ReleasedTags();
        case 165:
            // This and the next two are the numbers handed over at Attach, not measured now.
            return s.componentNumThreads;
        case 166:
            return s.daComponentNumThreads;
        case 167:
            return s.aeComponentNumThreads;
        case 177:
            return tag_counters::DeviceReads();
        case 178:
            return tag_counters::DeviceWrites();
        case 179:
            return tag_counters::CacheUpdates();
        default:
            break;
    }
    if (id >= 168 && id <= 170) return PoolCount(pools[id - 168], &TaskScheduler::ScheduledCount);
    if (id >= 171 && id <= 173) return PoolCount(pools[id - 171], &TaskScheduler::RunningCount);
    if (id >= 174 && id <= 176) return PoolCount(pools[id - 174], &TaskScheduler::CompletedCount);
    // Statistics are fetched by a separate call for each ID, so two counters read one after the
    // other may come from different moments.
    if (id >= 180 && id <= 190) return s.scanner ? Statistic(s.scanner->GetStatistics(), id) : 0;
    // Reached only by IDs outside 161 to 232.
    return 0;
}
