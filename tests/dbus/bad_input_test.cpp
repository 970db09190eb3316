// Bad input over the bus: wrong types, unknown or released objects, callers that hold nothing
// and huge arrays get an error reply; the server goes on and nothing changes.
#include <sdbus-c++/sdbus-c++.h>

#include "platform/dbus/bus_names.h"
#include "tests/dbus/bus_server_fixture.h"

namespace {

// Calls are built by hand on a plain bus connection, so a test can send arguments that the typed
// client would not let through. SetUp opens that connection and keeps the path of one server
// object made on it. Tests pass a path, an interface, a method and an argument writer to ErrorOf,
// which turns the outcome into an error name that can be compared. They end by calling the server
// again, to show that the bad call left it working. The huge array test goes through the typed
// client instead, because its arguments are well formed.
constexpr const char* kServerInterface = "com.brevane.Quorlin.IOPCServer";

class BadInputOverBus : public BusServerTest {
  protected:
    void SetUp() override {
        // The base SetUp comes first because it creates the bus whose address the next line needs.
        BusServerTest::SetUp();
        connection = sdbus::createSessionBusConnectionWithAddress(bus->Address());
        path = CreateRaw(*connection);
    }

    // A DA server object for connection, created by hand: its object path.
    std::string CreateRaw(sdbus::IConnection& on) {
        auto classes = sdbus::createProxy(on, dbus::kServerName, dbus::kClassObjectsPath);
        auto call = classes->createMethodCall(dbus::kClassObjectsInterface, "CreateInstance");
        call << "{198DC60F-B7CF-4E7D-9858-5DC549870BBB}"
             << "{39C13A4D-011E-11D0-9675-0020AFD8ADB3}";
        auto reply = classes->callMethod(call);
        int32_t hr = 0;
        sdbus::Struct<sdbus::ObjectPath, std::vector<std::string>> object;
        // Values must be taken out in the order of the reply: the HRESULT, then the object as a
        // path with a list of strings.
        reply >> hr >> object;
        // EXPECT is used because gtest's ASSERT macros need a function that returns void.
        EXPECT_EQ(hr, S_OK);
        return std::get<0>(object);
    }

    // The error name of a call at path on connection, "" when it was answered.
    std::string ErrorOf(sdbus::IConnection& on, const std::string& at, const char* interface,
                        const char* method,
                        const std::function<void(sdbus::MethodCall&)>& arguments = {}) {
        auto proxy = sdbus::createProxy(on, dbus::kServerName, at);
        auto call = proxy->createMethodCall(interface, method);
        // An empty std::function tests false, so a call without a writer goes out with no
        // arguments.
        if (arguments) arguments(call);
        // The proxy and the call are made before the try block, so a failure to build them ends
        // the test instead of being returned as the server's answer.
        try {
            auto reply = proxy->callMethod(call);
            return "";
        } catch (const sdbus::Error& error) {
            return error.getName();
        }
    }

    // Uses path on connection, so a test that releases that object must put a new one in path
    // before it asks.
    bool ServerAnswers() {
        return ErrorOf(*connection, path, kServerInterface, "GetStatus").empty();
    }

    // Members of a derived class are destroyed before those of its base, so the connection closes
    // while the bus still exists.
    std::unique_ptr<sdbus::IConnection> connection;
    std::string path;
};

TEST_F(BadInputOverBus, WrongArgumentsGetAnInvalidArgumentsError) {
    // GetStatus is answered without arguments in ServerAnswers, so a single int32 is already one
    // too many.
    EXPECT_EQ(ErrorOf(*connection, path, kServerInterface, "GetStatus",
                      [](sdbus::MethodCall& c) { c << int32_t{1}; }),
              dbus::kErrorInvalidArgs);
    // The handle is sent as text; the well-formed call further down sends a uint32 and a bool.
    EXPECT_EQ(ErrorOf(*connection, path, kServerInterface, "RemoveGroup",
                      [](sdbus::MethodCall& c) { c << std::string("x") << true; }),
              dbus::kErrorInvalidArgs);
    // A GUID that is not one.
    EXPECT_EQ(ErrorOf(*connection, path, kServerInterface, "GetGroupByName",
                      [](sdbus::MethodCall& c) { c << std::string("g") << std::string("{nope}"); }),
              dbus::kErrorInvalidArgs);
    EXPECT_TRUE(ServerAnswers());
}

TEST_F(BadInputOverBus, AValueWhoseContentDoesNotMatchItsTypeIsRefused) {
    auto proxy = sdbus::createProxy(*connection, dbus::kServerName, path);
    auto call = proxy->createMethodCall(kServerInterface, "AddGroup");
    // A valid group is made first, so that the later refusal can only concern the written value.
    // Each optional number travels as a pair of a bool and the value.
    call << std::string("raw") << true << uint32_t{1000} << uint32_t{1}
         << sdbus::Struct<bool, int32_t>(false, 0) << sdbus::Struct<bool, double>(false, 0.0)
         << uint32_t{0} << std::string("{39C13A54-011E-11D0-9675-0020AFD8ADB3}");
    auto reply = proxy->callMethod(call);
    int32_t hr = 0;
    uint32_t serverGroup = 0, rate = 0;
    sdbus::Struct<sdbus::ObjectPath, std::vector<std::string>> group;
    reply >> hr >> serverGroup >> rate >> group;
    ASSERT_EQ(hr, S_OK);
    // (VT_R4, "text") as the value of a write.
    EXPECT_EQ(ErrorOf(*connection, std::get<0>(group), "com.brevane.Quorlin.IOPCSyncIO", "Write",
                      [](sdbus::MethodCall& c) {
                          // No item was added to this group, so handle 1 names nothing; the test
                          // still expects an error about the arguments and not a result per item.
                          c << std::vector<uint32_t>{1};
                          // The array of (qv) structures is opened by hand because the type number
                          // and the variant beside it must disagree. Containers are closed in the
                          // reverse order of opening.
                          c.openContainer("(qv)");
                          c.openStruct("qv");
                          c << uint16_t{VT_R4} << sdbus::Variant(std::string("text"));
                          c.closeStruct();
                          c.closeContainer();
                      }),
              dbus::kErrorInvalidArgs);
    EXPECT_TRUE(ServerAnswers());
}

TEST_F(BadInputOverBus, ACallerThatHoldsNoReferenceIsRefused) {
    // A second connection has its own unique bus name, so the server sees another caller although
    // both belong to this process.
    auto other = sdbus::createSessionBusConnectionWithAddress(bus->Address());
    EXPECT_EQ(ErrorOf(*other, path, kServerInterface, "GetStatus"), dbus::kErrorUnknownObject);
    EXPECT_TRUE(ServerAnswers());
}

TEST_F(BadInputOverBus, UnknownAndReleasedObjectsAnswerWithAnError) {
    EXPECT_NE(
        ErrorOf(*connection, "/com/brevane/Quorlin/objects/999999", kServerInterface, "GetStatus"),
        "");
    // Gives back the one reference that CreateInstance returned. The empty name shows that the
    // release itself was accepted, so the errors that follow come from the object being gone.
    EXPECT_EQ(ErrorOf(*connection, path, dbus::kUnknownInterface, "Release",
                      [](sdbus::MethodCall& c) { c << uint32_t{1}; }),
              "");
    EXPECT_NE(ErrorOf(*connection, path, kServerInterface, "GetStatus"), "");
    // A second release of what is gone changes nothing either.
    EXPECT_NE(ErrorOf(*connection, path, kServerInterface, "RemoveGroup",
                      [](sdbus::MethodCall& c) { c << uint32_t{1} << true; }),
              "");
    // ServerAnswers would fail on the released path, so a new object is needed to ask whether the
    // server still runs.
    path = CreateRaw(*connection);
    EXPECT_TRUE(ServerAnswers());
}

TEST_F(BadInputOverBus, HugeArraysAreAnsweredAndTheServerGoesOn) {
    ComPtr<IOPCServer> server = Create<IOPCServer>(CLSID_QuorvexDA);
    TestGroup group = AddGroup(server.Get(), 1000, false, {{kRampItem, VT_R4}});
    ASSERT_EQ(group.handles.size(), 1u);
    // One million handles of 4 bytes make about 4 MB of arguments, and the reply carries as many
    // error codes.
    std::vector<OPCHANDLE> handles(1'000'000, 0xDEAD);
    HRESULT* errors = nullptr;
    // S_FALSE means that the call was carried out but some entries failed; the reasons are in
    // errors.
    EXPECT_EQ(group.items->RemoveItems(static_cast<DWORD>(handles.size()), handles.data(), &errors),
              S_FALSE);
    ASSERT_NE(errors, nullptr);
    EXPECT_EQ(errors[0], OPC_E_INVALIDHANDLE);
    // The last index, 999999, shows that the reply covers the whole array and was not cut short.
    EXPECT_EQ(errors[999999], OPC_E_INVALIDHANDLE);
    CoTaskMemFree(errors);
    VARIANT value = ReadItem(group.items.Get(), group.handles[0]);
    EXPECT_EQ(value.vt, VT_R4);  // the real item is still there
    VariantClear(&value);
    EXPECT_TRUE(ServerAnswers());
}

}  // namespace
