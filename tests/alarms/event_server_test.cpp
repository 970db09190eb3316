// The event server object: the methods it does not offer, its interfaces, status, subscription
// creation, condition states and acknowledgement, and the counting of every call.
#include <functional>

#include "alarms/call_counters.h"
#include "common/out_of_memory.h"
#include "platform/com/IConnectionPoint.h"
#include "platform/com/task_allocator.h"
#include "tests/alarms/event_server_fixture.h"

namespace {

// COPCEventSubscription's live count among the object counters.
constexpr DWORD kLiveSubscriptions = 211;

using EventServerObjectTest = EventServerTest;

// Each row pairs a method with its call counter. The counter must rise by one although the method
// only answers E_NOTIMPL, so unsupported calls still show up in the counts.
TEST_F(EventServerObjectTest, MethodsNotOfferedAnswerNotImplementedAndAreCounted) {
    DWORD count = 7;
    DWORD* ids = nullptr;
    LPWSTR* texts = nullptr;
    VARTYPE* types = nullptr;
    CLSID* clsids = nullptr;
    IUnknown* unknown = nullptr;
    LPWSTR noText = nullptr;
    // The lambdas share the out variables above by reference, which lets the checks after the loop
    // look at what the calls left in them.
    const std::vector<std::tuple<const char*, DWORD, std::function<HRESULT()>>> calls = {
        {"QueryAvailableFilters", ae_counter::EventServerQueryAvailableFilters,
         [&] { return server->QueryAvailableFilters(&count); }},
        {"QueryEventCategories", ae_counter::EventServerQueryEventCategories,
         [&] { return server->QueryEventCategories(OPC_ALL_EVENTS, &count, &ids, &texts); }},
        {"QueryConditionNames", ae_counter::EventServerQueryConditionNames,
         [&] { return server->QueryConditionNames(kCategoryLimit, &count, &texts); }},
        {"QuerySubConditionNames", ae_counter::EventServerQuerySubConditionNames,
         [&] { return server->QuerySubConditionNames(noText, &count, &texts); }},
        {"QuerySourceConditions", ae_counter::EventServerQuerySourceConditions,
         [&] { return server->QuerySourceConditions(noText, &count, &texts); }},
        {"QueryEventAttributes", ae_counter::EventServerQueryEventAttributes,
         [&] {
             return server->QueryEventAttributes(kCategoryLimit, &count, &ids, &texts, &types);
         }},
        {"TranslateToItemIDs", ae_counter::EventServerTranslateToItemIDs,
         [&] {
             return server->TranslateToItemIDs(noText, 0, noText, noText, 0, nullptr, &texts,
                                               &texts, &clsids);
         }},
        {"EnableConditionByArea", ae_counter::EventServerEnableConditionByArea,
         [&] { return server->EnableConditionByArea(0, nullptr); }},
        {"EnableConditionBySource", ae_counter::EventServerEnableConditionBySource,
         [&] { return server->EnableConditionBySource(0, nullptr); }},
        {"DisableConditionByArea", ae_counter::EventServerDisableConditionByArea,
         [&] { return server->DisableConditionByArea(0, nullptr); }},
        {"DisableConditionBySource", ae_counter::EventServerDisableConditionBySource,
         [&] { return server->DisableConditionBySource(0, nullptr); }},
        {"CreateAreaBrowser", ae_counter::EventServerCreateAreaBrowser,
         [&] { return server->CreateAreaBrowser(IID_IOPCEventAreaBrowser, &unknown); }},
    };
    for (const auto& [name, counter, call] : calls) {
        SCOPED_TRACE(name);
        // Read right before the call, so the check does not depend on what the fixture or earlier
        // rows have counted.
        const DWORD before = Counter(counter);
        EXPECT_EQ(call(), E_NOTIMPL);
        EXPECT_EQ(Counter(counter), before + 1);
    }
    // A method that answers E_NOTIMPL must not hand out a pointer, since a client would not know
    // to release or free it.
    EXPECT_EQ(unknown, nullptr);
    EXPECT_EQ(texts, nullptr);
}

TEST_F(EventServerObjectTest, AnswersOnlyTheEventServerAndTheHostsInterface) {
    // ComPtr releases the reference that each successful query adds, so the loop leaves the
    // server's reference count as it was.
    for (const IID* iid : {&IID_IOPCEventServer, &IID_IServerObject, &IID_IUnknown}) {
        ComPtr<IUnknown> answered;
        EXPECT_EQ(server->QueryInterface(
                      *iid, reinterpret_cast<void**>(answered.ReleaseAndGetAddressOf())),
                  S_OK);
    }
    // The server object exposes neither the common interface nor connection points, and not the
    // second version of the event server interface. A refused query has to leave the pointer null.
    for (const IID* iid :
         {&IID_IOPCCommon, &IID_IConnectionPointContainer, &IID_IOPCEventServer2}) {
        ComPtr<IUnknown> refused;
        EXPECT_EQ(server->QueryInterface(
                      *iid, reinterpret_cast<void**>(refused.ReleaseAndGetAddressOf())),
                  E_NOINTERFACE);
        EXPECT_FALSE(refused);
    }
}

TEST_F(EventServerObjectTest, StatusReportsTheInstanceAndTheLastSend) {
    const DWORD before = Counter(ae_counter::EventServerGetStatus);
    // The null call is refused but still counted, which is why the counter is expected to be two
    // higher after the next call.
    EXPECT_EQ(server->GetStatus(nullptr), E_INVALIDARG);
    OPCEVENTSERVERSTATUS* status = nullptr;
    ASSERT_EQ(server->GetStatus(&status), S_OK);
    FILETIME started{};
    ASSERT_EQ(Module()->GetStartTime(&started), S_OK);
    EXPECT_TRUE(status->ftStartTime == started);
    // Exact equality works only if the clock stands still between GetStatus and Now, so no Advance
    // may come between them.
    EXPECT_TRUE(status->ftCurrentTime == Now());
    // Nothing has been sent to a sink yet, and the last update time stays zero until then.
    EXPECT_TRUE(status->ftLastUpdateTime == FILETIME{});
    EXPECT_EQ(status->dwServerState, OPCAE_STATUS_RUNNING);
    WORD major = 0, minor = 0, build = 0;
    ASSERT_EQ(Module()->GetServerVersion(&major, &minor, &build), S_OK);
    EXPECT_EQ(status->wMajorVersion, major);
    EXPECT_EQ(status->wBuildNumber, build);
    ASSERT_NE(status->szVendorInfo, nullptr);
    EXPECT_NE(status->szVendorInfo[0], 0);
    // The vendor string is a separate allocation that the caller owns. It is freed first because
    // its pointer is read from the status block.
    CoTaskMemFree(status->szVendorInfo);
    CoTaskMemFree(status);
    EXPECT_EQ(Counter(ae_counter::EventServerGetStatus), before + 2);

    // The last update time needs a real delivery, so the second half sets up a subscription with a
    // sink and publishes one event.
    const auto subscription = NewSubscription();
    const auto sink = Advise(subscription.Get());
    Publish(u"Plant.Pump", 100);
    Advance(20);  // the send runs one buffer period after the subscription's start
    ASSERT_EQ(Flush(sink.Get(), 1).size(), 1u);
    ASSERT_EQ(server->GetStatus(&status), S_OK);
    // Flush returns once the sink holds the event, and the clock has not moved since, so the time
    // of the send equals Now.
    EXPECT_TRUE(status->ftLastUpdateTime == Now());
    CoTaskMemFree(status->szVendorInfo);
    CoTaskMemFree(status);
}

TEST_F(EventServerObjectTest, SubscriptionCreationChecksItsOutParametersAndTheInterface) {
    DWORD time = 0, size = 0;
    // Starts as a junk non-null pointer, so that finding null after the refused call proves that
    // the server wrote it.
    IUnknown* made = reinterpret_cast<IUnknown*>(0x1);
    const IID& mgt = IID_IOPCEventSubscriptionMgt;
    // Each of the three calls leaves out one of the out parameters: the object, the revised buffer
    // time and the revised maximum size.
    EXPECT_EQ(server->CreateEventSubscription(TRUE, 0, 0, 1, mgt, nullptr, &time, &size),
              E_INVALIDARG);
    EXPECT_EQ(server->CreateEventSubscription(TRUE, 0, 0, 1, mgt, &made, nullptr, &size),
              E_INVALIDARG);
    EXPECT_EQ(server->CreateEventSubscription(TRUE, 0, 0, 1, mgt, &made, &time, nullptr),
              E_INVALIDARG);

    const DWORD live = Counter(kLiveSubscriptions);
    // All arguments are good except the interface, which a subscription does not have. The out
    // pointer must become null and the live count must return to where it was, so the object
    // cannot outlive the failed query.
    EXPECT_EQ(
        server->CreateEventSubscription(TRUE, 0, 0, 1, IID_IOPCEventServer, &made, &time, &size),
        E_NOINTERFACE);
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(Counter(kLiveSubscriptions), live);  // nothing left behind

    // OPC_S_INVALIDMAXSIZE is a success code: the subscription is made, with the requested buffer
    // time 0 revised to 50 and the maximum size 0 revised to 10000.
    EXPECT_EQ(server->CreateEventSubscription(TRUE, 0, 0, 1, mgt, &made, &time, &size),
              OPC_S_INVALIDMAXSIZE);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(time, 50u);
    EXPECT_EQ(size, 10000u);
    EXPECT_EQ(Counter(kLiveSubscriptions), live + 1);
    // This is the sole reference, so releasing it destroys the subscription and brings the live
    // count back.
    made->Release();
    EXPECT_EQ(Counter(kLiveSubscriptions), live);
    // Three calls with a null out parameter, one with the wrong interface and one success make 5;
    // refused calls are counted too.
    EXPECT_EQ(Counter(ae_counter::EventServerCreateEventSubscription), 5u);
}

// --- condition states ---

TEST_F(EventServerObjectTest, ConditionStateArgumentsAreChecked) {
    // The condition must exist, so that each row below fails for its own broken argument and not
    // because there is nothing to find.
    TankCondition();
    // Held in mutable strings because the interface takes non-const LPWSTR arguments.
    std::u16string source(kSource), name(kConditionLimitExceeded), empty, other(u"Plant.Other");
    DWORD id = kAttrCV;
    OPCCONDITIONSTATE* state = nullptr;
    struct Case {
        const char* name;
        LPWSTR source;
        LPWSTR condition;
        DWORD count;
        DWORD* ids;
        OPCCONDITIONSTATE** result;
    };
    // Each row spoils one argument. The last passes the source's text as condition name: a
    // non-empty string that names no condition of that source.
    for (const Case& c : {
             Case{"no result", source.data(), name.data(), 0, nullptr, nullptr},
             Case{"no source", nullptr, name.data(), 0, nullptr, &state},
             Case{"empty source", empty.data(), name.data(), 0, nullptr, &state},
             Case{"no condition name", source.data(), nullptr, 0, nullptr, &state},
             Case{"empty condition name", source.data(), empty.data(), 0, nullptr, &state},
             Case{"attributes without IDs", source.data(), name.data(), 1, nullptr, &state},
             Case{"unknown source", other.data(), name.data(), 1, &id, &state},
             Case{"unknown condition", source.data(), source.data(), 0, nullptr, &state},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(server->GetConditionState(c.source, c.condition, c.count, c.ids, c.result),
                  E_INVALIDARG);
        EXPECT_EQ(state, nullptr);
    }
    // One count for each of the eight rows, including the one without a result pointer.
    EXPECT_EQ(Counter(ae_counter::EventServerGetConditionState), 8u);
}

// Frees a condition state the way a client has to: strings before the arrays that hold their
// pointers, and arrays before the structure that holds the arrays and their counts. CoTaskMemFree
// accepts null, so absent strings need no test. The out of memory test relies on this freeing
// every block, or its live count would not balance.
void FreeState(OPCCONDITIONSTATE* s) {
    for (LPWSTR t : {s->szActiveSubCondition, s->szASCDefinition, s->szASCDescription,
                     s->szAcknowledgerID, s->szComment})
        CoTaskMemFree(t);
    for (DWORD i = 0; i < s->dwNumSCs; ++i) {
        CoTaskMemFree(s->pszSCNames[i]);
        CoTaskMemFree(s->pszSCDefinitions[i]);
        CoTaskMemFree(s->pszSCDescriptions[i]);
    }
    for (void* p :
         {static_cast<void*>(s->pszSCNames), static_cast<void*>(s->pszSCDefinitions),
          static_cast<void*>(s->pszSCDescriptions), static_cast<void*>(s->pdwSCSeverities)})
        CoTaskMemFree(p);
    // A variant can own a string or an object, so its content is cleared before the array itself
    // is freed.
    for (DWORD i = 0; i < s->dwNumEventAttrs; ++i) VariantClear(&s->pEventAttributes[i]);
    CoTaskMemFree(s->pEventAttributes);
    CoTaskMemFree(s->pErrors);
    CoTaskMemFree(s);
}

TEST_F(EventServerObjectTest, ConditionStateHoldsTheConditionAndTheAskedAttributes) {
    const auto condition = TankCondition();
    ASSERT_EQ(condition->SetAttribute(kAttrCV, CVariant(91.5)), S_OK);
    const FILETIME raised = Now();
    // Set before the activation, so that the state reported below lacks the acknowledged bit.
    condition->SetAckRequired(true);
    ASSERT_EQ(condition->SetActive(u"HI", raised), S_OK);

    std::u16string source(kSource), name(kConditionLimitExceeded);
    DWORD ids[] = {kAttrDeadband, kAttrCV, kAttrNormalState};  // the last is not a limit's
    OPCCONDITIONSTATE* s = nullptr;
    // The call as a whole succeeds although one of the three attribute IDs is not valid for the
    // category; that ID fails only in its own pErrors entry.
    ASSERT_EQ(server->GetConditionState(source.data(), name.data(), 3, ids, &s), S_OK);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->wState, OPC_CONDITION_ENABLED | OPC_CONDITION_ACTIVE);
    EXPECT_EQ(std::u16string(s->szActiveSubCondition), u"HI");
    EXPECT_EQ(std::u16string(s->szASCDefinition), u"above 85");
    EXPECT_EQ(s->dwASCSeverity, 500u);
    EXPECT_EQ(std::u16string(s->szASCDescription), u"high");
    EXPECT_EQ(s->wQuality, 0xC0);
    EXPECT_TRUE(s->ftCondLastActive == raised);
    // Both times are equal because the condition came straight from inactive to HI, without a move
    // between sub-conditions.
    EXPECT_TRUE(s->ftSubCondLastActive == raised);
    // All four of a limit's sub-conditions are listed, from lowest to highest, although
    // TankCondition configured just two of them. Index 3 is therefore HI_HI with its 800.
    ASSERT_EQ(s->dwNumSCs, 4u);
    const char16_t* names[] = {u"LO_LO", u"LO", u"HI", u"HI_HI"};
    for (DWORD i = 0; i < 4; ++i) EXPECT_EQ(std::u16string(s->pszSCNames[i]), names[i]);
    EXPECT_EQ(s->pdwSCSeverities[3], 800u);
    EXPECT_EQ(std::u16string(s->pszSCDescriptions[3]), u"very high");
    // Values and errors run parallel to the asked IDs and keep their order, so the refused third
    // ID still takes a place.
    ASSERT_EQ(s->dwNumEventAttrs, 3u);
    EXPECT_EQ(s->pErrors[0], S_OK);
    EXPECT_EQ(s->pEventAttributes[0].vt, VT_EMPTY);  // listed, never set
    EXPECT_EQ(s->pErrors[1], S_OK);
    EXPECT_EQ(CVariant(s->pEventAttributes[1]), CVariant(91.5));
    EXPECT_EQ(s->pErrors[2], E_INVALIDARG);
    FreeState(s);
}

TEST_F(EventServerObjectTest, ConditionStateRunningOutOfMemoryLeavesNothingAllocated) {
    TankCondition();
    std::u16string source(kSource), name(kConditionLimitExceeded);
    DWORD id = kAttrCV;
    // The baseline is taken after the setup, so only what GetConditionState allocates can change
    // it.
    const long live = com::LiveTaskAllocations();
    HRESULT hr = E_OUTOFMEMORY;
    // Raising n moves the forced failure one allocation further each round, until a round
    // completes without reaching it. The limit of 40 keeps the loop finite if success never comes.
    for (ULONG n = 1; hr != S_OK && n < 40; ++n) {
        SCOPED_TRACE(n);
        com::FailTaskAllocationAfter(n);
        OPCCONDITIONSTATE* s = nullptr;
        hr = server->GetConditionState(source.data(), name.data(), 1, &id, &s);
        // Switched off right after the call, so that no allocation outside it can fail.
        com::FailTaskAllocationAfter(0);
        if (hr == S_OK) {
            FreeState(s);
        } else {
            EXPECT_EQ(hr, E_OUTOFMEMORY);
            EXPECT_EQ(s, nullptr);
        }
        // Must hold on both paths: a failed call has to free what it had already allocated, and a
        // successful one is balanced by FreeState.
        EXPECT_EQ(com::LiveTaskAllocations(), live);
    }
    // Shows that the loop ended in success and not at its limit, so the rounds reached past the
    // last allocation.
    EXPECT_EQ(hr, S_OK);
    ResetOutOfMemoryCount();  // the instance would report failed for good
}

// --- acknowledgement ---

class AckConditionTest : public EventServerTest {
  protected:
    // Leaves the tank condition active at HI and unacknowledged, so a test can acknowledge it
    // once. The ack required flag has to come before SetActive to have that effect.
    void SetUp() override {
        EventServerTest::SetUp();
        condition = TankCondition();
        raised = Now();
        condition->SetAckRequired(true);
        ASSERT_EQ(condition->SetActive(u"HI", raised), S_OK);
    }

    // Acknowledges the (source, condition name) pairs with the tank's active time and cookie.
    HRESULT Ack(std::vector<std::u16string> sources, LPWSTR acknowledger,
                std::vector<HRESULT>& results, std::vector<FILETIME> times = {}) {
        // The pointers refer into sources and name, which are this call's own copies; neither may
        // be changed until AckCondition has returned.
        std::vector<LPWSTR> sourcePtrs, namePtrs;
        std::u16string name(kConditionLimitExceeded);
        for (auto& s : sources) {
            sourcePtrs.push_back(s.data());
            namePtrs.push_back(name.data());
        }
        // Without explicit times, each entry gets the tank's active time. The cookie is the tank's
        // for each entry as well, even where the source is another one.
        if (times.empty()) times.assign(sources.size(), raised);
        std::vector<DWORD> cookies(sources.size(), condition->GetCookie());
        std::u16string comment(u"noted");
        HRESULT* errors = nullptr;
        const HRESULT hr = server->AckCondition(static_cast<DWORD>(sources.size()), acknowledger,
                                                comment.data(), sourcePtrs.data(), namePtrs.data(),
                                                times.data(), cookies.data(), &errors);
        // Copies one result per source before the array is freed. When the server returned no
        // array, the range is empty and results ends up empty, which tells a refused call from one
        // that looked at its entries.
        results.assign(errors, errors + (errors ? sources.size() : 0));
        CoTaskMemFree(errors);
        return hr;
    }

    ComPtr<EventCondition> condition;
    // The active time an acknowledgement has to repeat exactly.
    FILETIME raised{};
    std::u16string op = u"operator";
};

TEST_F(AckConditionTest, ArgumentsAreCheckedBeforeAnyEntry) {
    std::u16string empty;
    std::vector<HRESULT> results;
    // An empty or missing acknowledger refuses the whole call, and no error array comes back.
    EXPECT_EQ(Ack({std::u16string(kSource)}, empty.data(), results), E_INVALIDARG);
    EXPECT_EQ(Ack({std::u16string(kSource)}, nullptr, results), E_INVALIDARG);
    EXPECT_TRUE(results.empty());

    // Junk on purpose, so that the null expected after the call with zero entries must have been
    // written by the server.
    HRESULT* errors = reinterpret_cast<HRESULT*>(0x1);
    EXPECT_EQ(
        server->AckCondition(0, op.data(), nullptr, nullptr, nullptr, nullptr, nullptr, &errors),
        E_INVALIDARG);
    EXPECT_EQ(errors, nullptr);
    EXPECT_EQ(
        server->AckCondition(1, op.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
        E_INVALIDARG);
    EXPECT_EQ(
        server->AckCondition(1, op.data(), nullptr, nullptr, nullptr, nullptr, nullptr, &errors),
        E_INVALIDARG);
    // The refused calls did not touch the condition raised in SetUp.
    EXPECT_TRUE(condition->IsActiveOrUnacknowledged());
    // Two calls through Ack and three direct ones.
    EXPECT_EQ(Counter(ae_counter::EventServerAckCondition), 5u);
}

TEST_F(AckConditionTest, EachEntryGetsItsOwnResult) {
    std::vector<HRESULT> results;
    // The unknown source fails in its own place without stopping the first entry, and S_FALSE
    // tells the client to look at the individual results.
    EXPECT_EQ(Ack({std::u16string(kSource), u"Plant.Unknown"}, op.data(), results), S_FALSE);
    EXPECT_EQ(results, (std::vector<HRESULT>{S_OK, E_INVALIDARG}));

    // OPC_S_ALREADYACKED is itself a success code, yet the call answers S_FALSE: only entries that
    // are exactly S_OK give S_OK overall.
    EXPECT_EQ(Ack({std::u16string(kSource)}, op.data(), results), S_FALSE);
    EXPECT_EQ(results, std::vector<HRESULT>{OPC_S_ALREADYACKED});
}

TEST_F(AckConditionTest, AnotherActiveTimeIsRefused) {
    FILETIME other = raised;
    ++other.dwLowDateTime;
    std::vector<HRESULT> results;
    EXPECT_EQ(Ack({std::u16string(kSource)}, op.data(), results, {other}), S_FALSE);
    EXPECT_EQ(results, std::vector<HRESULT>{OPC_E_INVALIDTIME});
    // The same entry with the right time now succeeds, so the refused attempt left the condition
    // unacknowledged.
    EXPECT_EQ(Ack({std::u16string(kSource)}, op.data(), results), S_OK);
    EXPECT_EQ(results, std::vector<HRESULT>{S_OK});

    std::u16string source(kSource), name(kConditionLimitExceeded);
    OPCCONDITIONSTATE* s = nullptr;
    ASSERT_EQ(server->GetConditionState(source.data(), name.data(), 0, nullptr, &s), S_OK);
    // Acknowledging adds the acknowledged bit but does not end the alarm; the condition stays
    // active.
    EXPECT_EQ(s->wState, OPC_CONDITION_ENABLED | OPC_CONDITION_ACTIVE | OPC_CONDITION_ACKED);
    EXPECT_EQ(std::u16string(s->szAcknowledgerID), op);
    EXPECT_EQ(std::u16string(s->szComment), u"noted");
    // The acknowledgement is stamped with the time of the call, not with the condition's active
    // time.
    EXPECT_TRUE(s->ftLastAckTime == Now());
    FreeState(s);
}

}  // namespace
