// The task allocator's failure hook and live-block count.
#include <gtest/gtest.h>

#include "platform/com/task_allocator.h"

namespace {

// Checks the allocator's two test aids: FailTaskAllocationAfter(n) makes the nth allocation from
// then on fail once, with 0 to disarm it, and LiveTaskAllocations counts the blocks not yet freed.
// The fixture disarms the hook after each test and expects the count to be back where it started.
class TaskAllocatorTest : public ::testing::Test {
  protected:
    void TearDown() override {
        com::FailTaskAllocationAfter(0);
        EXPECT_EQ(com::LiveTaskAllocations(), live_);
    }
    long live_ = com::LiveTaskAllocations();
};

TEST_F(TaskAllocatorTest, TheNthAllocationFromNowFailsOnce) {
    com::FailTaskAllocationAfter(3);
    void* first = CoTaskMemAlloc(8);
    void* second = CoTaskMemAlloc(8);
    void* third = CoTaskMemAlloc(8);
    void* fourth = CoTaskMemAlloc(8);
    EXPECT_NE(first, nullptr);
    EXPECT_NE(second, nullptr);
    EXPECT_EQ(third, nullptr);
    EXPECT_NE(fourth, nullptr);
    for (void* p : {first, second, fourth}) CoTaskMemFree(p);
}

TEST_F(TaskAllocatorTest, CountsLiveBlocksIncludingZeroSized) {
    void* a = CoTaskMemAlloc(0);
    // A request for zero bytes still yields a real block, which counts as live and has to be
    // freed.
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(com::LiveTaskAllocations(), live_ + 1);
    CoTaskMemFree(a);
    // Freeing null must not lower the count.
    CoTaskMemFree(nullptr);
    EXPECT_EQ(com::LiveTaskAllocations(), live_);
}

TEST_F(TaskAllocatorTest, FailedReallocKeepsTheOldBlock) {
    auto* p = static_cast<char*>(CoTaskMemAlloc(4));
    p[0] = 'q';
    // The hook covers reallocation too. After the failure p is still valid and still the caller's
    // to free.
    com::FailTaskAllocationAfter(1);
    EXPECT_EQ(CoTaskMemRealloc(p, 1024), nullptr);
    EXPECT_EQ(p[0], 'q');
    // The hook is spent, so the same call now succeeds, and grown replaces p.
    auto* grown = static_cast<char*>(CoTaskMemRealloc(p, 1024));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(grown[0], 'q');
    EXPECT_EQ(CoTaskMemRealloc(grown, 0), nullptr);  // frees
}

TEST_F(TaskAllocatorTest, ZeroDisarmsTheHook) {
    com::FailTaskAllocationAfter(1);
    com::FailTaskAllocationAfter(0);
    void* p = CoTaskMemAlloc(1);
    EXPECT_NE(p, nullptr);
    CoTaskMemFree(p);
}

}  // namespace
