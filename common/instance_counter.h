// Live and total instance counts per class, published by the diagnostic counters.
#pragma once

#include <array>
#include <atomic>

#include "platform/win32/types.h"

// A count that many threads change often and few read: each thread adds to a slot of its own
// cache line, and a read sums the slots. Hot classes (the lock guards, tags) are made and
// destroyed on every value update, and one shared atomic would bounce between the pool threads.
class ShardedCount {
public:
    void Add(LONG delta) { m_slots[Slot()].value.fetch_add(delta, std::memory_order_relaxed); }
    LONG load() const {
        LONG sum = 0;
        for (const Padded& slot : m_slots) sum += slot.value.load(std::memory_order_relaxed);
        return sum;
    }
    operator LONG() const { return load(); }

private:
    static constexpr size_t kSlots = 16;
    struct alignas(64) Padded {
        std::atomic<LONG> value{0};
    };
    static size_t Slot() {
        static std::atomic<size_t> next{0};
        thread_local const size_t slot = next.fetch_add(1, std::memory_order_relaxed) % kSlots;
        return slot;
    }
    std::array<Padded, kSlots> m_slots;
};

struct InstanceCounts {
    ShardedCount live;
    ShardedCount total;
};

// Derive privately from CountedInstance<T> to count T's constructions and destructions.
template <typename T>
class CountedInstance {
public:
    static InstanceCounts& Counts() {
        static InstanceCounts counts;
        return counts;
    }

protected:
    CountedInstance() { Count(); }
    CountedInstance(const CountedInstance&) { Count(); }
    CountedInstance& operator=(const CountedInstance&) = default;
    ~CountedInstance() { Counts().live.Add(-1); }

private:
    static void Count() {
        Counts().live.Add(1);
        Counts().total.Add(1);
    }
};
