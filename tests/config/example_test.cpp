// The sample configurations in examples/ load without a message and use every table.
#include <gtest/gtest.h>

#include <set>

#include "config/ConfigurationDatabase.h"
#include "platform/win32/codepage.h"
#include "plc/PortSettings.h"
#include "tests/config/config_test_files.h"

namespace {

// Runs one set of checks against each sample file, named by the test parameter. The file is loaded
// into a database with a recording sink, then the definitions, tree tables, ports and data items
// are read back from it. Both samples must therefore meet the same expectations, and a feature
// dropped from either one fails its run.
class ExampleTest : public testing::TestWithParam<const char*> {};

TEST_P(ExampleTest, LoadsWithoutAMessageAndUsesEveryTable) {
    RecordingSink sink;
    ComPtr<ConfigurationDatabase> db;
    const std::string path = std::string(QUORLIN_EXAMPLES_DIR) + "/" + GetParam();
    // Asserted rather than expected, since everything below reads from db.
    ASSERT_EQ(ConfigurationDatabase::CreateAndLoad(Utf8ToUtf16(path), false, false, db, &sink),
              S_OK);
    EXPECT_TRUE(sink.Lines().empty()) << testing::PrintToString(sink.Lines());

    const DefinitionTables definitions = db->GetDefinitions();
    EXPECT_FALSE(definitions.conversions.empty());
    EXPECT_FALSE(definitions.signals.empty());
    EXPECT_FALSE(definitions.digitalAlarms.empty());
    EXPECT_FALSE(definitions.limitAlarms.empty());
    EXPECT_FALSE(definitions.parameterSets.empty());
    // Relies on the TreeTable values running from 0 to kTreeTableCount - 1 without gaps.
    for (int t = 0; t < kTreeTableCount; ++t) {
        EXPECT_FALSE(db->GetTreeNodes(static_cast<TreeTable>(t)).empty())
            << Utf16ToUtf8(SchemaOf(static_cast<TreeTable>(t)).Name());
    }

    std::set<std::u16string> ports;
    for (const auto& [id, node] : db->GetTreeNodes(TreeTable::Ports)) {
        ports.insert(node->AsBranch()->GetPortSettings()->FileName);
    }
    EXPECT_EQ(ports, (std::set<std::u16string>{u"COM1:", u"COM2:"}));

    std::set<LONG> kinds;
    std::set<VARTYPE> types;
    bool array = false, initial = false, simulated = false, converted = false;
    // Items inside templates count as well, so a kind or type may appear in just one of these six
    // tables.
    for (TreeTable table : {TreeTable::Template1DataItemsRoot, TreeTable::Template1DataItems,
                            TreeTable::Template2DataItemsRoot, TreeTable::Template2DataItems,
                            TreeTable::DataItemsRoot, TreeTable::DataItems}) {
        for (const auto& [id, node] : db->GetTreeNodes(table)) {
            COPCMemoryLeaf* leaf = node->AsLeaf();
            kinds.insert(leaf->GetObjectKind());
            // The mask strips the array flag, so an array of VT_I2 is recorded as VT_I2.
            types.insert(leaf->GetDeviceDataType() & VT_TYPEMASK);
            EXPECT_GT(leaf->GetObjectCount(), 0) << Utf16ToUtf8(leaf->GetName());
            // The flags gather over all leaves; different leaves may supply each feature.
            array |= leaf->IsArray();
            initial |= leaf->HasInitialValue();
            simulated |= leaf->GetSimulation() != nullptr;
            // A conversion counts only on a leaf that also has its use switched on.
            converted |= leaf->GetConversion() != nullptr && leaf->GetUseConversion();
        }
    }
    EXPECT_EQ(kinds.size(), 18u);
    EXPECT_EQ(types, (std::set<VARTYPE>{VT_BOOL, VT_I2, VT_I4, VT_UI2, VT_UI4, VT_R4, VT_BSTR}));
    EXPECT_TRUE(array && initial && simulated && converted);
}

INSTANTIATE_TEST_SUITE_P(Samples, ExampleTest, testing::Values("quorlin.txt", "quorlin-utf16.txt"),
                         [](const auto& info) {
                             // Test names may not contain the dots and hyphens of the file names,
                             // so the position in Values picks the name; a third sample would need
                             // its own.
                             return std::string(info.index == 0 ? "Ansi" : "Utf16");
                         });

}  // namespace
