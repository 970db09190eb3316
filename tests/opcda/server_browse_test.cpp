// Browsing the sample configuration's address space through the DA server object: positions,
// filter types, name, type and rights filters, alarm sources, the flat organization and the
// item ID enumerator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/out_of_memory.h"
#include "opcda/IOPCEnumItemIDInternal.h"
#include "opcda/call_counters.h"
#include "tests/opcda/server_fixture.h"

namespace {

using Names = std::vector<std::u16string>;

// Reads four names at a time until Next answers something other than S_OK. The last, short batch
// arrives together with S_FALSE, so its strings are taken before the result is looked at. Each
// string is task memory that the caller has to free. Seven names take two calls, 4 and then 3;
// four names also take two, because the first full batch still returns S_OK and only an empty
// second one ends the loop.
Names Drain(IEnumString* strings) {
    Names names;
    for (;;) {
        LPOLESTR chunk[4] = {};
        ULONG fetched = 0;
        const HRESULT hr = strings->Next(4, chunk, &fetched);
        for (ULONG i = 0; i < fetched; ++i) {
            names.emplace_back(chunk[i]);
            CoTaskMemFree(chunk[i]);
        }
        if (hr != S_OK) break;
    }
    return names;
}

// Gives each test its own server object. The browse position is state of that object, so a Move
// affects each later Browse and relative ItemId in the same test, and a test that has not moved
// yet starts at the root.
class ServerBrowseTest : public DaServerTest {
  protected:
    void SetUp() override {
        DaServerTest::SetUp();
        server = NewServer();
    }
    void TearDown() override {
        // Let go of the server object first, so that it does not outlive what the base fixture
        // cleans up.
        server.Reset();
        DaServerTest::TearDown();
    }

    // Runs one browse and reads it to the end. VT_EMPTY and rights 0 switch the type and rights
    // filters off. On the way it checks that S_FALSE comes with an empty list and S_OK with at
    // least one name, so each listing made through it tests that rule as well.
    Names Browse(OPCBROWSETYPE type, const char16_t* filter = nullptr, VARTYPE dataType = VT_EMPTY,
                 DWORD rights = 0) {
        ComPtr<IEnumString> strings;
        const HRESULT hr = server->BrowseOPCItemIDs(type, filter, dataType, rights,
                                                    strings.ReleaseAndGetAddressOf());
        EXPECT_TRUE(hr == S_OK || hr == S_FALSE) << std::hex << hr;
        if (!strings) return {};
        Names names = Drain(strings.Get());
        EXPECT_EQ(hr == S_FALSE, names.empty());
        return names;
    }
    HRESULT Move(OPCBROWSEDIRECTION direction, const char16_t* to = nullptr) {
        return server->ChangeBrowsePosition(direction, to);
    }
    // With the default empty name the server answers with the item ID of the position itself,
    // which is how the tests find out where they are; at the root that ID is empty.
    std::u16string ItemId(const char16_t* name = u"") {
        LPWSTR id = nullptr;
        EXPECT_EQ(server->GetItemID(const_cast<LPWSTR>(name), &id), S_OK);
        std::u16string text = id ? id : u"";
        CoTaskMemFree(id);
        return text;
    }
    void Delete(const char16_t* itemId) {
        NodePath path;
        ComPtr<COPCMemoryLeaf> leaf;
        const ComPtr<COPCAddressSpace>& space = ScannerOf(server.Get())->GetAddressSpace();
        // Tries the ID as a leaf first and as a branch second. Either way the path ends at the
        // node to delete.
        if (space->ResolveItemID(itemId, path, leaf) != S_OK) {
            ASSERT_EQ(space->ResolveBranch(itemId, path), S_OK);
        }
        ASSERT_EQ(space->DeleteNode(path.back().Get(), true, true), S_OK);
    }

    ComPtr<COPCServer> server;
};

// DOWN and UP go one level from the current position, while TO takes a full position counted from
// the root, wherever the browser stands. TO with an empty string therefore leads back to the root.
TEST_F(ServerBrowseTest, APositionMovesDownUpAndToAFullPosition) {
    OPCNAMESPACETYPE organization;
    ASSERT_EQ(server->QueryOrganization(&organization), S_OK);
    EXPECT_EQ(organization, OPC_NS_HIERARCHIAL);
    EXPECT_EQ(Browse(OPC_BRANCH), (Names{u"Line1", u"Line2"}));
    EXPECT_EQ(Browse(OPC_LEAF), Names{});
    ASSERT_EQ(Move(OPC_BROWSE_DOWN, u"Line2"), S_OK);
    ASSERT_EQ(Move(OPC_BROWSE_DOWN, u"STATION"), S_OK);  // names ignore case by default
    EXPECT_EQ(ItemId(), u"Line2.Station");
    EXPECT_EQ(Browse(OPC_BRANCH), (Names{u"Demo", u"Machine", u"Process", u"Valve2"}));
    EXPECT_EQ(Browse(OPC_LEAF), (Names{u"Heartbeat", u"Mode", u"Status"}));
    ASSERT_EQ(Move(OPC_BROWSE_UP), S_OK);
    EXPECT_EQ(Browse(OPC_BRANCH), (Names{u"Station", u"Valves"}));
    ASSERT_EQ(Move(OPC_BROWSE_TO, u"Line2.Station.Process.Tank1"), S_OK);
    EXPECT_EQ(Browse(OPC_LEAF), (Names{u"Inflow", u"Level", u"PumpOn", u"Temperature"}));
    ASSERT_EQ(Move(OPC_BROWSE_TO, u""), S_OK);
    EXPECT_EQ(ItemId(), u"");
    EXPECT_EQ(Browse(OPC_BRANCH), (Names{u"Line1", u"Line2"}));
}

TEST_F(ServerBrowseTest, RefusedMovesLeaveThePositionWhereItWas) {
    struct Refused {
        // A plain int, so that the table can hold 0 and 4, the values on either side of the valid
        // directions 1 to 3.
        int direction;
        const char16_t* to;
        HRESULT result;
    };
    ASSERT_EQ(Move(OPC_BROWSE_TO, u"Line2.Station"), S_OK);
    for (const Refused& r :
         {Refused{OPC_BROWSE_DOWN, u"Nowhere", E_INVALIDARG},
          Refused{OPC_BROWSE_DOWN, u"Heartbeat", E_INVALIDARG},  // a leaf
          Refused{OPC_BROWSE_DOWN, nullptr, E_INVALIDARG},
          Refused{OPC_BROWSE_DOWN, u"", E_INVALIDARG},
          Refused{OPC_BROWSE_TO, nullptr, E_INVALIDARG},
          Refused{OPC_BROWSE_TO, u"Line2.Nowhere", E_INVALIDARG},
          Refused{OPC_BROWSE_TO, u"Line2.Station.Mode", E_INVALIDARG},
          Refused{0, u"Demo", E_INVALIDARG}, Refused{4, u"Demo", E_INVALIDARG}}) {
        EXPECT_EQ(Move(static_cast<OPCBROWSEDIRECTION>(r.direction), r.to), r.result)
            << "direction " << r.direction;
        // Read back after each refusal, because a move could fail halfway: in Line2.Nowhere the
        // first part exists and only the second does not.
        EXPECT_EQ(ItemId(), u"Line2.Station");
    }
    ASSERT_EQ(Move(OPC_BROWSE_TO, u""), S_OK);
    EXPECT_EQ(Move(OPC_BROWSE_UP), E_FAIL);  // already at the root
}

TEST_F(ServerBrowseTest, ADeviceShowsItsTemplatesChildrenAsItsOwn) {
    ASSERT_EQ(Move(OPC_BROWSE_TO, u"Line1.Pump1"), S_OK);
    EXPECT_EQ(Browse(OPC_BRANCH), Names{u"Motor"});
    EXPECT_EQ(Browse(OPC_LEAF), (Names{u"Running", u"Start"}));
    // A flat listing gives the leaves of a branch before it goes down, so Running and Start come
    // before anything of Motor, and Motor's own leaves before those of Diagnostics. The IDs run
    // through Line1.Pump1 and do not name the template.
    EXPECT_EQ(Browse(OPC_FLAT),
              (Names{u"Line1.Pump1.Running", u"Line1.Pump1.Start", u"Line1.Pump1.Motor.Current",
                     u"Line1.Pump1.Motor.Hours", u"Line1.Pump1.Motor.Diagnostics.FaultCode",
                     u"Line1.Pump1.Motor.Diagnostics.FaultText"}));
}

TEST_F(ServerBrowseTest, GetItemIdNamesChildrenThePositionAndFullItemIds) {
    ASSERT_EQ(Move(OPC_BROWSE_TO, u"Line2.Station"), S_OK);
    EXPECT_EQ(ItemId(u"Mode"), u"Line2.Station.Mode");
    EXPECT_EQ(ItemId(u"Process"), u"Line2.Station.Process");
    EXPECT_EQ(ItemId(u""), u"Line2.Station");
    // A full item ID is accepted although the position is under Line2.Station and the item under
    // Line1.
    EXPECT_EQ(ItemId(u"Line1.Pump2.Start"), u"Line1.Pump2.Start");
    // Starts as a non-null dummy to prove that a refused call clears the pointer. A caller that
    // frees it regardless of the result would otherwise free a stray address.
    LPWSTR id = reinterpret_cast<LPWSTR>(1);
    EXPECT_EQ(server->GetItemID(const_cast<LPWSTR>(u"Nothing"), &id), E_INVALIDARG);
    EXPECT_EQ(id, nullptr);
}

// One row of the table below: the four browse arguments and the names expected for them, in
// listing order.
struct FilterCase {
    OPCBROWSETYPE type;
    const char16_t* filter;
    VARTYPE dataType;
    DWORD rights;
    Names expected;
};

class ServerBrowseFilterTest : public ServerBrowseTest,
                               public ::testing::WithParamInterface<FilterCase> {};

// A leaf has to pass each filter that is given, and types must match exactly: VT_I2 finds Locked
// but not Recipe, whose type is VT_ARRAY | VT_I2. Patterns ignore case by default, so `*o*` finds
// Outputs through its capital O. The exclamation mark in `[!E-L]*` negates the range, which drops
// Efficiency, Energy and Locked.
TEST_P(ServerBrowseFilterTest, SelectsByNameTypeAndRights) {
    const FilterCase& c = GetParam();
    ASSERT_EQ(Move(OPC_BROWSE_TO, u"Line2.Station.Machine"), S_OK);
    EXPECT_EQ(Browse(c.type, c.filter, c.dataType, c.rights), c.expected);
}

// Line2.Station.Machine: branches Counters, Objects, Timers; leaves Efficiency (R4, read),
// Energy (I4), Locked (I2, read), Operator (BSTR), Outputs (BOOL array), Recipe (I2 array) and
// TotalCount (UI4), the others read and write.
// clang-format off
INSTANTIATE_TEST_SUITE_P(Filters, ServerBrowseFilterTest, ::testing::Values(
    FilterCase{OPC_LEAF,   u"E*",     VT_EMPTY, 0, {u"Efficiency", u"Energy"}},
    FilterCase{OPC_LEAF,   u"*o*",    VT_EMPTY, 0, {u"Locked", u"Operator", u"Outputs", u"TotalCount"}},
    FilterCase{OPC_LEAF,   u"[!E-L]*", VT_EMPTY, 0, {u"Operator", u"Outputs", u"Recipe", u"TotalCount"}},
    FilterCase{OPC_LEAF,   u"",       VT_I2,    0, {u"Locked"}},
    FilterCase{OPC_LEAF,   nullptr,   VT_ARRAY | VT_I2, 0, {u"Recipe"}},
    FilterCase{OPC_LEAF,   nullptr,   VT_EMPTY, OPC_WRITEABLE,
               {u"Energy", u"Operator", u"Outputs", u"Recipe", u"TotalCount"}},
    FilterCase{OPC_LEAF,   u"*t*",    VT_EMPTY, OPC_WRITEABLE, {u"Operator", u"Outputs", u"TotalCount"}},
    FilterCase{OPC_LEAF,   u"*",      VT_EMPTY, OPC_READABLE,
               {u"Efficiency", u"Energy", u"Locked", u"Operator", u"Outputs", u"Recipe", u"TotalCount"}},
    FilterCase{OPC_LEAF,   u"Nothing*", VT_EMPTY, 0, {}},
    FilterCase{OPC_BRANCH, u"T*",     VT_EMPTY, 0, {u"Timers"}},
    // Types and rights are properties of leaves: they do not filter branches.
    FilterCase{OPC_BRANCH, nullptr,   VT_I2, OPC_WRITEABLE, {u"Counters", u"Objects", u"Timers"}},
    // A flat listing filters the full item IDs it lists.
    FilterCase{OPC_FLAT,   u"*Timers.*", VT_I2, 0,
               {u"Line2.Station.Machine.Timers.Preset", u"Line2.Station.Machine.Timers.Value"}}));
// clang-format on

TEST_F(ServerBrowseTest, TheAlarmPrefixSelectsOnlyAlarmSourcesMatchingThePattern) {
    // What follows the prefix is an ordinary pattern, and leaving it empty lets each alarm source
    // through.
    EXPECT_EQ(
        Browse(OPC_FLAT, u"$$ALARM:"),
        (Names{u"Line2.Station.Process.Tank1.Level", u"Line2.Station.Process.Tank1.PumpOn",
               u"Line2.Station.Process.Tank1.Temperature", u"Line2.Station.Process.Tank2.Door"}));
    // The pattern is held against the full item ID, hence the leading star. Tank2 has a Level too,
    // but that one is no alarm source and stays out.
    EXPECT_EQ(Browse(OPC_FLAT, u"$$ALARM:*Level"), Names{u"Line2.Station.Process.Tank1.Level"});
    // Only branches with alarm sources below them.
    EXPECT_EQ(Browse(OPC_BRANCH, u"$$ALARM:*"), Names{u"Line2"});
    ASSERT_EQ(Move(OPC_BROWSE_TO, u"Line2.Station.Process.Tank1"), S_OK);
    // Inflow also contains an o, but is no alarm source: it is missing here and appears in the
    // next listing, which has no prefix.
    EXPECT_EQ(Browse(OPC_LEAF, u"$$ALARM:*o*"), Names{u"PumpOn"});
    EXPECT_EQ(Browse(OPC_LEAF, u"*o*"), (Names{u"Inflow", u"PumpOn"}));

    ComPtr<IEnumString> strings;
    ASSERT_EQ(server->BrowseOPCItemIDs(OPC_LEAF, u"$$ALARM:P*", VT_EMPTY, 0,
                                       strings.ReleaseAndGetAddressOf()),
              S_OK);
    ComPtr<IOPCEnumItemIDInternal> internal;
    // The enumerator remembers how it was made. It reports the alarm prefix as a flag, apart from
    // the browse type.
    ASSERT_EQ(strings.As(internal), S_OK);
    OPCBROWSETYPE type;
    BOOL alarmsOnly = FALSE;
    ASSERT_EQ(internal->GetBrowseFilter(&type, &alarmsOnly), S_OK);
    EXPECT_EQ(type, OPC_LEAF);
    EXPECT_TRUE(alarmsOnly);
}

// Covers a single deleted leaf and a whole deleted branch. Tank2's leaves have to vanish from the
// flat listing although only their branch was named, and Door, an alarm source, from the alarm
// listing as well.
TEST_F(ServerBrowseTest, DeletedNodesAreNeverListed) {
    Delete(u"Line2.Station.Process.Tank1.Inflow");
    Delete(u"Line2.Station.Process.Tank2");
    ASSERT_EQ(Move(OPC_BROWSE_TO, u"Line2.Station.Process"), S_OK);
    EXPECT_EQ(Browse(OPC_BRANCH), Names{u"Tank1"});
    EXPECT_EQ(Browse(OPC_FLAT),
              (Names{u"Line2.Station.Process.Tank1.Level", u"Line2.Station.Process.Tank1.PumpOn",
                     u"Line2.Station.Process.Tank1.Temperature"}));
    EXPECT_EQ(Browse(OPC_FLAT, u"$$ALARM:*Door"), Names{});
}

TEST_F(ServerBrowseTest, NamesCompareAsTheCaseSettingSays) {
    ASSERT_EQ(Move(OPC_BROWSE_TO, u"Line2.Station.Process.Tank1"), S_OK);
    EXPECT_EQ(Browse(OPC_LEAF, u"level"), Names{u"Level"});
    // Needed as a separate step: a plain assignment would call NewServer while the old object
    // still kept the running instance alive.
    server.Reset();  // the next server object starts a fresh instance, which reads the setting
    registry.SetNumber(u"NamesCaseSensitive", 1);
    server = NewServer();
    EXPECT_EQ(Move(OPC_BROWSE_TO, u"line2.station"), E_INVALIDARG);
    ASSERT_EQ(Move(OPC_BROWSE_TO, u"Line2.Station.Process.Tank1"), S_OK);
    EXPECT_EQ(Browse(OPC_LEAF, u"level"), Names{});
    // Shows that the empty result before it comes from the case of the pattern and not from a
    // missing leaf.
    EXPECT_EQ(Browse(OPC_LEAF, u"L*"), Names{u"Level"});
}

TEST_F(ServerBrowseTest, TheFlatOrganizationListsEveryLeafByItsItemId) {
    // Moves away from the root first, so that the listings below show that the flat organization
    // disregards the position.
    ASSERT_EQ(Move(OPC_BROWSE_TO, u"Line2.Station"), S_OK);
    ComPtr<IOPCServerInternal> internal;
    ASSERT_EQ(server->QueryInterface(IID_IOPCServerInternal,
                                     reinterpret_cast<void**>(internal.ReleaseAndGetAddressOf())),
              S_OK);
    // Only the two defined organizations are accepted; 3 is the first value past them.
    EXPECT_EQ(internal->SetOrganization(static_cast<OPCNAMESPACETYPE>(3)), E_INVALIDARG);
    ASSERT_EQ(internal->SetOrganization(OPC_NS_FLAT), S_OK);
    OPCNAMESPACETYPE organization;
    ASSERT_EQ(server->QueryOrganization(&organization), S_OK);
    EXPECT_EQ(organization, OPC_NS_FLAT);
    // A flat space has no positions, so moves fail with E_FAIL, even the one to the root that the
    // hierarchical organization allows.
    EXPECT_EQ(Move(OPC_BROWSE_DOWN, u"Line2"), E_FAIL);
    EXPECT_EQ(Move(OPC_BROWSE_TO, u""), E_FAIL);

    // Whatever type is asked for, leaves are listed, from the root.
    const Names tank2{u"Line2.Station.Process.Tank2.Door", u"Line2.Station.Process.Tank2.Level"};
    EXPECT_EQ(Browse(OPC_BRANCH, u"*Tank2*"), tank2);
    EXPECT_EQ(Browse(OPC_FLAT, u"*Tank2*"), tank2);
    ComPtr<IEnumString> strings;
    ASSERT_EQ(server->BrowseOPCItemIDs(OPC_BRANCH, nullptr, VT_EMPTY, 0,
                                       strings.ReleaseAndGetAddressOf()),
              S_OK);
    ComPtr<IOPCEnumItemIDInternal> filter;
    ASSERT_EQ(strings.As(filter), S_OK);
    // Both outputs start with the opposite of the expected value, so a call that left them
    // untouched would fail the test. The enumerator reports leaves although branches were asked
    // for, since leaves are what it lists.
    OPCBROWSETYPE type = OPC_BRANCH;
    BOOL alarmsOnly = TRUE;
    ASSERT_EQ(filter->GetBrowseFilter(&type, &alarmsOnly), S_OK);
    EXPECT_EQ(type, OPC_LEAF);
    EXPECT_FALSE(alarmsOnly);
    EXPECT_EQ(ItemId(u"Line2.Station.Mode"), u"Line2.Station.Mode");
}

TEST_F(ServerBrowseTest, AnUnknownFilterTypeIsRefused) {
    // The values on either side of the valid types 1 to 3. The output pointer again starts
    // non-null to show that a refusal clears it.
    for (int type : {0, 4}) {
        LPENUMSTRING strings = reinterpret_cast<LPENUMSTRING>(1);
        EXPECT_EQ(server->BrowseOPCItemIDs(static_cast<OPCBROWSETYPE>(type), nullptr, VT_EMPTY, 0,
                                           &strings),
                  E_INVALIDARG);
        EXPECT_EQ(strings, nullptr);
    }
}

TEST_F(ServerBrowseTest, TheEnumeratorPagesSkipsResetsAndClonesAndCountsEachCall) {
    ASSERT_EQ(Move(OPC_BROWSE_TO, u"Line2.Station.Machine"), S_OK);
    ComPtr<IEnumString> strings;
    ASSERT_EQ(
        server->BrowseOPCItemIDs(OPC_LEAF, nullptr, VT_EMPTY, 0, strings.ReleaseAndGetAddressOf()),
        S_OK);
    // The later check works on the difference from this value. Refused calls count too: the Next
    // for one name and the refused one for two make 2, and the three drains take 2 each, for 4, 4
    // and 7 names, which gives 8.
    const DWORD next = Counter(server.Get(), da_counter::EnumItemIdNext);
    LPOLESTR one = nullptr;
    ASSERT_EQ(strings->Next(1, &one, nullptr), S_OK);
    EXPECT_EQ(std::u16string(one), u"Efficiency");
    CoTaskMemFree(one);
    LPOLESTR two[2] = {};
    EXPECT_EQ(strings->Next(2, two, nullptr), E_INVALIDARG);  // more than one needs the count
    EXPECT_EQ(strings->Skip(2), S_OK);                        // Energy, Locked

    ComPtr<IEnumString> clone;
    // The clone begins at the place the original has reached and then moves on its own: draining
    // the original to its end leaves the clone at Operator.
    ASSERT_EQ(strings->Clone(clone.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(Drain(strings.Get()), (Names{u"Operator", u"Outputs", u"Recipe", u"TotalCount"}));
    // The original is at its end, so it cannot skip the one name asked for and says so with
    // S_FALSE.
    EXPECT_EQ(strings->Skip(1), S_FALSE);
    EXPECT_EQ(Drain(clone.Get()), (Names{u"Operator", u"Outputs", u"Recipe", u"TotalCount"}));
    // Reset goes back to the first name of the listing and not to the place where the clone was
    // made, hence all seven names.
    ASSERT_EQ(clone->Reset(), S_OK);
    EXPECT_EQ(Drain(clone.Get()).size(), 7u);

    // Two calls each for the three drains, and the two above.
    EXPECT_EQ(Counter(server.Get(), da_counter::EnumItemIdNext), next + 8);
    EXPECT_GE(Counter(server.Get(), da_counter::EnumItemIdSkip), 2u);
    EXPECT_GE(Counter(server.Get(), da_counter::EnumItemIdReset), 1u);
    EXPECT_GE(Counter(server.Get(), da_counter::EnumItemIdClone), 1u);
}

TEST_F(ServerBrowseTest, ANextThatRunsOutOfMemoryHandsOutNothingAndKeepsItsPlace) {
    ASSERT_EQ(Move(OPC_BROWSE_TO, u"Line2.Station.Machine"), S_OK);
    ComPtr<IEnumString> strings;
    ASSERT_EQ(
        server->BrowseOPCItemIDs(OPC_LEAF, nullptr, VT_EMPTY, 0, strings.ReleaseAndGetAddressOf()),
        S_OK);
    // Taken after the enumerator exists, so that the comparison below covers only what Next
    // allocates.
    const long live = com::LiveTaskAllocations();
    LPOLESTR three[3] = {};
    ULONG fetched = 9;
    // Makes an allocation fail while Next is copying its three strings, so that it has to give
    // back what it already holds.
    com::FailTaskAllocationAfter(2);
    EXPECT_EQ(strings->Next(3, three, &fetched), E_OUTOFMEMORY);
    // Disarms the failure before the drain below, which needs task memory again.
    com::FailTaskAllocationAfter(0);
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(three[0], nullptr);
    // An unchanged number of live allocations proves that the strings copied before the failure
    // were freed.
    EXPECT_EQ(com::LiveTaskAllocations(), live);
    // The place must not move on failure either: the next read starts at the first name, so no
    // name is lost to the caller.
    EXPECT_EQ(Drain(strings.Get()).front(), u"Efficiency");
    // The failure was provoked, so its trace in the count should not reach later tests.
    ResetOutOfMemoryCount();
}

// Templates may refer to each other; a full listing goes down each way once.
TEST_F(ServerBrowseTest, AFlatWalkStepsOverABranchAlreadyOnItsWay) {
    auto branch = [](const char16_t* name) {
        ComPtr<COPCMemoryBranch> made;
        EXPECT_EQ(COPCMemoryBranch::Create(name, made), S_OK);
        return made;
    };
    auto leaf = [](const char16_t* name) {
        ComPtr<COPCMemoryLeaf> made;
        EXPECT_EQ(COPCMemoryLeaf::Create(name, made), S_OK);
        return made;
    };
    ComPtr<COPCMemoryBranch> t1 = branch(u"T1"), t2 = branch(u"T2");
    ComPtr<COPCMemoryBranch> f = branch(u"F"), g = branch(u"G"), d = branch(u"D");
    ComPtr<COPCMemoryLeaf> x = leaf(u"x");
    // Both marks on x let the flags of the loop be computed without going round it.
    x->SetAlarmSource(true);
    x->SetBackgroundPoll(true);
    ASSERT_EQ(t1->AddLeaf(x.Get()), S_OK);
    ASSERT_EQ(t1->AddBranch(f.Get()), S_OK);
    ASSERT_EQ(t2->AddLeaf(leaf(u"y").Get()), S_OK);
    ASSERT_EQ(t2->AddBranch(g.Get()), S_OK);
    // A branch shows the children of its template as its own, so from here on F contains y and G.
    ASSERT_EQ(f->SetTemplate(t2.Get()), S_OK);
    ASSERT_EQ(g->SetTemplate(t1.Get()), S_OK);  // T1 -> F -> T2 -> G -> T1
    ASSERT_EQ(d->SetTemplate(t1.Get()), S_OK);
    ASSERT_EQ(ScannerOf(server.Get())->GetAddressSpace()->GetRoot()->AddBranch(d.Get()), S_OK);
    ASSERT_EQ(Move(OPC_BROWSE_TO, u"D"), S_OK);
    // D shows x and F from T1, F shows y and G from T2, and G shows T1's children again. There x
    // is listed a second time under its longer ID, while F is already on the way down and is
    // stepped over, so nothing below D.F.G.F appears and the walk ends.
    EXPECT_EQ(Browse(OPC_FLAT), (Names{u"D.x", u"D.F.y", u"D.F.G.x"}));
    g->SetTemplate(nullptr);  // the loop holds itself
}

}  // namespace
