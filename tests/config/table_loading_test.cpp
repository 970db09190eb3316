// The table-loading loop: records, conversions of the fields, notes, and the failure messages.
#include <gtest/gtest.h>

#include <gmock/gmock.h>

#include "config/table_loading.h"
#include "platform/win32/codepage.h"
#include "tests/config/config_test_files.h"

namespace {

using testing::ElementsAre;

// Writes a small configuration file, runs LoadTable over it and compares the records handed to the
// handler and the messages left in the sink. Most tests go through Load, which fills records and
// sink; the two that need another path or a handler that fails call LoadTable themselves. Together
// they separate three outcomes: a clean row, a row that is repaired with a note while the load
// still answers S_OK, and a failure that ends the table.
class TableLoadingTest : public testing::Test {
  protected:
    HRESULT Load(const TableSchema& schema, const std::string& bytes) {
        const auto file = dir.Write("plant.txt", bytes);
        LoadReporter reporter(&sink);
        // The handler copies each record, so the tests can look at them after LoadTable has
        // returned. It answers S_OK every time, so a failure returned by Load comes from the
        // loader or the reader.
        return LoadTable(schema, Utf8ToUtf16(file.string()), reporter, [&](const TableRecord& r) {
            records.push_back(r);
            return S_OK;
        });
    }
    TempConfigDir dir;
    RecordingSink sink;
    std::vector<TableRecord> records;
};

TEST_F(TableLoadingTest, ColumnsAreConvertedToTheirTypes) {
    ASSERT_EQ(Load(tables::Conversions,
                   Table("Conversions", {"7,1,Level,3,1,-2.5,100,0,4095,2,0.5,99.5"})),
              S_OK);
    ASSERT_EQ(records.size(), 1u);
    const TableRecord& r = records[0];
    EXPECT_EQ(r.Int(tables::conversion::ConversionId), 7);
    EXPECT_EQ(r.Text(tables::conversion::Name), u"Level");
    EXPECT_EQ(r.Double(tables::conversion::EULow), -2.5);
    EXPECT_EQ(r.Double(tables::conversion::RawHigh), 4095.0);
    EXPECT_EQ(r.Int(tables::conversion::ClampMode), 2);
    EXPECT_EQ(r.Double(tables::conversion::ClampHigh), 99.5);
    EXPECT_TRUE(sink.messages.empty());
}

TEST_F(TableLoadingTest, BooleansTakeTheLocaleWordsOrNumbers) {
    // Each pair is a zero-based column and its text; the indices match those given to Bool below.
    // The values -1 and 7 show that a number other than 1 also reads as true, and FALSE beside
    // false that the case of the word does not matter.
    const std::string rows =
        Table("DigitalAlarmDefinitions",
              {Fields(12, {{0, "1"}, {5, "True"}, {7, "false"}, {8, "-1"}, {11, "0"}}),
               Fields(12, {{0, "2"}, {5, "0"}, {7, "1"}, {8, "FALSE"}, {11, "7"}})});
    ASSERT_EQ(Load(tables::DigitalAlarmDefinitions, rows), S_OK);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(records[0].Bool(5));
    EXPECT_FALSE(records[0].Bool(7));
    EXPECT_TRUE(records[0].Bool(8));
    EXPECT_FALSE(records[0].Bool(11));
    EXPECT_FALSE(records[1].Bool(5));
    EXPECT_TRUE(records[1].Bool(7));
    EXPECT_FALSE(records[1].Bool(8));
    EXPECT_TRUE(records[1].Bool(11));
}

TEST_F(TableLoadingTest, EachRowStartsFromAClearedRecord) {
    // The second row gives only its id. Without clearing between rows it would still carry the
    // name First and the conversion type 1 of the row before.
    ASSERT_EQ(Load(tables::Conversions,
                   Table("Conversions", {"1,1,First,3,1,1,2,3,4,1,5,6", "2,,,,,,,,,,,"})),
              S_OK);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].Int(tables::conversion::ConversionId), 2);
    EXPECT_EQ(records[1].Text(tables::conversion::Name), u"");
    EXPECT_EQ(records[1].Double(tables::conversion::EUHigh), 0.0);
    EXPECT_EQ(records[1].Int(tables::conversion::ConversionType), 0);
}

TEST_F(TableLoadingTest, FieldThatDoesNotConvertKeepsTheDefaultAndIsNoted) {
    ASSERT_EQ(Load(tables::Conversions, Table("Conversions", {"5,1,Name,3,abc,1.5,,,,,,"})), S_OK);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Int(tables::conversion::ConversionType), 0);
    EXPECT_EQ(records[0].Double(tables::conversion::EULow), 1.5);
    EXPECT_THAT(sink.Lines(),
                ElementsAre("Conversions row 1 (line 3): note: Column 4 \"abc\" is not an integer; "
                            "the column is read as 0."));
}

TEST_F(TableLoadingTest, RowWithFewerFieldsIsPaddedWithEmptyColumnsAndNoted) {
    ASSERT_EQ(Load(tables::Conversions, Table("Conversions", {"5,1,Short"})), S_OK);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Text(tables::conversion::Name), u"Short");
    EXPECT_EQ(records[0].Double(tables::conversion::ClampHigh), 0.0);
    // Three fields fill columns 0 to 2, so the padding starts at column 3 and ends at 11, the last
    // of twelve.
    EXPECT_THAT(sink.Lines(),
                ElementsAre("Conversions row 1 (line 3): note: The row has 3 fields, the table has "
                            "12 columns; columns 3 to 11 are read as empty."));
}

TEST_F(TableLoadingTest, ExtraFieldsAreIgnoredWithoutANote) {
    // Fourteen fields meet twelve columns. ClampHigh is the last column and must still take the
    // twelfth field, 1, not one of the surplus texts.
    ASSERT_EQ(
        Load(tables::Conversions, Table("Conversions", {"5,1,N,3,1,0,1,0,1,0,0,1,extra,more"})),
        S_OK);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Double(tables::conversion::ClampHigh), 1.0);
    EXPECT_TRUE(sink.messages.empty());
}

TEST_F(TableLoadingTest, TextLongerThanItsColumnIsCutAndNoted) {
    // Sixty characters exceed this column's own limit of 51 but not the reader's limit of 248 for
    // a field, so only the column's note appears.
    const std::string name(60, 'n');
    ASSERT_EQ(Load(tables::Conversions, Table("Conversions", {Fields(12, {{0, "1"}, {2, name}})})),
              S_OK);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Text(tables::conversion::Name), std::u16string(51, u'n'));
    EXPECT_THAT(sink.Lines(), ElementsAre("Conversions row 1 (line 3): note: Column 2 is longer "
                                          "than 51 characters; the rest is dropped."));
}

TEST_F(TableLoadingTest, FieldLongerThan248CharactersIsCutAndNoted) {
    // Here the reader's limit for a field applies: 300 characters become 248 before the column is
    // filled, and the note speaks of a field instead of a column.
    const std::string text(300, 't');
    ASSERT_EQ(Load(tables::DigitalAlarmDefinitions,
                   Table("DigitalAlarmDefinitions", {Fields(12, {{0, "1"}, {9, text}})})),
              S_OK);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Text(tables::digital_alarm::Message), std::u16string(248, u't'));
    EXPECT_THAT(sink.Lines(),
                ElementsAre("DigitalAlarmDefinitions row 1 (line 3): note: Field 9 longer than "
                            "248 characters cut to 248."));
}

TEST_F(TableLoadingTest, MissingFileFailsWithTheOpeningMessage) {
    LoadReporter reporter(&sink);
    const std::u16string path = Utf8ToUtf16((dir.Path() / "absent.mdb").string());
    // The handler is not expected to run; E_HANDLE is what the reader's Open answers for a file
    // that is not there.
    EXPECT_EQ(LoadTable(tables::Ports, path, reporter, [](const TableRecord&) { return S_OK; }),
              E_HANDLE);
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_EQ(sink.messages[0].text, "Failed opening loader for \"Ports\" in DBExchange.");
    // The path asked for ends in .mdb, but the message names absent.txt, because the reader
    // replaces the extension before it opens the file.
    EXPECT_EQ(sink.messages[0].detail,
              "The file " + (dir.Path() / "absent.txt").string() + " cannot be opened.");
}

TEST_F(TableLoadingTest, TooLongLineFailsTheTableWithTheRowsMessage) {
    EXPECT_EQ(Load(tables::Ports, Table("Ports", {Fields(15, {{0, "1"}}), std::string(5000, 'x')})),
              E_FAIL);
    // The row before the overlong line has already reached the handler and is not taken back, so a
    // caller can hold part of a table when the load fails.
    EXPECT_EQ(records.size(), 1u);
    EXPECT_THAT(sink.Lines(),
                ElementsAre("Ports row 2 (line 4): Failed loading rows in DBExchange. The line is "
                            "longer than 4095 characters (2047 in a UTF-16 file)."));
}

TEST_F(TableLoadingTest, HandlerFailureWithoutItsOwnMessageGetsTheRowsMessage) {
    const auto file = dir.Write(
        "plant.txt",
        Table("Ports", {Fields(15, {{0, "1"}}), Fields(15, {{0, "2"}}), Fields(15, {{0, "3"}})}));
    LoadReporter reporter(&sink);
    int calls = 0;
    // The second call fails, so the load must stop there with the handler's own code: calls stays
    // at 2 although the file has three rows.
    EXPECT_EQ(LoadTable(tables::Ports, Utf8ToUtf16(file.string()), reporter,
                        [&](const TableRecord&) { return ++calls == 2 ? E_INVALIDARG : S_OK; }),
              E_INVALIDARG);
    EXPECT_EQ(calls, 2);
    EXPECT_THAT(sink.Lines(),
                ElementsAre("Ports row 2 (line 4): Failed loading rows in DBExchange."));
}

}  // namespace
