// The administration class through the bus: its held flags work, the in-process objects it
// hands out in process do not cross.
#include "host/IServerManager.h"
#include "host/IServerManager_wire.h"
#include "tests/dbus/bus_server_fixture.h"

namespace {

class ManagerOverBus : public BusServerTest {};

TEST_F(ManagerOverBus, TheHeldFlagsRoundTripAndLocalObjectsDoNotCross) {
    AddServerManagerWire();
    ComPtr<IServerManager> manager = Create<IServerManager>(CLSID_QuorvexManager);
    ASSERT_TRUE(manager);
    LONG held = -1;
    ASSERT_EQ(manager->get_DataAccessHeld(&held), S_OK);
    EXPECT_EQ(held, 0);
    ASSERT_EQ(manager->put_DataAccessHeld(1), S_OK);
    ASSERT_EQ(manager->get_DataAccessHeld(&held), S_OK);
    EXPECT_NE(held, 0);

    ComPtr<IServerModule> module;
    EXPECT_EQ(manager->GetServer(module.ReleaseAndGetAddressOf()), E_NOINTERFACE);
    EXPECT_FALSE(module);
    UINT count = 7;
    EXPECT_EQ(manager->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);

    EXPECT_EQ(manager->put_DataAccessHeld(0), S_OK);
    ASSERT_EQ(manager->get_DataAccessHeld(&held), S_OK);
    EXPECT_EQ(held, 0);
}

}  // namespace
