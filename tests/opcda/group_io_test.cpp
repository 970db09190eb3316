// Reads, writes and refreshes, synchronous and asynchronous, and item addition and removal.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "common/out_of_memory.h"
#include "engine/tags/COPCTag.h"
#include "opcda/call_counters.h"
#include "platform/com/task_allocator.h"
#include "tests/opcda/group_support.h"
#include "tests/support/wait_until.h"

namespace {

// Drives a COPCGroup holding three word items through its read, write, refresh, add and remove
// calls. The synchronous helpers copy the arrays that the group allocates into vectors and free
// them, so tests can compare plain values. Asynchronous tests first advise a RecordingSink, then
// make the call and pick its callback out by transaction ID. The fixture's layer records scans and
// writes, which shows whether a call got as far as the device side.
struct ReadResult {
    HRESULT hr;
    std::vector<OPCITEMSTATE> states;
    std::vector<HRESULT> errors;
    // SyncRead copies the state structures bit by bit and frees only the array that held them, so
    // the contents of the variants are released here.
    ~ReadResult() {
        for (auto& state : states) VariantClear(&state.vDataValue);
    }
};

ReadResult SyncRead(COPCGroup* group, OPCDATASOURCE source, std::vector<OPCHANDLE> handles) {
    ReadResult result;
    OPCITEMSTATE* states = nullptr;
    HRESULT* errors = nullptr;
    result.hr =
        group->Read(source, static_cast<DWORD>(handles.size()), handles.data(), &states, &errors);
    // S_FALSE counts as success, so a call with some bad handles still yields one state and one
    // error per handle. On a real failure both vectors stay empty, and a test must not index them.
    if (SUCCEEDED(result.hr)) {
        result.states.assign(states, states + handles.size());
        result.errors.assign(errors, errors + handles.size());
    }
    // CoTaskMemFree accepts null, so this also covers calls that failed before allocating.
    CoTaskMemFree(states);
    CoTaskMemFree(errors);
    return result;
}

std::vector<HRESULT> SyncWrite(COPCGroup* group, std::vector<OPCHANDLE> handles,
                               std::vector<CVariant> values, HRESULT* hr) {
    HRESULT* errors = nullptr;
    *hr = group->Write(static_cast<DWORD>(handles.size()), handles.data(), values.data(), &errors);
    std::vector<HRESULT> result;
    // Goes by the pointer and not by the result code: the vector is empty exactly when the group
    // returned no error array.
    if (errors) result.assign(errors, errors + handles.size());
    CoTaskMemFree(errors);
    return result;
}

// The first callback of that kind and transaction ID, waiting for it (bounded).
std::optional<RecordingSink::Call> Find(RecordingSink& sink, RecordingSink::Kind kind,
                                        DWORD transactionId) {
    std::optional<RecordingSink::Call> found;
    // Every poll rescans from the first call, since the wanted callback may arrive after others.
    // If the wait runs out, found is still empty and the caller's ASSERT_TRUE reports it.
    WaitUntil([&] {
        for (size_t i = 0; i < sink.Count(); ++i) {
            RecordingSink::Call call = sink.At(i);
            if (call.kind == kind && call.transactionId == transactionId) {
                found = std::move(call);
                return true;
            }
        }
        return false;
    });
    return found;
}

class GroupIoTest : public ::testing::Test {
  protected:
    // The tags have to exist before the items that name them. The items get client handles 1, 2
    // and 3, which callbacks and read states carry back, while a, b and readOnly hold the server
    // handles passed into calls.
    void SetUp() override {
        f.AddWord(u"A");
        f.AddWord(u"B");
        f.AddWord(u"ReadOnly", OPC_READABLE);
        group = f.MakeGroup(1000);
        a = f.AddItem(group.Get(), u"Dev1.A", 1);
        b = f.AddItem(group.Get(), u"Dev1.B", 2);
        readOnly = f.AddItem(group.Get(), u"Dev1.ReadOnly", 3);
        // A refused item has server handle 0. The assertion in SetUp keeps the test body from
        // running with it.
        ASSERT_NE(readOnly, 0u);
    }

    GroupFixture f;
    ComPtr<COPCGroup> group;
    OPCHANDLE a = 0;
    OPCHANDLE b = 0;
    OPCHANDLE readOnly = 0;
};

TEST_F(GroupIoTest, CacheReadAnswersTheTagsCachedValues) {
    f.Push(u"Dev1.A", Word(21));
    // 12345 is no handle of this group. The call still answers for a and marks only the second
    // entry, which makes the overall result S_FALSE.
    ReadResult read = SyncRead(group.Get(), OPC_DS_CACHE, {a, 12345});
    EXPECT_EQ(read.hr, S_FALSE);
    EXPECT_EQ(read.states[0].hClient, 1u);
    EXPECT_EQ(read.states[0].wQuality, OPC_QUALITY_GOOD);
    EXPECT_EQ(read.states[0].vDataValue.iVal, 21);
    EXPECT_NE(FileTimeToUInt64(read.states[0].ftTimeStamp), 0u);
    EXPECT_EQ(read.errors[0], S_OK);
    EXPECT_EQ(read.errors[1], OPC_E_INVALIDHANDLE);
    // A cache read must not cause a device scan.
    EXPECT_EQ(f.layer.scans, 0);
}

TEST_F(GroupIoTest, CacheReadOfAnInactiveItemOrGroupIsOutOfService) {
    f.Push(u"Dev1.A", Word(21));
    f.Push(u"Dev1.B", Word(22));
    HRESULT* errors = nullptr;
    ASSERT_EQ(group->SetActiveState(1, &b, FALSE, &errors), S_OK);
    CoTaskMemFree(errors);
    ReadResult read = SyncRead(group.Get(), OPC_DS_CACHE, {a, b});
    EXPECT_EQ(read.states[0].wQuality, OPC_QUALITY_GOOD);
    EXPECT_EQ(read.states[1].wQuality, OPC_QUALITY_OUT_OF_SERVICE);
    BOOL active = FALSE;
    DWORD revised = 0;
    // Null arguments leave the other group properties as they are, so only the active state
    // changes. Item A itself is still active, yet its cache quality drops because its group is
    // not.
    group->SetState(nullptr, &revised, &active, nullptr, nullptr, nullptr, nullptr);
    read = SyncRead(group.Get(), OPC_DS_CACHE, {a});
    EXPECT_EQ(read.states[0].wQuality, OPC_QUALITY_OUT_OF_SERVICE);
    // A device read is answered whatever the active state.
    read = SyncRead(group.Get(), OPC_DS_DEVICE, {a});
    EXPECT_EQ(read.states[0].wQuality, OPC_QUALITY_GOOD);
}

TEST_F(GroupIoTest, DeviceReadGoesThroughTheScannersDeviceReadFirst) {
    ReadResult read = SyncRead(group.Get(), OPC_DS_DEVICE, {a, b});
    ASSERT_EQ(read.hr, S_OK);
    // Only a lower bound: the test does not fix how many scans serve the two items.
    EXPECT_GE(f.layer.scans, 1);
    EXPECT_EQ(read.states[0].vDataValue.vt, VT_I2);
    EXPECT_EQ(read.states[1].wQuality, OPC_QUALITY_GOOD);
}

TEST_F(GroupIoTest, ReadRefusesOtherDataSourcesAndMissingArguments) {
    // The valid sources are OPC_DS_CACHE, 1, and OPC_DS_DEVICE, 2, so 3 is the first value past
    // them.
    EXPECT_EQ(SyncRead(group.Get(), static_cast<OPCDATASOURCE>(3), {a}).hr, E_INVALIDARG);
    EXPECT_EQ(SyncRead(group.Get(), OPC_DS_CACHE, {}).hr, E_INVALIDARG);
    OPCITEMSTATE* states = nullptr;
    EXPECT_EQ(group->Read(OPC_DS_CACHE, 1, &a, &states, nullptr), E_INVALIDARG);
}

// Makes each answer allocation of each call fail in turn. For Read, n = 1 fails the first block
// and n = 2 lets the first succeed and fails the second, so the group has to give the first one
// back.
TEST_F(GroupIoTest, AFailedResultAllocationFreesWhatWasAllocatedAndChangesNothing) {
    std::u16string id = u"Dev1.A";
    OPCITEMDEF definition{nullptr, id.data(), TRUE, 9, 0, nullptr, VT_EMPTY, 0};
    CVariant value = Word(1);
    // Each call with the number of blocks it allocates for its answer: fail each in turn.
    struct Call {
        const char* name;
        // Must match what the call really allocates. If it is too high, the last run succeeds and
        // the test fails; if it is too low, a failure path goes untested.
        ULONG blocks;
        std::function<HRESULT()> run;
    };
    const std::vector<Call> calls = {
        {"AddItems", 2,
         [&] {
             // The output pointers are dropped on return, so a block the group forgot to free
             // remains in the live count.
             OPCITEMRESULT* results = nullptr;
             HRESULT* errors = nullptr;
             return group->AddItems(1, &definition, &results, &errors);
         }},
        {"Read", 2, [&] { return SyncRead(group.Get(), OPC_DS_CACHE, {a}).hr; }},
        {"Write", 1,
         [&] {
             HRESULT hr = S_OK;
             SyncWrite(group.Get(), {a}, {Word(1)}, &hr);
             return hr;
         }},
        {"RemoveItems", 1,
         [&] {
             HRESULT* errors = nullptr;
             return group->RemoveItems(1, &b, &errors);
         }},
        {"GetState", 1,
         [&] {
             DWORD rate;
             BOOL active;
             LPWSTR name;
             LONG bias;
             FLOAT deadband;
             DWORD lcid;
             OPCHANDLE client;
             OPCHANDLE server;
             return group->GetState(&rate, &active, &name, &bias, &deadband, &lcid, &client,
                                    &server);
         }},
    };
    for (const Call& call : calls) {
        for (ULONG n = 1; n <= call.blocks; ++n) {
            const long live = com::LiveTaskAllocations();
            com::FailTaskAllocationAfter(n);
            EXPECT_EQ(call.run(), E_OUTOFMEMORY) << call.name << " " << n;
            // Switches the forced failure off before anything else allocates.
            com::FailTaskAllocationAfter(0);
            EXPECT_EQ(com::LiveTaskAllocations(), live) << call.name << " " << n;
        }
    }
    // Still three items, so neither the failed AddItems nor the failed RemoveItems took effect.
    // The empty write list below shows that Write allocates its answer before it sends anything.
    EXPECT_EQ(group->GetSubscription().GetItemCount(), 3u);
    EXPECT_EQ(f.layer.writes.size(), 0u);
    ResetOutOfMemoryCount();
}

TEST_F(GroupIoTest, WriteChecksRightsAndEmptinessAndSendsCanonicalValuesToTheWriteService) {
    HRESULT hr = S_OK;
    CVariant empty;
    std::vector<HRESULT> errors =
        SyncWrite(group.Get(), {a, readOnly, b, 999}, {Real(3.0), Word(1), empty, Word(1)}, &hr);
    EXPECT_EQ(hr, S_FALSE);
    ASSERT_EQ(errors.size(), 4u);
    EXPECT_EQ(errors[0], S_OK);
    EXPECT_EQ(errors[1], OPC_E_BADRIGHTS);
    EXPECT_EQ(errors[2], OPC_E_BADTYPE);
    EXPECT_EQ(errors[3], OPC_E_INVALIDHANDLE);
    std::lock_guard lock(f.layer.mutex);
    ASSERT_EQ(f.layer.writes.size(), 1u);
    EXPECT_EQ(f.layer.writes[0].second.vt, VT_I2);
    EXPECT_EQ(f.layer.writes[0].second.iVal, 3);
}

TEST_F(GroupIoTest, AsyncCallsNeedAnAdvisedSink) {
    // Starts at 7 so that the final check proves the cancel ID was cleared and not merely left
    // alone.
    DWORD cancel = 7;
    HRESULT* errors = nullptr;
    EXPECT_EQ(group->Read(1, &a, 1, &cancel, &errors), CONNECT_E_NOCONNECTION);
    CVariant value = Word(1);
    EXPECT_EQ(group->Write(1, &a, &value, 1, &cancel, &errors), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(group->Refresh2(OPC_DS_CACHE, 1, &cancel), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(errors, nullptr);
    EXPECT_EQ(cancel, 0u);
}

TEST_F(GroupIoTest, AsyncReadWriteAndRefreshAnswerWithTheClientsTransactionId) {
    ComPtr<RecordingSink> sink = f.Advise(group.Get());
    f.Push(u"Dev1.B", Word(5));
    DWORD readCancel = 0;
    HRESULT* errors = nullptr;
    OPCHANDLE handles[] = {a, 4242};
    // The bad handle is reported at once in the error array, and the later callback carries only
    // the valid item.
    ASSERT_EQ(group->Read(2, handles, 41, &readCancel, &errors), S_FALSE);
    EXPECT_EQ(errors[1], OPC_E_INVALIDHANDLE);
    CoTaskMemFree(errors);
    DWORD writeCancel = 0;
    CVariant value = Word(9);
    ASSERT_EQ(group->Write(1, &b, &value, 42, &writeCancel, &errors), S_OK);
    CoTaskMemFree(errors);
    DWORD refreshCancel = 0;
    ASSERT_EQ(group->Refresh2(OPC_DS_CACHE, 43, &refreshCancel), S_OK);
    // Cancel IDs come from the group and are separate from the transaction IDs 41 to 43, which the
    // client chooses and gets back in the callbacks.
    EXPECT_NE(readCancel, 0u);
    EXPECT_NE(readCancel, writeCancel);
    EXPECT_NE(writeCancel, refreshCancel);

    std::optional<RecordingSink::Call> read = Find(*sink, RecordingSink::Kind::ReadComplete, 41);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->items.size(), 1u);  // only the valid item
    EXPECT_EQ(read->items[0].client, 1u);
    EXPECT_EQ(read->group, 77u);
    std::optional<RecordingSink::Call> write = Find(*sink, RecordingSink::Kind::WriteComplete, 42);
    ASSERT_TRUE(write);
    ASSERT_EQ(write->items.size(), 1u);
    EXPECT_EQ(write->items[0].client, 2u);
    EXPECT_EQ(write->items[0].error, S_OK);
    EXPECT_EQ(write->masterError, S_OK);
    std::optional<RecordingSink::Call> refresh = Find(*sink, RecordingSink::Kind::DataChange, 43);
    ASSERT_TRUE(refresh);
    EXPECT_EQ(refresh->items.size(), 3u);
    // Items come in the order they were added, so index 1 is B. Its value is the cached 5 pushed
    // above, not the 9 written under transaction 42.
    EXPECT_EQ(refresh->items[1].value.iVal, 5);
    // Read only after Find has seen both callbacks; checked earlier, the counters could still be
    // 0.
    EXPECT_EQ(f.module->Counter(da_counter::GroupOnReadComplete), 1u);
    EXPECT_EQ(f.module->Counter(da_counter::GroupOnWriteComplete), 1u);
}

TEST_F(GroupIoTest, RefreshNeedsAValidSourceAndAnActiveGroup) {
    // With a sink advised, the refusals below come from the arguments and the group state and not
    // from a missing connection.
    ComPtr<RecordingSink> sink = f.Advise(group.Get());
    DWORD cancel = 0;
    EXPECT_EQ(group->Refresh2(static_cast<OPCDATASOURCE>(0), 1, &cancel), E_INVALIDARG);
    EXPECT_EQ(group->Refresh2(OPC_DS_DEVICE, 1, nullptr), E_INVALIDARG);
    BOOL active = FALSE;
    DWORD revised = 0;
    group->SetState(nullptr, &revised, &active, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(group->Refresh2(OPC_DS_DEVICE, 1, &cancel), E_FAIL);
}

TEST_F(GroupIoTest, AnAsyncCallWithoutAValidItemStartsNoRequest) {
    ComPtr<RecordingSink> sink = f.Advise(group.Get());
    // The count of request objects is compared before and after, which shows directly that none
    // was created. There is then nothing to cancel, so the cancel ID is 0.
    const LONG before = CountedInstance<COPCAsyncRequest>::Counts().total;
    DWORD cancel = 0;
    HRESULT* errors = nullptr;
    OPCHANDLE bad = 999;
    EXPECT_EQ(group->Read(1, &bad, 1, &cancel, &errors), S_FALSE);
    EXPECT_EQ(errors[0], OPC_E_INVALIDHANDLE);
    CoTaskMemFree(errors);
    EXPECT_EQ(cancel, 0u);
    EXPECT_EQ(CountedInstance<COPCAsyncRequest>::Counts().total, before);
}

TEST_F(GroupIoTest, RemovedItemsLeaveTheirTagsAndTheirHandlesAreInvalid) {
    // This reference keeps the tag alive, so its item list and client count can be checked after
    // the group has let go of it.
    ComPtr<COPCTag> tag;
    ASSERT_EQ(f.scanner->FindTag(u"", u"Dev1.A", tag), S_OK);
    EXPECT_EQ(tag->GetClientCount(), 1);
    // The same handle twice: entries are handled in order, so the first removes the item and the
    // second no longer finds it.
    OPCHANDLE handles[] = {a, a};
    HRESULT* errors = nullptr;
    ASSERT_EQ(group->RemoveItems(2, handles, &errors), S_FALSE);
    EXPECT_EQ(errors[0], S_OK);
    EXPECT_EQ(errors[1], OPC_E_INVALIDHANDLE);
    CoTaskMemFree(errors);
    EXPECT_FALSE(tag->HasItems());
    EXPECT_EQ(tag->GetClientCount(), 0);
    // A read with no valid handle still returns an error array. Had the call failed outright,
    // at(0) would throw on the empty vector.
    EXPECT_EQ(SyncRead(group.Get(), OPC_DS_CACHE, {a}).errors.at(0), OPC_E_INVALIDHANDLE);
}

TEST_F(GroupIoTest, AddItemsReportsEachRefusedItemWithZeroedResults) {
    std::u16string unknown = u"Dev1.Nope";
    OPCITEMDEF definitions[] = {{nullptr, unknown.data(), TRUE, 5, 0, nullptr, VT_EMPTY, 0},
                                {nullptr, nullptr, TRUE, 6, 0, nullptr, VT_EMPTY, 0}};
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    // S_FALSE even though every item was refused. Both arrays are still allocated, so the caller
    // must free them.
    ASSERT_EQ(group->AddItems(2, definitions, &results, &errors), S_FALSE);
    EXPECT_TRUE(FAILED(errors[0]));
    EXPECT_EQ(errors[1], OPC_E_INVALIDITEMID);
    EXPECT_EQ(results[0].hServer, 0u);
    EXPECT_EQ(results[0].vtCanonicalDataType, VT_EMPTY);
    CoTaskMemFree(results);
    CoTaskMemFree(errors);
    // An empty request, unlike one full of bad items, is refused as a whole.
    EXPECT_EQ(group->AddItems(0, definitions, &results, &errors), E_INVALIDARG);
    EXPECT_EQ(group->GetSubscription().GetItemCount(), 3u);
}

}  // namespace
