// A fixture that checks every test gives back all task-allocator blocks it took.
#pragma once

#include <gtest/gtest.h>

#include "platform/com/task_allocator.h"

class LeakCheckedTest : public ::testing::Test {
  protected:
    void TearDown() override {
        com::FailTaskAllocationAfter(0);
        EXPECT_EQ(com::LiveTaskAllocations(), liveAtStart_) << "task-allocator blocks leaked";
    }

  private:
    long liveAtStart_ = com::LiveTaskAllocations();
};
