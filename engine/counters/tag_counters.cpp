// The process-wide tag counters.
#include "engine/counters/tag_counters.h"

#include <atomic>
#include <functional>
#include <thread>

namespace tag_counters {
namespace {

// Device reads and cache updates are counted by every channel cycle for every tag: one shared
// counter would bounce its cache line between the pool's threads on each update, so they count
// in per-thread slots that a read adds up.
constexpr size_t kSlots = 64;

struct alignas(64) Slot {
    std::atomic<DWORD> value{0};
};

struct Sharded {
    Slot slots[kSlots];

    void Add() {
        thread_local const size_t mine =
            std::hash<std::thread::id>{}(std::this_thread::get_id()) % kSlots;
        slots[mine].value.fetch_add(1, std::memory_order_relaxed);
    }
    DWORD Sum() const {
        DWORD sum = 0;
        for (const Slot& s : slots) sum += s.value.load(std::memory_order_relaxed);
        return sum;
    }
};

struct Counters {
    std::atomic<DWORD> requested{0};
    std::atomic<DWORD> released{0};
    std::atomic<DWORD> writes{0};
    Sharded reads;
    Sharded cacheUpdates;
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
    Get().reads.Add();
}
void AddDeviceWrite() {
    Add(&Counters::writes);
}
void AddCacheUpdate() {
    Get().cacheUpdates.Add();
}

DWORD RequestedTags() {
    return Read(&Counters::requested);
}
DWORD ReleasedTags() {
    return Read(&Counters::released);
}
DWORD DeviceReads() {
    return Get().reads.Sum();
}
DWORD DeviceWrites() {
    return Read(&Counters::writes);
}
DWORD CacheUpdates() {
    return Get().cacheUpdates.Sum();
}

}  // namespace tag_counters
