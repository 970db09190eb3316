// The address space: resolution, templates, deletion, flags, names, browsing and GetItemID.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/address_space/COPCAddressSpace.h"
#include "engine/address_space/COPCBranchPos.h"
#include "engine/address_space/COPCClassBranch.h"
#include "engine/address_space/COPCLeafPos.h"
#include "engine/address_space/LeafDeletionListener.h"
#include "engine/address_space/node_flags.h"
#include "engine/address_space/node_names.h"
#include "host/server_globals.h"
#include "platform/opc/opc_errors.h"
#include "plc/DeviceSettings.h"
#include "plc/PortSettings.h"

namespace {

// A small tree is built from branches and leaves, with a template that two devices share, and item
// IDs are resolved against it. Resolution yields a leaf and the path of nodes leading to it. The
// path matters because a template leaf is one object reached through several devices, so the
// device, the inherited flag and the full ID are taken from the path and not from the leaf's
// parents. Other tests change the tree by deleting, renaming or adding nodes and then resolve,
// enumerate or read flags again. Name comparison is tested apart from the tree.
ComPtr<COPCMemoryBranch> Branch(COPCMemoryBranch* parent, std::u16string_view name) {
    ComPtr<COPCMemoryBranch> b;
    EXPECT_EQ(COPCMemoryBranch::Create(name, b), S_OK);
    if (parent) {
        EXPECT_EQ(parent->AddBranch(b.Get()), S_OK);
    }
    return b;
}

// With a null parent the leaf stays detached, so a test can hand it to AddLeaf itself and check
// the result.
ComPtr<COPCMemoryLeaf> Leaf(COPCMemoryBranch* parent, std::u16string_view name) {
    ComPtr<COPCMemoryLeaf> l;
    EXPECT_EQ(COPCMemoryLeaf::Create(name, l), S_OK);
    if (parent) {
        EXPECT_EQ(parent->AddLeaf(l.Get()), S_OK);
    }
    return l;
}

// root
//   Plant / Tank1 / Level (leaf)
//   Port1 / Device1, Device2   (both use Template1 id 7)
// Template1 7: Setpoint (leaf), Sub / X (leaf)
class AddressSpaceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Set before Build, because branches take over the rule when they are made.
        host::SetNamesCaseSensitive(0);
        Build();
    }
    // The setting belongs to the process and not to the address space; left at 1 it would change
    // the trees of later tests.
    void TearDown() override { host::SetNamesCaseSensitive(0); }

    // May be called again within a test: the new nodes replace the old ones in the fixture, and
    // path and leaf keep what they held.
    void Build() {
        ASSERT_EQ(COPCAddressSpace::Create(space), S_OK);
        root = space->GetRoot();
        plant = Branch(root.Get(), u"Plant");
        tank = Branch(plant.Get(), u"Tank1");
        level = Leaf(tank.Get(), u"Level");
        port = Branch(root.Get(), u"Port1");
        device1 = Branch(port.Get(), u"Device1");
        device2 = Branch(port.Get(), u"Device2");
        // Made without a parent, so the template is not found below the root; it is reached
        // through the branches that use it.
        templ = Branch(nullptr, u"T7");
        setpoint = Leaf(templ.Get(), u"Setpoint");
        sub = Branch(templ.Get(), u"Sub");
        x = Leaf(sub.Get(), u"X");
        // Registration comes before use, since UseTemplate with an identifier not yet registered
        // sets nothing and returns S_FALSE.
        ASSERT_EQ(space->RegisterTemplate(kTemplate1Family, 7, templ.Get()), S_OK);
        ASSERT_EQ(space->UseTemplate(device1.Get(), kTemplate1Family, 7), S_OK);
        ASSERT_EQ(space->UseTemplate(device2.Get(), kTemplate1Family, 7), S_OK);
    }

    // Puts its result into the members path and leaf, so each call replaces the result of the one
    // before.
    HRESULT Resolve(std::u16string_view id) { return space->ResolveItemID(id, path, leaf); }

    ComPtr<COPCAddressSpace> space;
    ComPtr<COPCMemoryBranch> root, plant, tank, port, device1, device2, templ, sub;
    ComPtr<COPCMemoryLeaf> level, setpoint, x;
    // Runs from the root at index 0 to the leaf at the end and keeps references to these nodes.
    NodePath path;
    ComPtr<COPCMemoryLeaf> leaf;
};

TEST_F(AddressSpaceTest, ResolvesAnItemIdToItsLeafAndThePathFromTheRoot) {
    ASSERT_EQ(Resolve(u"Plant.Tank1.Level"), S_OK);
    EXPECT_EQ(leaf.Get(), level.Get());
    // Three names and the root make four nodes; the root has no part in the item ID.
    ASSERT_EQ(path.size(), 4u);
    EXPECT_EQ(path[0].Get(), root.Get());
    EXPECT_EQ(path[1].Get(), plant.Get());
    EXPECT_EQ(path[2].Get(), tank.Get());
    EXPECT_EQ(path[3].Get(), level.Get());
    EXPECT_EQ(COPCAddressSpace::ItemIDOf(path), u"Plant.Tank1.Level");
}

TEST_F(AddressSpaceTest, IgnoresCaseByDefault) {
    ASSERT_EQ(Resolve(u"plant.TANK1.level"), S_OK);
    EXPECT_EQ(leaf.Get(), level.Get());
    // The ID is put together from the stored names, so it does not depend on how the client typed
    // it.
    EXPECT_EQ(COPCAddressSpace::ItemIDOf(path), u"Plant.Tank1.Level");
}

TEST_F(AddressSpaceTest, MatchesCaseExactlyWhenNamesAreCaseSensitive) {
    host::SetNamesCaseSensitive(1);
    Build();  // the rule is taken when the branches are made
    EXPECT_EQ(Resolve(u"plant.tank1.level"), OPC_E_UNKNOWNITEMID);
    // A failed resolution leaves neither a partial path nor an old leaf behind.
    EXPECT_TRUE(path.empty());
    EXPECT_FALSE(leaf);
    EXPECT_EQ(Resolve(u"Plant.Tank1.Level"), S_OK);
    // Pump1 and PUMP1 are then two children.
    Leaf(tank.Get(), u"PUMP1");
    EXPECT_EQ(tank->AddLeaf(Leaf(nullptr, u"Pump1").Get()), S_OK);
    // Level, PUMP1 and Pump1. Without case sensitivity the last two would be one name, and the
    // second would be refused.
    EXPECT_EQ(tank->GetLeafCount(), 3u);
}

TEST_F(AddressSpaceTest, RejectsAnEmptyItemIdAsInvalid) {
    // An empty ID has its own code, apart from the one for a name that was not found.
    EXPECT_EQ(Resolve(u""), OPC_E_INVALIDITEMID);
}

class UnknownItemIdTest : public AddressSpaceTest,
                          public ::testing::WithParamInterface<const char16_t*> {};

TEST_P(UnknownItemIdTest, FailsWithUnknownItemId) {
    EXPECT_EQ(Resolve(GetParam()), OPC_E_UNKNOWNITEMID);
    EXPECT_TRUE(path.empty());
}

// The names fail in different ways: they end at a branch, contain an empty part, go on after a
// leaf, do not start at the root, or name the template directly instead of through a device.
INSTANTIATE_TEST_SUITE_P(Names, UnknownItemIdTest,
                         ::testing::Values(u"Plant", u"Plant.Tank1", u"Plant..Level",
                                           u"Plant.Tank1.Level.More", u"Plant.Tank1.Level.",
                                           u".Plant.Tank1.Level", u"Nothing", u"Tank1.Level",
                                           u"T7.Setpoint", u"Port1.Device1.Sub"));

TEST_F(AddressSpaceTest, ReachesABranchAndALeafOfTheSameName) {
    // Leaves and branches of one parent do not compete for names: the last part of an ID is looked
    // up among the leaves, the parts before it among the branches.
    auto tankLeaf = Leaf(plant.Get(), u"Tank1");
    ASSERT_EQ(Resolve(u"Plant.Tank1"), S_OK);
    EXPECT_EQ(leaf.Get(), tankLeaf.Get());
    ASSERT_EQ(Resolve(u"Plant.Tank1.Level"), S_OK);
    EXPECT_EQ(leaf.Get(), level.Get());
}

TEST_F(AddressSpaceTest, ResolvesOneTemplateLeafThroughTwoDevicesWithDifferentPaths) {
    NodePath path1, path2;
    ComPtr<COPCMemoryLeaf> leaf1, leaf2;
    ASSERT_EQ(space->ResolveItemID(u"Port1.Device1.Setpoint", path1, leaf1), S_OK);
    ASSERT_EQ(space->ResolveItemID(u"Port1.Device2.Setpoint", path2, leaf2), S_OK);
    // Both IDs give the same object, so a value or setting kept in the leaf is shared by the
    // devices.
    EXPECT_EQ(leaf1.Get(), setpoint.Get());
    EXPECT_EQ(leaf2.Get(), setpoint.Get());
    // Index 0 is the root and 1 is Port1, so the device stands at 2; it is the one node in which
    // the two paths differ.
    EXPECT_EQ(path1[2].Get(), device1.Get());
    EXPECT_EQ(path2[2].Get(), device2.Get());
    EXPECT_EQ(COPCAddressSpace::ItemIDOf(path1), u"Port1.Device1.Setpoint");
    EXPECT_EQ(COPCAddressSpace::ItemIDOf(path2), u"Port1.Device2.Setpoint");
    ASSERT_EQ(Resolve(u"Port1.Device2.Sub.X"), S_OK);
    EXPECT_EQ(leaf.Get(), x.Get());
    EXPECT_EQ(path[2].Get(), device2.Get());
}

TEST_F(AddressSpaceTest, FindsTheDeviceAndPortOfATemplateItemFromItsPath) {
    auto settings1 = std::make_shared<DeviceSettings>();
    auto settings2 = std::make_shared<DeviceSettings>();
    device1->SetDeviceSettings(settings1);
    device2->SetDeviceSettings(settings2);
    port->SetPortSettings(std::make_shared<PortSettings>());
    ASSERT_EQ(Resolve(u"Port1.Device2.Sub.X"), S_OK);
    // The parents of X are Sub and the template, neither of which has settings. Searching the path
    // finds Device2, which the parent chain could not tell.
    EXPECT_EQ(COPCAddressSpace::DeviceNodeOf(path).Get(), device2.Get());
    EXPECT_EQ(COPCAddressSpace::DeviceNodeOf(path)->GetDeviceSettings(), settings2);
    EXPECT_EQ(COPCAddressSpace::PortNodeOf(path).Get(), port.Get());
    ASSERT_EQ(Resolve(u"Plant.Tank1.Level"), S_OK);
    // No node on this path has device settings, so the result is null.
    EXPECT_FALSE(COPCAddressSpace::DeviceNodeOf(path));
}

TEST_F(AddressSpaceTest, LetsAnOwnChildHideTheTemplateChildOfTheSameName) {
    // The lower case also shows that hiding follows the name rule: setpoint hides Setpoint because
    // case is ignored.
    auto own = Leaf(device1.Get(), u"setpoint");
    ASSERT_EQ(Resolve(u"Port1.Device1.Setpoint"), S_OK);
    EXPECT_EQ(leaf.Get(), own.Get());
    // Device2 has no child of that name and still gets the leaf of the template.
    ASSERT_EQ(Resolve(u"Port1.Device2.Setpoint"), S_OK);
    EXPECT_EQ(leaf.Get(), setpoint.Get());

    // Enumeration lists the own child and not the hidden one.
    Leaf(templ.Get(), u"Alpha");
    COPCLeafPos pos(device1);
    std::vector<std::u16string> names;
    for (ComPtr<COPCMemoryLeaf> l; pos.Next(l) == S_OK;) names.push_back(l->GetName());
    // Own children come first, so Alpha follows setpoint although it sorts before it.
    EXPECT_EQ(names, (std::vector<std::u16string>{u"setpoint", u"Alpha"}));
}

TEST_F(AddressSpaceTest, KeepsNoTemplateForAnUnregisteredIdentifier) {
    auto folder = Branch(device1.Get(), u"Folder");
    // A template is found by family and identifier together: neither 8 in the first family nor 7
    // in the second is registered.
    EXPECT_EQ(space->UseTemplate(folder.Get(), kTemplate1Family, 8), S_FALSE);
    EXPECT_EQ(space->UseTemplate(folder.Get(), kTemplate2Family, 7), S_FALSE);
    EXPECT_FALSE(folder->GetTemplate());
    EXPECT_EQ(Resolve(u"Port1.Device1.Folder.Setpoint"), OPC_E_UNKNOWNITEMID);
    // A node that has a template keeps it.
    EXPECT_EQ(space->UseTemplate(device1.Get(), kTemplate1Family, 99), S_FALSE);
    // The failed use did not clear the template that was set before.
    EXPECT_EQ(device1->GetTemplate().Get(), templ.Get());
    ComPtr<COPCMemoryBranch> found;
    EXPECT_EQ(space->FindTemplate(kTemplate1Family, 99, found), S_FALSE);
    EXPECT_EQ(space->FindTemplate(kTemplate1Family, 7, found), S_OK);
    EXPECT_EQ(found.Get(), templ.Get());
}

TEST_F(AddressSpaceTest, ReplacesATemplateOnALaterUse) {
    auto other = Branch(nullptr, u"T8");
    auto only = Leaf(other.Get(), u"Only");
    ASSERT_EQ(space->RegisterTemplate(kTemplate1Family, 8, other.Get()), S_OK);
    ASSERT_EQ(space->UseTemplate(device1.Get(), kTemplate1Family, 8), S_OK);
    // The new template takes the place of the old one and is not added to it, so Setpoint is gone
    // from Device1; Device2 is not touched.
    EXPECT_EQ(Resolve(u"Port1.Device1.Setpoint"), OPC_E_UNKNOWNITEMID);
    EXPECT_EQ(Resolve(u"Port1.Device1.Only"), S_OK);
}

TEST_F(AddressSpaceTest, RefusesATemplateThatContainsTheNode) {
    // Sub lies inside this template. Using it there would make the tree contain itself, and walks
    // through it would not end.
    EXPECT_EQ(sub->SetTemplate(templ.Get()), E_INVALIDARG);
    EXPECT_EQ(plant->SetTemplate(plant.Get()), E_INVALIDARG);
}

TEST_F(AddressSpaceTest, ReportsLeafAndBranchFlags) {
    // A live leaf shows 0x80000002 and a live branch 0x80000000. The alarm source adds 0x10 and
    // the background poll 0x4.
    EXPECT_EQ(level->GetNodeFlags(), 0x80000002u);
    EXPECT_EQ(tank->GetNodeFlags(), 0x80000000u);
    level->SetAlarmSource(true);
    EXPECT_EQ(level->GetNodeFlags(), 0x80000012u);
    x->SetBackgroundPoll(true);
    EXPECT_EQ(x->GetNodeFlags(), 0x80000006u);
    DWORD flags = 0;
    ASSERT_EQ(space->GetNodeFlags(root.Get(), &flags), S_OK);
    // The root collects 0x10 from Level and 0x4 from X, which gives 0x80000014. The bit 0x2 of the
    // leaves is not passed up.
    EXPECT_EQ(flags, 0x80000014u);
    EXPECT_EQ(plant->GetNodeFlags(), 0x80000010u);
    EXPECT_EQ(port->GetNodeFlags(), 0x80000004u);  // through the devices' template
    EXPECT_EQ(device2->GetNodeFlags(), 0x80000004u);
    EXPECT_EQ(space->GetNodeFlags(nullptr, &flags), E_INVALIDARG);
}

TEST_F(AddressSpaceTest, RecomputesAggregatesWhenTheTreeChanges) {
    // Asked once before the change, so a result remembered from this call would show as an error
    // in the next.
    EXPECT_EQ(port->GetNodeFlags(), 0x80000000u);
    setpoint->SetAlarmSource(true);
    // Setpoint belongs to the template, so a change there must reach the branches that use it, and
    // Port1 above them.
    EXPECT_EQ(port->GetNodeFlags(), 0x80000010u);
    setpoint->SetAlarmSource(false);
    EXPECT_EQ(port->GetNodeFlags(), 0x80000000u);
    // The temporary pointer to F ends with this statement; the tree keeps the branch.
    auto added = Leaf(Branch(device1.Get(), u"F").Get(), u"New");
    added->SetBackgroundPoll(true);
    EXPECT_EQ(root->GetNodeFlags(), 0x80000004u);
}

TEST_F(AddressSpaceTest, DeletesRecursivelyAndMarksTheNodes) {
    level->SetNodeNumber(5);
    level->SetAlarmSource(true);
    // The first switch covers the children and the second the node itself, so with both set the
    // whole subtree is deleted.
    ASSERT_EQ(space->DeleteNode(plant.Get(), true, true), S_OK);
    EXPECT_TRUE(plant->IsDeleted());
    EXPECT_TRUE(tank->IsDeleted());
    EXPECT_TRUE(level->IsDeleted());
    // The number 5 set above is taken away, so a deleted leaf no longer has one.
    EXPECT_EQ(level->GetNodeNumber(), -1);
    // Plant had 0x80000010 and no longer collects the alarm bit from below. Level goes from
    // 0x80000012 to 0xC0000011, so its own alarm bit 0x10 remains.
    EXPECT_EQ(plant->GetNodeFlags(), 0x40000001u);
    EXPECT_EQ(level->GetNodeFlags(), 0xC0000011u);
    // Deleted nodes stay in the maps but are not found.
    EXPECT_EQ(root->GetBranchCount(), 2u);
    EXPECT_EQ(Resolve(u"Plant.Tank1.Level"), OPC_E_UNKNOWNITEMID);
}

TEST_F(AddressSpaceTest, DeletesOnlyWhatTheSwitchesSay) {
    // Deletes the node without its children: Level is not marked itself, though the branch above
    // it is.
    ASSERT_EQ(tank->DeleteNode(false, true), S_OK);
    EXPECT_TRUE(tank->IsDeleted());
    EXPECT_FALSE(level->IsDeleted());
    // The opposite choice: the own children would be deleted while the device stays. Device1 has
    // none here besides those of its template.
    ASSERT_EQ(device1->DeleteNode(true, false), S_OK);
    EXPECT_FALSE(device1->IsDeleted());
    EXPECT_FALSE(
        setpoint->IsDeleted());  // template children are shared, never deleted through a user
    EXPECT_EQ(Resolve(u"Port1.Device2.Setpoint"), S_OK);
    EXPECT_EQ(space->DeleteNode(nullptr, true, true), E_INVALIDARG);
}

TEST_F(AddressSpaceTest, LetsANewChildTakeTheNameOfADeletedOne) {
    ASSERT_EQ(level->DeleteNode(false, true), S_OK);
    auto fresh = Leaf(tank.Get(), u"Level");
    ASSERT_EQ(Resolve(u"Plant.Tank1.Level"), S_OK);
    EXPECT_EQ(leaf.Get(), fresh.Get());
    // The new leaf takes the place of the deleted one, which loses its parent while the fixture
    // still holds it.
    EXPECT_FALSE(level->GetParent());
    // A live child blocks its name, also in another case; just the deleted one could be replaced.
    EXPECT_EQ(tank->AddLeaf(Leaf(nullptr, u"LEVEL").Get()), OPC_E_DUPLICATENAME);
}

// Keeps one entry per call, so a second notice for the same leaf would show as a second entry.
struct RecordingListener : LeafDeletionListener {
    void OnLeafDeleted(COPCMemoryLeaf* leaf) override { deleted.push_back(leaf); }
    std::vector<COPCMemoryLeaf*> deleted;
};

TEST_F(AddressSpaceTest, TellsTheListenersOfADeletedLeafOnce) {
    RecordingListener first, second, third;
    for (RecordingListener* listener : {&first, &second, &third})
        ASSERT_EQ(level->AddDeletionListener(listener), S_OK);
    level->RemoveDeletionListener(&first);  // the first is kept apart from the others
    ASSERT_EQ(level->AddDeletionListener(&first), S_OK);
    level->RemoveDeletionListener(&second);
    // Level is deleted through its ancestor here and directly in the next statement; the second
    // time it is already deleted and nobody is told again.
    ASSERT_EQ(plant->DeleteNode(true, true), S_OK);
    ASSERT_EQ(level->DeleteNode(false, true), S_OK);
    const std::vector<COPCMemoryLeaf*> once{level.Get()};
    EXPECT_EQ(first.deleted, once);
    EXPECT_TRUE(second.deleted.empty());
    EXPECT_EQ(third.deleted, once);
    // The listeners live on the stack while the leaf belongs to the fixture and outlives them, so
    // they are removed before the test returns.
    level->RemoveDeletionListener(&first);
    level->RemoveDeletionListener(&third);
}

TEST_F(AddressSpaceTest, RenamesAChildUnderItsParent) {
    ASSERT_EQ(level->SetName(u"Height"), S_OK);
    // The parent finds its children by name, so a rename has to move the entry; the old name must
    // not lead to the leaf any more.
    EXPECT_EQ(Resolve(u"Plant.Tank1.Level"), OPC_E_UNKNOWNITEMID);
    EXPECT_EQ(Resolve(u"Plant.Tank1.Height"), S_OK);
    auto other = Leaf(tank.Get(), u"Other");
    EXPECT_EQ(other->SetName(u"HEIGHT"), OPC_E_DUPLICATENAME);
    // A refused rename leaves the old name in place.
    EXPECT_EQ(other->GetName(), u"Other");
    // Height and height count as equal, but the entry found is the leaf itself, so this is no
    // duplicate.
    EXPECT_EQ(level->SetName(u"height"), S_OK);  // only the case changes
    EXPECT_EQ(level->GetName(), u"height");
}

TEST_F(AddressSpaceTest, RefusesToAddAChildTwiceOrABranchUnderItself) {
    // Level already has Tank1 as its parent, and a node may have one parent at a time.
    EXPECT_EQ(plant->AddLeaf(level.Get()), E_INVALIDARG);
    // Plant is above Tank1, so adding it there would close a circle.
    EXPECT_EQ(tank->AddBranch(plant.Get()), E_INVALIDARG);
    EXPECT_EQ(sub->AddBranch(templ.Get()), E_INVALIDARG);  // its own ancestor
    EXPECT_EQ(plant->AddLeaf(nullptr), E_INVALIDARG);
    EXPECT_EQ(tank->RemoveChild(level.Get()), S_OK);
    // The second removal finds nothing to do, which is told by S_FALSE and not by an error.
    EXPECT_EQ(tank->RemoveChild(level.Get()), S_FALSE);
    // Once removed, the leaf has no parent and can be added elsewhere; it then resolves as
    // Plant.Level.
    EXPECT_EQ(plant->AddLeaf(level.Get()), S_OK);
    EXPECT_EQ(Resolve(u"Plant.Level"), S_OK);
}

TEST_F(AddressSpaceTest, EnumeratesOwnChildrenInNameOrderThenTemplateChildren) {
    // Added as b, A, C but listed as A, b, C: the order comes from the names with case ignored and
    // not from the time of adding.
    Branch(device1.Get(), u"b");
    Branch(device1.Get(), u"A");
    Branch(device1.Get(), u"C");
    COPCBranchPos pos(device1);
    std::vector<std::u16string> names;
    // Next returns S_FALSE at the end, which ends the loop.
    for (ComPtr<COPCMemoryBranch> b; pos.Next(b) == S_OK;) names.push_back(b->GetName());
    EXPECT_EQ(names, (std::vector<std::u16string>{u"A", u"b", u"C", u"Sub"}));
    COPCBranchPos again = pos;  // a copy clones the position, here at its end
    ComPtr<COPCMemoryBranch> b;
    EXPECT_EQ(again.Next(b), S_FALSE);
    again.Reset();
    EXPECT_EQ(again.Next(b), S_OK);
    EXPECT_EQ(b->GetName(), u"A");
}

TEST_F(AddressSpaceTest, AnswersGetItemIdForPositionChildrenAndFullIds) {
    NodePath position;
    ASSERT_EQ(space->ResolveBranch(u"Plant.Tank1", position), S_OK);
    std::u16string id;
    // An empty name asks for the ID of the position itself.
    EXPECT_EQ(space->GetItemID(position, u"", id), S_OK);
    EXPECT_EQ(id, u"Plant.Tank1");
    // A child of the position is found by its name, and the answer uses the stored spelling.
    EXPECT_EQ(space->GetItemID(position, u"level", id), S_OK);
    EXPECT_EQ(id, u"Plant.Tank1.Level");
    // This is no child of Tank1, so the text is taken as a full ID from the root; it may end at a
    // branch and lead through a template.
    EXPECT_EQ(space->GetItemID(position, u"port1.device2.sub", id), S_OK);
    EXPECT_EQ(id, u"Port1.Device2.Sub");
    EXPECT_EQ(space->GetItemID(position, u"Missing", id), E_INVALIDARG);
    // An empty ID stands for the root, so the ID of a child is its bare name without a separator.
    ASSERT_EQ(space->ResolveBranch(u"", position), S_OK);
    EXPECT_EQ(space->GetItemID(position, u"Plant", id), S_OK);
    EXPECT_EQ(id, u"Plant");
    // Level is a leaf, and a browse position must be a branch.
    EXPECT_EQ(space->ResolveBranch(u"Plant.Tank1.Level", position), OPC_E_UNKNOWNITEMID);
}

TEST_F(AddressSpaceTest, KeepsAResolvedPathAliveAfterTheTreeIsGone) {
    ASSERT_EQ(Resolve(u"Plant.Tank1.Level"), S_OK);
    const LONG liveBefore = CountedInstance<COPCMemoryNode>::Counts().live;
    // Dropping the space and the fixture's pointers leaves path and leaf as the holders of the
    // nodes.
    space = nullptr;
    root = plant = tank = port = device1 = device2 = templ = sub = nullptr;
    level = setpoint = x = nullptr;
    EXPECT_EQ(leaf->GetName(), u"Level");
    // The path still holds Tank1 at index 2, so the parent can be reached.
    EXPECT_EQ(leaf->GetParent().Get(), path[2].Get());
    path.clear();
    // With the path gone its branches are freed and the live count falls; leaf keeps just its own
    // node.
    EXPECT_LT(CountedInstance<COPCMemoryNode>::Counts().live, liveBefore);
    // A child does not keep its parent alive: the parent reads as null once it is freed, and the
    // flag is then answered without it.
    EXPECT_FALSE(leaf->GetParent());
    EXPECT_FALSE(leaf->IsInheritedFlagSet());
}

TEST_F(AddressSpaceTest, InheritsTheFlagDownFromAPortOrAFolder) {
    auto folder = Branch(device1.Get(), u"Folder");
    auto inner = Leaf(folder.Get(), u"Inner");
    auto direct = Leaf(device1.Get(), u"Direct");
    // Set on Port1, the flag is seen by the nodes below it, down to Inner three levels deeper.
    port->SetNodeFlag(true);
    EXPECT_TRUE(device1->IsInheritedFlagSet());
    EXPECT_TRUE(folder->IsInheritedFlagSet());
    EXPECT_TRUE(inner->IsInheritedFlagSet());
    port->SetNodeFlag(false);
    folder->SetNodeFlag(true);
    EXPECT_FALSE(device1->IsInheritedFlagSet());
    // Direct lies beside the folder and not below it, so the folder's flag does not reach it.
    EXPECT_FALSE(direct->IsInheritedFlagSet());
    EXPECT_TRUE(inner->IsInheritedFlagSet());
    direct->SetItemFlag(true);
    EXPECT_TRUE(direct->IsInheritedFlagSet());
    // The flag is passed down and not up: the root stays clear while Folder and Direct are set.
    EXPECT_FALSE(root->IsInheritedFlagSet());
}

TEST_F(AddressSpaceTest, AnswersTheInheritedFlagOfATemplateItemAlongItsPath) {
    port->SetNodeFlag(true);
    EXPECT_FALSE(setpoint->IsInheritedFlagSet());  // its parents are the template's
    ASSERT_EQ(Resolve(u"Port1.Device1.Sub.X"), S_OK);
    // The path contains Port1, which the parent chain of X does not, so the flag is found here.
    EXPECT_TRUE(COPCAddressSpace::InheritedFlagOf(path));
    port->SetNodeFlag(false);
    // The same path is asked again without resolving: flags are read at the time of the call and
    // not stored in the path.
    EXPECT_FALSE(COPCAddressSpace::InheritedFlagOf(path));
    sub->SetNodeFlag(true);
    EXPECT_TRUE(COPCAddressSpace::InheritedFlagOf(path));
    // Sub is a real parent of X inside the template, so this flag is seen by both ways of asking.
    EXPECT_TRUE(x->IsInheritedFlagSet());
}

TEST_F(AddressSpaceTest, CountsLiveAndTotalInstancesPerClass) {
    auto& leaves = CountedInstance<COPCMemoryLeaf>::Counts();
    auto& classBranches = CountedInstance<COPCClassBranch>::Counts();
    // The counts belong to the process and include the fixture's leaves, so the test compares with
    // the values taken here. The references above show later changes.
    const LONG live = leaves.live, total = leaves.total, classTotal = classBranches.total;
    {
        auto l = Leaf(nullptr, u"Counted");
        ComPtr<COPCClassBranch> counters;
        ASSERT_EQ(COPCClassBranch::Create(u"__Counters", false, counters), S_OK);
        EXPECT_FALSE(counters->IsVisible());
        EXPECT_EQ(leaves.live, live + 1);
    }
    EXPECT_EQ(leaves.live, live);
    // The live count went back at the end of the block, but the total does not fall when an
    // instance is released.
    EXPECT_EQ(leaves.total, total + 1);
    EXPECT_EQ(classBranches.total, classTotal + 1);
}

TEST_F(AddressSpaceTest, StaysConsistentWhileOneThreadChangesAndOthersResolve) {
    // The flag and the counter are atomic because the three readers and this thread use them at
    // the same time.
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    std::atomic<int> resolved{0};
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            while (!stop) {
                NodePath p;
                ComPtr<COPCMemoryLeaf> l;
                // Setpoint is never changed by the loop below, so it can be counted. The result
                // for Churn is ignored, since that leaf comes and goes.
                if (space->ResolveItemID(u"Port1.Device1.Setpoint", p, l) == S_OK) ++resolved;
                space->ResolveItemID(u"Plant.Tank1.Churn", p, l);
                root->GetNodeFlags();
                // Walks the children of Tank1 while leaves are being added, renamed and deleted
                // there.
                COPCLeafPos pos(tank);
                for (ComPtr<COPCMemoryLeaf> c; pos.Next(c) == S_OK;) c->GetName();
            }
        });
    }
    for (int i = 0; i < 2000; ++i) {
        // Each pass reuses the name of the leaf deleted in the pass before, so replacement of
        // deleted nodes is exercised too.
        auto churn = Leaf(tank.Get(), u"Churn");
        churn->SetAlarmSource(i % 2 == 0);
        // Every third pass, starting with i = 0, really renames; the others set the name it
        // already has.
        churn->SetName(i % 3 ? u"Churn" : u"Renamed");
        churn->DeleteNode(false, true);
    }
    stop = true;
    // The readers use local variables by reference, so they must have ended before these go out of
    // scope.
    for (auto& r : readers) r.join();
    // Guards against a run in which the readers never resolved anything and so tested nothing.
    EXPECT_GT(resolved.load(), 0);
}

TEST(AddressSpaceNames, ReportTheSeparatorAndOneValidCharacterSet) {
    EXPECT_EQ(std::u16string_view(COPCAddressSpace::GetSeparator()), u".");
    EXPECT_EQ(std::u16string_view(COPCAddressSpace::GetValidCharacters()),
              u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ _-()0123456789");
}

// The expected result is given as a sign: -1 when a comes first, 0 when both count as equal, 1
// when b comes first.
struct NameOrder {
    const char16_t* a;
    const char16_t* b;
    bool caseSensitive;
    int sign;
};

class NameOrderTest : public ::testing::TestWithParam<NameOrder> {};

TEST_P(NameOrderTest, ComparesOverTheLongerLengthPlusOne) {
    const NameOrder& c = GetParam();
    const int r = CompareNodeNames(c.a, c.b, c.caseSensitive);
    // Reduces the result to -1, 0 or 1, so the test does not depend on how large the difference
    // is: 32 gives 1 - 0 = 1.
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
}

// With case respected, Pump1 sorts after PUMP1 because u (0x75) is greater than U (0x55). A name
// that is the beginning of another sorts first. The last pair shows that ignoring case also covers
// letters outside ASCII.
INSTANTIATE_TEST_SUITE_P(Cases, NameOrderTest,
                         ::testing::Values(NameOrder{u"Pump1", u"PUMP1", false, 0},
                                           NameOrder{u"Pump1", u"PUMP1", true, 1},
                                           NameOrder{u"Pump", u"Pump1", false, -1},
                                           NameOrder{u"Pump1", u"Pump", true, 1},
                                           NameOrder{u"", u"a", false, -1},
                                           NameOrder{u"b", u"A", false, 1},
                                           NameOrder{u"b", u"A", true, 1},
                                           NameOrder{u"a_", u"A_", false, 0},
                                           NameOrder{u"\u00c4", u"\u00e4", false, 0}));

}  // namespace
