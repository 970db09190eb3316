// Folder nesting: chains up to the level limit load, the first row below it is refused with a
// message, and a chain of any length in the file is refused there without a deep walk.
#include <gtest/gtest.h>

#include <gmock/gmock.h>

#include "config/ConfigurationDatabase.h"
#include "platform/win32/codepage.h"
#include "tests/config/config_test_files.h"

namespace {

using testing::ElementsAre;

constexpr int kLimit = kMaxFolderLevels;

std::string BaseTree() {
    return Table("Ports", {PortRow(1, "Line1", "COM1")}) +
           Table("Devices", {DeviceRow(1, 1, "Plc1")});
}

// Folder i "Fi" under folder i - 1, the first under device 1; the last takes extra columns.
// Written out directly: the long chains would spend seconds in the row helper under ASan.
std::string FolderChain(int length, ColumnValues lastExtra = {}) {
    std::string table = Table("Folders", {});
    for (int i = 1; i < length; ++i) {
        const std::string id = std::to_string(i);
        table += id + ",1," + std::to_string(i - 1) + ",F" + id + ",,,,,,,\r\n";
    }
    return table + FolderRow(length, 1, length - 1, "F" + std::to_string(length), lastExtra) +
           "\r\n";
}

// Template folder i under template folder i - 1, the first under template root 1.
std::string TemplateChain(const std::string& family, int length) {
    std::vector<std::string> rows;
    for (int i = 1; i <= length; ++i)
        rows.push_back(TemplateFolderRow(i, 1, i - 1, "T" + std::to_string(i)));
    return Table(family + "FoldersRoot", {TemplateRootRow(1, "Root")}) +
           Table(family + "Folders", rows);
}

std::string TooDeep(const std::string& table, int line) {
    return table + " row " + std::to_string(kLimit + 1) + " (line " + std::to_string(line) +
           "): Failed adding node in DBExchange. The folder would be nested " +
           std::to_string(kLimit + 1) + " levels deep; folders nest at most " +
           std::to_string(kLimit) + " levels.";
}

class FolderDepthTest : public testing::Test {
  protected:
    HRESULT Load(const std::string& bytes) {
        const auto file = dir.Write("plant.txt", bytes);
        const std::u16string path = Utf8ToUtf16(file.string());
        EXPECT_EQ(ConfigurationDatabase::Create(db), S_OK);
        db->SetMessageSink(&sink);
        return db->Load(path.c_str(), STGM_READ);
    }
    size_t Count(TreeTable table) const { return db->GetTreeNodes(table).size(); }

    TempConfigDir dir;
    RecordingSink sink;
    ComPtr<ConfigurationDatabase> db;
};

TEST_F(FolderDepthTest, RefusesTheFirstFolderBelowTheLimitInEveryFolderTable) {
    struct Case {
        std::string file;
        TreeTable table;
        std::string message;
    };
    // Lines: the tables in front, the header and column-name lines, then one line per row.
    const std::vector<Case> cases = {
        {BaseTree() + FolderChain(kLimit + 1), TreeTable::Folders,
         TooDeep("Folders", 8 + kLimit + 1)},
        {TemplateChain("Template1", kLimit + 1), TreeTable::Template1Folders,
         TooDeep("Template1Folders", 5 + kLimit + 1)},
        {TemplateChain("Template2", kLimit + 1), TreeTable::Template2Folders,
         TooDeep("Template2Folders", 5 + kLimit + 1)},
    };
    for (const Case& c : cases) {
        sink.messages.clear();
        EXPECT_EQ(Load(c.file), S_FALSE);
        EXPECT_EQ(db->GetLoadResult(), E_INVALIDARG);
        EXPECT_THAT(sink.Lines(), ElementsAre(c.message));
        EXPECT_EQ(Count(c.table), static_cast<size_t>(kLimit));
    }
}

TEST_F(FolderDepthTest, StopsAChainOfTwoHundredThousandFoldersAtTheLimit) {
    const int depth = 200'000;
    ASSERT_EQ(Load(BaseTree() + FolderChain(depth) +
                   Table("DataItems", {ItemRow(1, depth, "Level", 1, 3)})),
              S_FALSE);
    EXPECT_THAT(sink.Lines(), ElementsAre(TooDeep("Folders", 8 + kLimit + 1)));
    EXPECT_EQ(Count(TreeTable::Folders), static_cast<size_t>(kLimit));
    EXPECT_EQ(Count(TreeTable::DataItems), 0u);
}

// The deepest tree a file can build: folders to the limit, the last showing a template whose
// folders also go to the limit, with an item at the bottom. It loads, resolves and goes away.
TEST_F(FolderDepthTest, LoadsResolvesAndReleasesFoldersAndTemplatesAtTheLimit) {
    ASSERT_EQ(Load(TemplateChain("Template1", kLimit) +
                   Table("Template1DataItems", {ItemRow(1, kLimit, "Level", 1, 3)}) + BaseTree() +
                   FolderChain(kLimit, {{6, "1"}, {7, "1"}})),
              S_OK);
    EXPECT_THAT(sink.Lines(), testing::IsEmpty());
    std::u16string itemId = u"Line1.Plc1";
    for (int i = 1; i <= kLimit; ++i) itemId += u".F" + Utf8ToUtf16(std::to_string(i));
    for (int i = 1; i <= kLimit; ++i) itemId += u".T" + Utf8ToUtf16(std::to_string(i));
    itemId += u".Level";
    NodePath path;
    ComPtr<COPCMemoryLeaf> leaf;
    ASSERT_EQ(db->GetAddressSpace()->ResolveItemID(itemId, path, leaf), S_OK);
    EXPECT_EQ(path.size(), static_cast<size_t>(2 * kLimit + 4));  // root, port, device, leaf
    EXPECT_EQ(COPCAddressSpace::ItemIDOf(path), itemId);
    const LONG liveBranches = CountedInstance<COPCMemoryBranch>::Counts().live;
    path.clear();
    db.Reset();
    EXPECT_EQ(CountedInstance<COPCMemoryBranch>::Counts().live,
              liveBranches - (2 * kLimit + 4));  // every folder, both roots, port and device
    EXPECT_EQ(leaf->GetParent(), nullptr);
}

}  // namespace
