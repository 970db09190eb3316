// The DA server object's groups, interfaces, call counters and status record.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "common/out_of_memory.h"
#include "host/IServerScanner.h"
#include "host/TaskScheduler.h"
#include "opcda/COPCGroup.h"
#include "opcda/call_counters.h"
#include "platform/com/IConnectionPoint.h"
#include "platform/com/IPersistFile.h"
#include "tests/opcda/server_fixture.h"
#include "tests/support/data_callback_defaults.h"
#include "tests/support/wait_until.h"

namespace {

// Checks how a DA server object makes, names, finds and removes its groups, which interfaces it
// offers, how it counts calls and what its status record reports. AddGroup makes a group and keeps
// the client's reference in an Added, and holding or dropping that reference decides whether an
// unforced RemoveGroup finds the group in use. StateOf and ReadOne ask the group itself, so a test
// can compare its answers with the server's. Time comes from the fixture's manual clock, which
// lets times and pool loads be compared exactly.
struct Added {
    HRESULT result = E_FAIL;
    OPCHANDLE handle = 0;
    DWORD revisedRate = 0;
    ComPtr<IOPCGroupStateMgt> group;
};

// Adds an active group with client handle 7. The pointer is stored as IOPCGroupStateMgt whatever
// riid says, so another riid is only fit for a call that is expected to fail. A caller that drops
// the result releases the client's reference at once, while the group stays with the server.
Added AddGroup(IOPCServer* server, const char16_t* name, DWORD rate = 1000,
               LONG* timeBias = nullptr, FLOAT* deadband = nullptr,
               REFIID riid = IID_IOPCGroupStateMgt) {
    Added added;
    added.result = server->AddGroup(
        name, TRUE, rate, 7, timeBias, deadband, 0x0409, &added.handle, &added.revisedRate, riid,
        reinterpret_cast<LPUNKNOWN*>(added.group.ReleaseAndGetAddressOf()));
    return added;
}

// A data callback that takes every call and keeps nothing.
class SilentSink : public ComObject<SilentSink, DataCallbackDefaults> {};

struct GroupState {
    std::u16string name;
    LONG timeBias = 0;
    // Starts at a value that differs from the 0 a group reports by default, so a GetState that
    // leaves it unfilled shows up.
    FLOAT deadband = -1.0f;
    DWORD rate = 0;
};

// Reads the group's settings through its own interface. The name arrives as a task allocation, so
// it is copied into the state and then freed here.
GroupState StateOf(IOPCGroupStateMgt* group) {
    GroupState state;
    BOOL active = FALSE;
    LPWSTR name = nullptr;
    DWORD lcid = 0;
    OPCHANDLE client = 0, server = 0;
    EXPECT_EQ(group->GetState(&state.rate, &active, &name, &state.timeBias, &state.deadband, &lcid,
                              &client, &server),
              S_OK);
    // A string cannot be built from a null pointer, so after a failed call the name stays empty.
    if (name) state.name = name;
    CoTaskMemFree(name);
    return state;
}

// Tries a cache read and returns the result of the call as a whole, not that of the item. The
// tests use it to see whether a group still works: one that has been removed, or has lost its
// server object, answers E_FAIL.
HRESULT ReadOne(IUnknown* group) {
    ComPtr<IOPCSyncIO> io;
    EXPECT_EQ(group->QueryInterface(IID_IOPCSyncIO,
                                    reinterpret_cast<void**>(io.ReleaseAndGetAddressOf())),
              S_OK);
    if (!io) return E_NOINTERFACE;
    // No item was added under this handle; a removed group is expected to refuse the call whatever
    // is asked for.
    OPCHANDLE item = 1;
    OPCITEMSTATE* states = nullptr;
    HRESULT* errors = nullptr;
    const HRESULT hr = io->Read(OPC_DS_CACHE, 1, &item, &states, &errors);
    CoTaskMemFree(states);
    CoTaskMemFree(errors);
    return hr;
}

// One row of the rate test: the rate asked for, the rate the group must end up with, and the
// result that AddGroup must return.
struct RateCase {
    DWORD requested;
    DWORD revised;
    HRESULT result;
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second testing::Test
// base beside the fixture's.
class AddGroupRateTest : public DaServerTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(AddGroupRateTest, RevisesTheRequestedRateAndSaysSo) {
    ComPtr<COPCServer> server = NewServer();
    const Added added = AddGroup(server.Get(), u"G", GetParam().requested);
    EXPECT_EQ(added.result, GetParam().result);
    EXPECT_EQ(added.revisedRate, GetParam().revised);
    // The group itself must run at the rate the caller was told, not at the one requested.
    EXPECT_EQ(StateOf(added.group.Get()).rate, GetParam().revised);
}

// A changed rate is reported with a success code, so the group exists in all three cases: 0
// becomes 50 and 1 becomes 2, both with OPC_S_UNSUPPORTEDRATE. 333 stays 333 with S_OK, which
// shows that rates are not rounded to tens or fifties.
INSTANTIATE_TEST_SUITE_P(Rates, AddGroupRateTest,
                         ::testing::Values(RateCase{0, 50, OPC_S_UNSUPPORTEDRATE},
                                           RateCase{1, 2, OPC_S_UNSUPPORTEDRATE},
                                           RateCase{333, 333, S_OK}));

using ServerGroupsTest = DaServerTest;

TEST_F(ServerGroupsTest, ANameIsUniqueWithinOneServerObjectOnly) {
    ComPtr<COPCServer> first = NewServer();
    ComPtr<COPCServer> second = NewServer();
    const Added a = AddGroup(first.Get(), u"Boiler");
    ASSERT_EQ(a.result, S_OK);
    const Added again = AddGroup(first.Get(), u"Boiler");
    EXPECT_EQ(again.result, OPC_E_DUPLICATENAME);
    // A refused duplicate hands out no pointer, not even one to the group that already has the
    // name.
    EXPECT_FALSE(again.group);
    EXPECT_EQ(first->GetGroupCount(), 1u);
    EXPECT_EQ(AddGroup(second.Get(), u"Boiler").result, S_OK);
}

// A null name and an empty one both ask for a generated name, and take 1 and 2. A client then
// claims $Group_3 itself, so the next unnamed group has to become $Group_4 instead of failing as a
// duplicate.
TEST_F(ServerGroupsTest, UnnamedGroupsGetGeneratedNamesThatStepOverTakenOnes) {
    ComPtr<COPCServer> server = NewServer();
    const Added g1 = AddGroup(server.Get(), nullptr);
    const Added g2 = AddGroup(server.Get(), u"");
    const Added named = AddGroup(server.Get(), u"$Group_3");
    const Added g4 = AddGroup(server.Get(), u"");
    EXPECT_EQ(StateOf(g1.group.Get()).name, u"$Group_1");
    EXPECT_EQ(StateOf(g2.group.Get()).name, u"$Group_2");
    EXPECT_EQ(named.result, S_OK);
    EXPECT_EQ(StateOf(g4.group.Get()).name, u"$Group_4");
    // Names are per server object: another one starts again at 1.
    ComPtr<COPCServer> other = NewServer();
    EXPECT_EQ(StateOf(AddGroup(other.Get(), u"").group.Get()).name, u"$Group_1");
}

// Sets TZ for the test and puts the previous value back.
class ScopedZone {
  public:
    explicit ScopedZone(const char* zone) {
        // Copied into a string, because the pointer from getenv need not stay valid once setenv
        // has changed the variable.
        if (const char* old = std::getenv("TZ")) m_old = old;
        setenv("TZ", zone, 1);
    }
    ~ScopedZone() {
        // If TZ was not set before, it has to be removed again: an empty TZ is not the same as
        // none.
        if (m_old.empty()) {
            unsetenv("TZ");
        } else {
            setenv("TZ", m_old.c_str(), 1);
        }
    }

  private:
    std::string m_old;
};

TEST_F(ServerGroupsTest, AMissingTimeBiasIsThePlatformsAndAMissingDeadbandZero) {
    // Set before the server and its groups are made, so that the default bias is worked out in
    // this zone.
    ScopedZone zone("CET-1CEST,M3.5.0,M10.5.0/3");  // the manual clock stands in January
    ComPtr<COPCServer> server = NewServer();
    const GroupState defaults = StateOf(AddGroup(server.Get(), u"Defaults").group.Get());
    // POSIX counts zones west of UTC as positive, so CET-1 is one hour ahead of UTC. The bias is
    // the number of minutes to add to local time to reach UTC, hence -60.
    EXPECT_EQ(defaults.timeBias, -60);
    EXPECT_EQ(defaults.deadband, 0.0f);
    LONG bias = 120;
    // 12.5 has an exact float form, so the value read back can be compared for equality.
    FLOAT deadband = 12.5f;
    const GroupState given =
        StateOf(AddGroup(server.Get(), u"Given", 1000, &bias, &deadband).group.Get());
    EXPECT_EQ(given.timeBias, 120);
    EXPECT_EQ(given.deadband, 12.5f);
}

TEST_F(ServerGroupsTest, AFailedCreationLeavesNoGroupAndNoTakenName) {
    ComPtr<COPCServer> server = NewServer();
    // Just over 100, the upper end of a deadband, which is a percentage.
    FLOAT tooMuch = 100.5f;
    EXPECT_EQ(AddGroup(server.Get(), u"G", 1000, nullptr, &tooMuch).result, E_INVALIDARG);
    // An interface the group does not have: the group made for it is removed again.
    EXPECT_EQ(AddGroup(server.Get(), u"G", 1000, nullptr, nullptr, IID_IOPCServer).result,
              E_NOINTERFACE);
    EXPECT_EQ(server->GetGroupCount(), 0u);
    // The name that failed twice above is accepted now, so neither attempt kept it.
    EXPECT_EQ(AddGroup(server.Get(), u"G").result, S_OK);

    OPCHANDLE handle = 0;
    DWORD revised = 0;
    LPUNKNOWN unknown = nullptr;
    // The three calls leave out the server handle, the revised rate and the interface pointer in
    // turn. Each is refused, and the count below stays at 1, the group G.
    EXPECT_EQ(server->AddGroup(u"H", TRUE, 0, 0, nullptr, nullptr, 0, nullptr, &revised,
                               IID_IUnknown, &unknown),
              E_INVALIDARG);
    EXPECT_EQ(server->AddGroup(u"H", TRUE, 0, 0, nullptr, nullptr, 0, &handle, nullptr,
                               IID_IUnknown, &unknown),
              E_INVALIDARG);
    EXPECT_EQ(server->AddGroup(u"H", TRUE, 0, 0, nullptr, nullptr, 0, &handle, &revised,
                               IID_IUnknown, nullptr),
              E_INVALIDARG);
    EXPECT_EQ(server->GetGroupCount(), 1u);
}

TEST_F(ServerGroupsTest, GetGroupByNameHandsOutTheGroupAsked) {
    ComPtr<COPCServer> server = NewServer();
    const Added added = AddGroup(server.Get(), u"Tanks");
    ComPtr<IOPCItemMgt> items;
    ASSERT_EQ(server->GetGroupByName(u"Tanks", IID_IOPCItemMgt,
                                     reinterpret_cast<LPUNKNOWN*>(items.ReleaseAndGetAddressOf())),
              S_OK);
    // Interface pointers to one object may differ, but COM promises a single IUnknown pointer for
    // each object, so only those are compared.
    ComPtr<IUnknown> same, identity;
    items.As(same);
    added.group.As(identity);
    EXPECT_EQ(same.Get(), identity.Get());
    // Starts out non-null so that the check below proves the failed call cleared it.
    LPUNKNOWN none = reinterpret_cast<LPUNKNOWN>(1);
    EXPECT_EQ(server->GetGroupByName(u"Pumps", IID_IUnknown, &none), E_INVALIDARG);
    EXPECT_EQ(none, nullptr);
}

// Without force, the answer tells whether a client still holds the group: OPC_S_INUSE if so, S_OK
// if not. With force it is S_OK either way. In each case the group leaves the server, and one that
// is still held refuses reads from then on.
TEST_F(ServerGroupsTest, RemovingAGroupTheClientStillHoldsAnswersInUseAndStopsIt) {
    ComPtr<COPCServer> server = NewServer();
    Added held = AddGroup(server.Get(), u"Held");
    EXPECT_EQ(server->RemoveGroup(held.handle, FALSE), OPC_S_INUSE);
    EXPECT_EQ(ReadOne(held.group.Get()), E_FAIL);
    EXPECT_EQ(server->GetGroupCount(), 0u);
    // Still alive, but no longer this server's.
    EXPECT_EQ(server->RemoveGroup(held.handle, FALSE), E_INVALIDARG);
    // With the last reference gone the group no longer exists, so the same handle changes from
    // E_INVALIDARG (alive, but not in this server) to E_FAIL (unknown).
    held.group.Reset();
    EXPECT_EQ(server->RemoveGroup(held.handle, FALSE), E_FAIL);

    Added forced = AddGroup(server.Get(), u"Forced");
    EXPECT_EQ(server->RemoveGroup(forced.handle, TRUE), S_OK);
    EXPECT_EQ(ReadOne(forced.group.Get()), E_FAIL);

    Added released = AddGroup(server.Get(), u"Released");
    released.group.Reset();
    EXPECT_EQ(server->RemoveGroup(released.handle, FALSE), S_OK);
    // The name is free again.
    EXPECT_EQ(AddGroup(server.Get(), u"Released").result, S_OK);
}

// E_FAIL means that no group has the handle, E_INVALIDARG that a group has it but belongs to
// another server object. Force does not reach across: the other object still counts its group
// afterwards.
TEST_F(ServerGroupsTest, RemoveGroupTellsUnknownHandlesFromOtherServersGroups) {
    ComPtr<COPCServer> server = NewServer();
    ComPtr<COPCServer> other = NewServer();
    const Added theirs = AddGroup(other.Get(), u"Theirs");
    EXPECT_EQ(server->RemoveGroup(0, TRUE), E_FAIL);
    EXPECT_EQ(server->RemoveGroup(theirs.handle + 1000, TRUE), E_FAIL);
    EXPECT_EQ(server->RemoveGroup(theirs.handle, TRUE), E_INVALIDARG);
    EXPECT_EQ(other->GetGroupCount(), 1u);
}

// The client may release the server object before its groups. The group has to notice that and
// answer E_FAIL, as a removed one does, rather than use a server that is gone.
TEST_F(ServerGroupsTest, AGroupOutlivingItsServerObjectAnswersAsRemoved) {
    ComPtr<COPCServer> server = NewServer();
    Added kept = AddGroup(server.Get(), u"Kept");
    server.Reset();
    EXPECT_EQ(ReadOne(kept.group.Get()), E_FAIL);
}

TEST_F(ServerGroupsTest, OffersItsThreeInterfacesAndTheHostsAndRefusesTheRest) {
    ComPtr<COPCServer> server = NewServer();
    for (const IID* iid : {&IID_IOPCServer, &IID_IOPCBrowseServerAddressSpace,
                           &IID_IOPCServerInternal, &IID_IServerObject, &IID_IUnknown}) {
        ComPtr<IUnknown> offered;
        EXPECT_EQ(server->QueryInterface(
                      *iid, reinterpret_cast<void**>(offered.ReleaseAndGetAddressOf())),
                  S_OK);
    }
    for (const IID* iid :
         {&IID_IOPCCommon, &IID_IConnectionPointContainer, &IID_IOPCItemProperties,
          &IID_IPersistFile, &IID_IOPCBrowse, &IID_IOPCItemIO, &IID_IOPCServerPublicGroups}) {
        // COM requires a refused QueryInterface to set the pointer to null; the odd starting value
        // shows that it really does.
        void* refused = reinterpret_cast<void*>(1);
        EXPECT_EQ(server->QueryInterface(*iid, &refused), E_NOINTERFACE);
        EXPECT_EQ(refused, nullptr);
    }
}

// Each row names a counter, a call and the result expected. The loop runs the rows in order and
// checks that the call raised its counter by exactly one, whether it succeeded, failed or is not
// implemented.
TEST_F(ServerGroupsTest, EveryMethodCountsItsCallAndTheUnimplementedOnesChangeNothing) {
    ComPtr<COPCServer> server = NewServer();
    const Added added = AddGroup(server.Get(), u"G");
    LPWSTR text = nullptr;
    LPUNKNOWN unknown = nullptr;
    LPENUMSTRING strings = nullptr;
    OPCSERVERSTATUS* status = nullptr;
    OPCNAMESPACETYPE organization;
    struct Call {
        DWORD counter;
        std::function<HRESULT()> call;
        HRESULT result;
    };
    // The lambdas capture by reference, so nothing is called until the loop below, and what a call
    // stores in the shared variables can be checked after it.
    const std::vector<Call> calls = {
        {da_counter::ServerGetErrorString,
         [&] { return server->GetErrorString(E_FAIL, 0x0409, &text); }, E_NOTIMPL},
        {da_counter::ServerCreateGroupEnumerator,
         [&] { return server->CreateGroupEnumerator(OPC_ENUM_ALL, IID_IEnumUnknown, &unknown); },
         E_NOTIMPL},
        {da_counter::BrowseAccessPaths,
         [&] { return server->BrowseAccessPaths(u"Line2.Station.Mode", &strings); }, E_NOTIMPL},
        {da_counter::ServerGetGroupByName,
         [&] { return server->GetGroupByName(u"None", IID_IUnknown, &unknown); }, E_INVALIDARG},
        {da_counter::ServerGetStatus, [&] { return server->GetStatus(nullptr); }, E_INVALIDARG},
        {da_counter::ServerRemoveGroup, [&] { return server->RemoveGroup(0, TRUE); }, E_FAIL},
        {da_counter::ServerAddGroup, [&] { return AddGroup(server.Get(), u"G").result; },
         OPC_E_DUPLICATENAME},
        {da_counter::BrowseQueryOrganization,
         [&] { return server->QueryOrganization(&organization); }, S_OK},
        {da_counter::BrowseChangeBrowsePosition,
         [&] { return server->ChangeBrowsePosition(OPC_BROWSE_UP, nullptr); }, E_FAIL},
        {da_counter::BrowseOPCItemIDs,
         [&] { return server->BrowseOPCItemIDs(OPC_LEAF, nullptr, VT_EMPTY, 0, nullptr); },
         E_INVALIDARG},
        {da_counter::BrowseGetItemID, [&] { return server->GetItemID(nullptr, nullptr); },
         E_INVALIDARG},
    };
    for (const Call& c : calls) {
        // Compared with the value just before the call, because the AddGroup above has already
        // been counted.
        const DWORD before = Counter(server.Get(), c.counter);
        EXPECT_EQ(c.call(), c.result) << "counter " << c.counter;
        EXPECT_EQ(Counter(server.Get(), c.counter), before + 1) << "counter " << c.counter;
    }
    // Neither the unimplemented calls nor the failed lookup by name may leave a pointer behind.
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(unknown, nullptr);
    EXPECT_EQ(strings, nullptr);
    EXPECT_EQ(status, nullptr);
    // The refused RemoveGroup and the duplicate AddGroup in the table have left the one group as
    // it was.
    EXPECT_EQ(server->GetGroupCount(), 1u);
}

TEST_F(ServerGroupsTest, TheStatusDescribesTheRunningInstanceAndThisServerObject) {
    ComPtr<COPCServer> server = NewServer();
    ComPtr<COPCServer> other = NewServer();
    // The returned references are dropped at once, yet the groups stay: the status below counts A
    // and B, and not C, which belongs to the other server object.
    AddGroup(server.Get(), u"A");
    AddGroup(server.Get(), u"B");
    AddGroup(other.Get(), u"C");
    // Moves the current time 1500 ms past the start time, so a status that mixed the two up would
    // fail.
    clock.Advance(1500);
    FILETIME started{};
    ASSERT_EQ(ModuleOf(server.Get())->GetStartTime(&started), S_OK);

    OPCSERVERSTATUS* status = nullptr;
    ASSERT_EQ(server->GetStatus(&status), S_OK);
    EXPECT_EQ(FileTimeToUInt64(status->ftStartTime), FileTimeToUInt64(started));
    EXPECT_EQ(FileTimeToUInt64(status->ftCurrentTime), clock.SystemTime());
    EXPECT_EQ(FileTimeToUInt64(status->ftLastUpdateTime), 0u);  // nothing sent yet
    EXPECT_EQ(status->dwServerState, OPC_STATUS_RUNNING);
    EXPECT_EQ(status->dwGroupCount, 2u);
    EXPECT_EQ(status->dwBandWidth, 0xFFFFFFFFu);  // not 20 task runs yet
    EXPECT_EQ(status->wMajorVersion, 3);
    EXPECT_EQ(status->wMinorVersion, 50);
    EXPECT_EQ(status->wBuildNumber, 1);
    EXPECT_EQ(status->wReserved, 0);
    EXPECT_EQ(std::u16string(status->szVendorInfo), u"Brevane Quorlin DA and Quorlin AE");
    // The vendor text is an allocation of its own, and its pointer lies in the record, so the text
    // is freed first.
    CoTaskMemFree(status->szVendorInfo);
    CoTaskMemFree(status);

    // A data change sent by a group is the server's last update, and stays so after the group
    // is removed.
    ComPtr<COPCGroup> sender;
    ASSERT_EQ(server->FindGroup(u"A", sender), S_OK);
    ComPtr<SilentSink> sink;
    ASSERT_EQ(CreateComObject(sink), S_OK);
    DWORD cookie = 0;
    // Gives the group a connected client to send its data change to.
    ASSERT_EQ(sender->GetSubscription().GetConnectionPoint().Advise(sink->GetUnknown(), &cookie),
              S_OK);
    std::vector<ItemValue> none;
    // Sending is called directly, with no items, instead of waiting for an update task; it still
    // sets the last update time.
    sender->GetSubscription().SendDataChange(0, none);
    // The manual clock has not moved since the send, so this is the exact time to expect.
    const ULONGLONG sent = clock.SystemTime();
    // Separates the time of the send from the time of the status call, which must not be reported
    // as the last update.
    clock.Advance(1000);
    // Read while the pointer is still held; after the reset the handle is all that is left to name
    // the group by.
    const OPCHANDLE handle = sender->GetServerHandle();
    sender.Reset();
    ASSERT_EQ(server->RemoveGroup(handle, TRUE), S_OK);
    ASSERT_EQ(server->GetStatus(&status), S_OK);
    EXPECT_EQ(FileTimeToUInt64(status->ftLastUpdateTime), sent);
    CoTaskMemFree(status->szVendorInfo);
    CoTaskMemFree(status);
}

TEST_F(ServerGroupsTest, AStatusThatCannotBeAllocatedLeavesNothingBehind) {
    ComPtr<COPCServer> server = NewServer();
    // Taken once the server exists, so that only what GetStatus itself leaves allocated can change
    // the count.
    const long live = com::LiveTaskAllocations();
    // With 1 there is nothing to give back yet. With 2 the record already exists when the text
    // fails, so GetStatus has to free it for the count to return to its starting value.
    for (ULONG failing : {1u, 2u}) {  // the record, then the vendor text
        OPCSERVERSTATUS* status = reinterpret_cast<OPCSERVERSTATUS*>(1);
        com::FailTaskAllocationAfter(failing);
        EXPECT_EQ(server->GetStatus(&status), E_OUTOFMEMORY) << "allocation " << failing;
        // Zero switches the forced failure off again before anything else allocates.
        com::FailTaskAllocationAfter(0);
        EXPECT_EQ(status, nullptr);
        EXPECT_EQ(com::LiveTaskAllocations(), live);
    }
    // An out-of-memory result marks the server failed from then on.
    DWORD state = 0;
    ModuleOf(server.Get())->GetServerState(&state);
    EXPECT_EQ(state, DWORD{kServerStateStopped});
    // The count is not tied to this server object, so it is cleared here rather than left for the
    // tests that follow.
    ResetOutOfMemoryCount();
}

// The figure is the pool's load, its busy time over the elapsed time, as a percentage of a full
// mark of 0.7. It can therefore exceed 100, and until 20 tasks have run it is reported as
// 0xFFFFFFFF.
TEST_F(ServerGroupsTest, TheBandwidthFollowsTheDataAccessPoolsLoadOnTheClock) {
    // Set before NewServer, because the first server object starts the instance and its pools.
    registry.SetNumber(u"DAComponentNumThreads", 1);  // runs one after another
    ComPtr<COPCServer> server = NewServer();
    TaskScheduler* pool = nullptr;
    ASSERT_EQ(ModuleOf(server.Get())->GetScheduler(kDataAccessPool, &pool), S_OK);
    auto bandwidth = [&] {
        OPCSERVERSTATUS* status = nullptr;
        EXPECT_EQ(server->GetStatus(&status), S_OK);
        const DWORD value = status ? status->dwBandWidth : 0;
        if (status) CoTaskMemFree(status->szVendorInfo);
        CoTaskMemFree(status);
        return value;
    };
    // The task moves the manual clock itself, so each run takes exactly 5 ms of measured time
    // without any real waiting. It captures nothing, so that it can be passed as a plain function,
    // and gets the clock as its context.
    auto busyRun = [](void* context) { static_cast<ManualClock*>(context)->Advance(5); };
    auto runs = [&](int count) {
        // Counting from the current total lets the helper be called more than once on the same
        // pool.
        const LONG done = pool->CompletedCount();
        for (int i = 0; i < count; ++i)
            pool->Schedule(busyRun, &clock, nullptr, nullptr, 0, 0, nullptr);
        ASSERT_TRUE(WaitUntil([&] { return pool->CompletedCount() == done + count; }));
    };
    runs(19);
    EXPECT_EQ(bandwidth(), 0xFFFFFFFFu);
    // The twentieth run is the first at which a load is reported.
    runs(1);
    // 20 runs of 5 ms fill 100 of 100 ms: 1 / 0.7 is 1.428, cut off to 142 percent.
    EXPECT_EQ(bandwidth(), 142u);  // busy the whole 100 ms: load 1, over 0.7
    clock.Advance(100);
    // Now 100 busy ms lie in 200 elapsed: 0.5 / 0.7 is 0.714, cut off to 71.
    EXPECT_EQ(bandwidth(), 71u);  // then idle as long: load 0.5
}

}  // namespace
