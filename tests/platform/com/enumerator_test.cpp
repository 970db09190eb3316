// CEnumerator over texts and objects: Next, Skip, Reset, Clone and allocation failure.
#include <gtest/gtest.h>

#include "platform/com/CEnumerator.h"
#include "tests/platform/com/test_interfaces.h"

namespace {

// Walks enumerators over texts and objects, checking how Next, Skip, Reset and Clone treat the
// position and who owns the results. The fixture builds an enumerator of three texts for each
// test, and Take reads from it and frees what it got. TearDown disarms the failure hook, releases
// the enumerator and compares the live task blocks with the starting count, so a leak fails the
// test that caused it.
class EnumStringTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(CEnumString::Create({u"a", u"bb", u"ccc"}, enumerator_.ReleaseAndGetAddressOf()),
                  S_OK);
    }
    void TearDown() override {
        com::FailTaskAllocationAfter(0);
        // Has to come before the count is compared, or blocks still held by the enumerator would
        // look like leaks.
        enumerator_.Reset();
        EXPECT_EQ(com::LiveTaskAllocations(), live_);
    }
    // Makes one Next call, checks its result and returns the texts delivered. The caller owns each
    // text, so it is copied and then freed.
    std::vector<std::u16string> Take(IEnumString* e, ULONG n, HRESULT expected) {
        std::vector<LPOLESTR> out(n, nullptr);
        // No test expects 99, so Next has to write the real count.
        ULONG fetched = 99;
        EXPECT_EQ(e->Next(n, out.data(), &fetched), expected);
        std::vector<std::u16string> texts;
        for (ULONG i = 0; i < fetched; ++i) {
            texts.emplace_back(out[i]);
            CoTaskMemFree(out[i]);
        }
        return texts;
    }
    long live_ = com::LiveTaskAllocations();
    ComPtr<IEnumString> enumerator_;
};

TEST_F(EnumStringTest, NextHandsOutCopiesAndSaysWhenItRanShort) {
    EXPECT_EQ(Take(enumerator_.Get(), 2, S_OK), (std::vector<std::u16string>{u"a", u"bb"}));
    EXPECT_EQ(Take(enumerator_.Get(), 2, S_FALSE), (std::vector<std::u16string>{u"ccc"}));
    EXPECT_TRUE(Take(enumerator_.Get(), 1, S_FALSE).empty());
}

TEST_F(EnumStringTest, SkipResetAndCloneKeepTheirOwnPositions) {
    EXPECT_EQ(enumerator_->Skip(1), S_OK);
    ComPtr<IEnumString> clone;
    ASSERT_EQ(enumerator_->Clone(clone.ReleaseAndGetAddressOf()), S_OK);
    // The clone starts at the original's position, 1, and then moves on its own, so both read "bb"
    // next.
    EXPECT_EQ(Take(clone.Get(), 1, S_OK), (std::vector<std::u16string>{u"bb"}));
    EXPECT_EQ(Take(enumerator_.Get(), 1, S_OK), (std::vector<std::u16string>{u"bb"}));
    // The original has one text left, so a skip of 5 runs short.
    EXPECT_EQ(enumerator_->Skip(5), S_FALSE);
    ASSERT_EQ(enumerator_->Reset(), S_OK);
    EXPECT_EQ(Take(enumerator_.Get(), 1, S_OK), (std::vector<std::u16string>{u"a"}));
}

TEST_F(EnumStringTest, FailedCopyTakesBackWhatWasHandedOutAndKeepsThePosition) {
    LPOLESTR out[3] = {};
    ULONG fetched = 7;
    // The first text is copied and the second copy fails. The first must then be freed and its
    // slot nulled, and since the position has not moved, the next read gives "a" again.
    com::FailTaskAllocationAfter(2);
    EXPECT_EQ(enumerator_->Next(3, out, &fetched), E_OUTOFMEMORY);
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(out[0], nullptr);
    EXPECT_EQ(Take(enumerator_.Get(), 1, S_OK), (std::vector<std::u16string>{u"a"}));
}

TEST_F(EnumStringTest, NextWithoutCountNeedsASingleElement) {
    LPOLESTR out[2];
    // Without a count the caller could not tell how many of two elements it received.
    EXPECT_EQ(enumerator_->Next(2, out, nullptr), E_POINTER);
    ASSERT_EQ(enumerator_->Next(1, out, nullptr), S_OK);
    CoTaskMemFree(out[0]);
}

TEST(EnumUnknown, HandsOutAddReferencedObjects) {
    ComPtr<CTestObject> object;
    ASSERT_EQ(CreateComObject(object), S_OK);
    ComPtr<IEnumUnknown> e;
    ASSERT_EQ(
        CEnumUnknown::Create({ComPtr<IUnknown>(object->GetUnknown())}, e.ReleaseAndGetAddressOf()),
        S_OK);
    IUnknown* got = nullptr;
    ASSERT_EQ(e->Next(1, &got, nullptr), S_OK);
    // Texts are handed out as copies, but an object comes back as the same pointer with a
    // reference for the caller.
    EXPECT_EQ(got, object->GetUnknown());
    got->Release();
}

}  // namespace
