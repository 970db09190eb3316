// A method that fails answers through the bus with its own result, however much its reply would
// carry on success.
#include <functional>

#include "host/IServerManager.h"
#include "host/IServerManager_wire.h"
#include "platform/opc/opcae.h"
#include "tests/dbus/bus_server_fixture.h"

namespace {

class FailureReplies : public BusServerTest {};

TEST_F(FailureReplies, TheProxyReturnsExactlyTheResultOfTheFailedMethod) {
    AddServerManagerWire();
    ComPtr<IOPCServer> da = Create<IOPCServer>(CLSID_QuorvexDA);
    ComPtr<IOPCEventServer> ae = Create<IOPCEventServer>(CLSID_QuorvexAE);
    ComPtr<IServerManager> manager = Create<IServerManager>(CLSID_QuorvexManager);
    ASSERT_TRUE(da && ae && manager);
    TestGroup group = AddGroup(da.Get(), 1000, false, {{kRampItem, VT_EMPTY}});
    ASSERT_TRUE(group.items);

    OPCITEMDEF ramp{};
    ramp.szAccessPath = const_cast<LPWSTR>(u"");
    ramp.szItemID = const_cast<LPWSTR>(kRampItem);
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    struct Case {
        const char* method;
        std::function<HRESULT()> call;
        HRESULT expected;
    };
    const Case cases[] = {
        {"ValidateItems",
         [&] { return group.items->ValidateItems(1, &ramp, FALSE, &results, &errors); }, E_NOTIMPL},
        {"AddItems of no items", [&] { return group.items->AddItems(0, &ramp, &results, &errors); },
         E_INVALIDARG},
        {"GetConditionState of an unknown source",
         [&] {
             OPCCONDITIONSTATE* state = nullptr;
             return ae->GetConditionState(const_cast<LPWSTR>(u"No.Such.Source"),
                                          const_cast<LPWSTR>(u"DIGITAL_EXCEPTION"), 0, nullptr,
                                          &state);
         },
         E_INVALIDARG},
        {"GetErrorString",
         [&] {
             LPWSTR text = nullptr;
             return da->GetErrorString(static_cast<HRESULT>(0x8123ABCD), 0, &text);
         },
         E_NOTIMPL},
        {"Invoke",
         [&] {
             DISPPARAMS none{};
             VARIANT result;
             VariantInit(&result);
             return manager->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr,
                                    nullptr);
         },
         E_NOTIMPL},
        {"CreateInstance of an unknown class",
         [&] {
             ComPtr<IUnknown> object;
             return dbus::CoCreateInstanceEx(
                 IID_IOPCServer, CLSCTX_LOCAL_SERVER, bus->Address(), IID_IUnknown,
                 reinterpret_cast<void**>(object.ReleaseAndGetAddressOf()));
         },
         REGDB_E_CLASSNOTREG},
    };
    for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.method;
    EXPECT_FALSE(results || errors);
}

}  // namespace
