// Live and total instance counts per class, published by the diagnostic counters.
#pragma once

#include <array>
#include <atomic>
#include <bit>
#include <cstdint>

#include "platform/win32/types.h"

namespace instance_count_detail {

// Slots a thread can have to itself; threads beyond them share one more slot.
constexpr size_t kOwnedSlots = 31;
constexpr size_t kSharedSlot = kOwnedSlots;

inline std::atomic<std::uint32_t> leasedSlots{0};  // bit i: owned slot i has a living thread
inline thread_local size_t threadSlot = 0;  // the thread's slot + 1; 0 before its first count

// Held by a thread from its first count to its end; the slot keeps its value for the next thread.
struct SlotLease {
    size_t slot = kSharedSlot;
    SlotLease() {
        std::uint32_t leased = leasedSlots.load(std::memory_order_relaxed);
        for (;;) {
            const size_t free = static_cast<size_t>(std::countr_one(leased));
            if (free >= kOwnedSlots) return;
            if (leasedSlots.compare_exchange_weak(leased, leased | (1u << free),
                                                  std::memory_order_acquire,
                                                  std::memory_order_relaxed)) {
                slot = free;
                return;
            }
        }
    }
    ~SlotLease() {
        // Counts made later in this thread's end (other thread-local destructors) are shared.
        threadSlot = kSharedSlot + 1;
        if (slot != kSharedSlot) leasedSlots.fetch_and(~(1u << slot), std::memory_order_release);
    }
};

inline size_t ThreadSlot() {
    if (threadSlot == 0) {
        thread_local SlotLease lease;
        threadSlot = lease.slot + 1;
    }
    return threadSlot - 1;
}

}  // namespace instance_count_detail

// A count that many threads change often and few read: the lock guards and tags are made and
// destroyed on every value update. Each thread changes a slot of its own cache line with a plain
// load and store, as a locked add would cost more than the work it counts; a read sums the slots.
class ShardedCount {
  public:
    void Add(LONG delta) {
        const size_t slot = instance_count_detail::ThreadSlot();
        std::atomic<LONG>& value = m_slots[slot].value;
        if (slot == instance_count_detail::kSharedSlot) {
            value.fetch_add(delta, std::memory_order_relaxed);
        } else {
            value.store(Wrap(value.load(std::memory_order_relaxed), delta),
                        std::memory_order_relaxed);
        }
    }
    LONG load() const {
        LONG sum = 0;
        for (const Padded& slot : m_slots)
            sum = Wrap(sum, slot.value.load(std::memory_order_relaxed));
        return sum;
    }
    operator LONG() const { return load(); }

  private:
    // Totals of busy classes pass 2^31 within minutes: they wrap, as the atomic add did.
    static LONG Wrap(LONG a, LONG b) {
        return static_cast<LONG>(static_cast<ULONG>(a) + static_cast<ULONG>(b));
    }
    struct alignas(64) Padded {
        std::atomic<LONG> value{0};
    };
    std::array<Padded, instance_count_detail::kOwnedSlots + 1> m_slots;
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
