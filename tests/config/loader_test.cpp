// ConfigurationDatabase and the tree loading: definitions, parents, templates, data item set-up.
#include <gtest/gtest.h>

#include <gmock/gmock.h>

#include "common/out_of_memory.h"
#include "config/ConfigurationDatabase.h"
#include "config/node_setup.h"
#include "engine/address_space/COPCAddressSpace.h"
#include "platform/com/task_allocator.h"
#include "platform/oleaut/CVariant.h"
#include "platform/oleaut/safearray.h"
#include "platform/serial/pseudo_terminal.h"
#include "platform/win32/codepage.h"
#include "plc/PortRegistry.h"
#include "tests/config/config_test_files.h"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Expected access masks for the rights cases below; a leaf with neither bit set is compared
// against plain 0.
constexpr DWORD R = LEAF_ACCESS_READABLE;
constexpr DWORD RW = LEAF_ACCESS_READABLE | LEAF_ACCESS_WRITABLE;

// One port "Line1" (COM1) with device 1 "Plc1", the base most tests add to.
std::string BaseTree() {
    return Table("Ports", {PortRow(1, "Line1", "COM1")}) +
           Table("Devices", {DeviceRow(1, 1, "Plc1")});
}

// Fixture that writes a configuration as text, loads it into a fresh database and looks nodes up
// by table and identifier or by item path. Messages collect in the sink across loads, so a test
// that loads more than once and checks messages has to clear the sink in between.
class LoaderTest : public testing::Test {
  protected:
    // Writes the tables to plant.txt but passes the path of plant.mdb, which is never created; the
    // loader has to find the text file by itself. The sink is attached before loading so that no
    // message is missed. A refused row comes back as S_FALSE, not as a failure code; the reason is
    // in GetLoadResult.
    HRESULT Load(const std::string& bytes) {
        const auto file = dir.Write("plant.txt", bytes);
        path = Utf8ToUtf16((dir.Path() / "plant.mdb").string());
        EXPECT_EQ(ConfigurationDatabase::Create(db), S_OK);
        db->SetMessageSink(&sink);
        return db->Load(path.c_str(), STGM_READ);
    }
    // Searches one table's nodes for an identifier and gives null when none has it. Identifiers
    // are unique within a table only: port 1, device 1 and folder 1 exist side by side, so the
    // table has to be named.
    ComPtr<COPCMemoryNode> Node(TreeTable table, LONG id) {
        for (auto& [nodeId, node] : db->GetTreeNodes(table)) {
            if (nodeId == id) return node;
        }
        return nullptr;
    }
    // The local reference is released on return, so the raw pointer stays good only while the
    // database holds the node. The next Load replaces the database; fetch the pointer again after
    // it.
    COPCMemoryLeaf* Leaf(TreeTable table, LONG id) {
        auto node = Node(table, id);
        return node ? node->AsLeaf() : nullptr;
    }
    // Has the same lifetime rule as Leaf: the result must not be kept past the next Load.
    COPCMemoryBranch* Branch(TreeTable table, LONG id) {
        auto node = Node(table, id);
        return node ? node->AsBranch() : nullptr;
    }
    // Looks an item up by its dotted path, as a client would, instead of by table row. The result
    // code is dropped because a null leaf already tells that the path led nowhere; the node path
    // is needed only for the call.
    ComPtr<COPCMemoryLeaf> Resolve(std::u16string_view itemId) {
        NodePath nodePath;
        ComPtr<COPCMemoryLeaf> leaf;
        db->GetAddressSpace()->ResolveItemID(itemId, nodePath, leaf);
        return leaf;
    }

    TempConfigDir dir;
    // Declared before db because members are destroyed in reverse order: the database holds a
    // pointer to this sink, so the fixture lets go of the database first.
    RecordingSink sink;
    std::u16string path;
    // Replaced by each Load, so nothing from an earlier configuration carries over into the next
    // one.
    ComPtr<ConfigurationDatabase> db;
};

// A missing file is not a failure of Load itself: the call gives S_FALSE, the open state is 1 and
// the cause is kept as the load result. One message is expected, for Conversions, as the load goes
// no further than the first table it cannot open.
TEST_F(LoaderTest, MissingFileGivesAnEmptySpaceAndNoDefinitions) {
    ASSERT_EQ(ConfigurationDatabase::Create(db), S_OK);
    db->SetMessageSink(&sink);
    const std::u16string absent = Utf8ToUtf16((dir.Path() / "absent.mdb").string());
    EXPECT_EQ(db->Load(absent.c_str(), STGM_READ), S_FALSE);
    EXPECT_EQ(db->GetOpenState(), 1u);
    EXPECT_EQ(db->GetLoadResult(), E_HANDLE);
    EXPECT_EQ(db->GetAddressSpace()->GetRoot()->GetBranchCount(), 0u);
    ComPtr<COPCConversion> conversion;
    EXPECT_EQ(db->GetConversion(1, conversion), E_FAIL);
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_EQ(sink.messages[0].text, "Failed opening loader for \"Conversions\" in DBExchange.");
    // The path is remembered even though the load failed. GetCurFile hands out a string that the
    // caller owns, hence the CoTaskMemFree after the comparison.
    LPOLESTR current = nullptr;
    ASSERT_EQ(db->GetCurFile(&current), S_OK);
    EXPECT_EQ(std::u16string(current), absent);
    CoTaskMemFree(current);
}

// A folder's parent has to be an earlier row of the same table. Row 2 names folder 3, which exists
// but comes one row later, so the load stops there; a parent of 0, as in rows 1 and 3, puts the
// folder directly under its device.
TEST_F(LoaderTest, FolderNamingALaterParentStopsTheTreeWithTheNodesSoFar) {
    ASSERT_EQ(Load(BaseTree() +
                   Table("Folders", {FolderRow(1, 1, 0, "Area"), FolderRow(2, 1, 3, "Early"),
                                     FolderRow(3, 1, 0, "Late")}) +
                   Table("DataItemsRoot", {ItemRow(1, 1, "Root", 1, 3)})),
              S_FALSE);
    EXPECT_EQ(db->GetLoadResult(), E_INVALIDARG);
    EXPECT_THAT(
        sink.Lines(),
        ElementsAre("Folders row 2 (line 10): Failed to find recursive parent in DBExchange. "
                    "ParentFolderId 3 is not a loaded Folders row."));
    // Nodes added before the failing row stay in place. The row after it and the items of the
    // device are not loaded, although both are valid on their own.
    EXPECT_NE(Branch(TreeTable::Folders, 1), nullptr);
    EXPECT_EQ(Branch(TreeTable::Folders, 3), nullptr);
    EXPECT_EQ(Leaf(TreeTable::DataItemsRoot, 1), nullptr);
    // The one branch is the port Line1; the folders hang below its device and do not count here.
    EXPECT_EQ(db->GetAddressSpace()->GetRoot()->GetBranchCount(), 1u);
}

// Runs one missing parent per kind of link. The two item tables are filled with the same row but
// look ParentId 7 up in different places: DataItemsRoot among the devices, DataItems among the
// folders.
TEST_F(LoaderTest, RowsWhoseParentIsNotLoadedAreRejected) {
    struct Case {
        std::string tables;
        std::string message;
    };
    const std::vector<Case> cases = {
        {Table("Ports", {PortRow(1, "Line1", "COM1")}) + Table("Devices", {DeviceRow(1, 9, "Plc")}),
         "Devices row 1 (line 6): Failed to find parent or recursive parent in DBExchange. PortId "
         "9 "
         "is not a loaded Ports row."},
        {BaseTree() + Table("Folders", {FolderRow(1, 4, 0, "F")}),
         "Folders row 1 (line 9): Failed to find parent or recursive parent in DBExchange. "
         "DeviceId 4 is not a loaded Devices row."},
        {BaseTree() + Table("DataItemsRoot", {ItemRow(1, 7, "I", 1, 3)}),
         "DataItemsRoot row 1 (line 9): Failed to find parent or recursive parent in DBExchange. "
         "ParentId 7 is not a loaded Devices row."},
        {BaseTree() + Table("DataItems", {ItemRow(1, 7, "I", 1, 3)}),
         "DataItems row 1 (line 9): Failed to find parent or recursive parent in DBExchange. "
         "ParentId 7 is not a loaded Folders row."},
        {Table("Template1Folders", {TemplateFolderRow(1, 5, 0, "F")}),
         "Template1Folders row 1 (line 3): Failed to find parent or recursive parent in "
         "DBExchange. TemplateId 5 is not a loaded Template1FoldersRoot row."},
    };
    for (const Case& c : cases) {
        // Load does not empty the sink, so the message of the previous case would otherwise still
        // be there and ElementsAre would see two.
        sink.messages.clear();
        EXPECT_EQ(Load(c.tables), S_FALSE);
        EXPECT_EQ(db->GetLoadResult(), E_INVALIDARG);
        EXPECT_THAT(sink.Lines(), ElementsAre(c.message));
    }
}

// Names under one parent are compared without regard to case, so "LEVEL" clashes with "Level". The
// rows carry different identifiers; with the same identifier the second row would update the first
// item instead.
TEST_F(LoaderTest, DuplicateNameUnderOneParentFailsTheAdd) {
    ASSERT_EQ(Load(BaseTree() + Table("DataItemsRoot", {ItemRow(1, 1, "Level", 1, 3),
                                                        ItemRow(2, 1, "LEVEL", 1, 3)})),
              S_FALSE);
    EXPECT_THAT(sink.Lines(), ElementsAre("DataItemsRoot row 2 (line 10): Failed adding node in "
                                          "DBExchange. A node named \"LEVEL\" already exists under "
                                          "\"Plc1\"."));
}

// Covers the three outcomes of column 7 of a device: 0 stands for set 2, a loaded identifier takes
// that set, and an unknown one leaves the device without a set but still loaded.
TEST_F(LoaderTest, ParameterSetIdZeroUsesSetTwo) {
    const std::string parameters =
        Table("DeviceParameters", {Fields(39, {{0, "1"}, {4, "11"}}),
                                   Fields(39, {{0, "2"}, {4, "22"}, {16, "1"}, {37, "1"}})});
    ASSERT_EQ(Load(parameters + Table("Ports", {PortRow(1, "Line1", "COM1")}) +
                   Table("Devices",
                         {DeviceRow(1, 1, "Zero", {{7, "0"}}), DeviceRow(2, 1, "One", {{7, "1"}}),
                          DeviceRow(3, 1, "Absent", {{7, "9"}})})),
              S_OK);
    // The device asked for 0 and gets set 2, so its values are those of the second parameter row:
    // 22 rather than the 11 of set 1.
    auto zero = Branch(TreeTable::Devices, 1)->GetDeviceSettings();
    ASSERT_NE(zero->ParameterSet, nullptr);
    EXPECT_EQ(zero->ParameterSet->ParameterSetId, 2u);
    EXPECT_EQ(zero->Limits[1], 22);
    EXPECT_EQ(zero->Flags[1], 1);
    EXPECT_EQ(zero->ExtraSetting1, 1);
    EXPECT_EQ(Branch(TreeTable::Devices, 2)->GetDeviceSettings()->Limits[1], 11);
    // With set 9 not loaded the pointer is null, yet the limits are filled from the model tables.
    // Code that reads Limits can therefore do so without testing ParameterSet first.
    auto absent = Branch(TreeTable::Devices, 3)->GetDeviceSettings();
    EXPECT_EQ(absent->ParameterSet, nullptr);
    EXPECT_EQ(absent->Limits[1], 512);  // model table A row 3
    EXPECT_THAT(sink.Lines(), ElementsAre("Devices row 3 (line 12): note: ParameterSetId 9 is not "
                                          "loaded; the device uses the model tables only."));
    // Lookup by identifier does no substitution of its own: 3 was never loaded and gives E_FAIL.
    std::shared_ptr<const DeviceParameterSet> set;
    EXPECT_EQ(db->GetDeviceParameterSet(2, set), S_OK);
    EXPECT_EQ(db->GetDeviceParameterSet(3, set), E_FAIL);
}

// Checks which column ends in which setting. Several values are chosen too large for their field,
// to show that the upper bits are dropped without an error or a refused row.
TEST_F(LoaderTest, DeviceGetsItsColumnsAndItsPort) {
    ASSERT_EQ(Load(Table("Ports", {PortRow(1, "Line1", "COM1", {{14, "510"}})}) +
                   Table("Devices", {DeviceRow(1, 1, "Plc1",
                                               {{5, "259"},
                                                {8, "750"},
                                                {10, "4"},
                                                {11, "2000"},
                                                {12, "65537"},
                                                {19, "7"},
                                                {23, "1"}})})),
              S_OK);
    auto settings = Branch(TreeTable::Devices, 1)->GetDeviceSettings();
    EXPECT_EQ(settings->RoutingByte1, 3);  // low byte of 259
    EXPECT_EQ(settings->ReadTimeout, 750u);
    EXPECT_EQ(settings->FailuresBeforeSuspend, 4u);
    EXPECT_EQ(settings->SuspendTime, 2000u);
    EXPECT_EQ(settings->MaxReadBitGap, 1);  // low 16 bits of 65537
    EXPECT_EQ(settings->RoutingByte2, 7);
    EXPECT_EQ(settings->FrameMode, 1);
    // The device points at the settings object of its own port branch, not at a copy with equal
    // contents.
    EXPECT_EQ(settings->Port, Branch(TreeTable::Ports, 1)->GetPortSettings());
    // The port row holds 510, which is 0x1FE; the low byte 0xFE is what remains.
    EXPECT_EQ(settings->Port->OwnStationAddress, 0xFE);
}

// An empty field reads as 0, so both columns of the first device fall back to the default and each
// one gets its own note, read before write. In the second device only the write time-out is 0; its
// 300 ms for reading is kept.
TEST_F(LoaderTest, ZeroExchangeTimeOutsGetTheDefaultWithANote) {
    ASSERT_EQ(Load(Table("Ports", {PortRow(1, "Line1", "COM1")}) +
                   Table("Devices", {DeviceRow(1, 1, "Both", {{8, "0"}, {9, ""}}),
                                     DeviceRow(2, 1, "WriteOnly", {{8, "300"}, {9, "0"}})})),
              S_OK);
    auto both = Branch(TreeTable::Devices, 1)->GetDeviceSettings();
    EXPECT_EQ(both->ReadTimeout, DeviceSettings::kDefaultExchangeTimeoutMs);
    EXPECT_EQ(both->WriteTimeout, DeviceSettings::kDefaultExchangeTimeoutMs);
    auto writeOnly = Branch(TreeTable::Devices, 2)->GetDeviceSettings();
    EXPECT_EQ(writeOnly->ReadTimeout, 300u);
    EXPECT_EQ(writeOnly->WriteTimeout, DeviceSettings::kDefaultExchangeTimeoutMs);
    EXPECT_THAT(sink.Lines(), ElementsAre("Devices row 1 (line 6): note: ReadTimeout 0 sets no "
                                          "time-out; the device uses 1000 ms.",
                                          "Devices row 1 (line 6): note: WriteTimeout 0 sets no "
                                          "time-out; the device uses 1000 ms.",
                                          "Devices row 2 (line 7): note: WriteTimeout 0 sets no "
                                          "time-out; the device uses 1000 ms."));
}

// One file name of a port row, the device name expected from it, and whether the conversion has
// something to report.
struct DeviceNameCase {
    std::string fileName;
    std::u16string deviceName;
    // True where characters were lost, so that a shortened name does not go unnoticed.
    bool noted;
};

// Needs no configuration or database, since PortDeviceName works on the string alone.
class PortDeviceNames : public testing::TestWithParam<DeviceNameCase> {};

TEST_P(PortDeviceNames, PathsStayWholeAndDeviceNamesRunFromTheLastUpperCaseC) {
    // Starts non-empty so that the cases without a note also prove that the function clears the
    // string it is given.
    std::string note = "stale";
    EXPECT_EQ(PortDeviceName(Utf8ToUtf16(GetParam().fileName), &note), GetParam().deviceName);
    EXPECT_EQ(!note.empty(), GetParam().noted) << note;
}

// It is 62 characters long, more than a device-style name may have, so it comes back whole only
// because names starting with a slash are handled as paths.
const std::string kById =
    "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3ZQX-if00-port0";  // a "C" inside
// The part before the run of x is 11 characters, so the first 51 end after 40 of them. The cut
// comes before the search for the last "C", which therefore finds COM1 and not the COM4 at the
// end.
const std::string kLongDeviceName = "\\Line\\COM1\\" + std::string(45, 'x') + "COM4";

// A device-style name is taken from its last upper-case "C" and closed with a colon unless it has
// one; "com2" has no such letter and is taken from its start. Paths skip both steps, which is why
// "/dev/ttyACM0" keeps its front part. Paths are cut at 259 characters: 5 plus 254 fits, one more
// is cut and noted. The 50 x at the end become 49 plus the colon, 50 characters in all.
INSTANTIATE_TEST_SUITE_P(
    FileName, PortDeviceNames,
    testing::Values(
        DeviceNameCase{"COM2", u"COM2:", false}, DeviceNameCase{"COM2:", u"COM2:", false},
        DeviceNameCase{"com2", u"com2:", false},
        DeviceNameCase{"\\Drivers\\Serial\\COM1", u"COM1:", false}, DeviceNameCase{"", u":", false},
        DeviceNameCase{"/dev/ttyUSB0", u"/dev/ttyUSB0", false},
        DeviceNameCase{"/dev/ttyACM0", u"/dev/ttyACM0", false},
        DeviceNameCase{kById, Utf8ToUtf16(kById), false},
        DeviceNameCase{"/dev/" + std::string(254, 'x'), u"/dev/" + std::u16string(254, u'x'),
                       false},
        DeviceNameCase{"/dev/" + std::string(255, 'x'), u"/dev/" + std::u16string(254, u'x'), true},
        // Device-style names keep their 51 characters: the "COM4" past them is lost.
        DeviceNameCase{kLongDeviceName, u"COM1\\" + std::u16string(40, u'x') + u":", true},
        DeviceNameCase{std::string(50, 'x'), std::u16string(49, u'x') + u":", true}));

// A by-id name runs past the 51 characters device names have; the port opens the device the
// link leads to.
TEST_F(LoaderTest, APortPathOpensThatDeviceWhateverItsLength) {
    // A pseudo terminal stands in for a serial device, so the test can really open the port
    // without hardware. The link gives that terminal a long name of the by-id kind.
    std::string slave;
    HANDLE master = CreatePseudoTerminalPair(&slave);
    ASSERT_NE(master, INVALID_HANDLE_VALUE);
    const std::filesystem::path byId = dir.Path() / "serial" / "by-id";
    // The folders have to exist first, as create_symlink does not make them.
    std::filesystem::create_directories(byId);
    const std::filesystem::path link = byId / "usb-FTDI_FT232R_USB_UART_A10K3ZQX-if00-port0";
    std::filesystem::create_symlink(slave, link);
    // Guards the purpose of the test: with a short path it would pass without showing anything
    // about the 51 character limit.
    ASSERT_GT(link.string().size(), 70u);
    ASSERT_EQ(Load(Table("Ports", {PortRow(1, "Line1", link.string())})), S_OK);
    // An empty sink shows that the path was neither shortened nor noted.
    EXPECT_THAT(sink.Lines(), IsEmpty());
    const auto settings = Branch(TreeTable::Ports, 1)->GetPortSettings();
    EXPECT_EQ(settings->FileName, Utf8ToUtf16(link.string()));
    std::shared_ptr<SerialLine> line;
    EXPECT_EQ(OpenPort(*settings, &line), S_OK);
    // The port's end is given up before the master end it is connected to is closed.
    line.reset();
    CloseHandle(master);
}

// The same conversion as above, seen through the loader: the colon is added when the row is read,
// and the case of the letters is kept.
TEST_F(LoaderTest, PortFileNameBecomesTheDeviceName) {
    ASSERT_EQ(Load(Table("Ports", {PortRow(1, "Upper", "COM2"), PortRow(2, "Lower", "com2")})),
              S_OK);
    EXPECT_EQ(Branch(TreeTable::Ports, 1)->GetPortSettings()->FileName, u"COM2:");
    EXPECT_EQ(Branch(TreeTable::Ports, 2)->GetPortSettings()->FileName, u"com2:");
    EXPECT_EQ(Branch(TreeTable::Ports, 1)->GetPortSettings()->BaudRate, 9600u);
}

// Access rights and the array flag of one item row in each family of item tables.
struct RightsCase {
    // Also becomes the name of the generated test, so it has to be unique and made of letters,
    // digits and underscores only.
    const char* name;
    // Chooses the table family the item is placed in. The same columns have different effects in
    // the second template family.
    bool template2;
    int kind;
    // Column index and text pairs laid over the default item row.
    ColumnValues columns;
    // Expected mask; 0 means the item can be neither read nor written.
    DWORD rights;
    bool isArray;
};

// Makes a failing case show up by its name; without it the test library would print the bytes of
// the struct.
std::ostream& operator<<(std::ostream& out, const RightsCase& c) {
    return out << c.name;
}

// LoaderTest already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second copy of that base.
class ItemRightsTest : public LoaderTest, public testing::WithParamInterface<RightsCase> {};

// In the standard tables ReadOnly counts for kind 1 but not for kinds 0 and 17, ForceReadOnly
// makes kind 0 read-only, and an initial value overrides both and leaves the item writable. In the
// second template family ForceReadOnly does not take the write right away; it decides whether
// IsArray is honoured.
TEST_P(ItemRightsTest, FollowKindReadOnlyForceReadOnlyAndInitialValue) {
    const RightsCase& c = GetParam();
    ColumnValues columns = c.columns;
    // Lower bound 0 and length 2 go into every case, so that the array cases describe an array
    // with elements. The other cases carry them too and must still come out as no array.
    columns.emplace_back(8, "0");
    columns.emplace_back(9, "2");
    // Both layouts give the item identifier 1 and a folder as parent; only the tables differ,
    // which is why the lookup below has to choose the table again.
    if (c.template2) {
        ASSERT_EQ(Load(Table("Template2FoldersRoot", {TemplateRootRow(1, "T2")}) +
                       Table("Template2Folders", {TemplateFolderRow(1, 1, 0, "F")}) +
                       Table("Template2DataItems", {ItemRow(1, 1, "Item", c.kind, 1, columns)})),
                  S_OK);
    } else {
        ASSERT_EQ(Load(BaseTree() + Table("Folders", {FolderRow(1, 1, 0, "F")}) +
                       Table("DataItems", {ItemRow(1, 1, "Item", c.kind, 1, columns)})),
                  S_OK);
    }
    COPCMemoryLeaf* leaf =
        Leaf(c.template2 ? TreeTable::Template2DataItems : TreeTable::DataItems, 1);
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(leaf->GetAccessRights(), c.rights);
    EXPECT_EQ(leaf->IsArray(), c.isArray);
}

// Columns: 7 IsArray, 10 HasInitialValue, 28 ReadOnly, 37 ForceReadOnly.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ItemRightsTest,
    testing::Values(
        RightsCase{"kind1_writable", false, 1, {}, RW, false},
        RightsCase{"kind1_readonly", false, 1, {{28, "1"}}, R, false},
        RightsCase{"kind0_ignores_readonly", false, 0, {{28, "1"}}, RW, false},
        RightsCase{"kind0_forced_readonly", false, 0, {{37, "1"}}, R, false},
        RightsCase{"kind17_writable", false, 17, {{28, "1"}}, RW, false},
        RightsCase{"kind18_has_no_access", false, 18, {}, 0, false},
        RightsCase{"initial_value_makes_writable",
                   false,
                   1,
                   {{28, "1"}, {37, "1"}, {10, "1"}, {11, "1"}},
                   RW,
                   false},
        RightsCase{"standard_forced_readonly_array", false, 0, {{37, "1"}, {7, "1"}}, R, true},
        RightsCase{"standard_array_without_force", false, 0, {{7, "1"}}, RW, true},
        RightsCase{
            "template2_force_makes_array_stays_writable", true, 0, {{37, "1"}, {7, "1"}}, RW, true},
        RightsCase{"template2_without_force_is_no_array", true, 0, {{7, "1"}}, RW, false},
        RightsCase{"template2_kind1_readonly", true, 1, {{28, "1"}}, R, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A second row with a known identifier changes the object already made instead of adding another.
// It also passes the duplicate name check, although it repeats the name "Level" under the same
// device.
TEST_F(LoaderTest, RowsWithAKnownIdentifierUpdateTheirObject) {
    const std::string conversions = Table(
        "Conversions",
        {Fields(12, {{0, "1"}, {2, "First"}, {4, "1"}, {5, "0"}, {6, "10"}, {7, "0"}, {8, "100"}}),
         Fields(12,
                {{0, "1"}, {2, "Second"}, {4, "1"}, {5, "0"}, {6, "50"}, {7, "0"}, {8, "100"}})});
    ASSERT_EQ(Load(conversions + BaseTree() +
                   Table("DataItemsRoot", {ItemRow(1, 1, "Level", 1, 3),
                                           ItemRow(1, 1, "Level", 1, 4, {{28, "1"}})})),
              S_OK);
    EXPECT_THAT(sink.Lines(), IsEmpty());
    EXPECT_EQ(db->GetDefinitions().conversions.size(), 1u);
    ComPtr<COPCConversion> conversion;
    // The one remaining conversion has the name and the upper range of the second row, 50 instead
    // of 10.
    ASSERT_EQ(db->GetConversion(1, conversion), S_OK);
    EXPECT_EQ(conversion->GetName(), u"Second");
    double euLow, euHigh, rawLow, rawHigh;
    conversion->GetRanges(&euLow, &euHigh, &rawLow, &rawHigh);
    EXPECT_EQ(euHigh, 50.0);
    EXPECT_EQ(db->GetAddressSpace()->GetRoot()->GetBranchCount(), 1u);
    ComPtr<COPCMemoryLeaf> level = Resolve(u"Line1.Plc1.Level");
    ASSERT_NE(level, nullptr);
    // The path lookup and the table lookup have to give the same object, otherwise clients would
    // go on seeing the item as the first row described it.
    EXPECT_EQ(level.Get(), Leaf(TreeTable::DataItemsRoot, 1));
    // The type has moved from DataType 3 to 4, and the read-only column given only in the second
    // row has taken effect.
    EXPECT_EQ(level->GetDeviceDataType(), VT_I4);
    EXPECT_EQ(level->GetAccessRights(), R);
}

// A device or folder can name a template from each family, and the first family is preferred.
// Template nodes are not copied for their users: paths through a user lead to the template's own
// leaf, which is therefore shared by everyone who uses it.
TEST_F(LoaderTest, TemplateOneWinsAndTemplatesShowUnderTheirUsers) {
    const std::string templates =
        Table("Template1FoldersRoot", {TemplateRootRow(1, "T1")}) +
        Table("Template1DataItemsRoot", {ItemRow(1, 1, "Setpoint", 1, 3)}) +
        Table("Template2FoldersRoot", {TemplateRootRow(1, "T2")}) +
        Table("Template2Folders", {TemplateFolderRow(1, 1, 0, "Motor")}) +
        Table("Template2DataItems", {ItemRow(1, 1, "Speed", 1, 3)});
    ASSERT_EQ(Load(templates + Table("Ports", {PortRow(1, "Line1", "COM1")}) +
                   Table("Devices",
                         {DeviceRow(1, 1, "Both", {{14, "1"}, {15, "1"}, {16, "1"}, {17, "1"}}),
                          DeviceRow(2, 1, "Second", {{16, "1"}, {17, "1"}, {18, "100"}}),
                          DeviceRow(3, 1, "Unknown", {{14, "1"}, {15, "8"}})}) +
                   Table("Folders", {FolderRow(1, 3, 0, "Area", {{6, "1"}, {7, "1"}, {10, "5"}})})),
              S_OK);
    auto t1 = Branch(TreeTable::Template1FoldersRoot, 1);
    auto t2 = Branch(TreeTable::Template2FoldersRoot, 1);
    EXPECT_EQ(Branch(TreeTable::Devices, 1)->GetTemplate().Get(), t1);
    EXPECT_EQ(Branch(TreeTable::Devices, 2)->GetTemplate().Get(), t2);
    EXPECT_EQ(Branch(TreeTable::Devices, 2)->GetTemplate2Offset(), 100);
    // Template 8 was never loaded. The device stays in the tree without a template and its own
    // folder still works, as the Area path below shows.
    EXPECT_EQ(Branch(TreeTable::Devices, 3)->GetTemplate(), nullptr);
    EXPECT_EQ(Branch(TreeTable::Folders, 1)->GetTemplate().Get(), t1);
    // The name of the template itself, T1 or T2, is no part of the path; its items and folders
    // appear directly under the user.
    EXPECT_EQ(Resolve(u"Line1.Both.Setpoint").Get(), Leaf(TreeTable::Template1DataItemsRoot, 1));
    EXPECT_EQ(Resolve(u"Line1.Second.Motor.Speed").Get(), Leaf(TreeTable::Template2DataItems, 1));
    EXPECT_EQ(Resolve(u"Line1.Unknown.Area.Setpoint").Get(),
              Leaf(TreeTable::Template1DataItemsRoot, 1));
    // The device names both templates, but nothing of the second one is reachable once the first
    // has been chosen.
    EXPECT_EQ(Resolve(u"Line1.Both.Motor.Speed"), nullptr);
    // The offset is kept but not applied, and every row that sets one is told so.
    EXPECT_EQ(Leaf(TreeTable::Template2DataItems, 1)->GetObjectAddress(), 10);
    // These are notes only, and the load above still gives S_OK. The folder's offset gets a
    // different text from the device's, because that folder uses a first-family template and the
    // offset has nothing to refer to.
    EXPECT_THAT(sink.Lines(),
                ElementsAre("Devices row 2 (line 22): note: Template2Offset 100 is not applied; "
                            "the template's items keep the object addresses of their own rows.",
                            "Devices row 3 (line 23): note: Template1FoldersRoot 8 is "
                            "not loaded; the node shows no template.",
                            "Folders row 1 (line 26): note: Template2Offset 5 is ignored; the "
                            "row uses no second-family template."));
}

// One item row with the type and the number of controller objects expected from it.
struct CountCase {
    const char* name;
    int kind;
    int dataType;
    ColumnValues columns;
    // Expected for both the device type and the canonical type, as no case here has a conversion
    // that would make them differ.
    VARTYPE type;
    // Objects for the whole item: an array counts the objects of one element times its length.
    WORD objects;
};

std::ostream& operator<<(std::ostream& out, const CountCase& c) {
    return out << c.name;
}

class ObjectCountTest : public LoaderTest, public testing::WithParamInterface<CountCase> {};

// A text of 5 characters takes 3 objects and an empty one still takes 1; four texts of 5 take 3 *
// 4 = 12, and three floats of 2 objects each take 6. For kind 0 a bool spans 1 object while a word
// spans none but keeps its type. DataType 5 gives neither a type nor objects, and the item is
// loaded all the same.
TEST_P(ObjectCountTest, FollowsKindTypeTextLengthAndArrayLength) {
    const CountCase& c = GetParam();
    ASSERT_EQ(Load(BaseTree() +
                   Table("DataItemsRoot", {ItemRow(1, 1, "Item", c.kind, c.dataType, c.columns),
                                           ItemRow(2, 1, "Next", 1, 3)})),
              S_OK);
    COPCMemoryLeaf* leaf = Leaf(TreeTable::DataItemsRoot, 1);
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(leaf->GetDeviceDataType(), c.type);
    EXPECT_EQ(leaf->GetCanonicalDataType(), c.type);
    EXPECT_EQ(leaf->GetObjectCount(), c.objects);
    EXPECT_NE(Leaf(TreeTable::DataItemsRoot, 2), nullptr);  // the next item still loads
}

// Columns: 7 IsArray, 9 ArrayLength, 32 TextLength.
INSTANTIATE_TEST_SUITE_P(
    Items, ObjectCountTest,
    testing::Values(
        CountCase{"text_of_5_spans_3", 1, 16, {{32, "5"}}, VT_BSTR, 3},
        CountCase{"text_of_0_spans_1", 1, 16, {{32, "0"}}, VT_BSTR, 1},
        CountCase{"text_array_of_4_spans_12",
                  1,
                  16,
                  {{32, "5"}, {7, "1"}, {9, "4"}},
                  VT_ARRAY | VT_BSTR,
                  12},
        CountCase{"bool_of_kind0_spans_1", 0, 1, {}, VT_BOOL, 1},
        CountCase{"word_of_kind0_keeps_types_spans_0", 0, 3, {}, VT_I2, 0},
        CountCase{"dword_spans_2", 1, 4, {}, VT_I4, 2},
        CountCase{"float_array_of_3_spans_6", 1, 10, {{7, "1"}, {9, "3"}}, VT_ARRAY | VT_R4, 6},
        CountCase{"data_type_5_gets_no_type", 1, 5, {}, VT_EMPTY, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// None of these mistakes stops the load; each leaves the item in place with something missing and
// tells so. One row can give several notes, and their order is fixed: conversion, signal, digital
// alarm, limit alarm, which is not the order of the columns.
TEST_F(LoaderTest, ItemNotesSayWhatWasNotTaken) {
    ASSERT_EQ(Load(BaseTree() +
                   Table("DataItemsRoot",
                         {ItemRow(1, 1, "Word", 0, 3), ItemRow(2, 1, "Odd", 1, 5),
                          ItemRow(3, 1, "Refs", 1, 3, {{6, "4"}, {13, "5"}, {35, "6"}, {36, "7"}}),
                          ItemRow(4, 1, "Init", 1, 3, {{10, "1"}, {11, "abc"}})})),
              S_OK);
    EXPECT_THAT(
        sink.Lines(),
        ElementsAre("DataItemsRoot row 1 (line 9): note: ObjectKind 0 with DataType 3 spans no "
                    "controller objects; the object count is 0.",
                    "DataItemsRoot row 2 (line 10): note: DataType 5 is not a data type (1, 3, 4, "
                    "7, 8, 10, 16); the item has none.",
                    "DataItemsRoot row 3 (line 11): note: ConversionId 5 is not loaded; the item "
                    "is set up without it.",
                    "DataItemsRoot row 3 (line 11): note: SignalId 4 is not loaded; the item is "
                    "set up without it.",
                    "DataItemsRoot row 3 (line 11): note: DigitalAlarmId 6 is not loaded; the "
                    "item is set up without it.",
                    "DataItemsRoot row 3 (line 11): note: LimitAlarmId 7 is not loaded; the item "
                    "is set up without it.",
                    "DataItemsRoot row 4 (line 12): note: InitialValue \"abc\" does not convert to "
                    "the item's data type; the text is held as it is."));
}

// The opposite of the test before: the definitions named by the item exist, so they are attached
// and no note is given. This relies on definitions being loaded before the tree.
TEST_F(LoaderTest, ItemGetsItsDefinitionsAddressAndInitialValue) {
    const std::string definitions =
        Table("Conversions",
              {Fields(12, {{0, "3"}, {4, "1"}, {5, "0"}, {6, "100"}, {7, "0"}, {8, "4095"}})}) +
        Table("SimulationSignals",
              {Fields(11, {{0, "4"}, {2, "Sine"}, {4, "4"}, {6, "10"}, {7, "60"}})}) +
        Table("DigitalAlarmDefinitions", {Fields(12, {{0, "6"}, {2, "Trip"}})}) +
        Table("LimitAlarmDefinitions", {Fields(28, {{0, "7"}, {2, "Level"}})});
    ASSERT_EQ(Load(definitions + BaseTree() +
                   Table("DataItemsRoot",
                         {ItemRow(1, 1, "Level", 1, 3,
                                  {{5, "1"},
                                   {6, "4"},
                                   {12, "1"},
                                   {13, "3"},
                                   {27, "120"},
                                   {29, "258"},
                                   {30, "3"},
                                   {33, "1"},
                                   {34, "Tank level"},
                                   {35, "6"},
                                   {36, "7"}}),
                          ItemRow(2, 1, "Table", 1, 3,
                                  {{7, "1"}, {8, "5"}, {9, "2"}, {10, "1"}, {11, "[1;2;3]"}})})),
              S_OK);
    EXPECT_THAT(sink.Lines(), IsEmpty());
    COPCMemoryLeaf* level = Leaf(TreeTable::DataItemsRoot, 1);
    // The conversion changes only the type shown to clients: the controller side stays a 16 bit
    // integer while the canonical type becomes a double.
    EXPECT_EQ(level->GetDeviceDataType(), VT_I2);
    EXPECT_EQ(level->GetCanonicalDataType(), VT_R8);
    EXPECT_NE(level->GetConversion(), nullptr);
    EXPECT_NE(level->GetSimulation(), nullptr);
    EXPECT_EQ(level->GetObjectAddress(), 120);
    // The row holds 258, which is 0x102, and the low byte 2 is kept.
    EXPECT_EQ(level->GetAddressByte1(), 2);
    EXPECT_TRUE(level->IsAlarmSource());
    EXPECT_TRUE(level->GetItemFlag());
    EXPECT_EQ(level->GetItemText(), u"Tank level");
    EXPECT_EQ(DigitalAlarmDefinition::From(level->GetDigitalAlarm().Get())->Name, u"Trip");
    EXPECT_EQ(LimitAlarmDefinition::From(level->GetLimitAlarm().Get())->Name, u"Level");

    COPCMemoryLeaf* table = Leaf(TreeTable::DataItemsRoot, 2);
    CVariant held;
    ASSERT_EQ(table->GetHeldValue(&held), S_OK);
    ASSERT_EQ(held.vt, VT_ARRAY | VT_I2);
    LONG lower = 0, upper = 0;
    // Column 8 gives the lower bound 5 and column 9 the length 2, so the indexes run from 5 to 5 +
    // 2 - 1 = 6. The text "[1;2;3]" has one value more than fits; the third is left out.
    SafeArrayGetLBound(held.parray, 1, &lower);
    SafeArrayGetUBound(held.parray, 1, &upper);
    EXPECT_EQ(lower, 5);
    EXPECT_EQ(upper, 6);
    // Position 1 in the raw data is the element with index 6, since pvData counts from 0 whatever
    // the lower bound is.
    EXPECT_EQ(static_cast<const SHORT*>(held.parray->pvData)[1], 2);
}

// The rows are written out in full, so that a column read one place too early or too late shows up
// as a wrong value.
TEST_F(LoaderTest, AlarmDefinitionsKeepEveryColumn) {
    const std::string digital = "11,1,Trip,3,2.5,1,Back to normal,1,0,Motor tripped,700,1";
    std::string limit = "12,1,Level,3,0.5,1,Level normal,2.5";
    // Adds four groups of five columns after the first eight, 28 in all. Each group has its own
    // numbers, for example ",1,20,Limit 1,200,1" for g = 1, so that mixed up groups are noticed;
    // acknowledgement is required for the odd ones only.
    for (int g = 0; g < 4; ++g) {
        limit += ",1," + std::to_string(10 * (g + 1)) + ",Limit " + std::to_string(g) + "," +
                 std::to_string(100 * (g + 1)) + "," + (g % 2 ? "1" : "0");
    }
    ASSERT_EQ(
        Load(Table("DigitalAlarmDefinitions", {digital}) + Table("LimitAlarmDefinitions", {limit})),
        S_OK);
    ComPtr<DigitalAlarmDefinition> d;
    ASSERT_EQ(db->GetDigitalAlarmDefinition(11, d), S_OK);
    EXPECT_EQ(d->UpdatePeriod, 2.5);
    EXPECT_TRUE(d->NormalMessageEnabled);
    EXPECT_EQ(d->NormalMessage, u"Back to normal");
    EXPECT_TRUE(d->Enabled);
    EXPECT_FALSE(d->AlarmState);
    EXPECT_EQ(d->Message, u"Motor tripped");
    EXPECT_EQ(d->Severity, 700);
    EXPECT_TRUE(d->AckRequired);
    // The digital table has no deadband column, so the member keeps 0.
    EXPECT_EQ(d->PercentDeadband, 0.0);
    ComPtr<LimitAlarmDefinition> l;
    ASSERT_EQ(db->GetLimitAlarmDefinition(12, l), S_OK);
    EXPECT_EQ(l->PercentDeadband, 2.5);
    EXPECT_EQ(l->NormalMessage, u"Level normal");
    for (int g = 0; g < 4; ++g) {
        EXPECT_TRUE(l->SubConditions[g].Enabled);
        EXPECT_EQ(l->SubConditions[g].Limit, 10.0 * (g + 1));
        EXPECT_EQ(l->SubConditions[g].Message, u"Limit " + std::u16string(1, u'0' + g));
        EXPECT_EQ(l->SubConditions[g].Severity, 100 * (g + 1));
        EXPECT_EQ(l->SubConditions[g].AckRequired, g % 2 == 1);
    }
    // Identifier 12 exists, but as a limit alarm. The two kinds of alarm are looked up separately.
    EXPECT_EQ(db->GetDigitalAlarmDefinition(12, d), E_FAIL);
}

// A bad definition is treated more strictly than a missing one: it ends the load before any port
// is read. The values sit right at the edge: signal type 8 is one past the last, the range 5 to 5
// has no width, and the clamp limits 3 and 1 are the wrong way round.
TEST_F(LoaderTest, FailingDefinitionRowStopsTheLoadBeforeTheTree) {
    struct Case {
        std::string table;
        std::string message;
        HRESULT result;
    };
    const std::vector<Case> cases = {
        {Table("SimulationSignals", {Fields(11, {{0, "1"}, {4, "8"}})}),
         "SimulationSignals row 1 (line 3): Failed loading rows in DBExchange. SignalType 8 is not "
         "a "
         "signal kind (0 to 7).",
         E_INVALIDARG},
        {Table("Conversions", {Fields(12, {{0, "1"}, {4, "1"}, {5, "5"}, {6, "5"}, {8, "1"}})}),
         "Conversions row 1 (line 3): Failed loading rows in DBExchange. The conversion's ranges "
         "are "
         "refused: EU 5 to 5, raw 0 to 1 (a low must differ from its high).",
         E_INVALIDARG},
        {Table("Conversions", {Fields(12, {{0, "1"}, {9, "2"}, {10, "3"}, {11, "1"}})}),
         "Conversions row 1 (line 3): Failed loading rows in DBExchange. The clamp limits are "
         "refused: 3 to 1 (the high must be above the low).",
         E_INVALIDARG},
    };
    for (const Case& c : cases) {
        sink.messages.clear();
        EXPECT_EQ(Load(c.table + BaseTree()), S_FALSE);
        EXPECT_EQ(db->GetLoadResult(), c.result);
        EXPECT_THAT(sink.Lines(), ElementsAre(c.message));
        // The ports and devices in the text are valid, so an empty root shows that the tree was
        // not started.
        EXPECT_EQ(db->GetAddressSpace()->GetRoot()->GetBranchCount(), 0u);
    }
}

// The flag is passed down from a port or folder to everything below it, and an item can also set
// it for itself.
TEST_F(LoaderTest, InheritedFlagFollowsPortsAndFolders) {
    const std::string items =
        Table("DataItems", {ItemRow(1, 1, "A", 1, 3), ItemRow(2, 2, "B", 1, 3),
                            ItemRow(3, 1, "Own", 1, 3, {{5, "1"}})});
    const std::string folders =
        Table("Folders", {FolderRow(1, 1, 0, "Plain"), FolderRow(2, 1, 0, "Flagged", {{5, "1"}})});

    // Only the port has the flag here; device, folders and items all get it from there.
    ASSERT_EQ(
        Load(Table("Ports", {PortRow(1, "Line1", "COM1", {{4, "1"}})}) +
             Table("Devices", {DeviceRow(1, 1, "Plc1")}) +
             Table("Folders", {FolderRow(1, 1, 0, "Plain"), FolderRow(2, 1, 0, "Other")}) + items),
        S_OK);
    EXPECT_TRUE(Branch(TreeTable::Devices, 1)->IsInheritedFlagSet());
    EXPECT_TRUE(Branch(TreeTable::Folders, 1)->IsInheritedFlagSet());
    EXPECT_TRUE(Leaf(TreeTable::DataItems, 1)->IsInheritedFlagSet());
    EXPECT_TRUE(Leaf(TreeTable::DataItems, 2)->IsInheritedFlagSet());

    // Now the port is without it and one folder has it. The flag goes down but not up or sideways:
    // the item in the flagged folder has it, the device above and the neighbouring folder do not,
    // and "Own" has it from its own row although its folder is plain.
    ASSERT_EQ(Load(BaseTree() + folders + items), S_OK);
    EXPECT_FALSE(Branch(TreeTable::Devices, 1)->IsInheritedFlagSet());
    EXPECT_FALSE(Branch(TreeTable::Folders, 1)->IsInheritedFlagSet());
    EXPECT_TRUE(Branch(TreeTable::Folders, 2)->IsInheritedFlagSet());
    EXPECT_FALSE(Leaf(TreeTable::DataItems, 1)->IsInheritedFlagSet());
    EXPECT_TRUE(Leaf(TreeTable::DataItems, 2)->IsInheritedFlagSet());
    EXPECT_TRUE(Leaf(TreeTable::DataItems, 3)->IsInheritedFlagSet());
}

// Makes the first allocation of a load fail, then the second, and so on until a load gets through
// without reaching the failing one. In this way every allocation the load makes is hit once. The
// limit of 2000 only keeps the loop from running forever.
TEST_F(LoaderTest, AllocationFailureAnywhereStopsTheLoadCleanly) {
    const std::string text = BaseTree() + Table("DataItemsRoot", {ItemRow(1, 1, "Level", 1, 3)});
    HRESULT result = S_FALSE;
    for (ULONG failing = 1; result != S_OK && failing < 2000; ++failing) {
        sink.messages.clear();
        const auto file = dir.Write("plant.txt", text);
        ASSERT_EQ(ConfigurationDatabase::Create(db), S_OK);
        db->SetMessageSink(&sink);
        path = Utf8ToUtf16(file.string());
        // Set after the database is made and the sink attached, so that the failure falls inside
        // Load, and switched off again straight after it so that the checks are not affected.
        com::FailTaskAllocationAfter(failing);
        result = db->Load(path.c_str(), 0);
        com::FailTaskAllocationAfter(0);
        // Wherever the failure falls, the load has to report it as lack of memory, and once only:
        // a second message would mean that loading went on after the first.
        if (result == S_FALSE) {
            EXPECT_EQ(db->GetLoadResult(), E_OUTOFMEMORY) << failing;
            ASSERT_EQ(sink.messages.size(), 1u) << failing;
            EXPECT_EQ(sink.messages[0].result, E_OUTOFMEMORY);
        }
    }
    // Tells the two ways out of the loop apart: a load that succeeded, and the limit being
    // reached.
    EXPECT_EQ(result, S_OK);
    EXPECT_NE(Resolve(u"Line1.Plc1.Level"), nullptr);
    ResetOutOfMemoryCount();
}

// Creates and loads in one call, with the two counter settings passed along. The configured name
// has no extension here, and plant.txt is still found.
TEST_F(LoaderTest, CreateAndLoadIsTheServerStart) {
    dir.Write("plant.txt", BaseTree());
    ComPtr<ConfigurationDatabase> started;
    const std::u16string configured = Utf8ToUtf16((dir.Path() / "plant").string());
    ASSERT_EQ(ConfigurationDatabase::CreateAndLoad(configured, true, false, started), S_OK);
    EXPECT_TRUE(started->GetCreateCounters());
    EXPECT_FALSE(started->GetShowCounters());
    EXPECT_EQ(started->GetAddressSpace()->GetRoot()->GetBranchCount(), 1u);
}

// Uses only interfaces, as a host would: the database comes from the factory, is configured
// through its own interface and loaded through IPersistFile. Both belong to the same object, so
// the counter setting made before the load is still there after it.
TEST_F(LoaderTest, HostFactoryMakesADatabaseThatLoadsThroughIPersistFile) {
    dir.Write("plant.txt", BaseTree());
    ComPtr<IConfigurationDatabase> made;
    ASSERT_EQ(CreateConfigurationDatabase(made.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(made->SetCounterSettings(0, 1), S_OK);
    ComPtr<IPersistFile> persist;
    ASSERT_EQ(made.As(persist), S_OK);
    const std::u16string configured = Utf8ToUtf16((dir.Path() / "plant.mdb").string());
    EXPECT_EQ(persist->Load(configured.c_str(), 0), S_OK);
    // From leads back from an interface to the class, here to look at the address space. For a COM
    // object of another class, such as the alarm definition below, it gives null instead of a
    // wrongly cast pointer.
    ComPtr<ConfigurationDatabase> database = ConfigurationDatabase::From(made.Get());
    ASSERT_NE(database, nullptr);
    EXPECT_TRUE(database->GetShowCounters());
    EXPECT_EQ(database->GetAddressSpace()->GetRoot()->GetBranchCount(), 1u);
    ComPtr<DigitalAlarmDefinition> other;
    ASSERT_EQ(CreateComObject(other), S_OK);
    EXPECT_EQ(ConfigurationDatabase::From(other->GetUnknown()), nullptr);
}

}  // namespace
