// Trees far deeper than any configuration allows: every walk, deletion and destruction of the
// branch takes no stack per level, and adding under a deep branch costs no walk up the chain.
#include <gtest/gtest.h>

#include <vector>

#include "engine/address_space/COPCAddressSpace.h"
#include "engine/address_space/node_flags.h"
#include "platform/opc/opc_errors.h"

namespace {

constexpr int kDepth = 200'000;

LONG LiveBranches() {
    return CountedInstance<COPCMemoryBranch>::Counts().live;
}

// A chain of kDepth branches "F" below top, with one leaf at the bottom. The chain is held only
// through top, so releasing top destroys it.
class DeepChainTest : public ::testing::Test {
  protected:
    void SetUp() override {
        liveBefore = LiveBranches();
        ASSERT_EQ(COPCMemoryBranch::Create(u"Top", top), S_OK);
        COPCMemoryBranch* parent = top.Get();
        for (int level = 1; level <= kDepth; ++level) {
            ComPtr<COPCMemoryBranch> child;
            ASSERT_EQ(COPCMemoryBranch::Create(u"F", child), S_OK);
            ASSERT_EQ(parent->AddBranch(child.Get()), S_OK);
            if (level == kDepth / 2) middle = child;
            parent = child.Get();
        }
        bottom = parent;
        ASSERT_EQ(COPCMemoryLeaf::Create(u"Level", leaf), S_OK);
        ASSERT_EQ(bottom->AddLeaf(leaf.Get()), S_OK);
    }

    LONG liveBefore = 0;
    ComPtr<COPCMemoryBranch> top, middle;
    COPCMemoryBranch* bottom = nullptr;  // held by the chain
    ComPtr<COPCMemoryLeaf> leaf;
};

TEST_F(DeepChainTest, AggregatesAndDeletesThroughEveryLevel) {
    EXPECT_EQ(top->GetNodeFlags(), NODE_FLAG_VALID);
    leaf->SetAlarmSource(true);
    EXPECT_EQ(top->GetNodeFlags(), NODE_FLAG_VALID | NODE_FLAG_ALARM_SOURCE);
    EXPECT_EQ(middle->GetNodeFlags(), NODE_FLAG_VALID | NODE_FLAG_ALARM_SOURCE);  // kept
    ASSERT_EQ(top->DeleteNode(true, false), S_OK);
    EXPECT_FALSE(top->IsDeleted());
    EXPECT_TRUE(middle->IsDeleted());
    EXPECT_TRUE(bottom->IsDeleted());
    EXPECT_TRUE(leaf->IsDeleted());
    EXPECT_EQ(top->GetNodeFlags(), NODE_FLAG_VALID);  // a deleted child branch adds nothing
}

TEST_F(DeepChainTest, RefusesToAddAnAncestorUnderTheBottom) {
    EXPECT_EQ(bottom->AddBranch(bottom), E_INVALIDARG);
    ComPtr<COPCMemoryBranch> upper = middle->GetParent();
    ASSERT_EQ(upper->RemoveChild(middle.Get()), S_OK);
    EXPECT_EQ(bottom->AddBranch(middle.Get()), E_INVALIDARG);  // middle is above bottom
    EXPECT_EQ(upper->AddBranch(middle.Get()), S_OK);
}

TEST_F(DeepChainTest, IsDestroyedWithoutRecursionAndKeepsWhatOthersHold) {
    top.Reset();
    // The lower half lives on through middle, detached from the part above it.
    EXPECT_EQ(LiveBranches(), liveBefore + kDepth / 2 + 1);
    EXPECT_FALSE(middle->GetParent());
    EXPECT_EQ(leaf->GetParent().Get(), bottom);
    middle.Reset();
    EXPECT_EQ(LiveBranches(), liveBefore);
    EXPECT_FALSE(leaf->GetParent());
}

// Two template roots that show each other: the aggregate ends and carries the mark of either.
TEST(TemplateCycle, AggregatesOnceOverRootsThatShowEachOther) {
    ComPtr<COPCMemoryBranch> first, second;
    ASSERT_EQ(COPCMemoryBranch::Create(u"First", first), S_OK);
    ASSERT_EQ(COPCMemoryBranch::Create(u"Second", second), S_OK);
    ComPtr<COPCMemoryLeaf> marked;
    ASSERT_EQ(COPCMemoryLeaf::Create(u"Marked", marked), S_OK);
    ASSERT_EQ(second->AddLeaf(marked.Get()), S_OK);
    marked->SetBackgroundPoll(true);
    ASSERT_EQ(first->SetTemplate(second.Get()), S_OK);
    ASSERT_EQ(second->SetTemplate(first.Get()), S_OK);
    EXPECT_EQ(first->GetNodeFlags(), NODE_FLAG_VALID | NODE_FLAG_BACKGROUND);
    EXPECT_EQ(second->GetNodeFlags(), NODE_FLAG_VALID | NODE_FLAG_BACKGROUND);
    ASSERT_EQ(first->SetTemplate(nullptr), S_OK);  // breaks the cycle so both can go
}

}  // namespace
