// Group state: rates, deadband, names, clones, interfaces, removal and call counters.
#include <gtest/gtest.h>

#include "common/out_of_memory.h"
#include "engine/tags/COPCTag.h"
#include "opcda/IOPCEnumItemInternal.h"
#include "opcda/call_counters.h"
#include "platform/com/task_allocator.h"
#include "tests/opcda/group_support.h"
#include "tests/support/wait_until.h"

namespace {

// One requested update rate with the rate the group settles on and the code SetState answers. A
// changed rate still comes with a success code, so a caller learns of the change from the result
// or from the revised rate.
struct RateCase {
    DWORD requested;
    DWORD revised;
    HRESULT result;
};

class GroupRateTest : public ::testing::TestWithParam<RateCase> {};

TEST_P(GroupRateTest, SetStateRevisesTheRequestedRate) {
    GroupFixture f;
    ComPtr<COPCGroup> group = f.MakeGroup(1000);
    DWORD requested = GetParam().requested;
    DWORD revised = 0;
    EXPECT_EQ(group->SetState(&requested, &revised, nullptr, nullptr, nullptr, nullptr, nullptr),
              GetParam().result);
    EXPECT_EQ(revised, GetParam().revised);
    // The subscription must hold the revised rate and not the requested one: a request for 1 is
    // stored as 2.
    EXPECT_EQ(group->GetSubscription().GetState().updateRate, GetParam().revised);
}

// 0 becomes 50 and 1 becomes 2, both reported as OPC_S_UNSUPPORTEDRATE; 333 is taken unchanged, so
// the result is plain S_OK.
INSTANTIATE_TEST_SUITE_P(Rates, GroupRateTest,
                         ::testing::Values(RateCase{0, 50, OPC_S_UNSUPPORTEDRATE},
                                           RateCase{1, 2, OPC_S_UNSUPPORTEDRATE},
                                           RateCase{333, 333, S_OK}));

struct DeadbandCase {
    FLOAT deadband;
    HRESULT result;
};

class GroupDeadbandTest : public ::testing::TestWithParam<DeadbandCase> {};

TEST_P(GroupDeadbandTest, SetStateTakesADeadbandFromZeroToOneHundredOnly) {
    GroupFixture f;
    ComPtr<COPCGroup> group = f.MakeGroup(1000);
    FLOAT deadband = GetParam().deadband;
    // Differs from the 1000 the group was made with, so the stored rate shows whether the call
    // took effect as a whole or not at all.
    DWORD rate = 500;
    DWORD revised = 0;
    EXPECT_EQ(group->SetState(&rate, &revised, nullptr, nullptr, &deadband, nullptr, nullptr),
              GetParam().result);
    GroupState state = group->GetSubscription().GetState();
    if (SUCCEEDED(GetParam().result)) {
        EXPECT_EQ(state.percentDeadband, deadband);
        EXPECT_EQ(state.updateRate, 500u);
    } else {
        // Nothing changes, not even the rate asked for in the same call.
        EXPECT_EQ(state.percentDeadband, 0.0f);
        EXPECT_EQ(state.updateRate, 1000u);
    }
}

// Both ends of the range are allowed, and the refused values lie just outside them. In the 0.0 row
// the deadband equals that of a new group, so there only the rate moving from 1000 to 500 shows
// that the call was applied.
INSTANTIATE_TEST_SUITE_P(Deadbands, GroupDeadbandTest,
                         ::testing::Values(DeadbandCase{100.0f, S_OK}, DeadbandCase{0.0f, S_OK},
                                           DeadbandCase{100.5f, E_INVALIDARG},
                                           DeadbandCase{-0.1f, E_INVALIDARG}));

TEST(GroupStateTest, SetStateNeedsTheRevisedRateAndGetStateEveryOutArgument) {
    GroupFixture f;
    ComPtr<COPCGroup> group = f.MakeGroup(1000);
    DWORD rate = 100;
    // The revised rate is a required out argument. The refused call must not leave its rate of 100
    // behind, which the revised value of 1000 after the next call confirms.
    EXPECT_EQ(group->SetState(&rate, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              E_INVALIDARG);
    DWORD revised = 0;
    BOOL active = FALSE;
    LONG bias = 60;
    FLOAT deadband = 2.5f;
    DWORD lcid = 0x0409;
    OPCHANDLE client = 9;
    // A null requested rate means "keep the rate", yet the revised rate is still filled in with
    // the current one. The other five pointers are all set, so each of these settings changes in
    // one call.
    ASSERT_EQ(group->SetState(nullptr, &revised, &active, &bias, &deadband, &lcid, &client), S_OK);
    EXPECT_EQ(revised, 1000u);

    // The receiving variables start with values other than the expected ones, for example TRUE for
    // a group that is now inactive, so an argument that GetState leaves unwritten fails the test.
    DWORD gotRate = 0;
    BOOL gotActive = TRUE;
    LPWSTR name = nullptr;
    LONG gotBias = 0;
    FLOAT gotDeadband = 0;
    DWORD gotLcid = 0;
    OPCHANDLE gotClient = 0;
    OPCHANDLE gotServer = 0;
    // Only the name pointer is null here; one missing out argument is enough to refuse the whole
    // call.
    EXPECT_EQ(group->GetState(&gotRate, &gotActive, nullptr, &gotBias, &gotDeadband, &gotLcid,
                              &gotClient, &gotServer),
              E_INVALIDARG);
    ASSERT_EQ(group->GetState(&gotRate, &gotActive, &name, &gotBias, &gotDeadband, &gotLcid,
                              &gotClient, &gotServer),
              S_OK);
    EXPECT_EQ(gotRate, 1000u);
    EXPECT_EQ(gotActive, FALSE);
    EXPECT_EQ(std::u16string(name), group->GetName());
    EXPECT_EQ(gotBias, 60);
    EXPECT_EQ(gotDeadband, 2.5f);
    EXPECT_EQ(gotLcid, 0x0409u);
    EXPECT_EQ(gotClient, 9u);
    EXPECT_EQ(gotServer, group->GetServerHandle());
    // GetState hands out a copy of the name in task memory, which the caller has to free.
    CoTaskMemFree(name);
}

TEST(GroupStateTest, ARateChangeReachesTheTagsAndTheRunningTask) {
    GroupFixture f;
    f.AddWord(u"A");
    // With a period of a minute, a run that kept its old due time could not come within the 500 ms
    // the clock is moved later.
    ComPtr<COPCGroup> group = f.MakeGroup(60000);
    ComPtr<RecordingSink> sink = f.Advise(group.Get());
    f.AddItem(group.Get(), u"Dev1.A", 1);
    // The initial callback has to be over before the rate changes; otherwise the second callback
    // awaited at the end could not be put down to the pushed value.
    ASSERT_TRUE(sink->WaitFor(1));
    DWORD rate = 500;
    DWORD revised = 0;
    ASSERT_EQ(group->SetState(&rate, &revised, nullptr, nullptr, nullptr, nullptr, nullptr), S_OK);
    ComPtr<COPCTag> tag;
    ASSERT_EQ(f.scanner->FindTag(u"", u"Dev1.A", tag), S_OK);
    // The tag is looked up in the scanner rather than through the group, which shows that SetState
    // passed the new rate on to the tag the item uses.
    EXPECT_EQ(tag->GetRate(), 500u);
    // The next run is now + 500 ms, not a minute after the last one.
    f.Push(u"Dev1.A", Word(1));
    f.RunFor(500);
    EXPECT_TRUE(sink->WaitFor(2));
}

TEST(GroupStateTest, SetNameRenamesThroughTheServer) {
    GroupFixture f;
    ComPtr<COPCGroup> group = f.MakeGroup(1000, TRUE, u"One");
    ComPtr<COPCGroup> other = f.MakeGroup(1000, TRUE, u"Two");
    // A name is checked against the server's other groups, so "Two" is refused while the second
    // group holds it. The refused calls leave the group free to take "Three" afterwards.
    EXPECT_EQ(group->SetName(u"Two"), OPC_E_DUPLICATENAME);
    EXPECT_EQ(group->SetName(nullptr), E_INVALIDARG);
    EXPECT_EQ(group->SetName(u"Three"), S_OK);
    EXPECT_EQ(group->GetName(), u"Three");
    ComPtr<COPCGroup> found;
    EXPECT_EQ(f.Server().FindGroup(u"Three", found), S_OK);
    // Looking up the new name must give the same object, not a copy made under that name.
    EXPECT_EQ(found.Get(), group.Get());
}

TEST(GroupStateTest, CloneGroupMakesAnInactiveGroupWithTheSameItems) {
    GroupFixture f;
    f.AddWord(u"A");
    f.AddWord(u"B");
    ComPtr<COPCGroup> group = f.MakeGroup(250);
    f.AddItem(group.Get(), u"Dev1.A", 11);
    f.AddItem(group.Get(), u"Dev1.B", 12, VT_R8);
    ComPtr<IOPCGroupStateMgt> clone;
    // The clone comes back as a counted interface pointer, which the ComPtr takes over and
    // releases. The group object itself is then fetched from the server by name, since its state
    // and items are not reachable through this interface.
    ASSERT_EQ(group->CloneGroup(u"Copy", IID_IOPCGroupStateMgt,
                                reinterpret_cast<IUnknown**>(clone.ReleaseAndGetAddressOf())),
              S_OK);
    ComPtr<COPCGroup> copy;
    ASSERT_EQ(f.Server().FindGroup(u"Copy", copy), S_OK);
    GroupState state = copy->GetSubscription().GetState();
    EXPECT_EQ(state.active, FALSE);
    EXPECT_EQ(state.updateRate, 250u);
    EXPECT_EQ(state.clientGroup, 77u);
    std::vector<ComPtr<COPCItem>> items = copy->GetSubscription().GetItems();
    ASSERT_EQ(items.size(), 2u);
    // The clone lists its items in the order they were added to the source, so index 0 is A with
    // client handle 11 and index 1 is B with its requested type VT_R8.
    EXPECT_EQ(items[0]->GetItemID(), u"Dev1.A");
    EXPECT_EQ(items[0]->GetClientHandle(), 11u);
    EXPECT_EQ(items[1]->GetRequestedType(), VT_R8);
    EXPECT_NE(copy->GetServerHandle(), group->GetServerHandle());
    // A clone under a taken name is refused.
    IUnknown* refused = nullptr;
    // A refused clone must leave the out pointer null, so the caller has nothing to release.
    EXPECT_EQ(group->CloneGroup(u"Copy", IID_IUnknown, &refused), OPC_E_DUPLICATENAME);
    EXPECT_EQ(refused, nullptr);
}

TEST(GroupStateTest, QueryInterfaceAnswersTheOfferedInterfacesOnly) {
    GroupFixture f;
    ComPtr<COPCGroup> group = f.MakeGroup();
    for (const IID* iid :
         {&IID_IOPCItemMgt, &IID_IOPCGroupStateMgt, &IID_IOPCSyncIO, &IID_IOPCAsyncIO2,
          &IID_IConnectionPointContainer, &IID_IOPCGroupInternal}) {
        // Each successful QueryInterface adds a reference; the ComPtr drops it at the end of the
        // pass.
        ComPtr<IUnknown> unknown;
        EXPECT_EQ(
            group->QueryInterface(*iid, reinterpret_cast<void**>(unknown.ReleaseAndGetAddressOf())),
            S_OK);
    }
    constexpr IID kDataObject = com::GuidOf("0000010E-0000-0000-C000-000000000046");
    for (const IID* iid : {&IID_IOPCAsyncIO, &IID_IOPCPublicGroupStateMgt, &kDataObject,
                           &IID_IOPCItemProperties, &IID_IOPCCommon}) {
        // Starts as a non-null dummy because QueryInterface must clear the out pointer when it
        // fails; starting from null would hide a missing write.
        void* unknown = reinterpret_cast<void*>(1);
        EXPECT_EQ(group->QueryInterface(*iid, &unknown), E_NOINTERFACE);
        EXPECT_EQ(unknown, nullptr);
    }
}

TEST(GroupStateTest, UnimplementedMethodsAnswerNotImplemented) {
    GroupFixture f;
    ComPtr<COPCGroup> group = f.MakeGroup();
    EXPECT_EQ(group->ValidateItems(0, nullptr, FALSE, nullptr, nullptr), E_NOTIMPL);
    EXPECT_EQ(group->Cancel2(1), E_NOTIMPL);
    EXPECT_EQ(group->SetEnable(TRUE), E_NOTIMPL);
    BOOL enabled = FALSE;
    EXPECT_EQ(group->GetEnable(&enabled), E_NOTIMPL);
    // Of these four methods only ValidateItems counts its call. The counters of the other three
    // stay at 0 although each was called once.
    EXPECT_EQ(f.module->Counter(da_counter::GroupValidateItems), 1u);
    EXPECT_EQ(f.module->Counter(da_counter::GroupAsyncCancel2), 0u);
    EXPECT_EQ(f.module->Counter(da_counter::GroupAsyncSetEnable), 0u);
    EXPECT_EQ(f.module->Counter(da_counter::GroupAsyncGetEnable), 0u);
}

TEST(GroupStateTest, ARemovedGroupRefusesItemsReadsWritesRefreshesAndConnectionPoints) {
    GroupFixture f;
    f.AddWord(u"A");
    ComPtr<COPCGroup> group = f.MakeGroup();
    ComPtr<RecordingSink> sink = f.Advise(group.Get());
    OPCHANDLE item = f.AddItem(group.Get(), u"Dev1.A", 1);
    // The handle must be valid before the removal, so that the failures below come from the
    // removed group and not from an unknown item.
    ASSERT_NE(item, 0u);
    EXPECT_TRUE(COPCGroup::IsLiveGroupHandle(group->GetServerHandle()));
    // The force argument is TRUE because the test still holds the group. That reference also keeps
    // the object alive, so its methods can be called after the server has dropped it.
    EXPECT_EQ(f.Server().RemoveGroup(group->GetServerHandle(), TRUE), S_OK);
    EXPECT_TRUE(group->IsRemoved());

    // The item definition takes a writable pointer and does not own the text, so the string has to
    // outlive the AddItems call.
    std::u16string id = u"Dev1.A";
    OPCITEMDEF definition{nullptr, id.data(), TRUE, 2, 0, nullptr, VT_EMPTY, 0};
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    EXPECT_EQ(group->AddItems(1, &definition, &results, &errors), E_FAIL);
    OPCITEMSTATE* states = nullptr;
    EXPECT_EQ(group->Read(OPC_DS_CACHE, 1, &item, &states, &errors), E_FAIL);
    CVariant value = Word(1);
    EXPECT_EQ(group->Write(1, &item, &value, &errors), E_FAIL);
    DWORD cancel = 0;
    // The overloads with a transaction id, here 5, and a cancel id are the asynchronous read and
    // write; the shorter ones above are synchronous.
    EXPECT_EQ(group->Read(1, &item, 5, &cancel, &errors), E_FAIL);
    EXPECT_EQ(group->Write(1, &item, &value, 5, &cancel, &errors), E_FAIL);
    EXPECT_EQ(group->Refresh2(OPC_DS_CACHE, 5, &cancel), E_FAIL);
    IEnumConnectionPoints* points = nullptr;
    EXPECT_EQ(group->EnumConnectionPoints(&points), E_FAIL);
    // Five calls were given this pointer. It must still be null, since a refused call hands out no
    // array that the caller would have to free.
    EXPECT_EQ(errors, nullptr);
    EXPECT_EQ(states, nullptr);
    // The removed group let its tag go at once.
    ComPtr<COPCTag> tag;
    ASSERT_EQ(f.scanner->FindTag(u"", u"Dev1.A", tag), S_OK);
    EXPECT_FALSE(tag->HasItems());
    EXPECT_EQ(tag->GetClientCount(), 0);
}

TEST(GroupStateTest, EachGroupCountsOneScannerStartUntilItIsRemoved) {
    GroupFixture f;
    ComPtr<COPCGroup> one = f.MakeGroup();
    ComPtr<COPCGroup> two = f.MakeGroup();
    EXPECT_EQ(f.scanner->GetStartCount(), 2);
    // The ComPtr still holds the group here, so the count falls from 2 to 1 through the removal
    // itself and not through the object's destruction.
    f.Server().RemoveGroup(one->GetServerHandle(), TRUE);
    EXPECT_EQ(f.scanner->GetStartCount(), 1);
    // A removed group that goes away counts no second stop.
    one.Reset();
    EXPECT_EQ(f.scanner->GetStartCount(), 1);
}

TEST(GroupStateTest, CallCountersFollowAKnownSequence) {
    GroupFixture f;
    f.AddWord(u"A");
    ComPtr<COPCGroup> group = f.MakeGroup();
    std::u16string known = u"Dev1.A";
    std::u16string unknown = u"Dev1.Nothing";
    OPCITEMDEF definitions[] = {{nullptr, known.data(), TRUE, 1, 0, nullptr, VT_EMPTY, 0},
                                {nullptr, unknown.data(), TRUE, 2, 0, nullptr, VT_EMPTY, 0}};
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    // One known and one unknown item give S_FALSE: the call as a whole succeeds, both arrays are
    // handed out, and the rejected entry has server handle 0 and a failure code of its own.
    ASSERT_EQ(group->AddItems(2, definitions, &results, &errors), S_FALSE);
    EXPECT_EQ(results[1].hServer, 0u);
    EXPECT_TRUE(FAILED(errors[1]));
    // The handle is copied out before the results array is freed.
    OPCHANDLE handle = results[0].hServer;
    CoTaskMemFree(results);
    CoTaskMemFree(errors);
    OPCITEMSTATE* states = nullptr;
    for (int i = 0; i < 2; ++i) {
        // No value has been pushed to A, and the read answers S_FALSE. It still hands over states
        // and errors, so every pass has to free them.
        ASSERT_EQ(group->Read(OPC_DS_CACHE, 1, &handle, &states, &errors), S_FALSE);
        // The variant may own memory of its own and must be cleared before the array holding it is
        // freed.
        VariantClear(&states[0].vDataValue);
        CoTaskMemFree(states);
        CoTaskMemFree(errors);
    }
    DWORD revised = 0;
    group->SetState(nullptr, &revised, nullptr, nullptr, nullptr, nullptr, nullptr);
    IUnknown* enumerator = nullptr;
    ASSERT_EQ(group->CreateEnumerator(IID_IEnumOPCItemAttributes, &enumerator), S_OK);
    enumerator->Release();

    // One AddItems call with two definitions counts as 1 call and 2 items, split into 1 accepted
    // and 1 rejected.
    EXPECT_EQ(f.module->Counter(da_counter::GroupAddItems), 1u);
    EXPECT_EQ(f.module->Counter(da_counter::ItemAddTotal), 2u);
    EXPECT_EQ(f.module->Counter(da_counter::ItemAddAccepted), 1u);
    EXPECT_EQ(f.module->Counter(da_counter::ItemAddRejected), 1u);
    EXPECT_EQ(f.module->Counter(da_counter::GroupSyncRead), 2u);
    EXPECT_EQ(f.module->Counter(da_counter::GroupSetState), 1u);
    EXPECT_EQ(f.module->Counter(da_counter::GroupCreateEnumerator), 1u);
    EXPECT_EQ(f.module->Counter(da_counter::GroupSyncWrite), 0u);
}

TEST(GroupEnumeratorTest, ListsTheItemsWithTheirEURangeAndCountsItsCalls) {
    GroupFixture f;
    f.AddWord(u"A", OPC_READABLE);
    f.AddAnalog(u"Flow", -50.0, 150.0);
    ComPtr<COPCGroup> group = f.MakeGroup();
    IUnknown* none = nullptr;
    // A group without items gives S_FALSE and no enumerator, so callers must not take every
    // success code as a sign that they got a pointer.
    EXPECT_EQ(group->CreateEnumerator(IID_IEnumOPCItemAttributes, &none), S_FALSE);
    EXPECT_EQ(none, nullptr);
    f.AddItem(group.Get(), u"Dev1.A", 1);
    f.AddItem(group.Get(), u"Dev1.Flow", 2, VT_R4);
    ComPtr<IEnumOPCItemAttributes> items;
    ASSERT_EQ(group->CreateEnumerator(IID_IEnumOPCItemAttributes,
                                      reinterpret_cast<IUnknown**>(items.ReleaseAndGetAddressOf())),
              S_OK);
    OPCITEMATTRIBUTES* attributes = nullptr;
    ULONG fetched = 0;
    // Five entries are asked for and two exist, hence S_FALSE with a fetched count of 2; only that
    // many entries may be read and freed.
    ASSERT_EQ(items->Next(5, &attributes, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(std::u16string(attributes[0].szItemID), u"Dev1.A");
    EXPECT_EQ(std::u16string(attributes[0].szAccessPath), u"");
    EXPECT_EQ(attributes[0].dwAccessRights, OPC_READABLE);
    EXPECT_EQ(attributes[0].vtCanonicalDataType, VT_I2);
    EXPECT_EQ(attributes[0].dwEUType, OPC_NOENUM);
    EXPECT_EQ(attributes[0].vEUInfo.vt, VT_EMPTY);
    EXPECT_EQ(attributes[1].hClient, 2u);
    EXPECT_EQ(attributes[1].vtRequestedDataType, VT_R4);
    EXPECT_EQ(attributes[1].dwEUType, OPC_ANALOG);
    // The range of an analog item travels as an array of two doubles, low limit first. An item
    // without a range has an empty variant instead.
    ASSERT_EQ(attributes[1].vEUInfo.vt, VT_ARRAY | VT_R8);
    double* range = nullptr;
    ASSERT_EQ(SafeArrayAccessData(attributes[1].vEUInfo.parray, reinterpret_cast<void**>(&range)),
              S_OK);
    EXPECT_EQ(range[0], -50.0);
    EXPECT_EQ(range[1], 150.0);
    // Access locks the array, and a locked array cannot be destroyed, so this has to come before
    // the VariantClear below.
    SafeArrayUnaccessData(attributes[1].vEUInfo.parray);
    // Each entry owns two strings and a variant; they go first, because freeing the array alone
    // would leak them.
    for (ULONG i = 0; i < fetched; ++i) {
        CoTaskMemFree(attributes[i].szItemID);
        CoTaskMemFree(attributes[i].szAccessPath);
        VariantClear(&attributes[i].vEUInfo);
    }
    CoTaskMemFree(attributes);

    ComPtr<IEnumOPCItemAttributes> copy;
    EXPECT_EQ(items->Reset(), S_OK);
    // After Reset and Skip(1) the position is 1 of 2, and the clone takes that position over. Its
    // Skip(2) finds only one item left and answers S_FALSE; a clone starting at 0 would answer
    // S_OK.
    EXPECT_EQ(items->Skip(1), S_OK);
    ASSERT_EQ(items->Clone(copy.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(copy->Skip(2), S_FALSE);
    ComPtr<IOPCEnumItemInternal> internal;
    ASSERT_EQ(items.As(internal), S_OK);
    EXPECT_EQ(internal->GetItemCount(), 2u);
    EXPECT_EQ(f.module->Counter(da_counter::EnumItemNext), 1u);
    // One skip was made on the original and one on the clone; both go to the same counter.
    EXPECT_EQ(f.module->Counter(da_counter::EnumItemSkip), 2u);
    EXPECT_EQ(f.module->Counter(da_counter::EnumItemReset), 1u);
    EXPECT_EQ(f.module->Counter(da_counter::EnumItemClone), 1u);
}

TEST(GroupEnumeratorTest, AFailedAllocationInNextHandsOutNothing) {
    GroupFixture f;
    // Analog items are used because their range needs an allocation of its own, which makes 1 + 2
    // * 3 = 7 allocations for the two items.
    f.AddAnalog(u"Flow", 0.0, 10.0);
    f.AddAnalog(u"Level", 0.0, 10.0);
    ComPtr<COPCGroup> group = f.MakeGroup();
    f.AddItem(group.Get(), u"Dev1.Flow", 1);
    f.AddItem(group.Get(), u"Dev1.Level", 2);
    ComPtr<IEnumOPCItemAttributes> items;
    ASSERT_EQ(group->CreateEnumerator(IID_IEnumOPCItemAttributes,
                                      reinterpret_cast<IUnknown**>(items.ReleaseAndGetAddressOf())),
              S_OK);
    // The array, then per item two texts and the range: fail each in turn.
    for (ULONG n = 1; n <= 7; ++n) {
        const long live = com::LiveTaskAllocations();
        // Non-null and non-zero starting values show that Next clears both out arguments when it
        // fails.
        OPCITEMATTRIBUTES* attributes = reinterpret_cast<OPCITEMATTRIBUTES*>(1);
        ULONG fetched = 9;
        com::FailTaskAllocationAfter(n);
        // A failed Next must also leave the position where it was: the same enumerator serves all
        // seven passes, and each needs both items still ahead of it.
        EXPECT_EQ(items->Next(2, &attributes, &fetched), E_OUTOFMEMORY) << n;
        // Zero turns the forced failure off again, so that nothing after this call is hit by it.
        com::FailTaskAllocationAfter(0);
        EXPECT_EQ(attributes, nullptr);
        EXPECT_EQ(fetched, 0u);
        // Whatever was allocated before the failing step must have been freed again, which brings
        // the live count back to its value before the call.
        EXPECT_EQ(com::LiveTaskAllocations(), live) << n;
    }
    // Clears the count of the failures forced here, so that they do not carry over into later
    // tests.
    ResetOutOfMemoryCount();
}

}  // namespace
