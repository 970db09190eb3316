// When an item takes a tag's value as a change: deadband, force update, qualities and errors,
// equality and the requested type. Values flow from the tags through the group's callbacks.
#include <gtest/gtest.h>

#include <optional>

#include "tests/opcda/group_support.h"
#include "tests/support/wait_until.h"

namespace {

// One running group with one item and one sink, whose first (initial) callback has been seen.
struct OneItem {
    explicit OneItem(GroupFixture& f, std::u16string_view itemId, VARTYPE vt = VT_EMPTY,
                     FLOAT deadband = 0.0f)
        : f(f), id(itemId) {
        group = f.MakeGroup(1000);
        DWORD revised = 0;
        EXPECT_EQ(group->SetState(nullptr, &revised, nullptr, nullptr, &deadband, nullptr, nullptr),
                  S_OK);
        sink = f.Advise(group.Get());
        f.AddItem(group.Get(), id, 1, vt);
        EXPECT_TRUE(sink->WaitFor(1));
    }
    // Pushes the value and runs the group once; the item's entry when one was sent.
    std::optional<RecordingSink::Item> Send(const VARIANT& value, WORD quality = OPC_QUALITY_GOOD,
                                            HRESULT result = S_OK) {
        const size_t before = sink->Count();
        f.Push(id, value, quality, result);
        f.RunFor(1000);
        if (!WaitUntil([&] { return sink->Count() > before; }, std::chrono::milliseconds(100)))
            return std::nullopt;
        return sink->Last().items.at(0);
    }

    GroupFixture& f;
    std::u16string id;
    ComPtr<COPCGroup> group;
    ComPtr<RecordingSink> sink;
};

TEST(GroupItemTest, AnAnalogItemChangesOnlyBeyondThePercentDeadbandOfItsSpan) {
    GroupFixture f;
    f.AddAnalog(u"Flow", -100.0, 100.0);  // span 200: 10 % is 20
    OneItem item(f, u"Dev1.Flow", VT_EMPTY, 10.0f);
    ASSERT_TRUE(item.Send(Real(50.0)));
    EXPECT_FALSE(item.Send(Real(69.0)));
    EXPECT_FALSE(item.Send(Real(70.0)));  // exactly the deadband is no change
    std::optional<RecordingSink::Item> sent = item.Send(Real(71.0));
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->value.dblVal, 71.0);
}

TEST(GroupItemTest, WithAlwaysForceUpdateEveryUpdateIsSent) {
    GroupFixture f;
    f.module->alwaysForceUpdate = 1;
    f.AddAnalog(u"Flow", -100.0, 100.0);
    OneItem item(f, u"Dev1.Flow", VT_EMPTY, 10.0f);
    ASSERT_TRUE(item.Send(Real(50.0)));
    EXPECT_TRUE(item.Send(Real(69.0)));
    EXPECT_TRUE(item.Send(Real(71.0)));
    EXPECT_TRUE(item.Send(Real(71.0)));
}

TEST(GroupItemTest, ANonAnalogItemChangesWhenItsValueDiffers) {
    GroupFixture f;
    f.AddWord(u"A");
    OneItem item(f, u"Dev1.A", VT_EMPTY, 50.0f);  // the deadband does not apply to it
    ASSERT_TRUE(item.Send(Word(1)));
    EXPECT_FALSE(item.Send(Word(1)));
    EXPECT_TRUE(item.Send(Word(2)));
}

struct BadCase {
    const char* name;
    WORD quality;
    HRESULT result;
    WORD sentQuality;
    HRESULT sentError;
};

class GroupBadUpdateTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(GroupBadUpdateTest, TheSameBadQualityAndErrorTwiceIsSentOnce) {
    GroupFixture f;
    f.AddWord(u"A");
    OneItem item(f, u"Dev1.A");
    ASSERT_TRUE(item.Send(Word(1)));
    std::optional<RecordingSink::Item> first =
        item.Send(Word(1), GetParam().quality, GetParam().result);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->quality, GetParam().sentQuality);
    EXPECT_EQ(first->error, GetParam().sentError);
    EXPECT_FALSE(item.Send(Word(2), GetParam().quality, GetParam().result));
    // Back to good is a change again.
    EXPECT_TRUE(item.Send(Word(2)));
}

INSTANTIATE_TEST_SUITE_P(
    Updates, GroupBadUpdateTest,
    ::testing::Values(
        BadCase{"CommFailure", OPC_QUALITY_COMM_FAILURE, S_OK, OPC_QUALITY_COMM_FAILURE, S_OK},
        // A failure is kept as quality BAD whatever quality came with it.
        BadCase{"FailureWithBadQuality", OPC_QUALITY_COMM_FAILURE, E_FAIL, OPC_QUALITY_BAD, E_FAIL},
        // The tag turns a failure with GOOD quality into E_UNEXPECTED.
        BadCase{"FailureWithGoodQuality", OPC_QUALITY_GOOD, E_FAIL, OPC_QUALITY_BAD, E_UNEXPECTED}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GroupItemTest, ValuesArriveInTheRequestedType) {
    GroupFixture f;
    f.AddWord(u"A");
    OneItem item(f, u"Dev1.A", VT_R8);
    std::optional<RecordingSink::Item> sent = item.Send(Word(7));
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->value.vt, VT_R8);
    EXPECT_EQ(sent->value.dblVal, 7.0);
}

TEST(GroupItemTest, AValueThatDoesNotFitTheRequestedTypeArrivesAsBadWithTheChangeError) {
    GroupFixture f;
    f.AddWord(u"A");
    OneItem item(f, u"Dev1.A", VT_UI1);
    std::optional<RecordingSink::Item> sent = item.Send(Word(-1));
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->error, DISP_E_OVERFLOW);
    EXPECT_EQ(sent->quality, OPC_QUALITY_BAD);
    EXPECT_EQ(sent->value.vt, VT_EMPTY);
    EXPECT_TRUE(item.Send(Word(3)));
}

TEST(GroupItemTest, SetDatatypesChecksTheTypeAndChangesWhatIsSent) {
    GroupFixture f;
    f.AddWord(u"A");
    OneItem item(f, u"Dev1.A");
    OPCHANDLE handle = item.group->GetSubscription().GetItems().at(0)->GetServerHandle();
    OPCHANDLE handles[] = {handle, 999};
    VARTYPE types[] = {VT_BSTR, VT_R4};
    HRESULT* errors = nullptr;
    ASSERT_EQ(item.group->SetDatatypes(2, handles, types, &errors), S_FALSE);
    EXPECT_EQ(errors[0], S_OK);
    EXPECT_EQ(errors[1], OPC_E_INVALIDHANDLE);
    CoTaskMemFree(errors);
    std::optional<RecordingSink::Item> sent = item.Send(Word(12));
    ASSERT_TRUE(sent);
    ASSERT_EQ(sent->value.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(sent->value.bstrVal), u"12");
}

}  // namespace
