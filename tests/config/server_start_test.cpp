// A server start loads the configuration file named in the registry into its database and tree.
#include <gtest/gtest.h>

#include "config/ConfigurationDatabase.h"
#include "host/ServerModule.h"
#include "host/ServerRegistry.h"
#include "host/server_extensions.h"
#include "platform/win32/codepage.h"
#include "tests/support/registry_sandbox.h"

namespace {

// Starts server instance 0 with the real configuration database and judges the load by whether one
// known item ID resolves in the address space. SetUp installs the factory for that database and
// TearDown clears it, so the setting does not outlive the test. The load belongs to the start, so
// a test has to write the FileName value into the sandboxed registry before it calls
// WithRunningServer.
class ServerStartTest : public testing::Test {
  protected:
    void SetUp() override { SetConfigurationDatabaseFactory(CreateConfigurationDatabase); }
    void TearDown() override { SetConfigurationDatabaseFactory({}); }

    // Starts instance 0, hands its address space to check, and stops it again.
    template <class Check>
    void WithRunningServer(Check check) {
        ServerModule* module = nullptr;
        IServerComponent* component = nullptr;
        ASSERT_EQ(ServerRegistry::Instance().AcquireComponent(0, kDataAccessComponent, &module,
                                                               &component),
                  S_OK);
        ComPtr<IConfigurationDatabase> database;
        ASSERT_EQ(module->GetConfigurationDatabase(database.ReleaseAndGetAddressOf()), S_OK);
        const ComPtr<ConfigurationDatabase> loaded = ConfigurationDatabase::From(database.Get());
        ASSERT_TRUE(loaded);
        // The address space is lent by reference and belongs to the running instance, so check
        // must finish with it before the component is released below.
        check(*loaded->GetAddressSpace());
        EXPECT_EQ(ServerRegistry::Instance().ReleaseComponent(0, module, kDataAccessComponent,
                                                               component),
                  S_OK);
    }

    RegistrySandbox registry;
};

TEST_F(ServerStartTest, LoadsTheFileNamedInTheRegistry) {
    registry.SetText(u"FileName", Utf8ToUtf16(QUORLIN_EXAMPLES_DIR "/quorlin.mdb"), REG_SZ,
                     u"Configuration");
    WithRunningServer([](COPCAddressSpace& space) {
        NodePath path;
        ComPtr<COPCMemoryLeaf> leaf;
        EXPECT_EQ(space.ResolveItemID(u"Line2.Station.Heartbeat", path, leaf), S_OK);
    });
}

TEST_F(ServerStartTest, AMissingFileStartsWithAnEmptyAddressSpace) {
    registry.SetText(u"FileName", Utf8ToUtf16(registry.Directory() + "/absent.txt"), REG_SZ,
                     u"Configuration");
    WithRunningServer([](COPCAddressSpace& space) {
        NodePath path;
        ComPtr<COPCMemoryLeaf> leaf;
        // The start itself must still succeed, since the helper asserts S_OK for AcquireComponent;
        // the missing file shows only in the item that no longer resolves.
        EXPECT_NE(space.ResolveItemID(u"Line2.Station.Heartbeat", path, leaf), S_OK);
    });
}

}  // namespace
