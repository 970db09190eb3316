// The DA class end to end in process: the class objects registered as the quorlin client
// registers them, CoCreateInstance of the DA class, and a group reading the sample
// configuration's items.
#include <gtest/gtest.h>

#include "host/ClassObjects.h"
#include "host/server_guids.h"
#include "platform/com/apartment.h"
#include "platform/com/class_objects.h"
#include "platform/oleaut/variant.h"
#include "tests/opcda/server_fixture.h"

namespace {

// Runs the DA class through COM as a client would, from activation to a device read. SetUp brings
// up the fixture, then COM, then the class objects, which are registered first and then resumed;
// TearDown undoes this in reverse. The test creates the server by its CLSID, adds a group, offers
// it one known and one unknown item, and reads the known one through the server handle that
// AddItems returned.
class ServerClassTest : public DaServerTest {
  protected:
    void SetUp() override {
        DaServerTest::SetUp();
        // SUCCEEDED rather than S_OK, because S_FALSE (COM already initialised on this thread) is
        // fine too and needs its CoUninitialize just the same.
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        ASSERT_EQ(objects.RegisterAll(), S_OK);
        ASSERT_EQ(CoResumeClassObjects(), S_OK);
    }
    void TearDown() override {
        objects.RevokeAll();
        CoUninitialize();
        DaServerTest::TearDown();
    }

    ClassObjects objects;
};

TEST_F(ServerClassTest, TheDaClassMakesAServerObjectWhoseGroupsReadTheConfiguration) {
    ComPtr<IOPCServer> server;
    ASSERT_EQ(CoCreateInstance(CLSID_QuorvexDA, nullptr, CLSCTX_LOCAL_SERVER, IID_IOPCServer,
                               reinterpret_cast<void**>(server.ReleaseAndGetAddressOf())),
              S_OK);
    ComPtr<IOPCBrowseServerAddressSpace> browse;
    EXPECT_EQ(server.As(browse), S_OK);

    OPCHANDLE group = 0;
    DWORD revised = 0;
    ComPtr<IOPCItemMgt> items;
    // Inactive, so that no update task holds the group when it is removed at the end.
    ASSERT_EQ(server->AddGroup(u"Reader", FALSE, 500, 1, nullptr, nullptr, 0x0409, &group, &revised,
                               IID_IOPCItemMgt,
                               reinterpret_cast<LPUNKNOWN*>(items.ReleaseAndGetAddressOf())),
              S_OK);
    WCHAR noPath[] = u"";
    WCHAR mode[] = u"Line2.Station.Mode";  // initial value 2
    WCHAR unknown[] = u"Line2.Station.Nowhere";
    OPCITEMDEF definitions[2] = {
        {noPath, mode, TRUE, 10, 0, nullptr, VT_EMPTY, 0},
        {noPath, unknown, TRUE, 11, 0, nullptr, VT_EMPTY, 0},
    };
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    // One good and one bad item give S_FALSE, so the outcome of each has to be read from its own
    // entry in errors.
    ASSERT_EQ(items->AddItems(2, definitions, &results, &errors), S_FALSE);
    EXPECT_EQ(errors[0], S_OK);
    EXPECT_EQ(errors[1], OPC_E_UNKNOWNITEMID);
    EXPECT_EQ(results[0].vtCanonicalDataType, VT_I2);
    // Copied out before the array that holds it is freed.
    OPCHANDLE handle = results[0].hServer;
    CoTaskMemFree(results);
    CoTaskMemFree(errors);

    ComPtr<IOPCSyncIO> io;
    ASSERT_EQ(items.As(io), S_OK);
    OPCITEMSTATE* states = nullptr;
    ASSERT_EQ(io->Read(OPC_DS_DEVICE, 1, &handle, &states, &errors), S_OK);
    EXPECT_EQ(errors[0], S_OK);
    EXPECT_EQ(states[0].hClient, 10u);
    EXPECT_EQ(states[0].wQuality, OPC_QUALITY_GOOD);
    EXPECT_EQ(states[0].vDataValue.vt, VT_I2);
    EXPECT_EQ(states[0].vDataValue.iVal, 2);
    // The variant lives inside the array, so it is cleared before the array goes.
    VariantClear(&states[0].vDataValue);
    CoTaskMemFree(states);
    CoTaskMemFree(errors);

    // Both pointers refer to the group; while a client still holds one, an unforced RemoveGroup
    // answers OPC_S_INUSE instead of S_OK.
    items.Reset();
    io.Reset();
    EXPECT_EQ(server->RemoveGroup(group, FALSE), S_OK);
}

}  // namespace
