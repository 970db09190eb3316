// Registration writes the service file the bus starts the server by, and removes it again.
#include <filesystem>
#include <fstream>

#include "tests/dbus/bus_server_fixture.h"

namespace {

using std::chrono::seconds;

// Runs the server program with its registration switches and checks the service file in the
// private bus's directory. After registration, creating a server object shows that the bus can
// start the program from that file.
class Activation : public BusServerTest {
  protected:
    int RunServer(const std::string& argument) {
        e2e::ChildProcess server({QUORLIN_SERVER_PATH, argument});
        return server.Finish(seconds(20));
    }
    std::string ServiceFile() const {
        return bus->Directory() + "/services/" + dbus::kServerName + ".service";
    }
};

TEST_F(Activation, RegServerWritesTheServiceFileThatStartsTheServerAndUnregServerRemovesIt) {
    // The private bus has already written a service file of its own; without removing it, the test
    // could pass on that one.
    std::filesystem::remove(ServiceFile());
    // The server run as a child process inherits this variable.
    setenv("QUORLIN_DBUS_SERVICE_DIR", (bus->Directory() + "/services").c_str(), 1);
    ASSERT_EQ(RunServer("-RegServer"), 0);
    std::ifstream file(ServiceFile());
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    EXPECT_EQ(text, std::string("[D-BUS Service]\nName=com.brevane.Quorlin\nExec=") +
                        std::filesystem::canonical(QUORLIN_SERVER_PATH).string() + "\n");

    ComPtr<IOPCServer> server = Create<IOPCServer>(CLSID_QuorvexDA);
    EXPECT_TRUE(server);
    server.Reset();

    ASSERT_EQ(RunServer("-UnregServer"), 0);
    EXPECT_FALSE(std::filesystem::exists(ServiceFile()));
}

}  // namespace
