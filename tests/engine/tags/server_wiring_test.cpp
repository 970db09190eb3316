// The tag engine plugged into the server host: a server start makes, starts and shuts down the
// scanner over the loaded configuration, with the counters branch and the computed counters.
#include <gtest/gtest.h>

#include "engine/tags/COPCScanner.h"
#include "engine/tags/COPCTag.h"
#include "host/ServerModule.h"
#include "host/ServerRegistry.h"
#include "host/server_extensions.h"
#include "platform/opc/opcda.h"
#include "platform/win32/codepage.h"
#include "server/server_subsystems.h"
#include "tests/support/registry_sandbox.h"

namespace {

class ServerWiringTest : public ::testing::Test {
  protected:
    void SetUp() override {
        RegisterServerSubsystems();  // as the program does
        registry.SetText(u"FileName", Utf8ToUtf16(QUORLIN_SOURCE_DIR "/examples/quorlin.txt"),
                         REG_SZ, u"Configuration");
        registry.SetNumber(u"CreateCounters", 1);
        registry.SetNumber(u"DAComponentNumThreads", 3);
    }
    void TearDown() override {
        SetServerScannerFactory({});
        SetComputedCounterProvider({});
        SetConfigurationDatabaseFactory({});
    }

    static LONG ReadCounter(COPCScanner* scanner, std::u16string_view itemId) {
        ComPtr<COPCTag> tag;
        EXPECT_EQ(scanner->RequestTag(u"", itemId, tag), S_OK);
        if (!tag) return -1;
        WORD quality = 0;
        FILETIME stamp{};
        CVariant value;
        EXPECT_EQ(tag->ReadDevice(0, &quality, &stamp, &value), S_OK);
        scanner->ReleaseTag(tag.Get());
        return value.lVal;
    }

    RegistrySandbox registry;
};

TEST_F(ServerWiringTest, AServerStartRunsTheScannerOverItsConfigurationAndCounters) {
    ServerModule* module = nullptr;
    IServerComponent* component = nullptr;
    ASSERT_EQ(
        ServerRegistry::Instance().AcquireComponent(0, kDataAccessComponent, &module, &component),
        S_OK);
    ComPtr<IServerScanner> held;
    ASSERT_EQ(module->GetScanner(held.ReleaseAndGetAddressOf()), S_OK);
    COPCScanner* scanner = COPCScanner::FromServerScanner(held.Get());
    EXPECT_TRUE(scanner->GetPlcDeviceLayer());

    ComPtr<COPCTag> tag;
    ASSERT_EQ(scanner->RequestTag(u"", u"Line2.Station.Heartbeat", tag), S_OK);
    EXPECT_EQ(tag->GetSource(), TagSource::Simulated);
    EXPECT_EQ(ReadCounter(scanner, u"__Counters.Internal_counters.DAComponentNumThreads"), 3);
    // Two tags: Heartbeat and the counter that reads (the first counter tag went dormant).
    EXPECT_EQ(ReadCounter(scanner, u"__Counters.Internal_counters.RequestedTags"), 2);
    module->IncrementCounter(44);
    EXPECT_EQ(ReadCounter(scanner, u"__Counters.OPC_DA_calls.OPCServer_IOPCServer_AddGroup"), 1);
    DWORD value = 0;
    ASSERT_EQ(module->GetCounter(186, &value), S_OK);  // "Tags", through the provider
    EXPECT_EQ(value, 4u);
    scanner->ReleaseTag(tag.Get());
    tag.Reset();
    held.Reset();

    EXPECT_EQ(
        ServerRegistry::Instance().ReleaseComponent(0, module, kDataAccessComponent, component),
        S_OK);
    // The stopped start's scanner no longer feeds the computed counters.
    ComputedCounterProvider provider = host::CurrentComputedCounterProvider();
    ASSERT_TRUE(provider);
    EXPECT_EQ(provider(186), 0u);
}

}  // namespace
