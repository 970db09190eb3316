// The OPC wildcard rules of browse filters.
#include "opcda/match_pattern.h"

#include <gtest/gtest.h>

namespace {

// Checks MatchPattern against a table of rows, each pairing a text and a pattern with a case flag
// and the expected answer. The instantiation at the end feeds the rows to one parameterised test,
// so a new rule needs a new row and no new code. Rows share no state. Several differ from a
// neighbour in one input, such as the flag for "Level" against "level", so a failure points to one
// rule.
struct PatternCase {
    // Plain pointers are enough because the rows hold string literals, which live as long as the
    // program.
    const char16_t* text;
    // In "*X*X*c" against "aXbXc" the first star takes "a", the second "b" and the third nothing.
    // "*X*X*" fails on "aXb" because that text has a single X.
    const char16_t* pattern;
    // When false, letters fold inside bracket ranges as well: "M" then matches "[a-z]", which it
    // does not when true.
    bool caseSensitive;
    bool matches;
};

class MatchPatternTest : public ::testing::TestWithParam<PatternCase> {};

TEST_P(MatchPatternTest, FollowsTheWildcardRules) {
    const PatternCase& c = GetParam();
    // PatternCase has no printer, so gtest would show a failing row as raw bytes; the streamed
    // pattern makes it recognisable.
    EXPECT_EQ(MatchPattern(c.text, c.pattern, c.caseSensitive), c.matches)
        << "pattern " << ::testing::PrintToString(std::u16string(c.pattern));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Rules, MatchPatternTest, ::testing::Values(
    PatternCase{u"Level",      u"Level",      true,  true},
    PatternCase{u"Level",      u"level",      true,  false},
    PatternCase{u"Level",      u"level",      false, true},
    PatternCase{u"Ébène",      u"éBÈNE",      false, true},   // Latin-1 letters fold too
    PatternCase{u"Level",      u"Lev",        false, false},  // the whole text must match
    PatternCase{u"",           u"",           false, true},
    PatternCase{u"",           u"*",          false, true},
    PatternCase{u"",           u"?",          false, false},
    PatternCase{u"Level",      u"*",          false, true},
    PatternCase{u"Level",      u"L*l",        false, true},
    PatternCase{u"Level",      u"*v*",        false, true},
    PatternCase{u"Level",      u"*x*",        false, false},
    PatternCase{u"aXbXc",      u"*X*X*c",     true,  true},   // a star that must give back
    PatternCase{u"aXb",        u"*X*X*",      true,  false},
    PatternCase{u"Pump12",     u"Pump##",     false, true},
    PatternCase{u"Pump1A",     u"Pump##",     false, false},
    PatternCase{u"Tank",       u"T?nk",       false, true},
    PatternCase{u"Tak",        u"T?nk",       false, false},
    PatternCase{u"Door",       u"[DL]*",      false, true},
    PatternCase{u"Level",      u"[DL]*",      false, true},
    PatternCase{u"Mode",       u"[DL]*",      false, false},
    PatternCase{u"Mode",       u"[!DL]*",     false, true},
    PatternCase{u"Door",       u"[!DL]*",     false, false},
    PatternCase{u"m",          u"[a-z]",      true,  true},
    PatternCase{u"M",          u"[a-z]",      true,  false},
    PatternCase{u"M",          u"[a-z]",      false, true},
    PatternCase{u"-",          u"[-a]",       false, true},   // a hyphen first or last is itself
    PatternCase{u"-",          u"[a-]",       false, true},
    PatternCase{u"b",          u"[a-]",       false, false},
    PatternCase{u"a*b",        u"a[*]b",      false, true},   // brackets quote the wildcards
    PatternCase{u"aXb",        u"a[*]b",      false, false},
    PatternCase{u"a?b",        u"a[?]b",      false, true},
    PatternCase{u"a#b",        u"a[#]b",      false, true},
    PatternCase{u"a[b",        u"a[[]b",      false, true},
    PatternCase{u"x",          u"[x",         false, false},  // an open list matches nothing
    PatternCase{u"x",          u"[]",         false, false},
    PatternCase{u"x",          u"[!]",        false, true}));
// clang-format on

}  // namespace
