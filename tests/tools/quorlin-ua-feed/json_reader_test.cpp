// The feed's JSON reader: what it accepts and every kind of text it refuses.
#include "tools/quorlin-ua-feed/json_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(JsonReader, ReadsNestedValuesWithEscapesAndExactIntegers) {
    const auto value = json::Parse(
        R"( {"id": 18446744073709551615, "neg": -9223372036854775808, "text": "a\"\\\/\n\u00e9\ud83d\ude00",
             "list": [true, false, null, 1.5e3, {}], "empty": []} )");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->Find("id")->AsUInt64(), 18446744073709551615ull);
    EXPECT_FALSE(value->Find("id")->AsInt64());
    EXPECT_EQ(value->Find("neg")->AsInt64(), INT64_MIN);
    EXPECT_EQ(value->Find("text")->Text(), "a\"\\/\n\xc3\xa9\xf0\x9f\x98\x80");
    const auto& list = value->Find("list")->Elements();
    ASSERT_EQ(list.size(), 5u);
    EXPECT_TRUE(list[0].AsBool());
    EXPECT_TRUE(list[2].IsNull());
    EXPECT_DOUBLE_EQ(list[3].AsDouble(), 1500.0);
    EXPECT_FALSE(list[3].AsInt64()) << "an exponent is no integer";
    EXPECT_TRUE(list[4].IsObject());
    EXPECT_EQ(value->Find("missing"), nullptr);
}

TEST(JsonReader, RefusesEveryMalformedText) {
    for (const std::string& text : std::vector<std::string>{
             "",
             "   ",
             "{",
             "{\"a\":1,}",
             "[1,]",
             "[1 2]",
             "{\"a\" 1}",
             "{a:1}",
             "01",
             "-",
             "1.",
             "1e",
             "+1",
             ".5",
             "\"open",
             "\"tab\there\"",
             "\"\\x\"",
             "\"\\u12\"",
             "\"\\udc00\"",
             "\"\\ud800x\"",
             "tru",
             "nul",
             "{\"a\":1}x",
             "{\"a\":1,\"a\":2}",
             "NaN",
             std::string(65, '[') + std::string(65, ']'),
         }) {
        std::string problem;
        EXPECT_FALSE(json::Parse(text, &problem)) << text;
        EXPECT_FALSE(problem.empty()) << text;
    }
    EXPECT_TRUE(json::Parse(std::string(64, '[') + std::string(64, ']')));
}

}  // namespace
