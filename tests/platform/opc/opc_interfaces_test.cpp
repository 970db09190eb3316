// Every OPC DA and AE interface can be implemented, is reached by QueryInterface with its
// published identifier, and dispatches to the method of its own slot.
#include <gtest/gtest.h>

#include <string>

#include "platform/com/ComObject.h"
#include "platform/opc/opcae.h"
#include "platform/opc/opcda.h"

namespace {

// Each method records "Interface::Method" and answers E_NOTIMPL.
struct Recorder {
    // Holds the latest call only and is never reset, so a test has to read it right after the call
    // it checks. Each object has its own.
    std::string last;
    HRESULT Hit(const char* name) {
        last = name;
        // The out parameters of the calling method stay untouched. Callers may therefore pass null
        // pointers, and must not read anything back.
        return E_NOTIMPL;
    }
};

// Implements four interfaces in one object, so each has its own base subobject and its own table
// of methods. All their methods must be overridden, or the class stays abstract and
// CreateComObject cannot build it. With override, a signature that drifts from the header fails to
// compile. The order of the methods here has no effect on the slots; the interface declarations
// fix those.
class CDaServer : public ComObject<CDaServer, IOPCServer, IOPCCommon, IOPCItemProperties,
                                   IOPCBrowseServerAddressSpace>,
                  public Recorder {
  public:
    // IOPCServer
    HRESULT AddGroup(LPCWSTR, BOOL, DWORD, OPCHANDLE, LONG*, FLOAT*, DWORD, OPCHANDLE*, DWORD*,
                     REFIID, LPUNKNOWN*) override {
        return Hit("IOPCServer::AddGroup");
    }
    // IOPCCommon has a method of the same name without the LCID. The parameter lists keep the two
    // apart, so each overrides the one in its own interface.
    HRESULT GetErrorString(HRESULT, LCID, LPWSTR*) override {
        return Hit("IOPCServer::GetErrorString");
    }
    HRESULT GetGroupByName(LPCWSTR, REFIID, LPUNKNOWN*) override {
        return Hit("IOPCServer::GetGroupByName");
    }
    HRESULT GetStatus(OPCSERVERSTATUS**) override { return Hit("IOPCServer::GetStatus"); }
    // The server test calls this one through an IOPCServer pointer, so its string is compared
    // there word for word.
    HRESULT RemoveGroup(OPCHANDLE, BOOL) override { return Hit("IOPCServer::RemoveGroup"); }
    HRESULT CreateGroupEnumerator(OPCENUMSCOPE, REFIID, LPUNKNOWN*) override {
        return Hit("IOPCServer::CreateGroupEnumerator");
    }
    // IOPCCommon
    HRESULT SetLocaleID(LCID) override { return Hit("IOPCCommon::SetLocaleID"); }
    HRESULT GetLocaleID(LCID*) override { return Hit("IOPCCommon::GetLocaleID"); }
    HRESULT QueryAvailableLocaleIDs(DWORD*, LCID**) override {
        return Hit("IOPCCommon::QueryAvailableLocaleIDs");
    }
    // The form without an LCID; dropping the interface from the recorded name would make it look
    // the same as the IOPCServer one.
    HRESULT GetErrorString(HRESULT, LPWSTR*) override { return Hit("IOPCCommon::GetErrorString"); }
    // Called by the server test after RemoveGroup, to show that a second interface reaches the
    // same recorder.
    HRESULT SetClientName(LPCWSTR) override { return Hit("IOPCCommon::SetClientName"); }
    // IOPCItemProperties
    HRESULT QueryAvailableProperties(LPWSTR, DWORD*, DWORD**, LPWSTR**, VARTYPE**) override {
        return Hit("IOPCItemProperties::QueryAvailableProperties");
    }
    // String parameters are LPWSTR here but LPCWSTR in AddGroup. They have to follow the interface
    // to the letter, since a changed const would be another signature and override would reject
    // it.
    HRESULT GetItemProperties(LPWSTR, DWORD, DWORD*, VARIANT**, HRESULT**) override {
        return Hit("IOPCItemProperties::GetItemProperties");
    }
    HRESULT LookupItemIDs(LPWSTR, DWORD, DWORD*, LPWSTR**, HRESULT**) override {
        return Hit("IOPCItemProperties::LookupItemIDs");
    }
    // IOPCBrowseServerAddressSpace
    HRESULT QueryOrganization(OPCNAMESPACETYPE*) override {
        return Hit("IOPCBrowseServerAddressSpace::QueryOrganization");
    }
    // The alarms and events browser has a method of this name too, with its own direction type;
    // the interface prefix in the string tells them apart.
    HRESULT ChangeBrowsePosition(OPCBROWSEDIRECTION, LPCWSTR) override {
        return Hit("IOPCBrowseServerAddressSpace::ChangeBrowsePosition");
    }
    HRESULT BrowseOPCItemIDs(OPCBROWSETYPE, LPCWSTR, VARTYPE, DWORD, LPENUMSTRING*) override {
        return Hit("IOPCBrowseServerAddressSpace::BrowseOPCItemIDs");
    }
    HRESULT GetItemID(LPWSTR, LPWSTR*) override {
        return Hit("IOPCBrowseServerAddressSpace::GetItemID");
    }
    HRESULT BrowseAccessPaths(LPCWSTR, LPENUMSTRING*) override {
        return Hit("IOPCBrowseServerAddressSpace::BrowseAccessPaths");
    }
};

// Puts the synchronous and the asynchronous interface side by side in one class. Both declare Read
// and Write, which makes this the class where a call could most easily end in the wrong interface.
class CDaGroup
    : public ComObject<CDaGroup, IOPCGroupStateMgt, IOPCItemMgt, IOPCSyncIO, IOPCAsyncIO2>,
      public Recorder {
  public:
    // IOPCGroupStateMgt
    HRESULT GetState(DWORD*, BOOL*, LPWSTR*, LONG*, FLOAT*, DWORD*, OPCHANDLE*,
                     OPCHANDLE*) override {
        return Hit("IOPCGroupStateMgt::GetState");
    }
    HRESULT SetState(DWORD*, DWORD*, BOOL*, LONG*, FLOAT*, DWORD*, OPCHANDLE*) override {
        return Hit("IOPCGroupStateMgt::SetState");
    }
    HRESULT SetName(LPCWSTR) override { return Hit("IOPCGroupStateMgt::SetName"); }
    HRESULT CloneGroup(LPCWSTR, REFIID, LPUNKNOWN*) override {
        return Hit("IOPCGroupStateMgt::CloneGroup");
    }
    // IOPCItemMgt
    HRESULT AddItems(DWORD, OPCITEMDEF*, OPCITEMRESULT**, HRESULT**) override {
        return Hit("IOPCItemMgt::AddItems");
    }
    HRESULT ValidateItems(DWORD, OPCITEMDEF*, BOOL, OPCITEMRESULT**, HRESULT**) override {
        return Hit("IOPCItemMgt::ValidateItems");
    }
    HRESULT RemoveItems(DWORD, OPCHANDLE*, HRESULT**) override {
        return Hit("IOPCItemMgt::RemoveItems");
    }
    HRESULT SetActiveState(DWORD, OPCHANDLE*, BOOL, HRESULT**) override {
        return Hit("IOPCItemMgt::SetActiveState");
    }
    HRESULT SetClientHandles(DWORD, OPCHANDLE*, OPCHANDLE*, HRESULT**) override {
        return Hit("IOPCItemMgt::SetClientHandles");
    }
    HRESULT SetDatatypes(DWORD, OPCHANDLE*, VARTYPE*, HRESULT**) override {
        return Hit("IOPCItemMgt::SetDatatypes");
    }
    HRESULT CreateEnumerator(REFIID, LPUNKNOWN*) override {
        return Hit("IOPCItemMgt::CreateEnumerator");
    }
    // IOPCSyncIO
    HRESULT Read(OPCDATASOURCE, DWORD, OPCHANDLE*, OPCITEMSTATE**, HRESULT**) override {
        // This Read and the one of IOPCAsyncIO2 both take five parameters. Only their types
        // differ: here the data source comes first and the item states are returned directly.
        return Hit("IOPCSyncIO::Read");
    }
    // Two parameters shorter than the asynchronous Write, which adds a DWORD and a DWORD pointer
    // before the errors.
    HRESULT Write(DWORD, OPCHANDLE*, VARIANT*, HRESULT**) override {
        return Hit("IOPCSyncIO::Write");
    }
    // IOPCAsyncIO2
    HRESULT Read(DWORD, OPCHANDLE*, DWORD, DWORD*, HRESULT**) override {
        return Hit("IOPCAsyncIO2::Read");
    }
    HRESULT Write(DWORD, OPCHANDLE*, VARIANT*, DWORD, DWORD*, HRESULT**) override {
        return Hit("IOPCAsyncIO2::Write");
    }
    HRESULT Refresh2(OPCDATASOURCE, DWORD, DWORD*) override {
        return Hit("IOPCAsyncIO2::Refresh2");
    }
    // The group test calls this through an IOPCAsyncIO2 pointer and compares the string.
    HRESULT Cancel2(DWORD) override { return Hit("IOPCAsyncIO2::Cancel2"); }
    HRESULT SetEnable(BOOL) override { return Hit("IOPCAsyncIO2::SetEnable"); }
    HRESULT GetEnable(BOOL*) override { return Hit("IOPCAsyncIO2::GetEnable"); }
};

// Plays the client's side: a server would call these methods. One object takes both the data
// callbacks and the shutdown request, each reached by its own identifier.
class CDaClient : public ComObject<CDaClient, IOPCDataCallback, IOPCShutdown>, public Recorder {
  public:
    // IOPCDataCallback
    HRESULT OnDataChange(DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD, OPCHANDLE*, VARIANT*, WORD*,
                         FILETIME*, HRESULT*) override {
        return Hit("IOPCDataCallback::OnDataChange");
    }
    // Has exactly the parameters of OnDataChange, so the compiler would accept the two bodies
    // swapped. Only the recorded name tells them apart, so keep it in step with the method.
    HRESULT OnReadComplete(DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD, OPCHANDLE*, VARIANT*, WORD*,
                           FILETIME*, HRESULT*) override {
        return Hit("IOPCDataCallback::OnReadComplete");
    }
    HRESULT OnWriteComplete(DWORD, OPCHANDLE, HRESULT, DWORD, OPCHANDLE*, HRESULT*) override {
        return Hit("IOPCDataCallback::OnWriteComplete");
    }
    HRESULT OnCancelComplete(DWORD, OPCHANDLE) override {
        return Hit("IOPCDataCallback::OnCancelComplete");
    }
    // IOPCShutdown
    HRESULT ShutdownRequest(LPCWSTR) override { return Hit("IOPCShutdown::ShutdownRequest"); }
};

// An object of its own because an enumerator keeps a position; in OPC a group hands one out from
// CreateEnumerator. Here it is built directly and just asked for its interface.
class CItemEnumerator : public ComObject<CItemEnumerator, IEnumOPCItemAttributes>, public Recorder {
  public:
    // IEnumOPCItemAttributes
    HRESULT Next(ULONG, OPCITEMATTRIBUTES**, ULONG*) override {
        return Hit("IEnumOPCItemAttributes::Next");
    }
    HRESULT Skip(ULONG) override { return Hit("IEnumOPCItemAttributes::Skip"); }
    HRESULT Reset() override { return Hit("IEnumOPCItemAttributes::Reset"); }
    HRESULT Clone(IEnumOPCItemAttributes**) override {
        return Hit("IEnumOPCItemAttributes::Clone");
    }
};

// One interface with many methods that look alike, so the recorded strings carry the weight here:
// the compiler checks parameter types, not whether a name fits its method.
class CAeServer : public ComObject<CAeServer, IOPCEventServer>, public Recorder {
  public:
    // IOPCEventServer
    HRESULT GetStatus(OPCEVENTSERVERSTATUS**) override { return Hit("IOPCEventServer::GetStatus"); }
    HRESULT CreateEventSubscription(BOOL, DWORD, DWORD, OPCHANDLE, REFIID, LPUNKNOWN*, DWORD*,
                                    DWORD*) override {
        return Hit("IOPCEventServer::CreateEventSubscription");
    }
    HRESULT QueryAvailableFilters(DWORD*) override {
        return Hit("IOPCEventServer::QueryAvailableFilters");
    }
    HRESULT QueryEventCategories(DWORD, DWORD*, DWORD**, LPWSTR**) override {
        return Hit("IOPCEventServer::QueryEventCategories");
    }
    HRESULT QueryConditionNames(DWORD, DWORD*, LPWSTR**) override {
        return Hit("IOPCEventServer::QueryConditionNames");
    }
    // Shares its parameter list with QuerySourceConditions below, so a mix-up between the two
    // would compile.
    HRESULT QuerySubConditionNames(LPWSTR, DWORD*, LPWSTR**) override {
        return Hit("IOPCEventServer::QuerySubConditionNames");
    }
    HRESULT QuerySourceConditions(LPWSTR, DWORD*, LPWSTR**) override {
        return Hit("IOPCEventServer::QuerySourceConditions");
    }
    HRESULT QueryEventAttributes(DWORD, DWORD*, DWORD**, LPWSTR**, VARTYPE**) override {
        return Hit("IOPCEventServer::QueryEventAttributes");
    }
    HRESULT TranslateToItemIDs(LPWSTR, DWORD, LPWSTR, LPWSTR, DWORD, DWORD*, LPWSTR**, LPWSTR**,
                               CLSID**) override {
        return Hit("IOPCEventServer::TranslateToItemIDs");
    }
    HRESULT GetConditionState(LPWSTR, LPWSTR, DWORD, DWORD*, OPCCONDITIONSTATE**) override {
        return Hit("IOPCEventServer::GetConditionState");
    }
    // This method and the next three all take a count and an array of names. Nothing but the
    // string distinguishes enabling from disabling, or an area from a source.
    HRESULT EnableConditionByArea(DWORD, LPWSTR*) override {
        return Hit("IOPCEventServer::EnableConditionByArea");
    }
    HRESULT EnableConditionBySource(DWORD, LPWSTR*) override {
        return Hit("IOPCEventServer::EnableConditionBySource");
    }
    HRESULT DisableConditionByArea(DWORD, LPWSTR*) override {
        return Hit("IOPCEventServer::DisableConditionByArea");
    }
    HRESULT DisableConditionBySource(DWORD, LPWSTR*) override {
        return Hit("IOPCEventServer::DisableConditionBySource");
    }
    HRESULT AckCondition(DWORD, LPWSTR, LPWSTR, LPWSTR*, LPWSTR*, FILETIME*, DWORD*,
                         HRESULT**) override {
        return Hit("IOPCEventServer::AckCondition");
    }
    // The events test calls this one with a null out pointer, which works because Hit never writes
    // through it.
    HRESULT CreateAreaBrowser(REFIID, LPUNKNOWN*) override {
        return Hit("IOPCEventServer::CreateAreaBrowser");
    }
};

// The methods named GetState and SetState also exist for data groups, but with other parameters
// and in an unrelated interface, so the two kinds of object stay separate classes.
class CAeSubscription : public ComObject<CAeSubscription, IOPCEventSubscriptionMgt>,
                        public Recorder {
  public:
    // IOPCEventSubscriptionMgt
    HRESULT SetFilter(DWORD, DWORD, DWORD*, DWORD, DWORD, DWORD, LPWSTR*, DWORD, LPWSTR*) override {
        return Hit("IOPCEventSubscriptionMgt::SetFilter");
    }
    HRESULT GetFilter(DWORD*, DWORD*, DWORD**, DWORD*, DWORD*, DWORD*, LPWSTR**, DWORD*,
                      LPWSTR**) override {
        return Hit("IOPCEventSubscriptionMgt::GetFilter");
    }
    HRESULT SelectReturnedAttributes(DWORD, DWORD, DWORD*) override {
        return Hit("IOPCEventSubscriptionMgt::SelectReturnedAttributes");
    }
    HRESULT GetReturnedAttributes(DWORD, DWORD*, DWORD**) override {
        return Hit("IOPCEventSubscriptionMgt::GetReturnedAttributes");
    }
    HRESULT Refresh(DWORD) override { return Hit("IOPCEventSubscriptionMgt::Refresh"); }
    HRESULT CancelRefresh(DWORD) override { return Hit("IOPCEventSubscriptionMgt::CancelRefresh"); }
    HRESULT GetState(BOOL*, DWORD*, DWORD*, OPCHANDLE*) override {
        return Hit("IOPCEventSubscriptionMgt::GetState");
    }
    HRESULT SetState(BOOL*, DWORD*, DWORD*, OPCHANDLE, DWORD*, DWORD*) override {
        return Hit("IOPCEventSubscriptionMgt::SetState");
    }
};

// In OPC this object comes from IOPCEventServer::CreateAreaBrowser; the server above only records
// that call, so the test creates the browser itself.
class CAeAreaBrowser : public ComObject<CAeAreaBrowser, IOPCEventAreaBrowser>, public Recorder {
  public:
    // IOPCEventAreaBrowser
    HRESULT ChangeBrowsePosition(OPCAEBROWSEDIRECTION, LPCWSTR) override {
        return Hit("IOPCEventAreaBrowser::ChangeBrowsePosition");
    }
    HRESULT BrowseOPCAreas(OPCAEBROWSETYPE, LPCWSTR, LPENUMSTRING*) override {
        return Hit("IOPCEventAreaBrowser::BrowseOPCAreas");
    }
    HRESULT GetQualifiedAreaName(LPCWSTR, LPWSTR*) override {
        return Hit("IOPCEventAreaBrowser::GetQualifiedAreaName");
    }
    HRESULT GetQualifiedSourceName(LPCWSTR, LPWSTR*) override {
        return Hit("IOPCEventAreaBrowser::GetQualifiedSourceName");
    }
};

// The client's end of an event subscription, with a single method to receive events.
class CAeClient : public ComObject<CAeClient, IOPCEventSink>, public Recorder {
  public:
    // IOPCEventSink
    HRESULT OnEvent(OPCHANDLE, BOOL, BOOL, DWORD, ONEVENTSTRUCT*) override {
        return Hit("IOPCEventSink::OnEvent");
    }
};
// Asks the object for an interface by identifier and checks the pointer as well as the code. With
// several bases a wrong table entry could still answer S_OK and hand out the address of another
// interface, and calls through it would land in foreign slots. Interface cannot be deduced from
// the arguments, so callers name both types.
template <class Object, class Interface>
void ExpectReachable(Object* object, REFIID iid) {
    // Takes over the reference that QueryInterface adds and releases it on return, leaving the
    // object's count as it was.
    ComPtr<Interface> p;
    // A failure here leaves the helper only, not the calling test, so the interfaces after it are
    // still checked.
    ASSERT_EQ(object->QueryInterface(iid, reinterpret_cast<void**>(p.ReleaseAndGetAddressOf())),
              S_OK);
    // The cast moves from the object to the base subobject of that interface, which is the address
    // QueryInterface has to return.
    EXPECT_EQ(static_cast<Interface*>(object), p.Get());
}

TEST(OpcInterfaces, DataAccessServerInterfacesAreReachedByTheirIdentifiers) {
    ComPtr<CDaServer> server;
    ASSERT_EQ(CreateComObject(server), S_OK);
    ExpectReachable<CDaServer, IOPCServer>(server.Get(), IID_IOPCServer);
    ExpectReachable<CDaServer, IOPCCommon>(server.Get(), IID_IOPCCommon);
    ExpectReachable<CDaServer, IOPCItemProperties>(server.Get(), IID_IOPCItemProperties);
    ExpectReachable<CDaServer, IOPCBrowseServerAddressSpace>(server.Get(),
                                                             IID_IOPCBrowseServerAddressSpace);
    void* p;
    // The identifier is a real OPC one, but the class does not list the interface. Refusing it
    // shows that QueryInterface goes by the list and does not accept whatever it is asked for.
    EXPECT_EQ(server->QueryInterface(IID_IOPCServerPublicGroups, &p), E_NOINTERFACE);
    ComPtr<IOPCServer> as;
    server.As(as);
    // Called through the interface pointer, so the virtual table decides where it goes. E_NOTIMPL
    // comes from Hit and shows that the override has answered.
    EXPECT_EQ(as->RemoveGroup(1, FALSE), E_NOTIMPL);
    EXPECT_EQ(server->last, "IOPCServer::RemoveGroup");
    ComPtr<IOPCCommon> common;
    // Points at another base of the same object. The call through it must still overwrite the one
    // last that the IOPCServer call has set.
    server.As(common);
    common->SetClientName(u"client");
    EXPECT_EQ(server->last, "IOPCCommon::SetClientName");
}

TEST(OpcInterfaces, GroupInterfacesDispatchToTheirOwnSlots) {
    ComPtr<CDaGroup> group;
    ASSERT_EQ(CreateComObject(group), S_OK);
    ExpectReachable<CDaGroup, IOPCGroupStateMgt>(group.Get(), IID_IOPCGroupStateMgt);
    ExpectReachable<CDaGroup, IOPCItemMgt>(group.Get(), IID_IOPCItemMgt);
    ExpectReachable<CDaGroup, IOPCSyncIO>(group.Get(), IID_IOPCSyncIO);
    ExpectReachable<CDaGroup, IOPCAsyncIO2>(group.Get(), IID_IOPCAsyncIO2);
    ComPtr<IOPCAsyncIO2> async;
    group.As(async);
    async->Cancel2(1);
    EXPECT_EQ(group->last, "IOPCAsyncIO2::Cancel2");
    ComPtr<IOPCSyncIO> sync;
    group.As(sync);
    // The nulls are harmless since the recorder ignores its arguments. The group also has the Read
    // of IOPCAsyncIO2, so the name check shows that the call stayed in the synchronous interface.
    sync->Read(OPC_DS_CACHE, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(group->last, "IOPCSyncIO::Read");
}

TEST(OpcInterfaces, ClientSinksAndEnumeratorAreReachedByTheirIdentifiers) {
    ComPtr<CDaClient> client;
    ASSERT_EQ(CreateComObject(client), S_OK);
    ExpectReachable<CDaClient, IOPCDataCallback>(client.Get(), IID_IOPCDataCallback);
    ExpectReachable<CDaClient, IOPCShutdown>(client.Get(), IID_IOPCShutdown);
    ComPtr<IOPCDataCallback> callback;
    client.As(callback);
    // Goes through the callback interface as a server would, not through the class itself.
    callback->OnCancelComplete(0, 0);
    EXPECT_EQ(client->last, "IOPCDataCallback::OnCancelComplete");
    ComPtr<CItemEnumerator> items;
    ASSERT_EQ(CreateComObject(items), S_OK);
    // The enumerator has one interface, so this checks its identifier and address but no dispatch.
    ExpectReachable<CItemEnumerator, IEnumOPCItemAttributes>(items.Get(),
                                                             IID_IEnumOPCItemAttributes);
}

TEST(OpcInterfaces, AlarmsAndEventsInterfacesAreReachedByTheirIdentifiers) {
    ComPtr<CAeServer> server;
    ComPtr<CAeSubscription> subscription;
    ComPtr<CAeAreaBrowser> browser;
    ComPtr<CAeClient> sink;
    // The four roles are separate objects, so a missing interface in one class cannot be covered
    // up by another.
    ASSERT_EQ(CreateComObject(server), S_OK);
    ASSERT_EQ(CreateComObject(subscription), S_OK);
    ASSERT_EQ(CreateComObject(browser), S_OK);
    ASSERT_EQ(CreateComObject(sink), S_OK);
    ExpectReachable<CAeServer, IOPCEventServer>(server.Get(), IID_IOPCEventServer);
    ExpectReachable<CAeSubscription, IOPCEventSubscriptionMgt>(subscription.Get(),
                                                               IID_IOPCEventSubscriptionMgt);
    ExpectReachable<CAeAreaBrowser, IOPCEventAreaBrowser>(browser.Get(), IID_IOPCEventAreaBrowser);
    ExpectReachable<CAeClient, IOPCEventSink>(sink.Get(), IID_IOPCEventSink);
    void* p;
    // CAeServer lists IOPCEventServer and not its second version, so asking for the newer
    // identifier has to fail and not fall back to the older interface.
    EXPECT_EQ(server->QueryInterface(IID_IOPCEventServer2, &p), E_NOINTERFACE);
    ComPtr<IOPCEventServer> es;
    server.As(es);
    es->CreateAreaBrowser(IID_IOPCEventAreaBrowser, nullptr);
    EXPECT_EQ(server->last, "IOPCEventServer::CreateAreaBrowser");
}

TEST(OpcConstants, KeepThePublishedValues) {
    // HRESULT is signed and failure codes are negative, so they are cast before the comparison
    // with an unsigned literal. Success codes such as OPC_S_UNSUPPORTEDRATE are positive and need
    // no cast.
    EXPECT_EQ(static_cast<DWORD>(OPC_E_INVALIDHANDLE), 0xC0040001u);
    EXPECT_EQ(static_cast<DWORD>(OPC_E_DUPLICATENAME), 0xC004000Cu);
    EXPECT_EQ(OPC_S_UNSUPPORTEDRATE, 0x0004000D);
    EXPECT_EQ(static_cast<DWORD>(OPC_E_INVALID_PID), 0xC0040203u);
    EXPECT_EQ(static_cast<DWORD>(OPC_E_BUSY), 0xC0040205u);
    EXPECT_EQ(OPC_QUALITY_GOOD, 0xC0);
    EXPECT_EQ(OPC_QUALITY_WAITING_FOR_INITIAL_DATA, 0x20);
    // Data1 is the first 32 bits of the identifier. Clients built elsewhere find the interfaces by
    // these numbers, so they may not change.
    EXPECT_EQ(IID_IOPCServer.Data1, 0x39C13A4Du);
    EXPECT_EQ(IID_IOPCEventSink.Data1, 0x6516885Fu);
}

}  // namespace
