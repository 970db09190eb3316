// Live and total instance counts per class, published by the diagnostic counters.
#pragma once

#include <atomic>

#include "platform/win32/types.h"

struct InstanceCounts {
    std::atomic<LONG> live{0};
    std::atomic<LONG> total{0};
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
    ~CountedInstance() { Counts().live.fetch_sub(1, std::memory_order_relaxed); }

private:
    static void Count() {
        Counts().live.fetch_add(1, std::memory_order_relaxed);
        Counts().total.fetch_add(1, std::memory_order_relaxed);
    }
};
