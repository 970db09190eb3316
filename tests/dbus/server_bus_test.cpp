// The server without a bus: it runs on for clients in its own process and says why on standard
// error, with the HRESULT.
#include <gtest/gtest.h>

#include <cstdlib>

#include "host/ServerBus.h"
#include "tests/support/registry_sandbox.h"

namespace {

TEST(ServerBus, WithoutABusTheServerPrintsWhyWithTheHResult) {
    RegistrySandbox sandbox;
    ::setenv("QUORLIN_BUS", "unix:path=/nonexistent/quorlin-bus", 1);
    testing::internal::CaptureStderr();
    { ServerBus bus; }
    const std::string printed = testing::internal::GetCapturedStderr();
    ::unsetenv("QUORLIN_BUS");
    EXPECT_EQ(printed,
              "BrevaneQuorlinRun: only clients in this process can use the server, the bus cannot "
              "be reached (no bus at /nonexistent/quorlin-bus): 0x800706BA "
              "RPC_E_SERVER_UNAVAILABLE (no bus could be reached)\n");
}

}  // namespace
