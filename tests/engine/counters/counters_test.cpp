// The diagnostic counters: the "__Counters" branch, reads of call and computed counters through
// its leaves, and clearing.
#include <gtest/gtest.h>

#include "engine/address_space/COPCClassBranch.h"
#include "engine/counters/ComputedCounters.h"
#include "engine/counters/counters_branch.h"
#include "engine/counters/tag_counters.h"
#include "engine/tags/COPCChannel.h"
#include "engine/values/COPCSignalHolder.h"
#include "host/CounterStore.h"
#include "platform/opc/opc_errors.h"
#include "platform/opc/opcda.h"
#include "plc/COPCReadOperation.h"
#include "tests/support/tag_doubles.h"

namespace {

// The module's store as the counters read it.
class StoreAdapter : public ICallCounterStore {
  public:
    HRESULT GetStoredCounter(DWORD id, DWORD* value) override {
        return store.GetStoredCounter(id, value);
    }
    HRESULT ClearAllCounters() override {
        // No result is taken from the store here, so the caller gets S_OK in every case.
        store.ClearAllCounters();
        return S_OK;
    }
    HRESULT ClearCounters(DWORD first, DWORD count) override {
        return store.ClearCounters(first, count);
    }
    HRESULT GetCountersClearedTime(DATE* date) override {
        return store.GetCountersClearedTime(date);
    }
    // Public so that tests can raise counters directly and then look for the same values through
    // the address space.
    CounterStore store;
};

// Joins the two sources a counter leaf can read from: call counters go through the adapter to its
// store, computed ones through pointers handed to static functions. Both attachments point into
// this fixture, so they must be undone before its members are destroyed.
class CountersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(ServerCounters::Create(counters), S_OK);
        counters->Attach(&adapter);
        // The 3 is the value that the tests later read back through the DAComponentNumThreads
        // leaf.
        ComputedCounters::Attach({f.scanner.Get(), &f.general, &f.da, nullptr, 2, 3, 4});
    }
    void TearDown() override {
        // ComputedCounters is reached through static functions, so what SetUp attached would
        // outlast this fixture and leave the next test with pointers to destroyed objects.
        ComputedCounters::Detach(f.scanner.Get());
        counters->Detach();
    }

    // Reads a counter item as a client would: through its tag's local read.
    CVariant ReadItem(std::u16string_view itemId) {
        ComPtr<COPCTag> tag = f.Request(itemId);
        WORD quality = 0;
        FILETIME stamp{};
        CVariant value;
        EXPECT_EQ(tag->ReadDevice(0, &quality, &stamp, &value), S_OK);
        EXPECT_EQ(quality, OPC_QUALITY_GOOD);
        // The tag becomes dormant instead of disappearing, so each item read this way still adds
        // to the tag counts checked in the tests.
        f.scanner->ReleaseTag(tag.Get());
        return value;
    }

    ScannerFixture f;
    StoreAdapter adapter;
    ComPtr<ServerCounters> counters;
};

TEST_F(CountersTest, WithoutCreateCountersTheBranchDoesNotExist) {
    EXPECT_EQ(BuildCountersBranch(f.space.Get(), counters.Get(), false, true), S_FALSE);
    ComPtr<COPCTag> tag;
    EXPECT_EQ(f.scanner->RequestTag(u"", u"__Counters.Internal_counters.Tags", tag),
              OPC_E_UNKNOWNITEMID);
}

TEST_F(CountersTest, TheBranchHoldsEveryCounterUnderItsBranchWithItsRights) {
    ASSERT_EQ(BuildCountersBranch(f.space.Get(), counters.Get(), true, false), S_OK);
    // A second build reports S_FALSE, and the exact leaf and branch counts below then also show
    // that it added nothing twice.
    EXPECT_EQ(BuildCountersBranch(f.space.Get(), counters.Get(), true, false), S_FALSE);
    ComPtr<COPCMemoryBranch> top;
    ASSERT_EQ(f.space->GetRoot()->FindBranch(u"__Counters", top), S_OK);
    // These two are _ClearCounters and _CountersClearedDateTime, which sit directly under the top
    // branch and are resolved further down.
    EXPECT_EQ(top->GetLeafCount(), 2u);
    EXPECT_EQ(top->GetBranchCount(), 5u);
    struct Expect {
        const char16_t* branch;
        ULONG leaves;
    };
    for (Expect e : {Expect{u"OPC_AE_calls", 44}, Expect{u"OPC_DA_calls", 113},
                     Expect{u"Performance_counters", 1}, Expect{u"Internal_counters", 33},
                     Expect{u"CPP_object_counters", 42}}) {
        ComPtr<COPCMemoryBranch> branch;
        ASSERT_EQ(top->FindBranch(e.branch, branch), S_OK);
        EXPECT_EQ(branch->GetLeafCount(), e.leaves);
        // Being invisible does not keep a branch from being resolved: item IDs inside OPC_DA_calls
        // and CPP_object_counters are looked up below. The cast is needed because FindBranch
        // returns the base branch type.
        EXPECT_FALSE(static_cast<COPCClassBranch*>(branch.Get())->IsVisible());
    }
    NodePath path;
    ComPtr<COPCMemoryLeaf> leaf;
    ASSERT_EQ(f.space->ResolveItemID(u"__Counters._ClearCounters", path, leaf), S_OK);
    // Writable only: a write triggers the clearing, and a cached read of this leaf is refused with
    // OPC_E_BADRIGHTS.
    EXPECT_EQ(leaf->GetAccessRights(), DWORD(OPC_WRITEABLE));
    ASSERT_EQ(f.space->ResolveItemID(u"__Counters._CountersClearedDateTime", path, leaf), S_OK);
    EXPECT_EQ(leaf->GetCanonicalDataType(), VT_DATE);
    EXPECT_EQ(leaf->GetAccessRights(), DWORD(OPC_READABLE));
    ASSERT_EQ(
        f.space->ResolveItemID(u"__Counters.OPC_DA_calls.OPCGroup_IOPCSyncIO_Read", path, leaf),
        S_OK);
    EXPECT_EQ(leaf->GetCanonicalDataType(), VT_I4);
    ASSERT_EQ(f.space->ResolveItemID(u"__Counters.CPP_object_counters.COPCTag(Total)", path, leaf),
              S_OK);
}

TEST_F(CountersTest, LeavesReadCallCountersAndComputedCounters) {
    ASSERT_EQ(BuildCountersBranch(f.space.Get(), counters.Get(), true, true), S_OK);
    adapter.store.IncrementCounter(103);  // OPCGroup_IOPCSyncIO_Read
    // One increment and then an addition of 4 give the 5 that the leaf must show.
    adapter.store.AddToCounter(103, 4);
    EXPECT_EQ(ReadItem(u"__Counters.OPC_DA_calls.OPCGroup_IOPCSyncIO_Read").lVal, 5);
    EXPECT_EQ(ReadItem(u"__Counters.Internal_counters.DAComponentNumThreads").lVal, 3);
    f.AddWord(u"W1");
    ComPtr<COPCTag> held = f.Request(u"Dev1.W1");
    // The two counter tags read above are dormant now; W1 and the reading tag are requested.
    EXPECT_EQ(ReadItem(u"__Counters.Internal_counters.Tags").lVal, 4);
    // W1 is held and the tag doing this read is requested too, which makes 2. The tag that read
    // Tags has just gone dormant.
    EXPECT_EQ(ReadItem(u"__Counters.Internal_counters.RequestedTags").lVal, 2);
    // Dormant by now are the tags of OPCGroup_IOPCSyncIO_Read, DAComponentNumThreads, Tags and
    // RequestedTags, so the answer is 4.
    EXPECT_EQ(ReadItem(u"__Counters.Internal_counters.DormantTags").lVal, 4);
    // Held before the live count is sampled. Otherwise the read below would create this tag
    // itself, and the count would be one higher than the sample.
    ComPtr<COPCTag> objects = f.Request(u"__Counters.CPP_object_counters.COPCTag");
    const LONG live = CountedInstance<COPCTag>::Counts().live.load();
    EXPECT_EQ(ReadItem(u"__Counters.CPP_object_counters.COPCTag").lVal, live);
    DWORD value = 0;
    // Id 235 lies just past 234, the highest id that the clearing test reads from the store.
    EXPECT_EQ(counters->GetCounter(235, &value), E_INVALIDARG);
}

TEST_F(CountersTest, TagDeviceReadsCountsReadsOfTheDeviceOnly) {
    ASSERT_EQ(BuildCountersBranch(f.space.Get(), counters.Get(), true, true), S_OK);
    f.AddWord(u"Plc");
    ComPtr<COPCMemoryLeaf> fixed = f.AddWord(u"Fixed");
    ASSERT_EQ(fixed->SetInitialValue(true, u"7"), S_OK);
    ComPtr<COPCMemoryLeaf> simulated = f.AddWord(u"Sim");
    ComPtr<COPCSignalHolder> signal;
    ASSERT_EQ(COPCSignalHolder::Create(signal), S_OK);
    ASSERT_EQ(signal->SetUp(SimulationSignalParameters{}), S_OK);
    simulated->SetSimulation(signal.Get());
    const ComPtr<COPCTag> plc = f.Request(u"Dev1.Plc");
    const ComPtr<COPCTag> local[] = {f.Request(u"Dev1.Fixed"), f.Request(u"Dev1.Sim"),
                                     f.Request(u"__Counters.Internal_counters.Tags")};
    // One PLC item, a fixed one, a simulated one, a counter, and the PLC item again. The second
    // entry for the PLC tag goes with a property key, so it needs no device read although its tag
    // has a device.
    COPCTag* tags[] = {plc.Get(), local[0].Get(), local[1].Get(), local[2].Get(), plc.Get()};
    const DWORD keys[] = {0, 0, 0, 0, TAG_PROPERTY_CLIENT_COUNT};
    // Confirms the setup first: if these tags had another source, the counts below would not say
    // anything about simulated and counter items.
    ASSERT_EQ(local[1]->GetSource(), TagSource::Simulated);
    ASSERT_EQ(local[2]->GetSource(), TagSource::Counter);

    // Baselines are taken after all requests, so the differences below come from the one ReadTags
    // call.
    const DWORD reads = ComputedCounters::Compute(177);
    const DWORD updates = ComputedCounters::Compute(179);
    ASSERT_EQ(f.scanner->ReadTags(5, tags, keys), S_OK);
    EXPECT_EQ(ComputedCounters::Compute(177), reads + 1);  // the PLC item's value alone
    // Every one of the five pairs counts as an update, including the property and the values that
    // never touch the device.
    EXPECT_EQ(ComputedCounters::Compute(179), updates + 5);
}

TEST(ObjectCounters, TheDeviceOperationsCountTheirLiveAndTotalInstances) {
    // Counter ids of the live and the total count for the same class. Both are compared with a
    // baseline because other tests in the process may already have created such operations.
    constexpr DWORD kLiveReadOperations = 202, kTotalReadOperations = 223;
    const DWORD live = ComputedCounters::Compute(kLiveReadOperations);
    const DWORD total = ComputedCounters::Compute(kTotalReadOperations);
    {
        COPCReadOperation operation(std::make_shared<PortRegistry>(), PlcTaskRunner{});
        // The operation is destroyed at the end of this block, which must lower the live count
        // again while the total keeps its increase.
        EXPECT_EQ(ComputedCounters::Compute(kLiveReadOperations), live + 1);
    }
    EXPECT_EQ(ComputedCounters::Compute(kLiveReadOperations), live);
    EXPECT_EQ(ComputedCounters::Compute(kTotalReadOperations), total + 1);
}

TEST_F(CountersTest, ClearingResetsCallCountersButNotComputedOnes) {
    ASSERT_EQ(BuildCountersBranch(f.space.Get(), counters.Get(), true, true), S_OK);
    // Spreads the raised counters over the store's range, from the first id 0 to the last id 999.
    for (DWORD id : {0u, 90u, 158u, 999u}) adapter.store.IncrementCounter(id);
    const DWORD updates = ComputedCounters::Compute(179);
    f.clock.Advance(60000);
    // Writing "_ClearCounters" (any value) clears the whole store.
    ComPtr<COPCTag> clear = f.Request(u"__Counters._ClearCounters");
    COPCTag* tags[] = {clear.Get()};
    CVariant one(LONG(1));
    HRESULT error = E_FAIL;
    ASSERT_EQ(f.scanner->WriteTags(1, tags, &one, &error), S_OK);
    EXPECT_EQ(error, S_OK);
    for (DWORD id = 0; id < 1000; ++id) {
        // Starts at 1 so that a read which leaves the value untouched fails the check instead of
        // passing as zero.
        DWORD value = 1;
        adapter.store.GetStoredCounter(id <= 234 ? id : 0, &value);
        ASSERT_EQ(value, 0u) << id;
    }
    // Not an equality: the request and the write since the baseline may have added updates. A
    // reset would show as a smaller number.
    EXPECT_GE(ComputedCounters::Compute(179), updates);
    EXPECT_EQ(ReadItem(u"__Counters.Internal_counters.DAComponentNumThreads").lVal, 3);
    CVariant cleared = ReadItem(u"__Counters._CountersClearedDateTime");
    ASSERT_EQ(cleared.vt, VT_DATE);
    DATE expected = 0;
    adapter.store.GetCountersClearedTime(&expected);
    // The leaf must give the same clearing time as the store itself, so the two are compared
    // directly instead of with a fixed date.
    EXPECT_DOUBLE_EQ(cleared.date, expected);
    // The clearing leaf cannot be read.
    FILETIME u, t;
    WORD q;
    CVariant v;
    HRESULT r;
    EXPECT_EQ(clear->GetCachedValue(0, &u, &t, &q, &v, &r), OPC_E_BADRIGHTS);
}

TEST_F(CountersTest, ClearCountersChecksItsRange) {
    // An empty range is refused rather than treated as nothing to do.
    EXPECT_EQ(counters->ClearCounters(0, 0), E_INVALIDARG);
    // 990 + 12 = 1002 runs past the 1000 counters, so the whole call is refused. The range 0 to
    // 999 below fits exactly and is accepted.
    EXPECT_EQ(counters->ClearCounters(990, 12), E_INVALIDARG);
    adapter.store.IncrementCounter(5);
    adapter.store.IncrementCounter(200);
    EXPECT_EQ(counters->ClearCounters(0, 1000), S_OK);
    DWORD value = 1;
    counters->GetCounter(5, &value);
    EXPECT_EQ(value, 0u);
    // With no store attached, clearing has nothing to act on and fails. TearDown detaches once
    // more, so Detach must tolerate a second call.
    counters->Detach();
    EXPECT_EQ(counters->ClearAllCounters(), E_FAIL);
}

}  // namespace
