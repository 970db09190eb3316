// TableReader: the file syntax, one table of cases, and the reader's operations.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/out_of_memory.h"
#include "config/ITableReader.h"
#include "host/ExeModule.h"
#include "platform/com/ComPtr.h"
#include "platform/com/task_allocator.h"
#include "platform/oleaut/CVariant.h"
#include "platform/oleaut/safearray.h"
#include "platform/win32/codepage.h"
#include "tests/config/config_test_files.h"

namespace {

using Field = std::optional<std::u16string>;  // nullopt: an empty field without value
using Row = std::vector<Field>;

// Feeds small files to a table reader and compares the rows, results and positions it hands out.
// ReadAll drives one reader through the order a caller follows, Open, then MoveNext and GetRows
// for each row, then Close, and ToRow turns each returned array into plain values that can be
// compared. The parameterized cases cover the file syntax this way, while the TableReaderTest
// fixture calls the reader step by step to check its state between calls, its behavior when
// allocation fails and its hold on the server process.
struct ReadResult {
    std::vector<Row> rows;
    HRESULT openResult = S_OK;
    HRESULT endResult = S_OK;  // what the last MoveNext answered
};

// Unpacks a one-dimensional array of VARIANTs as GetRows returns it. An element is either
// VT_EMPTY, which becomes nullopt, or a string; keeping the two apart lets a case tell a field
// with nothing in it from a quoted empty text.
Row ToRow(const VARIANT& rows) {
    Row row;
    EXPECT_EQ(rows.vt, VT_ARRAY | VT_VARIANT);
    // Starts at -1 so that a SafeArrayGetLBound that fails and leaves it alone cannot pass for the
    // expected bound 0.
    LONG lower = -1;
    SafeArrayGetLBound(rows.parray, 1, &lower);
    EXPECT_EQ(lower, 0);
    const auto* elements = static_cast<const VARIANT*>(rows.parray->pvData);
    for (ULONG i = 0; i < rows.parray->rgsabound[0].cElements; ++i) {
        if (elements[i].vt == VT_EMPTY) {
            row.emplace_back(std::nullopt);
        } else {
            EXPECT_EQ(elements[i].vt, VT_BSTR);
            // The length comes from the BSTR itself, so a zero character inside the text would not
            // shorten the comparison.
            row.emplace_back(
                std::u16string(elements[i].bstrVal, SysStringLen(elements[i].bstrVal)));
        }
    }
    return row;
}

// Reads table `table` of the file (section mode) or the whole file (empty table).
ReadResult ReadAll(const std::filesystem::path& file, const std::u16string& table) {
    ComPtr<ITableReader> reader;
    EXPECT_EQ(CreateTableReader(reader.ReleaseAndGetAddressOf()), S_OK);
    const std::u16string path = Utf8ToUtf16(file.string());
    ReadResult result;
    // The arguments change their roles: with a table name, the first is the table and the second
    // the file; without one, the file moves to the first place and the second is empty.
    result.openResult = table.empty() ? reader->Open(path.c_str(), u"", 0, 1, 2)
                                      : reader->Open(table.c_str(), path.c_str(), 0, 1, 2);
    // Without a successful Open there are no rows to read; endResult then keeps its initial S_OK
    // and says nothing.
    if (FAILED(result.openResult)) return result;
    VARIANT none;
    VariantInit(&none);
    // Leaves the loop on S_FALSE at the end of the table as well as on a failure, and keeps the
    // answer so that a case can tell them apart.
    while ((result.endResult = reader->MoveNext()) == S_OK) {
        // A new CVariant for each row releases the array of the previous one at the end of the
        // pass.
        CVariant rows;
        EXPECT_EQ(reader->GetRows(-1, none, none, &rows), S_OK);
        result.rows.push_back(ToRow(rows));
    }
    EXPECT_EQ(reader->Close(), S_OK);
    return result;
}

Field T(std::u16string text) {
    return Field(std::move(text));
}
const Field E = std::nullopt;

struct ReaderCase {
    const char* name;
    std::string bytes;
    std::u16string table;  // empty: the file is the table
    std::vector<Row> rows;
    // The normal end of a table; only the cases with an overlong line replace it, by E_FAIL.
    HRESULT endResult = S_FALSE;
};

// Lets gtest print the case name in its output in place of a byte dump of the structure. The suite
// has no name generator, so the tests themselves are only numbered.
std::ostream& operator<<(std::ostream& out, const ReaderCase& c) {
    return out << c.name;
}

class TableReaderCases : public testing::TestWithParam<ReaderCase> {};

TEST_P(TableReaderCases, HandsOutTheRowsOfTheTable) {
    TempConfigDir dir;
    const ReaderCase& c = GetParam();
    const auto file = dir.Write("plant.txt", c.bytes);
    const ReadResult result = ReadAll(file, c.table);
    // Even a file without the wanted table opens with S_OK; the absence shows as S_FALSE from the
    // first MoveNext and an empty list of rows.
    EXPECT_EQ(result.openResult, S_OK);
    EXPECT_EQ(result.endResult, c.endResult);
    EXPECT_EQ(result.rows, c.rows);
}

// The longest ANSI line that is read, and one character more. Reading the line does not keep its
// text whole: as a single field, the 4095 characters are still cut to 248.
const std::string kLong4095(4095, 'x');
const std::string kLong4096(4096, 'x');

// clang-format off
INSTANTIATE_TEST_SUITE_P(FileSyntax, TableReaderCases, testing::Values(
    ReaderCase{"rows_follow_the_column_name_line",
               CrLf({"#Ports", "Id,Name", "1,a", "2,b"}), u"Ports", {{T(u"1"), T(u"a")}, {T(u"2"), T(u"b")}}},
    ReaderCase{"lines_before_the_first_header_are_ignored",
               CrLf({"comment, with a comma", "#Ports", "names", "1"}), u"Ports", {{T(u"1")}}},
    ReaderCase{"header_with_a_trailing_blank_is_not_found",
               CrLf({"#Ports ", "names", "1"}), u"Ports", {}},
    ReaderCase{"header_in_another_case_is_not_found",
               CrLf({"#ports", "names", "1"}), u"Ports", {}},
    ReaderCase{"header_with_a_trailing_comma_is_not_found",
               CrLf({"#Ports,", "names", "1"}), u"Ports", {}},
    ReaderCase{"missing_table_is_empty",
               CrLf({"#Devices", "names", "1"}), u"Ports", {}},
    ReaderCase{"row_after_the_header_is_never_data",
               CrLf({"#Ports", "9,looks,like,data", "1"}), u"Ports", {{T(u"1")}}},
    ReaderCase{"next_header_ends_the_table",
               CrLf({"#Ports", "names", "1", "#Devices", "names", "2"}), u"Ports", {{T(u"1")}}},
    ReaderCase{"a_later_table_is_found_after_an_earlier_one",
               CrLf({"#Ports", "names", "1", "#Devices", "names", "2"}), u"Devices", {{T(u"2")}}},
    ReaderCase{"only_the_first_header_of_a_name_counts",
               CrLf({"#Ports", "names", "1", "#Ports", "names", "2"}), u"Ports", {{T(u"1")}}},
    ReaderCase{"quoted_comma_belongs_to_the_text",
               CrLf({"#T", "n", "\"a,b\",c"}), u"T", {{T(u"a,b"), T(u"c")}}},
    ReaderCase{"two_quotes_alone_are_an_empty_text_not_an_empty_value",
               CrLf({"#T", "n", "\"\",,x"}), u"T", {{T(u""), E, T(u"x")}}},
    ReaderCase{"doubled_quote_in_a_quoted_field_is_one_quote",
               CrLf({"#T", "n", "\"a\"\"b\""}), u"T", {{T(u"a\"b")}}},
    ReaderCase{"doubled_quote_in_an_unquoted_field_is_one_quote",
               CrLf({"#T", "n", "a\"\"b"}), u"T", {{T(u"a\"b")}}},
    ReaderCase{"later_quote_is_kept_and_takes_commas_up_to_the_next_quote",
               CrLf({"#T", "n", "a\"b,c\"d,e"}), u"T", {{T(u"a\"b,cd"), T(u"e")}}},
    ReaderCase{"trailing_comma_adds_an_empty_field",
               CrLf({"#T", "n", "1,"}), u"T", {{T(u"1"), E}}},
    ReaderCase{"blank_line_is_a_row_of_one_empty_field",
               CrLf({"#T", "n", "1", "", "2"}), u"T", {{T(u"1")}, {E}, {T(u"2")}}},
    ReaderCase{"extra_fields_are_handed_out_as_they_are",
               CrLf({"#T", "n", "1,2,3,4,5"}), u"T", {{T(u"1"), T(u"2"), T(u"3"), T(u"4"), T(u"5")}}},
    ReaderCase{"row_with_fewer_fields_is_handed_out_unpadded",
               CrLf({"#T", "n", "1,2"}), u"T", {{T(u"1"), T(u"2")}}},
    ReaderCase{"last_row_without_cr_lf_is_not_read",
               CrLf({"#T", "n", "1"}) + "2", u"T", {{T(u"1")}}},
    ReaderCase{"last_row_ending_in_a_lone_cr_is_not_read",
               CrLf({"#T", "n", "1"}) + "2\r", u"T", {{T(u"1")}}},
    ReaderCase{"character_after_a_cr_is_dropped_whatever_it_is",
               "#T\r\nn\r\n1\rX2\r\n", u"T", {{T(u"1")}, {T(u"2")}}},
    ReaderCase{"ansi_bytes_are_windows_1252",
               CrLf({"#T", "n", "\x80\xE9"}), u"T", {{T(u"\u20AC\u00E9")}}},
    ReaderCase{"utf16_with_byte_order_mark",
               Utf16LeBytes("#T\r\nn\r\n\"a,b\",c\r\n", true), u"T", {{T(u"a,b"), T(u"c")}}},
    ReaderCase{"utf16_without_byte_order_mark_is_read_as_ansi",
               Utf16LeBytes("#T\r\nn\r\n1\r\n", false), u"T", {}},
    ReaderCase{"line_of_4095_characters_is_read",
               CrLf({"#T", "n", kLong4095}), u"T", {{T(std::u16string(248, u'x'))}}},
    ReaderCase{"line_of_4096_characters_fails",
               CrLf({"#T", "n", "1", kLong4096}), u"T", {{T(u"1")}}, E_FAIL},
    ReaderCase{"utf16_line_of_2047_characters_is_read",
               Utf16LeBytes("#T\r\nn\r\n" + std::string(2047, 'y') + "\r\n", true), u"T",
               {{T(std::u16string(248, u'y'))}}},
    ReaderCase{"utf16_line_of_2048_characters_fails",
               Utf16LeBytes("#T\r\nn\r\n" + std::string(2048, 'y') + "\r\n", true), u"T", {}, E_FAIL},
    ReaderCase{"without_section_mode_every_line_is_a_row",
               CrLf({"#T", "n", "1"}), u"", {{T(u"#T")}, {T(u"n")}, {T(u"1")}}},
    ReaderCase{"empty_file_is_an_empty_table",
               "", u"T", {}}));
// clang-format on

class TableReaderTest : public testing::Test {
  protected:
    ComPtr<ITableReader> MakeReader() {
        ComPtr<ITableReader> reader;
        EXPECT_EQ(CreateTableReader(reader.ReleaseAndGetAddressOf()), S_OK);
        return reader;
    }
    TempConfigDir dir;
    // Zero initialization gives vt the value VT_EMPTY, so this serves as an empty argument without
    // a VariantInit.
    VARIANT none{};
};

TEST_F(TableReaderTest, MissingFileFailsTheOpenWithEHandle) {
    auto reader = MakeReader();
    const std::u16string path = Utf8ToUtf16((dir.Path() / "absent.txt").string());
    EXPECT_EQ(reader->Open(u"Ports", path.c_str(), 0, 1, 2), E_HANDLE);
    // The failed Open leaves nothing to close, and Close reports that with E_FAIL.
    EXPECT_EQ(reader->Close(), E_FAIL);
}

TEST_F(TableReaderTest, ExtensionOfTheConnectionIsReplacedByTxt) {
    dir.Write("plant.txt", CrLf({"#T", "n", "1"}));
    // All three names lead to plant.txt, the only file written: .mdb is replaced, .txt stays the
    // same, and a name without extension gets one.
    for (const char* name : {"plant.mdb", "plant.txt", "plant"}) {
        auto reader = MakeReader();
        const std::u16string path = Utf8ToUtf16((dir.Path() / name).string());
        ASSERT_EQ(reader->Open(u"T", path.c_str(), 0, 1, 2), S_OK) << name;
        EXPECT_EQ(reader->MoveNext(), S_OK) << name;
    }
}

TEST_F(TableReaderTest, GetRowsNeedsACurrentRowAndDoesNotAdvance) {
    const auto file = dir.Write("t.txt", CrLf({"#T", "n", "1", "2"}));
    auto reader = MakeReader();
    const std::u16string path = Utf8ToUtf16(file.string());
    ASSERT_EQ(reader->Open(u"T", path.c_str(), 0, 1, 2), S_OK);
    CVariant rows;
    // Open stops before the first row, so there is no current row until MoveNext has answered
    // S_OK.
    EXPECT_EQ(reader->GetRows(-1, none, none, &rows), E_FAIL);
    ASSERT_EQ(reader->MoveNext(), S_OK);
    // Reading the row twice must give 1 both times; only MoveNext goes on to 2.
    for (int twice = 0; twice < 2; ++twice) {
        CVariant again;
        ASSERT_EQ(reader->GetRows(-1, none, none, &again), S_OK);
        EXPECT_EQ(ToRow(again), (Row{T(u"1")}));
    }
    ASSERT_EQ(reader->MoveNext(), S_OK);
    ASSERT_EQ(reader->MoveNext(), S_FALSE);
    // The end is a lasting state: a further MoveNext repeats S_FALSE, and GetRows has no current
    // row again.
    EXPECT_EQ(reader->MoveNext(), S_FALSE);
    EXPECT_EQ(reader->GetRows(-1, none, none, &rows), E_FAIL);
}

TEST_F(TableReaderTest, PositionNamesRowLineAndCutFields) {
    const std::string longField(300, 'z');
    const auto file =
        dir.Write("t.txt", CrLf({"intro", "#T", "n", "1,2", "3," + longField + ",4"}));
    auto reader = MakeReader();
    const std::u16string path = Utf8ToUtf16(file.string());
    ASSERT_EQ(reader->Open(u"T", path.c_str(), 0, 1, 2), S_OK);
    TableRowPosition position{};
    ASSERT_EQ(reader->MoveNext(), S_OK);
    ASSERT_EQ(reader->MoveNext(), S_OK);
    CVariant rows;
    ASSERT_EQ(reader->GetRows(-1, none, none, &rows), S_OK);
    ASSERT_EQ(reader->GetPosition(&position), S_OK);
    EXPECT_EQ(position.row, 2u);
    EXPECT_EQ(position.line, 5u);
    EXPECT_EQ(position.fieldCount, 3u);
    // Fields count from 0, so the long one between 3 and 4 is field 1.
    EXPECT_EQ(position.firstCutField, 1);
    EXPECT_EQ(position.cutFieldCount, 1u);
    EXPECT_EQ(ToRow(rows)[1], T(std::u16string(248, u'z')));
}

TEST_F(TableReaderTest, TooLongLineBeforeTheTableFailsTheOpen) {
    const auto file = dir.Write("t.txt", CrLf({kLong4096, "#T", "n", "1"}));
    auto reader = MakeReader();
    const std::u16string path = Utf8ToUtf16(file.string());
    // Open itself reads forward to find the header, so an overlong line ahead of the table is met
    // here and not in MoveNext.
    EXPECT_EQ(reader->Open(u"T", path.c_str(), 0, 1, 2), E_FAIL);
    TableRowPosition position{};
    // The position stays readable after the failed Open, which lets a caller name the offending
    // line.
    reader->GetPosition(&position);
    EXPECT_TRUE(position.lineTooLong);
    EXPECT_EQ(position.line, 1u);
}

TEST_F(TableReaderTest, ReadersOfOneFileKeepTheirOwnPositions) {
    const auto file = dir.Write("t.txt", CrLf({"#A", "n", "1", "2", "#B", "n", "3"}));
    const std::u16string path = Utf8ToUtf16(file.string());
    auto a = MakeReader();
    auto b = MakeReader();
    ASSERT_EQ(a->Open(u"A", path.c_str(), 0, 1, 2), S_OK);
    ASSERT_EQ(b->Open(u"B", path.c_str(), 0, 1, 2), S_OK);
    // The calls on the two readers alternate, so a file position shared between them would give
    // one of them the wrong row.
    ASSERT_EQ(a->MoveNext(), S_OK);
    ASSERT_EQ(b->MoveNext(), S_OK);
    CVariant rowA, rowB;
    ASSERT_EQ(a->GetRows(-1, none, none, &rowA), S_OK);
    ASSERT_EQ(b->GetRows(-1, none, none, &rowB), S_OK);
    EXPECT_EQ(ToRow(rowA), (Row{T(u"1")}));
    EXPECT_EQ(ToRow(rowB), (Row{T(u"3")}));
}

// A table "#T" of `rows` rows ("<i>,<padding>") and then a table "#U" of one row "end".
std::string FileOfRows(int rows, size_t padding) {
    std::string bytes = "#T\r\nn\r\n";
    for (int i = 0; i < rows; ++i)
        bytes += std::to_string(i) + "," + std::string(padding, 'p') + "\r\n";
    return bytes + "#U\r\nn\r\nend\r\n";
}

// The read buffer follows each file's size: one reader opens small and large files in turn
// (rows across the buffer's edge, a table that starts beyond it) and reads every row of each.
TEST_F(TableReaderTest, FilesSmallerAndLargerThanTheReadBufferAreReadWhole) {
    auto reader = MakeReader();
    const std::pair<int, size_t> files[] = {{1, 1}, {700, 97}, {0, 0}, {2000, 131}, {3, 5}};
    for (const auto& [rows, padding] : files) {
        SCOPED_TRACE(testing::Message() << rows << " rows");
        const auto file = dir.Write("t.txt", FileOfRows(rows, padding));
        const std::u16string path = Utf8ToUtf16(file.string());
        for (const char16_t* table : {u"T", u"U"}) {
            ASSERT_EQ(reader->Open(table, path.c_str(), 0, 1, 2), S_OK);
            int read = 0;
            std::optional<Row> last;
            while (reader->MoveNext() == S_OK) {
                CVariant row;
                ASSERT_EQ(reader->GetRows(-1, none, none, &row), S_OK);
                last = ToRow(row);
                ++read;
            }
            if (table == std::u16string_view(u"U")) {
                EXPECT_EQ(last, (Row{T(u"end")}));
            } else {
                EXPECT_EQ(read, rows);
                if (rows > 0) {
                    EXPECT_EQ((*last)[0], T(Utf8ToUtf16(std::to_string(rows - 1))));
                }
            }
        }
    }
}

TEST_F(TableReaderTest, GetRowsThatCannotAllocateFailsWithOutOfMemoryAndLeaksNothing) {
    // Four fields need only three texts, as the empty third one takes no string. With the array
    // that makes four allocations, and the loop lets each fail in turn.
    const auto file = dir.Write("t.txt", CrLf({"#T", "n", "1,\"two\",,four"}));
    const std::u16string path = Utf8ToUtf16(file.string());
    // Allocation 1 is the array, 2 to 4 the three texts.
    for (ULONG failing = 1; failing <= 4; ++failing) {
        auto reader = MakeReader();
        ASSERT_EQ(reader->Open(u"T", path.c_str(), 0, 1, 2), S_OK);
        ASSERT_EQ(reader->MoveNext(), S_OK);
        // Taken after MoveNext, so that whatever the open reader holds is part of the baseline.
        const long live = com::LiveTaskAllocations();
        com::FailTaskAllocationAfter(failing);
        CVariant rows;
        EXPECT_EQ(reader->GetRows(-1, none, none, &rows), E_OUTOFMEMORY) << failing;
        // Switches the forced failure off before the checks and the second GetRows, which must be
        // able to allocate.
        com::FailTaskAllocationAfter(0);
        EXPECT_EQ(rows.vt, VT_EMPTY);
        // Compared while rows is still in scope, so a partly filled array has to be freed by
        // GetRows itself and not by the destructor of the CVariant.
        EXPECT_EQ(com::LiveTaskAllocations(), live) << failing;
        CVariant again;
        // The failure leaves the current row in place, so the same row can be fetched again
        // without another MoveNext.
        EXPECT_EQ(reader->GetRows(-1, none, none, &again), S_OK);
    }
    ResetOutOfMemoryCount();
}

TEST_F(TableReaderTest, AReaderKeepsTheServerProcessFromGoingIdle) {
    // Only differences from this value are checked, because other objects in the test process may
    // hold locks too.
    const LONG before = ExeModule::Instance().LockCount();
    {
        auto reader = MakeReader();
        EXPECT_EQ(ExeModule::Instance().LockCount(), before + 1);
    }
    EXPECT_EQ(ExeModule::Instance().LockCount(), before);
}

}  // namespace
