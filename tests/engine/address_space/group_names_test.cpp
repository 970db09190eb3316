// Generated group names and the counter rule.
#include <gtest/gtest.h>

#include <set>

#include "engine/address_space/GroupNameGenerator.h"

namespace {

// Gives a generator a lookup over a set of taken names, stores each name it returns in that set,
// and checks the resulting names and counter. Tests insert or erase names directly without telling
// the generator, so it learns of them through the lookup alone.
class GroupNamesTest : public ::testing::Test {
  protected:
    std::u16string Next() {
        std::u16string name = generator.Next(
            [&](std::u16string_view n) { return groups.count(std::u16string(n)) != 0; });
        groups.insert(name);
        return name;
    }

    GroupNameGenerator generator;
    std::set<std::u16string> groups;
};

TEST_F(GroupNamesTest, StepOverAClientNamedGroupAndAdvanceTheCounterByOne) {
    EXPECT_EQ(Next(), u"$Group_1");
    EXPECT_EQ(Next(), u"$Group_2");
    groups.insert(u"$Group_3");  // a client names a group
    EXPECT_EQ(Next(), u"$Group_4");
    EXPECT_EQ(generator.GetCounter(), 4);
    EXPECT_EQ(Next(), u"$Group_5");
    EXPECT_EQ(Next(), u"$Group_6");
    EXPECT_EQ(generator.GetCounter(), 6);
}

TEST_F(GroupNamesTest, ReuseANumberWhoseGroupWasRemoved) {
    EXPECT_EQ(Next(), u"$Group_1");
    EXPECT_EQ(Next(), u"$Group_2");
    groups.insert(u"$Group_3");
    EXPECT_EQ(Next(), u"$Group_4");  // counter 4
    groups.erase(u"$Group_4");
    // The search tries the counter's own number before moving on: with $Group_4 taken, the test
    // above got 5 from counter 4; here it is free again.
    EXPECT_EQ(Next(), u"$Group_4");
}

TEST(GroupNameFormat, HasTheGroupAndTheDollarForms) {
    EXPECT_EQ(GroupNameGenerator::Format(GroupNameGenerator::Form::Group, 12), u"$Group_12");
    EXPECT_EQ(GroupNameGenerator::Format(GroupNameGenerator::Form::Dollar, 3), u"$$3");
    // Written as a subtraction because 2147483648 does not fit an int, so the plain negative
    // literal would have a wider type.
    EXPECT_EQ(GroupNameGenerator::Format(GroupNameGenerator::Form::Group, -2147483647 - 1),
              u"$Group_-2147483648");
}

}  // namespace
