// The server's class objects on the bus: when it cannot serve, it says why with an HRESULT.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/com/class_objects.h"
#include "platform/dbus/LocalServer.h"
#include "platform/dbus/bus_names.h"
#include "platform/com/rpc_errors.h"
#include "tests/dbus/PrivateBus.h"

namespace {

using ::testing::HasSubstr;

TEST(LocalServer, SaysWhyItCannotServeWithAnHResultAndAReason) {
    PrivateBus bus;
    ASSERT_TRUE(bus.Started());
    const std::string missing = bus.Directory() + "/no-socket";
    const dbus::LocalServer nowhere("unix:path=" + missing);
    EXPECT_EQ(nowhere.Result(), RPC_E_SERVER_UNAVAILABLE);
    EXPECT_THAT(nowhere.Problem(), HasSubstr(missing));

    const dbus::LocalServer first(bus.Address());
    if (::geteuid() != 0) {  // the bus's policy gives the name to root and group quorlin only
        EXPECT_EQ(first.Result(), E_ACCESSDENIED);
        EXPECT_THAT(first.Problem(), HasSubstr(dbus::kServerName));
        return;
    }
    EXPECT_EQ(first.Result(), S_OK);
    EXPECT_EQ(first.Problem(), "");
    const dbus::LocalServer second(bus.Address());
    EXPECT_EQ(second.Result(), CO_E_OBJISREG);
    EXPECT_THAT(second.Problem(), HasSubstr(dbus::kServerName)) << second.Problem();
}

}  // namespace
