// BSTR allocation, lengths and reallocation.
#include <gtest/gtest.h>

#include "platform/com/task_allocator.h"
#include "platform/oleaut/CBstr.h"
#include "platform/oleaut/bstr.h"

namespace {

// Checks how BSTRs are allocated, measured, reallocated and freed, and how CBstr wraps them. Their
// memory comes from the task allocator, so the fixture can detect leaks by its live count and
// tests can make an allocation fail on demand.
class BstrTest : public ::testing::Test {
  protected:
    void TearDown() override {
        com::FailTaskAllocationAfter(0);
        EXPECT_EQ(com::LiveTaskAllocations(), liveAtStart_);
    }
    long liveAtStart_ = com::LiveTaskAllocations();
};

TEST_F(BstrTest, NullTextGivesNullAndNullHasLengthZero) {
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    SysFreeString(nullptr);
}

TEST_F(BstrTest, KeepsEmbeddedZerosAndIsZeroTerminated) {
    const OLECHAR text[] = {u'a', 0, u'b'};
    // The explicit length carries the zero in the middle; a call that looks for the terminator
    // would stop after "a".
    BSTR b = SysAllocStringLen(text, 3);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), 3u);
    // Three characters of two bytes each; the terminator at b[3] is not counted.
    EXPECT_EQ(SysStringByteLen(b), 6u);
    EXPECT_EQ(std::u16string_view(b, 3), std::u16string_view(text, 3));
    EXPECT_EQ(b[3], 0);
    SysFreeString(b);
}

TEST_F(BstrTest, EmptyTextIsNotNull) {
    BSTR b = SysAllocString(u"");
    // A null BSTR has length 0 as well, so only the pointer tells empty text from no text.
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), 0u);
    EXPECT_EQ(b[0], 0);
    SysFreeString(b);
}

TEST_F(BstrTest, NullSourceWithLengthGivesZeroFilledText) {
    BSTR b = SysAllocStringLen(nullptr, 4);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), 4u);
    // Index 4 is included to cover the terminator after the four characters.
    for (int i = 0; i <= 4; ++i) EXPECT_EQ(b[i], 0);
    SysFreeString(b);
}

TEST_F(BstrTest, OddByteLengthIsKeptAndCharacterLengthRoundsDown) {
    BSTR b = SysAllocStringByteLen("abc", 3);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringByteLen(b), 3u);
    // Three bytes hold one whole two-byte character: 3 / 2 = 1.
    EXPECT_EQ(SysStringLen(b), 1u);
    SysFreeString(b);
}

TEST_F(BstrTest, ReallocFromItsOwnTextWorks) {
    BSTR b = SysAllocString(u"hello world");
    // b + 6 skips "hello " and points into the block being replaced, so the new text must be taken
    // before the old block is given up.
    ASSERT_TRUE(SysReAllocString(&b, b + 6));
    EXPECT_EQ(std::u16string_view(b, SysStringLen(b)), u"world");
    SysFreeString(b);
}

TEST_F(BstrTest, FailedAllocationGivesNullAndFailedReallocKeepsTheOldText) {
    // One arming fails one allocation, so the allocation of "old" succeeds and the hook has to be
    // armed again for the reallocation.
    com::FailTaskAllocationAfter(1);
    EXPECT_EQ(SysAllocString(u"x"), nullptr);
    BSTR b = SysAllocString(u"old");
    com::FailTaskAllocationAfter(1);
    EXPECT_FALSE(SysReAllocString(&b, u"new"));
    EXPECT_EQ(std::u16string_view(b, SysStringLen(b)), u"old");
    SysFreeString(b);
}

TEST_F(BstrTest, CBstrConvertsUtf8AndCopiesDeeply) {
    CBstr a = CBstr::FromUtf8("Grüße");
    EXPECT_EQ(a.View(), u"Grüße");
    CBstr copy(a);
    // Different pointers with equal text show that each CBstr owns its own block.
    EXPECT_NE(copy.Get(), a.Get());
    EXPECT_EQ(copy, a);
    EXPECT_EQ(copy.ToUtf8(), "Grüße");
    BSTR out = nullptr;
    ASSERT_EQ(a.CopyTo(&out), S_OK);
    // CopyTo produced a separate BSTR that belongs to the caller.
    SysFreeString(out);
}

}  // namespace
