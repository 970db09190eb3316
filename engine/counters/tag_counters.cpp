// The process-wide tag counters.
#include "engine/counters/tag_counters.h"

#include <atomic>

#include "common/instance_counter.h"

namespace tag_counters {
namespace {

// Device reads and cache updates are counted by every channel cycle for every tag: they count
// in per-thread slots (one shared counter would bounce between the pool's threads).
struct Counters {
    std::atomic<DWORD> requested{0};
    std::atomic<DWORD> released{0};
    std::atomic<DWORD> writes{0};
    ShardedCount reads;
    ShardedCount cacheUpdates;
};

Counters& Get() {
    static Counters counters;
    return counters;
}

void Add(std::atomic<DWORD> Counters::*field) {
    (Get().*field).fetch_add(1, std::memory_order_relaxed);
}

DWORD Read(std::atomic<DWORD> Counters::*field) {
    return (Get().*field).load(std::memory_order_relaxed);
}

}  // namespace

void AddRequestedTag() {
    Add(&Counters::requested);
}
void AddReleasedTag() {
    Add(&Counters::released);
}
void AddDeviceRead() {
    Get().reads.Add(1);
}
void AddDeviceWrite() {
    Add(&Counters::writes);
}
void AddCacheUpdate() {
    Get().cacheUpdates.Add(1);
}

DWORD RequestedTags() {
    return Read(&Counters::requested);
}
DWORD ReleasedTags() {
    return Read(&Counters::released);
}
DWORD DeviceReads() {
    return static_cast<DWORD>(Get().reads.load());
}
DWORD DeviceWrites() {
    return Read(&Counters::writes);
}
DWORD CacheUpdates() {
    return static_cast<DWORD>(Get().cacheUpdates.load());
}

}  // namespace tag_counters
