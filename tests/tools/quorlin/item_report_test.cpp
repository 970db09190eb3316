// The records of items, writes and browse entries, and the counters' name patterns.
#include <gtest/gtest.h>

#include "platform/oleaut/CVariant.h"
#include "platform/opc/opc_errors.h"
#include "platform/win32/clock.h"
#include "tools/quorlin/item_report.h"
#include "tools/quorlin/wildcard.h"

namespace {

// A fixed time with milliseconds, so that the expected strings can be compared exactly.
FILETIME Noon() {
    SYSTEMTIME st{2026, 5, 0, 17, 12, 0, 1, 250};
    FILETIME ft{};
    SystemTimeToFileTime(&st, &ft);
    return ft;
}

TEST(ItemReport, ValueLinesAsTextAndJson) {
    const std::string item = "Line2.Station.Mode";
    // The cast decides the variant's type: a SHORT is stored as VT_I2, the type name the JSON
    // record expects.
    const CVariant two(static_cast<SHORT>(2));
    const ItemReading value{item, two, 0xC0, Noon(), S_OK};
    EXPECT_EQ(ItemValueText(value),
              "Line2.Station.Mode = 2  quality 0xC0 good  2026-05-17T12:00:01.250Z");
    EXPECT_EQ(ItemValueJson(value),
              "{\"item\":\"Line2.Station.Mode\",\"value\":2,\"type\":\"VT_I2\",\"quality\":192,"
              "\"timestamp\":\"2026-05-17T12:00:01.250Z\",\"error\":0}");
    // An item with no value yet is not an error. The top two bits of the quality give the word:
    // 0xC0 has both set and is good, 0x20 has neither and is bad. The zero time becomes a dash in
    // text and null in JSON.
    const CVariant empty;
    const ItemReading waiting{item, empty, 0x20, FILETIME{}, S_OK};
    EXPECT_EQ(ItemValueText(waiting), "Line2.Station.Mode = (empty)  quality 0x20 bad  -");
    EXPECT_NE(ItemValueJson(waiting).find("\"timestamp\":null"), std::string::npos);
    // The watch record is checked up to its closing brace, which fixes the arrival time as its
    // last member.
    EXPECT_NE(WatchValueJson(value, Noon()).find(",\"received\":\"2026-05-17T12:00:01.250Z\"}"),
              std::string::npos);
}

// A failed reading and a bare item with a result code must give the same text, so scripts meet one
// form of error line. The optional detail follows after a colon. In JSON the record keeps the
// members of a good reading, with the code unsigned: 0xC0040007 is 3221487623.
TEST(ItemReport, FailedItemsCarryTheirResultCode) {
    const std::string item = "Line1.X";
    const CVariant empty;
    const ItemReading failed{item, empty, 0, FILETIME{}, OPC_E_UNKNOWNITEMID};
    const std::string line =
        "Line1.X: error 0xC0040007 OPC_E_UNKNOWNITEMID (no such item in the server's address "
        "space)";
    EXPECT_EQ(ItemValueText(failed), line);
    EXPECT_EQ(ItemErrorText(item, OPC_E_UNKNOWNITEMID), line);
    EXPECT_EQ(ItemErrorText(item, E_FAIL, "why"),
              "Line1.X: error 0x80004005 E_FAIL (the operation failed): why");
    EXPECT_EQ(ItemErrorJson(item, OPC_E_UNKNOWNITEMID),
              "{\"item\":\"Line1.X\",\"value\":null,\"type\":\"VT_EMPTY\",\"quality\":0,"
              "\"timestamp\":null,\"error\":3221487623}");
}

TEST(ItemReport, WritesAndBrowseEntries) {
    EXPECT_EQ(WriteText("A.B", S_OK), "A.B: done");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // that leaves the description's wording open.
    EXPECT_EQ(WriteText("A.B", OPC_E_BADRIGHTS).rfind("A.B: error 0xC0040006 OPC_E_BADRIGHTS", 0),
              0u);
    EXPECT_EQ(WriteJson("A.B", OPC_E_BADRIGHTS), "{\"item\":\"A.B\",\"error\":3221487622}");
    // The trailing slash is what tells a branch from a leaf in text output; JSON has the "branch"
    // member for it.
    EXPECT_EQ(BrowseEntryText("Line1.Pump1", true), "Line1.Pump1/");
    EXPECT_EQ(BrowseEntryText("Line1.Pump1.Running", false), "Line1.Pump1.Running");
    EXPECT_EQ(BrowseEntryJson("Running", "Line1.Pump1.Running", false),
              "{\"name\":\"Running\",\"itemId\":\"Line1.Pump1.Running\",\"branch\":false}");
}

TEST(Wildcard, StarsAndQuestionMarksMatchWholeNamesInAnyCase) {
    struct Case {
        const char* pattern;
        const char* text;
        bool matches;
    };
    for (const Case& c : {
             Case{"*", "", true},
             Case{"", "", true},
             Case{"", "a", false},
             Case{"Item*", "ItemAdd(Total)", true},
             Case{"item*", "ItemAdd(Total)", true},
             Case{"*Add*", "ItemAddRejected", true},
             Case{"*Add", "ItemAddRejected", false},
             Case{"?tem*", "ItemAdd", true},
             Case{"Internal_counters.*Tags", "Internal_counters.GoodTags", true},
             Case{"*.*.x", "a.b.c.x", true},
             Case{"a*b*c", "aXbYbZc", true},
             Case{"a*b*c", "aXbYbZ", false},
             Case{"??", "abc", false},
         }) {
        EXPECT_EQ(MatchesWildcard(c.pattern, c.text), c.matches) << c.pattern << " / " << c.text;
    }
}

}  // namespace
