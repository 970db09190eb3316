// Publishing the server's own simple and tracking events.
#include "opcda/COPCServer.h"
#include "tests/alarms/event_server_fixture.h"

namespace {

using PublishEventTest = EventServerTest;

// A fixed time, so the comparison after Flush shows that the time given to PublishEvent arrives
// unchanged.
const FILETIME kSomeTime{0x1000, 0x01DC0000};

TEST_F(PublishEventTest, EachCategoryGivesItsEventTypeAndTheAttributesGoAlong) {
    const auto subscription = NewSubscription();
    const auto sink = Advise(subscription.Get());
    // The selection order (name, new value, previous value) differs from the publishing order
    // below, so the record shows which of the two decides the positions.
    DWORD returned[] = {kAttrNameOfParameter, kAttrNewValue, kAttrPrevValue};
    ASSERT_EQ(subscription->SelectReturnedAttributes(kCategoryOperatorProcessChange, 3, returned),
              S_OK);
    const std::vector<EventAttribute> attributes{{kAttrNewValue, CVariant(5.0)},
                                                 {kAttrNameOfParameter, CVariant(u"Plant.Valve")}};
    // One event goes out for each category in table order, so events[i] can be compared with
    // EventCategories()[i].
    for (const EventCategory& category : EventCategories()) {
        ASSERT_EQ(PublishEvent(Module().Get(), u"Plant.Valve", u"Plant", kSomeTime, u"moved",
                               category.id, 300, u"operator", attributes),
                  S_OK);
    }
    const auto events = Flush(sink.Get(), EventCategories().size());
    // Stops the test on a wrong count, since the loop below indexes the category table with the
    // event's position.
    ASSERT_EQ(events.size(), EventCategories().size());
    for (size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].category, EventCategories()[i].id);
        EXPECT_EQ(events[i].eventType, EventCategories()[i].eventType);
        EXPECT_EQ(events[i].source, u"Plant.Valve");
        EXPECT_EQ(events[i].message, u"moved");
        EXPECT_EQ(events[i].severity, 300u);
        EXPECT_EQ(events[i].actorId, u"operator");
        EXPECT_TRUE(events[i].time == kSomeTime);
    }
    // Index 3 holds as long as the operator process change category is fourth in
    // EventCategories(); the next line stops the test if that order changes.
    const RecordedEvent& change = events[3];
    ASSERT_EQ(change.category, kCategoryOperatorProcessChange);
    ASSERT_EQ(change.attributes.size(), 3u);
    EXPECT_EQ(change.attributes[0], CVariant(u"Plant.Valve"));
    EXPECT_EQ(change.attributes[1], CVariant(5.0));
    // The previous value was selected but not published. It keeps its place in the record as
    // VT_EMPTY, so the positions of a client's attributes do not shift.
    EXPECT_EQ(change.attributes[2].vt, VT_EMPTY);
}

TEST_F(PublishEventTest, AnUnknownCategoryIsRefused) {
    const auto subscription = NewSubscription();
    const auto sink = Advise(subscription.Get());
    EXPECT_EQ(PublishEvent(Module().Get(), u"Plant.Valve", u"Plant", kSomeTime, u"moved",
                           0xEC000001, 300, u"", {}),
              E_INVALIDARG);
    Publish(u"Plant.Valve", 100);  // what does arrive is only the next event
    EXPECT_EQ(Flush(sink.Get(), 1).size(), 1u);
}

// An instance whose alarms-and-events component is the host's own has no event server.
TEST(PublishEventWithoutEventServer, IsRefusedWithNoInterface) {
    // A null module gets the same answer as a module without an event server.
    EXPECT_EQ(PublishEvent(nullptr, u"S", u"", kSomeTime, u"m", kCategorySystemMessage, 1, u"", {}),
              E_NOINTERFACE);
    RegistrySandbox registry;
    RegisterServerSubsystems();
    // Has to follow RegisterServerSubsystems, so that the empty factory is the one in force when
    // the server object is created below.
    SetServerComponentFactory(kAlarmEventComponent, {});
    {
        // The inner scope releases the server and its module before the registrations they were
        // created from are cleared.
        ComPtr<COPCServer> da;
        ASSERT_EQ(CreateComObject(da), S_OK);
        ComPtr<IServerModule> module;
        ASSERT_EQ(da->GetServerModule(module.ReleaseAndGetAddressOf()), S_OK);
        EXPECT_EQ(PublishEvent(module.Get(), u"S", u"", kSomeTime, u"m", kCategorySystemMessage, 1,
                               u"", {}),
                  E_NOINTERFACE);
    }
    // These registrations are set through free functions and would outlive the test, so each is
    // emptied again here and later tests do not start with them.
    SetConfigurationDatabaseFactory({});
    SetServerScannerFactory({});
    SetComputedCounterProvider({});
    SetWriteTrackingSinkProvider({});
    for (DWORD kind : {kDataAccessComponent, kAlarmEventComponent}) {
        SetServerObjectCreator(kind, {});
        SetServerComponentFactory(kind, {});
    }
}

}  // namespace
