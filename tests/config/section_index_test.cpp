// Tables of one file read through a shared section index: the same rows, positions and messages
// as when each table's reader scans the file for itself.
#include <gtest/gtest.h>

#include <gmock/gmock.h>

#include <filesystem>

#include "config/SectionIndex.h"
#include "config/table_loading.h"
#include "platform/win32/codepage.h"
#include "tests/config/config_test_files.h"

namespace {

using testing::Contains;

const TableSchema* const kLoadOrder[] = {&tables::Conversions, &tables::SimulationSignals,
                                         &tables::Ports};

// Rows of one field: each gets a note naming its row and line.
std::vector<std::string> Ids(int first, int count) {
    std::vector<std::string> rows;
    for (int id = first; id < first + count; ++id) rows.push_back(std::to_string(id));
    return rows;
}

// More than the reader's 64 KiB buffer, so that a later table lies outside the first read.
std::string Padding() {
    return Table("Padding", std::vector<std::string>(3000, std::string(40, 'x')));
}

struct IndexCase {
    const char* name;
    std::string bytes;
    std::vector<std::string> mustSee;
};
void PrintTo(const IndexCase& c, std::ostream* out) {
    *out << c.name;
}

std::vector<IndexCase> Cases() {
    const std::string ports = Table("Ports", Ids(1, 2));
    const std::string signals = Table("SimulationSignals", Ids(20, 2));
    const std::string conversions = Table("Conversions", Ids(30, 2));
    return {
        {"TablesInReverseOrderFarApart",
         ports + Padding() + signals + Padding() + conversions,
         {"Ports 2", "SimulationSignals 21", "Conversions 31", "Ports -> 0x0"}},
        {"Utf16TablesFarApart",
         Utf16LeBytes(conversions + Padding() + ports + Padding() + signals, true),
         {"Ports 1", "SimulationSignals 20"}},
        {"TheFirstOfTwoEqualHeadersWins",
         ports + conversions + Table("Ports", Ids(9, 1)),
         {"Ports 1", "Conversions 30"}},
        {"ALongLineStopsOnlyTheTablesBehindIt",
         conversions + std::string(5000, 'y') + "\r\n" + ports,
         {"Conversions 31", "SimulationSignals -> 0x80004005", "Ports -> 0x80004005"}},
        {"AHeaderOnALastLineWithoutEndIsNoHeader", conversions + "#Ports", {"Ports -> 0x0"}},
        {"Utf16TablesOfASmallFile",
         Utf16LeBytes(ports + conversions + signals, true),
         {"Ports 2", "SimulationSignals 21", "Conversions 30"}},
    };
}

class SectionIndexTest : public testing::TestWithParam<IndexCase> {
  protected:
    // Every table in load order: its rows' identifiers, its result, then every message.
    std::vector<std::string> LoadAll(const std::u16string& path, SectionIndex* sections) {
        RecordingSink sink;
        LoadReporter reporter(&sink);
        std::vector<std::string> seen;
        for (const TableSchema* schema : kLoadOrder) {
            const std::string name = Utf16ToUtf8(schema->Name());
            const HRESULT hr = LoadTable(
                *schema, path, reporter,
                [&](const TableRecord& r) {
                    seen.push_back(name + " " + std::to_string(r.Int(0)));
                    return S_OK;
                },
                sections);
            char result[16];
            std::snprintf(result, sizeof result, "0x%X", static_cast<unsigned>(hr));
            seen.push_back(name + " -> " + result);
        }
        for (const std::string& line : sink.Lines()) seen.push_back(line);
        return seen;
    }
    TempConfigDir dir;
};

TEST_P(SectionIndexTest, ASharedIndexReadsWhatEachTableFindsByItself) {
    const std::u16string path = Utf8ToUtf16(dir.Write("plant.txt", GetParam().bytes).string());
    SectionIndex sections;
    const std::vector<std::string> shared = LoadAll(path, &sections);
    EXPECT_EQ(shared, LoadAll(path, nullptr));
    for (const std::string& entry : GetParam().mustSee) EXPECT_THAT(shared, Contains(entry));
}

INSTANTIATE_TEST_SUITE_P(Files, SectionIndexTest, testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Tables loaded one after another through one shared index, keeping the first column of each row.
struct SharedIndexLoad {
    HRESULT Load(const TableSchema& schema, const std::u16string& path) {
        return LoadTable(
            schema, path, reporter,
            [&](const TableRecord& r) {
                ids.push_back(r.Int(0));
                return S_OK;
            },
            &sections);
    }
    SectionIndex sections;
    RecordingSink sink;
    LoadReporter reporter{&sink};
    std::vector<LONG> ids;
};

TEST(SectionIndex, AnIndexOfAnotherFileIsNotUsed) {
    TempConfigDir dir;
    const auto first = Utf8ToUtf16(dir.Write("a.txt", Table("Ports", Ids(1, 1))).string());
    const auto second =
        Utf8ToUtf16(dir.Write("b.txt", "x\r\n" + Table("Ports", Ids(5, 1))).string());
    SharedIndexLoad load;
    ASSERT_EQ(load.Load(tables::Ports, first), S_OK);
    ASSERT_EQ(load.Load(tables::Ports, second), S_OK);
    EXPECT_EQ(load.ids, (std::vector<LONG>{1, 5}));
}

// A file that fits one read is read once: the tables after the first come from the index's
// copy, as a scan of the file at the load's start would give them.
TEST(SectionIndex, ASmallFileIsReadOnceForTheWholeLoad) {
    TempConfigDir dir;
    const auto file =
        dir.Write("plant.txt", Table("Conversions", Ids(30, 1)) + Table("Ports", Ids(1, 2)));
    const std::u16string path = Utf8ToUtf16(file.string());
    SharedIndexLoad load;
    ASSERT_EQ(load.Load(tables::Conversions, path), S_OK);
    std::filesystem::remove(file);
    ASSERT_EQ(load.Load(tables::Ports, path), S_OK);
    EXPECT_EQ(load.ids, (std::vector<LONG>{30, 1, 2}));
}

}  // namespace
