// Scoped locks, instance counts, the out-of-memory record and the trace sink.
#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "common/instance_counter.h"
#include "common/locks.h"
#include "common/out_of_memory.h"
#include "common/trace_log.h"

namespace {
// Exercises process-wide bookkeeping: instance counts, lock ownership, the out-of-memory count and
// the trace sink. Counted inherits its counting privately and exposes only Counts, so the tests
// create objects and read the result. Since this state outlives a single test, tests subtract a
// starting total, reset the count or detach the sink.
class Counted : private CountedInstance<Counted> {
  public:
    using CountedInstance<Counted>::Counts;
};
}  // namespace

TEST(InstanceCounts, ConstructionsCountTowardsLiveAndTotal) {
    {
        Counted a;
        // The copy must count as a construction too, because both objects are later destroyed;
        // otherwise live would end at -1.
        Counted b = a;
        EXPECT_EQ(Counted::Counts().live, 2);
    }
    EXPECT_EQ(Counted::Counts().live, 0);
    EXPECT_EQ(Counted::Counts().total, 2);
}

TEST(InstanceCounts, StayExactWithMoreThreadsThanSlotsAndWhenEndedThreadsSlotsAreReused) {
    constexpr int kThreads = 40;  // more than a count has slots of its own
    constexpr int kRounds = 2000;
    const LONG totalBefore = Counted::Counts().total;
    for (int wave = 0; wave < 2; ++wave) {  // the second wave takes over the first one's slots
        // Keeps each thread of a wave alive until all 40 hold a Counted, so no thread can end
        // early and free its slot for another.
        std::latch allAlive(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                Counted held;
                allAlive.arrive_and_wait();
                for (int i = 0; i < kRounds; ++i) Counted passing;
            });
        }
        for (auto& thread : threads) thread.join();
    }
    EXPECT_EQ(Counted::Counts().live, 0);
    // 2 waves x 40 threads x (2000 passing + 1 held) = 160,080 constructions.
    EXPECT_EQ(Counted::Counts().total - totalBefore, 2 * kThreads * (kRounds + 1));
}

TEST(Locks, GuardsHoldTheSectionForTheirScope) {
    CriticalSection section;
    {
        CWriteLock outer(section);
        CReadLock inner(section);  // re-entrant for the owner
        EXPECT_TRUE(section.IsHeldByCurrentThread());
    }
    EXPECT_FALSE(section.IsHeldByCurrentThread());
    EXPECT_GE(CountedInstance<CReadLock>::Counts().total, 1);
}

TEST(OutOfMemory, ABadAllocAtTheBoundaryBecomesEOutOfMemoryAndIsRemembered) {
    ResetOutOfMemoryCount();
    // The lambda only throws, so its return type must be spelled out; it would otherwise be
    // deduced as void.
    EXPECT_EQ(GuardOutOfMemory([]() -> HRESULT { throw std::bad_alloc(); }), E_OUTOFMEMORY);
    EXPECT_EQ(GuardOutOfMemory([] { return S_OK; }), S_OK);
    EXPECT_EQ(OutOfMemoryCount(), 1);
    EXPECT_EQ(NoteIfOutOfMemory(E_FAIL), E_FAIL);
    EXPECT_EQ(OutOfMemoryCount(), 1);
    ResetOutOfMemoryCount();
}

TEST(TraceLog, FormattedMessagesReachTheSink) {
    std::vector<std::string> seen;
    SetTraceSink([&](std::string_view text) { seen.emplace_back(text); });
    TraceFormat("%s BCC check error", "COM1:");
    TraceMessage("OPC Start");
    // The sink refers to the local vector, so it is detached before the vector goes away.
    SetTraceSink(nullptr);
    TraceMessage("unseen");
    EXPECT_EQ(seen, (std::vector<std::string>{"COM1: BCC check error", "OPC Start"}));
}
